// The order of IR values in the passes' sets, maps and sorts of names.
//
// Column names, name lists and string parameters are SSA values; the passes collect them in
// ordered sets and write new operations from those sets. Ordering them by their place in the IR
// (a block's arguments by number before the results of its operations, results in operation
// order) rather than by address keeps distinct values distinct and makes the IR a pass writes
// the same on every run.
#ifndef VELOCANE_PASSES_VALUE_ORDER_H_
#define VELOCANE_PASSES_VALUE_ORDER_H_

#include <set>

#include "mlir/IR/Value.h"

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

}  // namespace velocane

#endif  // VELOCANE_PASSES_VALUE_ORDER_H_
