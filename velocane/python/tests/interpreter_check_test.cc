/*
 * Pins down CheckInterpreterVersion for a module compiled for 3.13: a matching running version
 * gives std::nullopt, any other tested one gives the whole error text with the running version
 * quoted unchanged.
 */
#include "velocane/python/interpreter_check.h"

#include <gtest/gtest.h>

namespace velocane::python {
namespace {

TEST(InterpreterCheck, AcceptsVersionsOfTheCompiledMinor) {
  for (const char* running : {"3.13", "3.13.0", "3.13.1 (main, May  9 2026) [GCC 12.2.0]", "3.13.2+"}) {
    EXPECT_EQ(CheckInterpreterVersion("3.13", running), std::nullopt) << running;
  }
}

TEST(InterpreterCheck, RefusesOtherVersionsWithTheImportErrorText) {
  // "3.130" starts with "3.13" but is another minor, so comparing a bare prefix would not be
  // enough; an empty version is refused too.
  for (const char* running : {"3.130", "3.12.4", "3.12.8 (main)", "3.1", ""}) {
    EXPECT_EQ(CheckInterpreterVersion("3.13", running),
              std::string("Python version mismatch: module was compiled for Python 3.13, but the "
                          "interpreter version is incompatible: ") +
                  running + ".")
        << running;
  }
}

}  // namespace
}  // namespace velocane::python
