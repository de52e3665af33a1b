# The C library of the static programs, and the only place the program's C
# headers, start files and C library archives come from: a folder for the
# processor, the root of that C library's installation (FOLDER/usr/include
# with the Linux kernel's headers, FOLDER/usr/lib/TRIPLET). Where
# CALCOLATRICE_LIBC_DIR names one (a C library of one's own to relink
# against), that is the folder and nothing is fetched; otherwise it is the
# release's, which scripts/libc.sh chooses once, writes down in the record
# libc.lock of the cache (SOURCES_CACHE in the environment, build-sources/
# by default), fetches, checks and unpacks. A new record makes the build
# configure itself again.
#
# The route, for both processors:
# - compiling: -nostdinc, then the search list written out: the compiler's
#   own folders (libstdc++'s headers and GCC's), in its order, then
#   FOLDER/usr/include/TRIPLET and FOLDER/usr/include. Adding to the
#   compiler's list would not do: a cross compiler searches its own C
#   library's headers (/usr/aarch64-linux-gnu/include) after libstdc++'s
#   and before anything given with -isystem is reached again, and
#   libstdc++'s <cstdlib> and the like take the C headers with
#   #include_next, which would find those.
# - linking: --sysroot=FOLDER, with -B and -L for FOLDER/usr/lib/TRIPLET:
#   the C library's start files and archives come from there, and the
#   linker looks up the absolute paths of a linker script inside the
#   sysroot (x86_64's libm.a names /usr/lib/x86_64-linux-gnu/libm-2.36.a
#   and libmvec.a). libstdc++'s and libgcc's archives and start files stay
#   the compiler's own.
set(CALCOLATRICE_LIBC_DIR "" CACHE PATH
    "Root of the C library to build the static programs from, where not the release's")

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-multiarch OUTPUT_VARIABLE triplet
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(triplet STREQUAL "x86_64-linux-gnu")
  set(arch amd64)
elseif(triplet STREQUAL "aarch64-linux-gnu")
  set(arch arm64)
else()
  message(FATAL_ERROR "static programs are made for x86_64 and aarch64, not '${triplet}'")
endif()

if(CALCOLATRICE_LIBC_DIR)
  get_filename_component(root ${CALCOLATRICE_LIBC_DIR} ABSOLUTE)
  set(record "")
else()
  if(DEFINED ENV{SOURCES_CACHE})
    set(cache $ENV{SOURCES_CACHE})
  else()
    set(cache ${PROJECT_SOURCE_DIR}/build-sources)
  endif()
  execute_process(COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/libc.sh root ${cache} ${arch}
                  OUTPUT_VARIABLE root OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the static programs' C library cannot be had (above)")
  endif()
  get_filename_component(record ${root}/../libc.lock ABSOLUTE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${record})
endif()
foreach(needed usr/include/stdio.h usr/lib/${triplet}/libc.a usr/lib/${triplet}/rcrt1.o)
  if(NOT EXISTS ${root}/${needed})
    message(FATAL_ERROR "${root} holds no ${needed}: it is not the root of a C library for ${triplet}")
  endif()
endforeach()
# Where the C library is, and its record, for the notices and the checks
# of the packages.
set(CALCOLATRICE_LIBC_ROOT ${root} CACHE INTERNAL "The C library the static programs are built from")
set(CALCOLATRICE_LIBC_RECORD "${record}" CACHE INTERNAL "The record of the release's C library")

# The compiler's own header folders: those of its list, given the folder
# as its sysroot, that are neither in the folder nor hold a C library
# (glibc's headers start from features.h).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} --sysroot=${root} -xc++ -E -v /dev/null OUTPUT_QUIET
                ERROR_VARIABLE said)
string(REGEX REPLACE ".*#include <...> search starts here:\n(.*)\nEnd of search list.*" "\\1"
       said "${said}")
string(REGEX REPLACE "\n" ";" said "${said}")
set(search)
foreach(folder IN LISTS said)
  string(STRIP "${folder}" folder)
  file(REAL_PATH ${folder} folder)
  string(FIND "${folder}/" "${root}/" in_root)
  if(NOT in_root EQUAL 0 AND NOT EXISTS ${folder}/features.h)
    list(APPEND search "-isystem${folder}")
  endif()
endforeach()
# Each folder joined to its option, one argument, which CMake quotes for
# the shell as a whole: a clone whose path holds blanks is one path.
list(APPEND search "-isystem${root}/usr/include/${triplet}" "-isystem${root}/usr/include")
# The program's objects are compiled so; the test programs' take the
# headers of GoogleTest where it is installed, with the machine's C
# headers, and are linked like the program.
target_compile_options(calcolatrice_libc INTERFACE "$<$<COMPILE_LANGUAGE:CXX>:-nostdinc;${search}>")
target_link_options(calcolatrice_options INTERFACE --sysroot=${root} -B${root}/usr/lib/${triplet}/
                    -L${root}/usr/lib/${triplet})
