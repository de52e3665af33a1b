# calcolatrice_source_date_epoch(VAR): sets VAR to the time the release's
# packages are dated, so that the same sources always give the same
# bytes, in a clone and in the unpacked source archive alike:
# SOURCE_DATE_EPOCH from the environment, or else the date of the
# CHANGELOG's top entry, which a release sets when it is made. A top
# entry dated in the future, or with no date that can be read, stops it
# with one line that says so.
#   cmake -P release/epoch.cmake    prints that time
function(calcolatrice_source_date_epoch var)
  get_filename_component(top ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ABSOLUTE)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT epoch)
    # The top entry's trailer: " -- NAME <ADDRESS>  DATE", DATE as RFC 5322
    # gives it (Wed, 16 Dec 2026 10:00:00 +0000).
    file(STRINGS ${top}/CHANGELOG trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
    string(REGEX REPLACE "^ -- .*>  " "" date "${trailer}")
    if(date)
      execute_process(COMMAND date -u -d "${date}" +%s OUTPUT_VARIABLE epoch
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT epoch MATCHES "^[0-9]+$")
      message(FATAL_ERROR "no SOURCE_DATE_EPOCH, and the CHANGELOG's top entry has no date "
                          "that can be read (' -- NAME <ADDRESS>  DATE') to date the packages")
    endif()
    string(TIMESTAMP now "%s" UTC)
    if(epoch GREATER now)
      message(FATAL_ERROR "the CHANGELOG's top entry is dated ${date}, in the future: date it "
                          "when the release is made (apt refuses a repository dated later than now)")
    endif()
  endif()
  set(${var} ${epoch} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  calcolatrice_source_date_epoch(epoch)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo ${epoch})
endif()
