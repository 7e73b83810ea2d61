/*
 * Checks integer floor division and the binop entry point against written-out values.
 * FloordivIntegerDispatch returns a scalar or one contiguous array; FloordivInteger cuts the rows
 * into slices over the CPU pool and gives a chunked column back; hasZero tells whether a column
 * has a valid zero. With non-empty integer columns, a valid zero divisor turns the whole quotient
 * into float64, which can hold Inf and NaN. The helpers at the top build inputs from JSON and
 * compare kind, type and values. The Binop tests choose the operation by name and follow numpy's
 * result types.
 */
#include "zuna/src/zuna/elementwise/binop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/json/from_string.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using internal::FloordivInteger;
using internal::FloordivIntegerDispatch;
using internal::hasZero;
using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;
using testing::ChunkLengths;
using testing::ScopedPoolCapacity;

using Type = std::shared_ptr<arrow::DataType>;

arrow::Datum Col(const Type& type, const std::string& json) {
  return arrow::Datum(ChunkedFromJSON(type, {json}));
}

arrow::Datum Chunks(const Type& type, const std::vector<std::string>& chunks) {
  return arrow::Datum(ChunkedFromJSON(type, chunks));
}

arrow::Datum Sc(const Type& type, const std::string& json) {
  auto scalar = arrow::json::ScalarFromJSONString(type, json);
  EXPECT_TRUE(scalar.ok()) << scalar.status().ToString();
  return arrow::Datum(*scalar);
}

// `json` sliced to rows [offset, offset + length) of one chunk: a chunk that starts
// mid-buffer.
arrow::Datum SlicedCol(const Type& type, const std::string& json, int64_t offset,
                       int64_t length) {
  // Slice shares the buffers and sets an offset, so code that ignores the offset would read rows
  // outside the slice.
  return arrow::Datum(
      std::make_shared<arrow::ChunkedArray>(ArrayFromJSON(type, json)->Slice(offset, length)));
}

// Arrow's equality treats NaN as unequal to itself by default, which would fail the cases that
// expect NaN from a zero divisor.
const auto kNanEqual = arrow::EqualOptions::Defaults().nans_equal(true);

// Same kind, type and values (NaN equal to NaN), whatever the chunking.
void ExpectDatum(const arrow::Result<arrow::Datum>& got, const arrow::Datum& want) {
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  // Kind is compared before values, so an array where a chunked column is wanted fails; the
  // branches below can then read both sides the same way.
  ASSERT_EQ(got->kind(), want.kind()) << got->ToString();
  ASSERT_TRUE(got->type()->Equals(*want.type()))
      << got->type()->ToString() << " vs " << want.type()->ToString();
  if (want.is_scalar()) {
    EXPECT_TRUE(got->scalar()->Equals(*want.scalar(), kNanEqual))
        << got->scalar()->ToString() << " vs " << want.scalar()->ToString();
  } else if (want.kind() == arrow::Datum::ARRAY) {
    EXPECT_TRUE(got->make_array()->Equals(*want.make_array(), kNanEqual))
        << got->make_array()->ToString() << "\nvs\n" << want.make_array()->ToString();
  } else {
    EXPECT_TRUE(got->chunked_array()->Equals(*want.chunked_array(), kNanEqual))
        << got->chunked_array()->ToString() << "\nvs\n" << want.chunked_array()->ToString();
  }
}

void ExpectError(const arrow::Result<arrow::Datum>& got, arrow::StatusCode code,
                 const std::string& message) {
  ASSERT_FALSE(got.ok()) << got->ToString();
  EXPECT_EQ(got.status().code(), code) << got.status().ToString();
  EXPECT_EQ(got.status().message(), message);
}

arrow::Datum Array(const Type& type, const std::string& json) {
  return arrow::Datum(ArrayFromJSON(type, json));
}

const auto i8 = arrow::int8();
const auto i16 = arrow::int16();
const auto i32 = arrow::int32();
const auto i64 = arrow::int64();
const auto u8 = arrow::uint8();
const auto u16 = arrow::uint16();
const auto u32 = arrow::uint32();
const auto u64 = arrow::uint64();
const auto f32 = arrow::float32();
const auto f64 = arrow::float64();
const auto boolean = arrow::boolean();

// The label names the failing row in the trace; want must have the kind the function returns, such
// as a plain array from the dispatch and a chunked column from binop.
struct Case {
  std::string label;
  arrow::Datum lhs;
  arrow::Datum rhs;
  arrow::Datum want;
};

// ---------------------------------------------------------------------------------------
// Floor division of integer pairs with a 64-bit side, reached through its dispatch.

