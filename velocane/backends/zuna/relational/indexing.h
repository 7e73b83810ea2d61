// Indexed reads and writes: pandas' `series.iloc[i]` and the `.loc` assignments of a scalar by
// mask or row labels, and of vector values by mask, into chosen columns. Written columns take
// the dtype that where gives; columns not written are shared with the target; rows are never
// added, while a label that matches no column adds a column.
#ifndef VELOCANE_BACKENDS_ZUNA_INDEXING_H_
#define VELOCANE_BACKENDS_ZUNA_INDEXING_H_

#include <cstdint>
#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/column_name.h"
#include "velocane/lib/scalar.h"

namespace zunabe {

// The value of a one-column table at `position` (negative: from the end).
arrow::Result<std::shared_ptr<velocane::Scalar>> ILocScalar(const std::shared_ptr<ZunaTable>& table,
                                                            int64_t position);

// `target.loc[indexer, label] = value` (`target.loc[indexer] = value` with `is_series`). The
// indexer is a one-column table: a boolean mask aligned on the row index (taken row by row with
// `from_non_indexed_arraylike`; a null entry selects nothing), or row labels (row positions on a
// default index).
arrow::Result<std::shared_ptr<ZunaTable>> LocSetterWithScalar(
    const std::shared_ptr<ZunaTable>& target, const std::shared_ptr<ZunaTable>& indexer,
    const std::shared_ptr<velocane::Scalar>& value, std::shared_ptr<velocane::ColumnName> label,
    bool from_non_indexed_arraylike, bool is_series, bool allow_negative);

// `target.loc[mask, labels] = values` with values that carry no index: one value per selected
// row (at most one label), or one value per label written into every selected row.
arrow::Result<std::shared_ptr<ZunaTable>> MaskAssignmentTable(
    const std::shared_ptr<ZunaTable>& target, const std::shared_ptr<ZunaTable>& mask,
    const std::shared_ptr<ZunaTable>& values,
    const velocane::VectorOrScalarOf<std::shared_ptr<velocane::ColumnName>>& labels);

// The same with a values series aligned on the row index: a selected row takes the value of
// its label.
arrow::Result<std::shared_ptr<ZunaTable>> IfElseAssignmentTable(
    const std::shared_ptr<ZunaTable>& target, const std::shared_ptr<ZunaTable>& mask,
    const std::shared_ptr<ZunaTable>& values,
    const velocane::VectorOrScalarOf<std::shared_ptr<velocane::ColumnName>>& labels);

namespace internal {

// A keep-mask of `length` rows: false at every listed position, true elsewhere. Positions are
// 16-, 32- or 64-bit integers; with `allow_negative` a negative one counts from the end.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GetPositionToMask(
    const std::shared_ptr<arrow::ChunkedArray>& positions, int64_t length, bool allow_negative);

}  // namespace internal
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_INDEXING_H_
