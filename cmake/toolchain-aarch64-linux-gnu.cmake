# 64-bit ARM Linux (aarch64), cross-compiled with Debian's GNU toolchain
# for it (g++-aarch64-linux-gnu). Built with CALCOLATRICE_STATIC, the
# program needs nothing of the machine it runs on but its kernel.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# What runs the program and its tests here: qemu's user-mode emulator for
# aarch64 (qemu-user-static), which a static program needs nothing else
# for.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static
    CACHE STRING "The command that runs the program here")
