/*
 * Builds arrays and chunked columns from a start and step, a list of values, a repeated scalar or
 * nulls, and compares them with arrays parsed from JSON. Chunk lengths are checked separately,
 * because ChunkedArray::Equals ignores where chunks end. A layout column passes on its chunk
 * lengths; without one, the ranges take one chunk per pool thread or a single chunk, depending on
 * the parallel flag. Impossible lengths, null positions and types must come back as Invalid.
 */
#include "zuna/src/zuna/column/constructors.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;
using testing::ChunkLengths;
using testing::ScopedPoolCapacity;

TEST(MakeArrayIota, CountsAndWrapsInTheElementType) {
  EXPECT_TRUE((*MakeArrayIota<int64_t>(3, -1))->Equals(ArrayFromJSON(arrow::int64(), "[-1, 0, 1]")));
  EXPECT_TRUE((*MakeArrayIota<uint64_t>(2, 7))->Equals(ArrayFromJSON(arrow::uint64(), "[7, 8]")));
  auto empty = *MakeArrayIota<int64_t>(0, 5);
  EXPECT_EQ(empty->length(), 0);
  EXPECT_TRUE(empty->type()->Equals(*arrow::int64()));

  // int8 ends at 127, so row 128 holds 128 - 256 = -128 and row 199 holds 199 - 256 = -57.
  auto wrapped = std::static_pointer_cast<arrow::Int8Array>(*MakeArrayIota<int8_t>(200, 0));
  ASSERT_EQ(wrapped->length(), 200);
  EXPECT_EQ(wrapped->null_count(), 0);
  EXPECT_EQ(wrapped->Value(127), 127);
  EXPECT_EQ(wrapped->Value(128), -128);
  EXPECT_EQ(wrapped->Value(199), -57);
  // The count passes INT64_MAX and goes on at INT64_MIN. Signed overflow is undefined in C++, so
  // the addition cannot simply be done in int64_t.
  EXPECT_TRUE((*MakeArrayIota<int64_t>(2, INT64_MAX))
                  ->Equals(ArrayFromJSON(arrow::int64(), "[9223372036854775807, -9223372036854775808]")));
}

TEST(MakeArrayOfRange, StepsFromStart) {
  // Row i is start + i * step, so the last of the five rows is 10 + 4 * -2 = 2.
  EXPECT_TRUE((*MakeArrayOfRange<int64_t>(5, 10, -2))
                  ->Equals(ArrayFromJSON(arrow::int64(), "[10, 8, 6, 4, 2]")));
  EXPECT_TRUE((*MakeArrayOfRange<int8_t>(3, 4, 0))->Equals(ArrayFromJSON(arrow::int8(), "[4, 4, 4]")));
  // The step is signed even when the elements are not: -1 counts an unsigned column down.
  EXPECT_TRUE((*MakeArrayOfRange<uint64_t>(3, 10, -1))
                  ->Equals(ArrayFromJSON(arrow::uint64(), "[10, 9, 8]")));
  // Arrow lengths are int64, so this count has to be refused before a cast turns it into -1.
  EXPECT_TRUE(MakeArrayIota<int64_t>(UINT64_MAX, 0).status().IsInvalid());
}

TEST(MakeArray, Int64AndStringsInOrder) {
  // The second argument lists the null positions: position 1 hides the -1. In the next check the
  // array has one row, so position 1 is already past its end.
  EXPECT_TRUE((*MakeArray<int64_t>({3, -1}, {1}))->Equals(ArrayFromJSON(arrow::int64(), "[3, null]")));
  EXPECT_TRUE(MakeArray<int64_t>({3}, {1}).status().IsInvalid());
  auto texts = *MakeChunkedArray(std::vector<std::string>{"b", "", "a"});
  EXPECT_EQ(texts->num_chunks(), 1);
  EXPECT_TRUE(texts->chunk(0)->Equals(ArrayFromJSON(arrow::utf8(), R"(["b", "", "a"])")));
  // With no value to look at, the column type comes from the element type of the vector.
  auto counts = *MakeChunkedArray(std::vector<int64_t>{});
  EXPECT_EQ(counts->length(), 0);
  EXPECT_TRUE(counts->type()->Equals(*arrow::int64()));
}

