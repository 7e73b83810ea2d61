/*
 * Runs a pandas group-by on the engine, either to one row per group or to one answer per input
 * row. Both entry points turn their arguments into a plan, send plain sizes down a short path of
 * their own, take out the slots pandas answers on Python objects and hand the other aggregates to
 * zuna. The engine's columns are then finished, cast to pandas' types and joined by the object
 * answers before a table is built. Arrays are matched to the plan by position throughout: an
 * aggregation's result has the key columns in front of its answers, a transform's has answers
 * alone.
 */
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/table/backend_options.h"
#include "velocane/backends/zuna/groupby/arrow_temporal_answers.h"
#include "velocane/backends/zuna/groupby/groupby.h"
#include "velocane/backends/zuna/groupby/group_order.h"
#include "velocane/backends/zuna/groupby/plan.h"
#include "velocane/backends/zuna/groupby/python_objects.h"
#include "velocane/backends/zuna/table/tracing.h"
#include "vevo_runtime/lib/runtime/tracing/tracing.h"
#include "zuna/src/zuna/compute/dict.h"

#define GROUPBY_LOG(level) LUMO_LOG_AT("velocane/backends/zuna/groupby/aggregate", level)

namespace zunabe {

namespace {

namespace cp = arrow::compute;

// The quantile answers (a list of one double per group) as their one value.
arrow::Status UnwrapQuantiles(const std::vector<cp::Aggregate>& aggregates, size_t num_keys,
                              ChunkedArrayVector& arrays) {
  // The keys come first in `arrays`, so with two keys the answer of aggregate 1 is arrays[3]. This
  // has to run while the key columns are still in front.
  for (size_t j = 0; j < aggregates.size(); ++j) {
    if (aggregates[j].function != "hash_tdigest") continue;
    auto& column = arrays[num_keys + j];
    // Element 0 is the whole answer, since each group's list holds one quantile. The column is
    // replaced in place and its slot stays the same.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum first,
                          cp::CallFunction("list_element", {column, arrow::MakeScalar(int32_t{0})}));
    column = first.chunked_array();
  }
  return arrow::Status::OK();
}

// The rows whose key dropna leaves out (one key missing), or no datum where no row is left out.
arrow::Result<arrow::Datum> DroppedRows(const ChunkedArrayVector& keys, bool dropna) {
  // An empty datum tells the callers there is nothing to clear, and each of them returns at once
  // on it.
  if (!dropna) return arrow::Datum();
  // By default is_null reports nulls alone. With this option a NaN in a float key counts as
  // missing as well.
  const cp::NullOptions nan_is_null(/*nan_is_null=*/true);
  arrow::Datum dropped;
  for (const auto& key : keys) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, cp::CallFunction("is_null", {key}, &nan_is_null));
    // The masks are joined with "or", so one missing part drops the row: a key of (1, null) is
    // left out although its first part is known. is_null gives no nulls itself, so the plain "or"
    // is enough.
    if (dropped.is_value()) {
      ARROW_ASSIGN_OR_RAISE(missing, cp::CallFunction("or", {dropped, missing}));
    }
    dropped = std::move(missing);
  }
  if (!dropped.is_value()) return arrow::Datum();
  ARROW_ASSIGN_OR_RAISE(arrow::Datum any_dropped, cp::CallFunction("any", {dropped}));
  // A mask without a true row is turned into the empty datum too, which spares the callers a pass
  // over every column.
  if (!any_dropped.scalar_as<arrow::BooleanScalar>().value) return arrow::Datum();
  return dropped;
}

