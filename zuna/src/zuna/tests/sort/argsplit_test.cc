/*
 * Checks how ArgSplit cuts a chunked key column into value-ordered partitions of row positions.
 * Small columns are compared with exact lists, indexed by partition, then chunk, then entry, while
 * random columns go through ExpectValidPartitions, which tests only the properties a split has to
 * keep. The options for numeric keys carry histogram options inside them, strings are split at
 * values picked from the column itself, and dictionary columns go by code or by rank. The last
 * test pins which columns FindSplittableArrays accepts.
 */
#include "zuna/src/zuna/sort/argsplit.h"

#include <cmath>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zuna/src/zuna/tests/column_test_util.h"
#include "zuna/src/zuna/tests/partition_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;
using testing::Lists;
using testing::ToLists;

// Every row in exactly one partition; non-missing keys ascending over the partitions and
// equal keys sharing one; missing keys (null, NaN) all in the last partition.
void ExpectValidPartitions(const arrow::ChunkedArray& column, const Lists& lists) {
  // Indexed by row of the whole column, with -1 for a row not seen yet; this catches rows listed
  // twice as well as rows left out.
  std::vector<int> partition_of(static_cast<size_t>(column.length()), -1);
  std::vector<std::shared_ptr<arrow::Scalar>> low, high;
  int64_t start = 0;
  std::vector<int64_t> starts;
  for (const auto& chunk : column.chunks()) {
    // The lists hold chunk-local positions, so each chunk's first row is needed to place them:
    // with chunks of 5 rows, position 2 of the second chunk is row 7.
    starts.push_back(start);
    start += chunk->length();
  }
  for (size_t p = 0; p < lists.size(); ++p) {
    // A partition has one list for each chunk, even if that list is empty, and starts is indexed
    // by the same number below.
    ASSERT_EQ(lists[p].size(), static_cast<size_t>(column.num_chunks()));
    for (size_t c = 0; c < lists[p].size(); ++c) {
      for (size_t j = 0; j < lists[p][c].size(); ++j) {
        if (j > 0) {
          // Strictly ascending, so a chunk's rows keep their order within a partition.
          EXPECT_LT(lists[p][c][j - 1], lists[p][c][j]);
        }
        const auto row = starts[c] + static_cast<int64_t>(lists[p][c][j]);
        // Asserted before row is used as an index. A failure returns from this helper only, and
        // the calling test goes on.
        ASSERT_LT(row, column.length());
        EXPECT_EQ(partition_of[static_cast<size_t>(row)], -1) << "row " << row << " twice";
        partition_of[static_cast<size_t>(row)] = static_cast<int>(p);
      }
    }
  }
  std::vector<std::pair<double, int>> valued;
  for (int64_t row = 0; row < column.length(); ++row) {
    const int p = partition_of[static_cast<size_t>(row)];
    ASSERT_GE(p, 0) << "row " << row << " missing";
    // Keys of all types are compared as doubles, which is exact only for integers up to 2^53.
    // Beyond that, distinct keys could count as equal and the check would fail wrongly.
    auto scalar = *(*column.GetScalar(row))->CastTo(arrow::float64());
    const double x = static_cast<const arrow::DoubleScalar&>(*scalar).value;
    if (!scalar->is_valid || std::isnan(x)) {
      EXPECT_EQ(p, static_cast<int>(lists.size()) - 1) << "missing key of row " << row;
    } else {
      valued.emplace_back(x, p);
    }
  }
  // Tests every pair, at a cost quadratic in the rows, so columns passed here should stay small.
  for (const auto& [x, px] : valued) {
    for (const auto& [y, py] : valued) {
      if (x < y) {
        EXPECT_LE(px, py);
      }
      if (x == y) {
        EXPECT_EQ(px, py);
      }
    }
  }
}

