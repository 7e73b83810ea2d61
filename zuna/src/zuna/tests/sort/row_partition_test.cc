#include "zuna/src/zuna/sort/row_partition.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include <arrow/api.h>
#include <arrow/buffer_builder.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zuna/src/zuna/sort/splitby.h"
#include "zuna/src/zuna/tests/column_test_util.h"
#include "zuna/src/zuna/tests/partition_test_util.h"

namespace zuna::internal {
namespace {

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
using zuna::testing::RandomColumn;

std::shared_ptr<arrow::ChunkedArray> CastColumn(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                const std::shared_ptr<arrow::DataType>& type) {
  return arrow::compute::Cast(column, type)->chunked_array();
}

// The scatter gives each partition exactly the rows the gather of ArgSplit's index lists
// gives it (columns[0] is the key); at least `min_parts` partitions are made of `num` asked.
void ExpectScatterAgreesWithGather(const ChunkedArrayVector& columns, bool parallel, int32_t num = 4,
                                   int min_parts = 1) {
  const auto& key = columns[0];
  ArgSplitOptions options;
  options.parallel = parallel;
  // Numeric ranges are cut from the histogram's buckets: enough of them for `num` ranges.
  options.histogramOptions.maxNumBuckets = std::max(256, 4 * num);
  ScalarRanges ranges, list_ranges;
  ASSERT_OK_AND_ASSIGN(auto partition, PartitionRows(key, num, options, &ranges));
  ASSERT_GE(partition.num_parts, min_parts);
  ASSERT_OK_AND_ASSIGN(auto parts, ScatterByPartition(columns, partition, parallel));
  ASSERT_OK_AND_ASSIGN(auto lists, ArgSplit(key, num, &options, &list_ranges));
  EXPECT_EQ(ranges.size(), list_ranges.size());
  // String cuts may repeat: ArgSplit leaves their empty partitions out.
  std::erase_if(parts, [](const auto& part) { return part[0]->length() == 0; });
  ASSERT_EQ(parts.size(), lists.size()) << key->type()->ToString();
  for (size_t p = 0; p < parts.size(); ++p) {
    auto list = std::static_pointer_cast<arrow::LargeListArray>(lists[p]);
    for (size_t j = 0; j < columns.size(); ++j) {
      ASSERT_OK_AND_ASSIGN(auto want, TakeChunkedArrayToPartition(columns[j], list));
      ASSERT_EQ(parts[p][j]->num_chunks(), 1);
      zuna::testing::ExpectSameValues(*parts[p][j], *want);
      EXPECT_EQ(parts[p][j]->null_count(), want->null_count()) << j;
    }
  }
}

// Every fixed-width and string column, nulls and chunk offsets included.
TEST(ScatterByPartitionTest, AgreesWithTheGatherOfArgSplit) {
  const int64_t n = 600;
  auto words = CastColumn(RandomColumn(arrow::int64(), n, 40, 0.0, 3, 7), arrow::utf8());
  const ChunkedArrayVector keys = {RandomColumn(arrow::int32(), n, 50, 0.1, 3, 1),
                                   RandomColumn(arrow::float64(), n, 500, 0.05, 3, 2),
                                   RandomColumn(arrow::uint64(), n, 3, 0.0, 3, 3), words};
  auto text = CastColumn(RandomColumn(arrow::int64(), n, 1000, 0.2, 3, 4), arrow::utf8());
  ChunkedArrayVector values = {
      RandomColumn(arrow::int8(), n, 100, 0.1, 3, 5),
      RandomColumn(arrow::uint16(), n, 1000, 0.0, 3, 6),
      RandomColumn(arrow::float32(), n, 1000, 0.3, 3, 8),
      RandomColumn(arrow::int64(), n, 1000, 0.0, 3, 9),
      CastColumn(RandomColumn(arrow::int64(), n, 1000, 0.1, 3, 10), arrow::timestamp(arrow::TimeUnit::NANO)),
      text,
      CastColumn(text, arrow::large_utf8()),
      CastColumn(CastColumn(RandomColumn(arrow::int64(), n, 1000, 0.0, 3, 11), arrow::utf8()), arrow::binary())};
  for (const auto& whole_key : keys) {
    for (const bool sliced : {false, true}) {
      for (const bool parallel : {false, true}) {
        auto key = sliced ? whole_key->Slice(5, n - 12) : whole_key;
        ChunkedArrayVector columns = {key};
        for (const auto& value : values) columns.push_back(sliced ? value->Slice(5, n - 12) : value);
        ExpectScatterAgreesWithGather(columns, parallel);
      }
    }
  }
}

// String keys sharing their first 8 or 16 bytes, prefixes of one another, empty and with
// bytes past 0x7f: the partitions are ranges in byte order, a value's rows in one of them;
// null rows, with or without bytes under them, in the last partition. Mixed stems, and one
// stem in nearly every row (every cut shares its 16 bytes; the few others fall below or
// above all cuts).
TEST(ScatterByPartitionTest, StringRangesFollowTheByteOrder) {
  const int64_t n = 30000;
  const auto numbers = RandomColumn(arrow::int64(), n, 5000, 0.0, 2, 41);
  const std::vector<std::string> stems = {"id00000", "shared-prefix-16", "shared-p", "", "\xc3\xa9t\xc3\xa9-"};
  for (const bool skewed : {false, true}) {
    SCOPED_TRACE(skewed ? "one stem" : "mixed stems");
    arrow::ArrayVector chunks;
    std::vector<std::string> texts;
    std::vector<bool> nulls;
    for (const auto& chunk : numbers->chunks()) {
      arrow::StringBuilder builder;
      for (const auto v : static_cast<const arrow::Int64Array&>(*chunk)) {
        const auto u = static_cast<size_t>(*v + 2500);
        const auto& stem = !skewed ? stems[u % stems.size()] : u % 61 == 0 ? stems[u / 61 % stems.size()] : stems[1];
        // Every fifth value is its stem alone: a prefix of the others.
        texts.push_back(*v % 25 < 5 ? stem : stem + std::to_string(*v));
        ASSERT_TRUE(builder.Append(texts.back()).ok());
      }
      chunks.push_back(*builder.Finish());
    }
    const auto plain = std::make_shared<arrow::ChunkedArray>(chunks);
    // Every 7th row null, its bytes left under it.
    arrow::ArrayVector masked;
    int64_t row = 0;
    for (const auto& chunk : chunks) {
      arrow::TypedBufferBuilder<bool> validity;
      for (int64_t i = 0; i < chunk->length(); ++i, ++row) {
        nulls.push_back(row % 7 == 3);
        ASSERT_TRUE(validity.Append(!nulls.back()).ok());
      }
      auto data = chunk->data()->Copy();
      data->buffers[0] = *validity.Finish();
      data->null_count = arrow::kUnknownNullCount;
      masked.push_back(arrow::MakeArray(data));
    }
    const auto with_nulls = std::make_shared<arrow::ChunkedArray>(masked);
    for (const auto& [key, num] : std::vector<std::pair<std::shared_ptr<arrow::ChunkedArray>, int32_t>>{
             {plain, 3}, {plain, 16}, {plain, 200}, {with_nulls, 3}, {with_nulls, 200}}) {
      const bool has_nulls = key == with_nulls;
      ASSERT_OK_AND_ASSIGN(auto partition, PartitionRows(key, num, ArgSplitOptions{}, nullptr));
      std::vector<std::pair<std::string, uint32_t>> placed;
      for (size_t b = 0; b < partition.blocks.size(); ++b) {
        const auto& block = partition.blocks[b];
        int64_t first = block.begin;
        for (int c = 0; c < block.chunk; ++c) first += chunks[static_cast<size_t>(c)]->length();
        VisitBlockIds(partition, b, [&](const auto* ids) {
          for (int64_t i = 0; i < block.length; ++i) {
            const auto r = static_cast<size_t>(first + i);
            if (has_nulls && nulls[r]) {
              ASSERT_EQ(static_cast<int>(ids[i]), partition.num_parts - 1) << num;
              continue;
            }
            placed.emplace_back(texts[r], static_cast<uint32_t>(ids[i]));
          }
        });
      }
      ASSERT_EQ(placed.size(), static_cast<size_t>(has_nulls ? n - key->null_count() : n));
      std::sort(placed.begin(), placed.end());  // std::string compares bytes as unsigned
      std::set<uint32_t> used;
      for (size_t r = 1; r < placed.size(); ++r) {
        used.insert(placed[r].second);
        ASSERT_LE(placed[r - 1].second, placed[r].second) << num << ": " << placed[r].first;
        if (placed[r - 1].first == placed[r].first) {
          ASSERT_EQ(placed[r - 1].second, placed[r].second);
        }
      }
      EXPECT_GE(used.size(), static_cast<size_t>(std::min(num / 2, 50))) << num;
    }
  }
}

// Chunks longer than one block of work: the blocks of a chunk follow each other.
TEST(ScatterByPartitionTest, LongChunksAreCutIntoBlocks) {
  const int64_t n = 150000;
  auto key = RandomColumn(arrow::int64(), n, 100000, 0.01, 2, 12);
  auto text = CastColumn(RandomColumn(arrow::int64(), n, 1000, 0.1, 2, 13), arrow::utf8());
  for (const bool parallel : {false, true}) {
    ExpectScatterAgreesWithGather({key, RandomColumn(arrow::float64(), n, 1000, 0.1, 2, 14), text}, parallel);
    ExpectScatterAgreesWithGather({key->Slice(70000), text->Slice(70000)}, parallel);
  }
}

// Partition numbers past one byte: 256 partitions still fit it, more take four bytes.
TEST(ScatterByPartitionTest, ManyPartitions) {
  const int64_t n = 60000;
  auto key = RandomColumn(arrow::int64(), n, 1000000, 0.01, 3, 18);
  auto text = CastColumn(RandomColumn(arrow::int64(), n, 1000000, 0.0, 3, 19), arrow::utf8());
  auto values = RandomColumn(arrow::float64(), n, 1000, 0.1, 3, 20);
  for (const int32_t num : {256, 2000}) {
    const int at_least = num == 256 ? 200 : 257;
    ExpectScatterAgreesWithGather({key, values, text}, true, num, at_least);
    ExpectScatterAgreesWithGather({text, values}, false, num, at_least);
  }
}

// String ranges cut from many sampled keys: parts of about equal size, as the largest part
// holds up the others.
TEST(ScatterByPartitionTest, StringRangesOfAboutEqualSize) {
  const int64_t n = 300000;
  auto text = CastColumn(RandomColumn(arrow::int64(), n, 100000, 0.0, 1, 21), arrow::utf8());
  for (const int32_t num : {15, 120}) {
    ASSERT_OK_AND_ASSIGN(auto partition, PartitionRows(text, num, ArgSplitOptions{}, nullptr));
    ASSERT_EQ(partition.num_parts, num);
    std::vector<int64_t> sizes(static_cast<size_t>(num), 0);
    for (const auto& counts : partition.counts) {
      for (size_t p = 0; p < counts.size(); ++p) sizes[p] += counts[p];
    }
    const int64_t largest = *std::max_element(sizes.begin(), sizes.end());
    EXPECT_LE(largest, 2 * n / num) << num << " parts";
  }
}

// Runs of blocks moved one after another give each partition the rows of one whole scatter,
// in the same order: a run that starts or ends inside a chunk, an empty run, and a run whose
// partition numbers were dropped once moved.
TEST(ScatterByPartitionTest, RunsOfBlocksAddUpToTheWholeScatter) {
  const int64_t n = 200000;  // four blocks in the first chunk, the rest in the second
  auto key = RandomColumn(arrow::int64(), n, 5000, 0.01, 2, 15);
  auto text = CastColumn(RandomColumn(arrow::int64(), n, 1000, 0.1, 2, 16), arrow::utf8());
  const ChunkedArrayVector columns = {key, RandomColumn(arrow::float64(), n, 1000, 0.1, 2, 17), text};
  ASSERT_OK_AND_ASSIGN(auto partition, PartitionRows(key, 4, ArgSplitOptions{}, nullptr));
  ASSERT_OK_AND_ASSIGN(auto whole, ScatterByPartition(columns, partition, true));
  const size_t blocks = partition.blocks.size();
  ASSERT_GE(blocks, 4u);
  std::vector<std::vector<arrow::ArrayVector>> chunks(whole.size(), std::vector<arrow::ArrayVector>(columns.size()));
  for (const BlockRange run : {BlockRange{0, 1}, BlockRange{1, 1}, BlockRange{1, blocks - 1}, BlockRange{blocks - 1}}) {
    ASSERT_OK_AND_ASSIGN(auto parts, ScatterByPartition(columns, partition, true, run));
    for (size_t b = run.first; b < std::min(run.end, blocks); ++b) partition.ids[b].reset();
    ASSERT_EQ(parts.size(), whole.size());
    for (size_t p = 0; p < parts.size(); ++p) {
      for (size_t j = 0; j < columns.size(); ++j) {
        for (const auto& chunk : parts[p][j]->chunks()) chunks[p][j].push_back(chunk);
      }
    }
  }
  for (size_t p = 0; p < whole.size(); ++p) {
    for (size_t j = 0; j < columns.size(); ++j) {
      zuna::testing::ExpectSameValues(*whole[p][j], arrow::ChunkedArray(chunks[p][j], columns[j]->type()));
    }
  }
}

TEST(ScatterByPartitionTest, RefusedInputs) {
  auto key = zuna::testing::ChunkedFromJSON(arrow::int64(), {"[3, 1]", "[2]"});
  ASSERT_OK_AND_ASSIGN(auto partition, PartitionRows(key, 2, ArgSplitOptions{}, nullptr));
  auto flags = zuna::testing::ChunkedFromJSON(arrow::boolean(), {"[true, false]", "[true]"});
  EXPECT_TRUE(ScatterByPartition({key, flags}, partition, false).status().IsNotImplemented());
  auto one_chunk = zuna::testing::ChunkedFromJSON(arrow::int64(), {"[3, 1, 2]"});
  EXPECT_TRUE(ScatterByPartition({one_chunk}, partition, false).status().IsInvalid());
  EXPECT_TRUE(PartitionRows(flags, 2, ArgSplitOptions{}, nullptr).status().IsNotImplemented());
}

}  // namespace
}  // namespace zuna::internal