TEST(MakeArrayBool, SetsValuesAndNulls) {
  auto array = *MakeArray<bool>({true, false, true}, {1});
  EXPECT_TRUE(array->Equals(ArrayFromJSON(arrow::boolean(), "[true, null, true]")));
  EXPECT_EQ(array->null_count(), 1);
  // A position may be listed twice; it still nulls just its one row.
  EXPECT_TRUE((*MakeArray<bool>({false, true}, {0, 0}))
                  ->Equals(ArrayFromJSON(arrow::boolean(), "[null, true]")));
  EXPECT_EQ((*MakeArray<bool>({}, {}))->length(), 0);
  // Positions outside the array are refused, not written.
  for (int64_t position : {-1, 3, 64}) {
    // Position 3 is the first one past the end, though its bit would still fit into the first
    // validity byte. Position 64 would land in the ninth byte.
    EXPECT_TRUE(MakeArray<bool>({true, false, true}, {position}).status().IsInvalid());
  }
}

TEST(MakeChunkedArray, WithoutLayoutOneChunkOrOneChunkPerPoolThread) {
  for (int capacity : testing::kCapacities) {
    SCOPED_TRACE(capacity);
    ScopedPoolCapacity pinned(capacity);
    auto iota = *MakeChunkedArrayIota(10, 100, /*parallel=*/true);
    // The number of chunks follows the pool, not the rows, so it holds even when there are more
    // threads than rows.
    ASSERT_EQ(iota->num_chunks(), capacity);
    EXPECT_TRUE(iota->Equals(*ChunkedFromJSON(
        arrow::int64(), {"[100, 101, 102, 103, 104, 105, 106, 107, 108, 109]"})));
    // Rows per chunk are rounded up, which leaves the shortfall to the last chunks. A capacity of
    // 4 gives (10 + 3) / 4 = 3 and lengths 3, 3, 3, 1. A capacity of 12 gives 1, and the last two
    // chunks are empty; the max below keeps their expected length from going negative.
    const int64_t rows = (10 + capacity - 1) / capacity;
    for (int i = 0; i < capacity; ++i) {
      EXPECT_EQ(iota->chunk(i)->length(), std::max<int64_t>(0, std::min(rows, 10 - i * rows)));
    }

    auto range = *MakeChunkedArrayOfRange(5, 10, -2, /*parallel=*/true);
    EXPECT_EQ(range->num_chunks(), capacity);
    EXPECT_TRUE(range->Equals(*ChunkedFromJSON(arrow::int64(), {"[10, 8, 6, 4, 2]"})));

    auto empty = *MakeChunkedArrayIota(0, 5, /*parallel=*/true);
    // No rows still means one empty chunk per thread, not a column without chunks.
    EXPECT_EQ(ChunkLengths(*empty), std::vector<int64_t>(capacity, 0));
  }
  ScopedPoolCapacity pinned(4);
  EXPECT_EQ(ChunkLengths(**MakeChunkedArrayIota(10, 100, true)),
            (std::vector<int64_t>{3, 3, 3, 1}));
  // Without the parallel flag the capacity of 4 has no effect, and even zero rows give one chunk.
  EXPECT_EQ(ChunkLengths(**MakeChunkedArrayIota(10, 100, false)), std::vector<int64_t>{10});
  EXPECT_EQ(ChunkLengths(**MakeChunkedArrayIota(0, 5, false)), std::vector<int64_t>{0});
  EXPECT_TRUE((*MakeChunkedArrayOfRange(3, 0, 0, false))
                  ->Equals(*ChunkedFromJSON(arrow::int64(), {"[0, 0, 0]"})));
  EXPECT_TRUE(MakeChunkedArrayIota(-1, 0, true).status().IsInvalid());
  EXPECT_TRUE(MakeChunkedArrayOfRange(-3, 0, 1, false).status().IsInvalid());
}

