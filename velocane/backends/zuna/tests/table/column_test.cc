/*
 * Tests the two column kinds side by side: RangeColumn, which stores start, stop and step and
 * computes its values, and ChunkedArrayColumn, which wraps Arrow data. Much of it checks that both
 * behave alike through the shared Column interface, with the same slicing limits, error texts and
 * distinct values. The Range tests come first because the column tests build on its length and
 * value arithmetic. Inputs at the ends of int64 recur throughout, since products and sums of
 * offset, length and step can leave int64 even where the final result fits. The last tests cover
 * free functions for equality, null filling and whole-column slices.
 */
#include "velocane/backends/zuna/table/column.h"

#include <limits>

#include <arrow/api.h>
#include <arrow/util/byte_size.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe {
namespace {

using testing::Chunked;
using testing::Int64Values;
using testing::Name;

// The int64 limits, used where an intermediate sum, product or negation would overflow.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Uses EXPECT because gtest's fatal ASSERT macros can only be used in functions that return void.
std::vector<int64_t> Materialise(const Range& range) {
  auto array = range.ToChunkedArray();
  EXPECT_TRUE(array.ok()) << array.status().ToString();
  return Int64Values(*array);
}

TEST(RangeTest, LengthsAndValues) {
  struct Case {
    Range range;
    std::vector<int64_t> values;
  };
  // Stop is exclusive and need not be hit: 0, 10, 3 ends at 9, and 10, 0, -3 ends at 1. A step
  // pointing away from stop, or a step of zero, gives an empty range and no error.
  const Case cases[] = {
      {{0, 10, 3}, {0, 3, 6, 9}},   {{10, 0, -3}, {10, 7, 4, 1}}, {{5, 5, 1}, {}},
      {{0, 10, -1}, {}},            {{0, 10, 0}, {}},             {{0, 3, 1}, {0, 1, 2}},
      {{-2, 3, 2}, {-2, 0, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.ToString());
    EXPECT_EQ(c.range.Length(), static_cast<int64_t>(c.values.size()));
    EXPECT_EQ(Materialise(c.range), c.values);
  }
}

TEST(RangeTest, LengthNeverOverflows) {
  // The length formula leaves int64 on the way for these.
  EXPECT_EQ((Range{kMin, kMax, kMax}.Length()), 3);                     // MIN, -1, MAX-1
  // MAX + MIN is -1, and another step of MIN would fall below int64, so there are two values.
  EXPECT_EQ((Range{kMax, kMin, kMin}.Length()), 2);                     // MAX, -1
  EXPECT_EQ((Range{kMin, kMax, 1}.Length()), kMax);                     // 2^64-1 values: saturated
  // The second value would be MAX itself, which is the excluded stop.
  EXPECT_EQ((Range{0, kMax, kMax}.Length()), 1);
  // Here 2 * MAX is 2^64 - 2, which does not fit int64, although the sum with MIN, MAX - 1, does.
  EXPECT_EQ((Range{kMin, kMax, kMax}.ValueAt(2)), kMax - 1);
}

TEST(RangeColumnTest, TextsAndScalars) {
  // A column made without a name still has a name object, whose text is Null.
  auto index = RangeColumn::Make(Range{0, 3, 1});
  EXPECT_EQ(index->ToString(), "RangeColumn(name=Null,Range(start=0,stop=3,step=1))");
  EXPECT_EQ((Range{0, 10, 2}.ToString()), "Range(start=0,stop=10,step=2)");
  EXPECT_EQ(index->Type()->id(), arrow::Type::INT64);
  EXPECT_EQ(index->NullCount(), 0);

  // The range holds 10, 7, 4, 1, so row 3 is 10 + 3 * -3 = 1 and row 4 is the first one past the
  // end. The error speaks of a chunked array even for a range, so callers see one text for both
  // kinds.
  auto down = RangeColumn::Make(Name("r"), Range{10, 0, -3});
  ASSERT_OK_AND_ASSIGN_ZB(last, down->GetScalar(3));
  EXPECT_EQ(last->ToString(), "1");
  EXPECT_EQ(last->type->id(), arrow::Type::INT64);
  auto past = down->GetScalar(4);
  ASSERT_TRUE(past.status().IsIndexError());
  EXPECT_EQ(past.status().message(), "index with value of 4 is out-of-bounds for chunked array of length 4");
  // A negative row is refused with the same words, for both column kinds.
  auto negative = down->GetScalar(-1);
  ASSERT_TRUE(negative.status().IsIndexError());
  EXPECT_EQ(negative.status().message(),
            "index with value of -1 is out-of-bounds for chunked array of length 4");
  // The length in the message is the total over both chunks, 2 + 1 = 3.
  auto chunked = ChunkedArrayColumn::Make(Chunked(arrow::int64(), {"[1, 2]", "[3]"}));
  auto chunked_negative = chunked->GetScalar(-1);
  ASSERT_TRUE(chunked_negative.status().IsIndexError());
  EXPECT_EQ(chunked_negative.status().message(),
            "index with value of -1 is out-of-bounds for chunked array of length 3");
}

TEST(RangeColumnTest, StepZeroIsEmptyAndUnique) {
  // A zero step cannot be divided by, so it needs its own path to length 0; with no values there
  // is no duplicate, and the column counts as unique.
  auto column = RangeColumn::Make(Range{3, 9, 0});
  EXPECT_EQ(column->Length(), 0);
  ASSERT_OK_AND_ASSIGN_ZB(values, column->ToChunkedArray());
  EXPECT_EQ(values->length(), 0);
  ASSERT_OK_AND_ASSIGN_ZB(unique, column->is_unique());
  EXPECT_TRUE(unique);
}

TEST(RangeColumnTest, Slices) {
  struct Case {
    Range range;
    int64_t offset, length;
    Range expected;
  };
  // Offset and length count elements, not units of the step. For 0, 10, 3 at (1, 2) the new start
  // is 0 + 1 * 3 = 3 and the new stop 0 + 3 * 3 = 9. Both ends are held at the old stop, so an
  // offset of 7 into five rows gives the empty range 5, 5.
  const Case cases[] = {
      {{0, 10, 1}, 2, 3, {2, 5, 1}},     {{0, 10, 3}, 1, 2, {3, 9, 3}},
      {{10, 0, -1}, 2, 3, {8, 5, -1}},   {{0, 5, 1}, 7, 2, {5, 5, 1}},
      {{0, 10, 1}, 8, 100, {8, 10, 1}},
      // offset · step and (offset + length) · step leave int64 before the limit applies.
      {{0, 10, kMax}, kMax, kMax, {10, 10, kMax}},
      {{0, kMin, kMin}, 0, kMax, {0, kMin, kMin}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range.ToString());
    auto column = RangeColumn::Make(Name("r"), c.range);
    ASSERT_OK_AND_ASSIGN_ZB(sliced, column->Slice(c.offset, c.length));
    // The cast proves that a slice of a range is still a range and was not materialised.
    auto* range = dynamic_cast<RangeColumn*>(sliced.get());
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->range.ToString(), c.expected.ToString());
    EXPECT_EQ(sliced->name->ToString(), "'r'");
  }
  // Slicing (0, 10, 3) at (1, 2) holds 3 and 6.
  ASSERT_OK_AND_ASSIGN_ZB(two, RangeColumn::Make(Range{0, 10, 3})->Slice(1, 2));
  ASSERT_OK_AND_ASSIGN_ZB(values, two->ToChunkedArray());
  EXPECT_EQ(Int64Values(values), (std::vector<int64_t>{3, 6}));
}

TEST(ColumnTest, NegativeSliceIsRefusedForBothKinds) {
  const std::shared_ptr<Column> columns[] = {
      RangeColumn::Make(Range{0, 5, 1}),
      ChunkedArrayColumn::Make(Chunked(arrow::int64(), {"[1, 2, 3, 4, 5]"}))};
  for (const auto& column : columns) {
    // A negative offset, a negative length, and both at the lowest int64, where adding them would
    // overflow.
    for (auto [offset, length] : {std::pair<int64_t, int64_t>{-1, 2}, {1, -2}, {kMin, kMin}}) {
      auto sliced = column->Slice(offset, length);
      ASSERT_FALSE(sliced.ok()) << column->ToString();
      // Slice reports Invalid with an IndexError prefix in the text, whereas GetScalar above
      // returns a real IndexError status.
      EXPECT_TRUE(sliced.status().IsInvalid());
      // Searching backwards from position 0 can match only at the start, so this pins the prefix
      // and leaves the rest of the text open.
      EXPECT_EQ(sliced.status().message().rfind("IndexError: ", 0), 0u);
    }
  }
}

TEST(ChunkedArrayColumnTest, SlicesPastTheEnd) {
  auto column = ChunkedArrayColumn::Make(Name("c"), Chunked(arrow::float64(), {"[1, 2, 3]", "[4, 5]"}));
  // An offset beyond the five rows is not an error: the result is empty but keeps its type and
  // name.
  ASSERT_OK_AND_ASSIGN_ZB(past, column->Slice(7, 2));
  EXPECT_EQ(past->Length(), 0);
  EXPECT_TRUE(past->Type()->Equals(arrow::float64()));
  EXPECT_EQ(past->name->ToString(), "'c'");
  ASSERT_OK_AND_ASSIGN_ZB(at_end, column->Slice(5, 2));
  EXPECT_EQ(at_end->Length(), 0);
  // The slice crosses the chunk border, taking 3 from the first chunk and 4 and 5 from the second;
  // the length of 10 is cut to the three rows left.
  ASSERT_OK_AND_ASSIGN_ZB(middle, column->Slice(2, 10));
  EXPECT_EQ(middle->Length(), 3);
  // Offset plus length, 1 + MAX, does not fit int64, so the limit must not be computed from that
  // sum.
  ASSERT_OK_AND_ASSIGN_ZB(huge, column->Slice(1, kMax));
  EXPECT_EQ(huge->Length(), 4);
  ASSERT_OK_AND_ASSIGN_ZB(value, middle->GetScalar(0));
  EXPECT_EQ(value->ToString(), "3");
}

TEST(ChunkedArrayColumnTest, TextAndRename) {
  auto column = ChunkedArrayColumn::Make(Chunked(arrow::float64(), {"[1]"}));
  EXPECT_EQ(column->ToString(), "ChunkedArrayColumn(name=Null,dtype=double)");
  auto renamed = column->Rename(Name("x"));
  EXPECT_EQ(renamed->ToString(), "ChunkedArrayColumn(name='x',dtype=double)");
  // Renaming shares the data pointer, so no values are copied.
  EXPECT_EQ(static_cast<ChunkedArrayColumn&>(*renamed).data, column->data);
}

TEST(ColumnTest, MemoryUsage) {
  auto strings = ChunkedArrayColumn::Make(Chunked(arrow::utf8(), {R"(["ab", null, "cde"])"}));
  ASSERT_OK_AND_ASSIGN_ZB(shallow, strings->MemoryUsage(false));
  // The shallow size is 8 bytes for each of the three rows, whatever the length of the strings;
  // the deep size counts the referenced Arrow buffers.
  EXPECT_EQ(shallow, 24);
  ASSERT_OK_AND_ASSIGN_ZB(deep, strings->MemoryUsage(true));
  ASSERT_OK_AND_ASSIGN_ZB(buffers, arrow::util::ReferencedBufferSize(*strings->data));
  EXPECT_EQ(deep, buffers);
  EXPECT_NE(deep, 24);

  auto ints = ChunkedArrayColumn::Make(Chunked(arrow::int64(), {"[1, 2, 3]"}));
  ASSERT_OK_AND_ASSIGN_ZB(int_bytes, ints->MemoryUsage(false));
  EXPECT_EQ(int_bytes, 24);  // three 8-byte values, no validity bitmap

  for (bool d : {false, true}) {
    // A range costs the same for a million rows as for none: three 8-byte numbers, deep or
    // shallow.
    ASSERT_OK_AND_ASSIGN_ZB(range_bytes, RangeColumn::Make(Range{0, 1000000, 1})->MemoryUsage(d));
    EXPECT_EQ(range_bytes, 24);
  }
}

TEST(ColumnTest, IsEquivalentToRange) {
  // Chunk borders, an empty chunk and a narrower integer type make no difference, as the values
  // decide.
  EXPECT_TRUE(IsEquivalentToRange(Chunked(arrow::int32(), {"[0, 1]", "[]", "[2]"}), Range{0, 3, 1}));
  EXPECT_TRUE(IsEquivalentToRange(Chunked(arrow::uint8(), {"[9, 6, 3]"}), Range{9, 0, -3}));
  // Float values are refused although they match, because a range stands for integers.
  EXPECT_FALSE(IsEquivalentToRange(Chunked(arrow::float64(), {"[0, 1, 2]"}), Range{0, 3, 1}));
  EXPECT_FALSE(IsEquivalentToRange(Chunked(arrow::int64(), {"[0, 1]"}), Range{0, 3, 1}));
  // The first and last values agree with 0, 1, 2, so checking the ends alone would wrongly accept
  // this column.
  EXPECT_FALSE(IsEquivalentToRange(Chunked(arrow::int64(), {"[0, 2, 2]"}), Range{0, 3, 1}));
  // No chunks at all equals a range of length 0, here 4 to 4.
  EXPECT_TRUE(IsEquivalentToRange(std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::int64()),
                                  Range{4, 4, 1}));
  // The slot under a null may hold the expected value; a null still never equals a range.
  auto array = Chunked(arrow::int64(), {"[0, 1, 2]"});
  // The copy keeps the values 0, 1, 2 while its bitmap is replaced, so the array from Chunked is
  // left as it was. Bits 0 and 2 are set and bit 1 stays clear, which makes row 1 null over a
  // matching value.
  auto data = array->chunk(0)->data()->Copy();
  ASSERT_OK_AND_ASSIGN_ZB(bitmap, arrow::AllocateEmptyBitmap(3));
  arrow::bit_util::SetBit(bitmap->mutable_data(), 0);
  arrow::bit_util::SetBit(bitmap->mutable_data(), 2);
  data->buffers[0] = bitmap;
  // Must agree with the new bitmap, since the count taken over from the source describes an array
  // without nulls.
  data->null_count = 1;
  auto with_null = std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(data));
  EXPECT_FALSE(IsEquivalentToRange(with_null, Range{0, 3, 1}));
  // uint64 values above int64 are compared by value, not wrapped.
  EXPECT_FALSE(IsEquivalentToRange(Chunked(arrow::uint64(), {"[18446744073709551615]"}), Range{-1, 0, 1}));
}

