#include "velocane/backends/zuna/groupby/plan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/groupby/python_objects.h"
#include "velocane/backends/zuna/table/arrow_result.h"
#include "velocane/backends/zuna/table/backend_options.h"
#include "velocane/backends/zuna/table/column.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "zuna/src/zuna/compute/cast.h"

namespace zunabe::groupby {

namespace {

namespace cp = arrow::compute;
using velocane::GroupByAggPlan;

// An integer column holding nulls, which pandas holds as float64 (a nullable dtype keeps its
// integers): its groups are labelled by float64 keys.
bool LabelledAsFloats(const Column& column) {
  return arrow::is_integer(column.Type()->id()) && column.NullCount() > 0 && !column.IsNullableDtype() &&
         !column.IsObjectDtype();
}

// The first of `functions` that is one of `refused`, or empty.
std::string FirstRefused(const velocane::VectorOrScalarOf<std::string>& functions, const std::set<std::string>& refused) {
  for (const auto& name : functions.values) {
    if (refused.count(name) != 0) return name;
  }
  return "";
}

// The functions pandas refuses on times and categoricals.
const std::set<std::string> kRefusedOnTimestamps = {"sum", "prod", "var", "skew"};
const std::set<std::string> kRefusedOnDurations = {"prod", "var", "skew"};
const std::set<std::string> kRefusedOnCategoricals = {"sum", "prod", "skew", "mean", "median",
                                                      "var", "std", "sem", "quantile"};

// A column of texts or bytes (objects, or pandas' string dtype): its sums join the values.
bool IsTexts(const Column& column) { return arrow::is_base_binary_like(column.Type()->id()); }

// An object column of missing values only (Arrow's null type), whose groups pandas answers
// without values: no distinct value, no deviation, a missing first and last.
bool HoldsNoValues(const Column& column) {
  return column.Type()->id() == arrow::Type::NA && !column.IsNullableDtype();
}

// The aggregations of such a column that are answered from the groups' count alone (Arrow
// has no kernel of them for its null type, or counts the null as a distinct value).
bool AnsweredWithoutValues(const std::string& name) {
  return name == "nunique" || name == "std" || name == "var" || name == "sem" || name == "skew" || name == "first" ||
         name == "last";
}

// The first function that cannot run on the column's type, or empty.
std::string checkNumericOnlyData(const velocane::VectorOrScalarOf<std::string>& functions,
                                 const std::shared_ptr<Column>& column) {
  static const std::vector<std::string> kSupported = {"all", "any",  "count", "first", "last",
                                                      "max", "min", "nth",   "nunique", "size"};
  const auto type = column->Type()->id();
  if (type == arrow::Type::TIMESTAMP) return FirstRefused(functions, kRefusedOnTimestamps);
  if (type == arrow::Type::DURATION) return FirstRefused(functions, kRefusedOnDurations);
  if (type == arrow::Type::DICTIONARY) {
    // pandas takes quantiles of categories of numbers (booleans too) through their values.
    const auto& values = static_cast<const arrow::DictionaryType&>(*column->Type()).value_type();
    const std::string failing = FirstRefused(functions, kRefusedOnCategoricals);
    const bool numbers = arrow::is_integer(values->id()) || arrow::is_floating(values->id()) ||
                         values->id() == arrow::Type::BOOL;
    if (failing == "quantile" && numbers) {
      std::set<std::string> others = kRefusedOnCategoricals;
      others.erase("quantile");
      return FirstRefused(functions, others);
    }
    return failing;
  }
  if (type == arrow::Type::NA && !column->IsNullableDtype()) {
    // missing values only, of an object column: pandas takes no quantile of objects
    return FirstRefused(functions, {"quantile"});
  }
  if (arrow::is_base_binary_like(type)) {
    for (const auto& name : functions.values) {
      if (name == "sum" && IsTexts(*column)) continue;  // joined, as Python adds texts
      if (std::find(kSupported.begin(), kSupported.end(), name) == kSupported.end()) return name;
    }
  }
  return "";
}

// pandas' refusal of aggregation `failing` on a column of texts: it names the dtype for
// quantiles, and the rest fail naming the dtype ("object"; pandas' string dtype is "string").
// (Its std, sem and skew read each text as a float: pandas answers them, python_objects.h.)
arrow::Status RefuseOnTexts(const std::string& failing, const Column& column) {
  if (column.IsNullableDtype()) {
    return arrow::Status::Invalid("TypeError: agg function failed [how->", failing, ",dtype->string]");
  }
  if (failing == "quantile") {
    return arrow::Status::Invalid("TypeError: dtype 'object' does not support operation 'quantile'");
  }
  return arrow::Status::Invalid("TypeError: agg function failed [how->", failing, ",dtype->object]");
}

// Whether dropna leaves no group of the table's rows: each has a missing key.
arrow::Result<bool> LeavesNoGroup(const ZunaTable& table, const GroupByAggPlan& plan) {
  if (!plan.dropna || plan.keys.empty()) return false;
  const cp::NullOptions nan_is_null(/*nan_is_null=*/true);
  arrow::Datum dropped;
  for (const auto& key : plan.keys) {
    ARROW_ASSIGN_OR_RAISE(auto values, KeySource(table, key).ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, cp::CallFunction("is_null", {values}, &nan_is_null));
    if (dropped.is_value()) {
      ARROW_ASSIGN_OR_RAISE(missing, cp::CallFunction("or", {dropped, missing}));
    }
    dropped = std::move(missing);
  }
  // ("all" of no rows is null: a table without rows has its own path)
  ARROW_ASSIGN_OR_RAISE(arrow::Datum all, cp::CallFunction("all", {dropped}));
  return all.scalar()->is_valid && all.scalar_as<arrow::BooleanScalar>().value;
}

// The names with a kernel here ("sem" is composed of two; "list" and "kurt" are the callables
// list and Series.kurt, which pandas' transform does not take by name).
bool HasKernel(const std::string& name, bool transform) {
  static const std::set<std::string> kNames = {"all",  "any",    "count", "first",    "kurt", "last", "list",
                                               "max",  "mean",   "median", "min",     "nunique", "prod",
                                               "quantile", "sem", "size",  "skew",    "std", "sum", "var"};
  return kNames.count(name) != 0 && !(transform && (name == "list" || name == "kurt"));
}

// The other names pandas' transform takes.
bool IsPandasTransformKernel(const std::string& name) {
  static const std::set<std::string> kNames = {
      "bfill", "cumcount", "cummax", "cummin", "cumprod", "cumsum", "diff", "ffill", "idxmax", "idxmin",
      "ngroup", "pct_change", "rank", "shift"};
  return kNames.count(name) != 0;
}

// How pandas 2.3 answers an aggregation by a name that has no kernel here: it calls the attribute of
// that name of the DataFrameGroupBy (one name over a frame) or of each column's SeriesGroupBy
// (every other request). Each entry is pandas' error, kComputed where pandas computes something
// that is not refused here as an error of pandas' (a transform, a selection, a table per group),
// or null where the object has no such attribute.
constexpr const char* kComputed = "";
struct PandasAttribute {
  const char* frame;
  const char* series;
};
const std::map<std::string, PandasAttribute>& PandasAttributes() {
  static const std::map<std::string, PandasAttribute> kAttributes = {
      {"agg", {"TypeError: Must provide 'func' or tuples of '(column, aggfunc).",
               "TypeError: Must provide 'func' or named aggregation **kwargs."}},
      {"aggregate", {"TypeError: Must provide 'func' or tuples of '(column, aggfunc).",
                     "TypeError: Must provide 'func' or named aggregation **kwargs."}},
      {"apply", {"TypeError: GroupBy.apply() missing 1 required positional argument: 'func'",
                 "TypeError: SeriesGroupBy.apply() missing 1 required positional argument: 'func'"}},
      {"bfill", {kComputed, kComputed}},
      {"boxplot", {kComputed, nullptr}},
      {"corr", {kComputed, "TypeError: SeriesGroupBy.corr() missing 1 required positional argument: 'other'"}},
      {"corrwith", {"TypeError: DataFrameGroupBy.corrwith() missing 1 required positional argument: 'other'",
                    nullptr}},
      {"cov", {kComputed, "TypeError: SeriesGroupBy.cov() missing 1 required positional argument: 'other'"}},
      {"cumcount", {kComputed, kComputed}},
      {"cummax", {kComputed, kComputed}},
      {"cummin", {kComputed, kComputed}},
      {"cumprod", {kComputed, kComputed}},
      {"cumsum", {kComputed, kComputed}},
      {"describe", {kComputed, kComputed}},
      {"diff", {kComputed, kComputed}},
      {"dtype", {nullptr, "TypeError: 'Series' object is not callable"}},
      {"dtypes", {kComputed, nullptr}},
      {"ewm", {"ValueError: Must pass one of comass, span, halflife, or alpha",
               "ValueError: Must pass one of comass, span, halflife, or alpha"}},
      {"expanding", {kComputed, kComputed}},
      {"ffill", {kComputed, kComputed}},
      {"fillna", {"ValueError: Must specify a fill 'value' or 'method'.",
                  "ValueError: Must specify a fill 'value' or 'method'."}},
      {"filter", {"TypeError: DataFrameGroupBy.filter() missing 1 required positional argument: 'func'",
                  "TypeError: SeriesGroupBy.filter() missing 1 required positional argument: 'func'"}},
      {"get_group", {"TypeError: BaseGroupBy.get_group() missing 1 required positional argument: 'name'",
                     "TypeError: BaseGroupBy.get_group() missing 1 required positional argument: 'name'"}},
      {"grouper", {kComputed, "TypeError: 'BaseGrouper' object is not callable"}},
      {"groups", {kComputed, "TypeError: 'PrettyDict' object is not callable"}},
      {"head", {kComputed, kComputed}},
      {"hist", {kComputed, kComputed}},
      {"idxmax", {kComputed, kComputed}},
      {"idxmin", {kComputed, kComputed}},
      {"indices", {kComputed, "TypeError: 'dict' object is not callable"}},
      {"is_monotonic_decreasing", {nullptr, "TypeError: 'Series' object is not callable"}},
      {"is_monotonic_increasing", {nullptr, "TypeError: 'Series' object is not callable"}},
      {"keys", {kComputed, kComputed}},
      {"level", {"TypeError: 'NoneType' object is not callable", "TypeError: 'NoneType' object is not callable"}},
      {"ndim", {kComputed, "TypeError: 'int' object is not callable"}},
      {"ngroup", {kComputed, kComputed}},
      {"ngroups", {kComputed, "TypeError: 'int' object is not callable"}},
      {"nlargest", {nullptr, kComputed}},
      {"nsmallest", {nullptr, kComputed}},
      {"nth", {"TypeError: GroupByNthSelector.__call__() missing 1 required positional argument: 'n'",
               "TypeError: GroupByNthSelector.__call__() missing 1 required positional argument: 'n'"}},
      {"ohlc", {kComputed, kComputed}},
      {"pct_change", {kComputed, kComputed}},
      {"pipe", {"TypeError: BaseGroupBy.pipe() missing 1 required positional argument: 'func'",
                "TypeError: BaseGroupBy.pipe() missing 1 required positional argument: 'func'"}},
      {"plot", {"TypeError: unsupported callable", kComputed}},
      {"rank", {kComputed, kComputed}},
      {"resample", {"TypeError: GroupBy.resample() missing 1 required positional argument: 'rule'",
                    "TypeError: GroupBy.resample() missing 1 required positional argument: 'rule'"}},
      {"rolling", {"ValueError: window must be an integer 0 or greater",
                   "ValueError: window must be an integer 0 or greater"}},
      {"sample", {kComputed, kComputed}},
      {"shift", {kComputed, kComputed}},
      {"tail", {kComputed, kComputed}},
      {"take", {"TypeError: DataFrameGroupBy.take() missing 1 required positional argument: 'indices'",
                "TypeError: SeriesGroupBy.take() missing 1 required positional argument: 'indices'"}},
      {"transform", {"TypeError: DataFrameGroupBy.transform() missing 1 required positional argument: 'func'",
                     "TypeError: SeriesGroupBy.transform() missing 1 required positional argument: 'func'"}},
      {"unique", {nullptr, kComputed}},
      {"value_counts", {kComputed, kComputed}},
  };
  return kAttributes;
}

// pandas' answer to a function name before it looks at any column (a whole frame's aggregation by
// one name asks the DataFrameGroupBy, else each column's SeriesGroupBy). Names pandas' groupby
// knows as no attribute ("mode", ...) are its AttributeError.
arrow::Status CheckFunctionName(const std::string& name, bool transform, bool frame_wide) {
  if (HasKernel(name, transform)) return arrow::Status::OK();
  const auto found = PandasAttributes().find(name);
  const char* answer = found == PandasAttributes().end() ? nullptr
                       : frame_wide                      ? found->second.frame
                                                         : found->second.series;
  if (transform) {
    // (pandas' transform calls these two without their arguments)
    if (name == "corrwith" || name == "fillna") {
      if (answer != nullptr) return arrow::Status::Invalid(answer);
      return arrow::Status::Invalid("AttributeError: 'SeriesGroupBy' object has no attribute '", name, "'");
    }
    if (IsPandasTransformKernel(name)) {
      return arrow::Status::NotImplemented("group-by transform of '", name, "' is not supported");
    }
    return arrow::Status::Invalid("ValueError: '", name, "' is not a valid function name for transform(name)");
  }
  if (answer != nullptr && *answer == '\0') {
    return arrow::Status::NotImplemented("group-by aggregation of '", name, "' is not supported");
  }
  if (answer != nullptr) return arrow::Status::Invalid(answer);
  if (frame_wide) {
    return arrow::Status::Invalid("AttributeError: '", name, "' is not a valid function for 'DataFrameGroupBy' object");
  }
  return arrow::Status::Invalid("AttributeError: 'SeriesGroupBy' object has no attribute '", name, "'");
}

arrow::Status CheckFunctionNames(const GroupByFunctions& functions, const GroupByNames& columns,
                                 const GroupBySelector* selector, bool transform) {
  const bool series = selector != nullptr && selector->is_scalar;
  if (transform) {
    // pandas' transform looks its one name up in a set
    if (!columns.empty()) return arrow::Status::Invalid("TypeError: unhashable type: 'dict'");
    if (std::any_of(functions.begin(), functions.end(), [](const auto& entry) { return !entry.is_scalar; })) {
      return arrow::Status::Invalid("TypeError: unhashable type: 'list'");
    }
  }
  const bool one_entry = functions.size() == 1 && columns.empty() && !series;
  if (one_entry && !functions[0].is_scalar) {
    // A frame's list of names makes one column per name under each column's label.
    const auto& names = functions[0].values;
    if (std::set<std::string>(names.begin(), names.end()).size() != names.size()) {
      return arrow::Status::Invalid(
          "SpecificationError: Function names must be unique if there is no new column names assigned");
    }
  }
  const bool frame_wide = one_entry && functions[0].is_scalar;
  for (const auto& entry : functions) {
    for (const auto& name : entry.values) ARROW_RETURN_NOT_OK(CheckFunctionName(name, transform, frame_wide));
  }
  return arrow::Status::OK();
}

// pandas runs a target's names in order: one it answers on Python objects (python_objects.h) before
// `failing`, which pandas refuses, raises its own error first.
arrow::Status CheckAnswersBefore(const std::shared_ptr<ZunaTable>& table, const GroupByAggPlan& plan,
                                 const GroupByAggPlan::TargetColumn& target, const Column& column,
                                 const std::string& failing, const GroupBySelector* selector, bool transform) {
  GroupByAggPlan::TargetColumn before = target;
  GroupByAggPlan::TargetColumn extremes = target;
  before.funcs.values.clear();
  extremes.funcs.values.clear();
  bool extremes_first = false;
  for (const auto& func : target.funcs.values) {
    if (func == failing) break;
    if (AnsweredByPandas(column, func)) {
      before.funcs.values.push_back(func);
    } else if (func == "min" || func == "max") {
      extremes_first = extremes_first || before.funcs.values.empty();
      extremes.funcs.values.push_back(func);
    }
  }
  // (a least or greatest of texts among missing values fails before a later name's refusal)
  const auto check_extremes = [&]() -> arrow::Status {
    if (extremes.funcs.values.empty()) return arrow::Status::OK();
    GroupByAggPlan one = plan;
    one.targets = {extremes};
    ARROW_ASSIGN_OR_RAISE(auto keys, MakeKeyArrays(table, one, NullIntegerKeys::kExactIntegers));
    return CheckObjectExtremes(table, one, keys, MakeGroupByAggregateOptions(plan.dropna, plan.sort));
  };
  if (extremes_first) ARROW_RETURN_NOT_OK(check_extremes());
  if (!before.funcs.values.empty()) {
    GroupByAggPlan answered = plan;
    answered.targets = {std::move(before)};
    ARROW_RETURN_NOT_OK(
        AnswerPythonObjectSlots(table, answered, transform, selector != nullptr && selector->is_scalar).status());
  }
  return extremes_first ? arrow::Status::OK() : check_extremes();
}

// pandas' answers on Python objects of the first `count` targets, which it computes before it
// reaches a later column: the first one that raises is its error.
arrow::Status CheckAnswersOf(const std::shared_ptr<ZunaTable>& table, const GroupByAggPlan& plan, size_t count,
                             const GroupBySelector* selector, bool transform) {
  GroupByAggPlan answered = plan;
  answered.targets.clear();
  for (size_t t = 0; t < count; ++t) {
    const auto& target = plan.targets[t];
    const auto& column = *table->data_columns[static_cast<size_t>(target.index)];
    GroupByAggPlan::TargetColumn kept = target;
    std::erase_if(kept.funcs.values, [&](const std::string& func) { return !AnsweredByPandas(column, func); });
    if (!kept.funcs.values.empty()) answered.targets.push_back(std::move(kept));
  }
  if (answered.targets.empty()) return arrow::Status::OK();
  return AnswerPythonObjectSlots(table, answered, transform, selector != nullptr && selector->is_scalar).status();
}

// pandas' refusal of `target`'s functions on `column` (OK where it answers them); a no-group
// answer of texts may turn a refused function of `target` into "first".
arrow::Status RefusalOf(const std::shared_ptr<ZunaTable>& table, const GroupByAggPlan& plan,
                        GroupByAggPlan::TargetColumn& target, const std::shared_ptr<Column>& column,
                        const GroupBySelector* selector, bool transform) {
  const auto id = column->Type()->id();
  // (pandas checks what it answers on Python objects itself: python_objects.h)
  velocane::VectorOrScalarOf<std::string> funcs = target.funcs;
  std::erase_if(funcs.values, [&](const std::string& func) { return AnsweredByPandas(*column, func); });
  if ((column->IsObjectDtype() || IsMixedValues(*column->Type())) && !FirstRefused(funcs, {"quantile"}).empty()) {
    ARROW_RETURN_NOT_OK(CheckAnswersBefore(table, plan, target, *column, "quantile", selector, transform));
    return arrow::Status::Invalid("TypeError: dtype 'object' does not support operation 'quantile'");
  }
  const std::string failing = checkNumericOnlyData(funcs, column);
  if (id == arrow::Type::DICTIONARY && !static_cast<const arrow::DictionaryType&>(*column->Type()).ordered()) {
    // An unordered categorical has no least or greatest category (pandas meets the names in order).
    const std::string extreme = FirstRefused(funcs, {"min", "max"});
    const auto at = [&](const std::string& name) {
      return std::find(funcs.values.begin(), funcs.values.end(), name) - funcs.values.begin();
    };
    if (!extreme.empty() && (failing.empty() || at(extreme) < at(failing))) {
      return arrow::Status::Invalid("TypeError: Cannot perform ", extreme, " with non-ordered Categorical");
    }
  }
  if (failing.empty()) return arrow::Status::OK();
  ARROW_RETURN_NOT_OK(CheckAnswersBefore(table, plan, target, *column, failing, selector, transform));
  if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) {
    return arrow::Status::Invalid("TypeError: ", id == arrow::Type::TIMESTAMP ? "datetime64" : "timedelta64",
                                  " type does not support ", failing, " operations");
  }
  if (id == arrow::Type::DICTIONARY) {
    if (failing == "quantile") return arrow::Status::Invalid("TypeError: No matching signature found");
    if (failing == "sum" || failing == "prod" || failing == "skew") {
      return arrow::Status::Invalid("TypeError: category type does not support ", failing, " operations");
    }
    return arrow::Status::Invalid("TypeError: category dtype does not support aggregation '", failing, "'");
  }
  if (column->IsNullableDtype() && arrow::is_base_binary_like(id) && failing != "sum" && failing != "min" &&
      failing != "max") {
    return arrow::Status::Invalid("TypeError: dtype 'string' does not support operation '", failing, "'");
  }
  if (!transform && !column->IsNullableDtype()) {
    ARROW_ASSIGN_OR_RAISE(const bool no_group, LeavesNoGroup(*table, plan));
    if (no_group) {
      // pandas refuses these of texts group by group (quantile by dtype): without a group each
      // is an empty object column, as the first values are.
      for (auto& func : target.funcs.values) {
        if (func != "quantile" && !AnsweredByPandas(*column, func) &&
            !checkNumericOnlyData(velocane::VectorOrScalarOf<std::string>(func), column).empty()) {
          func = "first";
        }
      }
      std::erase_if(funcs.values, [](const std::string& func) { return func != "quantile"; });
      if (funcs.values.empty()) return arrow::Status::OK();
      return RefuseOnTexts("quantile", *column);
    }
  }
  return RefuseOnTexts(failing, *column);
}

}  // namespace

