# 64-bit Windows (PE32+, x86-64): the same program, runnable under Wine here.
set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The Wine loader that runs the exe here: the 64-bit one, named outright.
# Plain `wine` prefers the 32-bit loader whenever 32-bit Wine is
# installed, and that one cannot even start where the kernel runs no
# 32-bit programs.
set(MINGW_WINE_LOADER /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