TEST(FloordivIntegerDispatch, ScalarPairs) {
  // The result is uint64 when both sides are unsigned and int64 when one is signed; a zero divisor
  // under a non-null dividend gives float64. Quotients outside int64 wrap modulo 2^64: with a
  // signed divisor, 2^64 - 1 divided by 1 is stored as -1, and 2^63 + 1 divided by -1 as 2^63 - 1.
  // The floor is taken on the true quotient before wrapping: (2^64 - 1) // -2 is -2^63 + 0.5
  // rounded down, hence -2^63.
  for (const auto& c : std::vector<Case>{
           {"-7 // 2", Sc(i64, "-7"), Sc(i64, "2"), Sc(i64, "-4")},
           {"7 // -2", Sc(i64, "7"), Sc(i64, "-2"), Sc(i64, "-4")},
           {"-7 // -2", Sc(i64, "-7"), Sc(i64, "-2"), Sc(i64, "3")},
           {"-6 // 2 exact", Sc(i64, "-6"), Sc(i64, "2"), Sc(i64, "-3")},
           {"0 // -5", Sc(i64, "0"), Sc(i64, "-5"), Sc(i64, "0")},
           {"min // -1 wraps", Sc(i64, "-9223372036854775808"), Sc(i64, "-1"),
            Sc(i64, "-9223372036854775808")},
           {"min // 2", Sc(i64, "-9223372036854775808"), Sc(i64, "2"),
            Sc(i64, "-4611686018427387904")},
           {"int8 min // int64 -1", Sc(i8, "-128"), Sc(i64, "-1"), Sc(i64, "128")},
           {"int32 min // int64 -1", Sc(i32, "-2147483648"), Sc(i64, "-1"),
            Sc(i64, "2147483648")},
           {"uint64 max // int8 1", Sc(u64, "18446744073709551615"), Sc(i8, "1"), Sc(i64, "-1")},
           {"uint64 max // int8 -1", Sc(u64, "18446744073709551615"), Sc(i8, "-1"), Sc(i64, "1")},
           {"uint64 max // int8 -2", Sc(u64, "18446744073709551615"), Sc(i8, "-2"),
            Sc(i64, "-9223372036854775808")},
           {"2^63 + 1 // int64 -1", Sc(u64, "9223372036854775809"), Sc(i64, "-1"),
            Sc(i64, "9223372036854775807")},
           {"uint8 200 // int64 -3", Sc(u8, "200"), Sc(i64, "-3"), Sc(i64, "-67")},
           {"uint8 5 // int64 min", Sc(u8, "5"), Sc(i64, "-9223372036854775808"), Sc(i64, "-1")},
           {"-5 // uint64 max", Sc(i64, "-5"), Sc(u64, "18446744073709551615"), Sc(i64, "-1")},
           {"5 // uint64 max", Sc(i64, "5"), Sc(u64, "18446744073709551615"), Sc(i64, "0")},
           {"int64 min // 2^63", Sc(i64, "-9223372036854775808"), Sc(u64, "9223372036854775808"),
            Sc(i64, "-1")},
           {"int8 -128 // uint64 3", Sc(i8, "-128"), Sc(u64, "3"), Sc(i64, "-43")},
           {"uint64 max // uint64 max", Sc(u64, "18446744073709551615"),
            Sc(u64, "18446744073709551615"), Sc(u64, "1")},
           {"uint8 200 // uint64 3", Sc(u8, "200"), Sc(u64, "3"), Sc(u64, "66")},
           {"5 // 0", Sc(i64, "5"), Sc(i64, "0"), Sc(f64, "Inf")},
           {"-5 // 0", Sc(i64, "-5"), Sc(i64, "0"), Sc(f64, "-Inf")},
           {"0 // 0", Sc(i64, "0"), Sc(i64, "0"), Sc(f64, "NaN")},
           {"uint64 // uint8 0", Sc(u64, "5"), Sc(u8, "0"), Sc(f64, "Inf")},
           {"int8 -3 // uint64 0", Sc(i8, "-3"), Sc(u64, "0"), Sc(f64, "-Inf")},
           {"uint8 0 // int64 0", Sc(u8, "0"), Sc(i64, "0"), Sc(f64, "NaN")},
           {"null // 0", Sc(i64, "null"), Sc(i64, "0"), Sc(i64, "null")},
           {"5 // null", Sc(i64, "5"), Sc(i64, "null"), Sc(i64, "null")},
           {"null uint64 // uint8", Sc(u64, "null"), Sc(u8, "3"), Sc(u64, "null")},
       }) {
    SCOPED_TRACE(c.label);
    // A uint64 divisor has to keep its full value. Read as signed, 2^64 - 1 would be -1, and 5
    // divided by it would give -5 where 0 is expected.
    ExpectDatum(FloordivIntegerDispatch(c.lhs, c.rhs), c.want);
  }
}