arrow::Status CheckTargetsBefore(const std::shared_ptr<ZunaTable>& table, const GroupByAggPlan& plan, size_t count,
                                 const GroupBySelector* selector, bool transform) {
  for (size_t t = 0; t < count; ++t) {
    GroupByAggPlan one = plan;
    one.targets = {plan.targets[t]};
    ARROW_RETURN_NOT_OK(CheckAnswersOf(table, one, 1, selector, transform));
    ARROW_ASSIGN_OR_RAISE(auto keys, MakeKeyArrays(table, one, NullIntegerKeys::kExactIntegers));
    ARROW_RETURN_NOT_OK(CheckObjectExtremes(table, one, keys, MakeGroupByAggregateOptions(plan.dropna, plan.sort)));
  }
  return arrow::Status::OK();
}

bool IsSizeCount(const GroupByAggPlan& plan) {
  return plan.targets.size() == 1 && plan.targets[0].index == -1 && plan.targets[0].funcs.is_scalar &&
         plan.targets[0].funcs.values.size() == 1 && plan.targets[0].funcs.values[0] == "size";
}

arrow::Result<GroupByAggPlan> MakeGroupByAggPlan(const std::shared_ptr<ZunaTable>& table, const GroupByNames& keys,
                                                 const GroupByFunctions& functions, const GroupByNames& columns,
                                                 const GroupByNames& relabels, const GroupBySelector* selector,
                                                 bool as_index, bool dropna, bool sort, bool legacy_numeric_only,
                                                 bool transform) {
  ARROW_ASSIGN_OR_RAISE(
      GroupByAggPlan plan,
      ConvertToArrowResult(velocane::MakeGroupByAggPlan(MakeMetadata(table), keys, functions, columns, relabels,
                                                        selector, as_index, dropna, sort)));
  ARROW_RETURN_NOT_OK(CheckFunctionNames(functions, columns, selector, transform));
  if (IsSizeCount(plan)) return plan;
  auto source = [&](const GroupByAggPlan::TargetColumn& target) -> arrow::Result<std::shared_ptr<Column>> {
    if (target.index < 0 || static_cast<size_t>(target.index) >= table->data_columns.size()) {
      return arrow::Status::Invalid("group-by target column ", target.index, " is out of range");
    }
    return table->data_columns[static_cast<size_t>(target.index)];
  };
  if (columns.empty() && legacy_numeric_only) {
    std::vector<GroupByAggPlan::TargetColumn> kept;
    for (const auto& target : plan.targets) {
      ARROW_ASSIGN_OR_RAISE(auto column, source(target));
      if (checkNumericOnlyData(target.funcs, column).empty()) kept.push_back(target);
    }
    if (selector != nullptr && selector->is_scalar && kept.empty()) {
      return arrow::Status::Invalid(
          "TypeError: Cannot use numeric_only=True with SeriesGroupBy and non-numeric dtypes.");
    }
    plan.targets = std::move(kept);
    return plan;
  }
  // pandas answers the columns in order (a frame's one name too: it slices the frame without its
  // keys column by column), so an earlier column's answer on Python objects that raises comes
  // before a later column's refusal.
  for (size_t t = 0; t < plan.targets.size(); ++t) {
    auto& target = plan.targets[t];
    ARROW_ASSIGN_OR_RAISE(auto column, source(target));
    const arrow::Status refusal = RefusalOf(table, plan, target, column, selector, transform);
    if (refusal.ok()) continue;
    ARROW_RETURN_NOT_OK(CheckTargetsBefore(table, plan, t, selector, transform));
    return refusal;
  }
  return plan;
}

