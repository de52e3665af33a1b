# The tests across the Windows builds (ctest --preset windows, beside the
# Windows builds' own): every exe from its code, the native program and
# every exe agreeing on random sessions, and the 32-bit exe's qemu route
# beside another run's.
set(exes)
set(programs)
set(wine_fixtures)
foreach(build IN LISTS windows_builds)
  list(APPEND exes ${exe_${build}}:${format_${build}})
  list(APPEND programs -- ${program_${build}})
  list(APPEND wine_fixtures ${build}.wine-start)
endforeach()
list(TRANSFORM windows_builds APPEND .build OUTPUT_VARIABLE build_fixtures)
release_test(windows.exes-from-their-code 300 LABELS package FIXTURES ${build_fixtures}
             COMMAND ${python} ${top}/tests/windows_exe_test.py x86_64-w64-mingw32-objdump
                     ${exes})
release_test(windows.builds-agree 3600 LABELS e2e wine
             FIXTURES native.build ${wine_fixtures}
             COMMAND ${python} ${top}/tests/builds_agree_test.py -- ${program_native}
                     ${programs})
# Alone, as it registers qemu for every i386 program on the machine for
# a moment.
release_test(windows.qemu-route-beside-another 900 LABELS qemu root
             COMMAND ${python} ${top}/tests/qemu_route_test.py ${CMAKE_CURRENT_BINARY_DIR}/qemu-route)
set_tests_properties(windows.qemu-route-beside-another PROPERTIES RUN_SERIAL ON)
