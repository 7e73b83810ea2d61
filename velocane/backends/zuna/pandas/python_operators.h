// pandas' operators on object columns: a column of texts (or an object column without values)
// meets the other operand value by value through Python's own operator, as pandas runs it on
// object arrays. The interpreter lock must be held, as in every kernel.
#pragma once

#include <memory>
#include <string>

#include <arrow/chunked_array.h>
#include <arrow/datum.h>
#include <arrow/result.h>

namespace zunabe::internal {

// pandas' arithmetic where an object column takes part: Python's operator `dunder` ("add",
// "rsub", ... "pow"; "r" swaps the operands) on each row whose operands are both present (a
// scalar, None included, is always present), in row order; the first exception is raised as
// Python raises it. Rows with a missing operand are missing (pandas' NaN of an object column):
// a column of texts. `left` is a column, `right` a column of its length or a scalar. The answers
// must be texts.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PythonObjectArithmetic(const std::string& dunder,
                                                                           const arrow::ChunkedArray& left,
                                                                           const arrow::Datum& right);

}  // namespace zunabe::internal
