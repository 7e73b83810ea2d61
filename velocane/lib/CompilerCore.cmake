# The compiler core's share of velocane/lib, included from CMakeLists.txt:
#  - velocane_utils: option records, compile flags and key=value options, the
#    IR value helpers and the backend interface;
#  - velocane_core: the process-wide context, the compile driver and the
#    executable, the backend registry and the pandas-below-2 switch.
velocane_add_library(velocane_utils COLD
  SOURCES
    utils.cc
    flags.cc
    ir_helpers.cc
    ir_parse.cc
  DEPS velocane_ir lumo velocane_mlir tl::expected
  # The IR helpers read the operations' generated declarations, which the dialect's header holds.
  PCH ${VELOCANE_DIALECT_PCH})

velocane_add_tests(velocane_utils_tests
  SOURCES
    tests/flags_test.cc
    tests/ir_helpers_test.cc
    tests/ir_parse_test.cc
  DEPS velocane_utils GTest::gtest_main
  PCH ${VELOCANE_DIALECT_PCH})

velocane_add_library(velocane_core COLD
  SOURCES
    velocane_core.cc
  DEPS velocane_utils velocane_passes velocane_lib vevo_compiler lumo
  PCH ${VELOCANE_DIALECT_PCH})

velocane_add_tests(velocane_core_tests
  SOURCES
    tests/velocane_core_test.cc
    tests/compiler_test.cc
    tests/kernel_attributes_test.cc
    tests/ir_mutation_test.cc
    tests/core_main.cc
  DEPS velocane_core runa_test_child_process
  PCH ${VELOCANE_DIALECT_PCH})
target_compile_definitions(velocane_core_tests PRIVATE VELOCANE_MUTATIONS=${VELOCANE_MUTATIONS})
