#include "zuna/src/zuna/rows/gather.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna::internal {
namespace {

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// Rows enough for several output ranges.
constexpr int64_t kRows = 100000;

// Random values of `type`, a tenth null: integers and what casts make of them, strings of
// 0 to 40 bytes, the dictionary of such strings, lists.
std::shared_ptr<arrow::Array> RandomArray(const std::shared_ptr<arrow::DataType>& type, int64_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  if (type->id() == arrow::Type::NA) return std::make_shared<arrow::NullArray>(n);
  if (arrow::is_base_binary_like(type->id()) || type->id() == arrow::Type::DICTIONARY) {
    arrow::StringBuilder builder;
    for (int64_t i = 0; i < n; ++i) {
      if (rng() % 10 == 0) {
        EXPECT_TRUE(builder.AppendNull().ok());
      } else {
        EXPECT_TRUE(builder.Append(std::string(rng() % 41, static_cast<char>('a' + rng() % 26))).ok());
      }
    }
    auto strings = *builder.Finish();
    if (type->id() == arrow::Type::DICTIONARY) {
      return (*arrow::compute::CallFunction("dictionary_encode", {strings})).make_array();
    }
    return (*arrow::compute::Cast(strings, type)).make_array();
  }
  arrow::Int64Builder builder;
  for (int64_t i = 0; i < n; ++i) {
    if (rng() % 10 == 0) {
      EXPECT_TRUE(builder.AppendNull().ok());
    } else {
      EXPECT_TRUE(builder.Append(static_cast<int64_t>(rng() % 100)).ok());
    }
  }
  auto ints = *builder.Finish();
  if (type->id() == arrow::Type::LIST) {
    arrow::Int32Builder ends;
    for (int64_t i = 0; i <= n; ++i) EXPECT_TRUE(ends.Append(static_cast<int32_t>(i / 2)).ok());
    auto values = *arrow::compute::Cast(ints->Slice(0, n / 2 + 1), arrow::int32());
    return *arrow::ListArray::FromArrays(**ends.Finish(), *values.make_array());
  }
  return (*arrow::compute::Cast(ints, type)).make_array();
}

// A column of `type` cut into three chunks, the middle one a slice with an offset.
std::shared_ptr<arrow::ChunkedArray> RandomChunks(const std::shared_ptr<arrow::DataType>& type, uint64_t seed) {
  auto array = RandomArray(type, kRows + 10, seed);
  return std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{array->Slice(0, 1000), array->Slice(1005, kRows - 2000), array->Slice(kRows - 995, 1000)},
      type);
}

std::shared_ptr<arrow::Array> RandomPositions(const std::shared_ptr<arrow::DataType>& type, int64_t n) {
  std::mt19937_64 rng(9);
  arrow::Int64Builder builder;
  for (int64_t i = 0; i < n; ++i) EXPECT_TRUE(builder.Append(static_cast<int64_t>(rng() % kRows)).ok());
  return (*arrow::compute::Cast(*builder.Finish(), type)).make_array();
}

