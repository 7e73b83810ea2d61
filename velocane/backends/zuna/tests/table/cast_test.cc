/*
 * Checks type conversion through AsType, for named columns as well as bare Arrow datums, and the
 * lookup of target types by dtype name. Inputs are built from JSON text, converted, and compared
 * with expected arrays or exact error texts. toArrowDataType supplies the targets written as dtype
 * names, such as datetime64[s] and category, which are then passed on to AsType.
 */
#include "velocane/backends/zuna/table/cast.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe {
namespace {

using testing::Chunked;
using testing::Col;
using testing::Name;

TEST(AsTypeTest, UnchangedOnlyForAnEqualType) {
  auto ints = Col(Name("a"), arrow::int64(), {"[1, 2]"});
  // An equal type hands back the very same column object, so EXPECT_EQ compares pointers here;
  // int32 gives a new column that keeps the name.
  ASSERT_OK_AND_ASSIGN_ZB(same, AsType(ints, arrow::int64(), false, true));
  EXPECT_EQ(same, ints);
  ASSERT_OK_AND_ASSIGN_ZB(narrow, AsType(ints, arrow::int32(), false, true));
  EXPECT_NE(narrow, ints);
  EXPECT_TRUE(narrow->name->Equals(*Name("a"), -1));
  EXPECT_TRUE(narrow->Type()->Equals(*arrow::int32()));

  // A duration or timestamp of another unit converts its values.
  struct Case {
    std::shared_ptr<arrow::DataType> from, to;
    std::string values, want;
  };
  // One second is 1,000,000,000 ns and 2 ms are 2,000,000 ns, so a cast that merely relabelled the
  // unit would fail; the null stays null.
  const std::vector<Case> cases = {
      {arrow::duration(arrow::TimeUnit::SECOND), arrow::duration(arrow::TimeUnit::NANO), "[1, null]",
       "[1000000000, null]"},
      {arrow::timestamp(arrow::TimeUnit::MILLI), arrow::timestamp(arrow::TimeUnit::NANO), "[2]", "[2000000]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from->ToString());
    ASSERT_OK_AND_ASSIGN_ZB(cast, AsType(Col(Name("t"), c.from, {c.values}), c.to, false, true));
    ASSERT_OK_AND_ASSIGN_ZB(values, cast->ToChunkedArray());
    EXPECT_TRUE(values->Equals(*Chunked(c.to, {c.want}))) << values->ToString();
  }
}

TEST(AsTypeTest, RangeColumns) {
  // A range yields int64 values, so a cast to int64 returns the same object and does not
  // materialise it.
  auto range = RangeColumn::Make(Name("i"), Range{0, 3, 1});
  ASSERT_OK_AND_ASSIGN_ZB(same, AsType(range, arrow::int64(), false, true));
  EXPECT_EQ(same, std::static_pointer_cast<Column>(range));
  auto refused = AsType(range, arrow::float64(), false, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.status().IsInvalid());
  EXPECT_EQ(refused.status().message(), "Casting RangeColumn is currently not supported");
}

TEST(AsTypeTest, FloatsReachTimestampsThroughInt64) {
  auto floats = Chunked(arrow::float64(), {"[1.9, null]"});
  ASSERT_OK_AND_ASSIGN_ZB(seconds, toArrowDataType("datetime64[s]"));
  // The unsafe cast drops the fraction, 1.9 to 1, and takes the result as one second; the safe
  // cast below refuses to lose it.
  ASSERT_OK_AND_ASSIGN_ZB(cast, AsType(arrow::Datum(floats), seconds, /*safe=*/false, true));
  EXPECT_TRUE(cast.chunked_array()->Equals(*Chunked(seconds, {"[1, null]"})));
  EXPECT_FALSE(AsType(arrow::Datum(floats), seconds, /*safe=*/true, true).ok());
}

TEST(AsTypeTest, CategoryTargetEncodesChunkedArraysOnly) {
  ASSERT_OK_AND_ASSIGN_ZB(category, toArrowDataType("category"));
  auto strings = Chunked(arrow::utf8(), {R"(["b", "a"])", R"(["b", null])"});
  ASSERT_OK_AND_ASSIGN_ZB(encoded, AsType(arrow::Datum(strings), category, false, true));
  const auto& chunks = encoded.chunked_array();
  ASSERT_EQ(chunks->type()->id(), arrow::Type::DICTIONARY);
  // The categories are sorted although "b" is seen first, and the null gets no entry.
  EXPECT_TRUE(static_cast<const arrow::DictionaryArray&>(*chunks->chunk(0))
                  .dictionary()
                  ->Equals(*testing::Array(arrow::utf8(), R"(["a", "b"])")));
  // The same strings passed as a plain Array are refused.
  auto refused = AsType(arrow::Datum(strings->chunk(0)), category, false, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.status().IsNotImplemented());
  EXPECT_EQ(refused.status().message(),
            "Currently, only ChunkedArray is supported for casting to dictionary types");
}

TEST(AsTypeTest, UnknownDtypeNames) {
  for (const std::string name : {"datetime64", "datetime64[ns, UTC]", "int16"}) {
    auto result = toArrowDataType(name);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.status().message(), "TypeError: data type '" + name + "' not understood");
  }
}

}  // namespace
}  // namespace zunabe
