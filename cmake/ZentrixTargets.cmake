# Shared build settings and the helpers every folder uses.
include_guard(GLOBAL)

set(ZX_WARNINGS -Wall -Wextra)

if(SANITIZE)
  add_compile_options(-fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${SANITIZE})
endif()

# zx_add_library(<name> [DIR <dir>] [DEPS <libs...>] [EXCLUDE <regex>])
# Builds every .cpp/.h (and .qrc) in the folder (not below it) into one library target.
function(zx_add_library name)
  cmake_parse_arguments(ARG "" "DIR;EXCLUDE" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.h ${ARG_DIR}/*.qrc)
  if(ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  add_library(${name} STATIC ${srcs})
  target_compile_options(${name} PRIVATE ${ZX_WARNINGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# zx_add_test(<name> SOURCES <files...> LIBS <libs...> [GUI] [SANITIZE])
# One GoogleTest executable; GUI tests get the QApplication main, the label "gui" and an X
# server of their own per process.
# SANITIZE marks parser tests that the test command also runs in the sanitizer build, which
# holds nothing else.
function(zx_add_test name)
  cmake_parse_arguments(ARG "GUI;SANITIZE" "" "SOURCES;LIBS" ${ARGN})
  if(SANITIZE AND NOT ARG_SANITIZE)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ZX_WARNINGS})
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE testsupport_gui_main ${ARG_LIBS})
    # Each GUI test process gets an X server of its own, so that windows of tests running beside
    # it cannot send its widgets pointer events.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/support/own-display.sh)
    set(labels gui)
  else()
    target_link_libraries(${name} PRIVATE testsupport_main ${ARG_LIBS})
    set(labels core)
  endif()
  if(ARG_SANITIZE AND TARGET sanitized_tests)
    add_dependencies(sanitized_tests ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 600)
endfunction()

# zx_add_benchmark(<name> SOURCES <files...> LIBS <libs...>)
function(zx_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ZX_WARNINGS})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${ARG_LIBS})
endfunction()

# zx_add_folder_tests(<prefix> LIBS <libs...> [SANITIZE])
# Every *_test.cpp of the calling folder becomes part of <prefix>_tests and every *_guitest.cpp
# part of <prefix>_gui_tests (run with a QApplication under the test command's X server).
function(zx_add_folder_tests prefix)
  cmake_parse_arguments(ARG "SANITIZE" "" "LIBS" ${ARGN})
  set(flags)
  if(ARG_SANITIZE)
    set(flags SANITIZE)
  endif()
  file(GLOB core CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB gui CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_guitest.cpp)
  if(core)
    zx_add_test(${prefix}_tests SOURCES ${core} LIBS ${ARG_LIBS} ${flags})
  endif()
  if(gui)
    zx_add_test(${prefix}_gui_tests SOURCES ${gui} LIBS ${ARG_LIBS} GUI ${flags})
  endif()
endfunction()
