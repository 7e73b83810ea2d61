// Operations on whole lists of columns: conversion to and from Arrow, slicing, sorting and
// repeating rows of all columns together, renaming, comparing, printing and finding columns by
// label.
//
// Label lookup: a label of k levels selects every column whose first k levels equal it; a
// single-level tuple label is unpacked into levels when some searched column has a multi-level
// name.
#ifndef VELOCANE_BACKENDS_ZUNA_COLUMN_VECTOR_H_
#define VELOCANE_BACKENDS_ZUNA_COLUMN_VECTOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/table/column.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/column_name.h"

namespace zunabe {

using ColumnVector = std::vector<std::shared_ptr<Column>>;
using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
using ColumnNameVector = std::vector<std::shared_ptr<velocane::ColumnName>>;

// ---- Conversions ----

arrow::Result<ChunkedArrayVector> ToChunkedArrayVector(const ColumnVector& columns);
// One column per array, named by the name at the same position (None where `names` runs out).
ColumnVector ToColumnVector(const ChunkedArrayVector& arrays, const ColumnNameVector& names);
// The same with the names of `columns`, each keeping its nullable dtype.
ColumnVector ToColumnVector(const ChunkedArrayVector& arrays, const ColumnVector& columns);
ColumnNameVector MakeColumnNameVector(const ColumnVector& columns);
ColumnVector ConcatColumnVectors(ColumnVector first, const ColumnVector& second);
// The only column when it is a range column, else null.
std::shared_ptr<RangeColumn> GetSingleRangeColumn(const ColumnVector& columns);
// The columns' texts, one per line.
std::string ToString(const ColumnVector& columns);

// ---- Rows of all columns together ----

arrow::Result<ColumnVector> SliceColumns(const ColumnVector& columns, int64_t offset,
                                         int64_t length);
// All columns reordered by the columns at `keys` (stable), each ascending or descending as
// `ascending` says, nulls at the end or the start. Range columns come back materialised.
arrow::Result<ColumnVector> SortColumns(const ColumnVector& columns, const std::vector<int>& keys,
                                        const std::vector<bool>& ascending, bool nulls_at_end);
// Each row repeated `counts` times (one count per row, or one for all rows); with
// `append_positions` one more int64 column named None holds the source row of every row.
template <typename Counts>
arrow::Result<ColumnVector> RepeatColumns(const ColumnVector& columns, const Counts& counts,
                                          bool append_positions);
extern template arrow::Result<ColumnVector> RepeatColumns(
    const ColumnVector&, const std::shared_ptr<arrow::ChunkedArray>&, bool);
extern template arrow::Result<ColumnVector> RepeatColumns(const ColumnVector&, const int64_t&,
                                                          bool);
// Column i renamed to names[i]; Invalid unless the counts are equal.
arrow::Result<ColumnVector> RenameColumnVector(const ColumnVector& columns,
                                               const ColumnNameVector& names);

// ---- Names ----

// Same count and names equal over all levels, pair by pair.
bool EqualColumnNames(const ColumnVector& a, const ColumnVector& b);
bool IsUniqueColumnNames(const ColumnVector& columns);
bool HasMultiLevelColumnName(const ColumnVector& columns);
// 0 for no columns.
int GetMaxLevelOfColumnNames(const ColumnVector& columns);
// The columns matching `name` over its own levels, or over all levels with `whole_name`.
ColumnVector FindColumnsByName(const ColumnVector& columns,
                               const std::shared_ptr<velocane::ColumnName>& name,
                               bool whole_name);
// The matching data columns, then the matching index columns.
ColumnVector FindColumnsByName(const std::shared_ptr<ZunaTable>& table,
                               const std::shared_ptr<velocane::ColumnName>& name,
                               bool whole_name);
// Ascending positions of the columns matching `name` over its own levels.
std::vector<int> FindColumnIndicesByName(const ColumnVector& columns,
                                         const std::shared_ptr<velocane::ColumnName>& name);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COLUMN_VECTOR_H_
