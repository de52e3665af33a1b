# The Linux release programs: static position-independent executables,
# which need no library of the system they run on, so one program runs on
# any Linux of its processor, old ones included, and which ASLR can still
# move. CALCOLATRICE_STATIC links every program of the build so, through
# the options target.
option(CALCOLATRICE_STATIC "Link the programs as static PIEs, as the Linux tarballs ship them" OFF)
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

# The C library to link with, where it is not the compiler's own: a folder
# holding its static archives and start files (libc.a, libm.a, rcrt1.o,
# crti.o, crtn.o), as the GNU C Library's licence lets users relink the
# program against another build of it. The aarch64 preset points it at
# Debian's multiarch C library, so that both Linux programs hold the same
# glibc, whose source the release carries.
set(CALCOLATRICE_LIBC_DIR "" CACHE PATH "Folder of the static C library to link with")
if(CALCOLATRICE_LIBC_DIR)
  target_link_options(calcolatrice_options INTERFACE -B${CALCOLATRICE_LIBC_DIR}/
                      -L${CALCOLATRICE_LIBC_DIR})
endif()
