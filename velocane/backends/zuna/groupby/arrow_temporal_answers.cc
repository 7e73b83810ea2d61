/*
 * Treats int64's least value as missing on both sides of the engine. Before grouping,
 * SkipLeastTemporalValues adds cleaned arrays and redirects aggregates to them; after the cast,
 * LeastTemporalAnswersMissing clears answers that equal the value. Both match arrays to targets by
 * position, so they need the plan those arrays were made from.
 */
#include "velocane/backends/zuna/groupby/arrow_temporal_answers.h"

#include <cstdint>
#include <limits>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/table/storage_kinds.h"

namespace zunabe::groupby {
namespace {

namespace cp = arrow::compute;

// Both types store int64 ticks, which the view in LeastMissing relies on.
bool IsWideTemporal(const arrow::DataType& type) {
  return type.id() == arrow::Type::DURATION || type.id() == arrow::Type::TIMESTAMP;
}

// The Arrow durations or timestamps `table` reads for `target`, or null.
const Column* ArrowTemporalSource(const ZunaTable& table, const velocane::GroupByAggPlan::TargetColumn& target) {
  // The pointer returned refers to a column the table holds, so it must not outlive the table.
  if (target.index < 0 || static_cast<size_t>(target.index) >= table.data_columns.size()) return nullptr;
  const Column& source = *table.data_columns[static_cast<size_t>(target.index)];
  return HoldsArrowDtype(source) && IsWideTemporal(*source.Type()) ? &source : nullptr;
}

// Whether `aggregate` counts values (not the count of a standard error): pandas counts the least
// value as one.
bool CountsValues(const cp::Aggregate& aggregate) {
  return (aggregate.function == "hash_count" && aggregate.name != kSemCountName) ||
         aggregate.function == "hash_count_distinct";
}

// `values` with int64's least value missing (the same array where none is).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> LeastMissing(const std::shared_ptr<arrow::ChunkedArray>& values) {
  ARROW_ASSIGN_OR_RAISE(auto ticks, values->View(arrow::int64()));
  const arrow::Datum least(std::numeric_limits<int64_t>::min());
  // Rows already null compare as null, are ignored by "any" and come out of if_else as null again.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum is_least, cp::CallFunction("equal", {ticks, least}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum any, cp::CallFunction("any", {is_least}));
  // Returning the very same pointer matters: SkipLeastTemporalValues compares pointers to learn
  // that nothing changed.
  if (!any.scalar_as<arrow::BooleanScalar>().value) return values;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cleared,
                        cp::CallFunction("if_else", {is_least, arrow::MakeNullScalar(values->type()), values}));
  return cleared.chunked_array();
}

}  // namespace

arrow::Status SkipLeastTemporalValues(const ZunaTable& table, const velocane::GroupByAggPlan& plan,
                                      ChunkedArrayVector& values, std::vector<cp::Aggregate>& aggregates) {
  // The bound is the number of targets, so arrays appended during the loop are not visited.
  for (size_t t = 0; t < plan.targets.size() && t < values.size(); ++t) {
    if (ArrowTemporalSource(table, plan.targets[t]) == nullptr) continue;
    ARROW_ASSIGN_OR_RAISE(auto skipped, LeastMissing(values[t]));
    if (skipped == values[t]) continue;
    const arrow::FieldRef target(static_cast<int>(t));
    const arrow::FieldRef replaced(static_cast<int>(values.size()));
    // Appended and not swapped in, because the counts go on reading the original. With three
    // targets and the value in target 1, its sum reads field 3 and its count still field 1.
    values.push_back(std::move(skipped));
    for (auto& aggregate : aggregates) {
      if (aggregate.target.size() == 1 && aggregate.target[0] == target && !CountsValues(aggregate)) {
        aggregate.target[0] = replaced;
      }
    }
  }
  return arrow::Status::OK();
}

arrow::Status LeastTemporalAnswersMissing(const ZunaTable& table, const velocane::GroupByAggPlan& plan,
                                          ChunkedArrayVector& aggregated) {
  size_t slot = 0;
  for (const auto& target : plan.targets) {
    const size_t first = slot;
    // Advanced before any skip, so later targets keep their place: targets with 2 and 3 functions
    // own slots 0 to 1 and 2 to 4.
    slot += target.funcs.values.size();
    if (ArrowTemporalSource(table, target) == nullptr) continue;
    for (size_t j = first; j < slot && j < aggregated.size(); ++j) {
      // Empty slots and answers of another type, such as counts, have no ticks to compare.
      if (aggregated[j] == nullptr || !IsWideTemporal(*aggregated[j]->type())) continue;
      ARROW_ASSIGN_OR_RAISE(aggregated[j], LeastMissing(aggregated[j]));
    }
  }
  return arrow::Status::OK();
}

}  // namespace zunabe::groupby
