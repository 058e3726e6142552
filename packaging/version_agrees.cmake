# The project's version, as the user meets it: the title line of the running
# program shows major.minor; --version, --help, the package, the manual page's
# footer and the changelog's newest entry the whole version.
#   cmake -DKROMT=... [-DEMULATOR=...] -DCPACK_CONFIG=... -DSOURCE_DIR=... -DSCRATCH=...
#         -P version_agrees.cmake
include("${CPACK_CONFIG}")
set(version "${CPACK_PACKAGE_VERSION}")
if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.[0-9]+$")
  message(FATAL_ERROR "package version '${version}' is not major.minor.patch")
endif()
set(short "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")

# The help screen, its key wait ended by an empty standard input.
file(WRITE "${SCRATCH}/no-keys" "")
execute_process(COMMAND ${EMULATOR} "${KROMT}" INPUT_FILE "${SCRATCH}/no-keys" OUTPUT_VARIABLE screen
                RESULT_VARIABLE code)
if(NOT code EQUAL 0 OR NOT screen MATCHES "Kromt\\.EXE, Ver ([^,]*),")
  message(FATAL_ERROR "no title line in the help screen (exit code ${code}):\n${screen}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL short)
  message(FATAL_ERROR "the title line shows Ver ${CMAKE_MATCH_1}, the package is ${version}")
endif()

# --version and the end of --help give the whole version.
execute_process(COMMAND ${EMULATOR} "${KROMT}" --version OUTPUT_VARIABLE answer RESULT_VARIABLE code)
if(NOT code EQUAL 0 OR NOT answer MATCHES "^kromt ([^\n]*)\n")
  message(FATAL_ERROR "--version gives no 'kromt <version>' line (exit code ${code}):\n${answer}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL version)
  message(FATAL_ERROR "--version says ${CMAKE_MATCH_1}, the package is ${version}")
endif()
execute_process(COMMAND ${EMULATOR} "${KROMT}" --help OUTPUT_VARIABLE answer RESULT_VARIABLE code)
if(NOT code EQUAL 0 OR NOT answer MATCHES "\nkromt ([^ ]*)\\. Full documentation: man kromt\n$")
  message(FATAL_ERROR "--help ends with no version line (exit code ${code}):\n${answer}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL version)
  message(FATAL_ERROR "--help says ${CMAKE_MATCH_1}, the package is ${version}")
endif()

file(STRINGS "${SOURCE_DIR}/doc/kromt.1" title REGEX "^\\.TH ")
if(NOT title MATCHES "\"Kromt ([^\"]*)\"")
  message(FATAL_ERROR "the manual page's .TH line names no version: ${title}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL version)
  message(FATAL_ERROR "the manual page is for ${CMAKE_MATCH_1}, the package is ${version}")
endif()

file(STRINGS "${SOURCE_DIR}/packaging/changelog" newest LIMIT_COUNT 1)
set(deb_version "${version}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
if(NOT newest MATCHES "^kromt \\(([^)]*)\\)" OR NOT CMAKE_MATCH_1 STREQUAL deb_version)
  message(FATAL_ERROR "the changelog's newest entry is '${newest}', the package is ${deb_version}")
endif()
message(STATUS "title Ver ${short}, --version and --help ${version}, package ${deb_version}, "
               "manual page ${version}")
