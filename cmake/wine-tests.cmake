# Tests of the Windows build run under wine in a prefix of the build tree's
# own. The first test brings the prefix and a lasting server up, the last
# takes them down; every other test needs that fixture.
set(KROMT_WINE_TESTS ON)
set(KROMT_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(KROMT_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/wine-run)

add_test(NAME wine_up COMMAND ${KROMT_WINE_RUN} --up)
add_test(NAME wine_down COMMAND ${KROMT_WINE_RUN} --down)
set_tests_properties(wine_up PROPERTIES FIXTURES_SETUP wine ENVIRONMENT WINEPREFIX=${KROMT_WINEPREFIX})
set_tests_properties(wine_down PROPERTIES FIXTURES_CLEANUP wine
                                          ENVIRONMENT WINEPREFIX=${KROMT_WINEPREFIX})
