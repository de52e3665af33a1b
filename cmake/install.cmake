# What `make install` and the packages put where. On Windows the program
# ships as a folder of its own: the exe with its LEGGIMI.txt and
# LICENSE.txt beside it, both with Windows line ends. Elsewhere it goes in
# the usual places, with its man page and, in the doc folder, the README
# and the licence as the copyright file.
include(GNUInstallDirs)

if(WIN32)
  # configure_file fills in @PROJECT_VERSION@ and writes CR LF.
  configure_file(${PROJECT_SOURCE_DIR}/LEGGIMI.txt ${PROJECT_BINARY_DIR}/LEGGIMI.txt
                 @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt
                 @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS calcolatrice RUNTIME DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/LEGGIMI.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
else()
  install(TARGETS calcolatrice RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The man page, compressed without a name or time stamp in it, so the
  # same source always gives the same bytes.
  find_program(CALCOLATRICE_GZIP gzip)
  if(NOT CALCOLATRICE_GZIP)
    message(FATAL_ERROR "gzip is needed to compress the man page")
  endif()
  set(man_page ${PROJECT_BINARY_DIR}/calcolatrice.1.gz)
  add_custom_command(
    OUTPUT ${man_page}
    COMMAND ${CALCOLATRICE_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/man/calcolatrice.1 > ${man_page}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/calcolatrice.1
    VERBATIM)
  add_custom_target(calcolatrice_man ALL DEPENDS ${man_page})
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/calcolatrice)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc_dir} RENAME copyright)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${doc_dir})
endif()
