/*
 * Checks GatherRows, which builds new chunks from the rows a list of chunk and row pairs names,
 * with a marker for rows that are to be null. Most tests go through the local Gather helper, which
 * validates the chunks and joins them into one column that is compared with expected JSON or, for
 * the large column, with the source row by row. The last test calls GatherRows directly, because
 * it needs the raw chunk list and the error status.
 */
#include "zuna/src/zuna/join/join_gather.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include <cmath>
#include <string>
#include <vector>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using internal::ChunkedIndex;
using internal::GatherRows;
using internal::kGatherNullRow;
using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;

// The marker takes the place of the chunk number and is negative: the large-column test tells null
// rows by chunk < 0.
constexpr ChunkedIndex kNull{kGatherNullRow, 0};

// The gathered chunks, each valid and of the source type, as one chunked array.
std::shared_ptr<arrow::ChunkedArray> Gather(const arrow::ChunkedArray& column,
                                            const std::vector<ChunkedIndex>& rows,
                                            bool mayHoldNullRows,
                                            int64_t maxStringBytes = INT32_MAX) {
  auto chunks = GatherRows(column, rows.data(), static_cast<int64_t>(rows.size()),
                           mayHoldNullRows, maxStringBytes);
  // ASSERT_TRUE needs a function that returns void, so the failure is recorded here and the helper
  // leaves by hand on the next line.
  EXPECT_TRUE(chunks.ok()) << chunks.status().ToString();
  if (!chunks.ok()) return nullptr;
  for (const auto& chunk : *chunks) {
    EXPECT_TRUE(chunk->type()->Equals(*column.type()));
    // The full validation also walks the string offsets, so a wrong offset shows here even where
    // the compared values happen to agree.
    EXPECT_TRUE(chunk->ValidateFull().ok()) << chunk->ValidateFull().ToString();
  }
  return std::make_shared<arrow::ChunkedArray>(*chunks, column.type());
}

// A column of two chunks, the second a slice with an offset, holding nulls.
std::shared_ptr<arrow::ChunkedArray> TwoChunks(const std::shared_ptr<arrow::DataType>& type,
                                               const std::string& first,
                                               const std::string& second) {
  // The slice drops the first value but keeps it in the buffers: "[9, 10, 11, 12]" becomes 10, 11,
  // 12 at offset 1. Row {1, 0} must give 10; a gather that ignored the offset would give 9.
  auto sliced = ArrayFromJSON(type, second)->Slice(1);
  return std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{ArrayFromJSON(type, first), sliced}, type);
}

TEST(GatherRowsTest, FixedWidthRowsAcrossChunksWithNullRowsAndNullSources) {
  // With the int8 case: {1, 2} is 12, {0, 0} is 1, kNull is null, {1, 0} is 10, {0, 2} is 3, {1,
  // 2} is 12 again, and {0, 1} is the null held by the source. Rows thus jump between chunks,
  // repeat, and become null in two different ways.
  const std::vector<ChunkedIndex> rows = {{1, 2}, {0, 0}, kNull, {1, 0}, {0, 2}, {1, 2}, {0, 1}};
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::string first, second, want;
  };
  // The source null moves about: in the first chunk for int8, at the slice's first row for int16,
  // and at its last row, which is gathered twice, for the timestamps.
  for (const Case& c : std::vector<Case>{
           {arrow::int8(), "[1, null, 3]", "[9, 10, 11, 12]", "[12, 1, null, 10, 3, 12, null]"},
           {arrow::int16(), "[1, 2, 3]", "[9, null, 11, 12]", "[12, 1, null, null, 3, 12, 2]"},
           {arrow::int64(), "[1, 2, 3]", "[9, 10, 11, 12]", "[12, 1, null, 10, 3, 12, 2]"},
           {arrow::float64(), "[-0.0, 2.5, NaN]", "[0, 1, 2, 3]", "[3, -0.0, null, 1, NaN, 3, 2.5]"},
           {arrow::timestamp(arrow::TimeUnit::NANO), "[1, 2, 3]", "[9, 10, 11, null]",
            "[null, 1, null, 10, 3, null, 2]"}}) {
    SCOPED_TRACE(c.type->ToString());
    auto got = Gather(*TwoChunks(c.type, c.first, c.second), rows, true);
    auto want = ChunkedFromJSON(c.type, {c.want});
    EXPECT_TRUE(got->Equals(*want, arrow::EqualOptions::Defaults().nans_equal(true)))
        << got->ToString();
  }
  // Raw bits travel unchanged: -0.0 keeps its sign.
  auto zero = Gather(*ChunkedFromJSON(arrow::float64(), {"[-0.0]"}), {{0, 0}}, false);
  // Arrow's default equality takes -0.0 and 0.0 as equal, so the comparison above cannot show a
  // lost sign; the sign bit can.
  EXPECT_TRUE(std::signbit(std::static_pointer_cast<arrow::DoubleArray>(zero->chunk(0))->Value(0)));
}

