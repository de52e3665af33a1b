# The builds a release ships, where each build's folder is, what each
# build is, and configuring a build where need be, for the Makefile, the
# scripts and the release project:
#
#   cmake -P cmake/configure.cmake folder PRESET
#       prints the folder of that configure preset's build
#   cmake -P cmake/configure.cmake builds [FACT=VALUE...]
#       prints the names of the builds a release ships, on one line, in
#       order, or of those of them whose facts (calcolatrice_build_facts()
#       below: system=Windows, static=true, crosscompiling=false, ...)
#       have every one of those values
#   cmake -P cmake/configure.cmake downloads
#       prints the patterns of the names of the programs' downloads that
#       the release's builds make, one a line: a zip and an MSI for each
#       Windows build, a tarball for each static one, the .deb of the
#       others
#   cmake -P cmake/configure.cmake configure PRESET [-DNAME=VALUE...]
#       configures that preset's build, with those settings, unless its
#       folder has been configured already (it holds build.ninja and the
#       record of the facts) with every one of them in its cache, as
#       load_cache() reads it; a change to a CMake file the build
#       reads makes the build configure itself again
#   cmake -P cmake/configure.cmake build PRESET [-DNAME=VALUE...]
#       configures it so, and builds it
#
# Included, it sets CALCOLATRICE_RELEASE_BUILDS and defines
# calcolatrice_folder(), calcolatrice_kind(), calcolatrice_build_facts()
# and calcolatrice_configure().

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

# The builds a release ships, each a configure preset of CMakePresets.json
# that defines the build: its toolchain file, or none for this machine's
# programs, and its settings. Everything else says which builds there are
# and what each is from this list and from the presets, through
# calcolatrice_build_facts() here or the record of the facts that each
# project writes (cmake/facts.cmake).
set(CALCOLATRICE_RELEASE_BUILDS native win32 win64 linux-x86_64 linux-aarch64)

# calcolatrice_preset_field(PRESET FIELD... VAR): VAR set to that field
# of the configure preset PRESET, or of the first of the presets it
# inherits from that has it, as CMakePresets.json gives it (each preset
# inheriting from one at most); empty where none has it.
function(calcolatrice_preset_field preset)
  set(fields ${ARGN})
  list(POP_BACK fields var)
  file(READ ${CALCOLATRICE_SOURCE_DIR}/CMakePresets.json presets)
  string(JSON count LENGTH "${presets}" configurePresets)
  math(EXPR last "${count} - 1")
  set(value)
  while(preset)
    set(found)
    foreach(i RANGE ${last})
      string(JSON name GET "${presets}" configurePresets ${i} name)
      if(name STREQUAL preset)
        set(found ${i})
        break()
      endif()
    endforeach()
    if(found STREQUAL "")
      message(FATAL_ERROR "CMakePresets.json has no configure preset ${preset}")
    endif()
    string(JSON value ERROR_VARIABLE missing GET "${presets}" configurePresets ${found} ${fields})
    if(NOT missing)
      break()
    endif()
    set(value)
    string(JSON preset ERROR_VARIABLE missing GET "${presets}" configurePresets ${found} inherits)
    if(missing)
      set(preset)
    elseif(preset MATCHES "^\\[")
      message(FATAL_ERROR "the ${name} preset inherits from several: name one")
    endif()
  endwhile()
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

# calcolatrice_kind(VAR SYSTEM PROCESSOR BITS STATIC): VAR set to the name
# the zip or tarball of a build for that system and processor, of
# addresses that wide and static or not, is known by
# (calcolatrice-VERSION-KIND): winBITS for Windows, as CPack names it,
# linux-PROCESSOR for a static Linux program; empty for a program the
# .deb packages.
function(calcolatrice_kind var system processor bits static)
  set(kind)
  if(system STREQUAL "Windows")
    set(kind win${bits})
  elseif(static)
    set(kind linux-${processor})
  endif()
  set(${var} ${kind} PARENT_SCOPE)
endfunction()

