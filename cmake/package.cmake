# The release packages CPack makes: on Windows a zip holding one folder,
# from a static Linux build a tarball holding one folder, both named
# calcolatrice-VERSION-KIND after the build's kind (CALCOLATRICE_KIND:
# winBITS, as CPack names it, or linux-PROCESSOR). The version is the
# project's. The Debian package is made by Debian's own tools from the
# source archive (debian/, release/packaging/debian.sh).
if(NOT WIN32 AND NOT CALCOLATRICE_STATIC)
  return()
endif()
set(CPACK_PACKAGE_NAME calcolatrice)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${CALCOLATRICE_VENDOR})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${CALCOLATRICE_SUMMARY})
set(CPACK_PACKAGE_DESCRIPTION "${CALCOLATRICE_DESCRIPTION}")
# No symbol tables in what users download.
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CALCOLATRICE_KIND})

include(CPack)