TEST(ColumnTest, EqualColumns) {
  std::shared_ptr<Column> range = RangeColumn::Make(Range{0, 3, 1});
  std::shared_ptr<Column> ints = ChunkedArrayColumn::Make(Name("i"), Chunked(arrow::int64(), {"[0, 1]", "[2]"}));
  // Equality has to hold in both orders, and it ignores the names: the range has none and the
  // other column is 'i'.
  for (auto [a, b] : {std::pair{range, ints}, std::pair{ints, range}}) {
    ASSERT_OK_AND_ASSIGN_ZB(equal, EqualColumns(a, b));
    EXPECT_TRUE(equal);
  }
  // Two ranges are compared by their bounds and not by their values: both hold 0, 3, 6, 9, yet the
  // stops 10 and 11 make them unequal.
  ASSERT_OK_AND_ASSIGN_ZB(ranges, EqualColumns(RangeColumn::Make(Range{0, 10, 3}), RangeColumn::Make(Range{0, 11, 3})));
  EXPECT_FALSE(ranges);
  std::shared_ptr<Column> rechunked = ChunkedArrayColumn::Make(Chunked(arrow::int64(), {"[0]", "[1, 2]"}));
  // The chunks split as 2 + 1 and 1 + 2 rows, which does not affect equality.
  ASSERT_OK_AND_ASSIGN_ZB(chunks, EqualColumns(ints, rechunked));
  EXPECT_TRUE(chunks);

  ASSERT_OK_AND_ASSIGN_ZB(empty, EqualColumnVectors({}, {}));
  EXPECT_TRUE(empty);
  // Vectors of different size are unequal, not an error; otherwise columns are compared pairwise
  // by position.
  ASSERT_OK_AND_ASSIGN_ZB(counts, EqualColumnVectors({range}, {range, ints}));
  EXPECT_FALSE(counts);
  ASSERT_OK_AND_ASSIGN_ZB(pairs, EqualColumnVectors({range, ints}, {ints, rechunked}));
  EXPECT_TRUE(pairs);
}

