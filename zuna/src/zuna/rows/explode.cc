/*
 * Turns list-valued columns into one row per element and repeats the other columns to match.
 * Explode checks the positions, derives how many rows every list gives, and requires these counts
 * to agree between the selected columns. ExplodedColumn then flattens the lists or, if some are
 * empty or null, takes the elements through positions with nulls in between; both ways run per
 * chunk through MapListChunks. The remaining columns are repeated by the first selected column's
 * counts, and the results go back to their original places.
 */
#include "zuna/src/zuna/rows/explode.h"

#include <algorithm>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/checked_cast.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/elementwise/list.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/rows/repeat.h"

namespace zuna {
namespace {

using ChunkedArrays = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
using arrow::internal::checked_cast;

const char kMismatch[] = "ValueError: columns must have matching element counts";

// Calls `body` with the array seen as its list class.
template <typename Body>
arrow::Status WithListArray(const arrow::Array& array, Body&& body) {
  // The body is compiled once per list class, so it must be valid for all three.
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

// One array per chunk of a list column, made by one pool task per chunk.
template <typename PerChunk>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MapListChunks(
    const std::shared_ptr<arrow::ChunkedArray>& column, PerChunk&& per_chunk) {
  const auto& type = column->type();
  if (!check_is_list_like(type)) {
    return arrow::Status::Invalid("TypeError: Unknown list type: ", type->name());
  }
  arrow::ArrayVector chunks(static_cast<size_t>(column->num_chunks()));
  // Each task writes only its own entry of `chunks`, so no lock is needed and the chunk order
  // stays.
  ARROW_RETURN_NOT_OK(internal::ParallelFor(column->num_chunks(), [&](int i) -> arrow::Status {
    const auto& chunk = column->chunk(i);
    if (chunk->type_id() != type->id()) {
      return arrow::Status::Invalid("TypeError: Casting failed for a list-array of type: ", type->name());
    }
    return WithListArray(*chunk, [&](const auto& lists) -> arrow::Status {
      ARROW_ASSIGN_OR_RAISE(chunks[static_cast<size_t>(i)], per_chunk(lists));
      return arrow::Status::OK();
    });
  }));
  // The value type is passed along so that a column with no chunks still gets a type.
  return arrow::ChunkedArray::Make(std::move(chunks), type->field(0)->type());
}

// The lists of one chunk exploded as pandas: each list's elements, one null for an empty or
// null list.
template <typename Lists>
arrow::Result<std::shared_ptr<arrow::Array>> ExplodeWithNulls(const Lists& lists) {
  // Counts exactly what the second loop appends, since UnsafeAppend does not check the capacity.
  // With offsets from 0, the lists [7, 8], [] and null give 2 + 1 + 1 = 4 rows and the positions
  // 0, 1, null, null.
  int64_t total = 0;
  for (int64_t r = 0; r < lists.length(); ++r) {
    total += lists.IsValid(r) ? std::max<int64_t>(lists.value_length(r), 1) : 1;
  }
  arrow::Int64Builder builder(EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(total));
  for (int64_t r = 0; r < lists.length(); ++r) {
    const int64_t length = lists.IsValid(r) ? static_cast<int64_t>(lists.value_length(r)) : 0;
    if (length == 0) {
      builder.UnsafeAppendNull();
      continue;
    }
    // value_offset counts from the start of values(), also for a sliced array, so the positions
    // fit the whole child array.
    const int64_t first = lists.value_offset(r);
    for (int64_t k = 0; k < length; ++k) builder.UnsafeAppend(first + k);
  }
  ARROW_ASSIGN_OR_RAISE(auto positions, builder.Finish());
  arrow::compute::ExecContext ctx(EngineMemoryPool());
  ctx.set_use_threads(false);
  // A null position makes a null element, which is how empty and null lists get their row.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum taken,
                        zuna::CallFunction("array_take", {lists.values(), positions}, &ctx));
  return taken.make_array();
}

// One selected column: its list lengths (null for a null list) and the rows each list gives,
// max(length, 1).
struct Selected {
  std::shared_ptr<arrow::ChunkedArray> column, lengths, counts;
};

arrow::Result<Selected> SelectedColumn(const std::shared_ptr<arrow::ChunkedArray>& column) {
  ARROW_ASSIGN_OR_RAISE(auto lengths, get_list_array_length(column));
  // The maximum with 1 skips nulls, so lengths 3, 0 and null become counts 3, 1 and 1.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum counts,
                        zuna::CallFunction("max_element_wise",
                                     {lengths, arrow::Datum(std::make_shared<arrow::Int64Scalar>(1))}));
  return Selected{column, std::move(lengths), counts.chunked_array()};
}

// The column's elements with a null row for every empty or null list.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ExplodedColumn(const Selected& selected) {
  bool every_list_has_elements = selected.lengths->null_count() == 0;
  // The minimum of no rows would be a null scalar, so an empty column skips it and is simply
  // flattened.
  if (every_list_has_elements && selected.lengths->length() > 0) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum least, zuna::CallFunction("min", {selected.lengths}));
    every_list_has_elements = checked_cast<const arrow::Int64Scalar&>(*least.scalar()).value > 0;
  }
  // Flattening gives no row for an empty or null list, so it matches the counts only when there is
  // none; it saves building positions.
  if (every_list_has_elements) return FlattenListArray(selected.column);
  return MapListChunks(selected.column, [](const auto& lists) { return ExplodeWithNulls(lists); });
}

}  // namespace