TEST(ArgSplitTest, Errors) {
  // Already holds an entry, which shows the order of the checks: a null among strings and an
  // unsplittable type are reported before the non-empty vector is.
  ScalarRanges one = {{arrow::MakeScalar(1), arrow::MakeScalar(2)}};
  auto utf8 = ChunkedFromJSON(arrow::utf8(), {R"(["a", null])"});
  EXPECT_EQ(ArgSplit(utf8, 2, nullptr, &one).status().message(), "Array containing null are not supported");
  auto boolean = ChunkedFromJSON(arrow::boolean(), {"[true]"});
  EXPECT_EQ(ArgSplit(boolean, 2, nullptr, &one).status().message(), "Array is not splittable");
  auto ints = ChunkedFromJSON(arrow::int32(), {"[1, 2]"});
  EXPECT_EQ(ArgSplit(ints, 2, nullptr, &one).status().message(), "Non-empty rangesOut is passed");
  EXPECT_TRUE(ArgSplit(ints, 0, nullptr, nullptr).status().IsInvalid());
  ArgSplitOptions options;
  options.histogramOptions.startNumBits = -5;
  EXPECT_TRUE(ArgSplit(ints, 2, &options, nullptr).status().IsInvalid());
  // No chunks: no partition, whatever the type; the ranges untouched.
  auto none = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::boolean());
  ASSERT_OK_AND_ASSIGN(auto lists, ArgSplit(none, 2, nullptr, &one));
  EXPECT_TRUE(lists.empty());
  EXPECT_EQ(one.size(), 1u);
}

TEST(ArgSplitTest, NumericListsAndRanges) {
  ScalarRanges ranges;
  ASSERT_OK_AND_ASSIGN(auto lists, ArgSplit(ChunkedFromJSON(arrow::int32(), {"[5, 1, null, 3]"}), 2, nullptr, &ranges));
  // Three keys over two partitions: 1 and 3 (rows 1 and 3) go first, 5 (row 0) goes second, and
  // the null of row 2 joins the last.
  EXPECT_EQ(ToLists(lists), (Lists{{{1, 3}}, {{0, 2}}}));
  ASSERT_EQ(ranges.size(), 2u);
  // A range holds the smallest and largest key present, as scalars of the column's type. The null
  // has no part in it, so the last range is 5 to 5.
  EXPECT_TRUE(ranges[0].first->Equals(arrow::Int32Scalar(1)));
  EXPECT_TRUE(ranges[0].second->Equals(arrow::Int32Scalar(3)));
  EXPECT_TRUE(ranges[1].first->Equals(arrow::Int32Scalar(5)));
  EXPECT_TRUE(ranges[1].second->Equals(arrow::Int32Scalar(5)));

  // Chunk-local positions, also for a chunk that is a slice.
  auto sliced = testing::ArrayFromJSON(arrow::int64(), "[100, 100, 9, 1, 9]")->Slice(2);
  auto two = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{testing::ArrayFromJSON(arrow::int64(), "[9, 9, 9]"), sliced});
  ASSERT_OK_AND_ASSIGN(lists, ArgSplit(two, 2, nullptr, nullptr));
  // The slice reads 9, 1, 9. Its key 1 is reported as position 1, counted from the start of the
  // slice, and not as 3, its place in the parent array.
  EXPECT_EQ(ToLists(lists), (Lists{{{}, {1}}, {{0, 1, 2}, {0, 2}}}));

  // Missing keys alone still form one partition, and so do numeric chunks without rows, with empty
  // lists. An empty string chunk gives no partition at all.
  ASSERT_OK_AND_ASSIGN(lists, ArgSplit(ChunkedFromJSON(arrow::uint32(), {"[null, null]"}), 4, nullptr, nullptr));
  EXPECT_EQ(ToLists(lists), (Lists{{{0, 1}}}));
  ASSERT_OK_AND_ASSIGN(lists, ArgSplit(ChunkedFromJSON(arrow::int64(), {"[]", "[]"}), 4, nullptr, nullptr));
  EXPECT_EQ(ToLists(lists), (Lists{{{}, {}}}));
  ASSERT_OK_AND_ASSIGN(lists, ArgSplit(ChunkedFromJSON(arrow::int64(), {"[3, 2]", "[1]"}), 1, nullptr, nullptr));
  // Rows stay in position order inside a partition; the keys 3, 2, 1 are not sorted.
  EXPECT_EQ(ToLists(lists), (Lists{{{0, 1}, {0}}}));
}

