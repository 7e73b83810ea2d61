#include "zuna/src/zuna/common/flat_hash_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include <absl/container/inlined_vector.h>

#include "zuna/src/zuna/groupby/short_key.h"
#include "zuna/src/zuna/tests/failing_pool.h"

namespace zuna::internal {
namespace {

using zuna::testing::FailingPool;
using zuna::testing::ScopedEngineMemory;

constexpr int64_t kKeys = 200;
constexpr int64_t kRows = 3 * kKeys;

// Row r goes to key r % kKeys, each key's list growing on the heap: the map grows several
// times and so do its lists. `inserted` counts the rows in.
template <typename Map>
void Fill(Map& map, int64_t& inserted) {
  for (int64_t r = 0; r < kRows; ++r) {
    map[r % kKeys].push_back(r);
    inserted = r + 1;
  }
}

// Each allocation of a growing map made to fail in turn: the insert that needed it throws
// std::bad_alloc, every row inserted before is still found, and the map gives back all it
// held when it goes.
TEST(FlatHashMap, AFailedAllocationLeavesTheMapWhole) {
  using Map = FlatHashMap<int64_t, absl::InlinedVector<int64_t, 1, TableAllocator<int64_t>>>;
  FailingPool watch;
  ScopedEngineMemory scope(&watch);
  watch.FailAt(-1);
  {
    Map map;
    int64_t inserted = 0;
    Fill(map, inserted);
    EXPECT_EQ(map.size(), static_cast<size_t>(kKeys));
  }
  const int64_t count = watch.allocations();
  ASSERT_GT(count, 10);
  EXPECT_EQ(watch.heap_bytes(), 0);
  for (int64_t n = 0; n < count; ++n) {
    watch.FailAt(n);
    {
      Map map;
      int64_t inserted = 0;
      EXPECT_THROW(Fill(map, inserted), std::bad_alloc) << n;
      watch.FailAt(-1);
      int64_t found = 0;
      for (int64_t k = 0; k < std::min(inserted, kKeys); ++k) {
        const auto it = map.find(k);
        ASSERT_NE(it, map.end()) << "key " << k << " lost when allocation " << n << " failed";
        for (const int64_t r : it->second) EXPECT_EQ(r % kKeys, k);
        found += static_cast<int64_t>(it->second.size());
      }
      EXPECT_EQ(found, inserted) << n;
      Fill(map, inserted);  // the map goes on growing
    }
    EXPECT_EQ(watch.heap_bytes(), 0) << n;
  }
}

TEST(KeyTable, AFailedGrowthLeavesTheTableWhole) {
  FailingPool watch;
  ScopedEngineMemory scope(&watch);
  const auto key = [](int64_t k) { return WordKey{static_cast<uint64_t>(k)}; };
  watch.FailAt(-1);
  { ShortKeyTable<int32_t>(); }
  const int64_t first = watch.allocations();
  ASSERT_EQ(first, 1);
  for (const int64_t n : {1, 2, 3}) {
    watch.FailAt(n);
    {
      KeyTable<WordKey, int32_t> table;
      int64_t inserted = 0;
      EXPECT_THROW(
          for (int64_t k = 0; k < 10 * kKeys; ++k) {
            table.FindOrAppend(key(k));
            inserted = k + 1;
          },
          std::bad_alloc);
      // The key whose insert failed is in, the table did not grow.
      for (int64_t k = 0; k <= inserted; ++k) EXPECT_EQ(table.FindOrAppend(key(k)), k) << n;
    }
    EXPECT_EQ(watch.heap_bytes(), 0) << n;
  }
}

}  // namespace
}  // namespace zuna::internal
