// pandas' arithmetic and logic on its nullable dtypes (Int64, Float64, boolean, ...), which
// pandas runs as masked arrays: numpy's operator on the values, a row missing where an operand
// is. Unlike NumPy's columns, a NaN or an infinity the operator makes is a value there, not a
// missing one.
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_MASKED_BINOPS_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_MASKED_BINOPS_H_

#include <memory>
#include <optional>
#include <string>

#include <arrow/chunked_array.h>
#include <arrow/datum.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/table/column.h"

namespace zunabe {

// Whether the operator (by function name) on these operands runs as pandas' masked arrays: an
// operand is held in a nullable dtype, both are numbers or booleans (a scalar present), and
// the operator is arithmetic or and/or/xor on booleans.
bool IsMaskedOperation(const std::string& name, const arrow::Datum& left, const arrow::Datum& right,
                       bool left_nullable, bool right_nullable);

// The operator as pandas' masked arrays run it: the values meet as `binopDatum` makes them
// meet, with these differences: a row is missing where an operand is, except that x ** 0 and
// 1 ** x are 1; a NaN made by the operator is kept; an integer floor division or remainder of
// a nullable integer column (`left_nullable`; of a reflected operator, `right_nullable`: the
// right column runs its forward operator) by an integer zero is 0, as numpy's integers give
// (where they stay integers: uint64 beside a signed integer divides as floats); and, or and xor
// follow Kleene's logic.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MaskedBinop(const std::string& name, const arrow::Datum& left,
                                                                const arrow::Datum& right, bool left_nullable,
                                                                bool right_nullable);

// and, or and xor of booleans beside numbers or texts, as pandas makes NumPy's booleans of the
// latter (a number True where it is not 0, a text where it is not empty): pandas' boolean dtype
// (either side; a nullable number on its left runs its own operator instead) by Kleene's logic,
// a missing value by its object's truth (`*_missing`, ObjectMissingMarker: NaN and NaT True,
// None False, pd.NA refused; NumPy's floats' NaN True), a nullable column holding a missing value
// refused in pandas' words; NumPy's booleans on the left of NumPy's floats or texts plainly, their
// missing values False. Nothing for other operands.
arrow::Result<std::optional<std::shared_ptr<arrow::ChunkedArray>>> BooleansBesideOtherKinds(
    const std::string& name, const std::shared_ptr<arrow::ChunkedArray>& left, bool left_nullable,
    const std::shared_ptr<arrow::ChunkedArray>& right, bool right_nullable,
    MissingMarker left_missing = MissingMarker::kOfType, MissingMarker right_missing = MissingMarker::kOfType);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_MASKED_BINOPS_H_
