/*
 * Tests the dispatch from a runtime Arrow type to a compile-time tag, for several families of
 * types, and the NaN check for plain values. Visited turns one visit into a short text, so a table
 * row can state for each family whether the type is a member and which C type width it is visited
 * with.
 */
#include "zuna/src/zuna/common/type_dispatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type.h>

#include "zuna/src/zuna/common/nan.h"

namespace zuna::internal {
namespace {

// The id of the member a family visits for `type` and its C type's width; "-" for the
// fallback.
template <typename Family>
std::string Visited(const arrow::DataType& type) {
  return VisitType<Family>(
      type,
      [&](auto tag) {
        using Tag = decltype(tag);
        // Makes sure the tag that was picked belongs to the runtime type and not to a neighbour of
        // equal width.
        EXPECT_EQ(Tag::ArrowType::type_id, type.id());
        return arrow::internal::ToString(Tag::ArrowType::type_id) + "/" +
               std::to_string(sizeof(typename Tag::CType));
      },
      [] { return std::string("-"); });
}

TEST(VisitType, EachFamilyTakesItsMembersOnly) {
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    const char* integer;
    const char* floating;
    const char* numeric_32_or_64;
    const char* signed_numeric_32_or_64;
  };
  const Case cases[] = {
      {arrow::int8(), "INT8/1", "-", "-", "-"},
      {arrow::uint16(), "UINT16/2", "-", "-", "-"},
      {arrow::int32(), "INT32/4", "-", "INT32/4", "INT32/4"},
      {arrow::uint32(), "UINT32/4", "-", "UINT32/4", "-"},
      {arrow::uint64(), "UINT64/8", "-", "UINT64/8", "-"},
      {arrow::float32(), "-", "FLOAT/4", "FLOAT/4", "FLOAT/4"},
      {arrow::float64(), "-", "DOUBLE/8", "DOUBLE/8", "DOUBLE/8"},
      {arrow::float16(), "-", "-", "-", "-"},
      {arrow::date32(), "-", "-", "-", "-"},
      {arrow::utf8(), "-", "-", "-", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type->ToString());
    EXPECT_EQ(Visited<IntegerTypes>(*c.type), c.integer);
    EXPECT_EQ(Visited<FloatingTypes>(*c.type), c.floating);
    EXPECT_EQ(Visited<NumericTypes32Or64>(*c.type), c.numeric_32_or_64);
    EXPECT_EQ(Visited<SignedNumericTypes32Or64>(*c.type), c.signed_numeric_32_or_64);
    // The numeric family must be the union of the integer and floating ones, so the expected value
    // comes from those two columns. It is false for float16, date32 and utf8.
    EXPECT_EQ(IsTypeIn<NumericTypes>(*c.type),
              std::string(c.integer) != "-" || std::string(c.floating) != "-");
  }
}

TEST(VisitType, TemporalMembersVisitWithTheirStorageType) {
  using Temporal = TypeList<arrow::Date32Type, arrow::TimestampType>;
  EXPECT_EQ(Visited<Temporal>(*arrow::date32()), "DATE32/4");
  EXPECT_EQ(Visited<Temporal>(*arrow::timestamp(arrow::TimeUnit::NANO)), "TIMESTAMP/8");
  // An int32 has the same 4-byte storage as a date32 but isn't a member: the type id decides, not
  // the storage.
  EXPECT_EQ(Visited<Temporal>(*arrow::int32()), "-");
}

TEST(VisitType, FallbackStatusBecomesTheVisitResult) {
  const auto width = [](const arrow::DataType& type) {
    return VisitIntegerType(
        type,
        [](auto tag) -> arrow::Result<int> {
          // The visitor returns a Result while the fallback returns a bare Status, which has to
          // convert to the visitor's result type. An int16 yields 2, a string the error.
          return static_cast<int>(sizeof(typename decltype(tag)::CType));
        },
        [] { return arrow::Status::NotImplemented("no integer"); });
  };
  EXPECT_EQ(width(*arrow::int16()).ValueOrDie(), 2);
  EXPECT_TRUE(width(*arrow::utf8()).status().IsNotImplemented());
}

TEST(IsNaN, OnlyFloatNaN) {
  // Being usable in a static_assert shows that the check works at compile time, for integers as
  // well as doubles.
  static_assert(!IsNaN(int64_t{0}) && !IsNaN(uint8_t{255}) && !IsNaN(1.5));
  EXPECT_TRUE(IsNaN(std::numeric_limits<double>::quiet_NaN()));
  // The sign bit makes no difference to a NaN.
  EXPECT_TRUE(IsNaN(-std::numeric_limits<float>::quiet_NaN()));
  EXPECT_FALSE(IsNaN(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(IsNaN(-0.0f));
  EXPECT_FALSE(IsNaN(std::numeric_limits<int32_t>::min()));
}

}  // namespace
}  // namespace zuna::internal
