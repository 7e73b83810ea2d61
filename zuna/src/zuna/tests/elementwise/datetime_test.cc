/*
 * Checks CallZunaFunction on timestamp columns for the names microsecond and days_in_month.
 * Expected values are written out as JSON arrays, and a small wrapper turns a failed call into a
 * test failure before the result columns are compared. Further tests cover the validity bitmap,
 * refused names and types, empty columns, and how output chunks depend on the thread pool's
 * capacity. Refusals are tested by calling the function directly, because the wrapper would report
 * them as failures.
 */
#include "zuna/src/zuna/elementwise/datetime.h"

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;
using testing::ChunkLengths;

const auto kMicros = arrow::timestamp(arrow::TimeUnit::MICRO);

// The dates of pandas' check:
//   s = pd.Series(pd.to_datetime([...], format="ISO8601"))
//   s.dt.microsecond -> [123456, 0, 0, 0, 0, 0, NaN]
//   s.dt.days_in_month -> [31, 29, 28, 29, 30, 31, NaN]
std::shared_ptr<arrow::ChunkedArray> Dates() {
  // Two chunks of 3 and 4 rows. The February dates cover the century rule: 2000 divides by 400 and
  // has 29 days, while 1900 divides by 100 but not 400 and has 28. 1900 also gives a negative
  // timestamp, as it lies before 1970.
  return ChunkedFromJSON(kMicros, {R"(["2021-01-01 00:00:01.123456", "2000-02-15",
                                      "1900-02-01"])",
                                   R"(["2024-02-29 23:59:59", "2023-04-10", "2023-01-31",
                                      null])"});
}

// Records a failed status with the function name and returns a null pointer, so callers can
// dereference the result only when the call succeeded.
std::shared_ptr<arrow::ChunkedArray> Call(const std::string& name,
                                          std::shared_ptr<arrow::ChunkedArray> column,
                                          std::shared_ptr<arrow::DataType> type,
                                          bool use_threads = true) {
  auto result = CallZunaFunction(name, arrow::Datum(std::move(column)), std::move(type),
                                 use_threads);
  EXPECT_TRUE(result.ok()) << name << ": " << result.status().ToString();
  return result.ok() ? result->chunked_array() : nullptr;
}

TEST(CallZunaFunction, FieldsFollowPandas) {
  // The caller chooses the integer width of the result, so the same values must come back in both
  // types.
  for (const auto& type : {arrow::int32(), arrow::int64()}) {
    SCOPED_TRACE(type->ToString());
    testing::ExpectSameValues(
        *Call("microsecond", Dates(), type),
        *ChunkedFromJSON(type, {"[123456, 0, 0, 0, 0, 0, null]"}));
    testing::ExpectSameValues(
        *Call("days_in_month", Dates(), type),
        *ChunkedFromJSON(type, {"[31, 29, 28, 29, 30, 31, null]"}));
  }
  // The microsecond of 123456789 ns within the second is 123456; seconds have none.
  auto nanos = ChunkedFromJSON(arrow::timestamp(arrow::TimeUnit::NANO), {"[123456789]"});
  testing::ExpectSameValues(*Call("microsecond", nanos, arrow::int32()),
                            *ChunkedFromJSON(arrow::int32(), {"[123456]"}));
  auto seconds = ChunkedFromJSON(arrow::timestamp(arrow::TimeUnit::SECOND), {"[1, 59]"});
  testing::ExpectSameValues(*Call("microsecond", seconds, arrow::int64()),
                            *ChunkedFromJSON(arrow::int64(), {"[0, 0]"}));
}

TEST(CallZunaFunction, ValidityBitmapOnlyWhereThereAreNulls) {
  auto column = ChunkedFromJSON(kMicros, {R"(["2021-01-01", "2021-02-01"])",
                                          R"([null, "2021-03-01"])"});
  // Without threads the input's two chunks carry over, so chunk 0 has no nulls and chunk 1 has
  // exactly one.
  auto result = Call("days_in_month", column, arrow::int64(), /*use_threads=*/false);
  ASSERT_EQ(result->num_chunks(), 2);
  // In Arrow, buffer 0 of such an array is the validity bitmap, and a null pointer there means
  // that no value is missing.
  EXPECT_EQ(result->chunk(0)->data()->buffers[0], nullptr);
  ASSERT_NE(result->chunk(1)->data()->buffers[0], nullptr);
  EXPECT_EQ(result->chunk(1)->null_count(), 1);
  // A sliced input piece keeps its own validity.
  auto sliced = std::make_shared<arrow::ChunkedArray>(column->chunk(1)->Slice(1));
  // The slice starts at offset 1, past the null. Reading validity from bit 0 would wrongly make
  // 2021-03-01 null.
  testing::ExpectSameValues(*Call("days_in_month", sliced, arrow::int64()),
                            *ChunkedFromJSON(arrow::int64(), {"[31]"}));
}

