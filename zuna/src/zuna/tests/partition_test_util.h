// Helpers of the partitioning tests: partition index lists as plain vectors, and random
// key columns.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <arrow/api.h>

namespace zuna::testing {

// [partition][chunk] -> positions.
using Lists = std::vector<std::vector<std::vector<uint64_t>>>;

inline Lists ToLists(const std::vector<std::shared_ptr<arrow::Array>>& arrays) {
  Lists out;
  for (const auto& array : arrays) {
    const auto& list = static_cast<const arrow::LargeListArray&>(*array);
    const auto* values = list.values()->data()->GetValues<uint64_t>(1);
    auto& part = out.emplace_back();
    for (int64_t c = 0; c < list.length(); ++c) {
      part.emplace_back(values + list.value_offset(c), values + list.value_offset(c + 1));
    }
  }
  return out;
}

// `n` random values in [0, distinct) of `type` (integer or floating), a fraction
// `null_share` of them null, cut into `chunks` chunks.
inline std::shared_ptr<arrow::ChunkedArray> RandomColumn(const std::shared_ptr<arrow::DataType>& type, int64_t n,
                                                         int distinct, double null_share, int chunks,
                                                         uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(0, distinct - 1);
  std::bernoulli_distribution null(null_share);
  auto builder = arrow::MakeBuilder(type).ValueOrDie();
  arrow::ArrayVector pieces;
  const int64_t per = (n + chunks - 1) / chunks;
  for (int64_t i = 0; i < n; ++i) {
    if (null(rng)) {
      (void)builder->AppendNull();
    } else {
      const int v = value(rng) - distinct / 2;
      auto scalar = arrow::MakeScalar(arrow::int64(), v).ValueOrDie()->CastTo(type).ValueOrDie();
      (void)builder->AppendScalar(*scalar);
    }
    if ((i + 1) % per == 0 || i + 1 == n) pieces.push_back(builder->Finish().ValueOrDie());
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(pieces), type);
}

}  // namespace zuna::testing
