/*
 * Checks that SplitBy divides columns into key-ascending partitions, optionally refined by a
 * second key, and that the gather step behind such a split picks the right rows. A split result is
 * a pair: a flag that is true when a sorted key was simply cut into slices, and the partitions,
 * each a list of columns. Several tests carry an Iota row-id column beside the key, so the rows of
 * a partition can be traced back to the input. Pool capacity and the parallel option are varied
 * because the expected rows must not depend on them.
 */
#include "zuna/src/zuna/sort/splitby.h"

#include <cmath>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zuna/src/zuna/tests/column_test_util.h"
#include "zuna/src/zuna/tests/partition_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;
using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// Reads the length of column 0 only, so each partition needs at least one column and its columns
// are taken to be equally long.
std::vector<int64_t> RowCounts(const Partitions& partitions) {
  std::vector<int64_t> counts;
  for (const auto& part : partitions) counts.push_back(part[0]->length());
  return counts;
}

// Builds the single-chunk column 0..n-1. Each value equals its row number, which is why it serves
// as a row id after a split.
std::shared_ptr<arrow::ChunkedArray> Iota(int64_t n) {
  arrow::Int64Builder builder;
  for (int64_t i = 0; i < n; ++i) (void)builder.Append(i);
  return std::make_shared<arrow::ChunkedArray>(*builder.Finish());
}

TEST(SplitByTest, Errors) {
  auto a = ChunkedFromJSON(arrow::int64(), {"[1, 2]"});
  auto flags = ChunkedFromJSON(arrow::boolean(), {"[true, false]"});
  // One leftover entry is enough to make this an unacceptable output argument; line-up of types
  // with the key does not matter here.
  ScalarRanges one = {{arrow::MakeScalar(1), arrow::MakeScalar(1)}};
  EXPECT_EQ(SplitBy({}, {a}, 2, nullptr, nullptr, nullptr).status().message(), "SplitBy: keyPositions is empty");
  // The message reports the index within keyPositions, not the position itself: 0 is valid for
  // three columns, 5 is not, and 5 sits at index 1.
  EXPECT_EQ(SplitBy({0, 5}, {a, a, a}, 2, nullptr, nullptr, nullptr).status().message(),
            "SplitBy: keyPositions[1] is out of range");
  EXPECT_EQ(SplitBy({1}, {a, flags}, 2, nullptr, nullptr, nullptr).status().message(),
            "SplitBy: key is not splittable");
  // Asking for one partition needs no ranges, yet a non-empty output vector is still refused.
  EXPECT_EQ(SplitBy({0}, {a}, 1, nullptr, &one, nullptr).status().message(), "Non-empty rangesOut is passed");
  EXPECT_TRUE(SplitBy({0}, {a, flags}, 2, 3, nullptr, nullptr, nullptr).status().IsInvalid());
  EXPECT_TRUE(SplitBy({0}, {a, flags}, 2, 0, nullptr, nullptr, nullptr).status().IsInvalid());
  EXPECT_TRUE(SplitBy({0}, {a}, 0, nullptr, nullptr, nullptr).status().IsInvalid());
  // The columns have two and three rows, so no common row split exists.
  EXPECT_TRUE(SplitBy({0}, {a, Iota(3)}, 2, nullptr, nullptr, nullptr).status().IsInvalid());
  // A boolean second key is accepted (and never refines).
  EXPECT_TRUE(SplitBy({0, 1}, {a, flags}, 2, nullptr, nullptr, nullptr).ok());
}

TEST(SplitByTest, NoRowsAndOnePartition) {
  // The key has no chunks at all while text has one empty chunk; both forms of "no rows" have to
  // work together.
  auto key = ChunkedFromJSON(arrow::int64(), {});
  auto text = ChunkedFromJSON(arrow::utf8(), {"[]"});
  std::vector<uint64_t> counts;
  ASSERT_OK_AND_ASSIGN(auto split, SplitBy({0}, {key, text}, 4, nullptr, nullptr, &counts));
  EXPECT_FALSE(split.first);
  // Empty input still yields one partition, so callers can read the column types from it.
  ASSERT_EQ(split.second.size(), 1u);
  EXPECT_TRUE(split.second[0][1]->type()->Equals(arrow::utf8()));
  EXPECT_EQ(split.second[0][1]->length(), 0);
  EXPECT_TRUE(counts.empty());

  auto a = ChunkedFromJSON(arrow::int64(), {"[3, 1]", "[2]"});
  ASSERT_OK_AND_ASSIGN(split, SplitBy({0}, {a}, 1, nullptr, nullptr, nullptr));
  ASSERT_EQ(split.second.size(), 1u);
  // This compares pointers, not values: with one partition the input column itself is handed back,
  // in its original unsorted order.
  EXPECT_EQ(split.second[0][0], a);
}

