/*
 * Copies chunked Arrow columns into flat buffers of another element type and compares each row
 * with a separately kept list of expected values. The fixture cuts one running sequence of rows
 * into chunks of awkward lengths, and the copy is repeated for several pool capacities and target
 * types. Null handling, empty input and the conversion of single values at the edges of their
 * types are checked on their own.
 */
#include "velocane/backends/zuna/pandas/numpy_copy.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <arrow/api.h>
#include <gtest/gtest.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zunabe::internal {
namespace {

using zuna::testing::ScopedPoolCapacity;

// Rows k * 7 - 500 with a null at every 13th row, cut into chunks of the given lengths (zero
// included) followed by one chunk that is a slice of a longer array, so that chunk borders fall
// inside and outside the copy tasks' slices.
struct Fixture {
  std::shared_ptr<arrow::ChunkedArray> column;
  // The expected value of each row in column order, with nullopt for a null.
  std::vector<std::optional<int32_t>> rows;
};

Fixture MakeFixture(const std::vector<int64_t>& chunk_lengths, int64_t sliced_length) {
  Fixture fixture;
  arrow::ArrayVector chunks;
  // Appends one chunk. The row number is the current size of the list, so the sequence runs on
  // across chunks: row 0 is null, row 1 is -493, row 13 is null again.
  auto build = [&](int64_t length, int64_t skip) {
    arrow::Int32Builder builder;
    for (int64_t k = 0; k < length + skip; ++k) {
      const int64_t row = static_cast<int64_t>(fixture.rows.size());
      if (k < skip) {
        EXPECT_TRUE(builder.Append(-1).ok());  // cut off by the slice below
        continue;
      }
      if (row % 13 == 0) {
        EXPECT_TRUE(builder.AppendNull().ok());
        fixture.rows.push_back(std::nullopt);
      } else {
        EXPECT_TRUE(builder.Append(static_cast<int32_t>(row * 7 - 500)).ok());
        fixture.rows.push_back(static_cast<int32_t>(row * 7 - 500));
      }
    }
    std::shared_ptr<arrow::Array> array;
    EXPECT_TRUE(builder.Finish(&array).ok());
    // With a skip of 5 the chunk starts at offset 5 of its buffers, so a copy that ignored the
    // offset would read the -1 fillers. A skip of 0 leaves the whole array.
    return array->Slice(skip);
  };
  for (int64_t length : chunk_lengths) chunks.push_back(build(length, 0));
  chunks.push_back(build(sliced_length, 5));
  fixture.column = std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::int32());
  return fixture;
}

template <typename Dst>
void ExpectCopied(const Fixture& fixture) {
  const int64_t n = static_cast<int64_t>(fixture.rows.size());
  // One element more than the column has rows; the 42 at the end shows whether the copy stayed
  // within its range.
  std::vector<Dst> out(n + 1, Dst{42});
  ASSERT_TRUE((concatTo<int32_t, Dst>(out.data(), fixture.column)).ok());
  for (int64_t k = 0; k < n; ++k) {
    if (!fixture.rows[k]) {
      // Floating-point targets can mark a null as NaN. Integers have no such value and get 0.
      if constexpr (std::is_floating_point_v<Dst>) {
        EXPECT_TRUE(std::isnan(out[k])) << "row " << k;
      } else {
        EXPECT_EQ(out[k], Dst{0}) << "row " << k;
      }
    } else {
      // Narrow and unsigned targets wrap like a static_cast: -493 becomes 19 as uint8_t, since
      // -493 + 512 = 19.
      EXPECT_EQ(out[k], static_cast<Dst>(*fixture.rows[k])) << "row " << k;
    }
  }
  EXPECT_EQ(out[n], Dst{42}) << "written past the column";
}

TEST(ConcatToTest, CopiesEveryRowAtEveryPoolCapacity) {
  const std::vector<std::vector<int64_t>> layouts = {
      {1000},                                        // one chunk
      {1, 7, 8, 0, 15, 16, 31, 32, 63, 64, 65, 200},  // borders inside slices
      {},                                            // only the sliced chunk
  };
  for (int capacity : {1, 2, 4, 8}) {
    ScopedPoolCapacity pool(capacity);
    for (const auto& layout : layouts) {
      // A tail of 0 still adds a chunk, an empty slice at offset 5. With the empty layout that
      // makes a column with a chunk but no rows.
      for (int64_t tail : {0, 5, 100, 129}) {
        SCOPED_TRACE(::testing::Message() << "capacity " << capacity << ", " << layout.size()
                                          << " chunks, tail " << tail);
        const Fixture fixture = MakeFixture(layout, tail);
        ExpectCopied<int32_t>(fixture);
        ExpectCopied<double>(fixture);
        ExpectCopied<float>(fixture);
        ExpectCopied<int64_t>(fixture);
        ExpectCopied<int16_t>(fixture);
        ExpectCopied<uint8_t>(fixture);
        ExpectCopied<uint64_t>(fixture);
      }
    }
  }
}

