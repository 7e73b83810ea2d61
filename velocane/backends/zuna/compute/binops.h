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

#include <cstdint>
#include <memory>
#include <string>

#include <arrow/chunked_array.h>
#include <arrow/datum.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/join/align.h"
#include "velocane/backends/zuna/table/column.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/scalar.h"
#include "vevo_runtime/lib/runtime/host/kernel_registry.h"

namespace zunabe {

// Adds the 115 kernels, operator by operator (add, floordiv, mod, mul, pow, sub, truediv,
// their reflected forms, eq, ge, gt, le, lt, ne, and, or, xor) and within an operator shape by
// shape (vector.scalar, vector.vector, table.scalar, table.vector, table.table). A name the
// registry holds already keeps its kernel.
void RegisterZunaBinopKernels(vevo::KernelRegistry& registry);

// Adds the kernels of the two fused operations, "velocane.binop2.vector.scalar.scalar" and
// "velocane.binop2.vector": (a op0 b) op1 c by two calls of the single-operator path. An
// operator code outside 0 to 13 fails both results with NotImplemented "binop2: unsupported
// operator code <n>".
void RegisterZunaBinop2Kernels(vevo::KernelRegistry& registry);

// The class of NumPy's dtype of a number or boolean type ("Int64DType", "UInt8DType", "BoolDType").
std::string NumpyDTypeClass(const arrow::DataType& type);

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

// The Pearson coefficient of two series aligned on their row indexes, as an F64 scalar (invalid
// when undefined). Only "pearson" is served; an operand without a data column is refused.
arrow::Result<std::shared_ptr<velocane::Scalar>> CorrVecVec(std::shared_ptr<ZunaTable> left,
                                                           std::shared_ptr<ZunaTable> right,
                                                           const std::string& method,
                                                           uint32_t min_periods);

// "equal", "not_equal", "greater", "greater_equal", "less" or "less_equal".
bool is_comparison_op(const std::string& name);

// The function name of an arithmetic operator code (0 add, 1 floordiv, 2 mod, 3 mul, 4 pow,
// 5 sub, 6 truediv, 7 to 13 their reflected forms, in the same order); null for any other code.
const char* arithmeticOperatorFunction(int64_t code);

// One operator (by function name) on a series and a scalar, and on two series aligned on their
// row indexes: what the "vector.scalar" and "vector.vector" kernels run.
arrow::Result<std::shared_ptr<ZunaTable>> binopVectorScalar(
    const TableHandle& left, const std::shared_ptr<velocane::Scalar>& right,
    const std::string& name);
arrow::Result<std::shared_ptr<ZunaTable>> binopVectorVector(const TableHandle& left,
                                                            const TableHandle& right,
                                                            const std::string& name);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_BINOPS_H_
