// The dtype of a frame's reduction by one name, as pandas 2 gives it: every column reduces to a
// one-row block of its result's dtype, and the Series of the blocks' values takes their common
// dtype (pandas' find_common_type): NumPy's promotion of numbers, objects where booleans meet
// numbers or times meet anything else, a nullable dtype where a masked column's numbers meet
// NumPy's, pd.ArrowDtype where a column of it meets NumPy's or another of it, and objects where
// texts, categories or zones meet another dtype, or pd.ArrowDtype meets a masked dtype.
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_REDUCTION_DTYPE_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_REDUCTION_DTYPE_H_

#include <memory>
#include <vector>

#include <arrow/type.h>

namespace zunabe {

// The dtype of one column's reduction: an Arrow type held in pandas' nullable dtype where
// `nullable` is set (numbers, booleans, texts of the string dtype), as pd.ArrowDtype where
// `arrow` is too (times and durations without `nullable`).
struct ReductionDtype {
  std::shared_ptr<arrow::DataType> type;
  bool nullable = false;
  bool arrow = false;
};

// The common dtype of `parts` (at least one); nullptr where pandas holds the values as objects.
// A dictionary type is a categorical dtype: it joins its own dtype only, and beside anything
// else it stands for its categories' dtype.
std::shared_ptr<ReductionDtype> CommonReductionDtype(const std::vector<ReductionDtype>& parts);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_REDUCTION_DTYPE_H_