TEST(ArgSplitTest, FloatZerosShareAPartitionAndNaNGoesWithTheNulls) {
  auto column = ChunkedFromJSON(arrow::float64(), {"[0.0, NaN, -1.0, -0.0, null, 2.0]"});
  ASSERT_OK_AND_ASSIGN(auto lists, ArgSplit(column, 8, nullptr, nullptr));
  // Eight partitions are asked for, but there are only three distinct keys: -1.0, zero of either
  // sign, and 2.0. The last also takes the NaN of row 1 and the null of row 4.
  EXPECT_EQ(ToLists(lists), (Lists{{{2}}, {{0, 3}}, {{1, 4, 5}}}));
}

TEST(ArgSplitTest, RandomKeysAtEveryCapacity) {
  for (const auto& type : {arrow::int32(), arrow::uint32(), arrow::int64(), arrow::uint64(), arrow::float32(),
                           arrow::float64()}) {
    const bool is_unsigned = type->id() == arrow::Type::UINT32 || type->id() == arrow::Type::UINT64;
    auto column = testing::RandomColumn(is_unsigned ? arrow::int64() : type, 600, 40, 0.1, 5, 7);
    if (is_unsigned) {  // shift into the unsigned domain
      // Cast checks the range by default, so a key still negative after adding 20 would fail here
      // instead of wrapping to a large unsigned value.
      column = std::make_shared<arrow::ChunkedArray>(
          arrow::compute::Cast(*arrow::compute::CallFunction("add", {column, arrow::MakeScalar(int64_t{20})}), type)
              ->chunked_array()->chunks(),
          type);
    }
    for (int capacity : {1, 2, 3, 4, 8}) {
      testing::ScopedPoolCapacity pool(capacity);
      for (int num : {1, 3, 8}) {
        ArgSplitOptions serial;
        // Both switches are needed, as the histogram has a parallel flag of its own beside the one
        // of the split.
        serial.parallel = serial.histogramOptions.parallel = false;
        ASSERT_OK_AND_ASSIGN(auto lists, ArgSplit(column, num, nullptr, nullptr));
        ASSERT_OK_AND_ASSIGN(auto same, ArgSplit(column, num, &serial, nullptr));
        EXPECT_LE(lists.size(), static_cast<size_t>(num));
        // Running in parallel must not change the lists, whatever the capacity.
        EXPECT_EQ(ToLists(lists), ToLists(same)) << type->ToString();
        ExpectValidPartitions(*column, ToLists(lists));
        ArgSplitOptions coarse;  // buckets of several values
        coarse.histogramOptions.maxNumBuckets = 4;
        coarse.histogramOptions.minNumBits = 2;
        // Wider buckets can move the cuts, so these lists are checked for validity only and not
        // against the exact ones above.
        ASSERT_OK_AND_ASSIGN(auto coarse_lists, ArgSplit(column, num, &coarse, nullptr));
        ExpectValidPartitions(*column, ToLists(coarse_lists));
      }
    }
  }
}

