/*
 * Checks how CheckSorted and CheckSortedIndex classify chunked Arrow columns as NotChecked,
 * Unsorted, ChunkwiseSorted or Sorted. Columns are built from JSON chunks, so the cases decide
 * where chunk boundaries fall, and the case tables expect the same class with and without threads.
 * Another test runs 100 chunks at several pool capacities. The log test runs a helper test in a
 * child process with its own log level and matches the child's whole stderr.
 */
#include "zuna/src/zuna/column/sortedness.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include <regex>

#include "zuna/src/zuna/tests/child_process.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using internal::ArrayOrder;
using internal::CheckSorted;
using internal::CheckSortedIndex;
using testing::ChunkedFromJSON;

struct Case {
  std::shared_ptr<arrow::DataType> type;
  std::vector<std::string> chunks;
  // Expected classes with the last argument of CheckSorted false (relaxed) and true (strict). They
  // differ where equal values meet at a chunk boundary.
  ArrayOrder relaxed, strict;
};

TEST(CheckSorted, ClassifiesValueColumns) {
  const auto kNot = ArrayOrder::NotChecked;
  const auto kUn = ArrayOrder::Unsorted;
  const auto kChunk = ArrayOrder::ChunkwiseSorted;
  const auto kSorted = ArrayOrder::Sorted;
  // In the first row 2 ends one chunk and starts the next: relaxed accepts the tie, strict falls
  // back to ChunkwiseSorted. Ties inside a chunk, as in [1, 1, 1], stay Sorted even when strict.
  // An empty chunk does not hide a tie: [1, 2], [], [2] is still only ChunkwiseSorted when strict.
  for (const auto& c : std::vector<Case>{
           {arrow::int32(), {"[1, 2, 2]", "[2, 5]"}, kSorted, kChunk},
           {arrow::int32(), {"[1, 1, 1]"}, kSorted, kSorted},
           {arrow::int64(), {"[5, 6]", "[1, 2]"}, kChunk, kChunk},
           {arrow::int64(), {"[1, 3, 2]", "[4]"}, kUn, kUn},
           {arrow::int64(), {"[1, 2]", "[]", "[3]"}, kSorted, kSorted},
           {arrow::int64(), {"[1, 2]", "[]", "[2]"}, kSorted, kChunk},
           {arrow::int64(), {}, kSorted, kSorted},
           {arrow::int64(), {"[]", "[]"}, kSorted, kSorted},
           {arrow::int32(), {"[1, null, 3]"}, kUn, kUn},
           {arrow::utf8(), {R"(["a", null])"}, kUn, kUn},
           {arrow::float64(), {"[-0.0, 0.0, 1.5]"}, kSorted, kSorted},
           {arrow::float64(), {"[2.0, 1.0]"}, kUn, kUn},
           {arrow::float32(), {"[1.0, 2.0]", "[3.0]"}, kSorted, kSorted},
           // NaN compares neither way: never taken for ascending.
           {arrow::float64(), {"[1.0, NaN, 3.0]"}, kUn, kUn},
           {arrow::float32(), {"[1.0]", "[NaN]"}, kUn, kUn},
           {arrow::utf8(), {R"(["a", "b"])"}, kNot, kNot},
           {arrow::boolean(), {"[false, true]"}, kNot, kNot},
           {arrow::timestamp(arrow::TimeUnit::SECOND), {"[1, 2]"}, kNot, kNot},
           {arrow::uint64(), {"[1, 2]"}, kNot, kNot},
       }) {
    auto column = ChunkedFromJSON(c.type, c.chunks);
    SCOPED_TRACE(column->ToString());
    for (bool use_threads : {false, true}) {
      EXPECT_EQ(*CheckSorted(column, use_threads, false), c.relaxed);
      EXPECT_EQ(*CheckSorted(column, use_threads, true), c.strict);
    }
  }
}