// pandas' transform gives the rows that dropna leaves out NaN in an object column and a group
// without values None: a first or last missing only on such rows is marked NaN.
arrow::Status MarkDroppedRowsNaN(const arrow::Datum& dropped, const ChunkedArrayVector& arrays,
                                 groupby::AnsweredSlots& answered) {
  if (!dropped.is_value()) return arrow::Status::OK();
  for (auto& [slot, marker] : answered.markers) {
    // Only a marker of None is up for change, and a slot beyond the arrays has no rows to judge
    // by.
    if (marker != MissingMarker::kNone || slot >= arrays.size()) continue;
    ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, cp::CallFunction("is_null", {arrays[slot]}));
    // and_not keeps the rows that are missing although their key was kept. With missing {1, 0, 1}
    // and dropped {1, 0, 0} the last row remains: it belongs to a group without values, so None
    // stands. With missing {1, 0, 0} nothing remains and the marker becomes NaN.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum kept, cp::CallFunction("and_not", {missing, dropped}));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum any_kept, cp::CallFunction("any", {kept}));
    if (!any_kept.scalar_as<arrow::BooleanScalar>().value) marker = MissingMarker::kNaN;
  }
  return arrow::Status::OK();
}

// The rows that dropna leaves out missing in every transformed column, as pandas leaves them
// (not the 0 of a sum of no value).
arrow::Status MissingOnDroppedRows(const arrow::Datum& dropped, ChunkedArrayVector& arrays) {
  if (!dropped.is_value()) return arrow::Status::OK();
  for (auto& array : arrays) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum valid, cp::CallFunction("is_valid", {array}));
    // Looks for dropped rows that still hold a value. A column that has none keeps its array,
    // without a copy.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum kept, cp::CallFunction("and", {valid, dropped}));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum any_kept, cp::CallFunction("any", {kept}));
    if (!any_kept.scalar_as<arrow::BooleanScalar>().value) continue;
    // The null scalar carries the array's own type, so the column's type does not change. Sums {3,
    // 0} with dropped {false, true} become {3, null}.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum cleared,
                          cp::CallFunction("if_else", {dropped, arrow::MakeNullScalar(array->type()), array}));
    array = cleared.chunked_array();
  }
  return arrow::Status::OK();
}

// The transformed booleans of NumPy's dtype missing on the rows dropna leaves out, which pandas
// gives NaN among the objects they become.
std::shared_ptr<ZunaTable> WithDroppedBooleansNaN(const arrow::Datum& dropped,
                                                  const std::shared_ptr<ZunaTable>& table) {
  if (!dropped.is_value()) return table;
  ZunaTable::Columns columns;
  for (const auto& column : table->data_columns) {
    // A marker other than kOfType was chosen earlier and is left alone. Columns that fail a test
    // are passed on as the same object.
    const bool marked = column->Type()->id() == arrow::Type::BOOL && !column->IsNullableDtype() &&
                        column->missing == MissingMarker::kOfType && column->NullCount() > 0;
    columns.push_back(marked ? MarkedMissing(column, MissingMarker::kNaN) : column);
  }
  return table->WithDataColumns(std::move(columns));
}