TEST(CallZunaFunction, RefusesUnknownNamesAndResultTypes) {
  // Names must match exactly: a capital letter or an extra s is enough to be refused.
  for (const std::string name : {"Microsecond", "days_in_months"}) {
    auto result = CallZunaFunction(name, arrow::Datum(Dates()), arrow::int32(), true);
    ASSERT_TRUE(result.status().IsInvalid());
    EXPECT_EQ(result.status().message(), "TypeError: Unknown function: " + name);
  }
  for (const std::string name : {"microsecond", "days_in_month"}) {
    auto result = CallZunaFunction(name, arrow::Datum(Dates()), arrow::float64(), true);
    ASSERT_TRUE(result.status().IsInvalid());
    EXPECT_EQ(result.status().message(), "TypeError: Unsupported result type for " + name);
  }
  // A plain array is refused even with a valid name and result type; the input must be a chunked
  // array.
  auto plain = CallZunaFunction("microsecond", arrow::Datum(Dates()->chunk(0)), arrow::int32(),
                                true);
  EXPECT_TRUE(plain.status().IsInvalid());
}

TEST(CallZunaFunction, EmptyColumnsGiveEmptyColumnsOfTheResultType) {
  // One column has no chunks at all, the other has one chunk without rows. With no chunk to take a
  // type from, the result must still be int32.
  for (const auto& empty : {ChunkedFromJSON(kMicros, {}), ChunkedFromJSON(kMicros, {"[]"})}) {
    for (bool use_threads : {true, false}) {
      auto result = Call("microsecond", empty, arrow::int32(), use_threads);
      EXPECT_EQ(result->length(), 0);
      EXPECT_TRUE(result->type()->Equals(*arrow::int32()));
    }
  }
  // The result type is checked even when there are no rows to compute.
  auto refused = CallZunaFunction("days_in_month", arrow::Datum(ChunkedFromJSON(kMicros, {})),
                                  arrow::utf8(), true);
  EXPECT_TRUE(refused.status().IsInvalid());
}

TEST(CallZunaFunction, OutputChunksFollowThePoolSlices) {
  auto ten = ChunkedFromJSON(kMicros, {"[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]"});
  auto four_six = ChunkedFromJSON(kMicros, {"[0, 1, 2, 3]", "[4, 5, 6, 7, 8, 9]"});
  auto three = ChunkedFromJSON(kMicros, {"[0, 1, 2]"});
  struct Case {
    std::shared_ptr<arrow::ChunkedArray> column;
    std::vector<std::vector<int64_t>> layouts;  // at capacities 1, 2, 4, 8
  };
  // Slices hold the row count divided by capacity, rounded up, and are cut again at input chunk
  // borders. For four_six at capacity 4, slices of 3 rows cover 0-2, 3-5, 6-8 and 9; the border at
  // row 4 splits the second into 1 and 2, giving 3, 1, 2, 3, 1.
  const std::vector<Case> cases = {
      {ten, {{10}, {5, 5}, {3, 3, 3, 1}, {2, 2, 2, 2, 2}}},
      {four_six, {{4, 6}, {4, 1, 5}, {3, 1, 2, 3, 1}, {2, 2, 2, 2, 2}}},
      {three, {{3}, {2, 1}, {1, 1, 1}, {1, 1, 1}}},
  };
  for (const auto& c : cases) {
    for (size_t k = 0; k < testing::kCapacities.size(); ++k) {
      testing::ScopedPoolCapacity capacity(testing::kCapacities[k]);
      auto result = Call("microsecond", c.column, arrow::int64());
      EXPECT_EQ(ChunkLengths(*result), c.layouts[k]) << "capacity " << testing::kCapacities[k];
      // Arrow's microsecond counts from the last full millisecond, not the last second. Both
      // readings agree here because the inputs are 0 to 9 microseconds; 123456 would give 456 in
      // Arrow.
      auto micro = arrow::compute::CallFunction("microsecond", {c.column});
      testing::ExpectSameValues(*result, *micro->chunked_array());
    }
    // Without threads one slice: the input's own chunks.
    EXPECT_EQ(ChunkLengths(*Call("microsecond", c.column, arrow::int64(), false)),
              ChunkLengths(*c.column));
  }
}

}  // namespace
}  // namespace zuna