// Every kind of column, chunked and sliced, equals Arrow's take: fixed widths, booleans and
// validity bits, strings short and long, dictionaries, and the types Arrow's take handles.
TEST(RowGatherTest, EqualsArrowTake) {
  const std::vector<std::shared_ptr<arrow::DataType>> types = {
      arrow::int8(), arrow::int16(), arrow::int32(), arrow::int64(), arrow::float64(), arrow::boolean(),
      arrow::utf8(), arrow::large_utf8(), arrow::binary(),
      arrow::decimal128(24, 2), arrow::timestamp(arrow::TimeUnit::MICRO), arrow::null(),
      arrow::dictionary(arrow::int32(), arrow::utf8()), arrow::list(arrow::int32())};
  ChunkedArrayVector columns;
  for (size_t i = 0; i < types.size(); ++i) columns.push_back(RandomChunks(types[i], 40 + i));
  for (int capacity : testing::kCapacities) {
    testing::ScopedPoolCapacity pool(capacity);
    for (const auto& position_type : {arrow::uint32(), arrow::int32(), arrow::uint64(), arrow::int64()}) {
      for (int64_t n : {int64_t{0}, int64_t{37}, kRows * 3 / 2}) {
        auto positions = RandomPositions(position_type, n);
        ASSERT_OK_AND_ASSIGN(auto got, Gather(columns, *positions, {}));
        ASSERT_EQ(got.size(), columns.size());
        for (size_t c = 0; c < columns.size(); ++c) {
          SCOPED_TRACE(columns[c]->type()->ToString() + " rows " + std::to_string(n) + " capacity " +
                       std::to_string(capacity));
          ASSERT_OK_AND_ASSIGN(auto want, arrow::compute::Take(columns[c], positions));
          testing::ExpectSameValues(*got[c], *want.chunked_array());
          ASSERT_TRUE(got[c]->ValidateFull().ok());
        }
      }
    }
  }
}

TEST(RowGatherTest, PositionsOutsideTheRowsAndBadInput) {
  auto column = testing::ChunkedFromJSON(arrow::utf8(), {R"(["a", null])", R"(["ccc"])"});
  for (const char* json : {"[0, 3]", "[-1]"}) {
    auto positions = testing::ArrayFromJSON(arrow::int64(), json);
    auto result = Gather({column}, *positions, {});
    EXPECT_TRUE(result.status().IsInvalid()) << json;
    EXPECT_EQ(result.status().message(), "IndexError: indices are out-of-bounds");
  }
  auto fine = testing::ArrayFromJSON(arrow::int64(), "[2, 1, 0, 2]");
  ASSERT_OK_AND_ASSIGN(auto got, Gather({column}, *fine, {.use_threads = false}));
  testing::ExpectSameValues(*got[0], *testing::ChunkedFromJSON(arrow::utf8(), {R"(["ccc", null, "a", "ccc"])"}));
  EXPECT_FALSE(Gather({column}, *testing::ArrayFromJSON(arrow::int64(), "[0, null]"), {}).ok());
  EXPECT_FALSE(Gather({column}, *testing::ArrayFromJSON(arrow::float64(), "[0]"), {}).ok());
  auto shorter = testing::ChunkedFromJSON(arrow::int32(), {"[1]"});
  EXPECT_FALSE(Gather({column, shorter}, *fine, {}).ok());
}

// The rows a join names by (chunk, row), null rows among them.
constexpr ChunkedIndex kNull{kGatherNullRow, 0};

// The gathered chunks, each valid and of the source type, as one chunked array.
std::shared_ptr<arrow::ChunkedArray> GatherByRows(const arrow::ChunkedArray& column,
                                                  const std::vector<ChunkedIndex>& rows,
                                                  bool mayHoldNullRows,
                                                  int64_t maxStringBytes = INT32_MAX) {
  auto chunks = GatherRows(column, rows.data(), static_cast<int64_t>(rows.size()),
                           mayHoldNullRows, maxStringBytes);
  EXPECT_TRUE(chunks.ok()) << chunks.status().ToString();
  if (!chunks.ok()) return nullptr;
  for (const auto& chunk : *chunks) {
    EXPECT_TRUE(chunk->type()->Equals(*column.type()));
    EXPECT_TRUE(chunk->ValidateFull().ok()) << chunk->ValidateFull().ToString();
  }
  return std::make_shared<arrow::ChunkedArray>(*chunks, column.type());
}

// A column of two chunks, the second a slice with an offset, holding nulls.
std::shared_ptr<arrow::ChunkedArray> TwoChunks(const std::shared_ptr<arrow::DataType>& type,
                                               const std::string& first,
                                               const std::string& second) {
  auto sliced = testing::ArrayFromJSON(type, second)->Slice(1);
  return std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{testing::ArrayFromJSON(type, first), sliced}, type);
}

