/*
 * Converts scalars between Arrow and velocane in both directions and compares what comes back. A
 * round trip runs ToVelocane and then ToArrow, so value, validity, type, unit and time zone must
 * survive both; other cases look at the velocane scalar in the middle. Refusals are tested apart,
 * since an unsupported type and a unit that does not fit give different statuses. The last test
 * converts nothing and fixes the texts of the velocane scalar classes.
 */
#include "velocane/backends/zuna/table/scalar_conversion.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe {
namespace {

using velocane::Scalar;

// Arrow -> velocane -> Arrow gives back an equal scalar of the same type.
TEST(ScalarConversionTest, RoundTrips) {
  // The unsigned values lie above the signed maximum of their width, such as 200 over 127 and
  // 60000 over 32767, so no signed scalar of that width equals them. The text gives its length, 3,
  // because a plain C string would end at the zero byte.
  const std::shared_ptr<arrow::Scalar> scalars[] = {
      arrow::MakeScalar(true),
      arrow::MakeScalar(uint8_t{200}),
      arrow::MakeScalar(int8_t{-5}),
      arrow::MakeScalar(uint16_t{60000}),
      arrow::MakeScalar(int16_t{-3}),
      arrow::MakeScalar(uint32_t{4000000000u}),
      arrow::MakeScalar(int32_t{-7}),
      arrow::MakeScalar(uint64_t{18446744073709551615ull}),
      arrow::MakeScalar(int64_t{-1}),
      arrow::MakeScalar(1.5f),
      arrow::MakeScalar(2.25),
      std::make_shared<arrow::StringScalar>(std::string("a\0b", 3)),
      std::make_shared<arrow::BinaryScalar>(arrow::Buffer::FromString(std::string("\x00\xff", 2))),
      std::make_shared<arrow::Date32Scalar>(19000),
      std::make_shared<arrow::TimestampScalar>(5, arrow::timestamp(arrow::TimeUnit::MILLI)),
      std::make_shared<arrow::Time64Scalar>(7, arrow::time64(arrow::TimeUnit::NANO)),
      std::make_shared<arrow::DurationScalar>(-9, arrow::duration(arrow::TimeUnit::SECOND)),
  };
  for (const auto& scalar : scalars) {
    SCOPED_TRACE(scalar->type->ToString());
    // Each value runs a second time as a null of its type. Arrow holds two nulls equal when their
    // types are equal, so that pass checks type and unit without a value.
    for (const auto& input : {scalar, arrow::MakeNullScalar(scalar->type)}) {
      ASSERT_OK_AND_ASSIGN_ZB(converted, ToVelocane(input));
      EXPECT_EQ(converted->is_valid, input->is_valid);
      ASSERT_OK_AND_ASSIGN_ZB(back, ToArrow(converted));
      EXPECT_TRUE(back->Equals(*input)) << back->ToString() << " vs " << input->ToString();
      EXPECT_TRUE(back->type->Equals(input->type));
    }
  }
}

TEST(ScalarConversionTest, KindsAndNulls) {
  ASSERT_OK_AND_ASSIGN_ZB(null_int, ToVelocane(arrow::MakeNullScalar(arrow::int64())));
  EXPECT_EQ(null_int->type(), Scalar::Type::I64);
  EXPECT_FALSE(null_int->is_valid);
  // A null still carries 0 in its value field, so code that reads the field before is_valid gets a
  // fixed number.
  EXPECT_EQ(static_cast<velocane::I64Scalar&>(*null_int).value, 0);
  ASSERT_OK_AND_ASSIGN_ZB(back, ToArrow(null_int));
  EXPECT_EQ(back->type->id(), arrow::Type::INT64);
  EXPECT_FALSE(back->is_valid);

  // A null of Arrow's null type becomes the kind Null, unlike the null int64 above, which stays an
  // I64 with is_valid false.
  ASSERT_OK_AND_ASSIGN_ZB(none, ToVelocane(arrow::MakeNullScalar(arrow::null())));
  EXPECT_EQ(none->type(), Scalar::Type::Null);
  ASSERT_OK_AND_ASSIGN_ZB(arrow_none, ToArrow(Scalar::Null()));
  EXPECT_EQ(arrow_none->type->id(), arrow::Type::NA);
}

// A zoned timestamp keeps its zone both ways, as pandas' Timestamp keeps it.
TEST(ScalarConversionTest, TimestampKeepsTheZone) {
  auto zoned = std::make_shared<arrow::TimestampScalar>(
      123, arrow::timestamp(arrow::TimeUnit::MICRO, "Asia/Tokyo"));
  ASSERT_OK_AND_ASSIGN_ZB(converted, ToVelocane(zoned));
  // ASSERT rather than EXPECT, as the cast below holds only for a TimestampScalar.
  ASSERT_EQ(converted->type(), Scalar::Type::Timestamp);
  const auto& ts = static_cast<velocane::TimestampScalar&>(*converted);
  EXPECT_EQ(ts.value, 123);
  EXPECT_EQ(ts.unit, Scalar::TimeUnit::US);
  EXPECT_EQ(ts.timezone, "Asia/Tokyo");
  ASSERT_OK_AND_ASSIGN_ZB(back, ToArrow(converted));
  EXPECT_TRUE(back->type->Equals(arrow::timestamp(arrow::TimeUnit::MICRO, "Asia/Tokyo")));
  EXPECT_EQ(static_cast<arrow::TimestampScalar&>(*back).value, 123);
}

TEST(ScalarConversionTest, RefusedTypes) {
  // The float16 entry is a null: its type alone gets it refused, though there is no value to
  // convert.
  const std::shared_ptr<arrow::Scalar> refused[] = {
      std::make_shared<arrow::Time32Scalar>(1, arrow::time32(arrow::TimeUnit::SECOND)),
      std::make_shared<arrow::Date64Scalar>(86400000),
      arrow::MakeNullScalar(arrow::float16()),
      std::make_shared<arrow::LargeStringScalar>("x"),
  };
  for (const auto& scalar : refused) {
    auto result = ToVelocane(scalar);
    ASSERT_TRUE(result.status().IsNotImplemented());
    EXPECT_EQ(result.status().message(),
              "Can not convert arrow::Scalar to velocane::Scalar: " + scalar->type->ToString());
  }
  // Arrow's time64 holds only us and ns.
  auto coarse = ToArrow(std::make_shared<velocane::Time64Scalar>(5, Scalar::TimeUnit::MS));
  // Invalid, not NotImplemented as above: the kind converts, only the unit has no place in Arrow's
  // type.
  EXPECT_TRUE(coarse.status().IsInvalid());
}

TEST(ScalarConversionTest, UnitsMapByMeaning) {
  // Pairs go by unit name, not by the number behind either enum. The last one casts a bare 9 and
  // expects seconds, so ToArrow answers it with a result instead of an error.
  const std::pair<Scalar::TimeUnit, arrow::TimeUnit::type> units[] = {
      {Scalar::TimeUnit::NS, arrow::TimeUnit::NANO},
      {Scalar::TimeUnit::US, arrow::TimeUnit::MICRO},
      {Scalar::TimeUnit::MS, arrow::TimeUnit::MILLI},
      {Scalar::TimeUnit::S, arrow::TimeUnit::SECOND},
      {static_cast<Scalar::TimeUnit>(9), arrow::TimeUnit::SECOND},
  };
  for (auto [unit, expected] : units) {
    // Durations serve here because Arrow's duration takes all four units, where time64 would
    // refuse two of them.
    ASSERT_OK_AND_ASSIGN_ZB(arrow_scalar, ToArrow(std::make_shared<velocane::DurationScalar>(1, unit)));
    EXPECT_TRUE(arrow_scalar->type->Equals(arrow::duration(expected)));
  }
}

// The texts of the scalar classes that the backend converts to and from.
TEST(ScalarClassesTest, Texts) {
  EXPECT_EQ(velocane::F32Scalar(1.5f).ToString(), "1.500000");
  EXPECT_EQ(velocane::F32Scalar(0.0f, false).ToString(), "invalid");
  EXPECT_EQ(velocane::F32Scalar(1.5f).TypeName(), "float");
  EXPECT_EQ(velocane::I8Scalar(-5).ToString(), "-5");
  EXPECT_EQ(velocane::UI8Scalar(200).ToString(), "200");
  EXPECT_EQ(velocane::UI64Scalar(18446744073709551615ull).ToString(), "18446744073709551615");
  EXPECT_EQ(velocane::UI16Scalar(7, false).ToString(), "invalid");
  // The line break at the end belongs to the text.
  EXPECT_EQ(velocane::Date32Scalar(0).ToString(), "date32[day]: 0 days since epoch\n");
  EXPECT_EQ(velocane::Time64Scalar(5, Scalar::TimeUnit::NS).ToString(), "5ns");
  // Unlike the float and integer classes above, an invalid Time64Scalar still prints its value,
  // not "invalid".
  EXPECT_EQ(velocane::Time64Scalar(5, Scalar::TimeUnit::NS, false).ToString(), "5ns");
  EXPECT_EQ(velocane::Time64Scalar(3600000000, Scalar::TimeUnit::US).ToString(), "3600000000us");
  const std::pair<std::string, std::string> names[] = {
      {velocane::UI64Scalar(1).TypeName(), "uint64"}, {velocane::I8Scalar(1).TypeName(), "int8"},
      {velocane::UI8Scalar(1).TypeName(), "uint8"},   {velocane::I16Scalar(1).TypeName(), "int16"},
      {velocane::UI16Scalar(1).TypeName(), "uint16"}, {velocane::UI32Scalar(1).TypeName(), "uint32"},
      {velocane::Time64Scalar(1, Scalar::TimeUnit::NS).TypeName(), "time64"},
      {velocane::Date32Scalar(1).TypeName(), "date32[day]"},
  };
  for (const auto& [got, want] : names) EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace zunabe