namespace {

// The name that marks the standard deviation of a "sem" (its trailing count is kSemCountName).
constexpr const char* kSemName = "sem";
// The variance of float32 values in float64 steps (a kernel of the group-by's own).
constexpr const char* kFloat64VarianceName = "hash_variance_in_row_order";

}  // namespace

arrow::Result<std::vector<cp::Aggregate>> MakeAggregates(const std::shared_ptr<ZunaTable>& table,
                                                         const GroupByAggPlan& plan, bool transform) {
  std::vector<cp::Aggregate> aggregates;
  std::vector<cp::Aggregate> sem_counts;
  for (size_t t = 0; t < plan.targets.size(); ++t) {
    const int index = plan.targets[t].index;
    const bool in_range = index >= 0 && static_cast<size_t>(index) < table->data_columns.size();
    const bool texts = in_range && IsTexts(*table->data_columns[static_cast<size_t>(index)]);
    const bool no_values = in_range && HoldsNoValues(*table->data_columns[static_cast<size_t>(index)]);
    const bool float32 = in_range && table->data_columns[static_cast<size_t>(index)]->Type()->id() == arrow::Type::FLOAT;
    for (const auto& name : plan.targets[t].funcs.values) {
      std::shared_ptr<cp::FunctionOptions> options;
      std::string function = "hash_" + name;
      std::string output;
      if (no_values && AnsweredWithoutValues(name)) {
        // (the groups' sizes, replaced by the answer in CastToPandasTypes)
        function = "hash_count";
        options = std::make_shared<cp::CountOptions>(cp::CountOptions::ALL);
      } else if (name == "sum" && texts) {
        function = "hash_list";
      } else if (name == "std" || name == "var" || name == "sem") {
        // A standard error is pandas' sqrt(variance / count); for float32 values that variance is
        // a float64 one, where the float32 variance itself is kept in float32.
        function = name == "std" ? "hash_stddev" : "hash_variance";
        if (name == "sem" && float32) function = kFloat64VarianceName;
        options = std::make_shared<cp::VarianceOptions>(1, true, 0);
        if (name == "sem") {
          // Finished from the count in FinishComposedAggregates.
          output = kSemName;
          sem_counts.emplace_back("hash_count", std::make_shared<cp::CountOptions>(cp::CountOptions::ONLY_VALID),
                                  arrow::FieldRef(static_cast<int>(t)), kSemCountName);
        }
      } else if (name == "prod") {
        // (no options: every engine gives a group without values the product 1, pandas' min_count 0)
        function = "hash_product";
      } else if (name == "any" || name == "all") {
        // pandas' min_count 0: any of a group without values is False, all True.
        options = std::make_shared<cp::ScalarAggregateOptions>(true, 0);
      } else if (name == "kurt" || name == "skew") {
        function = name == "kurt" ? "hash_kurtosis" : "hash_skew";
        options = std::make_shared<cp::SkewOptions>(true, false, 0);
      } else if (name == "size") {
        function = "hash_count";
        options = std::make_shared<cp::CountOptions>(cp::CountOptions::ALL);
      } else if (name == "median") {
        function = "hash_approximate_median";
      } else if (name == "nunique") {
        function = "hash_count_distinct";
      } else if (name == "quantile") {
        if (transform) return arrow::Status::NotImplemented("transform of quantile");
        function = "hash_tdigest";
      }
      if (!cp::GetFunctionRegistry()->GetFunction(function == kFloat64VarianceName ? "hash_variance" : function).ok()) {
        return arrow::Status::NotImplemented("groupby: aggregation '", name, "' is not supported");
      }
      aggregates.emplace_back(std::move(function), std::move(options), arrow::FieldRef(static_cast<int>(t)),
                              std::move(output));
    }
  }
  aggregates.insert(aggregates.end(), sem_counts.begin(), sem_counts.end());
  return aggregates;
}

