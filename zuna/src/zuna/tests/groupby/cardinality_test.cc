#include "zuna/src/zuna/groupby/cardinality.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include <functional>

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
      {"mod 10", 100000, [](int64_t r) { return r % 10; }, false, 40, 322},
      {"mod 100", 100000, [](int64_t r) { return r % 100; }, false, 88, 3045},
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

TEST(CardinalityEstimate, KeyTextsJoinWithoutSeparator) {
  // Rows alternate between the keys ("1", "23") and ("12", "3"): one key text "123", so
  // the 30th repeat comes with the 31st sample.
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
  EXPECT_EQ(trace.samples, 31);
  EXPECT_EQ(trace.duplicates, 30);

  // All-null keys share one text.
  auto nulls = std::make_shared<arrow::ChunkedArray>(
      *arrow::MakeArrayOfNull(arrow::int64(), rows));
  EXPECT_EQ(TraceCardinalityEstimate({nulls}).samples, 31);
}

TEST(CardinalityEstimate, ReadsNoRowPastTheShortestKey) {
  auto keys = Keys(100000, [](int64_t row) { return row; });
  auto shorter = Keys(99999, [](int64_t row) { return row; });
  EXPECT_EQ(TraceCardinalityEstimate({keys, shorter}).samples, 0);
  EXPECT_FALSE(internal::cardinality_estimate({}));
}

}  // namespace
}  // namespace zuna
