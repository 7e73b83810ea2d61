#pragma once

// The aggregation driver's records and the steps its units share.

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/groupby/engine/key_arrays.h"
#include "zuna/src/zuna/groupby/engine/row_order_chains.h"

namespace zuna::internal::groupby_detail {

// ---------------------------------------------------------------------------------------
// The driver.

struct AggregateFunction {
  const std::string& name;
  const FunctionOptionsPtr& options;
};

struct Aggregation {
  std::shared_ptr<arrow::ChunkedArray> values;
  AggregateFunction function;
};

struct AggregationResult {
  KeyGroups groups;
  KeyArrays states;
  // Per aggregation, the runs of its values by group where asked for (aggOneSlice), else none.
  std::vector<GroupRuns> runs;
};

struct AggregationSliceResults {
  explicit AggregationSliceResults(int count)
      : slice_groups(static_cast<size_t>(count)), slice_states(static_cast<size_t>(count)) {}
  std::vector<KeyGroups> slice_groups;
  std::vector<KeyArrays> slice_states;
  // Per slice, per aggregation: the runs of its values by group for a float sum taken in row
  // order across the slices (RowOrderColumns), else none (no offsets).
  std::vector<std::vector<GroupRuns>> slice_runs;
  // Some slice's float sums came near overflow (NearOverflowWatch): merged, they could end
  // otherwise than pandas' row order.
  bool near_overflow = false;
};

using GroupResult = std::pair<arrow::ArrayVector, arrow::ArrayVector>;

// How a float sum's slices meet: their states merged, or pandas' steps across them over the
// runs of their values by group, or over the summaries of their steps (SumStepsBuilder); or
// merged where the slices find every value a whole number that no sum rounds (kChecked: in any
// order every sum is then exact, pandas' steps included).
enum class RowOrder { kMerged, kRuns, kSteps, kChecked };

constexpr int64_t kFusedSlicesPerThread = 4;

// The fewest rows a slice gets: below that a slice's own costs (its task, its cells, its
// states and their merge) outweigh its rows.
constexpr int64_t kMinSliceRows = 1024;

// The hint's range for key 0, if there is one.
std::optional<std::pair<int64_t, int64_t>> HintRange(const GroupByAggregateHint& hint);

// The order of the groups by their keys: lexicographic over the keys, each ascending with
// its nulls last. All group orders of the engine come from here.
arrow::Result<std::shared_ptr<arrow::Array>> GroupOrder(const KeyArrays& keys, const GroupByAggregateOptions& options);
arrow::Status TakeAll(arrow::ArrayVector& arrays, const std::shared_ptr<arrow::Array>& indices);
// The positions 0 .. n - 1 with the last one moved to `rank`.
arrow::Result<std::shared_ptr<arrow::Array>> NullGroupAt(int64_t n, int64_t rank);

bool FusedApplies(const ChunkedArrays& keys, const std::vector<Aggregation>& aggregations,
                  const GroupByAggregateOptions& options, const GroupByAggregateHint& hint);
bool LooksFused(const arrow::ChunkedArray& key, size_t aggregates);
bool LooksLikeFewStringsAtStart(const ChunkedArrays& keys);
// The distinct values among the first `rows` rows of one utf8 key of at least that many rows in
// its first chunk, when they all hold at most 15 bytes; none otherwise.
std::optional<int64_t> ShortStringsAtStart(const ChunkedArrays& keys, int64_t rows);
// The distinct values among utf8 `pieces`, when they all hold at most 15 bytes; none otherwise.
std::optional<int64_t> DistinctShortStrings(const arrow::ArrayVector& pieces);
// With `runs_at` (one buffer per aggregation), the runs by group (RunsBuilder) of every
// float64 aggregation with a buffer there.
arrow::Result<AggregationResult> aggOneSlice(const ChunkedArrays& keys, const std::vector<Aggregation>& aggregations,
                                             const GroupByAggregateOptions& options, const GroupByAggregateHint& hint,
                                             const RunsPlace* runs_at = nullptr);

}  // namespace zuna::internal::groupby_detail
