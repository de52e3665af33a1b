# The record of the project's facts, facts.json in the folder of each
# build and of the release's project, written as CMake configures it: what
# the scripts and tests need to know of the project, as the top
# CMakeLists.txt sets it, and of the build. They read it (a test finds it
# through CALCOLATRICE_FACTS, which every test is given), never CMake's
# own files:
#   name, version, homepage   project(); homepage is empty until the
#                             project has a public address
#   summary, vendor           as the Debian package says them
#   summary_en, vendor_en,    as Windows shows them, in English and in
#   summary_it, vendor_it     Italian
#   description, description_it
#                             the long description, as the Debian
#                             package gives it, and in Italian
#   copyright                 the licence's copyright line
#   upgrade_code, winget_id,  the names package managers know it by, for
#   maintainer                all time: the MSIs' UpgradeCode, winget's
#                             PackageIdentifier, the .deb's Maintainer
#   builds                    the builds a release ships, in order: each
#                             one's name, its folder, relative to the
#                             sources' top, and what its preset makes it
#                             (calcolatrice_build_facts(),
#                             cmake/configure.cmake): system, processor,
#                             crosscompiling, static, bits, program and
#                             kind (the name its zip or tarball is known
#                             by, calcolatrice_kind(); empty for the
#                             .deb's)
# and in a program's build, `build`:
#   name                      the build's (its preset's) name
#   system, processor         what the program is for
#   crosscompiling, static    whether it is made for another machine, and
#                             linked as a static PIE
#   emulator                  the command that runs its program here, word
#                             by word (empty for this machine's programs)
#   program                   the program's path
#   libc_root, libc_dir       a static build's C library: the folder it
#                             is taken from, and the one named by
#                             CALCOLATRICE_LIBC_DIR (empty where none)
#   libc_record               the record of the release's C library it
#                             was taken from (empty where none)
# The release's date is not here: it is worked out where it is used
# (release/epoch.cmake), so that SOURCE_DATE_EPOCH still wins then.
include(${CMAKE_CURRENT_LIST_DIR}/configure.cmake)

# calcolatrice_json(VAR TEXT): VAR set to TEXT as a JSON string.
function(calcolatrice_json var text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  set(${var} "\"${text}\"" PARENT_SCOPE)
endfunction()

# calcolatrice_json_list(VAR ITEM...): VAR set to a JSON array of those
# strings.
function(calcolatrice_json_list var)
  set(items)
  foreach(item IN LISTS ARGN)
    calcolatrice_json(item "${item}")
    list(APPEND items "${item}")
  endforeach()
  list(JOIN items ", " items)
  set(${var} "[${items}]" PARENT_SCOPE)
endfunction()

# calcolatrice_json_bool(VAR VALUE): VAR set to true or false, as CMake
# reads VALUE.
function(calcolatrice_json_bool var value)
  if(value)
    set(${var} true PARENT_SCOPE)
  else()
    set(${var} false PARENT_SCOPE)
  endif()
endfunction()

# calcolatrice_json_strings(VAR KEY=VARIABLE...): VAR's JSON object with
# each KEY set to the string that VARIABLE holds.
function(calcolatrice_json_strings var)
  set(object "${${var}}")
  foreach(pair IN LISTS ARGN)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 variable)
    calcolatrice_json(value "${${variable}}")
    string(JSON object SET "${object}" ${key} "${value}")
  endforeach()
  set(${var} "${object}" PARENT_SCOPE)
endfunction()

# calcolatrice_write_facts(): writes this project's record, with the
# build's facts where it makes the program.
function(calcolatrice_write_facts)
  set(record "{}")
  calcolatrice_json_strings(record name=PROJECT_NAME version=PROJECT_VERSION
                            homepage=PROJECT_HOMEPAGE_URL
                            summary=CALCOLATRICE_SUMMARY vendor=CALCOLATRICE_VENDOR
                            summary_en=CALCOLATRICE_SUMMARY_EN vendor_en=CALCOLATRICE_VENDOR_EN
                            summary_it=CALCOLATRICE_SUMMARY_IT vendor_it=CALCOLATRICE_VENDOR_IT
                            description=CALCOLATRICE_DESCRIPTION
                            description_it=CALCOLATRICE_DESCRIPTION_IT
                            copyright=CALCOLATRICE_COPYRIGHT
                            upgrade_code=CALCOLATRICE_UPGRADE_CODE
                            winget_id=CALCOLATRICE_WINGET_ID maintainer=CALCOLATRICE_MAINTAINER)
  set(builds "[]")
  set(index 0)
  foreach(name IN LISTS CALCOLATRICE_RELEASE_BUILDS)
    calcolatrice_folder(${name} folder)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
    calcolatrice_build_facts(${name} fact)
    set(entry "{}")
    calcolatrice_json_strings(entry name=name folder=folder system=fact_system
                              processor=fact_processor program=fact_program kind=fact_kind)
    foreach(key crosscompiling static bits)
      string(JSON entry SET "${entry}" ${key} ${fact_${key}})
    endforeach()
    string(JSON builds SET "${builds}" ${index} "${entry}")
    math(EXPR index "${index} + 1")
  endforeach()
  string(JSON record SET "${record}" builds "${builds}")
  if(TARGET calcolatrice)
    # A build the release ships is what its preset says it is, which the
    # release's project takes it for before it is configured.
    if(CALCOLATRICE_BUILD IN_LIST CALCOLATRICE_RELEASE_BUILDS)
      calcolatrice_build_facts(${CALCOLATRICE_BUILD} fact)
      calcolatrice_json_bool(crosscompiling "${CMAKE_CROSSCOMPILING}")
      calcolatrice_json_bool(static "${CALCOLATRICE_STATIC}")
      foreach(pair system:CMAKE_SYSTEM_NAME processor:CMAKE_SYSTEM_PROCESSOR
                   crosscompiling:crosscompiling static:static bits:CALCOLATRICE_BITS
                   kind:CALCOLATRICE_KIND)
        string(REPLACE ":" ";" pair ${pair})
        list(GET pair 0 fact)
        list(GET pair 1 variable)
        if(NOT "${fact_${fact}}" STREQUAL "${${variable}}")
          message(FATAL_ERROR "the ${CALCOLATRICE_BUILD} build's ${fact} is ${${variable}}, "
                              "where its preset makes it ${fact_${fact}} "
                              "(calcolatrice_build_facts(), cmake/configure.cmake)")
        endif()
      endforeach()
    endif()
    set(build "{}")
    calcolatrice_json_strings(build name=CALCOLATRICE_BUILD system=CMAKE_SYSTEM_NAME
                              processor=CMAKE_SYSTEM_PROCESSOR libc_root=CALCOLATRICE_LIBC_ROOT
                              libc_dir=CALCOLATRICE_LIBC_DIR libc_record=CALCOLATRICE_LIBC_RECORD)
    calcolatrice_json_bool(value "${CMAKE_CROSSCOMPILING}")
    string(JSON build SET "${build}" crosscompiling ${value})
    calcolatrice_json_bool(value "${CALCOLATRICE_STATIC}")
    string(JSON build SET "${build}" static ${value})
    calcolatrice_json_list(value ${CMAKE_CROSSCOMPILING_EMULATOR})
    string(JSON build SET "${build}" emulator "${value}")
    # The program's path is known once the build is generated.
    string(JSON build SET "${build}" program "\"$<TARGET_FILE:calcolatrice>\"")
    string(JSON record SET "${record}" build "${build}")
  endif()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/facts.json CONTENT "${record}\n")
endfunction()
