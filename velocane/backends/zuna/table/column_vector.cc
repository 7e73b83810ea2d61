/*
 * Moves lists of columns through Arrow: each column is turned into a chunked array, the zuna
 * library sorts or repeats the arrays, and the results are wrapped as columns again. Results are
 * matched to their source columns by position, so whatever a routine adds has to come after them.
 * SortColumns leaves range columns out of the gathered arrays and asks for the row order as well,
 * from which their values follow. Lookups by label pass only the names to the velocane library and
 * map the returned positions back to columns.
 */
#include "velocane/backends/zuna/table/column_vector.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/rows/repeat.h"
#include "zuna/src/zuna/sort/sort.h"

namespace zunabe {
namespace {

namespace cp = arrow::compute;

// With assertions compiled in, an index past the end stops the program; under NDEBUG it yields the
// None label.
std::shared_ptr<velocane::ColumnName> NameAt(const ColumnNameVector& names, size_t i) {
  assert(i < names.size());
  return i < names.size() ? names[i] : NullScalarName();
}

// Per-row counts must be numbers (numpy refuses to repeat by strings or lists).
arrow::Status CheckCountType(const std::shared_ptr<arrow::ChunkedArray>& counts) {
  // Booleans and decimals belong to neither Arrow predicate, so they are refused along with
  // strings and lists.
  const auto id = counts->type()->id();
  if (arrow::is_integer(id) || arrow::is_floating(id)) return arrow::Status::OK();
  return arrow::Status::Invalid("Repeat: counts must be numbers, not ", counts->type()->ToString());
}

// A single count is an int64 by its C++ type; this overload lets the RepeatColumns template make
// the same call for both kinds of counts.
arrow::Status CheckCountType(int64_t) { return arrow::Status::OK(); }

// A table without rows repeats to one without rows, whatever its counts (the library refuses an
// empty count column).
bool NoRowsToRepeat(const ChunkedArrayVector& arrays, const std::shared_ptr<arrow::ChunkedArray>& counts) {
  // The test for an empty list is needed because all_of holds for no arrays. Empty counts against
  // arrays that do have rows give false, so that mismatch goes on to the type check and the
  // library.
  return !arrays.empty() && counts->length() == 0 &&
         std::all_of(arrays.begin(), arrays.end(), [](const auto& array) { return array->length() == 0; });
}

// One count for all rows has no length of its own, so even a table without rows goes on to the
// library.
bool NoRowsToRepeat(const ChunkedArrayVector&, int64_t) { return false; }

// The int64 values start + p * step of a range at the positions p of a uint64 row order,
// written over the order itself when it is one chunk of a mutable buffer (the sort's own,
// which nothing else holds) rather than beside it; start + p * step is representable, so
// wrapping arithmetic gives it.
arrow::Result<std::shared_ptr<arrow::Array>> RangeAtPositions(const Range& range,
                                                              std::shared_ptr<arrow::ChunkedArray> order) {
  const int64_t n = order->length();
  std::shared_ptr<arrow::Buffer> values;
  if (order->num_chunks() == 1 && order->chunk(0)->offset() == 0 && order->chunk(0)->data()->buffers[1]->is_mutable()) {
    values = order->chunk(0)->data()->buffers[1];
  } else {
    ARROW_ASSIGN_OR_RAISE(values, arrow::AllocateBuffer(n * 8));
  }
  auto* value = values->mutable_data_as<uint64_t>();
  // Unsigned arithmetic is defined modulo 2^64, where signed overflow would be undefined, and it
  // handles negative steps: start 10, step -2 and p 3 give 10 + 3 * (2^64 - 2), which wraps to 4.
  const auto start = static_cast<uint64_t>(range.start), step = static_cast<uint64_t>(range.step);
  for (const auto& chunk : order->chunks()) {
    // The type is checked before the chunk's values are read, because GetSpan below takes the
    // buffer as uint64 whatever the array's type.
    if (chunk->type_id() != arrow::Type::UINT64) {
      return arrow::Status::Invalid("SortColumns: a row order of ", chunk->type()->ToString());
    }
    for (const uint64_t p : chunk->data()->GetSpan<uint64_t>(1, chunk->length())) *value++ = start + p * step;
  }
  // The 64-bit patterns are relabelled as int64 without conversion. There is no validity buffer
  // and the null count is 0, since each position yields a value.
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::int64(), n, {nullptr, std::move(values)}, 0));
}

}  // namespace

