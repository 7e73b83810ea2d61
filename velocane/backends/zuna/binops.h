// The binary operators of pandas between series, frames and scalars: 23 operators by five
// operand shapes, each a kernel "velocane.<op>.<lhs>.<rhs>".
//
// The shape decides which columns meet: a scalar meets every row of every column; two series
// are aligned on their row indexes; a frame and a series meet row by row; two frames are
// aligned on their row indexes and paired by column label. Each pair of operands goes through
// `binopDatum`, which holds the pandas rules that depend on the operand types, and on to
// `zuna::binop` for the arithmetic. Every float column the operators return stores NaN as null.
#ifndef VELOCANE_BACKENDS_ZUNA_BINOPS_H_
#define VELOCANE_BACKENDS_ZUNA_BINOPS_H_

#include <memory>
#include <string>

#include <arrow/chunked_array.h>
#include <arrow/datum.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/align.h"
#include "velocane/backends/zuna/column.h"
#include "velocane/backends/zuna/table.h"
#include "vevo_runtime/lib/runtime/kernel_registry.h"

namespace zunabe {

// Adds the 115 kernels, operator by operator (add, floordiv, mod, mul, pow, sub, truediv,
// their reflected forms, eq, ge, gt, le, lt, ne, and, or, xor) and within an operator shape by
// shape (vector.scalar, vector.vector, table.scalar, table.vector, table.table). A name the
// registry holds already keeps its kernel.
void RegisterZunaBinopKernels(vevo::KernelRegistry& registry);

// One operator (its function name: "add", "rsubtract", "floordiv-unsafe", "equal", "and", ...)
// on a column and a column of the same length or a scalar.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> binopDatum(const std::string& name,
                                                               const arrow::Datum& left,
                                                               const arrow::Datum& right);

// A frame with a frame: rows aligned on the row indexes (outer), columns paired by label; a
// label on one side only gives an all-null float64 column. Comparisons need identical labels.
arrow::Result<std::shared_ptr<ZunaTable>> binopTableTable(std::shared_ptr<ZunaTable> left,
                                                          std::shared_ptr<ZunaTable> right,
                                                          const std::string& name);

// The outer alignment of two tables' row indexes.
arrow::Result<AlignedTables> alignRowIndex(std::shared_ptr<ZunaTable> left,
                                           std::shared_ptr<ZunaTable> right);

// `binopDatum` of two columns. With `keep_left_name` the result carries the left name; without,
// the left name when both names are equal, else None of the left name's level count.
arrow::Result<std::shared_ptr<Column>> binopColumns(std::shared_ptr<Column> left,
                                                    std::shared_ptr<Column> right,
                                                    const std::string& name, bool keep_left_name);

// "equal", "not_equal", "greater", "greater_equal", "less" or "less_equal".
bool is_comparison_op(const std::string& name);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_BINOPS_H_
