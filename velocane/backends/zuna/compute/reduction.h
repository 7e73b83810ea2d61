// pandas' reductions of frames and series: agg by names along either axis, agg by a mapping
// of columns (with named aggregation), the reduction of a series to one scalar, describe and
// quantile. Every float column and scalar they return stores NaN as null.
#ifndef VELOCANE_BACKENDS_ZUNA_REDUCTION_H_
#define VELOCANE_BACKENDS_ZUNA_REDUCTION_H_

#include "vevo_runtime/lib/runtime/host/kernel_registry.h"

namespace zunabe {

// "velocane.aggregate", "velocane.aggregate_specified", "velocane.aggregate_column.scalar",
// "velocane.describe", "velocane.quantile" and "velocane.quantile_scalar", in that order.
void RegisterReductionKernels(vevo::KernelRegistry& registry);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_REDUCTION_H_