TEST(ArgSplitTest, StringsSplitAtStridedValues) {
  // n = 10, num = 4: split strings from rows 3, 6 and 9 ("d", "g", "j").
  auto column = ChunkedFromJSON(arrow::utf8(), {R"(["j", "a", "d", "d", "e"])", R"(["z", "g", "b", "k", "j"])"});
  ScalarRanges ranges;
  ASSERT_OK_AND_ASSIGN(auto lists, ArgSplit(column, 4, nullptr, &ranges));
  // A split string belongs to the partition it closes: a, b and d up to "d", then e and g, then
  // both j, and last k and z. The last partition has no row in the first chunk and keeps an empty
  // list for it.
  EXPECT_EQ(ToLists(lists), (Lists{{{1, 2, 3}, {2}}, {{4}, {1}}, {{0}, {4}}, {{}, {0, 3}}}));
  // Strings report no ranges, so a caller can't count on one entry per partition.
  EXPECT_TRUE(ranges.empty());
  // One value: one partition, empty ones left out; an empty chunk: no partition.
  ASSERT_OK_AND_ASSIGN(lists, ArgSplit(ChunkedFromJSON(arrow::utf8(), {R"(["x", "x", "x"])"}), 3, nullptr, nullptr));
  // Every row is at most the split value "x", so the first partition takes them all.
  EXPECT_EQ(ToLists(lists), (Lists{{{0, 1, 2}}}));
  ASSERT_OK_AND_ASSIGN(lists, ArgSplit(ChunkedFromJSON(arrow::utf8(), {"[]"}), 3, nullptr, nullptr));
  EXPECT_TRUE(lists.empty());
  // Bytes compare unsigned: a prefix first, a byte of 0x80 or more after ASCII.
  ASSERT_OK_AND_ASSIGN(lists, ArgSplit(ChunkedFromJSON(arrow::utf8(), {R"(["é", "abc", "ab", "z"])"}), 4, nullptr, nullptr));
  // In UTF-8, é starts with 0xC3, which as a signed char would be negative and sort before the
  // ASCII letters.
  EXPECT_EQ(ToLists(lists), (Lists{{{2}}, {{1}}, {{3}}, {{0}}}));
}

TEST(ArgSplitTest, DictionaryByCodeOrByValueRank) {
  auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  auto dict = testing::ArrayFromJSON(arrow::utf8(), R"(["b", "a"])");
  auto indices = testing::ArrayFromJSON(arrow::int32(), "[1, 0, null, 0, 1]");
  auto column = std::make_shared<arrow::ChunkedArray>(
      std::make_shared<arrow::DictionaryArray>(type, indices, dict));
  ScalarRanges ranges;
  ASSERT_OK_AND_ASSIGN(auto lists, ArgSplit(column, 2, nullptr, &ranges));
  // Decoded, the rows read a, b, null, b, a. The null joins the "a" rows, as they are last by
  // code; the ranges hold int32 codes, not strings.
  EXPECT_EQ(ToLists(lists), (Lists{{{1, 3}}, {{0, 2, 4}}}));  // "b" (code 0) first
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_TRUE(ranges[0].first->Equals(arrow::Int32Scalar(0)));
  ArgSplitOptions ranked;
  ranked.sortDictionary = true;
  ASSERT_OK_AND_ASSIGN(lists, ArgSplit(column, 2, &ranked, nullptr));
  // Ranking puts the "b" rows last, so the null moves over to them.
  EXPECT_EQ(ToLists(lists), (Lists{{{0, 4}}, {{1, 2, 3}}}));  // "a" (rank 0) first
}

TEST(ArgSplitTest, SplittableColumns) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns = {
      ChunkedFromJSON(arrow::int8(), {"[1]"}),
      ChunkedFromJSON(arrow::float32(), {"[1]"}),
      ChunkedFromJSON(arrow::utf8(), {R"(["a"])"}),
      ChunkedFromJSON(arrow::utf8(), {R"([null])"}),
      ChunkedFromJSON(arrow::large_utf8(), {R"(["a"])"}),
      ChunkedFromJSON(arrow::uint64(), {"[null]"}),
      ChunkedFromJSON(arrow::timestamp(arrow::TimeUnit::NANO), {"[1]"}),
  };
  // The result holds column indices. A null rules out a string column but not a numeric one, so
  // even the all-null uint64 qualifies, while int8, large_utf8 and timestamps don't.
  EXPECT_EQ(internal::FindSplittableArrays(columns), (std::vector<uint64_t>{1, 2, 5}));
}

}  // namespace
}  // namespace zuna
