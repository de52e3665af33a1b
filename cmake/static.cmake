# The Linux release programs: static position-independent executables,
# which need no library of the system they run on, so one program runs on
# any Linux of its processor, old ones included, and which ASLR can still
# move. CALCOLATRICE_STATIC links every program of the build so, through
# the options target.
option(CALCOLATRICE_STATIC "Link the programs as static PIEs, as the Linux tarballs ship them" OFF)
# The C library's headers for the program (cmake/libc.cmake); nothing
# where the build is not static.
add_library(calcolatrice_libc INTERFACE)
if(NOT CALCOLATRICE_STATIC)
  return()
endif()
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  message(FATAL_ERROR "CALCOLATRICE_STATIC is for Linux programs")
endif()

target_compile_options(calcolatrice_options INTERFACE -fPIE)
target_link_options(calcolatrice_options INTERFACE -static-pie)
# A static PIE relocates itself as it starts. Packed relative relocations
# (DT_RELR) make that table a small fraction of its size, and the start
# cheaper; a linker that cannot pack them for this processor only warns,
# so the warning is what the check looks for.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:--fatal-warnings,-z,pack-relative-relocs"
                  CALCOLATRICE_HAS_PACKED_RELOCATIONS)
if(CALCOLATRICE_HAS_PACKED_RELOCATIONS)
  target_link_options(calcolatrice_options INTERFACE LINKER:-z,pack-relative-relocs)
endif()

# The C library the programs are built from: the release's, or one of
# one's own (cmake/libc.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/libc.cmake)