TEST(CheckSortedIndex, ClassifiesPositionColumns) {
  struct PositionCase {
    std::shared_ptr<arrow::DataType> type;
    std::vector<std::string> chunks;
    int64_t row_count;
    bool check_negative;
    ArrayOrder order;
  };
  // With check_negative a negative position counts from row_count: [0, 5, -1] at 10 rows reads as
  // 0, 5, 9 and ascends. For int8 at 200 rows, -1 becomes 199, which int8 cannot hold, so the
  // comparison needs a wider type. Positions past row_count, such as uint8 200 at 10 rows, are
  // still classified by order alone. The largest uint64 must compare unsigned, since as a signed
  // value it would be -1.
  for (const auto& c : std::vector<PositionCase>{
           {arrow::int64(), {"[0, 5, -1]"}, 10, true, ArrayOrder::Sorted},
           {arrow::int64(), {"[0, 5, -1]"}, 10, false, ArrayOrder::Unsorted},
           {arrow::int8(), {"[-3, -2]", "[-1]"}, 200, true, ArrayOrder::Sorted},
           {arrow::int8(), {"[-1]", "[100]"}, 200, true, ArrayOrder::ChunkwiseSorted},
           {arrow::int8(), {"[-1, 100]"}, 200, true, ArrayOrder::Unsorted},
           {arrow::uint8(), {"[200, 250]"}, 10, true, ArrayOrder::Sorted},
           {arrow::int8(), {"[100, -100]"}, 200, false, ArrayOrder::Unsorted},
           {arrow::uint64(), {"[1, 18446744073709551615]"}, 10, false, ArrayOrder::Sorted},
           {arrow::int16(), {"[1, 2]", "[2]"}, 10, false, ArrayOrder::Sorted},
           {arrow::uint32(), {"[1, null]"}, 10, false, ArrayOrder::Unsorted},
           {arrow::float64(), {"[1.0, 2.0]"}, 10, false, ArrayOrder::NotChecked},
       }) {
    auto positions = ChunkedFromJSON(c.type, c.chunks);
    SCOPED_TRACE(positions->ToString());
    for (bool use_threads : {false, true}) {
      EXPECT_EQ(*CheckSortedIndex(positions, use_threads, false, c.row_count, c.check_negative),
                c.order);
    }
  }
  // Equal positions across a chunk boundary are chunkwise sorted only when strict.
  auto repeated = ChunkedFromJSON(arrow::int32(), {"[1, 2]", "[2, 3]"});
  EXPECT_EQ(*CheckSortedIndex(repeated, false, true, 10, false), ArrayOrder::ChunkwiseSorted);
}

TEST(CheckSorted, ManyChunksInParallel) {
  std::vector<std::string> chunks;
  for (int i = 0; i < 100; ++i) {
    // Chunk i holds 2i and 2i + 1, so chunk 57 is [114, 115] and no value repeats across a
    // boundary. That makes the column Sorted even when strict.
    chunks.push_back("[" + std::to_string(2 * i) + ", " + std::to_string(2 * i + 1) + "]");
  }
  auto sorted = ChunkedFromJSON(arrow::int64(), chunks);
  // One descending pair among 100 chunks must decide the result, whichever thread meets it. The
  // column built above keeps its own parsed arrays and is not affected.
  chunks[57] = "[1000, 0]";
  auto unsorted = ChunkedFromJSON(arrow::int64(), chunks);
  for (int capacity : testing::kCapacities) {
    testing::ScopedPoolCapacity pinned(capacity);
    EXPECT_EQ(*CheckSorted(sorted, true, true), ArrayOrder::Sorted);
    EXPECT_EQ(*CheckSorted(unsorted, true, false), ArrayOrder::Unsorted);
  }
}

// Run in a child process only (at ZUNA_LOG_LEVEL=4 by the parent).
TEST(CheckSortedChild, LoggedCalls) {
  if (!testing::IsChild()) GTEST_SKIP() << "helper of the trace line test";
  auto column = ChunkedFromJSON(arrow::int64(), {"[1, 2]", "[3]"});
  // The unthreaded call must log nothing: the parent accepts exactly one started line and one
  // finished line, which belong to the threaded call below.
  ASSERT_EQ(*CheckSorted(column, false, false), ArrayOrder::Sorted);
  ASSERT_EQ(*CheckSorted(column, true, false), ArrayOrder::Sorted);
}

TEST(CheckSorted, TracesThreadedChecksAtLevelFour) {
  if (testing::IsChild()) GTEST_SKIP();
  auto child = testing::RunSelf("CheckSortedChild.LoggedCalls", {{"ZUNA_LOG_LEVEL", "4"}});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  // Matches date, time, thread id and source location. The location has no column folder, as the
  // log shortens source paths.
  const std::string line = R"(\S+ \S+: \S+ zuna/src/zuna/sortedness\.cc:\d+\] )";
  EXPECT_TRUE(std::regex_match(child.err, std::regex(line + "CheckSorted started\n" + line +
                                                     "CheckSorted finished\n")))
      << child.err;
}

}  // namespace
}  // namespace zuna