// The first column that fails to convert ends the call with its error, and no partial list is
// returned.
arrow::Result<ChunkedArrayVector> ToChunkedArrayVector(const ColumnVector& columns) {
  ChunkedArrayVector arrays;
  arrays.reserve(columns.size());
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    arrays.push_back(std::move(array));
  }
  return arrays;
}

// The arrays set the length of the result: names beyond the last array are ignored.
ColumnVector ToColumnVector(const ChunkedArrayVector& arrays, const ColumnNameVector& names) {
  ColumnVector columns;
  columns.reserve(arrays.size());
  for (size_t i = 0; i < arrays.size(); ++i) {
    columns.push_back(ChunkedArrayColumn::Make(NameAt(names, i), arrays[i]));
  }
  return columns;
}

// Arrays past the last source column become unnamed columns, which is how the positions appended
// by RepeatColumns get the name None. Fewer arrays than columns would lose columns, hence the
// assertion.
ColumnVector ToColumnVector(const ChunkedArrayVector& arrays, const ColumnVector& columns) {
  assert(arrays.size() >= columns.size());
  ColumnVector out;
  out.reserve(arrays.size());
  for (size_t i = 0; i < arrays.size(); ++i) {
    out.push_back(i < columns.size() ? WithValuesOf(*columns[i], arrays[i]) : ChunkedArrayColumn::Make(arrays[i]));
  }
  return out;
}

// The vector shares the label objects with the columns; only the pointers are copied.
ColumnNameVector MakeColumnNameVector(const ColumnVector& columns) {
  ColumnNameVector names;
  names.reserve(columns.size());
  for (const auto& column : columns) names.push_back(column->name);
  return names;
}

// `first` is taken by value, so a caller passing a temporary or a moved vector avoids copying its
// pointers. The columns themselves are shared with both inputs.
ColumnVector ConcatColumnVectors(ColumnVector first, const ColumnVector& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

std::shared_ptr<RangeColumn> GetSingleRangeColumn(const ColumnVector& columns) {
  if (columns.size() != 1) return nullptr;
  return std::dynamic_pointer_cast<RangeColumn>(columns.front());
}

std::string ToString(const ColumnVector& columns) {
  std::string text;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) text += "\n";
    text += columns[i]->ToString();
  }
  return text;
}

arrow::Result<ColumnVector> SliceColumns(const ColumnVector& columns, int64_t offset,
                                         int64_t length) {
  ColumnVector sliced;
  sliced.reserve(columns.size());
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto slice, SliceColumn(column, offset, length));
    sliced.push_back(std::move(slice));
  }
  return sliced;
}

