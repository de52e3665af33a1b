# The tests across the Windows builds (ctest --preset windows, beside the
# win32 and win64 builds' own): both exes from their code, the native
# program and both exes agreeing on random sessions, and the 32-bit exe's
# qemu route beside another run's.
release_test(windows.exes-from-their-code 300 LABELS package FIXTURES win32.build win64.build
             COMMAND ${python} ${top}/tests/windows_exe_test.py x86_64-w64-mingw32-objdump
                     ${exe_win32}:${format_win32} ${exe_win64}:${format_win64})
release_test(windows.builds-agree 3600 LABELS e2e wine
             FIXTURES native.build win32.wine-start win64.wine-start
             COMMAND ${python} ${top}/tests/builds_agree_test.py -- ${program_native}
                     -- ${program_win32} -- ${program_win64})
# Alone, as it registers qemu for every i386 program on the machine for
# a moment.
release_test(windows.qemu-route-beside-another 900 LABELS qemu root
             COMMAND ${python} ${top}/tests/qemu_route_test.py ${CMAKE_CURRENT_BINARY_DIR}/qemu-route)
set_tests_properties(windows.qemu-route-beside-another PROPERTIES RUN_SERIAL ON)
