/*
 * Tests the column casts and the type predicates next to them. Chunked input can take one of
 * several ways: it is returned as it is when the types are equal, viewed without a copy between
 * certain types of one width, tested for empty or zero when the target is boolean, or else
 * converted by Arrow. Plain arrays and scalars are checked separately, as are the types the casts
 * refuse. Buffer and pointer comparisons tell a view or an unchanged input from a converted copy
 * with equal values.
 */
#include "zuna/src/zuna/compute/cast.h"

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;

// For casts that must succeed: a failure is reported with its status text and yields null. Tests
// that expect a refusal call CastTo directly, to look at the status.
std::shared_ptr<arrow::ChunkedArray> CastColumn(std::shared_ptr<arrow::ChunkedArray> column,
                                                std::shared_ptr<arrow::DataType> type,
                                                bool safe = true, bool use_threads = true) {
  auto cast = CastTo(arrow::Datum(std::move(column)), std::move(type), safe, use_threads);
  EXPECT_TRUE(cast.ok()) << cast.status().ToString();
  return cast.ok() ? cast->chunked_array() : nullptr;
}

TEST(CastTo, ReinterpretsChunkedIntegersOfOneWidthWithoutCopy) {
  auto ints = ChunkedFromJSON(arrow::int64(), {"[-1, 2]", "[null]"});
  for (bool use_threads : {true, false}) {
    auto cast = CastColumn(ints, arrow::uint64(), /*safe=*/true, use_threads);
    // The bits are kept and only read as another type: -1 has all 64 bits set, which is 2^64 - 1
    // unsigned. The safe flag doesn't stop this, because a view checks no values.
    EXPECT_TRUE(cast->Equals(
        *ChunkedFromJSON(arrow::uint64(), {"[18446744073709551615, 2]", "[null]"})));
    // Buffer 1 holds the values of a fixed-width array. The same buffer on both sides proves that
    // nothing was copied.
    EXPECT_EQ(cast->chunk(0)->data()->buffers[1], ints->chunk(0)->data()->buffers[1]);
  }
  // Nanosecond timestamps and int64 view each other both ways.
  auto stamps = CastColumn(ints, arrow::timestamp(arrow::TimeUnit::NANO));
  EXPECT_EQ(stamps->chunk(0)->data()->buffers[1], ints->chunk(0)->data()->buffers[1]);
  // Starts from the viewed timestamps, so the null has to survive both directions.
  EXPECT_TRUE(CastColumn(stamps, arrow::int64())->Equals(*ints));
}

TEST(CastTo, PlainArraysAndOtherWidthsTakeArrowsCast) {
  // A plain array is never reinterpreted: the safe cast refuses -1.
  auto refused = CastTo(arrow::Datum(ArrayFromJSON(arrow::int64(), "[-1, 2]")),
                        arrow::uint64(), /*safe=*/true, /*use_threads=*/true);
  ASSERT_TRUE(refused.status().IsInvalid());
  // Searching backwards from position 0 can match only at the start, so this tests for the prefix
  // and leaves the rest of the message to Arrow.
  EXPECT_EQ(refused.status().message().rfind("ValueError: ", 0), 0u)
      << refused.status().message();

  auto int32s = ChunkedFromJSON(arrow::int32(), {"[1, null]", "[3]"});
  // Equality of chunked arrays goes by the values and not by the chunk borders, so one expected
  // chunk can stand for two.
  EXPECT_TRUE(CastColumn(int32s, arrow::int64())
                  ->Equals(*ChunkedFromJSON(arrow::int64(), {"[1, null, 3]"})));
  auto doubles = ChunkedFromJSON(arrow::float64(), {"[1.0, 2.0]"});
  EXPECT_TRUE(CastColumn(doubles, arrow::int64())
                  ->Equals(*ChunkedFromJSON(arrow::int64(), {"[1, 2]"})));
  // The safe cast accepts 1.0 and 2.0 above but refuses 1.5, which would lose its fraction.
  auto fractional = CastTo(arrow::Datum(ChunkedFromJSON(arrow::float64(), {"[1.5]"})),
                           arrow::int64(), /*safe=*/true, /*use_threads=*/true);
  EXPECT_TRUE(fractional.status().IsInvalid());

  // Microsecond timestamps are converted, not viewed.
  auto micros = ChunkedFromJSON(arrow::timestamp(arrow::TimeUnit::MICRO), {"[1, 2]"});
  auto as_int = CastColumn(micros, arrow::int64());
  EXPECT_TRUE(as_int->Equals(*ChunkedFromJSON(arrow::int64(), {"[1, 2]"})));
}

