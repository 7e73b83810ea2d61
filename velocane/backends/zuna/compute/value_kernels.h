// The table kernels that compute values column by column: filling, replacing and mapping
// values, and the string, categorical and datetime accessors.
//
// Each follows the convention of table/kernel_result.h; the name of the IR operation it runs
// is given above it.
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_VALUE_KERNELS_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_VALUE_KERNELS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>

#include "velocane/backends/zuna/relational/table_kernels.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/scalar.h"

namespace zunabe {

// Every data column's nulls filled with `fill`. With no keys and one dtype every data column
// is cast to that dtype first, and the fill too; with keys (as many as dtypes) the columns
// whose full label equals key i are cast to dtype i, the fill cast alike for them.
arrow::Result<std::shared_ptr<ZunaTable>> FillNATable(std::shared_ptr<ZunaTable> table,
                                                      const std::shared_ptr<velocane::Scalar>& fill,
                                                      const NameVector& keys,
                                                      const std::vector<std::string>& dtypes);

// One column's nulls filled with `fill` as pandas fills them (its dtype kept or inferred again,
// pandas' refusals); FillNATable fills each column so, and so does a fill per column.
arrow::Result<std::shared_ptr<Column>> FillColumnWithScalar(const std::shared_ptr<Column>& column,
                                                            const std::shared_ptr<velocane::Scalar>& fill);

namespace kernels {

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

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_VALUE_KERNELS_H_
