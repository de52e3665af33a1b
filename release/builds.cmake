# The builds a release ships (CALCOLATRICE_RELEASE_BUILDS,
# cmake/configure.cmake), each in its own preset's folder, and their
# packages:
#   cmake --build --preset release    configures where need be and builds
#                                     every build (a target each)
#   cmake --build --preset release --target dist
#                                     the packages, in dist/
# and the builds' own tests, defined here as their own projects define
# them (tests/build-tests.cmake), under their own names (BUILD.e2e, ...),
# before any build is configured: what each build is, its preset says
# (calcolatrice_build_facts()). It sets, for the tests, `builds`, each
# build's folder by the build's name (${BUILD}), `folders`, all of them in
# order, and for each build its facts (system_BUILD, processor_BUILD,
# crosscompiling_, static_, bits_, kind_, and program_name_, the file name
# of its program: calcolatrice_build_facts()), the program it made
# (exe_BUILD) and that program as the drivers run it, with its build's
# emulator (program_BUILD), and for each exe the object format objdump
# names for it (format_BUILD). And lists of the builds' names by what
# they are: `windows_builds`, `static_builds` (the Linux tarballs'),
# `deb_builds` (the others', the .deb's), and `host_static`, the static
# build for this machine's processor.
include(${top}/tests/build-tests.cmake)
set(builds ${CALCOLATRICE_RELEASE_BUILDS})
set(folders)
set(windows_builds)
set(static_builds)
set(deb_builds)
set(host_static)
foreach(build IN LISTS builds)
  calcolatrice_folder(${build} ${build})
  list(APPEND folders ${${build}})
  calcolatrice_build_facts(${build} fact)
  foreach(fact system processor crosscompiling static bits kind)
    set(${fact}_${build} ${fact_${fact}})
  endforeach()
  set(program_name_${build} ${fact_program})
  set(exe_${build} ${${build}}/${fact_program})
  set(program_${build} --emulator-of=${${build}} ${exe_${build}})
  if(fact_system STREQUAL "Windows")
    list(APPEND windows_builds ${build})
    if(fact_processor MATCHES "^i.86$")
      set(format_${build} pei-i386)
    elseif(fact_processor STREQUAL "x86_64")
      set(format_${build} pei-x86-64)
    else()
      message(FATAL_ERROR "no object format is known for a Windows exe for ${fact_processor}")
    endif()
  elseif(fact_static)
    list(APPEND static_builds ${build})
    if(NOT fact_crosscompiling AND NOT host_static)
      set(host_static ${build})
    endif()
  else()
    list(APPEND deb_builds ${build})
  endif()
endforeach()

# What the builds are configured with, beyond their presets.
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
# installed (the sets of scripts/ensure-deps.sh: the MinGW-w64 compilers
# for a Windows build, the cross compiler and qemu, which runs its tests,
# for another processor's Linux build), then the build, configured where
# need be, so that a test run alone on a fresh clone makes the build it
# reads and no other. A static build takes its C library from the
# archive apt uses.
set(test_sets)
if(CALCOLATRICE_TESTS)
  set(test_sets test)
endif()
foreach(build IN LISTS builds)
  set(sets build ${test_sets})
  set(labels)
  if(system_${build} STREQUAL "Windows")
    list(APPEND sets windows)
  elseif(crosscompiling_${build})
    list(APPEND sets linux)
  endif()
  if(static_${build})
    set(labels LABELS archive)
  endif()
  calcolatrice_deps_fixture(${build}.deps ${sets})
  calcolatrice_add_test(${build}.build 1800 SETUP FIXTURES ${build}.deps ${labels}
                        COMMAND ${configure} build ${build} ${settings})
endforeach()

# The builds' own tests, each run in its build's folder by the build's
# emulator, read off its cache as it runs (tests/harness.py), or as it is
# for this machine's programs. The native build's are its own project's.
if(CALCOLATRICE_TESTS)
  if(DEFINED ENV{SOURCES_CACHE})
    get_filename_component(libc_record $ENV{SOURCES_CACHE}/libc.lock ABSOLUTE)
  else()
    set(libc_record ${top}/build-sources/libc.lock)
  endif()
  set(harness ${python} ${top}/tests/harness.py)
  foreach(build IN LISTS windows_builds static_builds)
    set(options)
    if(crosscompiling_${build})
      list(APPEND options CROSSCOMPILING RUNNER ${harness} --emulator-of=${${build}})
    else()
      list(APPEND options RUNNER ${CMAKE_COMMAND} -E env)
    endif()
    if(static_${build})
      list(APPEND options STATIC LIBC_RECORD ${libc_record})
    endif()
    if(system_${build} STREQUAL "Windows")
      list(APPEND options BITS ${bits_${build}})
    endif()
    calcolatrice_build_tests(${build} ${${build}} ${system_${build}} ${processor_${build}}
                             FIXTURES ${build}.build ${options} PROGRAM ${program_${build}})
  endforeach()
endif()
