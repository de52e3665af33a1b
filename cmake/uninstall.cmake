# Removes what `make install` installed: run in script mode as
#   cmake -D MANIFEST=BUILD/install_manifest.txt -P cmake/uninstall.cmake
# The manifest is CMake's list of the files an install wrote, without the
# DESTDIR they were staged below, which comes from the environment here as
# it did for the install. Only those files are removed; the folders they
# were in stay.
if(NOT EXISTS "${MANIFEST}")
  message(STATUS "Nothing to remove: no ${MANIFEST}, which make install writes")
  return()
endif()
file(STRINGS "${MANIFEST}" installed)
foreach(listed IN LISTS installed)
  set(path "$ENV{DESTDIR}${listed}")
  if(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
    if(EXISTS "${path}")
      message(FATAL_ERROR "make uninstall: cannot remove ${path}")
    endif()
  endif()
endforeach()
file(REMOVE "${MANIFEST}")
