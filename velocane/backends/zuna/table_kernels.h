// The table kernels that do their own work on the table model, beside the kernel file that
// registers them: renaming and index names, facts about a table, positional selection and
// value tests, whole-column assignment, filling, replacing and mapping values, and the string,
// categorical and datetime accessors.
//
// Each follows the convention of kernels.h; the name of the IR operation it runs is given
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
#include "velocane/backends/zuna/kernels.h"
#include "velocane/backends/zuna/table.h"
#include "velocane/lib/column_name.h"
#include "velocane/lib/metadata/metadata.h"
#include "velocane/lib/scalar.h"
#include "velocane/lib/shape.h"
#include "vevo_runtime/lib/runtime/chain.h"
#include "vevo_runtime/lib/runtime/kernel_utils.h"

namespace zunabe {

using NameVector = std::vector<std::shared_ptr<velocane::ColumnName>>;
using NameList = velocane::VectorOrScalarOf<std::shared_ptr<velocane::ColumnName>>;
using ScalarList = velocane::VectorOrScalarOf<std::shared_ptr<velocane::Scalar>>;
using Flag = vevo::Attribute<bool>;

// Every data column's nulls filled with `fill`. With no keys and one dtype every data column
// is cast to that dtype first, and the fill too; with keys (as many as dtypes) the columns
// whose full label equals key i are cast to dtype i, the fill cast alike for them.
arrow::Result<std::shared_ptr<ZunaTable>> FillNATable(std::shared_ptr<ZunaTable> table,
                                                      const std::shared_ptr<velocane::Scalar>& fill,
                                                      const NameVector& keys,
                                                      const std::vector<std::string>& dtypes);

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

// ---- Filling, replacing and mapping ----

// "velocane.fillna_scalar"
TableResult fillna_scalar(const TableHandle& table, const std::shared_ptr<velocane::Scalar>& value,
                          const NameVector& keys, const std::vector<std::string>& dtypes);
// "velocane.replace.scalar"
TableResult replace_scalar(const TableHandle& table,
                           const std::shared_ptr<velocane::Scalar>& to_replace,
                           const std::shared_ptr<velocane::Scalar>& value, Flag regex);
// "velocane.column_dict_map": a series mapped through `mapping` (index to values).
TableResult column_dict_map(const TableHandle& table, const TableHandle& mapping, Flag map_as_take);

// ---- String and categorical accessors ----
// Every data column must hold text (dictionary columns are decoded first); `na` of the tests
// keeps nulls (-1), makes them false (0) or true (any other value). A `side` of exactly "left"
// or "right" is one-sided, any other text two-sided.

// "velocane.str_endswith"
TableResult str_endswith(const TableHandle& table, const std::string& pattern, vevo::Attribute<int> na);
// "velocane.str_contains": a substring, or a regular expression with `regex`.
TableResult str_contains(const TableHandle& table, const std::string& pattern, Flag ignore_case,
                         vevo::Attribute<int> na, Flag regex);
// "velocane.str_concat": the columns of `others`, position by position, after `separator`.
TableResult str_concat(const TableHandle& table, const TableHandle& others, const std::string& separator);
// "velocane.str_pad"
TableResult str_pad(const TableHandle& table, int64_t width, const std::string& side,
                    const std::string& fillchar);
// "velocane.str_replace": at most `count` replacements (-1: all).
TableResult str_replace(const TableHandle& table, const std::string& pattern, const std::string& replacement,
                        int64_t count, Flag regex);
// "velocane.str_slice": of strings or lists; with `as_element` and one position asked, the
// element at `start`.
TableResult str_slice(const TableHandle& table, int64_t start, int64_t stop, int64_t step, Flag as_element);
// "velocane.str_split": lists of parts, or with `expand` the parts as columns 0, 1, ...
TableResult str_split(const TableHandle& table, const std::string& pattern, int64_t limit, Flag expand,
                      Flag regex, Flag reverse);
// "velocane.str_startswith"
TableResult str_startswith(const TableHandle& table, const std::string& pattern, vevo::Attribute<int> na);
// "velocane.str_trim": `characters` stripped.
TableResult str_trim(const TableHandle& table, const std::string& characters, const std::string& side);
// "velocane.str_trim_wsp": whitespace stripped.
TableResult str_trim_wsp(const TableHandle& table, const std::string& side);
// "velocane.str_unary_method" and "velocane.str_unary_bool_returning_method": a pandas method
// without arguments, by its name.
TableResult str_unary_method(const TableHandle& table, const std::string& method);
// "velocane.cat_categories": the categories of the first data column, under a None label.
TableResult cat_categories(const TableHandle& table);

// ---- Datetime accessor ----

// "velocane.datetime_extract": a pandas `.dt` field of a series of datetimes.
TableResult datetime_extract(const TableHandle& table, const std::string& field);
// "velocane.datetime_total_seconds": a series of durations in float64 seconds.
TableResult total_seconds(const TableHandle& table);

}  // namespace kernels
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_KERNELS_H_