arrow::Status FinishComposedAggregates(std::vector<cp::Aggregate>& aggregates, ChunkedArrayVector& aggregated) {
  if (aggregated.size() != aggregates.size()) return arrow::Status::Invalid("one aggregated column per aggregate");
  size_t count = aggregates.size();
  while (count > 0 && aggregates[count - 1].name == kSemCountName) --count;
  size_t next_count = count;
  for (size_t j = 0; j < count; ++j) {
    if (aggregates[j].name != kSemName) continue;
    if (next_count >= aggregates.size()) return arrow::Status::Invalid("sem without its count");
    ARROW_ASSIGN_OR_RAISE(arrow::Datum counts, cp::Cast(aggregated[next_count++], arrow::float64()));
    arrow::Datum sem;
    if (aggregates[j].function == "hash_variance" || aggregates[j].function == kFloat64VarianceName) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum variance, cp::Cast(aggregated[j], arrow::float64()));
      ARROW_ASSIGN_OR_RAISE(arrow::Datum ratio, cp::CallFunction("divide", {variance, counts}));
      ARROW_ASSIGN_OR_RAISE(sem, cp::CallFunction("sqrt", {ratio}));
    } else {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum roots, cp::CallFunction("sqrt", {counts}));
      ARROW_ASSIGN_OR_RAISE(sem, cp::CallFunction("divide", {aggregated[j], roots}));
    }
    aggregated[j] = sem.chunked_array();
  }
  aggregates.resize(count);
  aggregated.resize(count);
  return arrow::Status::OK();
}