TEST(ColumnTest, UniqueValues) {
  auto column = ChunkedArrayColumn::Make(Chunked(arrow::int64(), {"[3, null, 3]", "[1]"}));
  // Duplicates are merged across chunks, and null counts as one distinct value placed last. That
  // is why nunique gives 3 for 1, 3 and null.
  ASSERT_OK_AND_ASSIGN_ZB(sorted, column->unique(true));
  EXPECT_EQ(sorted->ToString(), Chunked(arrow::int64(), {"[1, 3, null]"})->ToString());
  ASSERT_OK_AND_ASSIGN_ZB(n, column->nunique());
  EXPECT_EQ(n, 3);
  ASSERT_OK_AND_ASSIGN_ZB(unique, column->is_unique());
  EXPECT_FALSE(unique);

  auto down = RangeColumn::Make(Range{10, 0, -3});
  // Asking for sorted output turns a falling range round; without it the values keep the range's
  // own order.
  ASSERT_OK_AND_ASSIGN_ZB(ascending, down->unique(true));
  EXPECT_EQ(Int64Values(ascending), (std::vector<int64_t>{1, 4, 7, 10}));
  ASSERT_OK_AND_ASSIGN_ZB(as_is, down->unique(false));
  EXPECT_EQ(Int64Values(as_is), (std::vector<int64_t>{10, 7, 4, 1}));
  ASSERT_OK_AND_ASSIGN_ZB(count, down->nunique());
  EXPECT_EQ(count, 4);

  // The most negative step, which has no positive counterpart (pandas accepts it).
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // From 0 the next value is MIN, already below the stop of -1, leaving one value. From MAX the
  // values are MAX and -1, returned in ascending order.
  const std::pair<Range, std::vector<int64_t>> extreme[] = {
      {Range{0, -1, kMin}, {0}},
      {Range{kMax, kMin, kMin}, {-1, kMax}},
      {Range{0, 0, kMin}, {}},
  };
  for (const auto& [range, want] : extreme) {
    SCOPED_TRACE(range.ToString());
    ASSERT_OK_AND_ASSIGN_ZB(values, RangeColumn::Make(range)->unique(true));
    EXPECT_EQ(Int64Values(values), want);
  }
}