TEST(CastTo, EqualTypeReturnsTheInputAndOtherParametersConvert) {
  auto ints = ChunkedFromJSON(arrow::int64(), {"[1, 2]"});
  auto strings = ChunkedFromJSON(arrow::utf8(), {"[\"a\"]"});
  // Compares the pointers: with an equal type the very same column object comes back.
  EXPECT_EQ(CastColumn(ints, arrow::int64()).get(), ints.get());
  EXPECT_EQ(CastColumn(strings, arrow::utf8()).get(), strings.get());

  // Same type id, other unit: converted (1 s is 1e9 ns), not returned as it was.
  auto seconds = ChunkedFromJSON(arrow::duration(arrow::TimeUnit::SECOND), {"[1, null]"});
  auto nanos = CastColumn(seconds, arrow::duration(arrow::TimeUnit::NANO));
  EXPECT_TRUE(nanos->Equals(
      *ChunkedFromJSON(arrow::duration(arrow::TimeUnit::NANO), {"[1000000000, null]"})));
  auto stamps = ChunkedFromJSON(arrow::timestamp(arrow::TimeUnit::SECOND, "UTC"), {"[2]"});
  auto millis = CastColumn(stamps, arrow::timestamp(arrow::TimeUnit::MILLI, "UTC"));
  EXPECT_TRUE(millis->Equals(
      *ChunkedFromJSON(arrow::timestamp(arrow::TimeUnit::MILLI, "UTC"), {"[2000]"})));
  auto decimals = ChunkedFromJSON(arrow::decimal128(5, 1), {"[\"1.5\"]"});
  // The scale grows from 1 to 3, so the stored integer 15 has to become 1500 to keep the value
  // 1.5. Returning the input because the type ids match would give the wrong type.
  auto wider = CastColumn(decimals, arrow::decimal128(10, 3));
  EXPECT_TRUE(wider->type()->Equals(*arrow::decimal128(10, 3)));
  EXPECT_TRUE(wider->Equals(*ChunkedFromJSON(arrow::decimal128(10, 3), {"[\"1.500\"]"})));
}

TEST(CastTo, BooleanMeansNotEmptyOrNotZero) {
  // Expected for every type below: the first row is empty or zero, the second is not, and a null
  // stays null instead of becoming false.
  auto want = ChunkedFromJSON(arrow::boolean(), {"[false, true, null]"});
  auto strings = ChunkedFromJSON(arrow::utf8(), {R"(["", "a", null])"});
  EXPECT_TRUE(CastColumn(strings, arrow::boolean())->Equals(*want));
  auto large = ChunkedFromJSON(arrow::large_utf8(), {R"(["", "a", null])"});
  EXPECT_TRUE(CastColumn(large, arrow::boolean())->Equals(*want));
  auto encoded = ChunkedFromJSON(arrow::dictionary(arrow::int32(), arrow::utf8()),
                                 {R"(["", "a", null])"});
  EXPECT_TRUE(CastColumn(encoded, arrow::boolean())->Equals(*want));
  auto lists = ChunkedFromJSON(arrow::list(arrow::int64()), {"[[], [1], null]"});
  EXPECT_TRUE(CastColumn(lists, arrow::boolean())->Equals(*want));
  auto durations = ChunkedFromJSON(arrow::duration(arrow::TimeUnit::SECOND), {"[0, 5, null]"});
  EXPECT_TRUE(CastColumn(durations, arrow::boolean())->Equals(*want));
  // Any value other than zero counts as true, negative ones included.
  auto stamps = ChunkedFromJSON(arrow::timestamp(arrow::TimeUnit::MICRO), {"[0, -3, null]"});
  EXPECT_TRUE(CastColumn(stamps, arrow::boolean())->Equals(*want));
  auto bytes = ChunkedFromJSON(arrow::binary(), {R"(["", "ab", null])"});
  EXPECT_TRUE(CastColumn(bytes, arrow::boolean())->Equals(*want));
  // A dictionary of any other values tests its values: times, numbers, booleans.
  auto categories = [](const std::shared_ptr<arrow::DataType>& type, const std::string& values) {
    // The codes pick the zero value, the other value and a null in turn, so each dictionary has
    // the same expected result as the plain columns.
    auto codes = ArrayFromJSON(arrow::int8(), "[0, 1, null]");
    return std::make_shared<arrow::ChunkedArray>(
        *arrow::DictionaryArray::FromArrays(arrow::dictionary(arrow::int8(), type), codes, ArrayFromJSON(type, values)));
  };
  for (const auto& [type, values] : std::vector<std::pair<std::shared_ptr<arrow::DataType>, std::string>>{
           {arrow::timestamp(arrow::TimeUnit::NANO), "[0, 7]"}, {arrow::float64(), "[0.0, -2.5]"},
           {arrow::boolean(), "[false, true]"}}) {
    EXPECT_TRUE(CastColumn(categories(type, values), arrow::boolean())->Equals(*want)) << type->ToString();
  }
}