TEST(GatherRowsTest, FixedWidthRowsAcrossChunksWithNullRowsAndNullSources) {
  const std::vector<ChunkedIndex> rows = {{1, 2}, {0, 0}, kNull, {1, 0}, {0, 2}, {1, 2}, {0, 1}};
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::string first, second, want;
  };
  for (const Case& c : std::vector<Case>{
           {arrow::int8(), "[1, null, 3]", "[9, 10, 11, 12]", "[12, 1, null, 10, 3, 12, null]"},
           {arrow::int16(), "[1, 2, 3]", "[9, null, 11, 12]", "[12, 1, null, null, 3, 12, 2]"},
           {arrow::int64(), "[1, 2, 3]", "[9, 10, 11, 12]", "[12, 1, null, 10, 3, 12, 2]"},
           {arrow::float64(), "[-0.0, 2.5, NaN]", "[0, 1, 2, 3]", "[3, -0.0, null, 1, NaN, 3, 2.5]"},
           {arrow::timestamp(arrow::TimeUnit::NANO), "[1, 2, 3]", "[9, 10, 11, null]",
            "[null, 1, null, 10, 3, null, 2]"}}) {
    SCOPED_TRACE(c.type->ToString());
    auto got = GatherByRows(*TwoChunks(c.type, c.first, c.second), rows, true);
    auto want = testing::ChunkedFromJSON(c.type, {c.want});
    EXPECT_TRUE(got->Equals(*want, arrow::EqualOptions::Defaults().nans_equal(true)))
        << got->ToString();
  }
  // Raw bits travel unchanged: -0.0 keeps its sign.
  auto zero = GatherByRows(*testing::ChunkedFromJSON(arrow::float64(), {"[-0.0]"}), {{0, 0}}, false);
  EXPECT_TRUE(std::signbit(std::static_pointer_cast<arrow::DoubleArray>(zero->chunk(0))->Value(0)));
}

TEST(GatherRowsTest, ValidityOnlyWhereANullIsWritten) {
  auto column = testing::ChunkedFromJSON(arrow::int32(), {"[1, 2, 3]"});
  auto got = GatherByRows(*column, {{0, 2}, {0, 0}}, true);
  EXPECT_EQ(got->chunk(0)->null_count(), 0);
  EXPECT_EQ(got->chunk(0)->data()->buffers[0], nullptr);
  got = GatherByRows(*column, {{0, 2}, kNull}, true);
  EXPECT_EQ(got->chunk(0)->null_count(), 1);
}

TEST(GatherRowsTest, StringsOfEveryLengthAroundTheShortCopy) {
  // The last string of each chunk ends its bytes, so a short copy there must not read on.
  std::vector<std::string> values;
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
    ASSERT_TRUE(builder->AppendNull().ok());
    std::shared_ptr<arrow::Array> first;
    ASSERT_TRUE(builder->Finish(&first).ok());
    auto column = std::make_shared<arrow::ChunkedArray>(
        arrow::ArrayVector{first, testing::ArrayFromJSON(type, R"(["zz", "x", null, "yyyyyyyyyyyyyyyyy"])")->Slice(1)},
        type);
    std::vector<ChunkedIndex> rows;
    std::string want = "[";
    for (uint32_t i = 21; i-- > 0;) {
      rows.push_back({0, i});
      want += "\"" + values[i] + "\", ";
      if (i % 5 == 0) {
        rows.push_back(kNull);
        want += "null, ";
      }
    }
    rows.insert(rows.end(), {{1, 2}, {1, 1}, {0, 21}, {1, 0}, {0, 20}});
    want += R"("yyyyyyyyyyyyyyyyy", null, null, "x", ")" + values[20] + "\"]";
    EXPECT_TRUE(GatherByRows(*column, rows, true)->Equals(*testing::ChunkedFromJSON(type, {want})));
  }
}

