/*
 * Finds rows whose key tuple occurs more than once, and either marks them in a boolean mask or
 * removes them. For "first" and "last" a group-by over row numbers yields one surviving row per
 * group; sorted, these survivors drive the mask or the gathering of the columns. For "none" each
 * row instead receives the size of its group, and the comparison with 1 decides. Both entry points
 * check lengths before grouping, and both treat a survivor count equal to the row count as "no
 * duplicates", a case in which the survivors may be unordered.
 */
#include "zuna/src/zuna/groupby/drop_duplicates.h"

#include <cstring>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api_aggregate.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/rows/filter.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/groupby/groupby.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/sort/sort.h"
#include "zuna/src/zuna/rows/take.h"

namespace zuna {
namespace {

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// Which row of a group survives; None keeps just the rows that are alone in their group.
enum class Keep { First, Last, None };

arrow::Result<Keep> ParseKeep(const std::string& keep) {
  if (keep == "first") return Keep::First;
  if (keep == "last") return Keep::Last;
  if (keep == "none") return Keep::None;
  return arrow::Status::Invalid("DropDuplicates: unsupported keep");
}

arrow::Status CheckLengths(const ChunkedArrayVector& columns, const ChunkedArrayVector& keys, int64_t rows) {
  for (const auto* list : {&columns, &keys}) {
    for (const auto& column : *list) {
      if (column->length() != rows) return arrow::Status::Invalid("length of column is not same");
    }
  }
  return arrow::Status::OK();
}

arrow::Status BadRowNumbers() {
  return arrow::Status::Invalid("Duplicated: row numbers must be the int64 values 0 .. n - 1");
}

// The grouping's key columns followed by the row each group keeps ("first": its smallest row
// number, "last": its largest), sorted by that row unless every row is its own group.
arrow::Result<ChunkedArrayVector> getSortedNonDuplicates(const std::shared_ptr<arrow::ChunkedArray>& row_numbers,
                                                         const ChunkedArrayVector& keys, Keep keep, int32_t algo) {
  // For the keys a, b, a, c the minimum gives rows 0, 1, 3 and the maximum 2, 1, 3, which the sort
  // below turns into 1, 2, 3.
  const char* function = keep == Keep::First ? "hash_min" : "hash_max";
  ZUNA_LOG(4) << "getSortedNonDuplicates: groupby\n";
  GroupByAggregateOptions options;
  // Rows with a null key form groups like others; dropped here, they would be missing from the
  // survivors and count as duplicates.
  options.dropna = false;
  // Order by key would be wasted, as the result is sorted by row number afterwards.
  options.sort = false;
  options.algo = static_cast<GroupByAggregateOptions::Algo>(algo);
  ARROW_ASSIGN_OR_RAISE(auto grouped,
                        GroupByAggregate({row_numbers}, keys, {arrow::compute::Aggregate(function, nullptr, arrow::FieldRef(0), "")},
                                         &options));
  // As many groups as rows means nothing is dropped. The order is then left as the grouping gave
  // it, and callers must test for this length before relying on ascending rows.
  if (grouped.back()->length() == row_numbers->length()) return grouped;
  ZUNA_LOG(4) << "getSortedNonDuplicates: sort\n";
  return SortColumns(grouped, {grouped.back()}, {arrow::compute::SortOrder::Ascending}, nullptr);
}

// Per input row, the number of rows of its group.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> mergeWithCount(const ChunkedArrayVector& keys,
                                                                   const std::shared_ptr<arrow::ChunkedArray>& row_numbers) {
  GroupByAggregateOptions options;
  // Rows with a null key need a count too, or the comparison with 1 would have nothing to test for
  // them.
  options.dropna = false;
  ARROW_ASSIGN_OR_RAISE(auto transformed,
                        GroupByTransform({row_numbers}, keys,
                                         {arrow::compute::Aggregate("hash_count", nullptr, arrow::FieldRef(0), "")},
                                         &options));
  return transformed.back();
}

// For the keys a, b, a the counts are 2, 1, 2: "greater" gives true, false, true (the duplicates)
// and "equal" gives false, true, false (the rows that are alone).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> CompareCount(const char* comparison,
                                                                 const std::shared_ptr<arrow::ChunkedArray>& counts) {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum flags, CallFunction(comparison, {arrow::Datum(counts), arrow::Datum(int32_t{1})}));
  return flags.chunked_array();
}

}  // namespace

