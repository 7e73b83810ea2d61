/*
 * Hands argv[0] to the child-process helper and registers Arrow's compute functions before any
 * test runs, giving up if that fails.
 */
#include <arrow/compute/initialize.h>
#include <gtest/gtest.h>

#include <iostream>

#include "runa/platform/tests/child_process.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  runa::testing::SetSelfPath(argv[0]);
  if (auto status = arrow::compute::Initialize(); !status.ok()) {
    std::cerr << "arrow::compute::Initialize failed: " << status.ToString() << "\n";
    return 1;
  }
  return RUN_ALL_TESTS();
}