TEST(FloordivIntegerDispatch, ColumnShapes) {
  const auto column = Col(i64, "[-7, null, 7, 0]");
  // What makes the result float64 is a valid zero divisor and at least one row. A scalar 0 does so
  // even over an all-null column, but an empty column keeps int64, and a null divisor does not
  // count although its slot stores 0. A zero anywhere in a divisor column changes the type of all
  // rows: -7 by [2, 0, null, -3] gives -4, -Inf, null and 2 as doubles.
  for (const auto& c : std::vector<Case>{
           // Column by scalar.
           {"by 2", column, Sc(i64, "2"), Array(i64, "[-4, null, 3, 0]")},
           {"by -2", column, Sc(i64, "-2"), Array(i64, "[3, null, -4, 0]")},
           {"by 0", column, Sc(i64, "0"), Array(f64, "[-Inf, null, Inf, NaN]")},
           {"by null", column, Sc(i64, "null"), Array(i64, "[null, null, null, null]")},
           {"uint64 by 0", Col(u64, "[0, 5]"), Sc(i8, "0"), Array(f64, "[NaN, Inf]")},
           {"all null by 0", Col(i64, "[null, null]"), Sc(i64, "0"), Array(f64, "[null, null]")},
           {"empty by 0", Col(i64, "[]"), Sc(i64, "0"), Array(i64, "[]")},
           {"uint64 by signed", Col(u64, "[18446744073709551615, 9223372036854775808]"),
            Sc(i64, "-1"), Array(i64, "[1, -9223372036854775808]")},
           {"int8 by int64", Col(i8, "[-128, 127]"), Sc(i64, "-1"), Array(i64, "[128, -127]")},
           {"sliced chunks", Chunks(i64, {"[9, 8]", "[]", "[null, 5]"}), Sc(i64, "2"),
            Array(i64, "[4, 4, null, 2]")},
           // Scalar by column.
           {"7 by column", Sc(i64, "7"), Col(i64, "[2, null, -2, 7]"),
            Array(i64, "[3, null, -4, 1]")},
           {"-7 by column", Sc(i64, "-7"), Col(i64, "[2, null, -2, 7]"),
            Array(i64, "[-4, null, 3, -1]")},
           {"-7 by a zero", Sc(i64, "-7"), Col(i64, "[2, 0, null, -3]"),
            Array(f64, "[-4, -Inf, null, 2]")},
           {"7 by a zero", Sc(i64, "7"), Col(i64, "[2, 0, null, -3]"),
            Array(f64, "[3, Inf, null, -3]")},
           {"0 by a zero", Sc(i64, "0"), Col(i64, "[2, 0, null, -3]"),
            Array(f64, "[0, NaN, null, 0]")},
           // The builder stores 0 under a null.
           {"zero under a null", Sc(i64, "7"), Col(i64, "[null, 2]"), Array(i64, "[null, 3]")},
           {"null by a zero", Sc(i64, "null"), Col(i64, "[0, 1]"), Array(f64, "[null, null]")},
           {"null by no zero", Sc(i64, "null"), Col(i64, "[2, 1]"), Array(i64, "[null, null]")},
           {"5 by int64 min", Sc(i64, "5"), Col(i64, "[-9223372036854775808]"),
            Array(i64, "[-1]")},
           {"uint8 255 by int64 min", Sc(u8, "255"), Col(i64, "[-9223372036854775808]"),
            Array(i64, "[-1]")},
           {"float path of a big quotient", Sc(i64, "-18014398509481987"), Col(i64, "[2, 0]"),
            Array(f64, "[-9007199254740994, -Inf]")},
           // Column by column.
           {"rule", Col(i64, "[7, -7, 7, -7, 6, 0]"), Col(i64, "[2, 2, -2, -2, -3, -5]"),
            Array(i64, "[3, -4, -4, 3, -2, 0]")},
           {"zero divisors", Col(i64, "[7, -7, 0]"), Col(i64, "[0, 2, 0]"),
            Array(f64, "[Inf, -4, NaN]")},
           {"min by -1 beside a zero", Col(i64, "[-9223372036854775808, 1]"),
            Col(i64, "[-1, 0]"), Array(f64, "[-9223372036854775808, Inf]")},
           {"nulls either side", Col(i64, "[1, null, 3, null]"), Col(i64, "[null, 2, 3, null]"),
            Array(i64, "[null, null, 1, null]")},
           {"uint64 by uint8", Col(u64, "[18446744073709551615]"), Col(u8, "[1]"),
            Array(u64, "[18446744073709551615]")},
           {"uint64 by int64", Col(u64, "[18446744073709551615, 9223372036854775808]"),
            Col(i64, "[-2, -1]"), Array(i64, "[-9223372036854775808, -9223372036854775808]")},
           {"int64 by uint64", Col(i64, "[-1, 5]"), Col(u64, "[9223372036854775813, "
                                                           "18446744073709551615]"),
            Array(i64, "[-1, 0]")},
           {"int32 by int64", Col(i32, "[-2147483648, -128]"), Col(i64, "[-1, 3]"),
            Array(i64, "[2147483648, -43]")},
           {"different layouts", Chunks(i64, {"[7, -7, 9]", "[1, 2, 3]"}),
            Chunks(i64, {"[2, 2]", "[2, 1, 1, 1]"}), Array(i64, "[3, -4, 4, 1, 2, 3]")},
       }) {
    SCOPED_TRACE(c.label);
    // Floor comes before the change to double. For -18014398509481987 // 2 the exact quotient
    // -9007199254740993.5 floors to -9007199254740994, which a double holds; the truncated
    // -9007199254740993 would not survive the conversion. In the case with different layouts the
    // third row pairs the first dividend chunk with the second divisor chunk: 9 // 2 is 4.
    ExpectDatum(FloordivIntegerDispatch(c.lhs, c.rhs), c.want);
  }
}

TEST(FloordivIntegerDispatch, ReadsSlicedChunksInPlace) {
  // Zeros and nulls outside the slices must not count.
  const auto dividend = SlicedCol(i64, "[0, 0, 9, -9, null, 5, 0]", 2, 4);
  // Rows 2 to 5 of each buffer are in view: 9, -9, null, 5 over 2, 2, 2, -2. A zero read from the
  // padding would change the result to float64 and fail the type check.
  const auto divisor = SlicedCol(i64, "[0, null, 2, 2, 2, -2, 0, 0]", 2, 4);
  ExpectDatum(FloordivIntegerDispatch(dividend, divisor), Array(i64, "[4, -5, null, -3]"));
  ExpectDatum(FloordivIntegerDispatch(Sc(i64, "8"), divisor), Array(i64, "[4, 4, 4, -4]"));
}

