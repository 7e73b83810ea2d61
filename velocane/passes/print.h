// The readable IR printer: short text for people (log dumps and Python's
// execution logger), never parsed back.
//
// One line per operation that does real work; values named %arg<i> for the
// entry block's arguments and %t<n> (tables) or %v<n> (other values) for the
// results of printed operations, numbered on from the arguments. Constants,
// strings, scalars, column names, tuples and chains are written inline where
// they are used; chains are left out altogether; attributes are not shown.
//
//   func @main(%arg0: !table, %arg1: !vevo.chain) {
//     %t2 = project(%arg0, ['a', 'b'])
//     return(%t2)
//   }
//
// Whatever it cannot render becomes a "<<...>>" placeholder; it never fails.
#ifndef VELOCANE_PASSES_PRINT_H_
#define VELOCANE_PASSES_PRINT_H_

#include <string>

#include "llvm/ADT/DenseMap.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/Operation.h"
#include "mlir/IR/Types.h"
#include "mlir/IR/Value.h"

namespace velocane {

// A printer over one `func.func`, holding the names of its values.
class IRPrinter {
 public:
  // Names the function's entry-block arguments and the results of its printed
  // operations.
  explicit IRPrinter(mlir::Operation* func);

  // Whether `op` gets a line of its own: it has no results, it is one of the
  // operations always shown, or one of its results is not written inline.
  bool shouldPrint(mlir::Operation* op);

  bool hasValueName(mlir::Value value);
  std::string getValueName(mlir::Value value);  // empty when none is held
  void setValueName(mlir::Value value, std::string name);

  // The value's name, or its inline text (remembered once computed).
  void printValue(llvm::raw_ostream& os, mlir::Value value);
  // "[" the operands of the tuple's constructor "]".
  void printTuple(llvm::raw_ostream& os, mlir::Value value);
  void printFuncHeader(llvm::raw_ostream& os, mlir::func::FuncOp func);
  void printFuncOp(llvm::raw_ostream& os, mlir::func::FuncOp func);
  // One operation line: indent, result names, the name after the dialect
  // prefix and the operands. An operation that is not printed writes only its
  // full name.
  void printGenericOp(llvm::raw_ostream& os, mlir::Operation* op, const std::string& indent,
                      bool printResults);
  void printOp(llvm::raw_ostream& os, mlir::Operation* op, bool printResults);

  std::string ToString(mlir::Value value);
  std::string ToString(mlir::Operation* op, bool printResults);

 private:
  bool hideChains = true;
  llvm::DenseMap<mlir::Value, std::string> valueNames;
};

// Every function of the module, back to back.
std::string ToString(mlir::ModuleOp module);
// An operation directly in a function's body (or a function itself).
std::string ToString(mlir::Operation* op, bool printResults = true);
// The right-hand side of the operation's line.
std::string ToStringRHS(mlir::Operation* op);
// A value's name or inline text.
std::string ToString(mlir::Value value);
// The text of a column-name value.
std::string ToStringColumnName(mlir::Value value);

// Inline texts, by the operation that defines the value.
void printScalar(llvm::raw_ostream& os, mlir::Value value);
void printColumnNameElement(llvm::raw_ostream& os, mlir::Value value);
void printColumnName(llvm::raw_ostream& os, mlir::Value value);
void printVectorOrScalarOfStr(llvm::raw_ostream& os, mlir::Value value);
void printVectorOrScalarOfColumnName(llvm::raw_ostream& os, mlir::Value value);
// Short forms of the record types ("!table", "!metadata", ...), MLIR's
// notation for every other type.
void printType(llvm::raw_ostream& os, mlir::Type type);

}  // namespace velocane

#endif  // VELOCANE_PASSES_PRINT_H_