arrow::Result<ChunkedArrayVector> MakeKeyArrays(const std::shared_ptr<ZunaTable>& table, const GroupByAggPlan& plan,
                                                NullIntegerKeys integers, CodedKeys* coded) {
  ColumnVector columns;
  for (const auto& key : plan.keys) {
    const auto& source = key.is_data ? table->data_columns : table->index_columns;
    if (key.index < 0 || static_cast<size_t>(key.index) >= source.size()) {
      return arrow::Status::Invalid("group-by key column ", key.index, " is out of range");
    }
    columns.push_back(source[static_cast<size_t>(key.index)]);
  }
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(columns));
  for (size_t i = 0; i < arrays.size(); ++i) {
    if (!LabelledAsFloats(*columns[i])) continue;
    auto& array = arrays[i];
    const auto id = array->type()->id();
    // uint64 keys are integers of the engine only below 2^63.
    const bool checked = integers == NullIntegerKeys::kExactIntegers || id == arrow::Type::UINT64;
    if (integers == NullIntegerKeys::kFloats || (checked && !zuna::HoldsExactlyInFloat64(*array, true))) {
      // Keys that may round to one float64 are one group in pandas: cast first, as pandas
      // does, on the pool.
      ARROW_ASSIGN_OR_RAISE(array, zuna::CastChunkedArray(array, arrow::float64()));
    } else if (id == arrow::Type::UINT64) {
      // every value below 2^53: the same bits as int64
      ARROW_ASSIGN_OR_RAISE(array, zuna::ReinterpretCastTo(array, arrow::int64(), /*use_threads=*/true));
    } else if (id == arrow::Type::UINT32) {
      ARROW_ASSIGN_OR_RAISE(array, zuna::CastChunkedArray(array, arrow::int64()));
    } else if (id != arrow::Type::INT32 && id != arrow::Type::INT64) {
      ARROW_ASSIGN_OR_RAISE(array, zuna::CastChunkedArray(array, arrow::int32()));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto codes, CodeArrowFloatKeys(columns, arrays));
  if (coded != nullptr) *coded = std::move(codes);
  return arrays;
}

arrow::Result<bool> KeyLabelsAsPandas(const ZunaTable& table, const GroupByAggPlan& plan, ChunkedArrayVector& groups) {
  if (groups.size() < plan.keys.size()) return arrow::Status::Invalid("fewer group key columns than keys");
  // Labels are few beside the rows as a rule: a fan-out over the pool would cost more than it saves.
  const auto many = [](const arrow::ChunkedArray& labels) { return labels.length() > (int64_t{1} << 20); };
  std::vector<size_t> integers;
  for (size_t i = 0; i < plan.keys.size(); ++i) {
    if (!LabelledAsFloats(KeySource(table, plan.keys[i])) || !arrow::is_integer(groups[i]->type()->id())) continue;
    if (!zuna::HoldsExactlyInFloat64(*groups[i], many(*groups[i]))) return false;
    integers.push_back(i);
  }
  for (size_t i : integers) {
    ARROW_ASSIGN_OR_RAISE(auto cast, zuna::CastTo(groups[i], arrow::float64(), /*safe=*/false, many(*groups[i])));
    if (!cast.is_chunked_array()) return arrow::Status::Invalid("group labels cast to ", cast.ToString());
    groups[i] = cast.chunked_array();
  }
  return true;
}

namespace {

// The first zero of the column's values (-0.0 or 0.0), or nullopt.
template <typename T>
std::optional<T> FirstZero(const arrow::ChunkedArray& column) {
  for (const auto& chunk : column.chunks()) {
    const T* values = chunk->data()->GetValues<T>(1);
    for (int64_t i = 0; i < chunk->length(); ++i) {
      if (values[i] == 0 && chunk->IsValid(i)) return values[i];
    }
  }
  return std::nullopt;
}

// `labels` with every zero as `zero`, where some zero is of the other sign.
template <typename T>
arrow::Status LabelZerosAs(const arrow::ChunkedArray& key, std::shared_ptr<arrow::ChunkedArray>& labels) {
  using ArrowType = typename arrow::CTypeTraits<T>::ArrowType;
  // The groups' labels first (few), so that a key without a zero group is not read at all.
  const std::optional<T> zero_label = FirstZero<T>(*labels);
  if (!zero_label) return arrow::Status::OK();
  const std::optional<T> zero = FirstZero<T>(key);
  if (!zero) return arrow::Status::OK();
  const bool negative = std::signbit(*zero);
  bool differs = false;
  for (const auto& chunk : labels->chunks()) {
    const T* values = chunk->data()->GetValues<T>(1);
    for (int64_t i = 0; i < chunk->length() && !differs; ++i) {
      differs = values[i] == 0 && std::signbit(values[i]) != negative && chunk->IsValid(i);
    }
  }
  if (!differs) return arrow::Status::OK();
  arrow::NumericBuilder<ArrowType> builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(labels->length()));
  for (const auto& chunk : labels->chunks()) {
    const auto& values = static_cast<const arrow::NumericArray<ArrowType>&>(*chunk);
    for (int64_t i = 0; i < values.length(); ++i) {
      if (values.IsNull(i)) {
        builder.UnsafeAppendNull();
      } else {
        builder.UnsafeAppend(values.Value(i) == 0 ? *zero : values.Value(i));
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto array, builder.Finish());
  labels = std::make_shared<arrow::ChunkedArray>(std::move(array));
  return arrow::Status::OK();
}

}  // namespace

arrow::Status LabelZerosAsFirstSeen(const ChunkedArrayVector& keys, ChunkedArrayVector& groups) {
  if (groups.size() < keys.size()) return arrow::Status::Invalid("fewer group key columns than keys");
  for (size_t k = 0; k < keys.size(); ++k) {
    const auto id = keys[k]->type()->id();
    if (!groups[k]->type()->Equals(*keys[k]->type())) continue;
    if (id == arrow::Type::DOUBLE) ARROW_RETURN_NOT_OK(LabelZerosAs<double>(*keys[k], groups[k]));
    if (id == arrow::Type::FLOAT) ARROW_RETURN_NOT_OK(LabelZerosAs<float>(*keys[k], groups[k]));
  }
  return arrow::Status::OK();
}

arrow::Result<ChunkedArrayVector> MakeTargetArrays(const std::shared_ptr<ZunaTable>& table,
                                                   const GroupByAggPlan& plan) {
  ColumnVector columns;
  for (const auto& target : plan.targets) {
    if (target.index < 0 || static_cast<size_t>(target.index) >= table->data_columns.size()) {
      return arrow::Status::Invalid("group-by target column ", target.index, " is out of range");
    }
    columns.push_back(table->data_columns[static_cast<size_t>(target.index)]);
  }
  return ToChunkedArrayVector(columns);
}

arrow::Status CheckObjectExtremes(const std::shared_ptr<ZunaTable>& table, const GroupByAggPlan& plan,
                                  const ChunkedArrayVector& keys, const zuna::GroupByAggregateOptions& options) {
  std::optional<zuna::GroupIds> groups;  // (made once, for the first variance of floats held as objects)
  for (const auto& target : plan.targets) {
    const auto& names = target.funcs.values;
    const bool in_range = target.index >= 0 && static_cast<size_t>(target.index) < table->data_columns.size();
    const auto& source = in_range ? table->data_columns[static_cast<size_t>(target.index)] : nullptr;
    if (source != nullptr && source->IsObjectDtype() && source->Type()->id() == arrow::Type::DOUBLE &&
        std::find(names.begin(), names.end(), "var") != names.end()) {
      if (!groups.has_value()) {
        ARROW_ASSIGN_OR_RAISE(groups, zuna::MakeGroupIds(keys, options.dropna, /*sort=*/false));
      }
      ARROW_ASSIGN_OR_RAISE(auto values, source->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(const bool overflows, PythonVarianceOverflows(values, &*groups, /*ddof=*/1));
      if (overflows) return arrow::Status::Invalid("OverflowError: agg function failed [how->var,dtype->object]");
    }
    const auto extreme = std::find_if(names.begin(), names.end(),
                                      [](const std::string& name) { return name == "min" || name == "max"; });
    if (extreme == names.end() || target.index < 0) continue;
    const auto& column = table->data_columns[static_cast<size_t>(target.index)];
    const auto id = column->Type()->id();
    if (!arrow::is_base_binary_like(id) || column->NullCount() == 0) continue;
    // (pandas' string dtype and pd.ArrowDtype skip their missing texts)
    if (column->IsNullableDtype() || HoldsArrowTexts(*column)) continue;
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    const std::vector<cp::Aggregate> counts = {
        {"hash_count", std::make_shared<cp::CountOptions>(cp::CountOptions::ONLY_VALID), arrow::FieldRef(0), ""},
        {"hash_count", std::make_shared<cp::CountOptions>(cp::CountOptions::ONLY_NULL), arrow::FieldRef(0), ""}};
    ARROW_ASSIGN_OR_RAISE(auto grouped, zuna::GroupByAggregate({values}, keys, counts, &options));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum valid, cp::CallFunction("greater", {grouped[keys.size()], arrow::Datum(int64_t{0})}));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum missing,
                          cp::CallFunction("greater", {grouped[keys.size() + 1], arrow::Datum(int64_t{0})}));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum mixed, cp::CallFunction("and", {valid, missing}));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum any, cp::CallFunction("any", {mixed}));
    if (any.scalar_as<arrow::BooleanScalar>().value) {
      return arrow::Status::Invalid("TypeError: agg function failed [how->", *extreme, ",dtype->object]");
    }
  }
  return arrow::Status::OK();
}

