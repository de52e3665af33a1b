# The command line of a script run as `cmake -P FILE WORD...`, which CMake
# hands over as CMAKE_ARGV0... with its own words first: the words after
# FILE, for the scripts of cmake/ and release/.

# calcolatrice_script_words(VAR): sets VAR to the words that follow the
# script's file on the command line of `cmake -P FILE WORD...`.
function(calcolatrice_script_words var)
  set(words)
  set(after_file -1)
  math(EXPR last "${CMAKE_ARGC} - 1")
  foreach(i RANGE ${last})
    if(after_file EQUAL 1)
      list(APPEND words "${CMAKE_ARGV${i}}")
    elseif(after_file EQUAL 0 OR CMAKE_ARGV${i} STREQUAL "-P")
      math(EXPR after_file "${after_file} + 1")
    endif()
  endforeach()
  set(${var} ${words} PARENT_SCOPE)
endfunction()

# calcolatrice_script_arguments(USAGE FIRST REST): the arguments of a
# script that takes a folder and one or more words after it: sets FIRST to
# that folder, as an absolute path, and REST to the list of the words;
# where either is missing, stops with "usage: USAGE".
function(calcolatrice_script_arguments usage first rest)
  calcolatrice_script_words(words)
  list(POP_FRONT words folder)
  if(NOT folder OR NOT words)
    message(FATAL_ERROR "usage: ${usage}")
  endif()
  get_filename_component(folder ${folder} ABSOLUTE)
  set(${first} ${folder} PARENT_SCOPE)
  set(${rest} ${words} PARENT_SCOPE)
endfunction()
