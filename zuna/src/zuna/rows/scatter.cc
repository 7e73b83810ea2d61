/*
 * Places values at given rows by turning the scatter into a gather. InversePositions validates the
 * positions and records, for each output row, which value belongs there; TakeRandom then gathers
 * by that inverse, and its null entries become the null rows of the result. The gather may return
 * several chunks or none, so Scatter finishes by reducing them to exactly one.
 */
#include "zuna/src/zuna/rows/scatter.h"

#include <cstring>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/column/concatenate.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/rows/take.h"

namespace zuna {
namespace {

arrow::Status RepeatedOrNegative() {
  return arrow::Status::Invalid("Scatter: positions must be distinct and non-negative");
}

// The inverse of `positions`: row p of the result holds the value number j with
// positions[j] = p, null where no value names p. Refuses null, negative and repeated
// positions in one pass; positions not below `length` are left out.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> InversePositions(const arrow::ChunkedArray& positions,
                                                                     int64_t length) {
  // This bitmap does two jobs: during the pass it marks the rows already named, which exposes
  // repeats, and afterwards it is the validity of the inverse. For positions [3, 0] and length 4
  // the inverse is [1, null, null, 0].
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> named,
                        arrow::AllocateEmptyBitmap(length, EngineMemoryPool()));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                        arrow::AllocateBuffer(length * static_cast<int64_t>(sizeof(int64_t)), EngineMemoryPool()));
  uint8_t* bits = named->mutable_data();
  auto* inverse = reinterpret_cast<int64_t*>(values->mutable_data());
  // Rows that no value names read 0 under their null bit.
  std::memset(inverse, 0, static_cast<size_t>(length) * sizeof(int64_t));
  int64_t j = 0;
  for (const auto& chunk : positions.chunks()) {
    // Tested before the values are read, since the slot under a null holds no meaningful position.
    if (chunk->null_count() != 0) return RepeatedOrNegative();
    const int64_t* p = static_cast<const arrow::Int64Array&>(*chunk).raw_values();
    for (int64_t i = 0; i < chunk->length(); ++i, ++j) {
      const int64_t row = p[i];
      if (row < 0) return RepeatedOrNegative();
      // Must come before the bit test, because the bitmap has no bit for such a row. Repeats among
      // these rows therefore pass. The loop header still advances j, so later values keep their
      // numbers.
      if (row >= length) continue;
      if (arrow::bit_util::GetBit(bits, row)) return RepeatedOrNegative();
      arrow::bit_util::SetBit(bits, row);
      inverse[row] = j;
    }
  }
  return std::make_shared<arrow::ChunkedArray>(
      std::make_shared<arrow::Int64Array>(length, std::move(values), std::move(named)));
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Scatter(
    const std::shared_ptr<arrow::ChunkedArray>& values,
    const std::shared_ptr<arrow::ChunkedArray>& positions, int64_t length) {
  if (values->length() != positions->length()) {
    return arrow::Status::Invalid("Scatter: length of values is different of length of indices");
  }
  if (positions->type()->id() != arrow::Type::INT64) {
    return arrow::Status::NotImplemented("Scatter: indices is not int64");
  }
  if (length < 0) return arrow::Status::Invalid("Scatter: negative length ", length);
  ARROW_ASSIGN_OR_RAISE(auto inverse, InversePositions(*positions, length));
  // The inverse has one entry per output row, so the taken column has `length` rows however many
  // values there are.
  ARROW_ASSIGN_OR_RAISE(auto taken, internal::TakeRandom({values}, inverse, /*use_threads=*/true,
                                                         /*check_boundary=*/false, /*check_negative=*/false,
                                                         /*append_positions=*/false));
  const auto& placed = taken.front();
  if (placed->num_chunks() == 1) return placed;
  // With length 0 TakeRandom has no positions to slice and returns no chunks; an empty array
  // supplies the one chunk.
  if (placed->num_chunks() == 0) {
    ARROW_ASSIGN_OR_RAISE(auto empty, arrow::MakeEmptyArray(values->type(), EngineMemoryPool()));
    return std::make_shared<arrow::ChunkedArray>(std::move(empty));
  }
  // A threaded gather leaves a chunk for each slice of the inverse.
  ARROW_ASSIGN_OR_RAISE(auto one, Concatenate(placed->chunks(), /*use_threads=*/true));
  return std::make_shared<arrow::ChunkedArray>(std::move(one));
}

}  // namespace zuna
