/*
 * Explodes list columns by two kinds of take driven by one vector of per-row counts. An exploded
 * column takes from its list values at the positions ElementPositions computes; every other column
 * takes from itself at its source row, repeated once per output row. The exploded columns must
 * share the same counts, which keeps all outputs equally long. Checks on positions, types and
 * counts come before the first take, so an input they refuse builds no output column.
 */
#include "zuna/src/zuna/explode.h"

#include <utility>

#include <arrow/api.h>
#include <arrow/util/int_util_overflow.h>

#include "zuna/src/zuna/cast.h"
#include "zuna/src/zuna/function.h"
#include "zuna/src/zuna/logging.h"

namespace zuna {
namespace {

using ChunkedArrays = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

const char kMismatch[] = "ValueError: columns must have matching element counts";

// The list column as one array (its chunks joined).
arrow::Result<std::shared_ptr<arrow::Array>> Joined(const arrow::ChunkedArray& column) {
  // Concatenate needs at least one array, hence the empty case. Joining gives all exploded columns
  // the same row numbering, however each was chunked.
  if (column.num_chunks() == 0) return arrow::MakeEmptyArray(column.type());
  if (column.num_chunks() == 1) return column.chunk(0);
  return arrow::Concatenate(column.chunks());
}

// Calls `body` with the array seen as its list class.
template <typename Body>
arrow::Status WithListArray(const arrow::Array& array, Body&& body) {
  switch (array.type_id()) {
    case arrow::Type::LIST:
      return body(static_cast<const arrow::ListArray&>(array));
    case arrow::Type::LARGE_LIST:
      return body(static_cast<const arrow::LargeListArray&>(array));
    case arrow::Type::FIXED_SIZE_LIST:
      return body(static_cast<const arrow::FixedSizeListArray&>(array));
    default:
      return arrow::Status::Invalid("TypeError: Unknown list type: ", array.type()->name());
  }
}

// Rows each list row gives: its length, 1 for an empty or null list.
arrow::Result<std::vector<int64_t>> RowCounts(const arrow::Array& array) {
  // Starting at 1 covers empty and null lists: [[1, 2], [], null, [3]] gives 2, 1, 1, 1.
  std::vector<int64_t> counts(static_cast<size_t>(array.length()), 1);
  ARROW_RETURN_NOT_OK(WithListArray(array, [&](const auto& lists) {
    for (int64_t r = 0; r < lists.length(); ++r) {
      if (lists.IsValid(r) && lists.value_length(r) > 0) counts[static_cast<size_t>(r)] = lists.value_length(r);
    }
    return arrow::Status::OK();
  }));
  return counts;
}

// The positions of the elements in the list array's values, a null for an empty or null list.
arrow::Result<std::shared_ptr<arrow::Array>> ElementPositions(const arrow::Array& array, int64_t total) {
  arrow::Int64Builder builder;
  // `total` must be the sum of RowCounts for this array; the unchecked appends below rely on this
  // space.
  ARROW_RETURN_NOT_OK(builder.Reserve(total));
  ARROW_RETURN_NOT_OK(WithListArray(array, [&](const auto& lists) {
    for (int64_t r = 0; r < lists.length(); ++r) {
      const int64_t length = lists.IsValid(r) ? static_cast<int64_t>(lists.value_length(r)) : 0;
      if (length == 0) {
        builder.UnsafeAppendNull();
        continue;
      }
      // value_offset counts from the start of values(), which ignores slicing of the list array,
      // so the two agree. Offsets 0, 2, 2, 3 give positions 0, 1, null, 2.
      const int64_t first = lists.value_offset(r);
      for (int64_t k = 0; k < length; ++k) builder.UnsafeAppend(first + k);
    }
    return arrow::Status::OK();
  }));
  return builder.Finish();
}

arrow::Result<std::shared_ptr<arrow::Array>> ListValues(const arrow::Array& array) {
  std::shared_ptr<arrow::Array> values;
  ARROW_RETURN_NOT_OK(WithListArray(array, [&](const auto& lists) {
    values = lists.values();
    return arrow::Status::OK();
  }));
  return values;
}

}  // namespace

int count_list_columns(const ChunkedArrays& columns, const std::vector<int32_t>& indices) {
  int count = 0;
  for (int32_t index : indices) {
    // Out-of-range positions are skipped, and a position listed twice counts twice, as the
    // comparison with indices.size() in Explode needs.
    if (index >= 0 && static_cast<size_t>(index) < columns.size() &&
        check_is_list_like(columns[static_cast<size_t>(index)]->type())) {
      ++count;
    }
  }
  return count;
}

arrow::Result<ChunkedArrays> Explode(const ChunkedArrays& columns, const std::vector<int32_t>& indices,
                                     bool append_positions) {
  ZUNA_LOG(4) << "Explode\n";
  for (int32_t index : indices) {
    if (index < 0 || static_cast<size_t>(index) >= columns.size()) {
      return arrow::Status::Invalid("Explode: column position ", index, " out of range");
    }
  }
  const int lists = count_list_columns(columns, indices);
  // With no list column the input comes back as it is, without a positions column even if one was
  // asked for.
  if (lists == 0) return columns;
  if (static_cast<size_t>(lists) != indices.size()) return arrow::Status::Invalid(kMismatch);

  std::vector<std::shared_ptr<arrow::Array>> joined;
  std::vector<int64_t> counts;
  for (size_t i = 0; i < indices.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto array, Joined(*columns[static_cast<size_t>(indices[i])]));
    ARROW_ASSIGN_OR_RAISE(auto row_counts, RowCounts(*array));
    if (i == 0) {
      counts = std::move(row_counts);
    } else if (row_counts != counts) {
      // Row counts are compared, not lengths, so an empty or null list matches a one-element list
      // in another column.
      return arrow::Status::Invalid(kMismatch);
    }
    joined.push_back(std::move(array));
  }
  int64_t total = 0;
  for (int64_t count : counts) {
    if (arrow::internal::AddWithOverflow(total, count, &total)) {
      return arrow::Status::Invalid("Explode: too many rows");
    }
  }

