#include "zuna/src/zuna/rows/gather.h"

#include <cstdint>
#include <random>
#include <string>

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
    for (const auto& position_type : {arrow::uint32(), arrow::int64()}) {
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

}  // namespace
}  // namespace zuna::internal
