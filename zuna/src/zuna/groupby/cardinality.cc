#include "zuna/src/zuna/groupby/cardinality.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include <arrow/array.h>
#include <arrow/chunk_resolver.h>
#include <arrow/scalar.h>

#include "zuna/src/zuna/groupby/short_key.h"

namespace zuna::internal {
namespace {

constexpr int64_t kMinRows = 100000;
constexpr int64_t kRowsPerKey = 500;
constexpr int64_t kMaxDuplicates = 30;

// The row's key texts, joined without a separator; none when every key of the row is null.
std::optional<std::string> KeyText(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, int64_t row) {
  std::string text;
  bool any_valid = false;
  for (const auto& key : keys) {
    auto scalar = key->GetScalar(row);
    any_valid |= scalar.ok() && (*scalar)->is_valid;
    text += scalar.ok() ? (*scalar)->ToString() : std::string();
  }
  if (!any_valid) return std::nullopt;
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
  // Per key text, how often it was sampled.
  std::unordered_map<std::string, int> seen;
  // Rows whose keys are all null are passed over: they are one tuple (or none, without their
  // group) however many there are, and their repeats would pass for few distinct keys. So is
  // a key met a third time: a frequent key beside many rare ones (a sentinel such as -1) would
  // pass for few keys too, while few keys still show in their first repeats. Many passed rows
  // end the estimate: with every key null or frequent it is soon false.
  int64_t passed = 0;
  while (trace.duplicates < kMaxDuplicates && passed <= kMaxDuplicates * (trace.samples + 1)) {
    const auto text = KeyText(keys, sampler.Next());
    if (!text) {
      ++passed;
      continue;
    }
    const auto [at, inserted] = seen.try_emplace(*text, 0);
    if (++at->second > 2) {
      ++passed;
      continue;
    }
    const auto size_before = static_cast<int64_t>(seen.size()) - (inserted ? 1 : 0);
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

bool LooksLikeFewShortStrings(const arrow::ChunkedArray& column, int64_t max_keys) {
  constexpr int64_t kSamples = 16384;
  // A prime stride: i * kStride mod rows visits distinct rows while the rows are no multiple.
  constexpr uint64_t kStride = 2654435761u;
  const int64_t rows = column.length();
  constexpr int64_t kTries = 4 * kSamples;  // null rows are passed over
  if (column.type()->id() != arrow::Type::STRING || rows < kTries || rows % kStride == 0) return false;
  const arrow::ChunkResolver resolver(column.chunks());
  ShortKeyTable<int32_t> seen;
  seen.Reserve(kSamples);
  int64_t samples = 0;
  int64_t repeats = 0;
  // The sampled rows lie far apart, each two misses (offset, then bytes) of a large column:
  // a batch's offsets, then its bytes, are asked for before the first is read.
  constexpr int64_t kBatch = 32;
  struct Sample {
    const arrow::StringArray* chunk;
    int64_t index;
  };
  Sample batch[kBatch];
  for (int64_t first = 0; first < kTries && samples < kSamples; first += kBatch) {
    const int64_t count = std::min(kBatch, kTries - first);
    for (int64_t j = 0; j < count; ++j) {
      const auto row = static_cast<int64_t>(static_cast<uint64_t>(first + j) * kStride % static_cast<uint64_t>(rows));
      const auto location = resolver.Resolve(row);
      const auto* chunk =
          static_cast<const arrow::StringArray*>(column.chunk(static_cast<int>(location.chunk_index)).get());
      batch[j] = {chunk, location.index_in_chunk};
      __builtin_prefetch(chunk->raw_value_offsets() + location.index_in_chunk);
    }
    for (int64_t j = 0; j < count; ++j) {
      const Sample& sample = batch[j];
      if (sample.chunk->raw_data() != nullptr) {
        __builtin_prefetch(sample.chunk->raw_data() + sample.chunk->raw_value_offsets()[sample.index]);
      }
    }
    for (int64_t j = 0; j < count && samples < kSamples; ++j) {
      const arrow::StringArray& chunk = *batch[j].chunk;
      if (chunk.IsNull(batch[j].index)) continue;
      const std::string_view value = chunk.GetView(batch[j].index);
      if (value.size() > ShortKey::kMaxBytes) return false;
      const auto& data = chunk.value_data();
      const ShortKey key = ShortKey::Of(value, reinterpret_cast<const char*>(data->data()) + data->size());
      bool inserted = false;
      seen.FindOrInsert(key, static_cast<int32_t>(samples), &inserted);
      repeats += inserted ? 0 : 1;
      ++samples;
    }
  }
  return samples == kSamples && 2 * repeats * max_keys >= samples * samples;
}

}  // namespace zuna::internal
