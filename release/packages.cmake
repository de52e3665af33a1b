# cmake -P release/packages.cmake DIST FOLDER...: the release packages of
# those build folders in DIST, which is emptied first: what CPack makes in
# each; with a static Linux build among them, the sources the release
# carries as well (scripts/release-sources.sh); the bill of materials of
# each package and of the source archive beside it (scripts/bom.py); each
# zip and tarball put in order, those of a program with their bill inside
# (scripts/archives-in-order.py); and SHA256SUMS.
#
# The files in them are dated SOURCE_DATE_EPOCH (epoch.cmake), and
# binutils' strip writes that time into the exes' PE headers. CPack runs
# in UTC, as a zip holds its files' times in local time, and under umask
# 022, as the .deb's members and the folders it stages take their modes
# from it. SOURCES_CACHE, in the environment, is where the static
# programs' C library, its record and its source are kept once fetched
# (build-sources/ by default; cmake/libc.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/script-arguments.cmake)
get_filename_component(top ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
calcolatrice_script_arguments("cmake -P release/packages.cmake DIST FOLDER..." dist words)

include(${CMAKE_CURRENT_LIST_DIR}/epoch.cmake)
calcolatrice_source_date_epoch(epoch)
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
if(NOT DEFINED ENV{SOURCES_CACHE})
  set(ENV{SOURCES_CACHE} ${top}/build-sources)
endif()

# calcolatrice_bill(ARTEFACT [FOLDER]): its bill of materials.
function(calcolatrice_bill artefact)
  execute_process(COMMAND python3 ${top}/scripts/bom.py ${artefact} ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the bill of materials of ${artefact} could not be made")
  endif()
endfunction()

file(REMOVE_RECURSE ${dist})
file(MAKE_DIRECTORY ${dist})
set(static)
foreach(folder IN LISTS words)
  get_filename_component(folder ${folder} ABSOLUTE)
  if(NOT EXISTS ${folder}/CPackConfig.cmake
     OR (NOT EXISTS ${folder}/calcolatrice AND NOT EXISTS ${folder}/calcolatrice.exe))
    message(FATAL_ERROR "${folder} holds no build to package: build it first")
  endif()
  message(STATUS "CPack in ${folder}")
  file(GLOB before ${dist}/*)
  execute_process(COMMAND sh -c "umask 022 && TZ=UTC0 exec \"$0\" -D \"CPACK_OUTPUT_FILE_PREFIX=$1\""
                          ${CMAKE_CPACK_COMMAND} ${dist}
                  WORKING_DIRECTORY ${folder} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "CPack failed in ${folder}")
  endif()
  # The bill of materials of what CPack made, from the build's reading of
  # its link map (scripts/bom.py).
  file(GLOB made ${dist}/*)
  list(REMOVE_ITEM made ${before})
  foreach(artefact IN LISTS made)
    calcolatrice_bill(${artefact} ${folder})
  endforeach()
  file(STRINGS ${folder}/CMakeCache.txt is_static REGEX "^CALCOLATRICE_STATIC:BOOL=ON$")
  if(is_static)
    list(APPEND static ${folder})
  endif()
endforeach()
if(static)
  execute_process(COMMAND sh ${top}/scripts/release-sources.sh ${dist} $ENV{SOURCES_CACHE}
                          ${static} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the release's sources could not be put in ${dist}")
  endif()
endif()
file(GLOB archives ${dist}/*.zip ${dist}/*.tar.gz)
foreach(archive IN LISTS archives)
  # A program's zip or tarball carries its bill beside the program.
  set(bill)
  if(EXISTS ${archive}.cdx.json)
    string(REGEX REPLACE "^.*/|\\.(zip|tar\\.gz)$" "" inside ${archive})
    set(bill ${inside}/calcolatrice.cdx.json=${archive}.cdx.json)
  endif()
  execute_process(COMMAND python3 ${top}/scripts/archives-in-order.py ${archive} ${bill}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${archive} could not be put in order")
  endif()
endforeach()
# The source archive's bill, of the archive as it is now in order.
file(GLOB source_archive ${dist}/calcolatrice-*.tar.gz)
list(FILTER source_archive EXCLUDE REGEX "-linux-[^/]*$")
if(source_archive)
  calcolatrice_bill(${source_archive})
endif()
file(GLOB names RELATIVE ${dist} ${dist}/*)
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
  file(SHA256 ${dist}/${name} sum)
  string(APPEND sums "${sum}  ${name}\n")
  message(STATUS "${dist}/${name}")
endforeach()
file(WRITE ${dist}/SHA256SUMS "${sums}")
