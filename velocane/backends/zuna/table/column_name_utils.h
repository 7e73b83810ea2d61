// Small services around column labels: fitting a new label to a table's label shape, resolving
// the one column a label designates, listing labels as a table or as text, and building one
// column from Arrow scalars.
#ifndef VELOCANE_BACKENDS_ZUNA_COLUMN_NAME_UTILS_H_
#define VELOCANE_BACKENDS_ZUNA_COLUMN_NAME_UTILS_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/scalar.h>
#include <arrow/type_fwd.h>

#include "velocane/backends/zuna/table/column.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/column_name.h"
#include "velocane/lib/scalar.h"

namespace zunabe {

// `name` made to match the level structure of the first column's label: lengthened with `fill`
// levels up to the reference's level count, or made a one-level multi-level label. A
// multi-level `name` against single-level labels is NotImplemented.
arrow::Result<std::shared_ptr<velocane::ColumnName>> AlignColumnName(
    const std::vector<std::shared_ptr<Column>>& columns,
    const std::shared_ptr<velocane::ColumnName>& name,
    const std::shared_ptr<velocane::Scalar>& fill);

// The one data column that `name` selects over its own levels.
arrow::Result<std::shared_ptr<Column>> ResolveColumn(const std::shared_ptr<ZunaTable>& table,
                                                     const std::shared_ptr<velocane::ColumnName>& name);

// The string of `name` when it selects exactly one data column.
arrow::Result<std::string> ResolveColumnName(const std::shared_ptr<ZunaTable>& table,
                                             const std::shared_ptr<velocane::ColumnName>& name);

// One row per column: the label levels as the row index, the column positions as the data.
arrow::Result<std::shared_ptr<ZunaTable>> MakeColumnIndexTable(
    const std::vector<std::shared_ptr<Column>>& columns,
    const std::shared_ptr<velocane::ColumnName>& index_names);
arrow::Result<std::shared_ptr<ZunaTable>> MakeColumnIndexTable(
    const std::shared_ptr<ZunaTable>& table);

// One chunk of the scalars, cast to their common type when their type ids differ; `type` is the
// type of an empty result.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeArrayFromScalarVector(
    const std::vector<std::shared_ptr<arrow::Scalar>>& scalars,
    const std::shared_ptr<arrow::DataType>& type);

// The scalar of a one-level label that is not a tuple; null for any other label.
std::shared_ptr<velocane::Scalar> SingleLevelScalar(const velocane::ColumnName& name);
// The one-level label None.
bool IsNoneLabel(const velocane::ColumnName& name);
// The one-level label None or NaN.
bool IsMissingLabel(const velocane::ColumnName& name);
// Whether pandas holds the labels as objects (texts, None, tuples, labels of several kinds)
// rather than as numbers or booleans.
bool LabelsAreObjects(const std::vector<std::shared_ptr<velocane::ColumnName>>& names);

// Python's repr of a label as pandas prints it in its errors: a text quoted, a number, a
// boolean or None as Python writes it, times as pandas' Timestamp and Timedelta, a tuple (or a
// label of several levels) in parentheses.
std::string LabelRepr(const velocane::ColumnName& name);
// Python's str of a label: a text as it is, any other label as LabelRepr.
std::string LabelStr(const velocane::ColumnName& name);
// Python's repr of the list of `names`: "[" LabelRepr of each joined by ", " "]".
std::string LabelListRepr(const std::vector<std::shared_ptr<velocane::ColumnName>>& names);
// `names` as pandas prints the NumPy array it makes of the list of labels `of` (which holds
// them): numbers beside floats as floats, booleans beside numbers as numbers, labels beside
// texts or other labels as they are; "[" the texts joined by `separator` "]".
std::string LabelArrayRepr(const std::vector<std::shared_ptr<velocane::ColumnName>>& names,
                           const std::vector<std::shared_ptr<velocane::ColumnName>>& of,
                           const std::string& separator = ", ");
// pandas' repr of the Index it makes of a list of labels: their LabelArrayRepr under the dtype
// pandas infers for them with `infer` (int64, uint64, float64, bool, else object), under object
// without it; then the name of the one level of `index_names` where it is not None.
std::string LabelIndexRepr(const std::vector<std::shared_ptr<velocane::ColumnName>>& names,
                           const std::shared_ptr<velocane::ColumnName>& index_names, bool infer);

// The labels' texts joined by `separator`.
std::string JoinColumnNames(const std::vector<std::shared_ptr<velocane::ColumnName>>& names,
                            const std::string& separator);

arrow::Result<velocane::Scalar::TimeUnit> ToVelocaneTimeUnit(arrow::TimeUnit::type unit);

// The text of a single-level label holding one string; nothing for any other label.
std::optional<std::string> StringLabel(const std::shared_ptr<velocane::ColumnName>& name);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COLUMN_NAME_UTILS_H_
