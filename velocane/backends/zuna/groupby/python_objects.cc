#include "velocane/backends/zuna/groupby/python_objects.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <arrow/api.h>

#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "zuna/src/zuna/aggregate/numpy_sum.h"

namespace py = pybind11;

namespace zunabe::groupby {

bool AnsweredByPandas(const Column& column, const std::string& func) {
  const auto id = column.Type()->id();
  if (IsMixedValues(*column.Type())) return func != "count" && func != "size";
  // (pandas refuses the others of texts in pd.ArrowDtype by its own rules, NotImplementedError
  // for some and a TypeError naming the dtype for others, and answers them without a group)
  const bool picked = func == "count" || func == "size" || func == "nunique" || func == "first" || func == "last" ||
                      func == "min" || func == "max" || func == "list";
  if (HoldsArrowTexts(column)) return !picked && func != "sum";
  // (and answers the others of dates in pd.ArrowDtype, refuses the quantiles of its times)
  if (HoldsArrowDtype(column) && (id == arrow::Type::DATE32 || id == arrow::Type::DATE64)) return !picked;
  if (HoldsArrowDtype(column) && (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION)) {
    return func == "quantile";
  }
  // (pandas reads texts and bytes held as objects as floats for std, sem and skew: a number in a
  // text counts, any other text is Python's ValueError; its product is Python's, a group's one value)
  if (arrow::is_base_binary_like(id) && !column.IsNullableDtype()) {
    return func == "std" || func == "sem" || func == "skew" || func == "prod";
  }
  if (!column.IsObjectDtype()) return false;
  // (Python's integers past 2^53 are picked as they are, where the engine reads them as floats)
  if (arrow::is_integer(id)) {
    return func == "sum" || func == "prod" || func == "min" || func == "max" || func == "first" || func == "last";
  }
  if (arrow::is_floating(id) || id == arrow::Type::BOOL) return func == "sum" || func == "prod";
  if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) {
    return func != "count" && func != "size" && func != "nunique" && func != "first" && func != "last";
  }
  return false;
}

namespace {

// Whether pandas holds `column` as objects (texts, bytes, values held as objects, missing values
// only), whose first and last of a group without values are None, its min and max NaN.
bool HeldAsObjects(const Column& column) {
  const auto id = column.Type()->id();
  return !column.IsNullableDtype() &&
         (column.IsObjectDtype() || id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING ||
          id == arrow::Type::BINARY || id == arrow::Type::LARGE_BINARY || id == arrow::Type::NA);
}

// A key held as objects (numbers, booleans, times) as the values of their own dtype (nullable
// where they have one), which pandas orders as the engine does: missing keys last. pandas orders
// Python's numbers beside None otherwise, and the answers would go to other groups.
std::shared_ptr<Column> KeyInEngineOrder(const std::shared_ptr<Column>& key) {
  const auto* values = dynamic_cast<const ChunkedArrayColumn*>(key.get());
  if (!key->IsObjectDtype() || values == nullptr) return key;
  return ChunkedArrayColumn::Make(key->name, values->data, /*nullable_dtype=*/HasNullableDtype(*key->Type()));
}

// pandas' answer of `func` on `values` grouped by the plan's keys (its sort and dropna).
arrow::Result<std::shared_ptr<Column>> PandasGroupAnswer(const ZunaTable& table,
                                                                      const velocane::GroupByAggPlan& plan,
                                                                      const std::shared_ptr<Column>& values,
                                                                      const std::string& func, bool transform,
                                                                      bool series) {
  std::vector<std::shared_ptr<Column>> columns;
  for (const auto& key : plan.keys) {
    const auto& source = key.is_data ? table.data_columns : table.index_columns;
    if (key.index < 0 || static_cast<size_t>(key.index) >= source.size()) {
      return arrow::Status::Invalid("group-by key column ", key.index, " is out of range");
    }
    columns.push_back(KeyInEngineOrder(source[static_cast<size_t>(key.index)]));
  }
  columns.push_back(values);
  py::gil_scoped_acquire gil;
  std::vector<std::shared_ptr<ChunkedArrayColumn>> answer;
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns(columns));
    const py::list labels = frame.attr("columns").attr("tolist")();
    py::list keys;
    for (size_t k = 0; k + 1 < labels.size(); ++k) keys.append(labels[k]);
    // (a frame's group-by refuses what a series' infers anew: times held as objects)
    py::object value = labels[labels.size() - 1];
    py::list selection;
    selection.append(value);
    py::object groups = frame.attr("groupby")(keys, py::arg("sort") = plan.sort, py::arg("dropna") = plan.dropna,
                                              py::arg("observed") = false);
    py::object grouped = series ? groups[value] : groups[selection];
    py::object out = transform ? grouped.attr("transform")(func) : grouped.attr("agg")(func);
    if (!series) out = out[value];
    auto imported = from_pandas_columns(out.attr("reset_index")(py::arg("drop") = true).attr("to_frame")());
    if (!imported.ok()) {
      // (an answer this module holds no column of, named as the column it came from)
      std::string text = imported.status().message();
      const std::string placeholder = "'" + py::str(value).cast<std::string>() + "'";
      if (const size_t at = text.find(placeholder); at != std::string::npos) {
        text.replace(at, placeholder.size(), values->name->ToString());
      }
      return arrow::Status(imported.status().code(), std::move(text));
    }
    answer = *std::move(imported);
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
  if (answer.empty()) return arrow::Status::Invalid("ValueError: pandas gave no group-by answer");
  return std::static_pointer_cast<Column>(answer.front());
}

}  // namespace

