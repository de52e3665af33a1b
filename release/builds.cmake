# The five builds a release ships, each in its own preset's folder, and
# their packages:
#   cmake --build --preset release    configures where need be and builds
#                                     the five builds (a target each)
#   cmake --build --preset release --target dist
#                                     the packages, in dist/
# and the builds' own tests, taken in under their own names (win32.e2e,
# ...). It sets, for the tests, `builds`, each build's folder by the
# build's name (${win32}), `folders`, all of them in order, the program
# each made (exe_win32) and that program as the drivers run it, with its
# build's emulator (program_win32), and for each exe the object format
# objdump names for it (format_win32).
set(builds native win32 win64 linux-x86_64 linux-aarch64)
set(folders)
foreach(build IN LISTS builds)
  calcolatrice_preset_folder(${build} ${build})
  list(APPEND folders ${${build}})
  if(build MATCHES "^win")
    set(exe_${build} ${${build}}/calcolatrice.exe)
  else()
    set(exe_${build} ${${build}}/calcolatrice)
  endif()
  set(program_${build} --emulator-of=${${build}} ${exe_${build}})
endforeach()
set(format_win32 pei-i386)
set(format_win64 pei-x86-64)

# What the five builds are configured with, beyond their presets.
set(settings -DCALCOLATRICE_TESTS=${CALCOLATRICE_TESTS})
if(DEFINED CALCOLATRICE_WERROR)
  list(APPEND settings -DCALCOLATRICE_WERROR=${CALCOLATRICE_WERROR})
endif()
foreach(build IN LISTS builds)
  add_custom_target(${build} ALL
                    COMMAND ${CMAKE_COMMAND} -P ${top}/cmake/preset.cmake configure ${build}
                            ${settings}
                    COMMAND ${CMAKE_COMMAND} --build ${${build}} --parallel
                    WORKING_DIRECTORY ${top} USES_TERMINAL VERBATIM)
endforeach()
add_custom_target(dist COMMAND ${CMAKE_COMMAND} -P ${here}/packages.cmake ${top}/dist ${folders}
                  WORKING_DIRECTORY ${top} USES_TERMINAL VERBATIM)
add_dependencies(dist ${builds})

# The builds' own tests, as each build's folder lists them.
set(include_builds ${CMAKE_CURRENT_BINARY_DIR}/builds.cmake)
file(WRITE ${include_builds} "")
foreach(build IN LISTS builds)
  file(APPEND ${include_builds} "if(EXISTS \"${${build}}/CTestTestfile.cmake\")
  subdirs(\"${${build}}\")
endif()
")
endforeach()
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_builds})