// A transform's categoricals in their source's categories, the unused ones too, as pandas keeps
// them (the engine's picks hold the categories they picked).
arrow::Status InSourceCategories(const ZunaTable& table, const velocane::GroupByAggPlan& plan,
                                 ChunkedArrayVector& arrays) {
  // `j` counts the answers target by target and, within a target, function by function. It
  // advances on skipped slots as well, because a `continue` in the inner loop still runs its
  // increment; otherwise later targets would read their neighbours' arrays.
  size_t j = 0;
  for (const auto& target : plan.targets) {
    const bool in_range = target.index >= 0 && static_cast<size_t>(target.index) < table.data_columns.size();
    for (size_t f = 0; f < target.funcs.values.size(); ++f, ++j) {
      if (!in_range || j >= arrays.size()) continue;
      auto& array = arrays[j];
      const auto& source = *table.data_columns[static_cast<size_t>(target.index)];
      // An answer of the source's own dictionary type is taken as picked from the source's values.
      // A count, for one, has another type and stays as it is.
      if (array->type()->id() != arrow::Type::DICTIONARY || !array->type()->Equals(*source.Type())) continue;
      ARROW_ASSIGN_OR_RAISE(auto values, source.ToChunkedArray());
      // The dictionary is read from chunk 0 below, so a source without chunks has to be passed
      // over here.
      if (values->num_chunks() == 0 || array->length() == 0) continue;
      // Each chunk of a dictionary column may carry its own dictionary. Unifying them first is
      // what lets the dictionary of chunk 0 stand for the whole column.
      ARROW_ASSIGN_OR_RAISE(auto unified, zuna::UnifyDictionaryChunkedArray(values, nullptr, true));
      const auto& type = static_cast<const arrow::DictionaryType&>(*source.Type());
      const auto categories = static_cast<const arrow::DictionaryArray&>(*unified->chunk(0)).dictionary();
      // The picks are decoded to values and looked up again, since their indices refer to another
      // dictionary. With source categories [a, b, c] and picks [0, 1, 0] over [c, a], the values
      // are c, a, c and the new positions 2, 0, 2.
      ARROW_ASSIGN_OR_RAISE(arrow::Datum picked, cp::Cast(array, type.value_type()));
      ARROW_ASSIGN_OR_RAISE(arrow::Datum positions, cp::IndexIn(picked, cp::SetLookupOptions(categories)));
      // IndexIn gives int32 positions, while FromArrays demands the index type named by the
      // dictionary type, which may be int8.
      ARROW_ASSIGN_OR_RAISE(positions, cp::Cast(positions, type.index_type()));
      arrow::ArrayVector chunks;
      for (const auto& chunk : positions.chunked_array()->chunks()) {
        ARROW_ASSIGN_OR_RAISE(auto encoded, arrow::DictionaryArray::FromArrays(source.Type(), chunk, categories));
        chunks.push_back(std::move(encoded));
      }
      ARROW_ASSIGN_OR_RAISE(array, arrow::ChunkedArray::Make(std::move(chunks), source.Type()));
    }
  }
  return arrow::Status::OK();
}

// The engine's columns of `group`, its integer keys with nulls grouped as integers: grouped again
// with float64 keys where a label would round in float64 (pandas casts before it groups).
template <typename Group>
arrow::Result<ChunkedArrayVector> GroupWithPandasLabels(const ZunaTable& table, const velocane::GroupByAggPlan& plan,
                                                        const Group& group) {
  using groupby::NullIntegerKeys;
  // The labels can be judged only once the groups exist, so the integer grouping is tried first.
  // In float64 9007199254740993 rounds to 9007199254740992: as integers these are two groups, as
  // pandas' floats they are one.
  ARROW_ASSIGN_OR_RAISE(auto arrays, group(NullIntegerKeys::kIntegers));
  ARROW_ASSIGN_OR_RAISE(bool labelled, groupby::KeyLabelsAsPandas(table, plan, arrays));
  if (labelled) return arrays;
  // `group` may therefore run twice. It has to build its keys afresh on each call and leave what
  // it captures unchanged.
  return group(NullIntegerKeys::kFloats);
}

// Whether the sizes are those of one selected column whose sizes pandas gives as Int64.
bool SizesOfMaskedColumn(const ZunaTable& table, const velocane::GroupByAggPlan& plan,
                         const GroupBySelector* selector) {
  // The test needs a scalar selector and exactly one selected column; any other shape answers
  // false, as does a position outside the data columns.
  if (selector == nullptr || !selector->is_scalar || !plan.selected_columns || plan.selected_columns->size() != 1) {
    return false;
  }
  const auto position = static_cast<size_t>(plan.selected_columns->front());
  if (position >= table.data_columns.size()) return false;
  return groupby::SizesAreNullable(*table.data_columns[position]);
}

