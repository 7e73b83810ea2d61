/*
 * Pins the common type that two column types reduce to, and how a scalar fills missing values. The
 * type tests run tables of inputs through ReduceDataTypes and compare either the type or the exact
 * status code and message. The fill tests pass chunked columns, a plain array and scalars to
 * FillNull, and tell its own TypeError refusals from calls that return the input itself or a
 * filled result. Each test builds its own inputs, so they share no state and need no order.
 */
#include "zuna/src/zuna/compute/type_reduction.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;

TEST(ReduceDataTypes, CommonTypes) {
  using arrow::TimeUnit;
  const auto utc_ns = arrow::timestamp(TimeUnit::NANO, "UTC");
  const auto utc_us = arrow::timestamp(TimeUnit::MICRO, "UTC");
  struct Case {
    std::shared_ptr<arrow::DataType> a, b, want;
  };
  // Mixed signs take a type that holds both ranges: uint8 with int8 spans -128 to 255 and gives
  // int16, while uint64 with int8 fits no 64-bit integer and gives float64. With float32, a 16-bit
  // integer stays float32, which holds it exactly, but 32 and 64 bits widen to float64.
  const std::vector<Case> cases = {
      {arrow::int64(), arrow::float32(), arrow::float64()},
      {arrow::int16(), arrow::float32(), arrow::float32()},
      {arrow::float32(), arrow::uint32(), arrow::float64()},
      {arrow::float16(), arrow::float32(), arrow::float32()},
      {arrow::float16(), arrow::int16(), arrow::float32()},
      {arrow::float64(), arrow::int8(), arrow::float64()},
      {arrow::uint8(), arrow::int8(), arrow::int16()},
      {arrow::uint64(), arrow::int8(), arrow::float64()},
      {arrow::uint32(), arrow::uint8(), arrow::uint32()},
      {arrow::int16(), arrow::uint16(), arrow::int32()},
      {arrow::int32(), arrow::uint32(), arrow::int64()},
      {arrow::int32(), arrow::uint16(), arrow::int32()},
      {arrow::int8(), arrow::int64(), arrow::int64()},
      {arrow::utf8(), arrow::large_utf8(), arrow::large_utf8()},
      {arrow::utf8(), arrow::utf8(), arrow::utf8()},
      {arrow::null(), arrow::int32(), arrow::int32()},
      {arrow::utf8(), arrow::null(), arrow::utf8()},
      {arrow::decimal128(10, 2), arrow::decimal128(5, 1), arrow::decimal128(10, 2)},
      // Timestamps and durations of other units take the finer unit, as pandas does.
      {utc_ns, utc_us, utc_ns},
      {utc_us, utc_ns, utc_ns},
      {arrow::timestamp(TimeUnit::SECOND), arrow::timestamp(TimeUnit::MILLI),
       arrow::timestamp(TimeUnit::MILLI)},
      {arrow::duration(TimeUnit::MICRO), arrow::duration(TimeUnit::SECOND),
       arrow::duration(TimeUnit::MICRO)},
  };
  for (const auto& c : cases) {
    auto got = ReduceDataTypes({c.a, c.b});
    // Reading the value of a failed Result aborts the program, so the loop must stop here first.
    ASSERT_TRUE(got.ok()) << c.a->ToString() << ", " << c.b->ToString() << ": "
                          << got.status().ToString();
    EXPECT_TRUE((*got)->Equals(*c.want))
        << c.a->ToString() << ", " << c.b->ToString() << " gave " << (*got)->ToString();
  }
  // A single type reduces to itself. Comparing pointers works because arrow::binary() returns one
  // shared instance.
  EXPECT_EQ(*ReduceDataTypes({arrow::binary()}), arrow::binary());
}

TEST(ReduceDataTypes, RefusalsAndTheirCodes) {
  // Two equal dictionary types are still refused, so equality alone does not make a pair
  // reducible.
  const auto dict = arrow::dictionary(arrow::int32(), arrow::utf8());
  struct Case {
    std::vector<std::shared_ptr<arrow::DataType>> types;
    arrow::StatusCode code;
    std::string message;
  };
  // The code matters as much as the text: an empty list is Invalid, but three types are
  // NotImplemented even when all are equal. Arrow prints utf8 as "string", hence the wording.
  // Timestamps of the same unit are refused when only one has a time zone.
  const std::vector<Case> cases = {
      {{}, arrow::StatusCode::Invalid, "ReduceDataTypes: no type given"},
      {{arrow::int8(), arrow::int8(), arrow::int8()}, arrow::StatusCode::NotImplemented,
       "ReduceDataTypes: size of types is not 2"},
      {{arrow::utf8(), arrow::int64()}, arrow::StatusCode::NotImplemented,
       "can not concatenate string and int64"},
      {{arrow::boolean(), arrow::int64()}, arrow::StatusCode::NotImplemented,
       "can not concatenate bool and int64"},
      {{dict, dict}, arrow::StatusCode::Invalid,
       "can not concatenate " + dict->ToString() + " and " + dict->ToString()},
      {{arrow::timestamp(arrow::TimeUnit::NANO, "UTC"), arrow::timestamp(arrow::TimeUnit::NANO)},
       arrow::StatusCode::Invalid, "can not concatenate timestamp[ns, tz=UTC] and timestamp[ns]"},
  };
  for (const auto& c : cases) {
    auto got = ReduceDataTypes(c.types);
    // An accepted pair gives an OK status here, so it fails the comparison instead of aborting.
    EXPECT_EQ(got.status().code(), c.code) << got.status().ToString();
    EXPECT_EQ(got.status().message(), c.message);
  }
}

