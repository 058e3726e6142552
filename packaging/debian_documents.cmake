# Run by `cmake --install` for the debian component only (CPack asks for it):
# puts the documents in place in the form Debian wants. The manual page and
# the changelog go gzip-compressed at the highest level and without a time
# stamp, so that the same sources give the same package; the licence
# becomes the package's copyright file, in Debian's machine-readable form.
# file(INSTALL) puts DESTDIR in front of the prefix itself.
set(destination "${CMAKE_INSTALL_PREFIX}")
file(MAKE_DIRECTORY "${KROMT_STAGE}")

function(compressed source name)
  execute_process(COMMAND gzip -9 -n -c "${source}" OUTPUT_FILE "${KROMT_STAGE}/${name}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip could not compress ${source}")
  endif()
endfunction()

compressed("${KROMT_SOURCE_DIR}/doc/kromt.1" kromt.1.gz)
compressed("${KROMT_SOURCE_DIR}/packaging/changelog" changelog.Debian.gz)

# The licence's text after its copyright notice, each line a continuation
# line: one blank in front, an empty line as " .".
file(READ "${KROMT_SOURCE_DIR}/LICENSE" licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE has no copyright notice followed by the licence's text")
endif()
set(holder "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " text " ${text}")
string(APPEND text "\n")
file(WRITE "${KROMT_STAGE}/copyright"
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: kromt\n"
     "\n"
     "Files: *\n"
     "Copyright: ${holder}\n"
     "License: Expat\n"
     "${text}")

set(permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${KROMT_STAGE}/kromt.1.gz" DESTINATION "${destination}/${KROMT_MANDIR}/man1"
     PERMISSIONS ${permissions})
file(INSTALL "${KROMT_SOURCE_DIR}/README.md" "${KROMT_STAGE}/copyright"
             "${KROMT_STAGE}/changelog.Debian.gz"
     DESTINATION "${destination}/${KROMT_DOCDIR}" PERMISSIONS ${permissions})
file(INSTALL "${KROMT_SOURCE_DIR}/doc/show.png" DESTINATION "${destination}/${KROMT_DOCDIR}/doc"
     PERMISSIONS ${permissions})
