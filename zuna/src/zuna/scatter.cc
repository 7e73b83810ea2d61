/*
 * Writes values to the rows named by a parallel column of positions, giving a column of the
 * requested length. Scatter checks the arguments, then CheckPositions rejects negative or repeated
 * targets and reports whether some lie past the end. Such positions are turned to null before
 * Arrow's scatter kernel runs, so their values are dropped.
 */
#include "zuna/scatter.h"

#include <utility>
#include <vector>

#include <arrow/array/util.h>
#include <arrow/buffer.h>
#include <arrow/compute/api_vector.h>
#include <arrow/util/bit_util.h>
#include <arrow/visit_data_inline.h>

#include "zuna/function.h"

namespace zuna {
namespace {

arrow::Status RepeatedOrNegative() {
  return arrow::Status::Invalid("Scatter: positions must be distinct and non-negative");
}

// Checks that the valid positions are distinct and non-negative, in one pass that marks every
// position below `length` in a bitmap; tells whether some position is not below `length`.
arrow::Result<bool> CheckPositions(const arrow::ChunkedArray& positions, int64_t length) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> seen, arrow::AllocateEmptyBitmap(length));
  uint8_t* bits = seen->mutable_data();
  bool refused = false;
  bool beyond = false;
  for (const std::shared_ptr<arrow::Array>& chunk : positions.chunks()) {
    arrow::VisitArraySpanInline<arrow::Int64Type>(
        *chunk->data(),
        [&](int64_t p) {
          // Null positions reach the empty callback below and mark nothing. Positions at or past
          // `length` have no bit in the map, so they are flagged before any bit is touched.
          if (p < 0) {
            refused = true;
          } else if (p >= length) {
            beyond = true;
          } else {
            refused |= arrow::bit_util::GetBit(bits, p);
            arrow::bit_util::SetBit(bits, p);
          }
        },
        [] {});
    if (refused) return RepeatedOrNegative();
  }
  return beyond;
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Scatter(
    const std::shared_ptr<arrow::ChunkedArray>& values,
    const std::shared_ptr<arrow::ChunkedArray>& positions, int64_t length) {
  if (values->length() != positions->length()) {
    return arrow::Status::Invalid("Scatter: length of values is different of length of indices");
  }
  // CheckPositions reads the chunks as raw int64 values, so this type test has to come before it.
  if (positions->type()->id() != arrow::Type::INT64) {
    return arrow::Status::NotImplemented("Scatter: indices is not int64");
  }
  if (length < 0) return arrow::Status::Invalid("Scatter: negative length ", length);
  ARROW_ASSIGN_OR_RAISE(bool beyond, CheckPositions(*positions, length));
  // Handled apart because the kernel would be given a maximum index of -1, which Arrow takes as
  // "use the input length". The positions have been checked by now, so a negative one still fails.
  if (length == 0) {
    ARROW_ASSIGN_OR_RAISE(auto empty, arrow::MakeEmptyArray(values->type()));
    return std::make_shared<arrow::ChunkedArray>(std::move(empty));
  }
  arrow::Datum kept = positions;
  if (beyond) {
    // Arrow's scatter refuses positions past its last row: they become null positions.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum below,
                          zuna::CallFunction("less", {positions, arrow::Datum(length)}));
    // With length 5, positions [0, 7, 2] become [0, null, 2].
    ARROW_ASSIGN_OR_RAISE(kept, zuna::CallFunction("if_else", {below, positions,
                                                         arrow::MakeNullScalar(arrow::int64())}));
  }
  // The option is the highest row index, not a count: length 5 passes 4 and gives 5 rows.
  const arrow::compute::ScatterOptions options(length - 1);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum scattered, zuna::CallFunction("scatter", {arrow::Datum(values), kept}, &options));
  if (scattered.is_array()) return std::make_shared<arrow::ChunkedArray>(scattered.make_array());
  return scattered.chunked_array();
}

}  // namespace zuna