TEST(MakeChunkedArray, WithLayoutCopiesItsChunkLengths) {
  auto layout = ChunkedFromJSON(arrow::utf8(), {R"(["a", "b"])", "[]", R"(["c", "d", "e"])"});
  const std::vector<int64_t> lengths = {2, 0, 3};
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel);
    // The layout lends its chunk lengths only; its strings play no part. Counting runs on across
    // chunks: the first holds 7 and 8, the empty one uses up no number, and the last starts at 9.
    auto iota = *MakeChunkedArrayIota(layout, 7, parallel);
    EXPECT_EQ(ChunkLengths(*iota), lengths);
    EXPECT_TRUE(iota->Equals(*ChunkedFromJSON(arrow::int64(), {"[7, 8, 9, 10, 11]"})));

    auto constant = *MakeChunkedArrayFromScalar(arrow::DoubleScalar(1.5), layout, parallel);
    EXPECT_EQ(ChunkLengths(*constant), lengths);
    EXPECT_TRUE(constant->Equals(*ChunkedFromJSON(arrow::float64(), {"[1.5, 1.5, 1.5, 1.5, 1.5]"})));

    auto nulls = *MakeChunkedArrayOfNull(layout, arrow::int16(), parallel);
    EXPECT_EQ(ChunkLengths(*nulls), lengths);
    EXPECT_EQ(nulls->null_count(), 5);
    EXPECT_TRUE(nulls->type()->Equals(*arrow::int16()));

    // A layout without chunks gives a column without chunks of the known type.
    auto no_chunks = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::int8());
    auto empty_constant = *MakeChunkedArrayFromScalar(arrow::Int32Scalar(3), no_chunks, parallel);
    EXPECT_EQ(empty_constant->num_chunks(), 0);
    EXPECT_TRUE(empty_constant->type()->Equals(*arrow::int32()));
    auto empty_iota = *MakeChunkedArrayIota(no_chunks, 0, parallel);
    EXPECT_EQ(empty_iota->num_chunks(), 0);
    EXPECT_TRUE(empty_iota->type()->Equals(*arrow::int64()));
    auto empty_nulls = *MakeChunkedArrayOfNull(no_chunks, arrow::utf8(), parallel);
    EXPECT_EQ(empty_nulls->num_chunks(), 0);
    EXPECT_TRUE(empty_nulls->type()->Equals(*arrow::utf8()));
  }
}

TEST(MakeChunkedArray, WithLengthIsOneChunk) {
  auto constant = *MakeChunkedArrayFromScalar(arrow::StringScalar("x"), 3);
  EXPECT_TRUE(constant->Equals(*ChunkedFromJSON(arrow::utf8(), {R"(["x", "x", "x"])"})));
  // A null type pointer gives a column of arrow::null(), whose rows all count as null.
  auto nulls = *MakeChunkedArrayOfNull(4, nullptr);
  EXPECT_EQ(ChunkLengths(*nulls), std::vector<int64_t>{4});
  EXPECT_TRUE(nulls->type()->Equals(*arrow::null()));
  EXPECT_EQ(nulls->null_count(), 4);
  EXPECT_TRUE(MakeChunkedArrayFromScalar(arrow::Int8Scalar(1), -1).status().IsInvalid());
  EXPECT_TRUE(MakeChunkedArrayOfNull(-1, arrow::int8()).status().IsInvalid());
}

TEST(MakeEmptyDictionaryArray, KeepsTheDictionary) {
  auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  auto dictionary = ArrayFromJSON(arrow::utf8(), R"(["a", "b"])");
  auto array = *internal::MakeEmptyDictionaryArray(type, dictionary);
  EXPECT_EQ(array->length(), 0);
  EXPECT_TRUE(array->type()->Equals(*type));
  // No index refers to the dictionary, yet both its values must still be attached to the empty
  // array.
  EXPECT_TRUE(static_cast<const arrow::DictionaryArray&>(*array).dictionary()->Equals(dictionary));
  // The first argument has to be a dictionary type; the type of the dictionary's values alone is
  // refused.
  EXPECT_TRUE(internal::MakeEmptyDictionaryArray(arrow::utf8(), dictionary).status().IsInvalid());
}

}  // namespace
}  // namespace zuna
