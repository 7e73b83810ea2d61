/*
 * Works on whole lists of columns: turns named columns into bare Arrow arrays and back, and
 * slices, sorts, repeats, renames and searches them. Sorting and repeating share one path: the
 * names are dropped, the arrays are computed on, and the names are put back by position, so the
 * order of the arrays has to match the order of the columns throughout. A repeat is a gather: the
 * counts become a list of source row positions, and each column is taken at those positions.
 * Nothing is kept between calls, and failures travel back as Arrow statuses.
 */
#include "velocane/backends/zuna/column_vector.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/sort.h"

namespace zunabe {
namespace {

namespace cp = arrow::compute;

// Too few names trip the assert in a debug build; with NDEBUG the column gets the null scalar name
// instead of a read past the end.
std::shared_ptr<velocane::ColumnName> NameAt(const ColumnNameVector& names, size_t i) {
  assert(i < names.size());
  return i < names.size() ? names[i] : NullScalarName();
}

// `columns` gathered at `indices`.
arrow::Result<ChunkedArrayVector> TakeAll(const ChunkedArrayVector& columns,
                                          const arrow::Datum& indices) {
  ChunkedArrayVector taken;
  taken.reserve(columns.size());
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum result, cp::Take(column, indices));
    taken.push_back(result.chunked_array());
  }
  return taken;
}

// Refusing an empty list here is what lets `PositionsFor` read `arrays.front()` without a test of
// its own.
arrow::Status CheckSameLength(const ChunkedArrayVector& arrays) {
  if (arrays.empty()) return arrow::Status::Invalid("columns is empty");
  for (const auto& array : arrays) {
    if (array->length() != arrays.front()->length()) {
      return arrow::Status::Invalid("length of column is not same");
    }
  }
  return arrow::Status::OK();
}

// Row i repeated counts[i] times: the source row of every output row.
arrow::Result<std::shared_ptr<arrow::Array>> RepeatPositions(const arrow::Int64Array& counts) {
  // Two passes: the first checks the counts and sums them, the second writes. Counts {2, 0, 3}
  // give a total of 5 and the positions 0, 0, 2, 2, 2; a row with count 0 disappears.
  int64_t total = 0;
  for (int64_t i = 0; i < counts.length(); ++i) {
    if (counts.IsNull(i)) return arrow::Status::Invalid("repeat_array has null");
    if (counts.Value(i) < 0) return arrow::Status::Invalid("repeats may not contain negative values");
    if (__builtin_add_overflow(total, counts.Value(i), &total)) {
      return arrow::Status::Invalid("repeat: total number of rows overflows int64");
    }
  }
  arrow::Int64Builder builder;
  // The appends below do not check capacity, so the reserved size must be the exact total of the
  // counts.
  ARROW_RETURN_NOT_OK(builder.Reserve(total));
  for (int64_t i = 0; i < counts.length(); ++i) {
    for (int64_t k = 0; k < counts.Value(i); ++k) builder.UnsafeAppend(i);
  }
  return builder.Finish();
}

// The same count for each row: 3 rows and a count of 2 give 0, 0, 1, 1, 2, 2. A count of 0, or no
// rows, gives an empty list and no error.
arrow::Result<std::shared_ptr<arrow::Array>> RepeatPositions(int64_t rows, int64_t count) {
  if (count < 0) return arrow::Status::Invalid("repeats may not contain negative values");
  int64_t total;
  if (__builtin_mul_overflow(rows, count, &total)) {
    return arrow::Status::Invalid("repeat: total number of rows overflows int64");
  }
  arrow::Int64Builder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(total));
  for (int64_t i = 0; i < rows; ++i) {
    for (int64_t k = 0; k < count; ++k) builder.UnsafeAppend(i);
  }
  return builder.Finish();
}

