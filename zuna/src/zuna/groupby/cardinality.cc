#include "zuna/src/zuna/groupby/cardinality.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include <arrow/scalar.h>

namespace zuna::internal {
namespace {

constexpr int64_t kMinRows = 100000;
constexpr int64_t kRowsPerKey = 500;
constexpr int64_t kMaxDuplicates = 30;

// The row's key texts, joined without a separator.
std::string KeyText(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
                    int64_t row) {
  std::string text;
  for (const auto& key : keys) {
    auto scalar = key->GetScalar(row);
    text += scalar.ok() ? (*scalar)->ToString() : std::string();
  }
  return text;
}

}  // namespace

CardinalitySampler::CardinalitySampler(int64_t rows)
    : modulus_(static_cast<uint64_t>(std::max<int64_t>(rows - 1, 1))),
      multiplier_(1664525 % modulus_),
      increment_(1013904223 % modulus_) {}

int64_t CardinalitySampler::Next() {
  // 128 bits: position and multiplier may both be near 2^63 for long columns.
  position_ = static_cast<uint64_t>(
      (static_cast<unsigned __int128>(position_) * multiplier_ + increment_) % modulus_);
  return static_cast<int64_t>(position_);
}

CardinalityTrace TraceCardinalityEstimate(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys) {
  CardinalityTrace trace;
  if (keys.empty()) return trace;
  int64_t rows = keys.front()->length();
  for (const auto& key : keys) rows = std::min(rows, key->length());
  if (rows < kMinRows) return trace;

  const int64_t threshold = rows / kRowsPerKey;
  const int64_t sample_limit = rows <= 1000000 ? rows : rows / 10000;
  CardinalitySampler sampler(rows);
  std::unordered_set<std::string> seen;
  while (trace.duplicates < kMaxDuplicates) {
    const auto size_before = static_cast<int64_t>(seen.size());
    const bool inserted = seen.insert(KeyText(keys, sampler.Next())).second;
    ++trace.samples;
    trace.accumulator += size_before;
    if (!inserted) ++trace.duplicates;
    if (trace.accumulator > (trace.duplicates + 1) * threshold ||
        trace.samples == sample_limit) {
      break;
    }
  }
  trace.high = trace.accumulator > (trace.duplicates + 1) * threshold;
  return trace;
}

bool cardinality_estimate(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys) {
  return TraceCardinalityEstimate(keys).high;
}

}  // namespace zuna::internal
