# The tests across the Linux builds (ctest --preset linux, beside the
# static Linux builds' own): the native program and every static one
# agreeing on random sessions, those for another processor under qemu.
set(programs)
foreach(build IN LISTS static_builds)
  list(APPEND programs -- ${program_${build}})
endforeach()
list(TRANSFORM static_builds APPEND .build OUTPUT_VARIABLE build_fixtures)
release_test(linux.builds-agree 3600 LABELS e2e qemu
             FIXTURES native.build ${build_fixtures}
             COMMAND ${python} ${top}/tests/builds_agree_test.py -- ${program_native}
                     ${programs})
