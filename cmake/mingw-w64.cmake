# Cross-compiling for Windows with Debian's MinGW-w64 compilers. Included by
# the toolchain files beside it, which set MINGW_TRIPLET and the processor.
set(CMAKE_SYSTEM_NAME Windows)

# The posix flavour of the compilers: its C++ library has std::mutex and
# std::thread, which GoogleTest uses. -static below links that support in
# too, so no extra DLL comes of it.
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static linking, so that an exe needs no DLL beyond those of Windows itself
# (the C++ runtime and libgcc go inside it).
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
