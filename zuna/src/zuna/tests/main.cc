#include <arrow/compute/initialize.h>
#include <arrow/util/thread_pool.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "zuna/src/zuna/tests/child_process.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zuna::testing::SetSelfPath(argv[0]);
  if (auto st = arrow::compute::Initialize(); !st.ok()) {
    std::cerr << "arrow::compute::Initialize failed: " << st.ToString() << "\n";
    return 1;
  }
  // ZUNA_TEST_POOL_CAPACITY=N runs every test that does not pin its own capacity on a CPU pool of
  // N threads (the race checks run the parallel tests once per capacity).
  if (const char* capacity = std::getenv("ZUNA_TEST_POOL_CAPACITY"); capacity != nullptr) {
    const int threads = std::atoi(capacity);
    if (threads < 1 || !arrow::SetCpuThreadPoolCapacity(threads).ok()) {
      std::cerr << "ZUNA_TEST_POOL_CAPACITY must be a positive thread count, not '" << capacity
                << "'\n";
      return 1;
    }
  }
  return RUN_ALL_TESTS();
}