// transform("size"): every row its group's size (missing for a row of no group), one column
// named as the selected series or None, over the input's index.
arrow::Result<std::shared_ptr<ZunaTable>> TransformSizes(const std::shared_ptr<ZunaTable>& table,
                                                         const velocane::GroupByAggPlan& plan,
                                                         const GroupBySelector* selector) {
  // No CodedKeys are asked for: the result shows no key labels, so codes would not have to be
  // turned back into values.
  ARROW_ASSIGN_OR_RAISE(auto key_arrays,
                        groupby::MakeKeyArrays(table, plan, groupby::NullIntegerKeys::kExactIntegers));
  // The first key array also serves as the counted value below, so at least one is needed.
  if (key_arrays.empty()) return arrow::Status::Invalid("no key given");
  const zuna::GroupByAggregateOptions options = MakeGroupByAggregateOptions(plan.dropna, plan.sort);
  // ALL counts rows whether or not their value is null, so any column of the right length will do.
  // With dropna off, keys {1, null, null} give 1, 2, 2; a count of valid values would give the
  // null group 0.
  const cp::Aggregate size("hash_count", std::make_shared<cp::CountOptions>(cp::CountOptions::ALL),
                           arrow::FieldRef(0), "");
  ARROW_ASSIGN_OR_RAISE(auto sizes, zuna::GroupByTransform({key_arrays[0]}, key_arrays, {size}, &options));
  if (sizes.size() != 1) return arrow::Status::Invalid("group-by transform returned ", sizes.size(), " columns");
  const bool series = selector != nullptr && selector->is_scalar && plan.selected_columns &&
                      plan.selected_columns->size() == 1;
  auto name = series ? table->data_columns.at(static_cast<size_t>(plan.selected_columns->front()))->name
                     : velocane::ColumnName::None();
  ColumnVector data = {ChunkedArrayColumn::Make(std::move(name), sizes[0], SizesOfMaskedColumn(*table, plan, selector))};
  return ZunaTable::Make(std::move(data), table->index_columns, velocane::ColumnName::None(),
                         table->is_multi_level_row_index, -1);
}

// pandas' answers on Python objects; where one raises, the error pandas meets first as it
// answers the columns in order (an earlier column's least of texts among missing values).
arrow::Result<groupby::AnsweredSlots> AnsweredInColumnOrder(const std::shared_ptr<ZunaTable>& table,
                                                            const velocane::GroupByAggPlan& plan,
                                                            const GroupBySelector* selector, bool transform) {
  const bool series = selector != nullptr && selector->is_scalar;
  auto answered = groupby::AnswerPythonObjectSlots(table, plan, transform, series);
  if (answered.ok()) return answered;
  // Reached only after a failure. An error found by checking the targets in order takes
  // precedence; if that check passes, the first error is returned as it was.
  ARROW_RETURN_NOT_OK(groupby::CheckTargetsBefore(table, plan, plan.targets.size(), selector, transform));
  return answered;
}

}  // namespace

