# 32-bit Windows (PE32, Intel 80386): the platform the calculator is for.
set(MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
# Floating point in SSE registers, as 64-bit code does: the x87 unit would
# keep results in extended precision, so a product such as 1e20 * 1e20
# would be printed as 1e+40 rather than overflow to inf as a float does.
# Every processor that runs a current 32-bit Windows has SSE2.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# The Wine loader that runs the exe here: Wine's own command, which
# starts its 32-bit loader (Debian's wine32, natively where the kernel
# runs 32-bit programs, through qemu elsewhere: tests/fixtures/wine.sh).
set(MINGW_WINE_LOADER wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
