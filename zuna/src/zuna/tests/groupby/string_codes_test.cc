#include "zuna/src/zuna/groupby/string_codes.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include <algorithm>
#include <string>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using internal::EncodeStrings;
using testing::ChunkedFromJSON;

// Codes that decode to the column's values, each distinct value once and used, with the
// number of its rows.
void ExpectCodesOf(const std::shared_ptr<arrow::ChunkedArray>& column, bool use_threads,
                   const std::string& label) {
  auto coded = EncodeStrings(column, use_threads);
  ASSERT_TRUE(coded.ok()) << label << ": " << coded.status().ToString();
  const auto& distinct = coded->distinct;
  ASSERT_EQ(static_cast<int64_t>(coded->codes.size()), column->length()) << label;
  std::vector<std::string_view> sorted(distinct.begin(), distinct.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << label << ": a value twice";
  // Values read from the arrays in place: a scalar or a set entry per row made this check the
  // test's whole cost.
  std::vector<int32_t> rows_of(distinct.size());
  size_t valid_rows = 0;
  int64_t row = 0;
  for (const auto& chunk : column->chunks()) {
    const bool large = chunk->type_id() == arrow::Type::LARGE_STRING;
    for (int64_t i = 0; i < chunk->length(); ++i, ++row) {
      const auto code = static_cast<size_t>(coded->codes[row]);
      if (chunk->IsNull(i)) {
        EXPECT_EQ(code, distinct.size()) << label << " row " << row;
        continue;
      }
      ASSERT_LT(code, distinct.size()) << label << " row " << row;
      const std::string_view value = large ? static_cast<const arrow::LargeStringArray&>(*chunk).GetView(i)
                                           : static_cast<const arrow::StringArray&>(*chunk).GetView(i);
      EXPECT_EQ(distinct[code], value) << label << " row " << row;
      ++rows_of[code];
      if (coded->in_row_order) {
        EXPECT_EQ(code, valid_rows) << label << " row " << row;
      }
      ++valid_rows;
    }
  }
  EXPECT_EQ(std::count(rows_of.begin(), rows_of.end(), 0), 0) << label << ": a value no row holds";
  EXPECT_EQ(coded->counts, rows_of) << label;
}

// "v<row % period>" in chunks of `chunk` rows, null every 11th row; with `pad`, each text
// starts with row % 41 letters.
template <typename Builder = arrow::StringBuilder>
std::shared_ptr<arrow::ChunkedArray> Repeating(int64_t rows, int64_t period, int64_t chunk,
                                               bool pad = false) {
  arrow::ArrayVector chunks;
  for (int64_t begin = 0; begin < rows; begin += chunk) {
    Builder builder;
    for (int64_t row = begin; row < std::min(rows, begin + chunk); ++row) {
      EXPECT_TRUE((row % 11 == 3 ? builder.AppendNull()
                                 : builder.Append(std::string(pad ? row % 41 : 0, 'x') + "v" +
                                                  std::to_string(row % period)))
                      .ok());
    }
    chunks.push_back(*builder.Finish());
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), Builder().type());
}

// Rows "a", null, "b", null repeated `times` times, whose null rows keep bytes: "zzz" (a text
// no valid row holds) and "a"; sliced past its first row.
std::shared_ptr<arrow::ChunkedArray> NullsOverBytes(int times) {
  std::string data;
  std::vector<int32_t> offsets = {0};
  arrow::TypedBufferBuilder<bool> validity;
  for (int t = 0; t < times; ++t) {
    for (const char* text : {"a", "zzz", "b", "a"}) {
      data += text;
      offsets.push_back(static_cast<int32_t>(data.size()));
    }
    for (const bool valid : {true, false, true, false}) EXPECT_TRUE(validity.Append(valid).ok());
  }
  const int64_t rows = 4 * times;
  auto array = std::make_shared<arrow::StringArray>(
      rows, arrow::Buffer::FromVector(offsets), arrow::Buffer::FromString(data),
      *validity.Finish(), 2 * times);
  return std::make_shared<arrow::ChunkedArray>(array->Slice(1));
}

TEST(EncodeStrings, CodesDecodeToTheValuesWhateverThePoolCapacity) {
  const std::vector<std::pair<std::string, std::shared_ptr<arrow::ChunkedArray>>> columns = {
      {"chunks with nulls and empty texts",
       ChunkedFromJSON(arrow::utf8(), {R"(["a", null, "", "b"])", "[]", R"(["b", "a", null, ""])"})},
      {"large_utf8", ChunkedFromJSON(arrow::large_utf8(), {R"(["x", "y"])", R"(["y", null, "x"])"})},
      {"all null", ChunkedFromJSON(arrow::utf8(), {"[null, null]", "[null]"})},
      {"no rows", ChunkedFromJSON(arrow::utf8(), {"[]"})},
      {"no chunks", std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::utf8())},
      {"few values", Repeating(2000, 7, 300)},
      {"mostly distinct", Repeating(2000, 1500, 170)},
      // Past the row count where the cardinality estimate samples: coded by hash partitions.
      {"many distinct values", Repeating(200000, 150000, 30000)},
      {"every value once", Repeating(100000, 100000, 30000)->Slice(5, 99990)},
      {"a sliced chunk", Repeating(2000, 40, 2000)->Slice(13, 1900)},
      {"many distinct large_utf8 values, sliced",
       Repeating<arrow::LargeStringBuilder>(200000, 190000, 70000)->Slice(7, 199990)},
      // Texts of every length up to 40 bytes, which the hash reads in different ways.
      {"long and short texts", Repeating(40000, 39000, 9000, /*pad=*/true)->Slice(1)},
      {"few long and short texts", Repeating(40000, 300, 9000, /*pad=*/true)},
      // Bytes under null rows are no value of the column.
      {"null rows over bytes", NullsOverBytes(3)},
      {"many null rows over bytes", NullsOverBytes(30000)},
  };
  for (const int capacity : {1, 2, 4, 8}) {
    testing::ScopedPoolCapacity pinned(capacity);
    for (const auto& [label, column] : columns) {
      ExpectCodesOf(column, true, label + " at capacity " + std::to_string(capacity));
    }
  }
  for (const auto& [label, column] : columns) ExpectCodesOf(column, false, label + " serially");
}

TEST(EncodeStrings, CodesEveryValueOnceInRowOrderWhenAllAreDistinct) {
  testing::ScopedPoolCapacity pinned(4);
  auto coded = EncodeStrings(Repeating(100000, 100000, 30000)->Slice(5), true);
  ASSERT_TRUE(coded.ok()) << coded.status().ToString();
  EXPECT_TRUE(coded->in_row_order);
  EXPECT_FALSE(EncodeStrings(Repeating(100000, 99000, 30000), true)->in_row_order);
}

TEST(LooksAllDistinct, SamplesLongColumnsOnly) {
  EXPECT_TRUE(internal::LooksAllDistinct(Repeating(100000, 100000, 30000)));
  EXPECT_FALSE(internal::LooksAllDistinct(Repeating(100000, 5000, 30000)));
  EXPECT_FALSE(internal::LooksAllDistinct(Repeating(30000, 30000, 30000)));
  EXPECT_FALSE(internal::LooksAllDistinct(ChunkedFromJSON(arrow::binary(), {R"(["a"])"})));
}

TEST(EncodeStrings, RefusesOtherTypes) {
  auto coded = EncodeStrings(ChunkedFromJSON(arrow::binary(), {R"(["a"])"}), true);
  ASSERT_FALSE(coded.ok());
  EXPECT_TRUE(coded.status().IsTypeError()) << coded.status().ToString();
}

}  // namespace
}  // namespace zuna
