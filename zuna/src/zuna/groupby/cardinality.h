// A cheap guess, before a group-by, whether the group keys are high-cardinality: more
// distinct key tuples than one per 500 rows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/chunked_array.h>

namespace zuna::internal {

// Samples rows at pseudo-random positions and estimates the distinct key tuples from how
// often a sampled key repeats. Rows whose keys are all null, and a key's samples past its
// second, are passed over (more than 30 of them per sample end the estimate). Fewer than 100000
// rows are answered false without sampling. Rows past the shortest key column are never read; no keys is false.
bool cardinality_estimate(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys);

// Whether `column` (utf8) looks like a column of at most some `max_keys` distinct values of
// at most 15 bytes each: from how many of 16384 valid rows at distinct pseudo-random
// positions repeat a value sampled before (m samples over G values repeat about m^2 / 2G).
// A column of fewer than 65536 rows or with fewer valid samples among as many tries, or with a
// sampled value that is longer, is answered false.
bool LooksLikeFewShortStrings(const arrow::ChunkedArray& column, int64_t max_keys);

// The course of one estimate.
struct CardinalityTrace {
  bool high = false;
  int64_t samples = 0;      // rows sampled (rows passed over are not)
  int64_t duplicates = 0;   // samples whose key text was seen once before
  int64_t accumulator = 1;  // 1 + the sum of the distinct-key counts before each sample
};
CardinalityTrace TraceCardinalityEstimate(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys);

// The sampled positions for `rows` rows (at least 2): x(t + 1) = (x(t) * a + c) mod
// (rows - 1) from x(0) = 0, with a = 1664525 and c = 1013904223 reduced mod (rows - 1).
// The last row is never sampled.
class CardinalitySampler {
 public:
  explicit CardinalitySampler(int64_t rows);
  int64_t Next();

 private:
  uint64_t modulus_, multiplier_, increment_, position_ = 0;
};

}  // namespace zuna::internal
