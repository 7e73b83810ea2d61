#include <arrow/compute/initialize.h>
#include <gtest/gtest.h>

#include <iostream>

#include "zuna/src/zuna/tests/child_process.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zuna::testing::SetSelfPath(argv[0]);
  if (auto st = arrow::compute::Initialize(); !st.ok()) {
    std::cerr << "arrow::compute::Initialize failed: " << st.ToString() << "\n";
    return 1;
  }
  return RUN_ALL_TESTS();
}
