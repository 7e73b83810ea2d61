#include "zuna/corrcoef.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/row_nullity.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;
using testing::ExpectSameValues;

TEST(ComputeCorrelation, CompleteRowsOnly) {
  struct Case {
    std::vector<std::string> x, y;
    uint32_t min_periods;
    std::string want;
  };
  const std::vector<Case> cases = {
      // Rows 2 (null) and 3 (NaN) take no part; chunk layouts differ.
      {{"[1, 2]", "[null, 7, 3]"}, {"[2.0, 4.0, 5.0, NaN]", "[6.0]"}, 1, "1"},
      {{"[1, 2, 3]"}, {"[3.0, 2.0, 1.0]"}, 3, "-1"},
      {{"[1, 2, 3]"}, {"[3.0, 2.0, 1.0]"}, 4, "null"},
      {{"[1, 2, 3]"}, {"[5.0, 5.0, 5.0]"}, 1, "null"},  // a constant side
      {{"[1]"}, {"[2.0]"}, 0, "null"},
  };
  for (const Case& c : cases) {
    auto got = ComputeCorrelation(ChunkedFromJSON(arrow::int64(), c.x),
                                  ChunkedFromJSON(arrow::float64(), c.y), c.min_periods, nullptr);
    ASSERT_TRUE(got.ok()) << got.status().ToString();
    EXPECT_TRUE((*got)->type->Equals(*arrow::float64()));
    EXPECT_EQ((*got)->ToString(), c.want) << c.x[0];
  }
}

TEST(HorizontalNullityAggregator, CountsAndRefusals) {
  const std::vector<std::shared_ptr<arrow::ChunkedArray>> columns = {
      ChunkedFromJSON(arrow::int64(), {"[1, null]", "[null]"}),
      ChunkedFromJSON(arrow::utf8(), {R"([null, null, "a"])"}),
      ChunkedFromJSON(arrow::float64(), {"[1.0, 2.0, 3.0]"})};
  arrow::compute::ExecContext ctx;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"count", "[1, 2, 1]"}, {"any", "[true, true, true]"}, {"all", "[false, false, false]"}};
  for (const auto& [name, want] : cases) {
    auto got = HorizontalNullityAggregator(columns, name, &ctx);
    ASSERT_TRUE(got.ok()) << got.status().ToString();
    SCOPED_TRACE(name);
    if (name == "count") {
      EXPECT_EQ((*got)->type()->id(), arrow::Type::INT32);
    }
    ExpectSameValues(**got, *ChunkedFromJSON((*got)->type(), {want}));
  }
  EXPECT_EQ(HorizontalNullityAggregator({}, "count", &ctx).status().message(), "columns is empty");
  EXPECT_EQ(HorizontalNullityAggregator(columns, "max", &ctx).status().message(),
            "HorizontalNullityAggregator doesn't support: max");
}

}  // namespace
}  // namespace zuna