// The kernel library's distinct values behind `unique`: booleans always ordered, dictionaries
// decoded to the values their rows use, an empty column as float64.
TEST(ColumnTest, UniqueOfBooleanDictionaryAndEmptyColumns) {
  auto booleans = ChunkedArrayColumn::Make(Chunked(arrow::boolean(), {"[true, false]", "[null, true]"}));
  // pandas' unique: first appearance; sorted, false before true and the null last.
  ASSERT_OK_AND_ASSIGN_ZB(b, booleans->unique(false));
  EXPECT_TRUE(b->Equals(*Chunked(arrow::boolean(), {"[true, false, null]"}))) << b->ToString();
  ASSERT_OK_AND_ASSIGN_ZB(b_sorted, booleans->unique(true));
  EXPECT_TRUE(b_sorted->Equals(*Chunked(arrow::boolean(), {"[false, true, null]"})));

  auto dict_type = arrow::dictionary(arrow::int32(), arrow::utf8());
  // Each chunk has its own dictionary, so an index means something only within its chunk: 1 is "a"
  // in the first, 0 is "c" in the second. The unused entries "b" and "d" must not show up, and the
  // result is plain utf8.
  auto c1 = arrow::DictionaryArray::FromArrays(dict_type, testing::Array(arrow::int32(), "[1, 1, null]"),
                                               testing::Array(arrow::utf8(), R"(["b", "a", "c"])"));
  auto c2 = arrow::DictionaryArray::FromArrays(dict_type, testing::Array(arrow::int32(), "[0]"),
                                               testing::Array(arrow::utf8(), R"(["c", "d"])"));
  ASSERT_TRUE(c1.ok() && c2.ok());
  auto dict = ChunkedArrayColumn::Make(std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{*c1, *c2}));
  ASSERT_OK_AND_ASSIGN_ZB(d, dict->unique(true));
  EXPECT_TRUE(d->Equals(*Chunked(arrow::utf8(), {R"(["a", "c", null])"}))) << d->ToString();
  ASSERT_OK_AND_ASSIGN_ZB(dn, dict->nunique());
  EXPECT_EQ(dn, 3);

  auto empty = ChunkedArrayColumn::Make(Chunked(arrow::utf8(), {"[]"}));
  ASSERT_OK_AND_ASSIGN_ZB(e, empty->unique(true));
  EXPECT_EQ(e->length(), 0);
  // The distinct values of an empty column keep the column's type.
  EXPECT_TRUE(e->type()->Equals(arrow::utf8()));
  ASSERT_OK_AND_ASSIGN_ZB(empty_unique, empty->is_unique());
  EXPECT_TRUE(empty_unique);

  auto floats = ChunkedArrayColumn::Make(Chunked(arrow::float64(), {"[2, null, NaN, 1, NaN]"}));
  ASSERT_OK_AND_ASSIGN_ZB(f, floats->unique(true));
  // NaN is missing: one missing value, last.
  EXPECT_EQ(f->ToString(), Chunked(arrow::float64(), {"[1, 2, null]"})->ToString());
}

