// The table kernels that do their own work on the table model, beside the kernel file that
// registers them: renaming and index names, facts about a table, positional selection and
// value tests, whole-column assignment.
//
// Each follows the convention of table/kernel_result.h; the name of the IR operation it runs is given
// above it.
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_KERNELS_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_KERNELS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <arrow/result.h>

#include "llvm/Support/Error.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/column_name.h"
#include "velocane/lib/metadata/metadata.h"
#include "velocane/lib/scalar.h"
#include "velocane/lib/shape.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"

namespace zunabe {

using NameVector = std::vector<std::shared_ptr<velocane::ColumnName>>;
using NameList = velocane::VectorOrScalarOf<std::shared_ptr<velocane::ColumnName>>;
using ScalarList = velocane::VectorOrScalarOf<std::shared_ptr<velocane::Scalar>>;
using Flag = vevo::Attribute<bool>;

namespace kernels {

// ---- Renaming and index names ----

// "velocane.copy": the same table object; tables are immutable.
TableResult copy(const TableHandle& table, bool deep);
// "velocane.rename": every data column renamed, in order; the column axis loses its name.
TableResult rename(const TableHandle& table, const NameVector& names);
// "velocane.rename_specified": the columns labelled old_names[i] take new_names[i].
TableResult rename_specified(const TableHandle& table, const NameVector& old_names,
                             const NameVector& new_names);
// "velocane.set_column_index_names"
TableResult set_column_index_names(const TableHandle& table,
                                   const std::shared_ptr<velocane::ColumnName>& name);
// "velocane.set_index_names": one name per index column.
TableResult set_index_names(const TableHandle& table, const NameVector& names);

// ---- Facts about a table ----

// "velocane.get_metadata": the metadata with the dtype facts of every data column.
llvm::Expected<std::tuple<std::shared_ptr<velocane::Metadata>, runa::Chain>> get_metadata(
    const TableHandle& table);
// "velocane.get_shape": data columns, then rows.
llvm::Expected<std::tuple<velocane::Shape, runa::Chain>> get_shape(const TableHandle& table);
// "velocane.get_column_memory_usage": the bytes of a series, as pandas counts them.
llvm::Expected<std::shared_ptr<velocane::Scalar>> get_column_memory_usage(
    const TableHandle& table, Flag deep, Flag include_index);
// "velocane.get_table_memory_usage": the bytes of every column, as a series.
TableResult get_table_memory_usage(const TableHandle& table, Flag deep, Flag include_index);

// ---- Positional selection and value tests ----

// "velocane.take_rows": the rows at the positions held by the one data column of `rowids`.
TableResult take_rows(const TableHandle& table, const TableHandle& rowids, Flag check_boundary,
                      Flag check_negative, Flag ignore_index, Flag is_scalar);
// "velocane.take_cols": the data columns at the positions, or where the mask is true.
TableResult take_cols(const TableHandle& table, const ScalarList& colids, Flag check_boundary,
                      Flag check_negative, Flag ignore_index);
// "velocane.take_cols_table": the same with the selector in the one data column of `colids`.
TableResult take_cols_table(const TableHandle& table, const TableHandle& colids,
                            Flag check_boundary, Flag check_negative, Flag ignore_index);
// "velocane.isnull"
TableResult isnull(const TableHandle& table);
// "velocane.between": left <= x <= right with the ends that `inclusive` closes.
TableResult between(const TableHandle& table, const std::shared_ptr<velocane::Scalar>& left,
                    const std::shared_ptr<velocane::Scalar>& right, const std::string& inclusive);

// ---- Whole-column assignment ----

// "velocane.assign.scalar": one constant column per key (one value for all keys, or one each).
TableResult assign_scalar(const TableHandle& table, const NameList& keys, const ScalarList& values);
// "velocane.setitem": the data columns of `values` under the keys, aligned on the index
// unless `ignore_index`.
TableResult setitem(const TableHandle& table, const NameList& keys, const TableHandle& values,
                    Flag ignore_index);

}  // namespace kernels
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_KERNELS_H_
