# Shared build rules of the project.
#
# The system's libraries (xlrender, xlconfig, pmsetmgr, duplexui) are built from
# every .cpp below their folders; files ending in _test.cpp form the library's
# test program instead. Each library's export list (<folder>/<name>.exports, one
# entry point a line, '#' comments) is the only source of what the module
# exports: on Linux it becomes a linker version script, for Windows a
# module-definition file.

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

set(XL_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(XL_SOURCE_ROOT ${XL_SOURCE_ROOT} ABSOLUTE)

if(NOT XL_WIN32)
  add_compile_options(-Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
  if(XL_WERROR)
    add_compile_options(-Werror)
  endif()
  if(XL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(XL_FUZZ)
    # `make fuzz` (clang): every object carries the fuzzer's coverage and the
    # sanitizers; fuzz/CMakeLists.txt links libFuzzer into the fuzz targets.
    # Every sanitizer finding stops the run like a crash
    # (-fno-sanitize-recover=all), so that the fuzzer reports it with the
    # input that caused it. -O1 keeps the Debug build's assertions and gives
    # the fuzzer several times the executions of -O0.
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=all -O1)
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

# Shared modules are linked so that a missing symbol fails the link, except in
# the fuzz build: clang keeps the fuzzer's and the sanitizers' runtime in the
# executables, so a module's references to it stay open until it is loaded.
if(XL_FUZZ)
  set(XL_LINK_NO_UNDEFINED "")
else()
  set(XL_LINK_NO_UNDEFINED "LINKER:--no-undefined")
endif()

# Reads an export list file into OUT_VAR (a list of names).
function(xl_read_exports FILE OUT_VAR)
  set(names)
  if(EXISTS ${FILE})
    file(STRINGS ${FILE} lines)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "#.*$" "" line "${line}")
      string(STRIP "${line}" line)
      if(NOT line STREQUAL "")
        list(APPEND names ${line})
      endif()
    endforeach()
  endif()
  set(${OUT_VAR} ${names} PARENT_SCOPE)
endfunction()

# Collects the sources below DIRS: non-test sources into SRC_VAR, *_test.cpp into TEST_VAR.
function(xl_collect_sources SRC_VAR TEST_VAR)
  set(srcs)
  set(tests)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    foreach(f IN LISTS found)
      if(f MATCHES "_test\\.cpp$")
        list(APPEND tests ${f})
      else()
        list(APPEND srcs ${f})
      endif()
    endforeach()
  endforeach()
  set(${SRC_VAR} ${srcs} PARENT_SCOPE)
  set(${TEST_VAR} ${tests} PARENT_SCOPE)
endfunction()

# Adds a test program from the given sources, with every test registered in ctest.
function(xl_add_tests NAME)
  cmake_parse_arguments(T "" "" "SOURCES;LINK" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${NAME} ${T_SOURCES})
  target_link_libraries(${NAME} PRIVATE ${T_LINK} GTest::gtest GTest::gtest_main)
  # Two environment variables need two properties: a list in one property would
  # be split into separate property names by the test discovery.
  gtest_discover_tests(${NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "XL_SOURCE_ROOT=${XL_SOURCE_ROOT}"
                                  ENVIRONMENT_MODIFICATION "XL_BIN_DIR=set:${CMAKE_BINARY_DIR}/bin")
endfunction()

# Code of the system proper: sees only the platform's headers and the standard library.
function(xl_system_code TARGET)
  target_include_directories(${TARGET} PUBLIC ${XL_SOURCE_ROOT})
  target_compile_definitions(${TARGET} PUBLIC UNICODE _UNICODE)
  target_link_libraries(${TARGET} PUBLIC xlplatform)
endfunction()

# xl_system_library(NAME <name> DIRS <dir...> EXPORTS <file> [LINK <lib...>])
# Builds <name>_impl (static, position independent: what the tests link), the
# shared module lib<name>.so exporting exactly the names of EXPORTS, and the
# test program <name>_tests from the *_test.cpp files.
function(xl_system_library)
  cmake_parse_arguments(L "" "NAME;EXPORTS" "DIRS;LINK" ${ARGN})
  xl_collect_sources(srcs tests ${L_DIRS})
  xl_read_exports(${L_EXPORTS} names)

  add_library(${L_NAME}_impl STATIC ${srcs} ${XL_SOURCE_ROOT}/cmake/empty.cpp)
  xl_system_code(${L_NAME}_impl)
  target_link_libraries(${L_NAME}_impl PUBLIC ${L_LINK})

  set(script ${CMAKE_CURRENT_BINARY_DIR}/${L_NAME}.version)
  set(body "{\n")
  if(names)
    string(APPEND body "  global:\n")
    foreach(n IN LISTS names)
      string(APPEND body "    ${n};\n")
    endforeach()
  endif()
  string(APPEND body "  local: *;\n};\n")
  file(GENERATE OUTPUT ${script} CONTENT "${body}")

  add_library(${L_NAME} SHARED ${XL_SOURCE_ROOT}/cmake/empty.cpp)
  target_link_libraries(${L_NAME} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${L_NAME}_impl>")
  target_link_options(${L_NAME} PRIVATE "LINKER:--version-script=${script}" ${XL_LINK_NO_UNDEFINED})
  set_target_properties(${L_NAME} PROPERTIES LINK_DEPENDS ${script})

  xl_add_tests(${L_NAME}_tests SOURCES ${tests} LINK ${L_NAME}_impl)
endfunction()
