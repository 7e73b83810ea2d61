/*
 * Tests the coding of float group keys, in which 0.0, -0.0 and NaN each form a group of their own.
 * CodeArrowFloatKeys replaces such a key's array in place with int32 codes in sorted order and
 * returns the labels behind them; after grouping, LabelCodedKeys turns the codes in the group
 * columns back into floats. The columns say which kind of key each array is, so both vectors must
 * be in the same order.
 */
#include "velocane/backends/zuna/groupby/arrow_float_keys.h"

#include <cmath>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe::groupby {
namespace {

using testing::Chunked;
using testing::Name;

// A float key of pd.ArrowDtype (`arrow_storage`) or of pandas' Float64.
std::shared_ptr<Column> FloatKey(const std::shared_ptr<arrow::DataType>& type, const std::vector<std::string>& chunks,
                                 bool arrow_storage = true) {
  auto column = ChunkedArrayColumn::Make(Name("z"), Chunked(type, chunks), /*nullable=*/true);
  column->pyarrow_storage = arrow_storage;
  return column;
}

// "-0", "0", "nan", "null" or the number, for each value.
std::vector<std::string> Shown(const arrow::ChunkedArray& values) {
  std::vector<std::string> out;
  for (const auto& chunk : values.chunks()) {
    const auto& doubles = static_cast<const arrow::DoubleArray&>(*chunk);
    for (int64_t i = 0; i < doubles.length(); ++i) {
      const double v = doubles.Value(i);
      // Both zeros compare equal to 0, so only the sign bit tells them apart. The cast to int
      // drops fractions, so this suits whole numbers only.
      out.push_back(doubles.IsNull(i) ? "null" : std::isnan(v) ? "nan" : v == 0 ? (std::signbit(v) ? "-0" : "0")
                                                                                : std::to_string(static_cast<int>(v)));
    }
  }
  return out;
}

TEST(CodeArrowFloatKeysTest, CodesInSortedOrderOfBitsAndLabelsBack) {
  // (over two chunks: 0.0 first of the zeros, a NaN after the numbers, the missing key missing)
  const ColumnVector columns = {FloatKey(arrow::float64(), {"[0.0, NaN, null]", "[-0.0, 1.0, -1.0, 0.0]"})};
  // Sorted, the distinct keys are -1, 0.0, -0.0, 1 and NaN, which get codes 0 to 4. The zeros
  // stand in order of first appearance, and 0.0 is met first, in the first chunk.
  ChunkedArrayVector arrays = {Chunked(arrow::float64(), {"[0.0, NaN, null]", "[-0.0, 1.0, -1.0, 0.0]"})};
  ASSERT_OK_AND_ASSIGN_ZB(coded, CodeArrowFloatKeys(columns, arrays));
  ASSERT_EQ(coded.size(), 1u);
  EXPECT_EQ(coded[0].key, 0u);
  // ChunkedArray equality disregards chunk boundaries, so one expected chunk can stand for both.
  EXPECT_TRUE(arrays[0]->Equals(*Chunked(arrow::int32(), {"[1, 4, null, 2, 3, 0, 1]"})));
  // Stands in for the key column a grouping would give: one row per code, and a null for the
  // missing key.
  ChunkedArrayVector groups = {Chunked(arrow::int32(), {"[0, 1, 2, 3, 4, null]"})};
  ASSERT_TRUE(LabelCodedKeys(coded, groups).ok());
  EXPECT_EQ(Shown(*groups[0]), (std::vector<std::string>{"-1", "0", "-0", "1", "nan", "null"}));
}

TEST(CodeArrowFloatKeysTest, NegativeZeroFirstSortsFirstOfTheZeros) {
  const ColumnVector columns = {FloatKey(arrow::float32(), {"[1.5, -0.0, 0.0]"})};
  ChunkedArrayVector arrays = {Chunked(arrow::float32(), {"[1.5, -0.0, 0.0]"})};
  ASSERT_OK_AND_ASSIGN_ZB(coded, CodeArrowFloatKeys(columns, arrays));
  ASSERT_EQ(coded.size(), 1u);
  // Here -0.0 appears before 0.0 and takes code 0, the reverse of the previous test.
  EXPECT_TRUE(arrays[0]->Equals(*Chunked(arrow::int32(), {"[2, 0, 1]"})));
  // The labels keep the key's own width; a float32 key must not come back as float64.
  ASSERT_EQ(coded[0].labels->type()->id(), arrow::Type::FLOAT);
  const auto& labels = static_cast<const arrow::FloatArray&>(*coded[0].labels);
  EXPECT_TRUE(std::signbit(labels.Value(0)));
  EXPECT_FALSE(std::signbit(labels.Value(1)));
}

TEST(CodeArrowFloatKeysTest, OtherKeysGoAsTheyAre) {
  // NumPy's and pandas' own floats group by value; Arrow's without a -0.0 or a NaN need no codes.
  const auto zeros = Chunked(arrow::float64(), {"[0.0, -0.0, null]"});
  const ColumnVector columns = {FloatKey(arrow::float64(), {"[0.0, -0.0, null]"}, /*arrow_storage=*/false),
                                FloatKey(arrow::float64(), {"[0.0, 2.5, null]"}),
                                ChunkedArrayColumn::Make(Name("k"), Chunked(arrow::int64(), {"[1, 2, 3]"}))};
  ChunkedArrayVector arrays = {zeros, Chunked(arrow::float64(), {"[0.0, 2.5, null]"}),
                               Chunked(arrow::int64(), {"[1, 2, 3]"})};
  const ChunkedArrayVector before = arrays;
  ASSERT_OK_AND_ASSIGN_ZB(coded, CodeArrowFloatKeys(columns, arrays));
  EXPECT_TRUE(coded.empty());
  // Compares pointers: an array that needs no codes has to be the very same object, not an equal
  // copy.
  for (size_t i = 0; i < arrays.size(); ++i) EXPECT_EQ(arrays[i], before[i]);
}

}  // namespace
}  // namespace zunabe::groupby