// Keys are positions in `columns`, earlier keys ranking first, and keys[i] pairs with
// ascending[i]. Any error in the arguments is reported before a column is converted.
arrow::Result<ColumnVector> SortColumns(const ColumnVector& columns, const std::vector<int>& keys,
                                        const std::vector<bool>& ascending, bool nulls_at_end) {
  if (keys.size() != ascending.size()) {
    return arrow::Status::Invalid("SortColumns: ", keys.size(), " keys but ", ascending.size(),
                                  " sort orders");
  }
  // The positions index `arrays` unchecked further down, and a negative one would turn into a huge
  // size_t there.
  for (int key : keys) {
    if (key < 0 || static_cast<size_t>(key) >= columns.size()) {
      return arrow::Status::Invalid("SortColumns: key position ", key, " is out of range");
    }
  }
  // Without keys the very same columns come back, so range columns stay ranges here, whereas a
  // sort by keys returns them as values.
  if (keys.empty()) return columns;
  // A range column (a default index) follows from the row order: it is neither gathered nor
  // made into values unless it is a key.
  std::vector<std::shared_ptr<RangeColumn>> ranges(columns.size());
  // Entries stay null for range columns that are not keys; no later step reads those.
  ChunkedArrayVector arrays(columns.size());
  ChunkedArrayVector gathered;
  for (size_t c = 0; c < columns.size(); ++c) {
    ranges[c] = std::dynamic_pointer_cast<RangeColumn>(columns[c]);
    // A range column used as a key needs real values to compare, yet it is still not gathered,
    // since its sorted values follow from the row order.
    const bool key = std::find(keys.begin(), keys.end(), static_cast<int>(c)) != keys.end();
    if (ranges[c] == nullptr || key) {
      ARROW_ASSIGN_OR_RAISE(arrays[c], columns[c]->ToChunkedArray());
    }
    if (ranges[c] == nullptr) gathered.push_back(arrays[c]);
  }
  ChunkedArrayVector key_arrays;
  std::vector<cp::SortOrder> orders;
  for (size_t i = 0; i < keys.size(); ++i) {
    key_arrays.push_back(arrays[static_cast<size_t>(keys[i])]);
    orders.push_back(ascending[i] ? cp::SortOrder::Ascending : cp::SortOrder::Descending);
  }
  arrays.clear();
  zuna::SortOptions options;
  options.nullPlacement = nulls_at_end ? 1 : 0;
  // The order is requested only when a range column was left out. With three columns of which one
  // is a range, two are gathered, 2 < 3 holds, and the library has to return three arrays: the two
  // sorted ones and the order.
  options.returnIndices = gathered.size() < columns.size();
  ARROW_ASSIGN_OR_RAISE(auto sorted, zuna::SortColumns(gathered, key_arrays, orders, &options));
  if (!options.returnIndices) return ToColumnVector(sorted, columns);
  // This must precede taking the last array, which would otherwise be a data column mistaken for
  // the order.
  if (sorted.size() != gathered.size() + 1) return arrow::Status::Invalid("SortColumns: no row order");
  std::shared_ptr<arrow::ChunkedArray> order = std::move(sorted.back());
  sorted.pop_back();
  auto range_columns_left = std::count_if(ranges.begin(), ranges.end(), [](const auto& r) { return r != nullptr; });
  ChunkedArrayVector out;
  // `c` walks the source columns and `g` only the gathered ones. For columns A, range, B the
  // library returned A and B, so the output is sorted[0], the computed range values, sorted[1],
  // back in source order.
  for (size_t c = 0, g = 0; c < columns.size(); ++c) {
    if (ranges[c] == nullptr) {
      out.push_back(sorted[g++]);
      continue;
    }
    // The last range column may take the order's own buffer.
    ARROW_ASSIGN_OR_RAISE(auto values,
                          RangeAtPositions(ranges[c]->range, --range_columns_left == 0 ? std::move(order) : order));
    out.push_back(std::make_shared<arrow::ChunkedArray>(std::move(values)));
  }
  return ToColumnVector(out, columns);
}

template <typename Counts>
arrow::Result<ColumnVector> RepeatColumns(const ColumnVector& columns, const Counts& counts,
                                          bool append_positions) {
  // Unlike in SortColumns, range columns are turned into values here and repeated like the others.
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(columns));
  // (the positions, appended last, are an unnamed column of their own; counts of no rows are
  // empty objects as pandas hands them, of no type to check)
  if (NoRowsToRepeat(arrays, counts)) {
    // The empty result keeps the shape of a non-empty one, with the int64 positions column last,
    // so callers can rely on the column count.
    if (append_positions) {
      ARROW_ASSIGN_OR_RAISE(auto positions, arrow::ChunkedArray::MakeEmpty(arrow::int64()));
      arrays.push_back(std::move(positions));
    }
    return ToColumnVector(arrays, columns);
  }
  ARROW_RETURN_NOT_OK(CheckCountType(counts));
  // Counts 2, 0, 1 over rows a, b, c give a, a, c, with positions 0, 0, 2 when they are requested.
  const zuna::RepeatOptions options{.append_indices = append_positions, .use_threads = true};
  ARROW_ASSIGN_OR_RAISE(auto repeated, zuna::Repeat(arrays, counts, &options));
  return ToColumnVector(repeated, columns);
}

