# The tests of one build of the program, defined once for two projects:
# the build's own (tests/CMakeLists.txt, after the test programs' targets)
# and the release's, which defines the tests of the builds it ships before
# any of them is configured (release/builds.cmake), so that a test preset
# lists the same suite from the release's first configure as once every
# build is made. Each test's name starts with the build's, its labels say
# what kind of check it is and what it needs beyond the build
# (cmake/add-test.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/add-test.cmake)

# calcolatrice_build_tests(BUILD FOLDER SYSTEM PROCESSOR
#                          [CROSSCOMPILING] [STATIC] [CLANG] [BITS 32|64]
#                          [LIBC_RECORD FILE] [FIXTURES FIXTURE...]
#                          RUNNER WORD... PROGRAM WORD...):
# the tests BUILD.NAME of the build in FOLDER, for SYSTEM (Linux or
# Windows) and PROCESSOR (CMAKE_SYSTEM_PROCESSOR), cross-compiled or not,
# static or not, by Clang or not, for a Windows build of BITS. LIBC_RECORD
# is the record of a static build's C library; FIXTURES those that every
# test of the build needs, beyond what its kind needs. RUNNER is the
# command that runs a program of the build here (its emulator, or for this
# machine's programs `cmake -E env`, which runs it as it is, so that CTest
# looks up no program that is not built yet when it lists the tests);
# PROGRAM the command line of the program, as the drivers take it after
# "--". The drivers run as the Python interpreter's path: a command that is
# an executable target, Python3::Interpreter included, would get the
# cross-compiling emulator put before it, and Wine would be asked to run
# python3 itself, which it takes for done without running a test.
function(calcolatrice_build_tests build folder system processor)
  cmake_parse_arguments(PARSE_ARGV 4 arg "CROSSCOMPILING;STATIC;CLANG" "BITS;LIBC_RECORD"
                        "FIXTURES;RUNNER;PROGRAM")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(python ${Python3_EXECUTABLE})
  set(here ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(tests ${folder}/tests)
  set(runner ${arg_RUNNER})
  set(program ${arg_PROGRAM})
  # What every test of an exe needs: Wine, in the prefix and with the
  # server that the fixture BUILD.wine-start (below) starts. What every
  # test of a program for another processor needs: qemu, which the
  # fixture BUILD.deps installs.
  set(needs)
  set(needs_fixtures ${arg_FIXTURES})
  set(suffix)
  if(system STREQUAL "Windows")
    set(needs wine)
    list(APPEND needs_fixtures ${build}.wine-start)
    set(suffix .exe)
  elseif(arg_CROSSCOMPILING)
    set(needs qemu)
    list(APPEND needs_fixtures ${build}.deps)
  endif()

  # The unit tests of the class and of the result lines' number format
  # against the stream's, on this runtime: one test for each GoogleTest
  # program, whose output names any case that fails.
  calcolatrice_add_test(${build}.unit.class 300 LABELS unit ${needs} FIXTURES ${needs_fixtures}
                        COMMAND ${runner} ${tests}/calcolatrice_test${suffix})
  calcolatrice_add_test(${build}.unit.number-format 300 LABELS unit ${needs}
                        FIXTURES ${needs_fixtures} COMMAND ${runner} ${tests}/formato_test${suffix})

  # The dialogue, through the built program itself, over real pipes. The
  # drivers take the program's command line after "--", so the same cases
  # can run against any build of it. A Windows console in text mode writes
  # each line end as CR LF.
  set(dialogo_options)
  if(system STREQUAL "Windows")
    list(APPEND dialogo_options --crlf)
  endif()
  calcolatrice_add_test(${build}.e2e 1800 LABELS e2e ${needs} FIXTURES ${needs_fixtures}
                        COMMAND ${python} ${here}/dialogo_test.py ${dialogo_options} -- ${program})

  # Random sessions that must end cleanly; the release's tests run the
  # same sessions through every build, which must agree. And what the
  # README, the man pages and LEGGIMI.txt show of the program, against
  # what it does.
  if(NOT arg_CROSSCOMPILING)
    calcolatrice_add_test(${build}.e2e.random-sessions 1800 LABELS e2e FIXTURES ${needs_fixtures}
                          COMMAND ${python} ${here}/builds_agree_test.py -- ${program})
    calcolatrice_add_test(${build}.docs 600 LABELS docs FIXTURES ${needs_fixtures}
                          COMMAND ${python} ${here}/docs_test.py -- ${program})
    # The C library the static programs are built from, when the record
    # names one that cannot be had: one line that says which and why. It
    # asks the archive apt uses.
    if(arg_LIBC_RECORD)
      calcolatrice_add_test(${build}.libc-cannot-be-had 900 LABELS faults archive
                            FIXTURES ${needs_fixtures}
                            COMMAND ${python} ${here}/libc_test.py ${arg_LIBC_RECORD})
    endif()

    # Reads and writes that fail, fall short or are interrupted, at every
    # call of a few sessions. In a dynamic program a library preloaded
    # into it spoils them; a static one has no dynamic linker to preload
    # it, so a tracer (ptrace, x86-64 only) spoils its system calls
    # instead. This is for Linux; the Windows exes make their calls
    # through Wine, out of the reach of both.
    if(system STREQUAL "Linux")
      set(faults_means)
      if(NOT arg_STATIC)
        set(faults_means --library ${tests}/libfaults.so)
      elseif(processor MATCHES "^(x86_64|AMD64)$")
        set(faults_means --tracer ${tests}/tracer)
      endif()
      if(faults_means)
        calcolatrice_add_test(${build}.faults 1800 LABELS faults FIXTURES ${needs_fixtures}
                              COMMAND ${python} ${here}/faults_test.py ${faults_means}
                                      -- ${program})
      else()
        # Not passed untried: it fails, and says why.
        calcolatrice_add_test(${build}.faults 60 LABELS faults COMMAND ${python} -c
                              "import sys; sys.exit('faults: the tracer that spoils the calls of a static program reads x86-64 registers, and this program is for ${processor}')")
      endif()
    endif()
  endif()

  if(system STREQUAL "Windows")
    # A Windows build at a console on a real terminal (tmux's), typed at
    # a line at a time: the console is another input path than the pipes.
    calcolatrice_add_test(${build}.console 900 LABELS console ${needs} FIXTURES ${needs_fixtures}
                          COMMAND ${python} ${here}/console_test.py -- ${program})

    # The fixture every test of the exe needs: a new Wine prefix in the
    # build folder, the one its emulator names, and one Wine server for
    # it from the first test to the last (each program would otherwise
    # start a server of its own, which costs seconds); for the 32-bit
    # exe, the route it runs by too (tests/fixtures/wine.sh). The Wine it needs
    # is installed here (apt, one test at a time).
    calcolatrice_add_test(${build}.wine-start 900 SETUP LABELS wine LOCK apt
                          FIXTURES ${arg_FIXTURES}
                          COMMAND sh ${here}/../tests/fixtures/wine.sh start ${arg_BITS}
                                  ${folder}/wineprefix ${runner})
    calcolatrice_add_test(${build}.wine-stop 120 CLEANUP ${build}.wine-start LABELS wine
                          COMMAND sh ${here}/../tests/fixtures/wine.sh stop ${arg_BITS}
                                  ${folder}/wineprefix)
  endif()

  # Clang builds fuzz the whole dialogue, in process, with libFuzzer under
  # AddressSanitizer and UBSan, from the seeds in fuzz/seeds; what it
  # finds that widens the coverage goes into the build folder's
  # fuzz-corpus, and an input that fails into fuzz-failures, to run again
  # alone with `fuzz_dialogo INPUT`. It fuzzes for
  # CALCOLATRICE_FUZZ_SECONDS (in the environment; 60 by default, the
  # fuzz test preset 600), at most 10 s for one input.
  if(arg_CLANG AND NOT arg_CROSSCOMPILING)
    set(corpus ${tests}/fuzz-corpus)
    set(failures ${tests}/fuzz-failures)
    calcolatrice_add_test(${build}.fuzz 4000 LABELS fuzz FIXTURES ${needs_fixtures} COMMAND sh -c
                          "mkdir -p \"$1\" \"$2\" && exec \"$0\" -max_total_time=\${CALCOLATRICE_FUZZ_SECONDS:-60} -timeout=10 -print_final_stats=1 \"-artifact_prefix=$1/\" \"$2\" \"$3\""
                          ${tests}/fuzz_dialogo ${failures} ${corpus} ${here}/fuzz/seeds)
  endif()
endfunction()
