// NumPy's partition of float values (its introselect), whose placement of equal values (zeros
// of both signs) pandas' quantiles inherit.
#pragma once

#include <cstdint>
#include <vector>

namespace zuna {

// Reorders `values` (no NaN) as ndarray.partition(kth) does: the value a sort puts at each
// position of `kth` (each in [0, size)) is there, the smaller ones before it and the larger
// after, equal values placed as NumPy places them.
void NumPyPartition(std::vector<double>& values, std::vector<int64_t> kth);

}  // namespace zuna
