// Group-by of durations and timestamps held as pd.ArrowDtype. pandas' group-by takes them through
// NumPy's timedelta64 and datetime64, where int64's least value is NaT: such a value is skipped as
// missing (but by the counts of values and of distinct values, which pandas takes on Arrow's
// values), and a group's answer that lands on it (a sum that wraps onto it) is missing.
#ifndef VELOCANE_BACKENDS_ZUNA_GROUPBY_ARROW_TEMPORAL_ANSWERS_H_
#define VELOCANE_BACKENDS_ZUNA_GROUPBY_ARROW_TEMPORAL_ANSWERS_H_

#include <memory>
#include <vector>

#include <arrow/compute/api_aggregate.h>

#include <arrow/status.h>

#include "velocane/backends/zuna/groupby/plan.h"
#include "velocane/backends/zuna/table/column_vector.h"

namespace zunabe::groupby {

// `values` (the targets' arrays, one per target of `plan`) with, for each target of such values
// that holds int64's least value, an array of them where it is missing, that the `aggregates` of
// the target other than the counts read instead.
arrow::Status SkipLeastTemporalValues(const ZunaTable& table, const velocane::GroupByAggPlan& plan,
                                      ChunkedArrayVector& values, std::vector<arrow::compute::Aggregate>& aggregates);

// `aggregated` (target-major, function-minor, as CastToPandasTypes gives them) with every answer
// of int64's least value missing where its target holds durations or timestamps as pd.ArrowDtype.
arrow::Status LeastTemporalAnswersMissing(const ZunaTable& table, const velocane::GroupByAggPlan& plan,
                                          ChunkedArrayVector& aggregated);

}  // namespace zunabe::groupby

#endif  // VELOCANE_BACKENDS_ZUNA_GROUPBY_ARROW_TEMPORAL_ANSWERS_H_