// Each group's texts or bytes (a list) joined, missing ones left out (a missing list stays missing); where a group has none, ""
// in pandas' string dtype (`string_dtype`) and 0 in an object column, as Python's sum of no
// text.
// (`TextArray` and `Builder` of the texts' offset width: pandas' texts of pyarrow storage are large)
template <typename TextArray, typename Builder>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> JoinGroupTextsOf(const arrow::ChunkedArray& lists,
                                                                     bool string_dtype) {
  const auto& value_type = static_cast<const arrow::BaseListType&>(*lists.type()).value_type();
  arrow::ArrayVector joined, empty;
  for (const auto& chunk : lists.chunks()) {
    const auto& groups = static_cast<const arrow::ListArray&>(*chunk);
    const auto& texts = static_cast<const TextArray&>(*groups.values());
    Builder out;
    arrow::BooleanBuilder none;
    for (int64_t g = 0; g < groups.length(); ++g) {
      if (groups.IsNull(g)) {
        // (a row of a transform whose key dropna left out: missing, not a sum of no text)
        ARROW_RETURN_NOT_OK(out.AppendNull());
        ARROW_RETURN_NOT_OK(none.Append(false));
        continue;
      }
      std::string text;
      int64_t count = 0;
      for (int64_t i = groups.value_offset(g); i < groups.value_offset(g + 1); ++i) {
        if (texts.IsNull(i)) continue;
        text += texts.GetView(i);
        ++count;
      }
      ARROW_RETURN_NOT_OK(out.Append(text));
      ARROW_RETURN_NOT_OK(none.Append(count == 0));
    }
    ARROW_ASSIGN_OR_RAISE(auto done, out.Finish());
    auto data = done->data()->Copy();
    data->type = value_type;
    ARROW_ASSIGN_OR_RAISE(auto marks, none.Finish());
    joined.push_back(arrow::MakeArray(std::move(data)));
    empty.push_back(std::move(marks));
  }
  ARROW_ASSIGN_OR_RAISE(auto values, arrow::ChunkedArray::Make(std::move(joined), value_type));
  ARROW_ASSIGN_OR_RAISE(auto without, arrow::ChunkedArray::Make(std::move(empty), arrow::boolean()));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum any_empty, cp::CallFunction("any", {without}));
  if (string_dtype || !any_empty.scalar_as<arrow::BooleanScalar>().value) return values;
  return MixedValues(values, arrow::Datum(without), arrow::Datum(std::make_shared<arrow::Int64Scalar>(0)));
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> JoinGroupTexts(const arrow::ChunkedArray& lists,
                                                                   bool string_dtype) {
  const auto& value_type = static_cast<const arrow::BaseListType&>(*lists.type()).value_type();
  if (arrow::is_large_binary_like(value_type->id())) {
    return JoinGroupTextsOf<arrow::LargeBinaryArray, arrow::LargeBinaryBuilder>(lists, string_dtype);
  }
  return JoinGroupTextsOf<arrow::BinaryArray, arrow::BinaryBuilder>(lists, string_dtype);
}

namespace {

// A sum, product, minimum or maximum of a narrower integer column in the column's type where every
// group's value fits it, as pandas keeps it (of its nullable integers too).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> InSourceWidthWhereFits(std::shared_ptr<arrow::ChunkedArray> column,
                                                                          const arrow::DataType& source,
                                                                          const std::string& name) {
  const bool narrow_integer = arrow::is_integer(source.id()) && arrow::bit_width(source.id()) < 64;
  if (!narrow_integer || column->type()->Equals(source) ||
      !(name == "sum" || name == "prod" || name == "min" || name == "max")) {
    return column;
  }
  arrow::Result<arrow::Datum> cast = cp::Cast(column, cp::CastOptions::Safe(source.GetSharedPtr()));
  if (cast.ok()) return cast->chunked_array();
  return column;
}

// Results computed in float64 put back in the column's own smaller dtype, as pandas does after
// its group aggregates: into float32 where each is within 5e-4 of its float32 rounding
// (missing values and equal infinities agree), into an integer or boolean dtype where none is
// missing and each is within 1e-8 of its conversion (toward zero; for booleans, true where
// not 0). Otherwise, and for other dtypes, they stay float64.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DowncastAsPandas(std::shared_ptr<arrow::ChunkedArray> results,
                                                                     const std::shared_ptr<arrow::DataType>& source) {
  const auto id = source->id();
  const bool to_float = id == arrow::Type::FLOAT;
  const bool to_bool = id == arrow::Type::BOOL;
  if (results->type()->id() != arrow::Type::DOUBLE || (!to_float && !to_bool && !arrow::is_integer(id))) {
    return results;
  }
  // The values whose conversion toward zero fits the integer dtype.
  double low = 0;
  double high = 0;
  if (arrow::is_integer(id)) {
    const int width = arrow::bit_width(id);
    const bool is_signed = arrow::is_signed_integer(id);
    low = is_signed ? -std::ldexp(1.0, width - 1) - 1 : -1.0;
    high = std::ldexp(1.0, is_signed ? width - 1 : width);
  }
  arrow::DoubleBuilder converted;
  ARROW_RETURN_NOT_OK(converted.Reserve(results->length()));
  for (const auto& chunk : results->chunks()) {
    const auto& doubles = static_cast<const arrow::DoubleArray&>(*chunk);
    for (int64_t i = 0; i < doubles.length(); ++i) {
      const double r = doubles.Value(i);
      if (doubles.IsNull(i) || std::isnan(r)) {
        if (!to_float) return results;
        continue;
      }
      if (to_float) {
        const auto f = static_cast<double>(static_cast<float>(r));
        if (std::isinf(f) || std::isinf(r) ? f != r : std::fabs(f - r) > 5e-4) return results;
        continue;
      }
      double t = 0;
      if (to_bool) {
        t = r != 0 ? 1.0 : 0.0;
      } else if (r > low && r < high) {
        t = std::trunc(r) + 0.0;
      } else {
        return results;
      }
      if (!(std::fabs(t - r) <= 1e-8)) return results;
      converted.UnsafeAppend(t);
    }
  }
  if (to_float) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, cp::Cast(results, cp::CastOptions::Unsafe(arrow::float32())));
    return cast.chunked_array();
  }
  ARROW_ASSIGN_OR_RAISE(auto whole, converted.Finish());
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, cp::Cast(whole, cp::CastOptions::Safe(source)));
  return std::make_shared<arrow::ChunkedArray>(cast.make_array());
}

}  // namespace