TEST(FillNull, PandasChecksThenCoalesce) {
  // The null matters: a column with nothing to fill is returned before its type is checked, as
  // `full` shows below.
  auto ints = ChunkedFromJSON(arrow::int64(), {"[1, null]", "[3]"});
  auto text = arrow::MakeScalar("a");
  auto refused = FillNull(ints, text);
  ASSERT_TRUE(refused.status().IsInvalid());
  EXPECT_EQ(refused.status().message(),
            "TypeError: filling missing values of a numeric column with a non-numeric scalar "
            "value (a) is not supported!");

  auto strings = ChunkedFromJSON(arrow::utf8(), {R"(["x", null])"});
  auto refused_string = FillNull(strings, arrow::MakeScalar(int64_t{0}));
  ASSERT_TRUE(refused_string.status().IsInvalid());
  EXPECT_EQ(refused_string.status().message(),
            "TypeError: filling missing values of a String column with a non-string scalar "
            "value (0) is not supported!");
  // A large string column has no check of its own: Arrow's coalesce answers.
  auto large = ChunkedFromJSON(arrow::large_utf8(), {R"(["x", null])"});
  auto coalesced = FillNull(large, arrow::MakeScalar(int64_t{0}));
  // Only the origin of the answer is tested. A success passes as well, because an OK status has an
  // empty message.
  EXPECT_FALSE(coalesced.status().message().rfind("TypeError: filling", 0) == 0);

  // All null: a column of the fill value, in the values' chunk layout.
  auto all_null = ChunkedFromJSON(arrow::int64(), {"[null]", "[null, null]"});
  // The same int64 and text pair was refused above, but with no valid value to keep, the result
  // simply takes the fill's type.
  auto filled = FillNull(all_null, text);
  ASSERT_TRUE(filled.ok()) << filled.status().ToString();
  EXPECT_EQ(testing::ChunkLengths(*filled->chunked_array()), (std::vector<int64_t>{1, 2}));
  // The expected values sit in one chunk, so the layout needs its own check on the line before.
  testing::ExpectSameValues(*filled->chunked_array(),
                            *ChunkedFromJSON(arrow::utf8(), {R"(["a", "a", "a"])"}));
  // A column of null type has no value type of its own and takes int64 from the fill.
  auto null_typed = ChunkedFromJSON(arrow::null(), {"[null]"});
  auto from_null = FillNull(null_typed, arrow::MakeScalar(int64_t{4}));
  ASSERT_TRUE(from_null.ok());
  testing::ExpectSameValues(*from_null->chunked_array(), *ChunkedFromJSON(arrow::int64(), {"[4]"}));

  // Nothing to fill, or nothing to fill with: the very same column.
  auto full = ChunkedFromJSON(arrow::int64(), {"[1]"});
  // Pointers are compared, so a copy with equal values would fail.
  EXPECT_EQ(FillNull(full, text)->chunked_array().get(), full.get());
  // This column does hold a null, but a null fill leaves it in place.
  EXPECT_EQ(FillNull(ints, arrow::MakeNullScalar(arrow::null()))->chunked_array().get(),
            ints.get());

  auto numbers = FillNull(ints, arrow::MakeScalar(int64_t{0}));
  ASSERT_TRUE(numbers.ok());
  testing::ExpectSameValues(*numbers->chunked_array(),
                            *ChunkedFromJSON(arrow::int64(), {"[1, 0, 3]"}));
  auto array = FillNull(ArrayFromJSON(arrow::int64(), "[null, 2]"), arrow::MakeScalar(int64_t{7}));
  ASSERT_TRUE(array.ok());
  // A plain array has to come back as an array, since make_array() needs that kind of Datum.
  EXPECT_TRUE(array->make_array()->Equals(*ArrayFromJSON(arrow::int64(), "[7, 2]")));
}

TEST(FillNull, Scalars) {
  auto fill = arrow::MakeScalar(int64_t{9});
  auto from_null = FillNull(arrow::MakeNullScalar(arrow::int64()), fill);
  ASSERT_TRUE(from_null.ok());
  // A null scalar is replaced by the fill object itself, not by an equal copy.
  EXPECT_EQ(from_null->scalar().get(), fill.get());
  auto valid = FillNull(arrow::MakeScalar(int64_t{2}), fill);
  ASSERT_TRUE(valid.ok());
  EXPECT_TRUE(valid->scalar()->Equals(arrow::Int64Scalar(2)));
}

}  // namespace
}  // namespace zuna
