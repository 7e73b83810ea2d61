// The skewness and excess kurtosis of a column as pandas' reductions compute them, step by
// step in NumPy's arithmetic, so that the rounding (and pandas' zeroing of rounding noise)
// is the same.
#pragma once

#include <memory>
#include <string>

#include <arrow/api.h>

namespace zuna {

// "skew" or "kurt" of a numeric column (missing values and NaN skipped): float32 for float32,
// else float64; a null double where pandas gives NaN (too few values). `of_block`: the moment
// of a frame's block, whose squared second moment NumPy squares as an array (correctly
// rounded); a Series' is the C library's pow of a scalar, which may differ by an ulp.
arrow::Result<std::shared_ptr<arrow::Scalar>> PandasMoment(const arrow::ChunkedArray& column,
                                                           const std::string& name, bool of_block = false);

}  // namespace zuna
