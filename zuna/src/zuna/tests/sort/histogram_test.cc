/*
 * Checks a histogram that counts keys by their leading bits, and the cutting of it into ranges.
 * orderKey maps values to unsigned keys that sort the same way, makeHistAdaptive counts them in
 * buckets and goes to fewer bits when there are too many, and splitHistogram groups the buckets
 * into ranges of about equal counts. Expected buckets are built with orderKey itself, so its
 * results are pinned first.
 */
#include "zuna/src/zuna/sort/histogram.h"

#include <limits>
#include <numeric>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna::histogram {
namespace {

using zuna::testing::ChunkedFromJSON;

// Used to see that merging buckets loses no row.
int64_t Total(const Histogram<int32_t>& hist) {
  int64_t total = 0;
  for (const auto& [key, count] : hist.buckets) total += count;
  return total;
}

TEST(HistogramTest, OrderKeysFollowValueOrder) {
  // Flipping the sign bit turns signed order into unsigned order: -1 is 0xFFFFFFFF and becomes
  // 0x7FFFFFFF, just below the 0x80000000 of 0.
  EXPECT_EQ(orderKey<int32_t>(-1), 0x7FFFFFFFu);
  EXPECT_EQ(orderKey<int32_t>(0), 0x80000000u);
  EXPECT_LT(orderKey<double>(-std::numeric_limits<double>::infinity()), orderKey<double>(-1.5));
  EXPECT_LT(orderKey<double>(-1.5), orderKey<double>(0.0));
  EXPECT_LT(orderKey<float>(0.0f), orderKey<float>(1e-30f));
  // -0.0 is 0.0: equal values must share a bucket at every width.
  EXPECT_EQ(orderKey<double>(-0.0), orderKey<double>(0.0));
  for (double v : {-3.25, 0.0, 7.0, 1e300}) EXPECT_EQ(ValueOfKey<double>(orderKey(v)), v);
  for (int64_t v : {std::numeric_limits<int64_t>::min(), int64_t{-5}, int64_t{9}}) {
    EXPECT_EQ(ValueOfKey<int64_t>(orderKey(v)), v);
  }
  EXPECT_EQ(bucketKey<uint32_t>(0xABCDEF01u, 8), 0xABu);
  // Width 0 puts all keys in bucket 0. It can't be a plain right shift by 32, which is undefined
  // for a 32-bit key.
  EXPECT_EQ(bucketKey<uint32_t>(0xABCDEF01u, 0), 0u);
}

TEST(HistogramTest, EmptyAllNullAndExactColumns) {
  for (int capacity : zuna::testing::kCapacities) {
    zuna::testing::ScopedPoolCapacity pool(capacity);
    ASSERT_OK_AND_ASSIGN(auto empty, makeHistAdaptive<int32_t>(ChunkedFromJSON(arrow::int32(), {}), {}));
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.nbits, 32);
    ASSERT_OK_AND_ASSIGN(auto ranges, splitHistogram(empty, 3));
    // An empty histogram still gives one range, so callers have to go by the returned size and not
    // by the number they asked for.
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].count, 0);

    ASSERT_OK_AND_ASSIGN(auto nulls, makeHistAdaptive<int32_t>(ChunkedFromJSON(arrow::int32(), {"[null, null]", "[null]"}), {}));
    EXPECT_EQ(nulls.size(), 0u);
    // Nulls are counted apart and take no bucket, while length includes them.
    EXPECT_EQ(nulls.nullCount, 3);
    EXPECT_EQ(nulls.length, 3);

    ASSERT_OK_AND_ASSIGN(auto exact, makeHistAdaptive<int32_t>(ChunkedFromJSON(arrow::int32(), {"[3, 1, 3]", "[null, -7, 1]"}), {}));
    EXPECT_EQ(exact.nbits, 32);
    std::map<uint32_t, int64_t> want = {{orderKey(-7), 1}, {orderKey(1), 2}, {orderKey(3), 2}};
    EXPECT_EQ(exact.buckets, want);
  }
}

