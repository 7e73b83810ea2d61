#include "zuna/src/zuna/join/join_run_gather.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include <string>
#include <vector>

#include "zuna/src/zuna/rows/gather.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using internal::ChunkedIndex;
using internal::GatherRuns;
using internal::RowRun;
using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;

// The gathered chunks, each valid and of the source type, as one chunked array.
std::shared_ptr<arrow::ChunkedArray> Gather(const arrow::ChunkedArray& column,
                                            const std::vector<RowRun>& runs,
                                            int64_t maxStringBytes = INT32_MAX) {
  auto chunks = GatherRuns(column, runs.data(), static_cast<int64_t>(runs.size()), maxStringBytes);
  EXPECT_TRUE(chunks.ok()) << chunks.status().ToString();
  if (!chunks.ok()) return nullptr;
  for (const auto& chunk : *chunks) {
    EXPECT_TRUE(chunk->type()->Equals(*column.type()));
    EXPECT_TRUE(chunk->ValidateFull().ok()) << chunk->ValidateFull().ToString();
    if (chunk->null_count() == 0) {
      EXPECT_EQ(chunk->data()->buffers[0], nullptr);
    }
  }
  return std::make_shared<arrow::ChunkedArray>(*chunks, column.type());
}

// The same rows one by one, through the row gather.
std::shared_ptr<arrow::ChunkedArray> RowByRow(const arrow::ChunkedArray& column,
                                              const std::vector<RowRun>& runs) {
  std::vector<ChunkedIndex> rows;
  for (const RowRun& run : runs) {
    for (uint32_t r = run.begin; r < run.end; ++r) rows.push_back({run.chunk, r});
  }
  auto chunks = internal::GatherRows(column, rows.data(), static_cast<int64_t>(rows.size()), false);
  EXPECT_TRUE(chunks.ok());
  return std::make_shared<arrow::ChunkedArray>(*chunks, column.type());
}

// A column of three chunks: without nulls, with nulls, and a slice with an offset.
std::shared_ptr<arrow::ChunkedArray> ThreeChunks(const std::shared_ptr<arrow::DataType>& type,
                                                 const std::string& first, const std::string& second,
                                                 const std::string& third) {
  return std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{ArrayFromJSON(type, first), ArrayFromJSON(type, second),
                         ArrayFromJSON(type, third)->Slice(2)},
      type);
}

TEST(GatherRunsTest, RunsAcrossChunksEqualTheRowGather) {
  // Runs out of chunk order, one row repeated, a run over a whole chunk, a run over a sliced
  // chunk's last row; and a column whose chunks hold no null.
  const std::vector<RowRun> runs = {{1, 1, 4}, {0, 0, 2}, {2, 0, 3}, {0, 1, 2}, {0, 1, 3}, {1, 0, 5}, {2, 2, 3}};
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::string first, second, third;
  };
  for (const Case& c : std::vector<Case>{
           {arrow::int8(), "[1, 2, 3]", "[4, null, 6, 7, null]", "[0, 0, 8, 9, null]"},
           {arrow::int16(), "[1, 2, 3]", "[4, 5, 6, 7, 8]", "[0, 0, 8, 9, 10]"},
           {arrow::int32(), "[1, 2, 3]", "[4, null, 6, 7, null]", "[0, 0, 8, 9, null]"},
           {arrow::float64(), "[-0.0, NaN, 3]", "[4, null, 6, 7, null]", "[0, 0, 8, 9, null]"},
           {arrow::timestamp(arrow::TimeUnit::NANO), "[1, 2, 3]", "[4, null, 6, 7, 8]", "[0, 0, 8, 9, 10]"},
           {arrow::utf8(), R"(["a", "", "ccc"])", R"(["dd", null, "", "abcdefghijklmnopq", null])",
            R"(["x", "y", "z", "", null])"},
           {arrow::large_utf8(), R"(["a", "", "ccc"])", R"(["dd", "e", "", "abcdefghijklmnopq", "f"])",
            R"(["x", "y", "z", "", "w"])"}}) {
    SCOPED_TRACE(c.type->ToString());
    auto column = ThreeChunks(c.type, c.first, c.second, c.third);
    auto got = Gather(*column, runs);
    EXPECT_EQ(got->num_chunks(), 1);
    EXPECT_TRUE(got->Equals(*RowByRow(*column, runs), arrow::EqualOptions::Defaults().nans_equal(true)))
        << got->ToString();
  }
}

TEST(GatherRunsTest, StringChunksCutAtTheByteLimit) {
  auto column = ChunkedFromJSON(arrow::utf8(), {R"(["abc", "de", "fgh", "", "longer than five", "ij"])"});
  struct Case {
    std::vector<RowRun> runs;
    std::vector<int64_t> lengths;
  };
  for (const Case& c : std::vector<Case>{
           // One run cut twice, a row longer than the limit on its own, then the next run.
           {{{0, 0, 6}, {0, 0, 1}}, {2, 2, 1, 2}},
           // Runs that fit whole, then a cut at a run's first row.
           {{{0, 0, 1}, {0, 1, 2}, {0, 2, 3}, {0, 5, 6}}, {2, 2}},
           // Nothing to gather: one empty chunk.
           {{}, {0}}}) {
    auto got = Gather(*column, c.runs, 5);
    EXPECT_EQ(testing::ChunkLengths(*got), c.lengths);
    EXPECT_TRUE(got->Equals(*RowByRow(*column, c.runs))) << got->ToString();
  }
}

TEST(GatherRunsTest, TypesWithoutAGather) {
  auto lists = ChunkedFromJSON(arrow::list(arrow::int32()), {"[[1]]"});
  const RowRun run{0, 0, 1};
  EXPECT_TRUE(GatherRuns(*lists, &run, 1).status().IsNotImplemented());
}

}  // namespace
}  // namespace zuna