TEST(SplitByTest, SortedKeysAreCutIntoSlices) {
  auto key = ChunkedFromJSON(arrow::int64(), {"[1, 1, 1, 2, 2, 3, 4]", "[5, 6, 7]"});
  for (int capacity : testing::kCapacities) {
    testing::ScopedPoolCapacity pool(capacity);
    ScalarRanges ranges;
    ASSERT_OK_AND_ASSIGN(auto split, SplitBy({0}, {key, Iota(10)}, 3, nullptr, &ranges, nullptr));
    EXPECT_TRUE(split.first);
    // The slices hold keys 1,1,1,2,2 then 3,4,5 then 6,7. Sizes are uneven because a cut may not
    // fall between the two equal 2s, and the second slice crosses from the first chunk into the
    // next.
    EXPECT_EQ(RowCounts(split.second), (std::vector<int64_t>{5, 3, 2}));
    // The sorted path leaves the ranges empty even though they were requested, so a caller has to
    // look at the flag before using them.
    EXPECT_TRUE(ranges.empty());
  }
  ASSERT_OK_AND_ASSIGN(auto same, SplitBy({0}, {ChunkedFromJSON(arrow::int32(), {"[4, 4, 4, 4]"})}, 3, nullptr,
                                          nullptr, nullptr));
  // A single distinct key cannot be divided, so three requested partitions collapse into one with
  // all four rows.
  EXPECT_EQ(RowCounts(same.second), (std::vector<int64_t>{4}));

  // Each chunk sorted, the chunks not: ranges of the histogram, slices of every chunk.
  auto chunkwise = ChunkedFromJSON(arrow::int32(), {"[1, 2, 3]", "[1, 2, 3]"});
  SplitByOptions serial;
  serial.argSplitOptions.parallel = false;
  ScalarRanges ranges;
  ASSERT_OK_AND_ASSIGN(auto split, SplitBy({0}, {chunkwise, Iota(6)}, 3, &serial, &ranges, nullptr));
  EXPECT_FALSE(split.first);
  ASSERT_EQ(split.second.size(), 3u);
  // Key 2 sits at rows 1 and 4 of the whole column, one in each chunk. The partition therefore has
  // two chunks, one slice per input chunk, in input order.
  testing::ExpectSameValues(*split.second[1][1], *ChunkedFromJSON(arrow::int64(), {"[1, 4]"}));
  EXPECT_EQ(split.second[1][1]->num_chunks(), 2);
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_TRUE(ranges[2].first->Equals(arrow::Int32Scalar(3)));

  SplitByOptions no_sorted;
  // The key is fully sorted, so only this option can keep it off the slicing path; the false flag
  // below proves that it did.
  no_sorted.disableSortedSplit = true;
  ASSERT_OK_AND_ASSIGN(auto general, SplitBy({0}, {key}, 3, &no_sorted, nullptr, nullptr));
  EXPECT_FALSE(general.first);
}