TEST(HistogramTest, CoarsensPastTheBucketLimitAndMergesAtTheCoarsestWidth) {
  arrow::Int32Builder builder;
  // The factor and the prime modulus give 5000 distinct values, which would need 5000 buckets at
  // full width.
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(builder.Append(i * 7919 % 100003 - 50000).ok());
  auto column = std::make_shared<arrow::ChunkedArray>(*builder.Finish());
  for (int capacity : {1, 3, 8}) {
    zuna::testing::ScopedPoolCapacity pool(capacity);
    ASSERT_OK_AND_ASSIGN(auto hist, makeHistAdaptive<int32_t>(column, {}));
    EXPECT_LT(hist.nbits, 32);
    EXPECT_GE(hist.nbits, 8);
    EXPECT_EQ(Total(hist), 5000);
    // The bound grows with the pool: 256 buckets at capacity 1, 768 at 3 and 2048 at 8, all below
    // 5000.
    EXPECT_LE(hist.size(), static_cast<size_t>(256 * capacity));
  }
}

TEST(HistogramTest, StartBitsAndMissingFloats) {
  auto column = ChunkedFromJSON(arrow::int32(), {"[1, 2, 3]"});
  HistogramOptions options;
  options.startNumBits = 33;
  EXPECT_EQ(makeHistAdaptive<int32_t>(column, options).status().message(), "startNumBits is greater than BITWIDTH");
  options.startNumBits = -2;
  EXPECT_TRUE(makeHistAdaptive<int32_t>(column, options).status().IsInvalid());
  options.startNumBits = 32;
  EXPECT_TRUE(makeHistAdaptive<int32_t>(column, options).ok());
  options.startNumBits = 0;
  ASSERT_OK_AND_ASSIGN(auto zero, makeHistAdaptive<int32_t>(column, options));
  EXPECT_EQ(zero.buckets, (std::map<uint32_t, int64_t>{{0u, 3}}));

  // NaN is missing data, not counted; -0.0 and 0.0 share one bucket.
  auto floats = ChunkedFromJSON(arrow::float64(), {"[-0.0, 0.0, NaN, 2.0, null]"});
  ASSERT_OK_AND_ASSIGN(auto hist, makeHistAdaptive<double>(floats, {}));
  EXPECT_EQ(hist.buckets, (std::map<uint64_t, int64_t>{{orderKey(0.0), 2}, {orderKey(2.0), 1}}));
}

TEST(HistogramTest, SplitIntoRangesOfAboutEqualCounts) {
  Histogram<int32_t> hist;
  hist.nbits = 32;
  hist.length = 10;
  // length includes the null, so the buckets have to add up to 10 - 1 = 9.
  hist.nullCount = 1;
  for (int v = 0; v < 9; ++v) hist.buckets[orderKey(v)] = 1;
  ASSERT_OK_AND_ASSIGN(auto two, splitHistogram(hist, 2));
  ASSERT_EQ(two.size(), 2u);
  // Nine rows over two ranges: the first takes values 0 to 4, the second 5 to 8.
  EXPECT_EQ(two[0].count, 5);
  EXPECT_EQ(two[1].count, 4);
  EXPECT_EQ(two[1].lowKey, orderKey(5));
  EXPECT_EQ(two[1].highKey, orderKey(8));
  ASSERT_OK_AND_ASSIGN(auto each, splitHistogram(hist, 20));
  // A bucket is not divided and no empty range is added, so asking for 20 gives nine.
  ASSERT_EQ(each.size(), 9u);
  for (const auto& range : each) EXPECT_EQ(range.lowKey, range.highKey);
  EXPECT_TRUE(splitHistogram(hist, 0).status().IsInvalid());
}

}  // namespace
}  // namespace zuna::histogram
