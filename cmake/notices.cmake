# The third-party notices of a release program (a Windows exe, or a static
# Linux program): the linker writes a map of what it took into the
# program, and release/packaging/notices.py turns that map into the notices of the
# Debian packages those parts came from, after every link. A static Linux
# program holds the GNU C Library, whose licence asks for its source: the
# notices say where it is and how to relink, and libc-source.txt names the
# source package that make package puts beside the release. Its files are
# named from the record of the release's C library (cmake/libc.cmake).
if(NOT (WIN32 OR CALCOLATRICE_STATIC))
  return()
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(map ${PROJECT_BINARY_DIR}/calcolatrice.map)
target_link_options(calcolatrice PRIVATE LINKER:-Map,${map})
if(WIN32)
  set(notices NOTICES.txt)
  set(notices_options --crlf)
else()
  set(notices NOTICES)
  set(notices_options --libc-root ${CALCOLATRICE_LIBC_ROOT} --libc-source
                      ${PROJECT_BINARY_DIR}/libc-source.txt ${PROJECT_VERSION} ${CALCOLATRICE_KIND})
endif()
add_custom_command(
  TARGET calcolatrice POST_BUILD
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/release/packaging/notices.py ${map}
          ${PROJECT_BINARY_DIR}/${notices} "calcolatrice ${PROJECT_VERSION}, ${CALCOLATRICE_KIND}"
          ${notices_options} --components ${PROJECT_BINARY_DIR}/components.json
  VERBATIM)
# A change to the scripts that read the map links the program again, and
# so makes its notices and their reading afresh.
set_property(TARGET calcolatrice APPEND PROPERTY LINK_DEPENDS
             ${PROJECT_SOURCE_DIR}/release/packaging/notices.py ${PROJECT_SOURCE_DIR}/release/packaging/licences.py)
install(FILES ${PROJECT_BINARY_DIR}/${notices} DESTINATION .)
