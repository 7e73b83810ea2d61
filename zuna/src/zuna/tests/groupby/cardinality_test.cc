#include "zuna/src/zuna/groupby/cardinality.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace zuna {
namespace {

using internal::TraceCardinalityEstimate;

// A one-chunk int64 column of key(row) for each row.
std::shared_ptr<arrow::ChunkedArray> Keys(int64_t rows, const std::function<int64_t(int64_t)>& key) {
  arrow::Int64Builder builder;
  EXPECT_TRUE(builder.Reserve(rows).ok());
  for (int64_t row = 0; row < rows; ++row) builder.UnsafeAppend(key(row));
  return std::make_shared<arrow::ChunkedArray>(*builder.Finish());
}

TEST(CardinalityEstimate, SamplesTheLinearCongruentialSequence) {
  internal::CardinalitySampler sampler(100000);
  std::vector<int64_t> first;
  for (int i = 0; i < 5; ++i) first.push_back(sampler.Next());
  EXPECT_EQ(first, (std::vector<int64_t>{14362, 61473, 82930, 53016, 54235}));
}

TEST(CardinalityEstimate, DecidesOnRowCountsAndKeyPatterns) {
  struct Case {
    std::string label;
    int64_t rows;
    std::function<int64_t(int64_t)> key;
    bool high;
    int64_t samples, accumulator;
  };
  auto distinct = [](int64_t row) { return row; };
  const std::vector<Case> cases = {
      {"99999 rows", 99999, distinct, false, 0, 1},
      {"distinct", 100000, distinct, true, 21, 211},
      {"mod 10", 100000, [](int64_t r) { return r % 10; }, false, 20, 131},
      {"mod 100", 100000, [](int64_t r) { return r % 100; }, false, 94, 3508},
      {"mod 300", 100000, [](int64_t r) { return r % 300; }, true, 21, 211},
      {"2000000 distinct", 2000000, distinct, true, 90, 4006},
  };
  for (const auto& c : cases) {
    auto trace = TraceCardinalityEstimate({Keys(c.rows, c.key)});
    EXPECT_EQ(trace.high, c.high) << c.label;
    EXPECT_EQ(trace.samples, c.samples) << c.label;
    EXPECT_EQ(trace.accumulator, c.accumulator) << c.label;
    EXPECT_EQ(internal::cardinality_estimate({Keys(c.rows, c.key)}), c.high) << c.label;
  }
}

// A utf8 column of text(row) for each row, null where text answers nullopt; two chunks.
std::shared_ptr<arrow::ChunkedArray> Strings(int64_t rows,
                                             const std::function<std::optional<std::string>(int64_t)>& text) {
  arrow::ArrayVector chunks;
  for (const auto& [begin, end] : {std::pair<int64_t, int64_t>{0, rows / 3}, {rows / 3, rows}}) {
    arrow::StringBuilder builder;
    for (int64_t row = begin; row < end; ++row) {
      const auto value = text(row);
      EXPECT_TRUE((value ? builder.Append(*value) : builder.AppendNull()).ok());
    }
    chunks.push_back(*builder.Finish());
  }
  return std::make_shared<arrow::ChunkedArray>(chunks);
}

TEST(LooksLikeFewShortStrings, JudgesDistinctValuesFromRepeats) {
  struct Case {
    std::string label;
    int64_t rows;
    std::function<std::optional<std::string>(int64_t)> text;
    bool few;
  };
  // Keys spread over the rows by a mixing hash, so the sampled positions meet no pattern.
  auto key_of = [](int64_t row, int64_t keys) {
    uint64_t z = static_cast<uint64_t>(row) + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<int64_t>((z ^ (z >> 31)) % static_cast<uint64_t>(keys));
  };
  auto keyed = [&](int64_t keys) {
    return [=](int64_t row) -> std::optional<std::string> { return "id" + std::to_string(key_of(row, keys)); };
  };
  const std::vector<Case> cases = {
      {"60000 keys", 1000000, keyed(60000), true},
      {"100000 keys", 1000000, keyed(100000), true},
      {"300000 keys", 1000000, keyed(300000), false},
      {"distinct", 1000000, [](int64_t row) -> std::optional<std::string> { return "r" + std::to_string(row); }, false},
      {"too few rows", 60000, keyed(10), false},
      {"one long value", 1000000, [](int64_t row) -> std::optional<std::string> {
         return row % 1000 == 7 ? "a key of sixteen" : "k" + std::to_string(row % 50);
       }, false},
      {"nulls passed over", 1000000, [&](int64_t row) -> std::optional<std::string> {
         if (row % 2 == 0) return std::nullopt;
         return "id" + std::to_string(key_of(row, 1000));
       }, true},
      {"nulls only", 1000000, [](int64_t) -> std::optional<std::string> { return std::nullopt; }, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::LooksLikeFewShortStrings(*Strings(c.rows, c.text), int64_t{1} << 17), c.few) << c.label;
  }
  EXPECT_FALSE(internal::LooksLikeFewShortStrings(*Keys(1000000, [](int64_t r) { return r % 10; }), 1 << 17));
}

TEST(CardinalityEstimate, KeyTextsJoinWithoutSeparator) {
  // Rows alternate between the keys ("1", "23") and ("12", "3"): one key text "123", so
  // the second sample repeats the first, and the samples after pass over a frequent key.
  const int64_t rows = 100000;
  arrow::StringBuilder left, right;
  for (int64_t row = 0; row < rows; ++row) {
    ASSERT_TRUE(left.Append(row % 2 ? "1" : "12").ok());
    ASSERT_TRUE(right.Append(row % 2 ? "23" : "3").ok());
  }
  auto a = std::make_shared<arrow::ChunkedArray>(*left.Finish());
  auto b = std::make_shared<arrow::ChunkedArray>(*right.Finish());
  auto trace = TraceCardinalityEstimate({a, b});
  EXPECT_FALSE(trace.high);
  EXPECT_EQ(trace.samples, 2);
  EXPECT_EQ(trace.duplicates, 1);
}

TEST(CardinalityEstimate, PassesOverRowsOfNullKeys) {
  // A key of distinct values beside 1 row in 20 null (an integer key with missing values):
  // the null rows' repeats must not pass for few keys. Keys null in every row give no sample.
  const int64_t rows = 2000000;
  arrow::Int64Builder builder;
  for (int64_t row = 0; row < rows; ++row) {
    ASSERT_TRUE((row % 20 == 3 ? builder.AppendNull() : builder.Append(row)).ok());
  }
  auto keys = std::make_shared<arrow::ChunkedArray>(*builder.Finish());
  EXPECT_TRUE(internal::cardinality_estimate({keys}));
  EXPECT_EQ(TraceCardinalityEstimate({keys}).duplicates, 0);

  auto nulls = std::make_shared<arrow::ChunkedArray>(*arrow::MakeArrayOfNull(arrow::int64(), rows));
  const auto none = TraceCardinalityEstimate({nulls});
  EXPECT_FALSE(none.high);
  EXPECT_EQ(none.samples, 0);
  EXPECT_EQ(TraceCardinalityEstimate({nulls, nulls}).samples, 0);
  // A tuple with a key beside a null one is sampled.
  const auto few = TraceCardinalityEstimate({Keys(rows, [](int64_t row) { return row % 50; }), nulls});
  EXPECT_FALSE(few.high);
  EXPECT_EQ(few.duplicates, 30);
}

TEST(CardinalityEstimate, PassesOverAFrequentKey) {
  // Distinct keys beside a sentinel in 1 row of 5: many keys, as a few frequent ones beside
  // few others are not.
  const int64_t rows = 2000000;
  EXPECT_TRUE(internal::cardinality_estimate({Keys(rows, [](int64_t row) { return row % 5 == 3 ? -1 : row; })}));
  EXPECT_FALSE(internal::cardinality_estimate({Keys(rows, [](int64_t row) { return row % 5 == 3 ? -1 : row % 40; })}));
}

TEST(CardinalityEstimate, ReadsNoRowPastTheShortestKey) {
  auto keys = Keys(100000, [](int64_t row) { return row; });
  auto shorter = Keys(99999, [](int64_t row) { return row; });
  EXPECT_EQ(TraceCardinalityEstimate({keys, shorter}).samples, 0);
  EXPECT_FALSE(internal::cardinality_estimate({}));
}

}  // namespace
}  // namespace zuna
