// The planning and result assembly shared by the group-by aggregation and transform.
#ifndef VELOCANE_BACKENDS_ZUNA_GROUPBY_PLAN_H_
#define VELOCANE_BACKENDS_ZUNA_GROUPBY_PLAN_H_

#include <memory>
#include <vector>

#include <arrow/compute/api_aggregate.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/groupby/arrow_float_keys.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/groupby/groupby.h"
#include "velocane/lib/metadata/groupby.h"
#include "zuna/src/zuna/groupby/groupby.h"

namespace zunabe::groupby {

// The planner's plan with pandas' checks of the function names (of an aggregation, or of a
// transform) and its numeric-only rules applied.
arrow::Result<velocane::GroupByAggPlan> MakeGroupByAggPlan(
    const std::shared_ptr<ZunaTable>& table, const GroupByNames& keys, const GroupByFunctions& functions,
    const GroupByNames& columns, const GroupByNames& relabels, const GroupBySelector* selector, bool as_index,
    bool dropna, bool sort, bool legacy_numeric_only, bool transform);

// The plan of `.size()`: one column-less target whose one function, in scalar form, is "size".
bool IsSizeCount(const velocane::GroupByAggPlan& plan);

// One aggregate per (target, function), target-major, then the counts that "sem" reads; a
// transform refuses quantile. The sum of an object column of texts gathers each group's texts
// (CastToPandasTypes joins them).
arrow::Result<std::vector<arrow::compute::Aggregate>> MakeAggregates(const std::shared_ptr<ZunaTable>& table,
                                                                     const velocane::GroupByAggPlan& plan,
                                                                     bool transform);

// The name of the count of values that a "sem" aggregate takes its standard error by.
inline constexpr const char* kSemCountName = "sem count";

// The aggregated columns (one per aggregate, keys left out) with each "sem" finished from its
// count, and the trailing counts dropped from both lists.
arrow::Status FinishComposedAggregates(std::vector<arrow::compute::Aggregate>& aggregates,
                                       ChunkedArrayVector& aggregated);

// How MakeKeyArrays hands the engine an integer key that holds nulls, which pandas holds as
// float64 (pandas casts it before grouping, so that keys rounding to one float64 are one group).
enum class NullIntegerKeys {
  // As integers of a width the engine takes: the caller checks the groups' labels with
  // KeyLabelsAsPandas and groups the float64 keys again where it answers false.
  kIntegers,
  // As integers where float64 holds every key exactly and apart (within 2^53 of zero), else
  // as float64: for results whose rows show no label.
  kExactIntegers,
  kFloats,
};

// The key columns the engine groups, keys of pd.ArrowDtype floats coded where their values ask
// for it (CodeArrowFloatKeys): the coded keys into `coded`, where the caller labels groups.
arrow::Result<ChunkedArrayVector> MakeKeyArrays(const std::shared_ptr<ZunaTable>& table,
                                                const velocane::GroupByAggPlan& plan, NullIntegerKeys integers,
                                                CodedKeys* coded = nullptr);

// The groups' key columns (the first of `groups`, one per key) labelled as pandas labels them:
// the integers of a key that pandas holds as float64 cast to float64. False, with `groups` as
// they were, when some such label lies beyond 2^53 from zero, where pandas' float64 keys
// may join groups that integers keep apart.
arrow::Result<bool> KeyLabelsAsPandas(const ZunaTable& table, const velocane::GroupByAggPlan& plan,
                                      ChunkedArrayVector& groups);

// The groups' labels of float keys (the first of `groups`, one per key) with a zero labelled as
// pandas labels it, by the sign of the key's first zero: the engine groups -0.0 and 0.0 as one
// labelled 0.0.
arrow::Status LabelZerosAsFirstSeen(const ChunkedArrayVector& keys, ChunkedArrayVector& groups);

arrow::Result<ChunkedArrayVector> MakeTargetArrays(const std::shared_ptr<ZunaTable>& table,
                                                   const velocane::GroupByAggPlan& plan);

// pandas cannot order a missing value against a string: min or max of a string column whose
// group holds both is refused with pandas' TypeError. Its variance of floats held as objects
// squares deviations with Python's arithmetic: where one overflows, pandas' OverflowError.
arrow::Status CheckObjectExtremes(const std::shared_ptr<ZunaTable>& table, const velocane::GroupByAggPlan& plan,
                                  const ChunkedArrayVector& keys, const zuna::GroupByAggregateOptions& options);

// The first error pandas meets in the plan's first `count` targets, column by column as it
// answers them: its answers on Python objects, then CheckObjectExtremes; OK where none fails.
arrow::Status CheckTargetsBefore(const std::shared_ptr<ZunaTable>& table, const velocane::GroupByAggPlan& plan,
                                 size_t count, const GroupBySelector* selector, bool transform);

// The aggregated arrays (target-major, function-minor) in pandas' dtypes: float32 sources stay
// float32 except for quantile; a narrower integer's sum, min and max keep its type when every
// value fits; a boolean's sum and prod are int64; the sum of texts is each group's texts joined,
// 0 (an object) where the group has none.
arrow::Result<ChunkedArrayVector> CastToPandasTypes(const std::shared_ptr<ZunaTable>& table,
                                                    const velocane::GroupByAggPlan& plan,
                                                    ChunkedArrayVector aggregated);

// Whether pandas gives the group sizes of the column's SeriesGroupBy as Int64: of a masked dtype
// (Int64, Float64, boolean) or of texts of pyarrow storage, not of pandas' other string dtype.
bool SizesAreNullable(const Column& column);

// The input column a group-by key reads.
const Column& KeySource(const ZunaTable& table, const velocane::GroupByAggPlan::KeyColumn& key);

// The result's column of a group key: the key's groups as pandas labels them. With dropna=False a
// missing group makes an ordered categorical's labels unordered, and an object key whose groups
// are all missing labels them by NaN (float64) in the index, or in the column of `sizes`.
arrow::Result<std::shared_ptr<Column>> GroupKeyColumn(const ZunaTable& table, const velocane::GroupByAggPlan& plan,
                                                      size_t key, std::shared_ptr<arrow::ChunkedArray> groups,
                                                      bool sizes = false);

// The result table: with keys the group keys (index or leading data columns) and then the
// aggregated columns; without, the aggregated columns over the input's index. Without an index,
// a key that is an index level stands beside the aggregates only with `index_keys` (pandas leaves
// such keys out of its aggregations by names and by dictionaries, not of its lists of names).
arrow::Result<std::shared_ptr<ZunaTable>> MakeTableFromGroupByAgg(const std::shared_ptr<ZunaTable>& table,
                                                                  const velocane::GroupByAggPlan& plan,
                                                                  const ChunkedArrayVector& arrays, bool with_keys,
                                                                  bool index_keys = true);

}  // namespace zunabe::groupby

#endif  // VELOCANE_BACKENDS_ZUNA_GROUPBY_PLAN_H_
