/*
 * Checks that a growing vector keeps its earlier arrays readable and that lookups may run while
 * one thread appends. The first test holds element addresses across two moves to larger arrays and
 * reads them afterwards. The second lets three readers index below a size they have just read,
 * while the main thread appends.
 */
#include "vevo_runtime/lib/runtime/support/concurrent_vector.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace runa {
namespace internal {
namespace {

TEST(ConcurrentVector, GrowthKeepsEarlierElementsValid) {
  ConcurrentVector<std::string> vec(64);
  std::vector<const std::string*> first_addresses;
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(vec.emplace_back(std::to_string(i)), static_cast<size_t>(i));
    first_addresses.push_back(&vec[i]);
  }
  // The 65th element moves the vector to its second array (room for 128),
  // the 129th to its third.
  EXPECT_EQ(vec.emplace_back("64"), 64u);
  EXPECT_NE(&vec[0], first_addresses[0]);
  for (int i = 65; i < 300; ++i) vec.emplace_back(std::to_string(i));
  ASSERT_EQ(vec.size(), 300u);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(*first_addresses[i], std::to_string(i));  // the old array is still alive
    EXPECT_EQ(vec[i], *first_addresses[i]);
  }
  for (int i = 0; i < 300; ++i) EXPECT_EQ(vec[i], std::to_string(i));
}

TEST(ConcurrentVector, LookupsRaceWithAppends) {
  // Room for one element makes the appends below move to larger arrays while the readers run.
  ConcurrentVector<int> vec(1);
  vec.emplace_back(0);
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load(std::memory_order_acquire)) {
        size_t n = vec.size();
        // The stride keeps a pass short as the vector grows: at n = 20000 it is 1251, so 16
        // elements are read.
        for (size_t i = 0; i < n; i += 1 + n / 16) {
          if (vec[i] != static_cast<int>(i)) mismatches.fetch_add(1);
        }
      }
    });
  }
  for (int i = 1; i < 20000; ++i) vec.emplace_back(i);
  done.store(true, std::memory_order_release);
  for (auto& t : readers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(vec.size(), 20000u);
}

}  // namespace
}  // namespace internal
}  // namespace runa
