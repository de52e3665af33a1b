# calcolatrice_source_date_epoch(VAR): sets VAR to the time the release's
# packages are dated, so that the same sources always give the same
# bytes: SOURCE_DATE_EPOCH from the environment, or the last commit's
# time, or without a git checkout the date of the changelog's top entry.
# Where none can be had, it stops with a line that says so.
#   cmake -P release/epoch.cmake    prints that time
function(calcolatrice_source_date_epoch var)
  get_filename_component(top ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ABSOLUTE)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT epoch)
    execute_process(COMMAND git -C ${top} log -1 --format=%ct OUTPUT_VARIABLE epoch
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch)
    execute_process(COMMAND dpkg-parsechangelog -l ${top}/CHANGELOG -STimestamp
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch)
    message(FATAL_ERROR "no SOURCE_DATE_EPOCH, git log or dpkg-parsechangelog to date the packages")
  endif()
  set(${var} ${epoch} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  calcolatrice_source_date_epoch(epoch)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${epoch})
endif()
