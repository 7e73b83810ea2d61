/*
 * Starts the tests, recording the program's path for child runs.
 */
#include <gtest/gtest.h>

#include "runa/platform/tests/child_process.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  runa::testing::SetSelfPath(argv[0]);
  return RUN_ALL_TESTS();
}
