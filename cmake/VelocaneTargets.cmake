# velocane_add_library(NAME SOURCES ... DEPS ...): one static layer library.
function(velocane_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  # The build tree holds generated code (TableGen), which is not ours to keep warning-free.
  target_include_directories(${name} SYSTEM PUBLIC "${PROJECT_BINARY_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# velocane_add_tests(NAME SOURCES ... DEPS ...): one GoogleTest executable of a library under ctest.
function(velocane_add_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "VELOCANE_TEST_BINARY=$<TARGET_FILE:${name}>" LABELS ${name})
endfunction()