TEST(GatherRowsTest, ColumnsTooLargeForTheCacheLoadTheirRowsAhead) {
  // Above the cache threshold the gather loads rows ahead of their copy; every row still
  // lands where it is named, null rows and a null source row included.
  constexpr int64_t kRows = 50000;
  arrow::Int64Builder numbers;
  arrow::StringBuilder strings;
  for (int64_t i = 0; i < kRows; ++i) {
    ASSERT_TRUE(i == 7 ? numbers.AppendNull().ok() : numbers.Append(i * 3).ok());
    ASSERT_TRUE(strings.Append(std::string(static_cast<size_t>(i % 23), static_cast<char>('a' + i % 26))).ok());
  }
  std::shared_ptr<arrow::Array> n, s;
  ASSERT_TRUE(numbers.Finish(&n).ok());
  ASSERT_TRUE(strings.Finish(&s).ok());
  // The rows backwards, with null rows or without them.
  for (const bool null_rows : {true, false}) {
    std::vector<ChunkedIndex> rows;
    for (int64_t i = kRows; i-- > 0;) {
      rows.push_back(null_rows && i % 1000 == 0 ? kNull : ChunkedIndex{0, static_cast<uint32_t>(i)});
    }
    for (const auto& source : {n, s}) {
      SCOPED_TRACE(source->type()->ToString() + (null_rows ? " with null rows" : ""));
      auto column = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{source});
      auto got = GatherByRows(*column, rows, null_rows);
      ASSERT_EQ(got->num_chunks(), 1);
      const auto& out = *got->chunk(0);
      for (size_t k = 0; k < rows.size(); ++k) {
        if (rows[k].chunk < 0) {
          EXPECT_TRUE(out.IsNull(static_cast<int64_t>(k)));
          continue;
        }
        auto want = source->GetScalar(rows[k].row), have = out.GetScalar(static_cast<int64_t>(k));
        ASSERT_TRUE((*have)->Equals(**want)) << k;
      }
    }
  }
}

TEST(GatherRowsTest, StringChunksCutAtTheByteLimit) {
  auto column = testing::ChunkedFromJSON(arrow::utf8(), {R"(["abc", "de", "fgh", "", "longer than five"])"});
  auto got = GatherByRows(*column, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 0}}, false, 5);
  EXPECT_EQ(testing::ChunkLengths(*got), (std::vector<int64_t>{2, 2, 1, 1}));
  EXPECT_TRUE(got->Equals(*testing::ChunkedFromJSON(
      arrow::utf8(), {R"(["abc", "de", "fgh", "", "longer than five", "abc"])"})));
  // Chunks cut at rows that start no validity byte keep their nulls and null rows.
  auto nullable = testing::ChunkedFromJSON(arrow::large_utf8(), {R"(["abc", null, "fgh"])", R"(["de", "xy"])"});
  got = GatherByRows(*nullable, {{0, 0}, kNull, {1, 0}, {0, 1}, {0, 2}, kNull, {1, 1}, {0, 0}, {0, 1}, {1, 0}}, true, 5);
  EXPECT_EQ(testing::ChunkLengths(*got), (std::vector<int64_t>{4, 3, 3}));
  EXPECT_TRUE(got->Equals(*testing::ChunkedFromJSON(
      arrow::large_utf8(), {R"(["abc", null, "de", null, "fgh", null, "xy", "abc", null, "de"])"})));
}