# calcolatrice_build_facts(PRESET PREFIX): what the build of the configure
# preset PRESET is, as its preset defines it, before it is configured:
#   PREFIX_system, PREFIX_processor
#       what its program is for: CMAKE_SYSTEM_NAME and
#       CMAKE_SYSTEM_PROCESSOR as its toolchain file sets them, or this
#       machine's where it has none
#   PREFIX_crosscompiling, PREFIX_static
#       true or false: whether it is made for another machine (its
#       toolchain file names the system), and linked as a static PIE
#       (CALCOLATRICE_STATIC)
#   PREFIX_bits
#       the width of its program's addresses, 32 or 64
#   PREFIX_program
#       the file name of its program
#   PREFIX_kind
#       the name its zip or tarball is known by (calcolatrice_kind())
# A build's own record of its facts (cmake/facts.cmake) holds what CMake
# made of them, and a build whose preset says otherwise is refused there.
function(calcolatrice_build_facts preset prefix)
  calcolatrice_preset_field(${preset} toolchainFile toolchain)
  set(crosscompiling false)
  if(toolchain)
    string(REPLACE "\${sourceDir}" "${CALCOLATRICE_SOURCE_DIR}" toolchain "${toolchain}")
    # Read by a script of its own, so that what the toolchain file puts in
    # a cache stays out of the project that asks.
    execute_process(COMMAND ${CMAKE_COMMAND} -DCALCOLATRICE_TOOLCHAIN=${toolchain}
                            -P ${CALCOLATRICE_SOURCE_DIR}/cmake/configure.cmake toolchain
                    OUTPUT_VARIABLE said RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(failed OR NOT said MATCHES "^([^ ]+) ([^ ]*)$")
      message(FATAL_ERROR "the toolchain file of the ${preset} build, ${toolchain}, could not be read")
    endif()
    set(system ${CMAKE_MATCH_1})
    set(processor ${CMAKE_MATCH_2})
    set(crosscompiling true)
  else()
    set(system ${CMAKE_HOST_SYSTEM_NAME})
    cmake_host_system_information(RESULT processor QUERY OS_PLATFORM)
  endif()
  calcolatrice_preset_field(${preset} cacheVariables CALCOLATRICE_STATIC static)
  if(static)
    set(static true)
  else()
    set(static false)
  endif()
  if(processor MATCHES "^(i[3-6]86|x86|arm|armv[1-7].*)$")
    set(bits 32)
  else()
    set(bits 64)
  endif()
  calcolatrice_kind(kind ${system} ${processor} ${bits} ${static})
  set(program calcolatrice)
  if(system STREQUAL "Windows")
    set(program calcolatrice.exe)
  endif()
  foreach(fact system processor crosscompiling static bits program kind)
    set(${prefix}_${fact} ${${fact}} PARENT_SCOPE)
  endforeach()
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
  elseif(action STREQUAL "builds")
    # The words after it are all conditions.
    if(preset)
      list(PREPEND words ${preset})
    endif()
    set(chosen)
    foreach(build IN LISTS CALCOLATRICE_RELEASE_BUILDS)
      calcolatrice_build_facts(${build} fact)
      set(wanted TRUE)
      foreach(condition IN LISTS words)
        if(NOT condition MATCHES "^([a-z]+)=(.*)$")
          message(FATAL_ERROR "not a FACT=VALUE condition: ${condition}")
        endif()
        if(NOT DEFINED fact_${CMAKE_MATCH_1})
          message(FATAL_ERROR "a build has no fact ${CMAKE_MATCH_1}")
        endif()
        if(NOT "${fact_${CMAKE_MATCH_1}}" STREQUAL "${CMAKE_MATCH_2}")
          set(wanted FALSE)
        endif()
      endforeach()
      if(wanted)
        list(APPEND chosen ${build})
      endif()
    endforeach()
    list(JOIN chosen " " chosen)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${chosen}")
  elseif(action STREQUAL "downloads" AND NOT preset)
    set(patterns)
    foreach(build IN LISTS CALCOLATRICE_RELEASE_BUILDS)
      calcolatrice_build_facts(${build} fact)
      if(fact_system STREQUAL "Windows")
        list(APPEND patterns "calcolatrice-*-${fact_kind}.zip" "calcolatrice-*-${fact_kind}.msi")
      elseif(fact_kind)
        list(APPEND patterns "calcolatrice-*-${fact_kind}.tar.gz")
      else()
        list(APPEND patterns "calcolatrice_*.deb")
      endif()
    endforeach()
    list(REMOVE_DUPLICATES patterns)
    list(JOIN patterns "\n" patterns)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${patterns}")
  elseif(action STREQUAL "toolchain" AND NOT preset AND CALCOLATRICE_TOOLCHAIN)
    # What a toolchain file sets the system and processor to, for
    # calcolatrice_build_facts(); the folder it may name is none here.
    set(CMAKE_BINARY_DIR ${CALCOLATRICE_SOURCE_DIR})
    include(${CALCOLATRICE_TOOLCHAIN})
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")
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
            "usage: cmake -P cmake/configure.cmake folder|configure|build PRESET [-DNAME=VALUE...] | builds [FACT=VALUE...] | downloads")
  endif()
endif()