TEST(GatherRowsTest, ValidityOnlyWhereANullIsWritten) {
  auto column = ChunkedFromJSON(arrow::int32(), {"[1, 2, 3]"});
  // Passing true says that null rows may occur, not that they do. With none in the list the output
  // must have no validity buffer, which is buffers[0] in Arrow's layout.
  auto got = Gather(*column, {{0, 2}, {0, 0}}, true);
  EXPECT_EQ(got->chunk(0)->null_count(), 0);
  EXPECT_EQ(got->chunk(0)->data()->buffers[0], nullptr);
  got = Gather(*column, {{0, 2}, kNull}, true);
  EXPECT_EQ(got->chunk(0)->null_count(), 1);
}

TEST(GatherRowsTest, StringsOfEveryLengthAroundTheShortCopy) {
  // The last string of each chunk ends its bytes, so a short copy there must not read on.
  std::vector<std::string> values;
  // Length n repeats the letter 'a' + n: "", "b", "cc", up to twenty times "u". As no two strings
  // share a letter, a byte copied from a neighbour shows up.
  for (int n = 0; n <= 20; ++n) values.push_back(std::string(static_cast<size_t>(n), 'a' + n));
  for (const auto& type : {arrow::utf8(), arrow::large_utf8()}) {
    SCOPED_TRACE(type->ToString());
    std::unique_ptr<arrow::ArrayBuilder> builder;
    ASSERT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), type, &builder).ok());
    for (const auto& v : values) {
      if (type->id() == arrow::Type::STRING) {
        ASSERT_TRUE(static_cast<arrow::StringBuilder&>(*builder).Append(v).ok());
      } else {
        ASSERT_TRUE(static_cast<arrow::LargeStringBuilder&>(*builder).Append(v).ok());
      }
    }
    // This null becomes row 21, right after the twenty-one strings at rows 0 to 20.
    ASSERT_TRUE(builder->AppendNull().ok());
    std::shared_ptr<arrow::Array> first;
    ASSERT_TRUE(builder->Finish(&first).ok());
    auto column = std::make_shared<arrow::ChunkedArray>(
        arrow::ArrayVector{first, ArrayFromJSON(type, R"(["zz", "x", null, "yyyyyyyyyyyyyyyyy"])")->Slice(1)},
        type);
    std::vector<ChunkedIndex> rows;
    std::string want = "[";
    // The unsigned counter is tested before it is lowered, so it runs from 20 to 0 without
    // wrapping. A null row follows 20, 15, 10, 5 and 0, which puts null rows between copies of
    // different lengths.
    for (uint32_t i = 21; i-- > 0;) {
      rows.push_back({0, i});
      want += "\"" + values[i] + "\", ";
      if (i % 5 == 0) {
        rows.push_back(kNull);
        want += "null, ";
      }
    }
    // These rows end on the last string of each chunk: {1, 2} in the sliced chunk and {0, 20} in
    // the first. Between them lie a null from each chunk and the short "x".
    rows.insert(rows.end(), {{1, 2}, {1, 1}, {0, 21}, {1, 0}, {0, 20}});
    want += R"("yyyyyyyyyyyyyyyyy", null, null, "x", ")" + values[20] + "\"]";
    EXPECT_TRUE(Gather(*column, rows, true)->Equals(*ChunkedFromJSON(type, {want})));
  }
}

