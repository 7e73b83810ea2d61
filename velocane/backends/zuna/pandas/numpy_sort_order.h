// The orders in which pandas sorts through NumPy: a column of integers (Series.sort_values), and
// the distinct values of an object column.
#ifndef VELOCANE_BACKENDS_ZUNA_PANDAS_NUMPY_SORT_ORDER_H_
#define VELOCANE_BACKENDS_ZUNA_PANDAS_NUMPY_SORT_ORDER_H_

#include <cstdint>
#include <vector>

#include <arrow/array.h>
#include <arrow/result.h>

namespace zunabe {

// The positions of `values` in pandas' order: NumPy's argsort of kind "quicksort", over the
// values reversed and reversed back for a descending sort. That sort is not stable: equal
// values fall in the order of NumPy's sort routine for this machine, as they do in pandas.
// Runs with the interpreter lock held, as every kernel does.
arrow::Result<std::vector<int64_t>> PandasSortOrder(const std::vector<int64_t>& values, bool ascending);

// The positions of `values` (integers, floats or booleans) in NumPy's argsort of them as Python
// objects, a missing value as NaN: the order pandas sorts an object column's distinct values in.
// NaN is neither below nor above a number there, so it stays where NumPy's sort routine leaves
// it, and the numbers on either side of it may stay apart unsorted. Takes the interpreter lock.
arrow::Result<std::vector<int64_t>> PythonObjectSortOrder(const arrow::Array& values);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_PANDAS_NUMPY_SORT_ORDER_H_