TEST(SplitByTest, SinglePartitionsOfTheFirstKeyAreSplitByTheSecond) {
  auto k0 = ChunkedFromJSON(arrow::int64(), {"[2, 1, 2, 1, 1, 2, 1, 2]"});
  auto k1 = ChunkedFromJSON(arrow::int64(), {"[5, 6, 7, 8, 9, 10, 11, 12]"});
  SplitByOptions options;
  options.splitByNextKey = true;
  options.argSplitOptions.parallel = false;
  ScalarRanges ranges;
  std::vector<uint64_t> counts;
  // Eight partitions are wanted but the first key has only the values 1 and 2, so its ranges are
  // divided further by the second key. The counts then tell how many consecutive partitions belong
  // to each first-key range, while the ranges still describe the first key alone.
  ASSERT_OK_AND_ASSIGN(auto split, SplitBy({0, 1}, {k0, k1}, 8, &options, &ranges, &counts));
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0] + counts[1], split.second.size());
  EXPECT_GT(counts[0], 1u);
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_TRUE(ranges[0].first->Equals(arrow::Int64Scalar(1)));
  EXPECT_TRUE(ranges[1].second->Equals(arrow::Int64Scalar(2)));
  // The first counts[0] partitions hold key 1 only, ascending by key 1.
  int64_t last = -1;
  for (uint64_t p = 0; p < counts[0]; ++p) {
    auto k0_part = split.second[p][0];
    auto k1_part = split.second[p][1];
    for (int64_t i = 0; i < k0_part->length(); ++i) {
      EXPECT_TRUE((*k0_part->GetScalar(i))->Equals(arrow::Int64Scalar(1)));
      const auto v = static_cast<const arrow::Int64Scalar&>(**k1_part->GetScalar(i)).value;
      EXPECT_GT(v, last);
      last = v;
    }
  }
  // With three partitions requested no refinement takes place although the option is on, and the
  // counts vector keeps what the caller put in it. The 42 shows it is neither cleared nor refused.
  std::vector<uint64_t> untouched = {42};
  ASSERT_OK_AND_ASSIGN(split, SplitBy({0, 1}, {k0, k1}, 3, &options, nullptr, &untouched));
  EXPECT_EQ(untouched, std::vector<uint64_t>{42});
}

