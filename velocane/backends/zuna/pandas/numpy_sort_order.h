// The order in which pandas sorts a column of integers (Series.sort_values).
#ifndef VELOCANE_BACKENDS_ZUNA_PANDAS_NUMPY_SORT_ORDER_H_
#define VELOCANE_BACKENDS_ZUNA_PANDAS_NUMPY_SORT_ORDER_H_

#include <cstdint>
#include <vector>

#include <arrow/result.h>

namespace zunabe {

// The positions of `values` in pandas' order: NumPy's argsort of kind "quicksort", over the
// values reversed and reversed back for a descending sort. That sort is not stable: equal
// values fall in the order of NumPy's sort routine for this machine, as they do in pandas.
// Runs with the interpreter lock held, as every kernel does.
arrow::Result<std::vector<int64_t>> PandasSortOrder(const std::vector<int64_t>& values, bool ascending);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_PANDAS_NUMPY_SORT_ORDER_H_