// Sizes return early; every other request follows one pipeline in which slot j belongs to the j-th
// function of the plan, target by target. Steps may replace an array in its slot but must not drop
// or reorder slots. The group order is worked out early and applied at the very end.
arrow::Result<std::shared_ptr<ZunaTable>> GroupByAggregate(
    const std::shared_ptr<ZunaTable>& table, const GroupByNames& keys, const GroupByFunctions& functions,
    const GroupByNames& columns, const GroupByNames& relabels, const GroupBySelector* selector, bool as_index,
    bool dropna, bool sort, bool legacy_numeric_only, bool range_index_for_empty) {
  GROUPBY_LOG(4) << "zunabe::GroupByAggregate\n";
  vevo::tracing::TracingScope scope(vevo::tracing::TracingLevel::Default, [&] {
    return tracing::internal::KernelParams("GroupByAggregate",
                                           {{"shape", tracing::Shape(table)},
                                            {"num_keys", std::to_string(keys.size())},
                                            {"num_funcs", std::to_string(functions.size())},
                                            {"num_columns", std::to_string(columns.size())}});
  });
  ARROW_ASSIGN_OR_RAISE(auto plan, groupby::MakeGroupByAggPlan(table, keys, functions, columns, relabels, selector,
                                                               as_index, dropna, sort, legacy_numeric_only,
                                                               /*transform=*/false));
  // The check reports in velocane's own status type, so its message is carried over into an Arrow
  // one. The `keys` declared here hides the parameter inside this `if` alone.
  if (const velocane::Status keys = velocane::CheckGroupKeysInsertable(plan); !keys.ok()) {
    return arrow::Status::Invalid(keys.message());
  }
  size_t num_functions = 0;
  for (const auto& target : plan.targets) num_functions += target.funcs.values.size();
  // There are columns to aggregate but no function for them, so the answer is an empty table and
  // no grouping is done.
  if (num_functions == 0 && !plan.targets.empty()) return ZunaTable::MakeEmpty(range_index_for_empty, 2);
  // Only a list of functions fails for want of columns here; a single scalar function passes on.
  // The message depends on legacy_numeric_only.
  if (plan.targets.empty() && functions.size() == 1 && !functions[0].is_scalar) {
    return arrow::Status::Invalid(legacy_numeric_only ? "ValueError: no result" : "ValueError: No objects to concatenate");
  }
  const zuna::GroupByAggregateOptions options = MakeGroupByAggregateOptions(plan.dropna, plan.sort);

  using groupby::NullIntegerKeys;
  if (groupby::IsSizeCount(plan)) {
    // The key arrays depend on how null integers are treated, so they are built inside the lambda,
    // once for each attempt of GroupWithPandasLabels.
    const auto size = [&](NullIntegerKeys integers) -> arrow::Result<ChunkedArrayVector> {
      groupby::CodedKeys coded;
      ARROW_ASSIGN_OR_RAISE(auto key_arrays, groupby::MakeKeyArrays(table, plan, integers, &coded));
      ARROW_ASSIGN_OR_RAISE(auto sized, zuna::GroupBySize(key_arrays, &options));
      // Codes are turned back into values first, so that the steps after this read real key labels
      // and not ranks.
      ARROW_RETURN_NOT_OK(groupby::LabelCodedKeys(coded, sized));
      ARROW_RETURN_NOT_OK(groupby::LabelZerosAsFirstSeen(key_arrays, sized));
      return sized;
    };
    ARROW_ASSIGN_OR_RAISE(auto sized, GroupWithPandasLabels(*table, plan, size));
    // The order is taken from the key columns here but applied by TakeGroups on the finished
    // table, so that labels and sizes move together.
    ARROW_ASSIGN_OR_RAISE(auto order, groupby::PandasGroupOrder(*table, plan, sized));
    ColumnVector data;
    ColumnVector index;
    for (size_t i = 0; i < plan.keys.size(); ++i) {
      // With as_index the keys become the index. Without it they go into `data` ahead of the
      // sizes, which are pushed after this loop.
      ARROW_ASSIGN_OR_RAISE(auto column, groupby::GroupKeyColumn(*table, plan, i, sized[i], /*sizes=*/true));
      (plan.as_index ? index : data).push_back(std::move(column));
    }
    // The engine's result holds one column per key and then the sizes, hence back().
    data.push_back(ChunkedArrayColumn::Make(plan.targets[0].output_names.at(0), sized.back(),
                                            SizesOfMaskedColumn(*table, plan, selector)));
    return groupby::TakeGroups(ZunaTable::Make(std::move(data), std::move(index), plan.column_index_names, false, -1),
                               order);
  }

  // (the engine counts where pandas answers on Python objects)
  ARROW_ASSIGN_OR_RAISE(const auto answered, AnsweredInColumnOrder(table, plan, selector, false));
  const auto& engine_plan = answered.engine_plan;
  ARROW_ASSIGN_OR_RAISE(auto aggregates, groupby::MakeAggregates(table, engine_plan, false));
  ARROW_ASSIGN_OR_RAISE(auto values, groupby::MakeTargetArrays(table, engine_plan));
  // Must precede the grouping: it may append arrays to `values` and point aggregates at them by
  // position, and the lambda below reads both by reference.
  ARROW_RETURN_NOT_OK(groupby::SkipLeastTemporalValues(*table, engine_plan, values, aggregates));
  const auto group = [&](NullIntegerKeys integers) -> arrow::Result<ChunkedArrayVector> {
    groupby::CodedKeys coded;
    ARROW_ASSIGN_OR_RAISE(auto key_arrays, groupby::MakeKeyArrays(table, engine_plan, integers, &coded));
    ARROW_RETURN_NOT_OK(groupby::CheckObjectExtremes(table, engine_plan, key_arrays, options));
    ARROW_ASSIGN_OR_RAISE(auto arrays, zuna::GroupByAggregate(values, key_arrays, aggregates, &options));
    // The code below finds answer j at num_keys + j, so a result of another width has to stop
    // here.
    if (arrays.size() != key_arrays.size() + aggregates.size()) {
      return arrow::Status::Invalid("group-by returned ", arrays.size(), " columns, expected ",
                                    key_arrays.size() + aggregates.size());
    }
    ARROW_RETURN_NOT_OK(groupby::LabelCodedKeys(coded, arrays));
    ARROW_RETURN_NOT_OK(groupby::LabelZerosAsFirstSeen(key_arrays, arrays));
    return arrays;
  };
  ARROW_ASSIGN_OR_RAISE(auto arrays, GroupWithPandasLabels(*table, engine_plan, group));
  ARROW_ASSIGN_OR_RAISE(auto order, groupby::PandasGroupOrder(*table, plan, arrays));
  const size_t num_keys = plan.keys.size();
  // Quantiles are unwrapped before the split, as UnwrapQuantiles counts from behind the key
  // columns.
  ARROW_RETURN_NOT_OK(UnwrapQuantiles(aggregates, num_keys, arrays));
  ChunkedArrayVector aggregated(arrays.begin() + static_cast<std::ptrdiff_t>(num_keys), arrays.end());
  // The order of these four steps matters. Composed aggregates are finished while the slots still
  // line up with `aggregates`; the least-value check looks at the types the cast produced; the
  // object answers come last, so that the cast does not touch them.
  ARROW_RETURN_NOT_OK(groupby::FinishComposedAggregates(aggregates, aggregated));
  ARROW_ASSIGN_OR_RAISE(aggregated, groupby::CastToPandasTypes(table, engine_plan, std::move(aggregated)));
  ARROW_RETURN_NOT_OK(groupby::LeastTemporalAnswersMissing(*table, engine_plan, aggregated));
  ARROW_RETURN_NOT_OK(groupby::PlaceAnswers(answered, aggregated));
  // The keys kept in `arrays` are followed again by the finished answers, which restores the
  // layout of keys first that the table is built from.
  arrays.resize(num_keys);
  arrays.insert(arrays.end(), aggregated.begin(), aggregated.end());
  // True for one list of functions applied without named columns, such as ["sum"], and false for a
  // plain "sum".
  const bool list_of_names = columns.empty() && functions.size() == 1 && !functions[0].is_scalar;
  ARROW_ASSIGN_OR_RAISE(auto result, groupby::MakeTableFromGroupByAgg(table, plan, arrays, true, list_of_names));
  // Markers are set by slot, so they go on before the rows are put in pandas' order.
  return groupby::TakeGroups(groupby::WithAnswerMarkers(answered, aggregated, result), order);
}

