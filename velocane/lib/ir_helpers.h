// Compile-time helpers over IR values.
//
// Every parameter of a velocane operation that is not a flag or a 32-bit
// attribute arrives as an operand made by another operation: strings by
// `lumo.get_string`, numbers by the `lumo.constant.*` operations, scalars,
// names, tuples and optionals by the `velocane.make_*` constructors. The
// readers here follow an operand back to those operations and return the
// constants; the chain helpers find, create and merge the `!vevo.chain`
// values that order kernels.
//
// A reader never looks through a block argument or reads a missing or wrongly
// typed "value" attribute: it answers "unknown" (an empty optional, a failure)
// and the caller decides what to do.
#ifndef VELOCANE_LIB_IR_HELPERS_H_
#define VELOCANE_LIB_IR_HELPERS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/Location.h"
#include "mlir/IR/Operation.h"
#include "mlir/IR/Value.h"
#include "mlir/Support/LogicalResult.h"
#include "vevo_runtime/compiler/VevoOps.h"

namespace velocane {

// The leaf values behind `value`, depth first in operand order, duplicates
// kept. Leaves are the results of make_scalar.{f64,i1,i64,timestamp_ns},
// make_null_scalar.null and lumo.get_string; the column-name, make_scalar.str,
// tuple (column_name, str, vector_or_scalar_of_str) and vector-or-scalar
// (column_name, str) constructors are looked through; anything else,
// including a block argument, contributes nothing.
llvm::SmallVector<mlir::Value, 6> getScalarsFromOp(const mlir::Value& value);

// The strings of the `lumo.get_string` leaves behind `value`, in the order of
// getScalarsFromOp. With `map`, also records string -> the value holding it;
// the first value of a string wins.
llvm::SmallVector<llvm::StringRef, 3> getStringsFromOp(
    const mlir::Value& value, std::map<llvm::StringRef, mlir::Value>* map = nullptr);

// Whether the last result of `op` is a `!vevo.chain` (false without results).
bool HasOutputChain(mlir::Operation* op);

// The last result of `op`, whatever its type; null when it has none.
mlir::Value GetOutputChain(mlir::Operation* op);

// The output chain of the operation that produced `value` when it has one;
// otherwise a new `vevo.new.chain` at the builder's insertion point (so a
// block argument, the function's own input chain included, gets a new chain).
mlir::Value GetOrNewChain(mlir::OpBuilder& builder, mlir::Value value);

// A `vevo.merge.chains` of `chains`, in order, at the builder's insertion
// point; made even for zero or one chain.
vevo::compiler::MergeChainsOp CreateMergeChainsOp(mlir::OpBuilder& builder, mlir::Location loc,
                                                  llvm::ArrayRef<mlir::Value> chains);
mlir::Value MergeChains(mlir::OpBuilder& builder, mlir::Location loc,
                        llvm::ArrayRef<mlir::Value> chains);

// The integer "value" of the constant defining `value`, its low 64 bits
// zero-extended: an i64 -5 reads as -5, an i32 -1 as 4294967295, an i1 as 0
// or 1.
std::optional<int64_t> GetIntegerValue(mlir::Value value);
// The same bits as an unsigned number.
std::optional<uint64_t> GetUnsignedIntegerValue(mlir::Value value);
// The float "value" of the constant defining `value`, widened to double.
std::optional<double> GetDoubleValue(mlir::Value value);
// The string "value" of the operation defining `value`; the text lives as
// long as the MLIR context.
std::optional<llvm::StringRef> GetStringValue(mlir::Value value);

// An optional string operand: no string for `velocane.make_nullopt.string`,
// otherwise a copy of the string that operand 0 of the defining operation
// (for `velocane.make_optional.string`, the `lumo.get_string`) holds. Failure
// when that cannot be read.
mlir::FailureOr<std::optional<std::string>> GetOptionalStringValue(mlir::Value value);

}  // namespace velocane

#endif  // VELOCANE_LIB_IR_HELPERS_H_