arrow::Result<ChunkedArrayVector> CastToPandasTypes(const std::shared_ptr<ZunaTable>& table,
                                                    const GroupByAggPlan& plan, ChunkedArrayVector aggregated) {
  size_t j = 0;
  for (const auto& target : plan.targets) {
    const bool has_source = target.index >= 0 && static_cast<size_t>(target.index) < table->data_columns.size();
    const std::shared_ptr<arrow::DataType> source =
        has_source ? table->data_columns[static_cast<size_t>(target.index)]->Type() : nullptr;
    // An integer column holding nulls is float64 in pandas, and so are its value aggregates; a
    // nullable dtype keeps its integers.
    const bool integer_with_nulls = source != nullptr && arrow::is_integer(source->id()) &&
                                    table->data_columns[static_cast<size_t>(target.index)]->NullCount() > 0;
    const Column* column_source = has_source ? table->data_columns[static_cast<size_t>(target.index)].get() : nullptr;
    const bool nullable = column_source != nullptr && column_source->IsNullableDtype();
    // (a group without texts sums to "" in pandas' string dtype and in pd.ArrowDtype)
    const bool joins_to_text = nullable || (column_source != nullptr && HoldsArrowTexts(*column_source));
    for (const auto& name : target.funcs.values) {
      if (j >= aggregated.size()) return arrow::Status::Invalid("fewer aggregated columns than functions");
      auto& column = aggregated[j++];
      if (name == "sum" && column->type()->id() == arrow::Type::LIST) {
        ARROW_ASSIGN_OR_RAISE(column, JoinGroupTexts(*column, joins_to_text));
        continue;
      }
      if (has_source && HoldsNoValues(*table->data_columns[static_cast<size_t>(target.index)]) &&
          AnsweredWithoutValues(name)) {
        // pandas: no distinct value, a missing deviation, a missing first and last value.
        const int64_t groups = column->length();
        if (name == "nunique") {
          ARROW_ASSIGN_OR_RAISE(auto zeros, arrow::MakeArrayFromScalar(arrow::Int64Scalar(0), groups));
          column = std::make_shared<arrow::ChunkedArray>(std::move(zeros));
        } else {
          const bool values_kind = name == "first" || name == "last";
          ARROW_ASSIGN_OR_RAISE(auto missing, arrow::MakeArrayOfNull(values_kind ? arrow::null() : arrow::float64(),
                                                                      groups));
          column = std::make_shared<arrow::ChunkedArray>(std::move(missing));
        }
        continue;
      }
      if (source != nullptr && source->id() == arrow::Type::NA &&
          !table->data_columns[static_cast<size_t>(target.index)]->IsNullableDtype() &&
          (name == "sum" || name == "prod" || name == "mean" || name == "median" || name == "min" ||
           name == "max")) {
        // An object column without values keeps the object dtype (NaN for a group's missing answer).
        ARROW_ASSIGN_OR_RAISE(auto objects, AsOneMixedType({column}, {MissingMarker::kNaN}));
        column = objects.front();
        continue;
      }
      if (integer_with_nulls && arrow::is_integer(column->type()->id()) &&
          (name == "sum" || name == "prod" || name == "min" || name == "max" || name == "first" ||
           name == "last")) {
        arrow::Datum values(column);
        if (!nullable) {
          ARROW_ASSIGN_OR_RAISE(values, cp::Cast(column, arrow::float64()));
        }
        if (name == "sum" || name == "prod") {
          // A group without values sums to 0 and multiplies to 1 (pandas' min_count 0).
          ARROW_ASSIGN_OR_RAISE(auto unit, arrow::MakeScalar(name == "sum" ? int64_t{0} : int64_t{1})
                                               ->CastTo(values.type()));
          ARROW_ASSIGN_OR_RAISE(values, cp::CallFunction("coalesce", {values, arrow::Datum(unit)}));
        }
        column = values.chunked_array();
        if (nullable) {
          ARROW_ASSIGN_OR_RAISE(column, InSourceWidthWhereFits(std::move(column), *source, name));
        }
        continue;
      }
      if (source != nullptr && source->id() == arrow::Type::BOOL && (name == "sum" || name == "prod") &&
          column->type()->id() != arrow::Type::INT64) {
        // pandas counts booleans as int64, also over no rows.
        ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, cp::Cast(column, arrow::int64()));
        column = cast.chunked_array();
        continue;
      }
      if (name == "median" && nullable && source != nullptr &&
          (source->id() == arrow::Type::DOUBLE || source->id() == arrow::Type::FLOAT)) {
        // pandas masks the NaN median of a nullable float's group (one between infinities) as
        // missing; its quantiles keep NaN as a value.
        ARROW_ASSIGN_OR_RAISE(arrow::Datum nan, cp::IsNan(column));
        const auto missing = arrow::MakeNullScalar(column->type());
        ARROW_ASSIGN_OR_RAISE(arrow::Datum masked, cp::IfElse(nan, arrow::Datum(missing), arrow::Datum(column)));
        column = masked.chunked_array();
      }
      if (source == nullptr || column->type()->Equals(*source)) continue;
      if (name == "sem" && (source->id() == arrow::Type::TIMESTAMP || source->id() == arrow::Type::DURATION)) {
        // pandas' standard error of times: a duration of the column's unit, its ticks truncated.
        ARROW_ASSIGN_OR_RAISE(arrow::Datum ticks, cp::Cast(column, cp::CastOptions::Unsafe(arrow::int64())));
        const auto unit = source->id() == arrow::Type::TIMESTAMP
                              ? static_cast<const arrow::TimestampType&>(*source).unit()
                              : static_cast<const arrow::DurationType&>(*source).unit();
        ARROW_ASSIGN_OR_RAISE(arrow::Datum durations, cp::Cast(ticks, arrow::duration(unit)));
        column = durations.chunked_array();
        continue;
      }
      if (name == "quantile" && nullable && source->id() == arrow::Type::FLOAT) {
        // pandas gives a Float32 column's quantiles back in float32, whatever they round to.
        ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, cp::Cast(column, cp::CastOptions::Unsafe(arrow::float32())));
        column = cast.chunked_array();
        continue;
      }
      if ((name == "skew" && (arrow::is_integer(source->id()) || source->id() == arrow::Type::BOOL)) ||
          (source->id() == arrow::Type::FLOAT && name != "quantile")) {
        // pandas computes these in float64 (float32 medians, deviations and skews too) and
        // puts them back in the column's dtype where they fit it closely.
        ARROW_ASSIGN_OR_RAISE(column, DowncastAsPandas(std::move(column), source));
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(column, InSourceWidthWhereFits(std::move(column), *source, name));
    }
  }
  return aggregated;
}

