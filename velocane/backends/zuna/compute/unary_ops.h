// pandas' unary operators on frames and series (`~`, unary `-`, `abs()`), rounding, and
// fillna or round applied to chosen columns with one argument each.
//
// Every kernel maps the data columns one after another and keeps the index, the column-index
// names and the row count; a table without rows or without data columns comes back as it is.
// Types pandas refuses are refused with its TypeError texts; float results store NaN as null.
#ifndef VELOCANE_BACKENDS_ZUNA_UNARY_OPS_H_
#define VELOCANE_BACKENDS_ZUNA_UNARY_OPS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/column_name.h"
#include "velocane/lib/scalar.h"
#include "vevo_runtime/lib/runtime/host/kernel_registry.h"

namespace zunabe {

// "velocane.column_wise_apply", "velocane.invert", "velocane.negate", "velocane.round" and
// "velocane.unary_op", in that order.
void RegisterZunaUnaryOpsKernels(vevo::KernelRegistry& registry);

// `~`: logical not of booleans, bitwise complement of integers.
TableResult invert(const TableHandle& table);
// Unary `-`: the logical not of booleans, as pandas does.
TableResult negate(const TableHandle& table);
// `method` ("abs", "round", "invert" or "negate"); any other name is an AttributeError.
TableResult unary_op(const TableHandle& table, const std::string& method);
// Floats rounded half to even to `ndigits` decimals; integers only for negative `ndigits`;
// other types unchanged.
TableResult round(const TableHandle& table, int64_t ndigits);
// "fillna" or "round" on the columns of each label, with the argument at the label's position.
TableResult column_wise_apply(const TableHandle& table, const std::string& method,
                              const std::vector<std::shared_ptr<velocane::ColumnName>>& labels,
                              const std::vector<std::shared_ptr<velocane::Scalar>>& arguments);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_UNARY_OPS_H_
