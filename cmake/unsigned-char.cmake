# Every unit test, and every library of ours it links, built a second time
# with char unsigned, as ARM's ABI has it: code that compares a byte of code
# page 437 above 0x7F with a character, or indexes a table with it, may then
# behave otherwise. On x86-64 char is signed, so without these copies such a
# fault would show only on an ARM machine. Each copy is named
# <target>_unsigned_char; the tests of tests/ (the kromt binary end to end)
# are left out, since they would only run the same program again.

# The copy of library LIB (and of the libraries of ours it links) is made once.
function(kromt_unsigned_char_library lib)
  if(NOT TARGET ${lib} OR TARGET ${lib}_unsigned_char)
    return()
  endif()
  get_target_property(dir ${lib} SOURCE_DIR)
  get_target_property(imported ${lib} IMPORTED)
  if(imported OR NOT dir MATCHES "^${PROJECT_SOURCE_DIR}/"
     OR dir STREQUAL "${PROJECT_SOURCE_DIR}/tests")
    return()
  endif()
  kromt_unsigned_char_sources(${lib} sources)
  add_library(${lib}_unsigned_char STATIC EXCLUDE_FROM_ALL ${sources})
  kromt_unsigned_char_properties(${lib})
endfunction()

# A copy of the unit test TEST, run by ctest as <test>_unsigned_char.
function(kromt_unsigned_char_test test)
  kromt_unsigned_char_sources(${test} sources)
  add_executable(${test}_unsigned_char ${sources})
  kromt_unsigned_char_properties(${test})
  get_target_property(dir ${test} BINARY_DIR)
  add_test(NAME ${test}_unsigned_char COMMAND ${test}_unsigned_char WORKING_DIRECTORY ${dir})
endfunction()

# The sources of TARGET as absolute paths, into OUT.
function(kromt_unsigned_char_sources target out)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  list(TRANSFORM sources PREPEND "${dir}/" REGEX "^[^/]")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# The copy of TARGET compiles as TARGET does, with -funsigned-char, and links
# the copies of our libraries in place of the libraries.
function(kromt_unsigned_char_properties target)
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS
                   INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(value ${target} ${property})
    if(value)
      set_property(TARGET ${target}_unsigned_char PROPERTY ${property} "${value}")
    endif()
  endforeach()
  target_compile_options(${target}_unsigned_char PRIVATE -funsigned-char)
  set_target_properties(${target}_unsigned_char PROPERTIES
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/unsigned-char
                        ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/unsigned-char)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(libraries ${target} ${property})
    if(NOT libraries)
      continue()
    endif()
    set(copies)
    foreach(item IN LISTS libraries)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${item}")
      # An alias stands for the library it names.
      if(TARGET ${lib})
        get_target_property(aliased ${lib} ALIASED_TARGET)
        if(aliased)
          string(REPLACE "${lib}" "${aliased}" item "${item}")
          set(lib ${aliased})
        endif()
      endif()
      kromt_unsigned_char_library(${lib})
      if(TARGET ${lib}_unsigned_char)
        string(REPLACE "${lib}" "${lib}_unsigned_char" item "${item}")
      endif()
      list(APPEND copies "${item}")
    endforeach()
    set_property(TARGET ${target}_unsigned_char PROPERTY ${property} "${copies}")
  endforeach()
endfunction()

get_property(kromt_unit_tests GLOBAL PROPERTY KROMT_UNIT_TESTS)
foreach(test IN LISTS kromt_unit_tests)
  kromt_unsigned_char_test(${test})
endforeach()