namespace {

// Whether pandas gives `func` of a column in a nullable dtype a nullable result: not the
// counts of distinct values, not positions, no count, any or all of texts, and sizes as
// SizesAreNullable says.
bool KeepsNullableDtype(const std::string& func, const Column& source) {
  if (func == "size") return SizesAreNullable(source);
  if (func == "quantile" && source.pyarrow_storage) return false;  // (float64, of pd.ArrowDtype too)
  if (func == "nunique" || func == "idxmin" || func == "idxmax") return false;
  return (func != "count" && func != "any" && func != "all") || !arrow::is_string(source.Type()->id());
}

// Whether pandas gives `func` of an object column's groups objects: the values it picks or
// adds up as Python objects.
bool KeepsObjects(const std::string& func) {
  return func == "sum" || func == "prod" || func == "mean" || func == "median" || func == "var" || func == "skew" ||
         func == "min" || func == "max" || func == "first" || func == "last";
}

// `column` with the pyarrow storage of the texts of `source` (its values or its categories), which
// pandas keeps in the groups' labels and in the values it picks: under the names of a list or a
// dict no input column bears, nothing else carries it.
template <typename ColumnType>
std::shared_ptr<ColumnType> WithStorageOf(const Column* source, std::shared_ptr<ColumnType> column) {
  const auto id = column->Type()->id();
  if (source != nullptr && source->pyarrow_storage && (arrow::is_base_binary_like(id) || id == arrow::Type::DICTIONARY)) {
    column->pyarrow_storage = true;
  }
  return column;
}

// Whether an aggregated column of single-level names bears the key's name: pandas then puts no
// key column beside it (as_index=False).
bool NamesAnAggregate(const GroupByAggPlan& plan, const velocane::ColumnName& key) {
  if (!key.IsSingleLevel()) return false;
  for (const auto& target : plan.targets) {
    for (const auto& name : target.output_names) {
      if (name->IsSingleLevel() && name->Equals(key, 1)) return true;
    }
  }
  return false;
}

}  // namespace

bool SizesAreNullable(const Column& column) {
  return column.IsNullableDtype() && (!arrow::is_base_binary_like(column.Type()->id()) || column.pyarrow_storage);
}

const Column& KeySource(const ZunaTable& table, const velocane::GroupByAggPlan::KeyColumn& key) {
  return *(key.is_data ? table.data_columns : table.index_columns).at(static_cast<size_t>(key.index));
}

arrow::Result<std::shared_ptr<Column>> GroupKeyColumn(const ZunaTable& table, const GroupByAggPlan& plan, size_t key,
                                                      std::shared_ptr<arrow::ChunkedArray> groups, bool sizes) {
  const auto& source = KeySource(table, plan.keys.at(key));
  const auto& type = groups->type();
  if (!plan.dropna && groups->null_count() > 0) {
    if (type->id() == arrow::Type::DICTIONARY && static_cast<const arrow::DictionaryType&>(*type).ordered()) {
      const auto& dictionary_type = static_cast<const arrow::DictionaryType&>(*type);
      const auto unordered = arrow::dictionary(dictionary_type.index_type(), dictionary_type.value_type(), false);
      arrow::ArrayVector chunks;
      for (const auto& chunk : groups->chunks()) {
        auto data = chunk->data()->Copy();
        data->type = unordered;
        chunks.push_back(arrow::MakeArray(std::move(data)));
      }
      ARROW_ASSIGN_OR_RAISE(groups, arrow::ChunkedArray::Make(std::move(chunks), unordered));
    } else if ((plan.as_index || sizes) && !source.IsNullableDtype() && !HoldsArrowDtype(source) &&
               groups->null_count() == groups->length() &&
               (arrow::is_base_binary_like(type->id()) || type->id() == arrow::Type::NA)) {
      ARROW_ASSIGN_OR_RAISE(auto missing, arrow::MakeArrayOfNull(arrow::float64(), groups->length()));
      return ChunkedArrayColumn::Make(plan.keys[key].name, std::make_shared<arrow::ChunkedArray>(std::move(missing)));
    }
  }
  if (source.IsObjectDtype() && (type->id() == arrow::Type::TIMESTAMP || type->id() == arrow::Type::DURATION)) {
    // pandas labels groups of times held as objects in nanoseconds, where they fit
    const auto nanos = type->id() == arrow::Type::TIMESTAMP
                           ? arrow::timestamp(arrow::TimeUnit::NANO,
                                              static_cast<const arrow::TimestampType&>(*type).timezone())
                           : arrow::duration(arrow::TimeUnit::NANO);
    auto cast = cp::Cast(groups, cp::CastOptions::Safe(nanos));
    if (cast.ok()) groups = cast->chunked_array();
  }
  const auto id = type->id();
  // Numbers and booleans held as objects are grouped as Python's values (integers apart, not as
  // float64). A frame's key column keeps them as objects; an index (or the labels of sizes)
  // infers its dtype anew, as pandas' Index does: integers beside a missing label as float64.
  bool objects = false;
  if (source.IsObjectDtype() && (arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL)) {
    objects = !plan.as_index && !sizes;
    if (!objects && arrow::is_integer(id) && groups->null_count() > 0) {
      ARROW_ASSIGN_OR_RAISE(groups, zuna::CastChunkedArray(groups, arrow::float64()));
    }
  }
  auto column = WithStorageOf(&source, ChunkedArrayColumn::Make(plan.keys[key].name, std::move(groups),
                                                                 source.nullable_dtype, objects));
  // pandas labels the missing group of keys held as objects NaN, whatever marker they held
  if (!source.IsNullableDtype() &&
      (source.IsObjectDtype() || arrow::is_base_binary_like(id) || id == arrow::Type::NA)) {
    return WithMissingMarker(std::move(column), MissingMarker::kNaN);
  }
  return column;
}

arrow::Result<std::shared_ptr<ZunaTable>> MakeTableFromGroupByAgg(const std::shared_ptr<ZunaTable>& table,
                                                                  const GroupByAggPlan& plan,
                                                                  const ChunkedArrayVector& arrays, bool with_keys,
                                                                  bool index_keys) {
  ColumnVector data;
  ColumnVector index;
  size_t next = 0;
  if (with_keys) {
    for (size_t key = 0; key < plan.keys.size(); ++key) {
      ARROW_ASSIGN_OR_RAISE(auto column, GroupKeyColumn(*table, plan, key, arrays[next++]));
      if (!plan.as_index && (NamesAnAggregate(plan, *plan.keys[key].name) || (!index_keys && !plan.keys[key].is_data))) {
        continue;
      }
      (plan.as_index ? index : data).push_back(std::move(column));
    }
  } else {
    index = table->index_columns;
  }
  std::vector<ColumnVector> groups(plan.targets.size());
  for (size_t t = 0; t < plan.targets.size(); ++t) {
    const auto& target = plan.targets[t];
    const Column* source = target.index >= 0 ? table->data_columns.at(static_cast<size_t>(target.index)).get() : nullptr;
    for (size_t f = 0; f < target.output_names.size(); ++f) {
      if (next >= arrays.size()) break;
      const std::string& func = target.funcs.values.at(target.funcs.is_scalar ? 0 : f);
      // (pandas counts values of pd.ArrowDtype in int64[pyarrow])
      const bool arrow_count = source != nullptr && func == "count" && HoldsArrowDtype(*source);
      // (the categoricals a group picks keep their categories' nullable dtype)
      const bool categories = source != nullptr && arrays[next]->type()->id() == arrow::Type::DICTIONARY &&
                              source->HasNullableCategories();
      const bool nullable = arrow_count || categories ||
                            (source != nullptr && source->IsNullableDtype() && KeepsNullableDtype(func, *source));
      const bool objects = source != nullptr && source->IsObjectDtype() && KeepsObjects(func);
      auto column =
          WithStorageOf(source, ChunkedArrayColumn::Make(target.output_names[f], arrays[next++], nullable, objects));
      column->pyarrow_storage |= arrow_count;
      groups[t].push_back(std::move(column));
    }
  }
  if (plan.selected_columns.has_value()) {
    for (int32_t t : plan.MakeReorder()) data = ConcatColumnVectors(std::move(data), groups[static_cast<size_t>(t)]);
  } else {
    for (const auto& group : groups) data = ConcatColumnVectors(std::move(data), group);
  }
  if (!with_keys) {
    return ZunaTable::Make(std::move(data), std::move(index), plan.column_index_names,
                           table->is_multi_level_row_index, -1);
  }
  return ZunaTable::Make(std::move(data), std::move(index), plan.column_index_names, false, -1);
}

}  // namespace zunabe::groupby