int count_list_columns(const ChunkedArrays& columns, const std::vector<int32_t>& indices) {
  int count = 0;
  for (int32_t index : indices) {
    if (index >= 0 && static_cast<size_t>(index) < columns.size() &&
        check_is_list_like(columns[static_cast<size_t>(index)]->type())) {
      ++count;
    }
  }
  return count;
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> FlattenListArray(
    const std::shared_ptr<arrow::ChunkedArray>& column) {
  return MapListChunks(column, [](const auto& lists) { return lists.Flatten(); });
}

arrow::Result<bool> check_if_equal(const std::shared_ptr<arrow::ChunkedArray>& a,
                                   const std::shared_ptr<arrow::ChunkedArray>& b) {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum equal, zuna::CallFunction("equal", {a, b}));
  // A pair with a null compares as null and is skipped; min_count 0 makes the answer true, not
  // null, when no pair is left.
  const arrow::compute::ScalarAggregateOptions options(/*skip_nulls=*/true, /*min_count=*/0);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum all, zuna::CallFunction("all", {equal}, &options));
  const auto& answer = checked_cast<const arrow::BooleanScalar&>(*all.scalar());
  return answer.is_valid && answer.value;
}

arrow::Result<ChunkedArrays> Explode(const ChunkedArrays& columns, const std::vector<int32_t>& indices,
                                     bool append_positions) {
  // Must come first: count_list_columns silently passes over bad positions, and the loops below
  // index with them unchecked.
  for (int32_t index : indices) {
    if (index < 0 || static_cast<size_t>(index) >= columns.size()) {
      return arrow::Status::Invalid("Explode: column position ", index, " out of range");
    }
  }
  const int lists = count_list_columns(columns, indices);
  // Also covers empty `indices`, so `selected` has at least one entry further down and front() is
  // valid.
  if (lists == 0) return columns;
  if (static_cast<size_t>(lists) != indices.size()) return arrow::Status::Invalid(kMismatch);

  std::vector<Selected> selected;
  for (int32_t index : indices) {
    ARROW_ASSIGN_OR_RAISE(auto one, SelectedColumn(columns[static_cast<size_t>(index)]));
    if (!selected.empty()) {
      // Counts are compared, not lengths, so an empty list goes with a one-element list of the
      // same row.
      ARROW_ASSIGN_OR_RAISE(bool same, check_if_equal(selected.front().counts, one.counts));
      if (!same) return arrow::Status::Invalid(kMismatch);
    }
    selected.push_back(std::move(one));
  }

  // A null entry marks a column not yet exploded; a position given twice is therefore exploded
  // once.
  ChunkedArrays result(columns.size());
  for (size_t i = 0; i < indices.size(); ++i) {
    auto& slot = result[static_cast<size_t>(indices[i])];
    if (slot == nullptr) {
      ARROW_ASSIGN_OR_RAISE(slot, ExplodedColumn(selected[i]));
    }
  }
  // The other columns repeat together, so that their source rows are found once.
  ChunkedArrays repeated;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (result[c] == nullptr) repeated.push_back(columns[c]);
  }
  const auto& counts = selected.front().counts;
  ChunkedArrays rows;
  if (counts->length() == 0) {
    rows = repeated;
    if (append_positions) {
      ARROW_ASSIGN_OR_RAISE(auto none, arrow::ChunkedArray::MakeEmpty(arrow::int64(), EngineMemoryPool()));
      rows.push_back(std::move(none));
    }
  } else if (!repeated.empty()) {
    // Repeat puts the source positions after the repeated columns, where rows.back() finds them.
    const RepeatOptions options{.append_indices = append_positions, .use_threads = true};
    ARROW_ASSIGN_OR_RAISE(rows, Repeat(repeated, counts, &options));
  } else if (append_positions) {
    ARROW_ASSIGN_OR_RAISE(auto positions, internal::RepeatIndices(counts, nullptr));
    rows.push_back(std::move(positions));
  }
  size_t next = 0;
  for (auto& column : result) {
    // `repeated` was filled in ascending column order, so `rows` is read back in the same order.
    if (column == nullptr) column = rows[next++];
  }
  if (append_positions) result.push_back(rows.back());
  return result;
}

}  // namespace zuna
