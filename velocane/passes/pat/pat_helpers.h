// Native helpers of the declarative rewrite patterns (pat.td): the constraints that the
// patterns cannot state over operations and attributes alone, and the values they build.
//
// Names are compared by value identity: canonicalisation and CSE run before the patterns, so
// one name spelt twice in a program is one value.
#ifndef VELOCANE_PASSES_PAT_PAT_HELPERS_H_
#define VELOCANE_PASSES_PAT_PAT_HELPERS_H_

#include "mlir/IR/Builders.h"
#include "mlir/IR/Location.h"
#include "mlir/IR/Value.h"

namespace velocane::pat {

// Whether the vector-or-scalar of column names `names` is made of exactly one name: its scalar
// form, or its vector form over one name.
bool NamesOneColumn(mlir::Value names);

// Whether every name of the group keys `keys` is also one of the sort keys `by`; both are tuples
// of column names, and a tuple not made by `velocane.make_tuple.column_name` is unknown (false).
bool SortKeysCoverGroupKeys(mlir::Value by, mlir::Value keys);

// An empty tuple (`tuple<>`) made by the tuple constructor `TupleOp` at the builder's insertion
// point.
template <typename TupleOp>
mlir::Value EmptyTuple(mlir::OpBuilder& builder, mlir::Location loc) {
  return builder.create<TupleOp>(loc, builder.getTupleType({}), mlir::ValueRange{}).getResult();
}

}  // namespace velocane::pat

#endif  // VELOCANE_PASSES_PAT_PAT_HELPERS_H_