// Sources in the cache and beyond it, strings longer than the column's mean (the bytes grow),
// a limit that cuts many chunks, a string alone over the limit followed by an empty one, null
// rows and null sources: the values land in order and each chunk is cut before the first row
// that would take its bytes past the limit.
TEST(GatherRowsTest, StringChunksGrowAndCutOnEveryPath) {
  constexpr int64_t kLimit = 1000;
  for (const int64_t source_rows : {int64_t{300}, int64_t{50000}}) {
    SCOPED_TRACE("source rows " + std::to_string(source_rows));
    std::mt19937_64 rng(static_cast<uint64_t>(source_rows));
    arrow::StringBuilder builder;
    std::vector<std::string> values;
    for (int64_t i = 0; i < source_rows; ++i) {
      // Mostly short strings; every tenth long, one over the limit, one null, one empty.
      const size_t length = i == 5 ? kLimit + 1 : i == 6 ? 0 : i % 10 == 0 ? 200 + rng() % 100 : rng() % 8;
      values.push_back(std::string(length, static_cast<char>('a' + i % 26)));
      ASSERT_TRUE((i == 3 ? builder.AppendNull() : builder.Append(values.back())).ok());
    }
    std::shared_ptr<arrow::Array> source;
    ASSERT_TRUE(builder.Finish(&source).ok());
    const auto column = std::make_shared<arrow::ChunkedArray>(
        arrow::ArrayVector{source->Slice(0, 100), source->Slice(100)});
    const auto at = [&](int64_t row) {
      return row < 100 ? ChunkedIndex{0, static_cast<uint32_t>(row)} : ChunkedIndex{1, static_cast<uint32_t>(row - 100)};
    };
    std::vector<ChunkedIndex> rows;
    std::vector<int64_t> sources;  // -1 for a null row
    const auto add = [&](int64_t row) {
      rows.push_back(row < 0 ? kNull : at(row));
      sources.push_back(row);
    };
    for (int k = 0; k < 3000; ++k) {
      if (k == 100) {
        for (int64_t row : {5, 6, 3, -1, 0}) add(row);  // over the limit alone, then empty, null, null row
      }
      const uint64_t pick = rng() % 20;
      add(pick == 0 ? -1 : pick < 10 ? static_cast<int64_t>(rng() % static_cast<uint64_t>(source_rows)) / 10 * 10
                                     : static_cast<int64_t>(rng() % static_cast<uint64_t>(source_rows)));
    }
    // The chunk lengths the rule gives: a row that takes bytes past the limit starts a chunk,
    // unless it is the chunk's first.
    std::vector<int64_t> want_lengths{0};
    int64_t bytes = 0;
    arrow::StringBuilder want_builder;
    for (int64_t row : sources) {
      const bool null = row < 0 || row == 3;
      const auto length = static_cast<int64_t>(null ? 0 : values[static_cast<size_t>(row)].size());
      if (row >= 0 && bytes + length > kLimit && want_lengths.back() > 0) {
        want_lengths.push_back(0);
        bytes = 0;
      }
      bytes += length;
      ++want_lengths.back();
      ASSERT_TRUE((null ? want_builder.AppendNull() : want_builder.Append(values[static_cast<size_t>(row)])).ok());
    }
    std::shared_ptr<arrow::Array> want;
    ASSERT_TRUE(want_builder.Finish(&want).ok());
    auto got = GatherByRows(*column, rows, true, kLimit);
    EXPECT_EQ(testing::ChunkLengths(*got), want_lengths);
    testing::ExpectSameValues(*got, arrow::ChunkedArray(want));
  }
}

TEST(GatherRowsTest, NoRowsAndTypesWithoutAGather) {
  for (const auto& type : {arrow::int32(), arrow::utf8()}) {
    auto column = testing::ChunkedFromJSON(type, {"[]"});
    auto got = GatherRows(*column, nullptr, 0, false);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0]->length(), 0);
    EXPECT_TRUE((*got)[0]->type()->Equals(*type));
  }
  auto lists = testing::ChunkedFromJSON(arrow::list(arrow::int32()), {"[[1]]"});
  const ChunkedIndex row{0, 0};
  EXPECT_TRUE(GatherRows(*lists, &row, 1, false).status().IsNotImplemented());
  EXPECT_FALSE(IsGatherable(*arrow::boolean()));
}

}  // namespace
}  // namespace zuna::internal