namespace internal {

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> createMaskFromSortedIndices(
    const std::shared_ptr<arrow::ChunkedArray>& kept, int64_t rows, bool value) {
  const int k = kept->num_chunks();
  // No chunks means no listed row, so the whole mask has the opposite value.
  if (k == 0) return MakeChunkedArrayFromScalar(arrow::BooleanScalar(!value), rows);
  // Chunk i of the mask covers rows [bounds[i], bounds[i + 1]).
  std::vector<int64_t> bounds(static_cast<size_t>(k) + 1, 0);
  // A chunk's range ends just after its last listed row, and the final one runs to the end. Chunks
  // [0, 2] and [5] over 8 rows give bounds 0, 3, 8; with value false the pieces are false, true,
  // false and true, true, false, true, true.
  for (int i = 0; i + 1 < k; ++i) {
    const auto& chunk = kept->chunk(i);
    int64_t next = bounds[static_cast<size_t>(i)];
    // An empty chunk before the last takes no rows: its bound repeats and its piece has length 0.
    if (chunk->length() > 0) {
      if (!chunk->IsValid(chunk->length() - 1)) return BadRowNumbers();
      const int64_t last = static_cast<const arrow::Int64Array&>(*chunk).Value(chunk->length() - 1);
      // Keeps the bounds ascending and within the rows, so no piece below gets a negative length.
      // Rows before the last one are checked in the tasks.
      if (last < next || last >= rows) return BadRowNumbers();
      next = last + 1;
    }
    bounds[static_cast<size_t>(i) + 1] = next;
  }
  bounds[static_cast<size_t>(k)] = rows;
  arrow::ArrayVector pieces(static_cast<size_t>(k));
  ARROW_RETURN_NOT_OK(ParallelFor(k, [&](int i) -> arrow::Status {
    const int64_t begin = bounds[static_cast<size_t>(i)];
    const int64_t length = bounds[static_cast<size_t>(i) + 1] - begin;
    const auto& chunk = static_cast<const arrow::Int64Array&>(*kept->chunk(i));
    if (chunk.null_count() != 0) return BadRowNumbers();
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits,
                          arrow::AllocateBitmap(length, EngineMemoryPool()));
    // All bits start as the opposite of the value, and the listed rows are then set one by one.
    std::memset(bits->mutable_data(), value ? 0x00 : 0xFF, static_cast<size_t>(bits->size()));
    uint8_t* out = bits->mutable_data();
    const int64_t* rows_of_chunk = chunk.raw_values();
    // One before the range, so that its first row passes the strict comparison.
    int64_t previous = begin - 1;
    for (int64_t j = 0; j < chunk.length(); ++j) {
      const int64_t row = rows_of_chunk[j];
      // Strictly ascending inside the chunk's own range.
      if (row <= previous || row >= begin + length) return BadRowNumbers();
      previous = row;
      arrow::bit_util::SetBitTo(out, row - begin, value);
    }
    // Each piece owns its bitmap and starts at bit 0, so tasks share no byte even where a range
    // begins at a row that is no multiple of 8.
    pieces[static_cast<size_t>(i)] = std::make_shared<arrow::BooleanArray>(length, std::move(bits));
    return arrow::Status::OK();
  }));
  return arrow::ChunkedArray::Make(std::move(pieces), arrow::boolean());
}

}  // namespace internal

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Duplicated(const ChunkedArrayVector& columns,
                                                               const std::shared_ptr<arrow::ChunkedArray>& row_numbers,
                                                               const ChunkedArrayVector& keys,
                                                               const DropDuplicatesOptions* options) {
  const DropDuplicatesOptions defaults;
  const DropDuplicatesOptions& o = options != nullptr ? *options : defaults;
  ZUNA_LOG(4) << "Duplicated: columns.size=" << columns.size() << " keys.size=" << keys.size() << "\n";
  // Returns before the keys and the keep option are looked at, so neither is reported as wrong for
  // an empty column list.
  if (columns.empty()) return arrow::ChunkedArray::MakeEmpty(arrow::boolean(), EngineMemoryPool());
  if (keys.empty()) return arrow::Status::Invalid("DropDuplicates: keys are empty");
  const int64_t rows = columns.front()->length();
  ARROW_RETURN_NOT_OK(CheckLengths(columns, keys, rows));
  std::shared_ptr<arrow::ChunkedArray> numbers = row_numbers;
  if (numbers == nullptr) {
    ARROW_ASSIGN_OR_RAISE(numbers, MakeChunkedArrayIota(columns.front(), 0, true));
  }
  // The mask builder casts the survivors to Int64Array unchecked, so other types must stop here.
  if (numbers->type()->id() != arrow::Type::INT64) return BadRowNumbers();
  if (numbers->length() != rows) return arrow::Status::Invalid("length of column is not same");
  ARROW_ASSIGN_OR_RAISE(const Keep keep, ParseKeep(o.keep));
  if (keep == Keep::None) {
    ARROW_ASSIGN_OR_RAISE(auto counts, mergeWithCount(keys, numbers));
    return CompareCount("greater", counts);
  }
  ARROW_ASSIGN_OR_RAISE(auto sorted, getSortedNonDuplicates(numbers, keys, keep, o.algo));
  const auto& kept = sorted.back();
  // Must come before the mask: in this case the survivors may be unsorted, which the mask builder
  // would reject.
  if (kept->length() == rows) return MakeChunkedArrayFromScalar(arrow::BooleanScalar(false), rows);
  // Survivors are false and the other rows true: the keys a, b, a with "first" keep rows 0 and 1,
  // giving false, false, true.
  return internal::createMaskFromSortedIndices(kept, rows, false);
}

