# Cross-compiling for Windows with Debian's MinGW-w64 compilers. Included by
# the toolchain files beside it, which set MINGW_TRIPLET, the processor
# and MINGW_WINE_LOADER.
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

# What runs the exe and its tests here, as a list of words: the Wine
# loader, in the prefix in the build folder (which the tests' fixture
# makes, with its server: tests/fixtures/wine.sh), quiet, with no offer to
# install Mono or Gecko (console programs need neither), and without the
# kernel's address randomisation. Debian's Wine has no preloader, which
# would keep the addresses Wine needs free, so now and then a randomly
# placed mapping takes the page of the shared user data at 0x7ffe0000 and
# the program ends with status 1 before it starts ("failed to map the
# shared user data"); without randomisation the layout is the same every
# time.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
    setarch -R ${MINGW_WINE_LOADER}
    CACHE STRING "The command that runs the exe here")
