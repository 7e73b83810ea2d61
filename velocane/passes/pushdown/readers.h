// Readers of IR constants for the pushdown analyses.
//
// Column names, name lists and aggregation-function names are operands made by chains of
// value-constructor operations. These readers walk back from an operand to those constructors
// and rebuild the runtime value the kernels would make of it; any other producer (a block
// argument included) is an error whose text names what could not be read, followed by MLIR's
// printed form of the value. They never change the IR.
#ifndef VELOCANE_PASSES_PUSHDOWN_READERS_H_
#define VELOCANE_PASSES_PUSHDOWN_READERS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "llvm/Support/Error.h"
#include "mlir/IR/Operation.h"
#include "mlir/IR/Types.h"
#include "mlir/IR/Value.h"
#include "velocane/lib/column_name.h"
#include "velocane/lib/scalar.h"

namespace pushdown {

using ColumnNamePtr = std::shared_ptr<velocane::ColumnName>;

// A single-level name from `velocane.make_column_name.from_scalar` over
// `velocane.make_column_name_element.from_scalar` over `velocane.make_scalar.i64` (an
// `I64Scalar`) or `velocane.make_scalar.str` (a `StringScalar`). Errors: "can not make
// ColumnName: ", "can not make ColumnNameElement: ", "can not make Scalar: ", each with the
// value that failed.
llvm::Expected<ColumnNamePtr> MakeColumnNameFromValue(mlir::Value value);

// The label scalar of a `velocane.make_scalar.i64` (an `I64Scalar`) or `velocane.make_scalar.str` (a
// `StringScalar`, empty without a string constant); null for any other producer.
std::shared_ptr<velocane::Scalar> MakeLabelScalar(mlir::Value value);

// The names of a `velocane.make_tuple.column_name`, in operand order; else "can not make
// ColumnNameVector: ". The first failing name's error is returned as it is.
llvm::Expected<std::vector<ColumnNamePtr>> MakeColumnNameVector(mlir::Value value);

// A vector-or-scalar of column names (`.from_scalar` or `.from_vector`); else "can not make
// vector or scalar of ColumnName: ".
llvm::Expected<velocane::VectorOrScalarOf<ColumnNamePtr>> MakeVectorOrScalarOfColumnName(
    mlir::Value value);

// A vector-or-scalar of strings (`.from_scalar` or `.from_vector`; an operand without a string
// constant reads as the empty string); else "can not make VectorOrScalarOfStr: ".
llvm::Expected<velocane::VectorOrScalarOf<std::string>> MakeVectorOrScalarOfStr(
    mlir::Value value);

// The entries of a `velocane.make_tuple.vector_or_scalar_of_str`; else "can not make
// TupleOfVectorOrScalarOfStr: ".
llvm::Expected<std::vector<velocane::VectorOrScalarOf<std::string>>>
MakeTupleOfVectorOrScalarOfStr(mlir::Value value);

// Whether `type` is the dialect's table type.
bool IsTableType(mlir::Type type);

// The number of table-typed results, or operands, of `op`.
int32_t getNumTableResults(mlir::Operation* op);
int32_t getNumTableOperands(mlir::Operation* op);

// The value read, or nothing when the reader failed (its error dropped): callers take an unreadable
// operand for unknown.
template <typename T>
std::optional<T> ValueOrNothing(llvm::Expected<T> read) {
  if (!read) {
    llvm::consumeError(read.takeError());
    return std::nullopt;
  }
  return std::move(*read);
}

// A string error of `prefix` followed by the printed `value`.
llvm::Error ValueError(const char* prefix, mlir::Value value);

}  // namespace pushdown

#endif  // VELOCANE_PASSES_PUSHDOWN_READERS_H_
