# Each build's folder is named in CMakePresets.json alone; this reads it
# there, for the Makefile and for the release project.
#
#   cmake -P cmake/preset.cmake folder PRESET
#       prints the folder of that configure preset's build
#   cmake -P cmake/preset.cmake configure PRESET [-DNAME=VALUE...]
#       configures that preset's build, with those settings, unless its
#       folder has a cache already that holds every one of them and is
#       newer than CMakePresets.json; a change to a CMake file the build
#       reads makes the build configure itself again
#
# Included, it defines calcolatrice_preset_folder() and
# calcolatrice_preset_configure(), which do the same.

include(${CMAKE_CURRENT_LIST_DIR}/script-arguments.cmake)
set(CALCOLATRICE_PRESETS_FILE ${CMAKE_CURRENT_LIST_DIR}/../CMakePresets.json)
get_filename_component(CALCOLATRICE_PRESETS_FILE ${CALCOLATRICE_PRESETS_FILE} ABSOLUTE)

# calcolatrice_preset_folder(PRESET VAR): sets VAR to the absolute folder
# the configure preset PRESET, or the first preset it inherits from that
# names one, builds in.
function(calcolatrice_preset_folder preset var)
  get_filename_component(source ${CALCOLATRICE_PRESETS_FILE} DIRECTORY)
  file(READ ${CALCOLATRICE_PRESETS_FILE} json)
  string(JSON count LENGTH "${json}" configurePresets)
  math(EXPR last "${count} - 1")
  set(name ${preset})
  while(name)
    set(found "")
    foreach(i RANGE ${last})
      string(JSON this GET "${json}" configurePresets ${i} name)
      if(this STREQUAL name)
        set(found ${i})
        break()
      endif()
    endforeach()
    if(found STREQUAL "")
      message(FATAL_ERROR "CMakePresets.json has no configure preset ${name}")
    endif()
    string(JSON folder ERROR_VARIABLE none GET "${json}" configurePresets ${found} binaryDir)
    if(NOT none)
      string(REPLACE "\${sourceDir}" "${source}" folder "${folder}")
      string(REPLACE "\${presetName}" "${preset}" folder "${folder}")
      set(${var} ${folder} PARENT_SCOPE)
      return()
    endif()
    string(JSON name ERROR_VARIABLE none GET "${json}" configurePresets ${found} inherits)
    if(none)
      set(name "")
    endif()
  endwhile()
  message(FATAL_ERROR "no configure preset that ${preset} is or inherits names a binaryDir")
endfunction()

# calcolatrice_preset_configure(PRESET [-DNAME=VALUE...]): configures the
# build of PRESET in its folder, as the script's `configure` says, its
# output shown; a failure is fatal.
function(calcolatrice_preset_configure preset)
  calcolatrice_preset_folder(${preset} folder)
  set(cache ${folder}/CMakeCache.txt)
  set(stale FALSE)
  if(NOT EXISTS ${cache} OR "${CALCOLATRICE_PRESETS_FILE}" IS_NEWER_THAN ${cache})
    set(stale TRUE)
  else()
    file(STRINGS ${cache} entries REGEX "^[A-Za-z_0-9]+:[A-Z]+=")
    foreach(setting IN LISTS ARGN)
      if(NOT setting MATCHES "^-D([A-Za-z_0-9]+)(:[A-Z]+)?=(.*)$")
        message(FATAL_ERROR "not a -DNAME=VALUE setting: ${setting}")
      endif()
      set(entry_name ${CMAKE_MATCH_1})
      set(entry_value "${CMAKE_MATCH_3}")
      set(held FALSE)
      foreach(entry IN LISTS entries)
        if(entry MATCHES "^${entry_name}:[A-Z]+=(.*)$" AND CMAKE_MATCH_1 STREQUAL entry_value)
          set(held TRUE)
          break()
        endif()
      endforeach()
      if(NOT held)
        set(stale TRUE)
        break()
      endif()
    endforeach()
  endif()
  if(stale)
    get_filename_component(source ${CALCOLATRICE_PRESETS_FILE} DIRECTORY)
    execute_process(COMMAND ${CMAKE_COMMAND} --preset ${preset} ${ARGN}
                    WORKING_DIRECTORY ${source} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "configuring the ${preset} build in ${folder} failed")
    endif()
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  calcolatrice_script_words(words)
  list(POP_FRONT words action preset)
  if(action STREQUAL "folder" AND preset)
    calcolatrice_preset_folder(${preset} folder)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${folder})
  elseif(action STREQUAL "configure" AND preset)
    calcolatrice_preset_configure(${preset} ${words})
  else()
    message(FATAL_ERROR "usage: cmake -P cmake/preset.cmake folder|configure PRESET [-DNAME=VALUE...]")
  endif()
endif()
