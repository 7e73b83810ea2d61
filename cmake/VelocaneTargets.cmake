# Precompiled headers: the Arrow or the MLIR headers that nearly every unit of a library includes,
# parsed once per target rather than once per unit. Test executables add GoogleTest's.
option(VELOCANE_PCH "Precompile the Arrow and MLIR headers of each library" ON)
set(VELOCANE_ARROW_PCH <arrow/api.h> <arrow/compute/api.h>)
set(VELOCANE_MLIR_PCH <mlir/IR/BuiltinOps.h> <mlir/IR/PatternMatch.h> <mlir/Pass/Pass.h>
                      <mlir/Dialect/Func/IR/FuncOps.h>)
# The velocane operations' generated declarations, which every unit of the dialect and the
# passes reads.
set(VELOCANE_DIALECT_PCH ${VELOCANE_MLIR_PCH} <velocane/ir/VelocaneOps.h>)

function(_velocane_precompile name headers)
  if(VELOCANE_PCH AND headers)
    target_precompile_headers(${name} PRIVATE ${headers})
    # GCC 12's bug 105651 ("literal" + std::string&&) also shows as an overflow and as array
    # bounds once the standard headers come from a precompiled header.
    target_compile_options(${name} PRIVATE
      "$<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-stringop-overflow;-Wno-array-bounds>")
  endif()
endfunction()

# velocane_add_library(NAME SOURCES ... DEPS ... [PCH headers...]): one static layer library.
function(velocane_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PCH" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  # The build tree holds generated code (TableGen), which is not ours to keep warning-free.
  target_include_directories(${name} SYSTEM PUBLIC "${PROJECT_BINARY_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  _velocane_precompile(${name} "${ARG_PCH}")
endfunction()

# velocane_add_tests(NAME SOURCES ... DEPS ... [PCH headers...]): one GoogleTest executable of a
# library under ctest.
function(velocane_add_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PCH" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  # The tests' own code at -O1, which compiles in a fraction of -O3's time; the libraries under test
  # keep the build type's optimisation.
  target_compile_options(${name} PRIVATE "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-O1>")
  set(headers ${ARG_PCH} <gtest/gtest.h> <gmock/gmock.h>)
  _velocane_precompile(${name} "${headers}")
  # A test that hangs fails after five minutes (the slowest take seconds) instead of holding CI.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "VELOCANE_TEST_BINARY=$<TARGET_FILE:${name}>" LABELS ${name}
                                  TIMEOUT 300)
endfunction()