TEST(FloordivIntegerDispatch, ArrayLayout) {
  // 10 rows over two chunks with nulls: one contiguous array, offset 0, a bitmap with
  // clean tail bits, zeros in the null slots.
  for (bool zero : {false, true}) {
    SCOPED_TRACE(zero);
    // Rows 1 and 6 are null here and row 4 is null in the divisor, which makes the three nulls
    // expected below. The chunks split at row 3, so the bitmap has to be joined across a boundary
    // that is not on a byte.
    const auto dividend = Chunks(i64, {"[1, null, 3]", "[4, 5, 6, null, 8, 9, 10]"});
    // The zero in the last row switches the output to float64, so both value types go through the
    // same layout checks.
    const auto divisor = Col(i64, zero ? "[1, 1, 1, 1, null, 1, 1, 1, 1, 0]"
                                       : "[1, 1, 1, 1, null, 1, 1, 1, 1, 1]");
    auto got = FloordivIntegerDispatch(dividend, divisor);
    ASSERT_TRUE(got.ok()) << got.status().ToString();
    const auto& data = *got->array();
    EXPECT_EQ(data.offset, 0);
    EXPECT_EQ(data.length, 10);
    EXPECT_EQ(data.null_count, 3);
    ASSERT_NE(data.buffers[0], nullptr);
    // Ten rows use bits 0 and 1 of the second bitmap byte; the mask 0xFC selects the six unused
    // ones.
    EXPECT_EQ(data.buffers[0]->data()[1] & 0xFC, 0) << "bits past the last row";
    for (int64_t j : {1, 4, 6}) {
      int64_t slot;
      // Copies raw bytes because the slot may hold an int64 or a double; zero is all zero bits in
      // both.
      std::memcpy(&slot, data.buffers[1]->data() + 8 * j, 8);
      EXPECT_EQ(slot, 0) << "null slot " << j;
    }
  }
}

TEST(FloordivIntegerDispatch, RefusesOtherPairs) {
  // Neither side is 64 bits wide, so the dispatch refuses the pair; binop does accept narrow
  // integers of this kind.
  ExpectError(FloordivIntegerDispatch(Col(i32, "[1]"), Col(i16, "[1]")),
              arrow::StatusCode::NotImplemented, "Unsupported types: (int32, int16)");
  ExpectError(FloordivIntegerDispatch(Col(i64, "[1]"), Sc(f64, "1")),
              arrow::StatusCode::NotImplemented, "Unsupported types: (int64, double)");
  ExpectError(FloordivIntegerDispatch(Col(boolean, "[true]"), Col(i64, "[1]")),
              arrow::StatusCode::NotImplemented, "Unsupported types: (bool, int64)");
  ExpectError(FloordivIntegerDispatch(Array(i64, "[1]"), Sc(i64, "1")),
              arrow::StatusCode::Invalid, "argument is not scalar or chunked_array");
}

// "[1, 1, ..." with `n` ones, unterminated.
std::string Ones(int n) {
  // n must be at least 1, as the first one is written before the loop. Callers close the list with
  // ", 0]" or "]".
  std::string json = "[1";
  for (int i = 1; i < n; ++i) json += ", 1";
  return json;
}

TEST(HasZero, LooksAtValidRowsOnly) {
  struct ZeroCase {
    std::string label;
    std::shared_ptr<arrow::ChunkedArray> column;
    bool want;
  };
  auto none = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, i64);
  for (const auto& c : std::vector<ZeroCase>{
           {"no chunks", none, false},
           {"empty chunks", ChunkedFromJSON(i64, {"[]", "[]"}), false},
           {"zero under a null", ChunkedFromJSON(i64, {"[null, 7]"}), false},
           {"all-null chunk", ChunkedFromJSON(i64, {"[null, null]", "[3]"}), false},
           {"zero in the last chunk", ChunkedFromJSON(i64, {"[1, null]", "[]", "[4, 0]"}), true},
           {"zero first", ChunkedFromJSON(i64, {"[0, 1]"}), true},
           {"extremes", ChunkedFromJSON(i64, {"[-9223372036854775808, 9223372036854775807]"}),
            false},
           {"sliced", SlicedCol(i64, "[0, null, 1, 2, 0]", 1, 3).chunked_array(), false},
           {"zero after many blocks", ChunkedFromJSON(i64, {Ones(1000) + ", 0]"}), true},
           {"many blocks", ChunkedFromJSON(i64, {Ones(1000) + "]"}), false},
       }) {
    SCOPED_TRACE(c.label);
    // A null row's slot can hold 0, so validity has to be consulted: [null, 7] has no zero. The
    // 1000-row cases put the single zero after a long run of ones, which an early stop would miss.
    auto got = hasZero<int64_t>(c.column);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want);
  }
  // Every width reads its own values.
  EXPECT_TRUE(*hasZero<uint8_t>(ChunkedFromJSON(u8, {"[255, 0]"})));
  // -128 has the low seven bits clear, so a test of part of the value could take it for zero.
  EXPECT_FALSE(*hasZero<int8_t>(ChunkedFromJSON(i8, {"[-128, 127]"})));
  EXPECT_TRUE(*hasZero<uint64_t>(ChunkedFromJSON(u64, {"[18446744073709551615, 0]"})));
  // A bitmap with a null count of 0 is scanned as a column without nulls.
  auto with_bitmap = ArrayFromJSON(i32, "[null, 5, 0]")->Slice(1);
  EXPECT_EQ(with_bitmap->null_count(), 0);
  EXPECT_TRUE(*hasZero<int32_t>(std::make_shared<arrow::ChunkedArray>(with_bitmap)));
}

