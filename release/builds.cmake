# The five builds a release ships, each in its own preset's folder
# (cmake/configure.cmake), and their packages:
#   cmake --build --preset release    configures where need be and builds
#                                     the five builds (a target each)
#   cmake --build --preset release --target dist
#                                     the packages, in dist/
# and the builds' own tests, defined here as their own projects define
# them (tests/build-tests.cmake), under their own names (win32.e2e, ...),
# before any build is configured. It sets, for the tests, `builds`, each
# build's folder by the build's name (${win32}), `folders`, all of them in
# order, the program each made (exe_win32) and that program as the drivers
# run it, with its build's emulator (program_win32), and for each exe the
# object format objdump names for it (format_win32).
include(${top}/tests/build-tests.cmake)
set(builds ${CALCOLATRICE_RELEASE_BUILDS})
set(folders)
foreach(build IN LISTS builds)
  calcolatrice_folder(${build} ${build})
  list(APPEND folders ${${build}})
  if(build MATCHES "^win")
    set(exe_${build} ${${build}}/calcolatrice.exe)
  else()
    set(exe_${build} ${${build}}/calcolatrice)
  endif()
  set(program_${build} --emulator-of=${${build}} ${exe_${build}})
endforeach()
set(format_win32 pei-i386)
set(format_win64 pei-x86-64)

# What the five builds are configured with, beyond their presets.
set(settings -DCALCOLATRICE_TESTS=${CALCOLATRICE_TESTS})
if(DEFINED CALCOLATRICE_WERROR)
  list(APPEND settings -DCALCOLATRICE_WERROR=${CALCOLATRICE_WERROR})
endif()
set(configure ${CMAKE_COMMAND} -P ${top}/cmake/configure.cmake)
foreach(build IN LISTS builds)
  add_custom_target(${build} ALL COMMAND ${configure} build ${build} ${settings}
                    WORKING_DIRECTORY ${top} USES_TERMINAL VERBATIM)
endforeach()
add_custom_target(dist COMMAND ${CMAKE_COMMAND} -P ${here}/packages.cmake ${top}/dist ${folders}
                  WORKING_DIRECTORY ${top} USES_TERMINAL VERBATIM)
add_dependencies(dist ${builds})

# Each build, as a fixture of the tests that read it: what it needs
# installed (the sets of scripts/ensure-deps.sh), then the build,
# configured where need be, so that a test run alone on a fresh clone
# makes the build it reads and no other.
set(test_sets)
if(CALCOLATRICE_TESTS)
  set(test_sets test)
endif()
calcolatrice_deps_fixture(native.deps build ${test_sets})
calcolatrice_deps_fixture(win32.deps build ${test_sets} windows)
calcolatrice_deps_fixture(win64.deps build ${test_sets} windows)
calcolatrice_deps_fixture(linux-x86_64.deps build ${test_sets})
# With qemu, which runs the aarch64 program's tests.
calcolatrice_deps_fixture(linux-aarch64.deps build ${test_sets} linux)
calcolatrice_add_test(native.build 1800 SETUP FIXTURES native.deps
                      COMMAND ${configure} build native ${settings})
calcolatrice_add_test(win32.build 1800 SETUP FIXTURES win32.deps
                      COMMAND ${configure} build win32 ${settings})
calcolatrice_add_test(win64.build 1800 SETUP FIXTURES win64.deps
                      COMMAND ${configure} build win64 ${settings})
calcolatrice_add_test(linux-x86_64.build 1800 SETUP FIXTURES linux-x86_64.deps LABELS archive
                      COMMAND ${configure} build linux-x86_64 ${settings})
calcolatrice_add_test(linux-aarch64.build 1800 SETUP FIXTURES linux-aarch64.deps LABELS archive
                      COMMAND ${configure} build linux-aarch64 ${settings})

# The builds' own tests, each run in its build's folder by the build's
# emulator, read off its cache as it runs (tests/harness.py).
if(CALCOLATRICE_TESTS)
  if(DEFINED ENV{SOURCES_CACHE})
    get_filename_component(libc_record $ENV{SOURCES_CACHE}/libc.lock ABSOLUTE)
  else()
    set(libc_record ${top}/build-sources/libc.lock)
  endif()
  set(harness ${python} ${top}/tests/harness.py)
  calcolatrice_build_tests(win32 ${win32} Windows i686 CROSSCOMPILING BITS 32
                           FIXTURES win32.build RUNNER ${harness} --emulator-of=${win32}
                           PROGRAM ${program_win32})
  calcolatrice_build_tests(win64 ${win64} Windows x86_64 CROSSCOMPILING BITS 64
                           FIXTURES win64.build RUNNER ${harness} --emulator-of=${win64}
                           PROGRAM ${program_win64})
  calcolatrice_build_tests(linux-x86_64 ${linux-x86_64} Linux x86_64 STATIC
                           LIBC_RECORD ${libc_record} FIXTURES linux-x86_64.build
                           RUNNER ${CMAKE_COMMAND} -E env PROGRAM ${program_linux-x86_64})
  calcolatrice_build_tests(linux-aarch64 ${linux-aarch64} Linux aarch64 CROSSCOMPILING STATIC
                           FIXTURES linux-aarch64.build
                           RUNNER ${harness} --emulator-of=${linux-aarch64}
                           PROGRAM ${program_linux-aarch64})
endif()
