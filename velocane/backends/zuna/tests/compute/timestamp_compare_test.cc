/*
 * Tests the comparison of two timestamp columns whose units differ, here seconds against
 * nanoseconds. Columns are built from plain counts with optional gaps and a slice offset, compared
 * in both operand orders, and unpacked into optional booleans for the check. Pairs of another kind
 * are not an error: the call succeeds with an empty optional, and the caller has to compare them
 * some other way.
 */
#include "velocane/backends/zuna/compute/timestamp_compare.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <arrow/api.h>

namespace zunabe {
namespace {

// A column of `type` from `values` (nullopt: missing), sliced past `skip` leading rows so that
// its arrays start at an offset.
std::shared_ptr<arrow::ChunkedArray> Column(const std::shared_ptr<arrow::DataType>& type,
                                            const std::vector<std::optional<int64_t>>& values, int64_t skip) {
  arrow::NumericBuilder<arrow::Int64Type> builder;
  for (int64_t i = 0; i < skip; ++i) EXPECT_TRUE(builder.AppendNull().ok());
  for (const auto& value : values) {
    EXPECT_TRUE((value ? builder.Append(*value) : builder.AppendNull()).ok());
  }
  auto counts = builder.Finish().ValueOrDie();
  // View reinterprets the int64 counts as `type` without converting them. The skipped rows are
  // null, so code that ignored the slice offset would find nulls where values belong.
  auto typed = counts->View(type).ValueOrDie();
  return std::make_shared<arrow::ChunkedArray>(typed->Slice(skip));
}

std::vector<std::optional<bool>> Answers(const arrow::Datum& result) {
  std::vector<std::optional<bool>> out;
  for (const auto& chunk : result.chunked_array()->chunks()) {
    const auto& values = static_cast<const arrow::BooleanArray&>(*chunk);
    for (int64_t i = 0; i < values.length(); ++i) {
      // The value bit under a null carries no meaning, so validity is looked at first.
      out.push_back(values.IsNull(i) ? std::nullopt : std::optional<bool>(values.Value(i)));
    }
  }
  return out;
}

TEST(CompareAcrossUnits, InstantsPastTheFinerRangeAndMissingRowsOfEitherSide) {
  const auto seconds = arrow::timestamp(arrow::TimeUnit::SECOND);
  const auto nanos = arrow::timestamp(arrow::TimeUnit::NANO);
  // As nanoseconds this is about -9223372037 s, in the year 1677. The first coarse value,
  // -14831769600 s, would overflow int64 if it were scaled to nanoseconds.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // 1500-01-01 in seconds lies before every nanosecond value; -1 ns lies between -1 s and 0 s.
  const auto coarse = Column(seconds, {-14831769600, 0, -1, 5, std::nullopt, 1}, 1);
  // The two columns skip 1 and 3 rows, so their validity bitmaps start at different bit offsets
  // and cannot be combined as they lie.
  const auto fine = Column(nanos, {kMin, -1, -1000000000, std::nullopt, 7, 1000000000}, 3);
  struct Case {
    std::string name;
    std::vector<std::optional<bool>> coarse_first, fine_first;
  };
  // Row 1 sets 0 s against -1 ns: cutting the nanoseconds toward zero would call them equal, yet
  // they must differ. Rows 2 and 5 are the same instants in both units, and rows 3 and 4 are
  // missing on one side each, so the answer is missing.
  const std::vector<Case> cases = {
      {"equal", {false, false, true, std::nullopt, std::nullopt, true},
       {false, false, true, std::nullopt, std::nullopt, true}},
      {"less", {true, false, false, std::nullopt, std::nullopt, false},
       {false, true, false, std::nullopt, std::nullopt, false}},
      {"greater_equal", {false, true, true, std::nullopt, std::nullopt, true},
       {true, false, true, std::nullopt, std::nullopt, true}},
      {"not_equal", {true, true, false, std::nullopt, std::nullopt, false},
       {true, true, false, std::nullopt, std::nullopt, false}},
  };
  for (const Case& c : cases) {
    auto ours = CompareAcrossUnits(c.name, coarse, fine);
    ASSERT_TRUE(ours.ok()) << ours.status().ToString();
    // Two layers: the Result says whether the comparison failed, the optional whether this pair
    // was handled at all.
    ASSERT_TRUE(ours->has_value()) << c.name;
    EXPECT_EQ(Answers(**ours), c.coarse_first) << c.name;
    auto reversed = CompareAcrossUnits(c.name, fine, coarse);
    ASSERT_TRUE(reversed.ok() && reversed->has_value()) << c.name;
    EXPECT_EQ(Answers(**reversed), c.fine_first) << c.name;
  }
}

TEST(CompareAcrossUnits, LeavesOtherPairsToTheCaller) {
  const auto seconds = Column(arrow::timestamp(arrow::TimeUnit::SECOND), {1}, 0);
  const auto micros = Column(arrow::duration(arrow::TimeUnit::MICRO), {1}, 0);
  // Equal units need no handling across units. The next two pairs are a timestamp with a duration,
  // and a column with a scalar.
  const auto same = CompareAcrossUnits("less", seconds, seconds);
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->has_value());
  const auto mixed = CompareAcrossUnits("less", seconds, micros);
  ASSERT_TRUE(mixed.ok());
  EXPECT_FALSE(mixed->has_value());
  const auto scalar = CompareAcrossUnits(
      "less", seconds, arrow::Datum(std::make_shared<arrow::TimestampScalar>(1, arrow::TimeUnit::NANO)));
  ASSERT_TRUE(scalar.ok());
  EXPECT_FALSE(scalar->has_value());
}

}  // namespace
}  // namespace zunabe