// ---------------------------------------------------------------------------------------
// Slicing over the CPU pool.

TEST(FloordivInteger, SliceGeometry) {
  const auto dividend = Col(i64, "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]");
  // One list per pool capacity, indexed by the same k as kCapacities, so the two must grow
  // together. Slices are equal and the last takes what is left: 3 + 3 + 3 + 1 covers the ten rows.
  const std::vector<std::vector<int64_t>> want_chunks = {
      {10}, {5, 5}, {3, 3, 3, 1}, {2, 2, 2, 2, 2}};
  for (size_t k = 0; k < testing::kCapacities.size(); ++k) {
    ScopedPoolCapacity capacity(testing::kCapacities[k]);
    SCOPED_TRACE(testing::kCapacities[k]);
    auto got = FloordivInteger(dividend, Sc(i64, "2"));
    ExpectDatum(got, Col(i64, "[0, 0, 1, 1, 2, 2, 3, 3, 4, 4]"));
    // ExpectDatum ignores chunk boundaries, so the slice sizes are compared on their own.
    EXPECT_EQ(ChunkLengths(*got->chunked_array()), want_chunks[k]);

    // A zero divisor only in the last slice makes every slice float64, with the exact
    // quotients elsewhere.
    auto zero_last = FloordivInteger(
        Col(i64, "[9007199254740993, 8, 7, 6, 5, 4, 3, 2, 1, 1]"),
        Col(i64, "[1, 2, 2, 2, 2, 2, 2, 2, 2, 0]"));
    // 9007199254740993 is 2^53 + 1, which no double holds; divided as an integer and then
    // converted it becomes 2^53, or 9007199254740992.
    ExpectDatum(zero_last,
                Col(f64, "[9007199254740992, 4, 3, 3, 2, 2, 1, 1, 0, Inf]"));
    // A chunked array has one type, so slices without a zero divisor must switch to float64 as
    // well.
    for (const auto& chunk : zero_last->chunked_array()->chunks()) {
      EXPECT_EQ(chunk->type_id(), arrow::Type::DOUBLE);
    }

    // This time the only zero is in the first slice, and the later slices must follow it: 100 // 3
    // is 33, stored as a double.
    ExpectDatum(FloordivInteger(Sc(i64, "100"), dividend),
                Col(f64, "[Inf, 100, 50, 33, 25, 20, 16, 14, 12, 11]"));
  }
}

TEST(FloordivInteger, ShapesAndErrors) {
  ExpectDatum(FloordivInteger(Sc(i64, "-7"), Sc(u8, "2")), Sc(i64, "-4"));
  ExpectDatum(FloordivInteger(Col(i64, "[]"), Col(i64, "[]")), Col(i64, "[]"));
  // An empty dividend keeps uint64 though the scalar divisor is 0, as no row needs Inf or NaN.
  ExpectDatum(FloordivInteger(Col(u64, "[]"), Sc(u16, "0")), Col(u64, "[]"));
  ExpectError(FloordivInteger(Col(i64, "[1, 2, 3, 4, 5]"), Col(i64, "[1, 2, 3, 4, 5, 6]")),
              arrow::StatusCode::Invalid, "lengths of arguments are different");
  // A plain array is refused on the left, on the right, and beside a scalar; callers must wrap it
  // as a chunked column first.
  ExpectError(FloordivInteger(Array(i64, "[1]"), Col(i64, "[1]")), arrow::StatusCode::Invalid,
              "argument is not scalar or chunked_array");
  ExpectError(FloordivInteger(Col(i64, "[1]"), Array(i64, "[1]")), arrow::StatusCode::Invalid,
              "argument is not scalar or chunked_array");
  ExpectError(FloordivInteger(Sc(i64, "1"), Array(i64, "[1]")), arrow::StatusCode::Invalid,
              "argument is not scalar or chunked_array");
  ExpectError(FloordivInteger(Col(i32, "[1, 2]"), Col(i16, "[1, 2]")),
              arrow::StatusCode::NotImplemented, "Unsupported types: (int32, int16)");
}

// ---------------------------------------------------------------------------------------
// binop: expected values from pandas 2.3 with numpy 2.

void RunBinopCases(const std::string& name, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(name + ": " + c.label);
    ExpectDatum(binop(name, c.lhs, c.rhs), c.want);
  }
}

