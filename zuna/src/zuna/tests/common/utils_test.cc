/*
 * Tests the text rendering of columns and the trace log of a column list. Rendering is compared as
 * exact strings. The log test starts this binary again as a child with a chosen log level and
 * reads the child's stderr.
 */
#include "zuna/src/zuna/common/utils.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/tests/child_process.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;

TEST(ToString, RendersColumnsInFixedWidthCells) {
  EXPECT_EQ(internal::ToString(std::vector<std::shared_ptr<arrow::ChunkedArray>>{}, true), "");
  auto empty = ChunkedFromJSON(arrow::int64(), {"[]"});
  // A column without rows leaves just the header and its line break; with rows, the last one ends
  // without a break.
  EXPECT_EQ(internal::ToString(empty, false), "   int64\n");

  auto two = ChunkedFromJSON(arrow::int64(), {"[1]", "[22]"});
  auto one = ChunkedFromJSON(arrow::int64(), {"[null]"});
  // Cells are 8 characters wide and right-aligned. Chunks run on as consecutive rows, and the
  // shorter column is filled up with a blank cell.
  EXPECT_EQ(internal::ToString({two, one}, false),
            "   int64   int64\n"
            "       1    null\n"
            "      22        ");
  // The row index takes 4 characters in front of the first cell, and the header is indented to
  // match.
  EXPECT_EQ(internal::ToString({two}, true),
            "       int64\n"
            "  0        1\n"
            "  1       22");

  auto encoded = ChunkedFromJSON(arrow::dictionary(arrow::int8(), arrow::utf8()),
                                 {R"(["ab", null])"});
  // A type name longer than 8 characters is written in full, while the rows below keep their
  // width.
  EXPECT_EQ(internal::ToString(encoded, false),
            "dictionary<values=string, indices=int8, ordered=0>\n"
            "      ab\n"
            "    null");
  auto arrays = std::vector<std::shared_ptr<arrow::Array>>{
      ArrayFromJSON(arrow::utf8(), R"(["a", "b"])")};
  EXPECT_EQ(internal::ToString(arrays, false), "  string\n       a\n       b");
}

// Run in a child process only: logs two columns, per chunk.
TEST(LogChunkedArrayVectorChild, LogTwoColumns) {
  if (!testing::IsChild()) GTEST_SKIP() << "helper of the column log test";
  internal::LogChunkedArrayVector(
      "ReadCsv: ",
      {ChunkedFromJSON(arrow::int64(), {"[1]", "[2, 3]"}), ChunkedFromJSON(arrow::utf8(), {})},
      /*per_chunk=*/true);
}

TEST(LogChunkedArrayVector, WritesTraceLinesAtLevelFourOnly) {
  if (testing::IsChild()) GTEST_SKIP();
  auto child = testing::RunSelf("LogChunkedArrayVectorChild.LogTwoColumns",
                                {{"ZUNA_LOG_LEVEL", "4"}});
  ASSERT_EQ(child.exit_code, 0) << child.err;
  // Chunk lines carry the column's number and the chunk's own index, both from 0. The column
  // without chunks still gets its summary line.
  for (const char* text : {"zuna/src/zuna/utils.cc:",
                           "ReadCsv: 0: num_chunks=2 length=3 type=int64\n",
                           "ReadCsv: 0:  chunk[1] length=2 type=int64\n",
                           "ReadCsv: 1: num_chunks=0 length=0 type=string\n"}) {
    EXPECT_NE(child.err.find(text), std::string::npos) << text << " in\n" << child.err;
  }
  // One level lower, the same calls must leave stderr empty.
  auto quiet = testing::RunSelf("LogChunkedArrayVectorChild.LogTwoColumns",
                                {{"ZUNA_LOG_LEVEL", "3"}});
  ASSERT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace zuna
