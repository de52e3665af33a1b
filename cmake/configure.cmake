# Where each build's folder is, and configuring a build where need be,
# for the Makefile and the release project:
#
#   cmake -P cmake/configure.cmake folder PRESET
#       prints the folder of that configure preset's build
#   cmake -P cmake/configure.cmake configure PRESET [-DNAME=VALUE...]
#       configures that preset's build, with those settings, unless its
#       folder has been configured already (it holds build.ninja and the
#       record of the facts) with every one of them in its cache, as
#       load_cache() reads it; a change to a CMake file the build
#       reads makes the build configure itself again
#   cmake -P cmake/configure.cmake build PRESET [-DNAME=VALUE...]
#       configures it so, and builds it
#
# Included, it defines calcolatrice_folder() and calcolatrice_configure(),
# which do the first two.

include(${CMAKE_CURRENT_LIST_DIR}/script-arguments.cmake)
get_filename_component(CALCOLATRICE_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# calcolatrice_folder(PRESET VAR): sets VAR to the absolute folder the
# configure preset PRESET builds in. The base preset of CMakePresets.json
# names it build-PRESET; the native build alone, the one most commands
# name, builds in build/.
function(calcolatrice_folder preset var)
  if(preset STREQUAL "native")
    set(${var} ${CALCOLATRICE_SOURCE_DIR}/build PARENT_SCOPE)
  else()
    set(${var} ${CALCOLATRICE_SOURCE_DIR}/build-${preset} PARENT_SCOPE)
  endif()
endfunction()

# calcolatrice_configure(PRESET [-DNAME=VALUE...]): configures the build
# of PRESET in its folder, as the script's `configure` says, its output
# shown; a failure is fatal. A configure that failed leaves no
# build.ninja, so the next one starts again.
function(calcolatrice_configure preset)
  calcolatrice_folder(${preset} folder)
  set(stale FALSE)
  if(NOT EXISTS ${folder}/build.ninja OR NOT EXISTS ${folder}/facts.json)
    set(stale TRUE)
  else()
    foreach(setting IN LISTS ARGN)
      if(NOT setting MATCHES "^-D([A-Za-z_0-9]+)(:[A-Z]+)?=(.*)$")
        message(FATAL_ERROR "not a -DNAME=VALUE setting: ${setting}")
      endif()
      set(entry_name ${CMAKE_MATCH_1})
      set(entry_value "${CMAKE_MATCH_3}")
      unset(held_${entry_name})
      load_cache(${folder} READ_WITH_PREFIX held_ ${entry_name})
      if(NOT DEFINED held_${entry_name} OR NOT "${held_${entry_name}}" STREQUAL "${entry_value}")
        set(stale TRUE)
        break()
      endif()
    endforeach()
  endif()
  if(stale)
    execute_process(COMMAND ${CMAKE_COMMAND} --preset ${preset} ${ARGN}
                    WORKING_DIRECTORY ${CALCOLATRICE_SOURCE_DIR} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "configuring the ${preset} build in ${folder} failed")
    endif()
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  calcolatrice_script_words(words)
  list(POP_FRONT words action preset)
  if(action STREQUAL "folder" AND preset)
    calcolatrice_folder(${preset} folder)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${folder})
  elseif(action MATCHES "^(configure|build)$" AND preset)
    calcolatrice_configure(${preset} ${words})
    if(action STREQUAL "build")
      calcolatrice_folder(${preset} folder)
      execute_process(COMMAND ${CMAKE_COMMAND} --build ${folder} --parallel
                      RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "building the ${preset} build in ${folder} failed")
      endif()
    endif()
  else()
    message(FATAL_ERROR
            "usage: cmake -P cmake/configure.cmake folder|configure|build PRESET [-DNAME=VALUE...]")
  endif()
endif()
