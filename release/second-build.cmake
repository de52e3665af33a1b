# cmake -P release/second-build.cmake FOLDER PRESET...: builds those
# presets' programs again, without their tests, from a copy of the
# sources (release/packaging/sources.sh) in FOLDER/"dir with
# spaces/calcolatrice è", each in FOLDER/PRESET, and
# their packages in FOLDER/dist (packages.cmake), for comparing the bytes
# with the first build's: the release depends neither on where the clone
# is nor on a path that holds blanks or a letter beyond ASCII. The copy
# shares the clone's cache of the C library (build-sources/) through a
# link, so that both builds take the same one. The release's test runs it
# under another umask, time zone and locale than the first build.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/script-arguments.cmake)
get_filename_component(top ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
calcolatrice_script_arguments("cmake -P release/second-build.cmake FOLDER PRESET..." again words)
file(REMOVE_RECURSE ${again})
set(clone "${again}/dir with spaces/calcolatrice è")
# The sources, as every check of them takes them (sources.sh).
execute_process(COMMAND sh ${top}/release/packaging/sources.sh ${clone} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the sources could not be copied into ${clone}")
endif()
file(MAKE_DIRECTORY ${top}/build-sources)
file(CREATE_LINK ${top}/build-sources ${clone}/build-sources SYMBOLIC)
set(folders)
foreach(preset IN LISTS words)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset ${preset} -B ${again}/${preset}
                          -DCALCOLATRICE_TESTS=OFF
                  WORKING_DIRECTORY ${clone} RESULT_VARIABLE failed)
  if(NOT failed)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${again}/${preset} --parallel
                    RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "the second build of ${preset} failed")
  endif()
  list(APPEND folders ${again}/${preset})
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -P ${clone}/release/packages.cmake ${again}/dist
                        ${folders} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the second build's packages could not be made")
endif()
