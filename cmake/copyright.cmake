# The .deb's copyright file, in Debian's machine-readable format, made
# from LICENSE: one stanza for every file, under the licence, whose text
# (in Debian's name for it, Expat) follows, each line indented and each
# empty line a lone ".". The .deb's program links its libraries
# dynamically, so holds none of theirs.

# calcolatrice_debian_copyright(FILE): writes that file.
function(calcolatrice_debian_copyright file)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX REPLACE "^MIT License\n\n" "" licence "${licence}")
  string(REGEX REPLACE "\n+$" "" licence "${licence}")
  string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REGEX REPLACE "\n" "\n " licence "${licence}")
  string(REGEX REPLACE "^Copyright (\\([cC]\\) )?" "" holder "${CALCOLATRICE_COPYRIGHT}")
  file(WRITE ${file}
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: calcolatrice\n"
       "\n"
       "Files: *\n"
       "Copyright: ${holder}\n"
       "License: Expat\n"
       " ${licence}\n")
endfunction()