TEST(GatherRowsTest, ColumnsTooLargeForTheCacheLoadTheirRowsAhead) {
  // Above the cache threshold the gather loads rows ahead of their copy; every row still
  // lands where it is named, null rows and a null source row included.
  constexpr int64_t kRows = 50000;
  arrow::Int64Builder numbers;
  arrow::StringBuilder strings;
  for (int64_t i = 0; i < kRows; ++i) {
    // The value i * 3 identifies its row, so a value landing in the wrong place is noticed; row 7
    // is the null source row.
    ASSERT_TRUE(i == 7 ? numbers.AppendNull().ok() : numbers.Append(i * 3).ok());
    // Lengths run from 0 to 22 and letters through the alphabet; the pair of both repeats only
    // after 23 * 26 = 598 rows.
    ASSERT_TRUE(strings.Append(std::string(static_cast<size_t>(i % 23), static_cast<char>('a' + i % 26))).ok());
  }
  std::shared_ptr<arrow::Array> n, s;
  ASSERT_TRUE(numbers.Finish(&n).ok());
  ASSERT_TRUE(strings.Finish(&s).ok());
  std::vector<ChunkedIndex> rows;
  // Rows are named from 49999 down to 0, and the multiples of 1000 become null rows, 50 in all.
  // Row 7 is not among them, so its source null is gathered too, at output position 49992.
  for (int64_t i = kRows; i-- > 0;) rows.push_back(i % 1000 == 0 ? kNull : ChunkedIndex{0, static_cast<uint32_t>(i)});
  for (const auto& source : {n, s}) {
    SCOPED_TRACE(source->type()->ToString());
    auto column = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{source});
    auto got = Gather(*column, rows, true);
    // Position k in the list is used as the position in the output below, which holds only for a
    // single chunk.
    ASSERT_EQ(got->num_chunks(), 1);
    const auto& out = *got->chunk(0);
    for (size_t k = 0; k < rows.size(); ++k) {
      if (rows[k].chunk < 0) {
        EXPECT_TRUE(out.IsNull(static_cast<int64_t>(k)));
        continue;
      }
      // Two null scalars of one type compare equal, so source row 7 needs no branch of its own.
      auto want = source->GetScalar(rows[k].row), have = out.GetScalar(static_cast<int64_t>(k));
      ASSERT_TRUE((*have)->Equals(**want)) << k;
    }
  }
}

TEST(GatherRowsTest, StringChunksCutAtTheByteLimit) {
  auto column = ChunkedFromJSON(arrow::utf8(), {R"(["abc", "de", "fgh", "", "longer than five"])"});
  // With a limit of 5 bytes, "abc" and "de" fill a chunk exactly; "fgh" and "" make 3 bytes, and
  // the 16-byte string would overflow them. It exceeds the limit by itself and gets its own chunk,
  // then "abc" starts the last one: lengths 2, 2, 1, 1.
  auto got = Gather(*column, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 0}}, false, 5);
  EXPECT_EQ(testing::ChunkLengths(*got), (std::vector<int64_t>{2, 2, 1, 1}));
  EXPECT_TRUE(got->Equals(*ChunkedFromJSON(
      arrow::utf8(), {R"(["abc", "de", "fgh", "", "longer than five", "abc"])"})));
}

TEST(GatherRowsTest, NoRowsAndTypesWithoutAGather) {
  for (const auto& type : {arrow::int32(), arrow::utf8()}) {
    auto column = ChunkedFromJSON(type, {"[]"});
    // A null row pointer is accepted with a count of 0, and the answer is one empty chunk rather
    // than an empty list, so the type survives.
    auto got = GatherRows(*column, nullptr, 0, false);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0]->length(), 0);
    EXPECT_TRUE((*got)[0]->type()->Equals(*type));
  }
  auto lists = ChunkedFromJSON(arrow::list(arrow::int32()), {"[[1]]"});
  const ChunkedIndex row{0, 0};
  // An unsupported type comes back as a NotImplemented status, which a caller can tell apart from
  // other errors.
  EXPECT_TRUE(GatherRows(*lists, &row, 1, false).status().IsNotImplemented());
  EXPECT_FALSE(internal::IsGatherable(*arrow::boolean()));
}

}  // namespace
}  // namespace zuna