// Types follow numpy: int8 with uint8 meets in int16, float32 with int8 stays float32, float32
// with int32 becomes float64. uint64 beside a signed type also becomes float64, unlike the int64
// that FloordivIntegerDispatch gives for such a pair. Integers with a zero divisor in a row also
// yield float64, as does a false divisor, which counts as 0: 2 // false is Inf.
TEST(Binop, FloorDivision) {
  // Float quotients come from the stored values. 1.0 // 0.1 is 9, as the double nearest 0.1 is
  // slightly more than a tenth, and -3.0 // Inf is -1 because a tiny negative quotient floors to
  // -1. -128 // -1 overflows int8 and wraps to -128; beside a zero divisor the wrapped value is
  // converted, so the float64 column holds -128 and not 128.
  RunBinopCases(
      "floordiv-unsafe",
      {
          {"int64", Col(i64, "[7, -7, 7, -7, 6, 0]"), Col(i64, "[2, 2, -2, -2, -3, -5]"),
           Col(i64, "[3, -4, -4, 3, -2, 0]")},
          {"int64 zero divisors", Col(i64, "[7, -7, 0]"), Col(i64, "[0, 2, 0]"),
           Col(f64, "[Inf, -4, NaN]")},
          {"scalar 0 divisor", Col(i64, "[7, -7, 0]"), Sc(i64, "0"), Col(f64, "[Inf, -Inf, NaN]")},
          {"scalar dividend", Sc(i64, "5"), Col(i64, "[1, 0, 2]"), Col(f64, "[5, Inf, 2]")},
          {"scalar 0 dividend", Sc(i64, "0"), Col(i64, "[1, 0, 2]"), Col(f64, "[0, NaN, 0]")},
          {"two scalars", Sc(i64, "-7"), Sc(i64, "2"), Sc(i64, "-4")},
          {"two scalars 0 // 0", Sc(i64, "0"), Sc(i64, "0"), Sc(f64, "NaN")},
          {"uint64 // uint16", Col(u64, "[18446744073709551615, 7]"), Col(u16, "[1, 2]"),
           Col(u64, "[18446744073709551615, 3]")},
          {"uint64 // int8", Col(u64, "[18446744073709551615, 7]"), Col(i8, "[-1, 2]"),
           Col(f64, "[-18446744073709551616, 3]")},
          {"int8 // uint64", Col(i8, "[-7, 7]"), Col(u64, "[2, 2]"), Col(f64, "[-4, 3]")},
          {"int64 // uint64", Col(i64, "[-5]"), Col(u64, "[9223372036854775809]"),
           Col(f64, "[-1]")},
          {"int8 // uint8", Col(i8, "[-7, 100]"), Col(u8, "[2, 255]"), Col(i16, "[-4, 0]")},
          {"uint8 // int64", Col(u8, "[200]"), Col(i64, "[-3]"), Col(i64, "[-67]")},
          {"float32 // float32", Col(f32, "[7.5, -7.5]"), Col(f32, "[2, 2]"),
           Col(f32, "[3, -4]")},
          {"float32 // int32", Col(f32, "[7.5, -7.5]"), Col(i32, "[2, 2]"), Col(f64, "[3, -4]")},
          {"float32 // int8", Col(f32, "[7.5, -7.5]"), Col(i8, "[2, 2]"), Col(f32, "[3, -4]")},
          {"int64 // float64", Col(i64, "[7, -7]"), Col(f64, "[2, 2]"), Col(f64, "[3, -4]")},
          {"int8 wraps", Col(i8, "[-128]"), Col(i8, "[-1]"), Col(i8, "[-128]")},
          {"int32 wraps", Col(i32, "[-2147483648, 7]"), Col(i32, "[-1, -2]"),
           Col(i32, "[-2147483648, -4]")},
          {"uint32", Col(u32, "[4294967295, 7]"), Col(u32, "[2, 7]"), Col(u32, "[2147483647, 1]")},
          {"int16 // int8", Col(i16, "[-7, 300]"), Col(i8, "[2, -7]"), Col(i16, "[-4, -43]")},
          {"int64 // int32", Col(i64, "[-7, 9]"), Col(i32, "[2, -4]"), Col(i64, "[-4, -3]")},
          {"int8 wraps beside a zero", Col(i8, "[-128, 5]"), Col(i8, "[-1, 0]"),
           Col(f64, "[-128, Inf]")},
          {"int64 min // -1", Col(i64, "[-9223372036854775808, 1]"), Col(i64, "[-1, 0]"),
           Col(f64, "[-9223372036854775808, Inf]")},
          {"big quotient beside a zero", Col(i64, "[-18014398509481987, 1]"), Col(i64, "[2, 0]"),
           Col(f64, "[-9007199254740994, Inf]")},
          {"int32 zero divisors", Col(i32, "[7, -7, 0, 5]"), Col(i32, "[0, 0, 0, 2]"),
           Col(f64, "[Inf, -Inf, NaN, 2]")},
          {"float divmod", Col(f64, "[1.0, -3.0, 3.0, 5.0, -5.0, 0.0, -1.0]"),
           Col(f64, "[0.1, Inf, Inf, 0.0, 0.0, 0.0, 0.3]"),
           Col(f64, "[9, -1, 0, Inf, -Inf, NaN, -4]")},
          {"integral floats",
           Col(f64, "[-7, 7, -6, 1e18, -1e18, 2.5e15, 4611686018427387904]"),
           Col(f64, "[2, -2, 3, 7, 7, -3, 3]"),
           Col(f64, "[-4, -4, -2, 1.4285714285714286e17, -1.4285714285714286e17, "
                    "-833333333333334, 1.5372286728091292e18]")},
          {"integral float32", Col(f32, "[-7, 7, 16777216]"), Col(f32, "[2, -2, 3]"),
           Col(f32, "[-4, -4, 5592405]")},
          {"nulls", Col(i64, "[1, null, 3]"), Col(i64, "[null, 2, 3]"),
           Col(i64, "[null, null, 1]")},
          {"int64 // bool", Col(i64, "[1, 2]"), Col(boolean, "[true, false]"),
           Col(f64, "[1, Inf]")},
          {"empty", Col(i64, "[]"), Col(i64, "[]"), Col(i64, "[]")},
          {"empty narrow", Col(i16, "[]"), Sc(i16, "0"), Col(i16, "[]")},
          {"empty float", Col(f32, "[]"), Col(f32, "[]"), Col(f32, "[]")},
      });
}