TEST(CastTo, DictionaryTargetIsRefusedAndScalarsUseScalarCast) {
  // Refused even though the target's values have the same type as the input; the message names the
  // function to use for encoding.
  auto refused = CastTo(arrow::Datum(ChunkedFromJSON(arrow::utf8(), {"[\"a\"]"})),
                        arrow::dictionary(arrow::int32(), arrow::utf8()), true, true);
  ASSERT_TRUE(refused.status().IsNotImplemented());
  EXPECT_EQ(refused.status().message(),
            "zuna::CastTo does not support cast for dictionaries. Use "
            "zuna::DictionaryEncode instead.");

  auto scalar = CastTo(arrow::Datum(arrow::MakeScalar(int32_t{7})), arrow::float64(), true, true);
  ASSERT_TRUE(scalar.ok());
  // A scalar goes in and a scalar comes out, not a column of one row.
  EXPECT_TRUE(scalar->scalar()->Equals(arrow::DoubleScalar(7.0)));
  arrow::compute::CastOptions no_target;
  // Options that name no target type are an error, not a request to keep the type.
  EXPECT_TRUE(CastTo(arrow::Datum(arrow::MakeScalar(1)), &no_target, true).status().IsInvalid());
}

TEST(ReinterpretCastTo, RefusesTypesWithoutEqualFixedWidth) {
  struct Case {
    std::shared_ptr<arrow::DataType> from, to;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {arrow::utf8(), arrow::int64(), "Input type is not fixed bit width."},
           {arrow::int64(), arrow::utf8(), "Output type is not fixed bit width."},
           {arrow::int32(), arrow::int64(), "Bit width of input and output types do not match."},
           {arrow::int32(), arrow::dictionary(arrow::int32(), arrow::utf8()),
            "Output type is not fixed bit width."},
       }) {
    // The column has no chunks, so the refusal must come from the types alone.
    auto column = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, c.from);
    auto result = ReinterpretCastTo(column, c.to, /*use_threads=*/false);
    ASSERT_TRUE(result.status().IsInvalid()) << c.from->ToString();
    EXPECT_EQ(result.status().message(), c.message);
  }
  // No chunks: an empty column of the target type.
  auto empty = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::int64());
  auto view = ReinterpretCastTo(empty, arrow::uint64(), true);
  ASSERT_TRUE(view.ok());
  // With no chunk to take a type from, the result still has to carry the requested one.
  EXPECT_EQ((*view)->num_chunks(), 0);
  EXPECT_TRUE((*view)->type()->Equals(*arrow::uint64()));
}

TEST(CastChunkedArrayVector, StopsAtTheFirstFailure) {
  auto good = ChunkedFromJSON(arrow::utf8(), {R"(["1"])"});
  auto bad = ChunkedFromJSON(arrow::utf8(), {R"(["x"])"});
  // The failure sits at index 1, after a column that casts well. The caller gets the error and no
  // partial list.
  auto result = CastChunkedArrayVector({good, bad, bad}, arrow::int64());
  ASSERT_TRUE(result.status().IsInvalid());
  EXPECT_EQ(result.status().message().rfind("ValueError: ", 0), 0u);
  auto ok = CastChunkedArrayVector({good, good}, arrow::int64());
  ASSERT_TRUE(ok.ok());
  // One result for each input, in the same position, even when one column is passed twice.
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_TRUE((*ok)[1]->Equals(*ChunkedFromJSON(arrow::int64(), {"[1]"})));
}

TEST(TypePredicates, ClassifyTypes) {
  // The second argument admits booleans and the third durations. Each flag is tested with the
  // other one set the opposite way, so swapped arguments would show up.
  EXPECT_FALSE(check_is_numeric(arrow::boolean(), false, true));
  EXPECT_TRUE(check_is_numeric(arrow::boolean(), true, false));
  EXPECT_TRUE(check_is_numeric(arrow::duration(arrow::TimeUnit::NANO), false, true));
  EXPECT_FALSE(check_is_numeric(arrow::duration(arrow::TimeUnit::NANO), true, false));
  // Null and half-float types are numeric without either flag, whereas a decimal is not numeric
  // even with both.
  EXPECT_TRUE(check_is_numeric(arrow::null(), false, false));
  EXPECT_TRUE(check_is_numeric(arrow::float16(), false, false));
  EXPECT_FALSE(check_is_numeric(arrow::decimal128(10, 2), true, true));
  // A missing type gives false instead of being dereferenced.
  EXPECT_FALSE(check_is_numeric(nullptr, true, true));

  // A dictionary is judged by the type of its values, so int32 codes over strings count as
  // string-like and codes over int64 don't.
  EXPECT_TRUE(check_is_string_like(arrow::dictionary(arrow::int32(), arrow::large_utf8())));
  EXPECT_FALSE(check_is_string_like(arrow::dictionary(arrow::int32(), arrow::int64())));
  EXPECT_TRUE(check_is_string_like(arrow::large_utf8()));
  EXPECT_FALSE(check_is_string_like(arrow::binary()));

  EXPECT_TRUE(check_is_list_like(arrow::fixed_size_list(arrow::int8(), 2)));
  EXPECT_TRUE(check_is_list_like(arrow::large_list(arrow::int8())));
  // Maps and list views are left out, so code behind this predicate can't count on seeing them.
  EXPECT_FALSE(check_is_list_like(arrow::map(arrow::utf8(), arrow::int8())));
  EXPECT_FALSE(check_is_list_like(arrow::list_view(arrow::int8())));
}

}  // namespace
}  // namespace zuna