arrow::Result<AnsweredSlots> AnswerPythonObjectSlots(const std::shared_ptr<ZunaTable>& table,
                                                     const velocane::GroupByAggPlan& plan, bool transform,
                                                     bool series) {
  AnsweredSlots slots{plan, {}};
  size_t slot = 0;
  for (auto& target : slots.engine_plan.targets) {
    const std::shared_ptr<Column> source =
        target.index >= 0 && static_cast<size_t>(target.index) < table->data_columns.size()
            ? table->data_columns[static_cast<size_t>(target.index)]
            : nullptr;
    for (std::string& func : target.funcs.values) {
      if (source != nullptr && AnsweredByPandas(*source, func)) {
        ARROW_ASSIGN_OR_RAISE(auto answer, PandasGroupAnswer(*table, plan, source, func, transform, series));
        slots.answers.emplace_back(slot, std::move(answer));
        func = "count";
      } else if (source != nullptr && HeldAsObjects(*source)) {
        if (func == "first" || func == "last") slots.markers.emplace_back(slot, MissingMarker::kNone);
        if (func == "min" || func == "max") slots.markers.emplace_back(slot, MissingMarker::kNaN);
      }
      ++slot;
    }
  }
  return slots;
}

namespace {

// Whether Python's `d ** 2` raises OverflowError: a finite `d` whose square is past the largest float.
bool SquareOverflows(double d) { return std::isfinite(d) && std::isinf(std::pow(d, 2.0)); }

// One group's rows (missing values as 0, as pandas fills them before it sums) against their mean.
bool GroupVarianceOverflows(const std::vector<double>& filled, int64_t count, int64_t ddof) {
  if (count <= ddof) return false;
  const double mean = zuna::BufferedSum(filled) / static_cast<double>(count);  // (0 / 0: NaN, no overflow)
  return std::any_of(filled.begin(), filled.end(), [mean](double x) { return SquareOverflows(mean - x); });
}

}  // namespace

arrow::Result<bool> PythonVarianceOverflows(const std::shared_ptr<arrow::ChunkedArray>& values,
                                             const zuna::GroupIds* groups, int64_t ddof) {
  if (values->type()->id() != arrow::Type::DOUBLE) return false;
  ARROW_ASSIGN_OR_RAISE(auto one, zuna::OneChunk(values));
  const auto& doubles = static_cast<const arrow::DoubleArray&>(*one);
  const auto filled_at = [&](int64_t row) { return doubles.IsValid(row) ? doubles.Value(row) : 0.0; };
  std::vector<double> filled;
  if (groups == nullptr) {
    filled.reserve(static_cast<size_t>(doubles.length()));
    for (int64_t row = 0; row < doubles.length(); ++row) filled.push_back(filled_at(row));
    return GroupVarianceOverflows(filled, doubles.length() - doubles.null_count(), ddof);
  }
  if (groups->ids == nullptr || groups->ids->length() != doubles.length()) {
    return arrow::Status::Invalid("one group id per row expected");
  }
  const zuna::GroupRows rows = zuna::MakeGroupRows(*groups);
  for (size_t g = 0; g + 1 < rows.offsets.size(); ++g) {
    filled.clear();
    int64_t count = 0;
    for (int64_t i = rows.offsets[g]; i < rows.offsets[g + 1]; ++i) {
      const int64_t row = rows.rows[static_cast<size_t>(i)];
      filled.push_back(filled_at(row));
      count += doubles.IsValid(row) ? 1 : 0;
    }
    if (GroupVarianceOverflows(filled, count, ddof)) return true;
  }
  return false;
}

arrow::Status PlaceAnswers(const AnsweredSlots& slots, std::vector<std::shared_ptr<arrow::ChunkedArray>>& aggregated) {
  for (const auto& [slot, answer] : slots.answers) {
    if (slot >= aggregated.size() || aggregated[slot]->length() != answer->Length()) {
      return arrow::Status::Invalid("ValueError: pandas' groups differ from the group-by's");
    }
    ARROW_ASSIGN_OR_RAISE(aggregated[slot], answer->ToChunkedArray());
  }
  return arrow::Status::OK();
}

std::shared_ptr<ZunaTable> WithAnswerMarkers(const AnsweredSlots& slots,
                                             const std::vector<std::shared_ptr<arrow::ChunkedArray>>& aggregated,
                                             const std::shared_ptr<ZunaTable>& table) {
  if (slots.markers.empty() && slots.answers.empty()) return table;
  ZunaTable::Columns columns;
  for (const auto& column : table->data_columns) {
    std::shared_ptr<Column> marked = column;
    const auto* values = dynamic_cast<const ChunkedArrayColumn*>(column.get());
    const auto holds = [&](size_t slot) {
      return values != nullptr && slot < aggregated.size() && values->data == aggregated[slot];
    };
    for (const auto& [slot, marker] : slots.markers) {
      if (holds(slot)) marked = MarkedMissing(column, marker);
    }
    // (pandas' answer as it came: its dtype, objects or not, and its marker)
    for (const auto& [slot, answer] : slots.answers) {
      if (holds(slot)) marked = answer->Rename(column->name);
    }
    columns.push_back(std::move(marked));
  }
  return table->WithDataColumns(std::move(columns));
}

}  // namespace zunabe::groupby