// An integer row with divisor 0 becomes NaN in a float64 column, but a boolean divisor is
// different: 4 % false is 0 and the column stays int64. Two booleans give int8. For floats, -3.0 %
// Inf is Inf, since the quotient floors to -1.
TEST(Binop, Modulo) {
  // The remainder takes the divisor's sign: 7 % -3 is 7 - (-3 * -3) = -2, and -7 % 3 is 2. The
  // smallest integer % -1 must give 0, although its quotient does not fit the type.
  // 1152921504606846977 is 2^60 + 1, whose remainder by 3 is 2; converted to double first it would
  // become 2^60 and give 1, so the integer step has to come before the float64 result.
  RunBinopCases(
      "modulo-unsafe",
      {
          {"int32", Col(i32, "[7, -7, 7]"), Col(i32, "[3, 3, -3]"), Col(i32, "[1, 2, -2]")},
          {"int64 signs", Col(i64, "[7, -7, -7, 0, -9223372036854775808]"),
           Col(i64, "[-3, -3, 3, -3, -1]"), Col(i64, "[-2, -1, 2, 0, 0]")},
          {"exact beside a zero divisor", Col(i64, "[1152921504606846977, 5]"),
           Col(i64, "[3, 0]"), Col(f64, "[2, NaN]")},
          {"scalar by column", Sc(i64, "7"), Col(i64, "[3, -3, 0]"), Col(f64, "[1, -2, NaN]")},
          {"int8 min % -1", Col(i8, "[-128]"), Col(i8, "[-1]"), Col(i8, "[0]")},
          {"int32 min % -1", Col(i32, "[-2147483648, 7]"), Col(i32, "[-1, -2]"),
           Col(i32, "[0, -1]")},
          {"uint32", Col(u32, "[4294967295, 7]"), Col(u32, "[2, 7]"), Col(u32, "[1, 0]")},
          {"int16 % int8", Col(i16, "[-7, 300]"), Col(i8, "[2, -7]"), Col(i16, "[1, -1]")},
          {"int64 % int32", Col(i64, "[-7, 9]"), Col(i32, "[2, -4]"), Col(i64, "[1, -3]")},
          {"uint64 % int64", Col(u64, "[18446744073709551615, 7]"), Col(i64, "[-1, -2]"),
           Col(f64, "[-0.0, -1]")},
          {"float divmod", Col(f64, "[1.0, -3.0, 3.0, 5.0, -5.0, 0.0, -1.0]"),
           Col(f64, "[0.1, Inf, Inf, 0.0, 0.0, 0.0, 0.3]"),
           Col(f64, "[0.09999999999999995, Inf, 3, NaN, NaN, NaN, 0.19999999999999996]")},
          {"integral floats",
           Col(f64, "[-7, 7, -6, 1e18, -1e18, 2.5e15, 4611686018427387904]"),
           Col(f64, "[2, -2, 3, 7, 7, -3, 3]"), Col(f64, "[1, -1, 0, 1, 6, -2, 1]")},
          {"integral float32", Col(f32, "[-7, 7, 16777216]"), Col(f32, "[2, -2, 3]"),
           Col(f32, "[1, -1, 1]")},
          {"float32", Col(f32, "[7.5, -7.5]"), Col(f32, "[2, 2]"), Col(f32, "[1.5, 0.5]")},
          {"bool % bool", Col(boolean, "[true, false]"), Col(boolean, "[true, true]"),
           Col(i8, "[0, 0]")},
          {"bool % bool scalar", Col(boolean, "[true, false]"), Sc(boolean, "true"),
           Col(i8, "[0, 0]")},
          {"int64 % bool", Col(i64, "[3, 4]"), Col(boolean, "[true, false]"), Col(i64, "[0, 0]")},
      });
}

TEST(Binop, ModuloByBooleanKeepsLayoutAndMissingRows) {
  // The result is laid out like the dividend, 2 + 3 rows, though the divisor is split 1 + 4. A
  // null on either side makes its row null: row 1 comes from the dividend, row 3 from the divisor.
  const auto dividend = Chunks(i64, {"[3, null]", "[5, 6, 7]"});
  const auto divisor = Chunks(boolean, {"[true]", "[false, true, null, true]"});
  auto got = binop("modulo-unsafe", dividend, divisor);
  ExpectDatum(got, Col(i64, "[0, null, 0, null, 0]"));
  EXPECT_EQ(ChunkLengths(*got->chunked_array()), (std::vector<int64_t>{2, 3}));
  ExpectDatum(binop("modulo-unsafe", dividend, Sc(boolean, "null")),
              Col(i64, "[null, null, null, null, null]"));
  // A floating dividend takes the real modulo.
  ExpectDatum(binop("modulo-unsafe", Col(f64, "[5.5, 5.5]"), Col(boolean, "[true, false]")),
              Col(f64, "[0.5, NaN]"));
}