// Each input row gets its group's answer, so the plan is made with as_index and sort both false,
// and no group order is computed. Unlike in the aggregation, the rows that dropna leaves out stay
// in the result and have to be cleared at the end.
arrow::Result<std::shared_ptr<ZunaTable>> GroupByTransform(
    const std::shared_ptr<ZunaTable>& table, const GroupByNames& keys, const GroupByFunctions& functions,
    const GroupByNames& columns, const GroupByNames& relabels, const GroupBySelector* selector, bool dropna,
    bool legacy_numeric_only, bool /*pandas2*/) {
  GROUPBY_LOG(4) << "zunabe::GroupByTransform\n";
  ARROW_ASSIGN_OR_RAISE(auto plan, groupby::MakeGroupByAggPlan(table, keys, functions, columns, relabels, selector,
                                                               false, dropna, false, legacy_numeric_only,
                                                               /*transform=*/true));
  if (groupby::IsSizeCount(plan)) return TransformSizes(table, plan, selector);
  // Not const here, because MarkDroppedRowsNaN changes the markers before they are applied to the
  // table.
  ARROW_ASSIGN_OR_RAISE(auto answered, AnsweredInColumnOrder(table, plan, selector, true));
  const auto& engine_plan = answered.engine_plan;
  ARROW_ASSIGN_OR_RAISE(auto aggregates, groupby::MakeAggregates(table, engine_plan, true));
  ARROW_ASSIGN_OR_RAISE(auto values, groupby::MakeTargetArrays(table, engine_plan));
  ARROW_RETURN_NOT_OK(groupby::SkipLeastTemporalValues(*table, engine_plan, values, aggregates));
  // (the rows of a transform show no label to check afterwards)
  ARROW_ASSIGN_OR_RAISE(auto key_arrays,
                        groupby::MakeKeyArrays(table, engine_plan, groupby::NullIntegerKeys::kExactIntegers));
  const zuna::GroupByAggregateOptions options = MakeGroupByAggregateOptions(plan.dropna, plan.sort);
  ARROW_RETURN_NOT_OK(groupby::CheckObjectExtremes(table, engine_plan, key_arrays, options));
  ARROW_ASSIGN_OR_RAISE(auto arrays, zuna::GroupByTransform(values, key_arrays, aggregates, &options));
  // A transform returns no key columns, so the width must equal the number of aggregates alone.
  if (arrays.size() != aggregates.size()) {
    return arrow::Status::Invalid("group-by transform returned ", arrays.size(), " columns, expected ",
                                  aggregates.size());
  }
  ARROW_RETURN_NOT_OK(groupby::FinishComposedAggregates(aggregates, arrays));
  ARROW_ASSIGN_OR_RAISE(arrays, groupby::CastToPandasTypes(table, engine_plan, std::move(arrays)));
  ARROW_RETURN_NOT_OK(groupby::LeastTemporalAnswersMissing(*table, engine_plan, arrays));
  // Runs on the engine's answers after the cast, whose types it compares with the source's, and
  // before the object answers are put in their slots.
  ARROW_RETURN_NOT_OK(InSourceCategories(*table, engine_plan, arrays));
  ARROW_RETURN_NOT_OK(groupby::PlaceAnswers(answered, arrays));
  // The mask comes from the very arrays the engine grouped by, one entry per input row. It is
  // applied after PlaceAnswers so that the object answers are cleared on those rows too.
  ARROW_ASSIGN_OR_RAISE(const arrow::Datum dropped, DroppedRows(key_arrays, plan.dropna));
  ARROW_RETURN_NOT_OK(MissingOnDroppedRows(dropped, arrays));
  ARROW_RETURN_NOT_OK(MarkDroppedRowsNaN(dropped, arrays, answered));
  ARROW_ASSIGN_OR_RAISE(auto result, groupby::MakeTableFromGroupByAgg(table, plan, arrays, false));
  // Boolean columns are handled last because this test reads the marker of a finished column,
  // which the bare arrays do not have.
  return WithDroppedBooleansNaN(dropped, groupby::WithAnswerMarkers(answered, arrays, result));
}

}  // namespace zunabe