TEST(ConcatToTest, FloatsKeepNaNAndMarkNulls) {
  // Nulls and real NaN values both end up as NaN, so the output alone can't tell them apart.
  auto column = zuna::testing::ChunkedFromJSON(arrow::float32(), {"[1.5, null]", "[NaN, -0.25]"});
  std::vector<double> out(4);
  ASSERT_TRUE((concatTo<float, double>(out.data(), column)).ok());
  EXPECT_EQ(out[0], 1.5);
  EXPECT_TRUE(std::isnan(out[1]));
  EXPECT_TRUE(std::isnan(out[2]));
  EXPECT_EQ(out[3], -0.25);
}

TEST(ConcatToTest, EmptyColumnWritesNothing) {
  ScopedPoolCapacity pool(8);
  // Has no chunks at all, unlike the fixture's columns, which hold at least one.
  auto column = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::int64());
  double untouched = 42;
  ASSERT_TRUE((concatTo<int64_t, double>(&untouched, column)).ok());
  EXPECT_EQ(untouched, 42);
}

// C++ leaves a cast from floating point to integer undefined when the value doesn't fit. The rules
// expected here are: cut toward zero, clamp to the target's range, and turn NaN into 0.
TEST(ConvertElementTest, FloatsSaturateAndIntegersWrap) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    int8_t as_int8;
    uint8_t as_uint8;
    int64_t as_int64;
    uint64_t as_uint64;
  };
  // The value 2^63 is one more than INT64_MAX, so it clamps as int64_t but is exact as uint64_t.
  // -2.9 gives -2 when signed and 0 when unsigned.
  const Case cases[] = {
      {2.9, 2, 2, 2, 2},
      {-2.9, -2, 0, -2, 0},
      {-0.9, 0, 0, 0, 0},
      {300.0, 127, 255, 300, 300},
      {-300.0, -128, 0, -300, 0},
      {kNaN, 0, 0, 0, 0},
      {kInf, 127, 255, INT64_MAX, UINT64_MAX},
      {-kInf, -128, 0, INT64_MIN, 0},
      {1e300, 127, 255, INT64_MAX, UINT64_MAX},
      {9223372036854775808.0, 127, 255, INT64_MAX, 9223372036854775808ULL},
      {-9223372036854775808.0, -128, 0, INT64_MIN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ((ConvertElement<double, int8_t>(c.value)), c.as_int8);
    EXPECT_EQ((ConvertElement<double, uint8_t>(c.value)), c.as_uint8);
    EXPECT_EQ((ConvertElement<double, int64_t>(c.value)), c.as_int64);
    EXPECT_EQ((ConvertElement<double, uint64_t>(c.value)), c.as_uint64);
    // Every float is exact as a double, so both source types must agree once the value has been
    // rounded to float.
    EXPECT_EQ((ConvertElement<float, uint64_t>(static_cast<float>(c.value))),
              (ConvertElement<double, uint64_t>(static_cast<float>(c.value))));
  }
  // Between integers the low bits are kept: 300 - 256 = 44, 200 - 256 = -56, and -1 becomes 2^64 -
  // 1.
  EXPECT_EQ((ConvertElement<int16_t, int8_t>(300)), 44);
  EXPECT_EQ((ConvertElement<uint8_t, int8_t>(200)), -56);
  EXPECT_EQ((ConvertElement<int8_t, uint64_t>(-1)), UINT64_MAX);
  // 2^24 + 1 has no float of its own and rounds to 2^24. In the same way 2^64 - 1 rounds up to
  // 2^64 as a double.
  EXPECT_EQ((ConvertElement<int32_t, float>(16777217)), 16777216.0f);
  EXPECT_EQ((ConvertElement<uint64_t, double>(UINT64_MAX)), 18446744073709551616.0);
}

}  // namespace
}  // namespace zunabe::internal
