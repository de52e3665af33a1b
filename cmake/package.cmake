# The release packages, made by CPack: on Windows a zip holding one folder,
# from a static Linux build a tarball holding one folder, both named
# calcolatrice-VERSION-KIND after the build's kind (CALCOLATRICE_KIND:
# winBITS, as CPack names it, or linux-PROCESSOR), elsewhere a Debian
# package. The version is the project's.
set(CPACK_PACKAGE_NAME calcolatrice)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${CALCOLATRICE_VENDOR})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${CALCOLATRICE_SUMMARY})
set(CPACK_PACKAGE_DESCRIPTION "${CALCOLATRICE_DESCRIPTION}")
# No symbol tables in what users download.
set(CPACK_STRIP_FILES ON)

if(WIN32 OR CALCOLATRICE_STATIC)
  if(WIN32)
    set(CPACK_GENERATOR ZIP)
  else()
    set(CPACK_GENERATOR TGZ)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CALCOLATRICE_KIND})
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION math)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CALCOLATRICE_MAINTAINER})
  # Depends is read off the binary by dpkg-shlibdeps (dpkg-dev).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
