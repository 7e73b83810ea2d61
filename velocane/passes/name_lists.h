// Column names as the passes see them: SSA values made by constructor operations, their order,
// the algebra of name lists and the projections built from them.
//
// The passes collect name values in ordered sets and lists and write new operations from them.
// Ordering them by their place in the IR (a block's arguments by number before the results of its
// operations, results in operation order) rather than by address keeps distinct values distinct
// and makes the IR a pass writes the same on every run. Two name values denote the same name when
// they are one value or when both are built from constants into equal labels; a name built from
// a run-time value (a function argument) can be compared with nothing but itself, and the rules
// that must compare it refuse.
#ifndef VELOCANE_PASSES_NAME_LISTS_H_
#define VELOCANE_PASSES_NAME_LISTS_H_

#include <memory>
#include <set>

#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/Value.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/lib/column_name.h"

namespace velocane {

struct CompValFunctor {
  // Whether `a` comes before `b`: the null value first; in one block the arguments by number,
  // then the results of the operations in block order (an operation's results by number).
  // Values of different blocks compare at the innermost block holding both (a value nested in
  // an operation comes before that operation's results; the regions of one operation in
  // order). Values with no common block, such as values of detached operations, fall back to
  // the order of their outermost operations' addresses.
  static bool less(const mlir::Value& a, const mlir::Value& b);
  bool operator()(const mlir::Value& a, const mlir::Value& b) const { return less(a, b); }
};

// A set of name values in IR order.
using ValueSet = std::set<mlir::Value, CompValFunctor>;

using NameList = llvm::SmallVector<mlir::Value, 6>;
using StringList = llvm::SmallVector<llvm::StringRef, 3>;

// The label a name value denotes when constants build it (single-level over make_scalar.str or
// make_scalar.i64, or multi-level over such elements); null otherwise.
std::shared_ptr<ColumnName> ReadLabel(mlir::Value name);
// Whether every name's label can be read.
bool AllReadable(const NameList& names);
// One value, or equal readable labels.
bool SameName(mlir::Value a, mlir::Value b);

// Whether `b` is included in `a` as a multiset of names. When it is not, `missing` is replaced by
// the names of `b` that `a` does not account for, in IR order; otherwise it is left alone.
bool valueTypeIncludes(const NameList& a, const NameList& b, NameList& missing);
// Each name once, in IR order.
NameList uniqueStr(const NameList& names);
// Whether `b` is included in `a` as a multiset of texts.
bool strIncludes(StringList a, StringList b);
// Appends to `out` each name of `keys`, replaced by to[i] when it is from[i] (the first pairing
// of a name wins).
void renameKeys(const NameList& keys, const NameList& from, const NameList& to, NameList& out);
// The operands of the name-list constructor that makes `value` (a tuple or vector-or-scalar of
// column names); empty for anything else.
NameList getColumnNames(mlir::Value value);
// The string constants under each name, in order; labels that are not strings give none.
StringList toStringVector(const NameList& names);
// The names of a projection, with whether they are given as one name; an error ("unknown defining
// op<name> of projectOp.getCols()\n") when the list is not made by a vector-or-scalar constructor.
llvm::Expected<NameList> getProjectOpKeyColumnNames(ProjectOp project, bool* isScalarForm);

// A `velocane.project_intersect` of `names` over `table`; a bare column-name element is first made
// a name.
ProjectIntersectOp createProjectIntersectOp(mlir::OpBuilder& builder, mlir::Location loc,
                                            mlir::Value table, mlir::ValueRange names,
                                            mlir::Value chain);
// A `velocane.project` of `names` (a `velocane.project_intersect` with `intersect`); its two
// results go to `outTable` and `outChain`.
void createProjectOpFromStringKeys(mlir::OpBuilder& builder, mlir::Location loc, mlir::Value table,
                                   mlir::Value chain, const NameList& names, bool intersect,
                                   mlir::Value& outTable, mlir::Value& outChain);

}  // namespace velocane

#endif  // VELOCANE_PASSES_NAME_LISTS_H_