TEST(Binop, TrueDivision) {
  // Integers divide in float64, even int8 by int8, while float32 stays float32 next to float32 or
  // int8. That is why 1 / 3 is expected as 0.3333333432674408 there, the nearest float32. A zero
  // divisor takes its result from the dividend: 1, -1 and 0 give Inf, -Inf and NaN.
  RunBinopCases("truediv-unsafe",
                {
                    {"by zero", Col(i64, "[1, -1, 0]"), Col(i64, "[0, 0, 0]"),
                     Col(f64, "[Inf, -Inf, NaN]")},
                    {"int64", Col(i64, "[7, 1]"), Col(i64, "[2, 3]"),
                     Col(f64, "[3.5, 0.3333333333333333]")},
                    {"int8", Col(i8, "[1, 2]"), Col(i8, "[3, 4]"),
                     Col(f64, "[0.3333333333333333, 0.5]")},
                    {"float32", Col(f32, "[1, 2]"), Col(f32, "[3, 4]"),
                     Col(f32, "[0.3333333432674408, 0.5]")},
                    {"float32 by int8", Col(f32, "[1, 2]"), Col(i8, "[3, 4]"),
                     Col(f32, "[0.3333333432674408, 0.5]")},
                    {"int64 by a float64 scalar", Col(i64, "[3]"), Sc(f64, "2"), Col(f64, "[1.5]")},
                });
}

TEST(Binop, Booleans) {
  const auto a = Col(boolean, "[true, false, null, false]");
  const auto b = Col(boolean, "[false, false, true, true]");
  // add acts as a logical or and multiply as a logical and. The third row is null in a and true in
  // b, and even the or stays null there.
  ExpectDatum(binop("add", a, b), Col(boolean, "[true, false, null, true]"));
  ExpectDatum(binop("multiply", a, b), Col(boolean, "[false, false, null, false]"));
  ExpectDatum(binop("add", Col(boolean, "[true, false]"), Col(i32, "[5, 6]")),
              Col(i32, "[6, 6]"));
  // A logical name casts both sides to boolean.
  ExpectDatum(binop("xor", Col(i64, "[0, 2, 3]"), Col(boolean, "[true, true, false]")),
              Col(boolean, "[true, false, true]"));

  const std::string subtract =
      "numpy boolean subtract, the `-` operator, is not supported, use the bitwise_xor, the "
      "`^` operator, or the logical_xor function instead.";
  for (const auto& rhs : {b, Sc(boolean, "true")}) {
    SCOPED_TRACE(rhs.ToString());
    ExpectError(binop("subtract", a, rhs), arrow::StatusCode::Invalid, subtract);
    // The error names the operator, pow, and not the function name power; likewise the two names
    // ending in -unsafe lose that suffix in their messages.
    ExpectError(binop("power", a, rhs), arrow::StatusCode::Invalid,
                "operator 'pow' not implemented for bool dtypes");
    ExpectError(binop("floordiv-unsafe", a, rhs), arrow::StatusCode::Invalid,
                "operator 'floordiv' not implemented for bool dtypes");
    ExpectError(binop("truediv-unsafe", a, rhs), arrow::StatusCode::Invalid,
                "operator 'truediv' not implemented for bool dtypes");
  }
}

TEST(Binop, NumbersOfDifferentTypesMeetAsNumpy) {
  // Past 2^53 an integer rounds to the nearest double instead of being refused.
  ExpectDatum(binop("add", Col(i64, "[9007199254740993, 1]"), Sc(f64, "0.5")),
              Col(f64, "[9007199254740992.0, 1.5]"));
  ExpectDatum(binop("multiply", Col(i16, "[3]"), Col(f32, "[0.5]")), Col(f32, "[1.5]"));
  // uint64 beside a signed type computes in float64 and compares by value.
  ExpectDatum(binop("subtract", Col(u64, "[9223372036854775813, 7]"), Col(i64, "[-2, 3]")),
              Col(f64, "[9223372036854775808.0, 4.0]"));
  // 2^63 + 5 reinterpreted as int64 would be -2^63 + 5, less than -2; the expected false shows
  // that the comparison is by value.
  ExpectDatum(binop("less", Col(u64, "[9223372036854775813, 7, 0]"), Col(i64, "[-2, 8, 0]")),
              Col(boolean, "[false, true, false]"));
  ExpectDatum(binop("greater_equal", Col(u64, "[9223372036854775813, 0]"), Sc(i64, "-1")),
              Col(boolean, "[true, true]"));
  // -1 and 2^64 - 1 have the same 64 bits, yet they are different numbers and must not be equal.
  ExpectDatum(binop("equal", Col(i8, "[-1, 7]"), Col(u64, "[18446744073709551615, 7]")),
              Col(boolean, "[false, true]"));
}

TEST(Binop, OtherNamesRunArrowFunctions) {
  ExpectDatum(binop("multiply", Col(i64, "[2, 3]"), Sc(i64, "10")), Col(i64, "[20, 30]"));
  // The sum stays in int32 and wraps from the largest value to the smallest; it neither widens nor
  // fails.
  ExpectDatum(binop("add", Col(i32, "[2147483647]"), Col(i32, "[1]")),
              Col(i32, "[-2147483648]"));
  // A name that matches no function surfaces as a KeyError status; its text is left unchecked.
  auto unknown = binop("no_such_function", Col(i64, "[1]"), Col(i64, "[1]"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.status().IsKeyError()) << unknown.status().ToString();
}

}  // namespace
}  // namespace zuna