// Per-row counts as int64, checked before anything is allocated: floats truncate toward zero;
// NaN, infinities and counts beyond int64 are out of range.
arrow::Result<std::shared_ptr<arrow::Int64Array>> CountsAsInt64(const std::shared_ptr<arrow::ChunkedArray>& counts) {
  // The caller must have refused nulls already, since the loops below read the values without
  // looking at validity. Booleans are neither integer nor floating for Arrow, so they are refused
  // as counts.
  const auto& type = counts->type();
  if (!arrow::is_integer(type->id()) && !arrow::is_floating(type->id())) {
    return arrow::Status::Invalid("Repeat: counts must be numbers, not ", type->ToString());
  }
  const bool floating = arrow::is_floating(type->id());
  // A safe cast would fail with Arrow's own message on values that do not fit; the unsafe one
  // leaves the range tests, and their wording, to this function.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum wide, cp::Cast(counts, floating ? arrow::float64() : arrow::int64(),
                                                     cp::CastOptions::Unsafe()));
  if (!floating && type->id() == arrow::Type::UINT64) {
    // Values past int64 wrap to negatives in the unsafe cast: test them on the source.
    for (const auto& chunk : counts->chunks()) {
      const auto& values = static_cast<const arrow::UInt64Array&>(*chunk);
      for (int64_t i = 0; i < values.length(); ++i) {
        // Without this test 2^64 - 1 would arrive as -1 and be reported as a negative count, not
        // as one out of range.
        if (values.Value(i) > static_cast<uint64_t>(INT64_MAX)) {
          return arrow::Status::Invalid("Repeat: count out of range");
        }
      }
    }
  }
  arrow::Int64Builder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(counts->length()));
  for (const auto& chunk : wide.chunked_array()->chunks()) {
    for (int64_t i = 0; i < chunk->length(); ++i) {
      int64_t count;
      if (floating) {
        const double value = static_cast<const arrow::DoubleArray&>(*chunk).Value(i);
        // 2^63 is the first double past int64.
        if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) {
          return arrow::Status::Invalid("Repeat: count out of range");
        }
        // 2.9 becomes 2, and -0.5 becomes 0 and is accepted; -1.5 becomes -1, which
        // `RepeatPositions` then refuses.
        count = static_cast<int64_t>(std::trunc(value));
      } else {
        count = static_cast<const arrow::Int64Array&>(*chunk).Value(i);
      }
      builder.UnsafeAppend(count);
    }
  }
  std::shared_ptr<arrow::Int64Array> out;
  ARROW_RETURN_NOT_OK(builder.Finish(&out));
  return out;
}

// The checks in order: empty counts, null counts, counts of another length, then the values.
arrow::Result<std::shared_ptr<arrow::Array>> PositionsFor(
    const ChunkedArrayVector& arrays, const std::shared_ptr<arrow::ChunkedArray>& counts) {
  // Empty counts are an error even when the columns have no rows either, whereas a single count
  // for all rows accepts such columns.
  if (counts->length() == 0) return arrow::Status::Invalid("length of repeat_array is 0");
  if (counts->null_count() > 0) return arrow::Status::Invalid("repeat_array has null");
  if (counts->length() != arrays.front()->length()) {
    return arrow::Status::Invalid("length of column is not same");
  }
  ARROW_ASSIGN_OR_RAISE(auto flat, CountsAsInt64(counts));
  return RepeatPositions(*flat);
}

// The overload for one count; `RepeatColumns` picks between the two by the type of its `counts`.
arrow::Result<std::shared_ptr<arrow::Array>> PositionsFor(const ChunkedArrayVector& arrays,
                                                          int64_t count) {
  return RepeatPositions(arrays.front()->length(), count);
}

}  // namespace

arrow::Result<ChunkedArrayVector> ToChunkedArrayVector(const ColumnVector& columns) {
  ChunkedArrayVector arrays;
  arrays.reserve(columns.size());
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
    arrays.push_back(std::move(array));
  }
  return arrays;
}

// Names pair with arrays by position, and names beyond the last array are ignored.
ColumnVector ToColumnVector(const ChunkedArrayVector& arrays, const ColumnNameVector& names) {
  ColumnVector columns;
  columns.reserve(arrays.size());
  for (size_t i = 0; i < arrays.size(); ++i) {
    columns.push_back(ChunkedArrayColumn::Make(NameAt(names, i), arrays[i]));
  }
  return columns;
}

ColumnVector ToColumnVector(const ChunkedArrayVector& arrays, const ColumnVector& columns) {
  return ToColumnVector(arrays, MakeColumnNameVector(columns));
}

ColumnNameVector MakeColumnNameVector(const ColumnVector& columns) {
  ColumnNameVector names;
  names.reserve(columns.size());
  for (const auto& column : columns) names.push_back(column->name);
  return names;
}