TEST(ColumnTest, MakeColumnOfNullsAndDateTimeLike) {
  // A null name pointer is accepted and reads back as the name Null.
  ASSERT_OK_AND_ASSIGN_ZB(nulls, MakeColumnOfNulls(3, nullptr, arrow::float64()));
  EXPECT_EQ(nulls->NullCount(), 3);
  EXPECT_EQ(nulls->name->ToString(), "Null");
  EXPECT_TRUE(IsDateTimeLikeColumn(ChunkedArrayColumn::Make(Chunked(arrow::timestamp(arrow::TimeUnit::NANO), {"[0]"}))));
  EXPECT_TRUE(IsDateTimeLikeColumn(ChunkedArrayColumn::Make(Chunked(arrow::date32(), {"[0]"}))));
  EXPECT_FALSE(IsDateTimeLikeColumn(RangeColumn::Make(Range{0, 1, 1})));
}

TEST(ColumnTest, FillNAWithScalar) {
  auto strings = ChunkedArrayColumn::Make(Name("s"), Chunked(arrow::utf8(), {R"(["a", null])"}));
  // The fill value is converted to the column's type, so the integer 5 becomes the text "5" and
  // the column stays utf8.
  ASSERT_OK_AND_ASSIGN_ZB(filled, ColumnFillNAWithScalar(strings, arrow::MakeScalar(int64_t{5}), false));
  EXPECT_TRUE(filled->data->Equals(*Chunked(arrow::utf8(), {R"(["a", "5"])"})));
  EXPECT_EQ(filled->name->ToString(), "'s'");

  auto ints = ChunkedArrayColumn::Make(Chunked(arrow::int64(), {"[1, null]"}));
  // With the last argument true, this int64 column comes back as float64, filled value included.
  ASSERT_OK_AND_ASSIGN_ZB(as_float, ColumnFillNAWithScalar(ints, arrow::MakeScalar(int64_t{0}), true));
  EXPECT_TRUE(as_float->data->Equals(*Chunked(arrow::float64(), {"[1, 0]"})));
  // Text that cannot become int64 is refused; the column is not widened to strings to make room
  // for it.
  auto refused = ColumnFillNAWithScalar(ints, arrow::MakeScalar(std::string("x")), false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message().rfind("TypeError: ", 0), 0u);
}

TEST(ColumnTest, SliceColumnKeepsAWholeColumn) {
  std::shared_ptr<Column> column = ChunkedArrayColumn::Make(Chunked(arrow::int64(), {"[1, 2, 3]"}));
  // A slice covering every row returns the same object, which callers can detect by comparing
  // pointers; a shorter one makes a new column.
  ASSERT_OK_AND_ASSIGN_ZB(same, SliceColumn(column, 0, 3));
  EXPECT_EQ(same, column);
  ASSERT_OK_AND_ASSIGN_ZB(part, SliceColumn(column, 0, 2));
  EXPECT_NE(part, column);
  EXPECT_EQ(part->Length(), 2);
}

}  // namespace
}  // namespace zunabe
