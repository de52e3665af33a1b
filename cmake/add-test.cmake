# How every test of both projects is defined: its name written out in
# full, a bound on its time, and labels of two kinds, what it checks
# (unit, e2e, faults, docs, console, package, setup, fuzz, lint) and what
# it needs beyond its build (wine, qemu, root, archive), with `fixture` on
# every test that sets up or clears away what others need. A fixture is
# named for the test that sets it up. Every test is told where its
# project's record of the facts is (cmake/facts.cmake), in
# CALCOLATRICE_FACTS.

# calcolatrice_add_test(NAME TIMEOUT [SETUP] [CLEANUP FIXTURE]
#                       [LABELS LABEL...] [FIXTURES FIXTURE...]
#                       [LOCK RESOURCE...] [DEPENDS TEST...] COMMAND ...):
# the test NAME, bounded by TIMEOUT seconds. SETUP makes it the fixture
# NAME, CLEANUP the test that clears FIXTURE away; both add the label
# `fixture`. FIXTURES are the fixtures it needs, LOCK the resources no
# other test may hold while it runs, DEPENDS the tests it runs after.
function(calcolatrice_add_test name timeout)
  cmake_parse_arguments(PARSE_ARGV 2 arg "SETUP" "CLEANUP"
                        "LABELS;FIXTURES;LOCK;DEPENDS;COMMAND")
  if(NOT arg_COMMAND OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "calcolatrice_add_test(${name}): no COMMAND, or unknown words "
                        "${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(labels ${arg_LABELS})
  if(arg_SETUP OR arg_CLEANUP)
    list(PREPEND labels fixture)
  endif()
  add_test(NAME ${name} COMMAND ${arg_COMMAND})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} LABELS "${labels}"
                       ENVIRONMENT CALCOLATRICE_FACTS=${PROJECT_BINARY_DIR}/facts.json)
  if(arg_SETUP)
    set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${name})
  endif()
  if(arg_CLEANUP)
    set_tests_properties(${name} PROPERTIES FIXTURES_CLEANUP ${arg_CLEANUP})
  endif()
  if(arg_FIXTURES)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${arg_FIXTURES}")
  endif()
  if(arg_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${arg_LOCK}")
  endif()
  if(arg_DEPENDS)
    set_tests_properties(${name} PROPERTIES DEPENDS "${arg_DEPENDS}")
  endif()
endfunction()

# calcolatrice_deps_fixture(NAME SET...): the fixture NAME, which installs
# the tools of those sets of scripts/ensure-deps.sh that are missing (as
# root, with apt-get), or fails with one line that names them and how to
# install them; apt runs for one such test at a time.
function(calcolatrice_deps_fixture name)
  calcolatrice_add_test(${name} 1800 SETUP LOCK apt
                        COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/ensure-deps.sh ${ARGN})
endfunction()
