# The tests across the Linux builds (ctest --preset linux, beside the
# linux-x86_64 and linux-aarch64 builds' own): the native program and
# both static ones agreeing on random sessions, the aarch64 one under
# qemu.
release_test(linux.builds-agree 3600 LABELS e2e qemu
             FIXTURES native.build linux-x86_64.build linux-aarch64.build
             COMMAND ${python} ${top}/tests/builds_agree_test.py -- ${program_native}
                     -- ${program_linux-x86_64} -- ${program_linux-aarch64})
