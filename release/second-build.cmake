# cmake -P release/second-build.cmake FOLDER PRESET...: builds those
# presets' programs again, without their tests, each in FOLDER/PRESET,
# and their packages in FOLDER/dist (packages.cmake), for comparing the
# bytes with the first build's. The release's test runs it under another
# umask, time zone and locale than the first build.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/script-arguments.cmake)
get_filename_component(top ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
calcolatrice_script_arguments("cmake -P release/second-build.cmake FOLDER PRESET..." again words)
file(REMOVE_RECURSE ${again})
set(folders)
foreach(preset IN LISTS words)
  execute_process(COMMAND ${CMAKE_COMMAND} --preset ${preset} -B ${again}/${preset}
                          -DCALCOLATRICE_TESTS=OFF
                  WORKING_DIRECTORY ${top} RESULT_VARIABLE failed)
  if(NOT failed)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${again}/${preset} --parallel
                    RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "the second build of ${preset} failed")
  endif()
  list(APPEND folders ${again}/${preset})
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_LIST_DIR}/packages.cmake ${again}/dist
                        ${folders} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the second build's packages could not be made")
endif()
