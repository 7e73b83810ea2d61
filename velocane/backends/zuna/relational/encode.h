// Indicator columns (pandas' get_dummies): each encoded column becomes one column per distinct
// value, 1 where the row holds that value and 0 elsewhere.
#ifndef VELOCANE_BACKENDS_ZUNA_ENCODE_H_
#define VELOCANE_BACKENDS_ZUNA_ENCODE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/result.h>
#include <arrow/scalar.h>
#include <arrow/type.h>

#include "velocane/backends/zuna/table/column.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/column_name.h"

namespace zunabe {

// get_dummies: the columns listed (or, for the None label, every column pandas would encode:
// not numbers, durations, timestamps or booleans without nulls) replaced by their indicator
// columns of `dtype`, appended after the kept columns. Indicators are named prefix, `prefix_sep`
// and the value's text; the prefix is the column's label, one label for all, or one per encoded
// column. `drop_first` leaves out each column's first value. A table without rows is returned
// as it is.
arrow::Result<std::shared_ptr<ZunaTable>> GetDummies(
    const std::shared_ptr<ZunaTable>& table,
    const velocane::VectorOrScalarOf<std::shared_ptr<velocane::ColumnName>>& columns,
    const velocane::VectorOrScalarOf<std::shared_ptr<velocane::ColumnName>>& prefix,
    const std::string& prefix_sep, const std::shared_ptr<arrow::DataType>& dtype, bool drop_first);

namespace internal {

// Where faults are to be reported; set by the build (VELOCANE_ISSUE_TRACKER_URL).
extern const char kBugReportAddress[];

// One array per dictionary entry j < k for a chunk's dictionary indices: 1 (true) where the
// index is j, 0 elsewhere and in null rows; no nulls. Indices of another integer type are cast
// to int32 first. An index outside [0, k) is Invalid "EncodeUsingIndexArray: index out of
// range". Types other than boolean, (u)int8, (u)int16, int32, int64, float32 and float64 are
// made as uint8 and cast.
arrow::Result<std::vector<std::shared_ptr<arrow::Array>>> EncodeUsingIndexArray(
    const std::shared_ptr<arrow::Array>& indices, const std::shared_ptr<arrow::DataType>& dtype, int64_t k);

// The work of one chunk: its index array and its position.
using ChunkEncoder = std::function<arrow::Result<std::vector<std::shared_ptr<arrow::Array>>>(
    const std::shared_ptr<arrow::Array>& indices, size_t chunk)>;

// `encode` run on every chunk as one CPU-pool task each; all tasks are waited for, and the
// first failure in chunk order is the result.
arrow::Result<std::vector<std::vector<std::shared_ptr<arrow::Array>>>> EncodeChunks(
    const std::vector<std::shared_ptr<arrow::Array>>& chunks, const ChunkEncoder& encode);

// The indicator columns of one column, in ascending order of its values (a dictionary column:
// in its dictionary's order, unused entries included), named `prefix` followed by the value's
// text, or by the value itself with `value_labels`. Null values get no column.
arrow::Result<std::vector<std::shared_ptr<Column>>> EncodeColumn(const std::shared_ptr<Column>& column,
                                                                 const std::string& prefix,
                                                                 const std::shared_ptr<arrow::DataType>& dtype,
                                                                 bool drop_first, bool value_labels = false);

// A value's text as Python's str() of the pandas value: True/False, floats as 1.0, timestamps
// as 2020-01-02 03:04:05[.ffffff[fff]], durations as 0 days 00:00:02.
arrow::Result<std::string> toString(const std::shared_ptr<arrow::Scalar>& value);

}  // namespace internal
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_ENCODE_H_
