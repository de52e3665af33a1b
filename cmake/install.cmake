# What `make install` and the packages put where. On Windows the program
# ships as a folder of its own: the exe with its LEGGIMI.txt and
# LICENSE.txt beside it, both with Windows line ends. A static Linux build
# (CALCOLATRICE_STATIC) ships as a folder too: the program, its man pages
# under man/, the README and the licence. Elsewhere it goes in the usual
# places, with its man pages (the Debian package's other docs are
# debhelper's, debian/). The release
# programs (a Windows exe, a static Linux program) carry the notices of
# the libraries built into them too (notices.cmake).
include(GNUInstallDirs)

# The folders the install makes are 0755 whatever the umask of whoever
# installs or packages: the packages' folders are then the same from
# every builder.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # configure_file fills in @PROJECT_VERSION@ and writes CR LF.
  configure_file(${PROJECT_SOURCE_DIR}/LEGGIMI.txt ${PROJECT_BINARY_DIR}/LEGGIMI.txt
                 @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS calcolatrice RUNTIME DESTINATION .)
  # Installed stripped (as the zips are), the exe also loses its COFF
  # string table, which the linker writes and strip keeps for section
  # names longer than the 8 bytes of a section header: the 32-bit exe's
  # .eh_frame (its unwind tables, which libgcc's start-up code registers
  # by their address, not by their name) becomes .eh_fram. The image is
  # then as Windows and the Authenticode verifiers take it: its last
  # section's data ends the file, where a signature's table begins.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --long-section-names=disable
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/calcolatrice.exe\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  install(FILES ${PROJECT_BINARY_DIR}/LEGGIMI.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
else()
  if(CALCOLATRICE_STATIC)
    set(program_dir .)
  else()
    set(program_dir ${CMAKE_INSTALL_BINDIR})
  endif()
  install(TARGETS calcolatrice RUNTIME DESTINATION ${program_dir})
  # Installed stripped (as the packages are), the program also loses the
  # compiler's .comment and the .note section, as Debian's tools strip it.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program_dir}/calcolatrice\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")

  # The man pages, English and Italian, with the version in their footers
  # and dated as the packages are (release/epoch.cmake): the CHANGELOG's
  # top entry, unless SOURCE_DATE_EPOCH says otherwise.
  include(${PROJECT_SOURCE_DIR}/release/epoch.cmake)
  calcolatrice_source_date_epoch(epoch)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG)
  # string(TIMESTAMP) formats the time SOURCE_DATE_EPOCH gives, which
  # is set so for a moment.
  set(given "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
  string(TIMESTAMP CALCOLATRICE_MAN_DATE "%Y-%m-%d" UTC)
  string(TIMESTAMP month "%B" UTC)
  string(TIMESTAMP day "%d" UTC)
  string(TIMESTAMP year "%Y" UTC)
  if(given STREQUAL "")
    unset(ENV{SOURCE_DATE_EPOCH})
  else()
    set(ENV{SOURCE_DATE_EPOCH} "${given}")
  endif()
  string(REGEX REPLACE "^0" "" day "${day}")
  # mdoc's .Dd: "December 6, 2026".
  set(CALCOLATRICE_MAN_DATE_MDOC "${month} ${day}, ${year}")
  configure_file(${PROJECT_SOURCE_DIR}/man/calcolatrice.1 ${PROJECT_BINARY_DIR}/calcolatrice.1
                 @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/man/it/calcolatrice.1
                 ${PROJECT_BINARY_DIR}/it/calcolatrice.1 @ONLY)
  if(CALCOLATRICE_STATIC)
    # As man(1) finds them with -M man, and reads them as they are.
    install(FILES ${PROJECT_BINARY_DIR}/calcolatrice.1 DESTINATION man/man1)
    install(FILES ${PROJECT_BINARY_DIR}/it/calcolatrice.1 DESTINATION man/it/man1)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
    return()
  endif()
  # In the usual places they are compressed as Debian's tools compress
  # them, without a name or time stamp in them, so the same source always
  # gives the same bytes. The Debian package's other docs (the README, the
  # changelog and the copyright file) are debhelper's to install (debian/).
  find_program(CALCOLATRICE_GZIP gzip)
  if(NOT CALCOLATRICE_GZIP)
    message(FATAL_ERROR "gzip is needed to compress the man pages")
  endif()
  # calcolatrice_gzip(SOURCE NAME): compresses SOURCE into NAME in the
  # build folder, and adds NAME to `compressed`.
  function(calcolatrice_gzip source name)
    add_custom_command(
      OUTPUT ${PROJECT_BINARY_DIR}/${name}
      COMMAND ${CALCOLATRICE_GZIP} -9 -n -c ${source} > ${PROJECT_BINARY_DIR}/${name}
      DEPENDS ${source}
      VERBATIM)
    set(compressed ${compressed} ${PROJECT_BINARY_DIR}/${name} PARENT_SCOPE)
  endfunction()
  set(compressed)
  calcolatrice_gzip(${PROJECT_BINARY_DIR}/calcolatrice.1 calcolatrice.1.gz)
  calcolatrice_gzip(${PROJECT_BINARY_DIR}/it/calcolatrice.1 it/calcolatrice.1.gz)
  add_custom_target(calcolatrice_docs ALL DEPENDS ${compressed})
  install(FILES ${PROJECT_BINARY_DIR}/calcolatrice.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # man -L it, or an Italian locale, finds this one.
  install(FILES ${PROJECT_BINARY_DIR}/it/calcolatrice.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/it/man1)
endif()