// Every row in exactly one partition (by a row-id column), each partition in input order
// and key-ascending partitions.
TEST(SplitByTest, RandomKeysAtEveryCapacity) {
  const int64_t n = 700;
  auto ids = Iota(n);
  // Casting numbers to text gives a string key whose order is lexicographic, for example "10"
  // before "9", unlike the numeric keys.
  ASSERT_OK_AND_ASSIGN(auto text, arrow::compute::Cast(testing::RandomColumn(arrow::int64(), n, 30, 0, 2, 3),
                                                       arrow::utf8()));
  const ChunkedArrayVector keys = {testing::RandomColumn(arrow::int32(), n, 50, 0.05, 3, 1),
                                   testing::RandomColumn(arrow::float64(), n, 500, 0.0, 1, 2),
                                   text.chunked_array()};
  for (const auto& key : keys) {
    // The same number sets the pool capacity and the partition count, so 1 also covers the unsplit
    // case.
    for (int capacity : {1, 2, 3, 4, 8}) {
      testing::ScopedPoolCapacity pool(capacity);
      ASSERT_OK_AND_ASSIGN(auto split, SplitBy({0}, ChunkedArrayVector{key, ids}, capacity, nullptr, nullptr, nullptr));
      std::vector<int> seen(n, 0);
      std::shared_ptr<arrow::Scalar> previous_max;
      for (const auto& part : split.second) {
        ASSERT_GT(part[1]->length(), 0);
        // Chunk layouts must agree between columns once a split has happened. With one partition
        // the inputs come back as they are, and the single-chunk ids need not match the chunks of
        // the key.
        if (capacity > 1) {
          EXPECT_EQ(testing::ChunkLengths(*part[0]), testing::ChunkLengths(*part[1]));
        }
        int64_t last = -1;
        for (int64_t i = 0; i < part[1]->length(); ++i) {
          const auto id = static_cast<const arrow::Int64Scalar&>(**part[1]->GetScalar(i)).value;
          // Strictly rising ids within a partition mean that input order was kept and no row is
          // repeated there.
          EXPECT_GT(id, last);
          last = id;
          ++seen[id];
          // The id doubles as the row number in the unsplit key, which proves that key and id
          // moved together.
          auto value = *key->GetScalar(id);
          EXPECT_TRUE((*part[0]->GetScalar(i))->Equals(*value));
        }
        ASSERT_OK_AND_ASSIGN(auto lo, arrow::compute::CallFunction("min", std::vector<arrow::Datum>{part[0]}));
        ASSERT_OK_AND_ASSIGN(auto hi, arrow::compute::CallFunction("max", std::vector<arrow::Datum>{part[0]}));
        // min and max skip nulls, so a partition of nulls only has a null minimum and cannot be
        // compared. The comparison is strict: a key value shared by two partitions would make it
        // fail.
        if (previous_max != nullptr && lo.scalar()->is_valid) {
          ASSERT_OK_AND_ASSIGN(auto less, arrow::compute::CallFunction("less", std::vector<arrow::Datum>{previous_max, lo.scalar()}));
          EXPECT_TRUE(less.scalar_as<arrow::BooleanScalar>().value) << key->type()->ToString();
        }
        // A partition of nulls only leaves the previous maximum in place, so the next one is still
        // compared with the last real value.
        if (hi.scalar()->is_valid) previous_max = hi.scalar();
      }
      for (int64_t i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << "row " << i;
    }
  }
}

TEST(GatherTest, ChunkParallelAndPartitionParallelAgree) {
  auto a = ChunkedFromJSON(arrow::int64(), {"[1, 2, 3]", "[4, null, 6]", "[7, 8, 9]"});
  auto b = ChunkedFromJSON(arrow::float64(), {"[0.5, -0.0, NaN]", "[1, 2, 3]", "[4, 5, 6]"});
  // One array per partition, holding one list per input chunk; the indices count from the start of
  // that chunk. Partition 0 takes rows 2 and 0 of chunk 0, row 1 of chunk 1 and nothing of chunk
  // 2, so column a gives 3, 1, null.
  auto lists_of = [] {
    auto type = arrow::large_list(arrow::uint64());
    return std::vector<std::shared_ptr<arrow::Array>>{
        testing::ArrayFromJSON(type, "[[2, 0], [1], []]"),
        testing::ArrayFromJSON(type, "[[1], [2, 0], [0, 1, 2]]"),
        testing::ArrayFromJSON(type, "[[], [], []]")};
  };
  for (bool parallel : {true, false}) {
    ArgSplitOptions options;
    options.parallel = parallel;
    ASSERT_OK_AND_ASSIGN(auto parts, internal::takeByChunkLocalIndices({a, b}, lists_of(), options));
    ASSERT_EQ(parts.size(), 3u);
    testing::ExpectSameValues(*parts[0][0], *ChunkedFromJSON(arrow::int64(), {"[3, 1, null]"}));
    testing::ExpectSameValues(*parts[1][1], *ChunkedFromJSON(arrow::float64(), {"[-0.0, 3, 1, 4, 5, 6]"}));
    EXPECT_EQ(parts[0][0]->num_chunks(), 1);
    EXPECT_EQ(parts[1][0]->null_count(), 0);
    // Column a has a null, but partition 1 gathers 2, 6, 4, 7, 8, 9 without it, and the validity
    // bitmap is then left out entirely.
    EXPECT_EQ(parts[1][0]->chunk(0)->null_bitmap(), nullptr);
    EXPECT_EQ(parts[2][0]->length(), 0);
    // Ordinary equality treats -0.0 and 0.0 as equal, so the sign bit is tested directly.
    EXPECT_TRUE(std::signbit(static_cast<const arrow::DoubleScalar&>(**parts[1][1]->GetScalar(0)).value));
    // The per-partition paths (one chunk, other types) give the same rows.
    auto text = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b", "c"])", R"(["d", null, "f"])", R"(["g", "h", "i"])"});
    auto small = ChunkedFromJSON(arrow::uint32(), {"[1, 2, 3]", "[4, 5, 6]", "[7, 8, 9]"});
    ASSERT_OK_AND_ASSIGN(parts, internal::takeByChunkLocalIndices({a, text, small}, lists_of(), options));
    testing::ExpectSameValues(*parts[0][0], *ChunkedFromJSON(arrow::int64(), {"[3, 1, null]"}));
    testing::ExpectSameValues(*parts[0][1], *ChunkedFromJSON(arrow::utf8(), {R"(["c", "a", null])"}));
    testing::ExpectSameValues(*parts[0][2], *ChunkedFromJSON(arrow::uint32(), {"[3, 1, 5]"}));
    // Columns of different types must still come out with matching chunk lengths within a
    // partition.
    EXPECT_EQ(testing::ChunkLengths(*parts[1][0]), testing::ChunkLengths(*parts[1][2]));
    EXPECT_EQ(parts[2][1]->length(), 0);
    EXPECT_TRUE(parts[2][2]->type()->Equals(arrow::uint32()));
  }
  // The string type is refused up front, even with no rows and no partitions to gather.
  EXPECT_EQ(internal::takeArrayChunkParallel(ChunkedFromJSON(arrow::utf8(), {"[]"}), {}, false).status().message(),
            "gatherArrayChunkParallel: string");
}

}  // namespace
}  // namespace zuna