arrow::Result<ChunkedArrayVector> DropDuplicates(const ChunkedArrayVector& columns, const ChunkedArrayVector& keys,
                                                 const DropDuplicatesOptions* options) {
  const DropDuplicatesOptions defaults;
  const DropDuplicatesOptions& o = options != nullptr ? *options : defaults;
  ZUNA_LOG(4) << "DropDuplicates: columns.size=" << columns.size() << " keys.size=" << keys.size() << "\n";
  if (columns.empty()) return ChunkedArrayVector{};
  if (keys.empty()) return arrow::Status::Invalid("DropDuplicates: keys are empty");
  const int64_t rows = columns.front()->length();
  ARROW_RETURN_NOT_OK(CheckLengths(columns, keys, rows));
  ARROW_ASSIGN_OR_RAISE(const Keep keep, ParseKeep(o.keep));
  ARROW_ASSIGN_OR_RAISE(auto numbers, MakeChunkedArrayIota(columns.front(), 0, o.use_threads));
  if (keep == Keep::None) {
    ARROW_ASSIGN_OR_RAISE(auto counts, mergeWithCount(keys, numbers));
    ARROW_ASSIGN_OR_RAISE(auto alone, CompareCount("equal", counts));
    ChunkedArrayVector filtered = columns;
    // Added before the filter so that the numbers are cut by the same mask as the columns.
    if (o.append_row_numbers) filtered.push_back(numbers);
    return FilterColumns(filtered, alone, nullptr);
  }

  ARROW_ASSIGN_OR_RAISE(auto sorted, getSortedNonDuplicates(numbers, keys, keep, o.algo));
  const auto kept = sorted.back();
  // Starts as the input columns, which is already the answer when no row is dropped.
  ChunkedArrayVector out = columns;
  if (kept->length() != rows) {
    // A column that is one of the keys comes from the grouping, already in survivor order
    // (where the grouping kept its type); the others are gathered.
    ChunkedArrayVector gather;
    // For each gathered column, its position in the output, so that the caller's column order is
    // kept.
    std::vector<size_t> slots;
    for (size_t c = 0; c < columns.size(); ++c) {
      bool found = false;
      for (size_t k = 0; k < keys.size() && !found; ++k) {
        // A float key comes back as the grouping compared it (-0.0 as 0.0): gathered instead.
        if (keys[k] == columns[c] && sorted[k]->type()->Equals(*columns[c]->type()) &&
            !arrow::is_floating(columns[c]->type()->id())) {
          out[c] = sorted[k];
          found = true;
        }
      }
      if (!found) {
        gather.push_back(columns[c]);
        slots.push_back(c);
      }
    }
    if (!gather.empty()) {
      ZUNA_LOG(4) << "dropDuplicatesFirstOrLast: take\n";
      // The survivors are ascending here, because the unsorted case has as many survivors as rows
      // and does not enter this branch.
      ARROW_ASSIGN_OR_RAISE(auto pieces, internal::TakeOrdered(gather, kept, true, false, false, false));
      for (size_t g = 0; g < gather.size(); ++g) {
        arrow::ArrayVector chunks;
        // The gathered chunks come as a list of lists per column and are joined in that order,
        // which keeps the rows in line with the survivors.
        for (auto& list : pieces[g]) {
          for (auto& piece : list) chunks.push_back(std::move(piece));
        }
        ARROW_ASSIGN_OR_RAISE(out[slots[g]], arrow::ChunkedArray::Make(std::move(chunks), gather[g]->type()));
      }
    }
  }
  // Without dropped rows the columns are still in input order while the survivors may not be, so
  // the plain numbering is the one that matches.
  if (o.append_row_numbers) out.push_back(kept->length() == rows ? numbers : kept);
  return out;
}

}  // namespace zuna