// The template's body is visible only here, while the header declares these instantiations extern.
// Another type of counts needs an instantiation here too, or its callers fail to link.
template arrow::Result<ColumnVector> RepeatColumns(const ColumnVector&,
                                                   const std::shared_ptr<arrow::ChunkedArray>&,
                                                   bool);
template arrow::Result<ColumnVector> RepeatColumns(const ColumnVector&, const int64_t&, bool);

arrow::Result<ColumnVector> RenameColumnVector(const ColumnVector& columns,
                                               const ColumnNameVector& names) {
  // The loop below indexes `names` by column position without a bounds check, so the counts have
  // to agree first.
  if (columns.size() != names.size()) {
    return arrow::Status::Invalid("tried to rename ", columns.size(), " columns but only ",
                                  names.size(), " names were provided");
  }
  ColumnVector renamed;
  renamed.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) renamed.push_back(columns[i]->Rename(names[i]));
  return renamed;
}

bool EqualColumnNames(const ColumnVector& a, const ColumnVector& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The level argument -1 compares all levels rather than a leading part of the label.
    if (!a[i]->name->Equals(*b[i]->name, -1)) return false;
  }
  return true;
}

// Compares each pair until two names are equal, so the cost grows with the square of the column
// count: 4 distinct names take 6 comparisons. An empty list counts as unique.
bool IsUniqueColumnNames(const ColumnVector& columns) {
  for (size_t i = 0; i < columns.size(); ++i) {
    for (size_t j = i + 1; j < columns.size(); ++j) {
      if (columns[i]->name->Equals(*columns[j]->name, -1)) return false;
    }
  }
  return true;
}

bool HasMultiLevelColumnName(const ColumnVector& columns) {
  return std::any_of(columns.begin(), columns.end(),
                     [](const auto& column) { return !column->name->IsSingleLevel(); });
}

int GetMaxLevelOfColumnNames(const ColumnVector& columns) {
  int levels = 0;
  for (const auto& column : columns) levels = std::max(levels, column->name->LevelCount());
  return levels;
}

// The found columns are shared with the input, not copied. Several columns may carry the same
// label, so the result can hold more than one, or none.
ColumnVector FindColumnsByName(const ColumnVector& columns,
                               const std::shared_ptr<velocane::ColumnName>& name,
                               bool whole_name) {
  ColumnVector found;
  for (int32_t i :
       velocane::FindColumnIndicesByName(MakeColumnNameVector(columns), name, whole_name)) {
    found.push_back(columns[static_cast<size_t>(i)]);
  }
  return found;
}

// The two lists are searched separately, so whether a tuple label is unpacked into levels is
// decided for each from its own names: a multi-level data column does not affect the search of the
// index.
ColumnVector FindColumnsByName(const std::shared_ptr<ZunaTable>& table,
                               const std::shared_ptr<velocane::ColumnName>& name,
                               bool whole_name) {
  return ConcatColumnVectors(FindColumnsByName(table->data_columns, name, whole_name),
                             FindColumnsByName(table->index_columns, name, whole_name));
}

std::vector<int> FindColumnIndicesByName(const ColumnVector& columns,
                                         const std::shared_ptr<velocane::ColumnName>& name) {
  const auto positions =
      velocane::FindColumnIndicesByName(MakeColumnNameVector(columns), name, false);
  return std::vector<int>(positions.begin(), positions.end());
}

}  // namespace zunabe
