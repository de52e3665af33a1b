# The ELF programs that packages ship name themselves in a
# package-metadata note (section .note.package, owner FDO, a JSON object),
# which crash reports and inventory tools read once a program has been
# copied out of its package: the .deb's as the Debian package of this
# machine's release and architecture, a static program of the tarballs as
# a tarball's for its processor. The linker writes it
# (--package-metadata); it is passed with -Xlinker, as -Wl, and LINKER:
# would split the JSON at its commas.
if(WIN32)
  return()
endif()
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:--package-metadata=calcolatrice" CALCOLATRICE_HAS_PACKAGE_NOTE)
if(NOT CALCOLATRICE_HAS_PACKAGE_NOTE)
  return()
endif()

if(CALCOLATRICE_STATIC)
  set(note "{\"type\":\"tarball\",\"name\":\"calcolatrice\",\"version\":\"${PROJECT_VERSION}\",\"architecture\":\"${CMAKE_SYSTEM_PROCESSOR}\"}")
else()
  # The .deb's: this Debian's release and architecture, as dpkg names it.
  file(STRINGS /etc/os-release os REGEX "^(ID|VERSION_ID)=")
  set(id "")
  set(release "")
  foreach(line IN LISTS os)
    if(line MATCHES "^ID=\"?([^\"]*)\"?$")
      set(id ${CMAKE_MATCH_1})
    elseif(line MATCHES "^VERSION_ID=\"?([^\"]*)\"?$")
      set(release ${CMAKE_MATCH_1})
    endif()
  endforeach()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR NOT id STREQUAL "debian" OR release STREQUAL "")
    return()
  endif()
  set(note "{\"type\":\"deb\",\"os\":\"debian\",\"osVersion\":\"${release}\",\"name\":\"calcolatrice\",\"version\":\"${PROJECT_VERSION}\",\"architecture\":\"${arch}\"}")
endif()
target_link_options(calcolatrice PRIVATE "SHELL:-Xlinker '--package-metadata=${note}'")