ColumnVector ConcatColumnVectors(ColumnVector first, const ColumnVector& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Null unless the list is exactly one column and that column is a `RangeColumn`, so callers must
// test the result.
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

arrow::Result<ColumnVector> SortColumns(const ColumnVector& columns, const std::vector<int>& keys,
                                        const std::vector<bool>& ascending, bool nulls_at_end) {
  // All keys are checked before any column is converted, because the positions index `arrays`
  // directly further down.
  if (keys.size() != ascending.size()) {
    return arrow::Status::Invalid("SortColumns: ", keys.size(), " keys but ", ascending.size(),
                                  " sort orders");
  }
  for (int key : keys) {
    if (key < 0 || static_cast<size_t>(key) >= columns.size()) {
      return arrow::Status::Invalid("SortColumns: key position ", key, " is out of range");
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(columns));
  ChunkedArrayVector key_arrays;
  std::vector<cp::SortOrder> orders;
  for (size_t i = 0; i < keys.size(); ++i) {
    // A key is shared with the list being sorted, not removed from it, so key columns also appear
    // in the output.
    key_arrays.push_back(arrays[static_cast<size_t>(keys[i])]);
    orders.push_back(ascending[i] ? cp::SortOrder::Ascending : cp::SortOrder::Descending);
  }
  zuna::SortOptions options;
  // One setting serves the whole sort; nulls cannot be placed differently from key to key.
  options.nullPlacement = nulls_at_end ? 1 : 0;
  ARROW_ASSIGN_OR_RAISE(auto sorted, zuna::SortColumns(arrays, key_arrays, orders, &options));
  // The names return by position, which relies on the sort giving back one array for each input
  // array in the same order.
  return ToColumnVector(sorted, columns);
}

// Checks that the columns agree in length, turns the counts into source positions and gathers the
// columns there. With `append_positions` those positions come back as an extra last column: counts
// {2, 0, 1} append 0, 0, 2.
template <typename Counts>
arrow::Result<ColumnVector> RepeatColumns(const ColumnVector& columns, const Counts& counts,
                                          bool append_positions) {
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(columns));
  ARROW_RETURN_NOT_OK(CheckSameLength(arrays));
  ARROW_ASSIGN_OR_RAISE(auto positions, PositionsFor(arrays, counts));
  ARROW_ASSIGN_OR_RAISE(auto repeated, TakeAll(arrays, arrow::Datum(positions)));
  ColumnNameVector names = MakeColumnNameVector(columns);
  if (append_positions) {
    repeated.push_back(std::make_shared<arrow::ChunkedArray>(positions));
    // The name list has to grow together with the arrays, or `NameAt` would find no name for the
    // position column.
    names.push_back(NullScalarName());
  }
  return ToColumnVector(repeated, names);
}

// The template body is visible in this source file only, so a further counts type needs an
// instantiation here as well as a `PositionsFor` overload.
template arrow::Result<ColumnVector> RepeatColumns(const ColumnVector&,
                                                   const std::shared_ptr<arrow::ChunkedArray>&,
                                                   bool);
template arrow::Result<ColumnVector> RepeatColumns(const ColumnVector&, const int64_t&, bool);

arrow::Result<ColumnVector> RenameColumnVector(const ColumnVector& columns,
                                               const ColumnNameVector& names) {
  if (columns.size() != names.size()) {
    return arrow::Status::Invalid("tried to rename ", columns.size(), " columns but only ",
                                  names.size(), " names were provided");
  }
  ColumnVector renamed;
  renamed.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) renamed.push_back(columns[i]->Rename(names[i]));
  return renamed;
}

// Compares position by position: the same names in another order are not equal, while two empty
// lists are.
bool EqualColumnNames(const ColumnVector& a, const ColumnVector& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i]->name->Equals(*b[i]->name, -1)) return false;
  }
  return true;
}

// Compares every pair, so the cost grows with the square of the column count: 4 columns take up to
// 6 comparisons. An empty list counts as unique.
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

// The result is 0 for an empty list.
int GetMaxLevelOfColumnNames(const ColumnVector& columns) {
  int levels = 0;
  for (const auto& column : columns) levels = std::max(levels, column->name->LevelCount());
  return levels;
}

// One name can match several columns. The result shares the column objects with the input, so
// nothing is copied.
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

// Matches among the data columns come before those among the index columns, so a caller that takes
// the first match prefers data.
ColumnVector FindColumnsByName(const std::shared_ptr<ZunaTable>& table,
                               const std::shared_ptr<velocane::ColumnName>& name,
                               bool whole_name) {
  return ConcatColumnVectors(FindColumnsByName(table->data_columns, name, whole_name),
                             FindColumnsByName(table->index_columns, name, whole_name));
}

// The match is made with `whole_name` off, and the positions refer to `columns` as passed.
std::vector<int> FindColumnIndicesByName(const ColumnVector& columns,
                                         const std::shared_ptr<velocane::ColumnName>& name) {
  const auto positions =
      velocane::FindColumnIndicesByName(MakeColumnNameVector(columns), name, false);
  return std::vector<int>(positions.begin(), positions.end());
}

}  // namespace zunabe
