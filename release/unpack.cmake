# cmake -P release/unpack.cmake DIST FOLDER: unpacks the release's
# programs into the emptied FOLDER, each with nothing beside it but what
# its package holds: the .deb's files in FOLDER/deb, and each tarball's
# and zip's one folder in FOLDER. The archives are unpacked with the C
# library's UTF-8 characters, as packages.cmake makes them: with the
# plain C locale's the archive library cannot read an archive whose path
# holds a letter beyond ASCII, and unpacks nothing.
set(ENV{LC_CTYPE} C.UTF-8)
unset(ENV{LC_ALL})
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/script-arguments.cmake)
set(usage "cmake -P release/unpack.cmake DIST FOLDER")
calcolatrice_script_arguments("${usage}" dist folder)
list(LENGTH folder count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "usage: ${usage}")
endif()
file(REMOVE_RECURSE ${folder})
file(MAKE_DIRECTORY ${folder}/deb)
file(GLOB debs ${dist}/calcolatrice_*.deb)
foreach(deb IN LISTS debs)
  execute_process(COMMAND dpkg-deb -x ${deb} ${folder}/deb RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-deb -x ${deb} failed")
  endif()
endforeach()
file(GLOB archives ${dist}/calcolatrice-*-linux-*.tar.gz ${dist}/calcolatrice-*-win*.zip)
foreach(archive IN LISTS archives)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${archive} WORKING_DIRECTORY ${folder}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${archive} could not be unpacked")
  endif()
  message(STATUS "unpacked ${archive}")
endforeach()