  arrow::Int64Builder repeat_builder;
  ARROW_RETURN_NOT_OK(repeat_builder.Reserve(total));
  for (size_t r = 0; r < counts.size(); ++r) {
    // Counts 2, 1, 3 give the source rows 0, 0, 1, 2, 2, 2.
    for (int64_t k = 0; k < counts[r]; ++k) repeat_builder.UnsafeAppend(static_cast<int64_t>(r));
  }
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Array> sources, repeat_builder.Finish());

  ChunkedArrays result(columns.size());
  for (size_t i = 0; i < indices.size(); ++i) {
    const auto position = static_cast<size_t>(indices[i]);
    // A position listed twice is exploded once.
    if (result[position] != nullptr) continue;
    ARROW_ASSIGN_OR_RAISE(auto positions, ElementPositions(*joined[i], total));
    ARROW_ASSIGN_OR_RAISE(auto values, ListValues(*joined[i]));
    // A null position gives a null element, which is the single row of an empty or null list.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, CallFunction("take", std::vector<arrow::Datum>{values, positions}));
    ARROW_ASSIGN_OR_RAISE(result[position], arrow::ChunkedArray::Make({taken.make_array()}));
  }
  for (size_t c = 0; c < columns.size(); ++c) {
    if (result[c] != nullptr) continue;
    ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, CallFunction("take", std::vector<arrow::Datum>{columns[c], sources}));
    result[c] = taken.chunked_array();
  }
  // The added column holds the source row of each output row, not the place within the list.
  if (append_positions) result.push_back(std::make_shared<arrow::ChunkedArray>(sources));
  return result;
}

}  // namespace zuna
