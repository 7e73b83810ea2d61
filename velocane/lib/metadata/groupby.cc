/*
 * Plans a group-by aggregation from column metadata alone: which columns are keys, which are
 * aggregated by which functions, and what the outputs are called. Planning checks the request's
 * shape, chooses one naming scheme, resolves keys and selection, and then lists the targets; the
 * first failing step decides the error. The finished plan can be checked for clashing key names,
 * reordered to follow the selection, or turned into result metadata. Group sizes take a separate
 * path with a single target that belongs to no data column.
 */
#include "velocane/lib/metadata/groupby.h"

#include <algorithm>
#include <exception>

namespace velocane {
namespace {

using KeyColumn = GroupByAggPlan::KeyColumn;
using TargetColumn = GroupByAggPlan::TargetColumn;
using Names = std::vector<std::shared_ptr<ColumnName>>;

// How output names are made from a column name and its functions.
enum class NameType { ColumnAndFunc = 0, Column = 1, Func = 2, Relabel = 3 };

// Column and Relabel give one name whatever the functions are, while the other two give one per
// function. For column a with sum and max, ColumnAndFunc gives a extended by sum and a extended by
// max, and Func gives just sum and max.
Names getOutputDataColumnNames(NameType type, std::shared_ptr<ColumnName> name,
                               const VectorOrScalarOf<std::string>& funcs) {
  Names names;
  switch (type) {
    case NameType::ColumnAndFunc:
      for (const auto& func : funcs.values) names.push_back(name->Append(func));
      break;
    case NameType::Func:
      for (const auto& func : funcs.values) names.push_back(ColumnName::Single(func));
      break;
    case NameType::Column:
    case NameType::Relabel:
      names.push_back(std::move(name));
      break;
  }
  return names;
}

// A label as Python's repr() shows it in pandas' messages: a multi-level label as its tuple.
std::string PythonRepr(const ColumnName& name) {
  if (name.IsSingleLevel()) return name.ToString();
  std::string text = "(";
  for (size_t i = 0; i < name.levels().values.size(); ++i) {
    text += (i > 0 ? ", " : "") + ToString(name.levels().values[i]);
  }
  // Python writes a tuple of one element with a trailing comma, as in (x,).
  return text + (name.LevelCount() == 1 ? ",)" : ")");
}

// ... and as its str(): a text without quotes.
std::string PythonStr(const ColumnName& name) {
  const auto* scalar = name.IsSingleLevel() && name.LevelCount() == 1
                           ? std::get_if<std::shared_ptr<Scalar>>(&name.levels().values[0])
                           : nullptr;
  // Only a valid string scalar in a one-level name may reach the unsafe getter; nulls, numbers and
  // multi-level labels fall back to the repr.
  if (scalar != nullptr && (*scalar)->is_valid && (*scalar)->type() == Scalar::Type::String) {
    return name.GetSingleLevelStringUnsafe();
  }
  return PythonRepr(name);
}

// The labels' reprs joined by ", ", each once, in the order given.
std::string JoinDistinct(const Names& names) {
  std::vector<std::string> texts;
  for (const auto& name : names) {
    std::string text = PythonRepr(*name);
    // Labels are compared by their printed text, and the linear search keeps the order of first
    // appearance.
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
  }
  std::string joined;
  for (const auto& text : texts) joined += (joined.empty() ? "" : ", ") + text;
  return joined;
}

// The selected columns; pandas names a missing column of a series selection by its str(), those of a
// list selection by their reprs.
Result<std::vector<int32_t>> getSelectedColumnIndices(
    const Metadata& metadata, const VectorOrScalarOf<std::shared_ptr<ColumnName>>& selector) {
  std::vector<int32_t> selected;
  Names missing;
  for (const auto& name : selector.values) {
    const auto positions = FindColumnIndicesByName(metadata.dataColumns, name, false);
    if (positions.empty()) missing.push_back(name);
    // One label may match several columns, and all their positions are taken. Positions follow the
    // selector's order, and a label selected twice contributes its positions twice.
    selected.insert(selected.end(), positions.begin(), positions.end());
  }
  if (missing.empty()) return selected;
  if (selector.is_scalar) return Status::Error("KeyError: Column not found: " + PythonStr(*missing[0]));
  return Status::Error("KeyError: Columns not found: " + JoinDistinct(missing));
}

bool Contains(const std::vector<int32_t>& positions, int32_t p) {
  return std::find(positions.begin(), positions.end(), p) != positions.end();
}

// Step 1: the shape of the request.
Status CheckRequestShape(const std::vector<VectorOrScalarOf<std::string>>& funcs,
                         const Names& columns, const Names& relabels,
                         const VectorOrScalarOf<std::shared_ptr<ColumnName>>* selector) {
  // Passing these checks gives the planner what it indexes by: funcs[0] exists when no columns are
  // named, and otherwise funcs, columns and any relabels run in parallel.
  if (columns.empty()) {
    // (an empty dictionary of columns: pandas concatenates no aggregates)
    if (funcs.empty()) return Status::Error("ValueError: No objects to concatenate");
    if (funcs.size() != 1) return Status::Error("multiple funcs are given when columns is empty");
    if (!relabels.empty()) return Status::Error("relabels is not empty when columns is empty");
    return Status::OK();
  }
  if (funcs.size() != columns.size()) {
    return Status::Error(
        "size of funcs is different from that of columns when columns is not empty");
  }
  if (!relabels.empty()) {
    if (relabels.size() != columns.size()) {
      return Status::Error("size of columns is different from that of relabels");
    }
    for (const auto& entry : funcs) {
      // A relabel supplies one output name, so its column must have exactly one function. The
      // count is tested, not is_scalar, so a list of one function passes.
      if (entry.values.size() != 1) {
        return Status::Error("funcs is not a scalar when relabel is used");
      }
    }
  }
  if (selector != nullptr && selector->is_scalar) {
    return Status::Error("SpecificationError: nested renamer is not supported");
  }
  return Status::OK();
}

// Step 2: the group size count. Labels as pandas 2.x gives them: with `as_index` the size
// column is unnamed; without it the size column is 'size' and multi-level key names become
// tuple labels of a flat column index.
Status PlanSize(const std::shared_ptr<Metadata>& metadata, const Names& keys, bool as_index,
                GroupByAggPlan& plan) {
  // Keys are required only on this path; MakeGroupByKeyColumns itself returns an empty list for no
  // keys.
  if (keys.empty()) return Status::Error("ValueError: No group keys passed!");
  auto key_columns = MakeGroupByKeyColumns(metadata, keys, as_index, false);
  if (!key_columns.has_value()) return internal::_getStatus(key_columns);
  plan.keys = std::move(*key_columns);
  if (!as_index) {
    for (auto& key : plan.keys) {
      if (key.name->IsSingleLevel()) continue;
      // When the conversion yields null, the key keeps its multi-level name.
      if (auto flat = key.name->ToSingleLevel()) key.name = std::move(flat);
    }
  }
  plan.column_index_names = ColumnName::None();
  // The index -1 refers to no data column, so code that looks up a target's column must handle it
  // first.
  plan.targets.emplace_back(-1, VectorOrScalarOf<std::string>(std::string("size")),
                            Names{as_index ? ColumnName::None() : ColumnName::Single("size")});
  return Status::OK();
}

}  // namespace

// Gives, for each selected position in order, the numbers of the targets that aggregate it. With
// selected columns 2, 0 and targets on columns 0, 2 the result is 1, 0. A position selected twice
// repeats its targets, and without a selection the result is empty.
std::vector<int32_t> GroupByAggPlan::MakeReorder() const {
  std::vector<int32_t> order;
  if (!selected_columns) return order;
  for (int32_t position : *selected_columns) {
    for (size_t t = 0; t < targets.size(); ++t) {
      if (targets[t].index == position) order.push_back(static_cast<int32_t>(t));
    }
  }
  return order;
}

Result<std::vector<KeyColumn>> MakeGroupByKeyColumns(const std::shared_ptr<Metadata>& metadata,
                                                     const Names& keys, bool as_index,
                                                     bool append_empty_level) {
  std::vector<KeyColumn> key_columns;
  key_columns.reserve(keys.size());
  for (const auto& key : keys) {
    // Both places are searched before deciding, because a key found in both may be ambiguous. A
    // negative position means not found, while a missing value is an error to pass on.
    const auto data = FindSingleColumnIndexByName(metadata->dataColumns, key, false);
    if (!data.has_value()) return internal::_getStatus(data);
    const auto index = FindSingleColumnIndexByName(metadata->indexColumns, key, false);
    if (!index.has_value()) return internal::_getStatus(index);
    const int d = *data, x = *index;
    if (d < 0 && x < 0) return Status::Error("KeyError: " + PythonRepr(*key));
    if (d >= 0 && x >= 0) {
      // Only a one-level null label may match both an index level and a data column. For a
      // multi-level or non-scalar label level stays null, and that counts as ambiguous too.
      const auto* level = key->IsSingleLevel() && key->LevelCount() == 1
                              ? std::get_if<std::shared_ptr<Scalar>>(&key->levels().values[0])
                              : nullptr;
      if (level == nullptr || (*level)->is_valid) {
        return Status::Error("ValueError: '" + PythonStr(*key) +
                             "' is both an index level and a column label, which is ambiguous.");
      }
    }
    // When a null label matched both, the data column wins.
    const bool is_data = d >= 0;
    const auto& found = is_data ? metadata->dataColumns[d] : metadata->indexColumns[x];
    std::shared_ptr<ColumnName> name = key;
    // With as_index the key keeps the label the caller gave; otherwise it takes the stored name,
    // since it becomes a data column. The empty text is appended when target names are extended by
    // a function, so that both kinds of name grow alike.
    if (!as_index) name = append_empty_level ? found->name->Append("") : found->name;
    key_columns.push_back({is_data, is_data ? d : x, std::move(name)});
  }
  return key_columns;
}

Result<GroupByAggPlan> MakeGroupByAggPlan(
    const std::shared_ptr<Metadata>& metadata, const Names& keys,
    const std::vector<VectorOrScalarOf<std::string>>& funcs, const Names& columns,
    const Names& relabels, const VectorOrScalarOf<std::shared_ptr<ColumnName>>* selector,
    bool as_index, bool dropna, bool sort) {
  if (Status shape = CheckRequestShape(funcs, columns, relabels, selector); !shape.ok()) {
    return shape;
  }
  GroupByAggPlan plan;
  plan.as_index = as_index;
  plan.dropna = dropna;
  plan.sort = sort;

  // funcs[0] is read only when no columns are named, where the shape check has ensured one entry.
  // A list holding just "size" is not a size count and follows the general path.
  const bool size_count = columns.empty() && funcs[0].is_scalar && funcs[0].values.size() == 1 &&
                          funcs[0].values[0] == "size";
  NameType type = NameType::ColumnAndFunc;
  if (size_count) {
    if (Status size = PlanSize(metadata, keys, as_index, plan); !size.ok()) return size;
  } else {
    const bool all_scalar = std::all_of(funcs.begin(), funcs.end(),
                                        [](const auto& entry) { return entry.is_scalar; });
    // The order of these tests sets the precedence. Relabels win over everything; then sum for a
    // and max for b keep the plain names a and b. A single list among the entries makes all_scalar
    // false, so every output name then includes its function, unless one series was selected and
    // the function name alone is enough.
    if (!relabels.empty()) {
      type = NameType::Relabel;
    } else if (all_scalar) {
      type = NameType::Column;
    } else if (selector != nullptr && selector->is_scalar) {
      type = NameType::Func;
    }
    auto key_columns =
        MakeGroupByKeyColumns(metadata, keys, as_index, type == NameType::ColumnAndFunc);
    if (!key_columns.has_value()) return internal::_getStatus(key_columns);
    plan.keys = std::move(*key_columns);
    switch (type) {
      case NameType::ColumnAndFunc:
        // The names of the column index gain a null entry to match the function added to each
        // output name.
        plan.column_index_names = metadata->column_index_names->Append(Scalar::Null());
        break;
      case NameType::Column:
        plan.column_index_names = metadata->column_index_names;
        break;
      case NameType::Func:
      case NameType::Relabel:
        plan.column_index_names = ColumnName::None();
        break;
    }
  }

  // Resolved after the keys, so a missing key is reported before a missing selected column, and
  // before the targets, which are filtered by it.
  if (selector != nullptr) {
    auto selected = getSelectedColumnIndices(*metadata, *selector);
    if (!selected.has_value()) return internal::_getStatus(selected);
    plan.selected_columns = std::move(*selected);
  }
  if (size_count) {
    // The size of one selected column is a series under that column's name.
    if (as_index && selector != nullptr && selector->is_scalar && plan.selected_columns->size() == 1) {
      plan.targets[0].output_names[0] = metadata->dataColumns[static_cast<size_t>(plan.selected_columns->front())]->name;
    }
    return plan;
  }

  const auto& data = metadata->dataColumns;
  if (columns.empty()) {
    // Targets are listed in the order of the data columns, not of the selection; MakeReorder
    // recovers the selected order.
    for (int32_t p = 0; p < static_cast<int32_t>(data.size()); ++p) {
      // An explicit selection decides alone, so a key column that was selected is aggregated too.
      // Without one, the key columns are left out. The is_data test matters because index
      // positions are numbered separately: a key at index level 0 must not exclude data column 0.
      if (plan.selected_columns) {
        if (!Contains(*plan.selected_columns, p)) continue;
      } else if (std::any_of(plan.keys.begin(), plan.keys.end(),
                             [p](const KeyColumn& key) { return key.is_data && key.index == p; })) {
        continue;
      }
      plan.targets.emplace_back(p, funcs[0],
                                getOutputDataColumnNames(type, data[p]->name, funcs[0]));
    }
    return plan;
  }
  std::vector<int32_t> found_positions;
  Names missing;
  for (const auto& column : columns) {
    const auto found = FindSingleColumnIndexByName(data, column, false);
    if (!found.has_value()) return internal::_getStatus(found);
    // A column that exists but lies outside the selection is reported as missing as well.
    if (*found < 0 || (plan.selected_columns && !Contains(*plan.selected_columns, *found))) {
      missing.push_back(column);
    }
    // Negative positions are stored too, keeping this list parallel to columns; the error return
    // below ensures that none is used to index data.
    found_positions.push_back(*found);
  }
  if (!missing.empty()) {
    // Sorting comes before joining because JoinDistinct keeps the order it is given: missing z, b,
    // z is reported as b, z.
    std::stable_sort(missing.begin(), missing.end(),
                     [](const auto& a, const auto& b) { return *a < *b; });
    return Status::Error("KeyError: Column(s) [" + JoinDistinct(missing) + "] do not exist");
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    const int32_t p = found_positions[i];
    Names output_names = relabels.empty()
                             ? getOutputDataColumnNames(type, data[p]->name, funcs[i])
                             : Names{relabels[i]};
    // A column named twice gets two targets, each with its own functions and names.
    plan.targets.emplace_back(p, funcs[i], std::move(output_names));
  }
  return plan;
}

Status CheckGroupKeysInsertable(const GroupByAggPlan& plan) {
  // With as_index the keys form the index and are not inserted among the output columns.
  if (plan.as_index) return Status::OK();
  std::vector<std::string> present, inserted;
  for (const auto& target : plan.targets) {
    for (const auto& name : target.output_names) present.push_back(name->ToString());
  }
  // Going backwards decides which clash is reported: for keys a, b, a, b the second b met is the
  // first repeat, so the message names b.
  for (auto key = plan.keys.rbegin(); key != plan.keys.rend(); ++key) {
    const std::string text = key->name->ToString();
    // A key whose text equals an output name is skipped and not recorded, so even two such keys
    // raise no error here.
    if (std::find(present.begin(), present.end(), text) != present.end()) continue;
    if (std::find(inserted.begin(), inserted.end(), text) != inserted.end()) {
      return Status::Error("ValueError: cannot insert " + PythonStr(*key->name) + ", already exists");
    }
    inserted.push_back(text);
  }
  return Status::OK();
}

// A null result means that no metadata could be predicted. It covers every cause alike: an older
// pandas without named columns, a request the planner refuses, any column selection, or an
// exception.
std::shared_ptr<Metadata> GroupByAggregateMetadata(
    const std::shared_ptr<Metadata>& metadata, const Names& keys,
    const std::vector<VectorOrScalarOf<std::string>>& funcs, const Names& columns,
    const Names& relabels, const VectorOrScalarOf<std::shared_ptr<ColumnName>>* selector,
    bool as_index, bool pd_version_under2) {
  if (pd_version_under2 && columns.empty()) return nullptr;
  try {
    // The two false values stand for dropna and sort, which the planner only stores, so they do
    // not affect the labels.
    const auto plan = MakeGroupByAggPlan(metadata, keys, funcs, columns, relabels, selector,
                                         as_index, false, false);
    if (!plan.has_value() || plan->selected_columns) return nullptr;
    Metadata::Columns data_columns, index_columns;
    // The reference picks where keys go. In either case they are added before the targets, so
    // without as_index they become the leading data columns.
    auto& key_columns = as_index ? index_columns : data_columns;
    // Without as_index the result has a single unnamed index column.
    if (!as_index) index_columns.push_back(std::make_shared<ColumnMetadata>(ColumnName::None()));
    for (const auto& key : plan->keys) {
      key_columns.push_back(std::make_shared<ColumnMetadata>(key.name));
    }
    for (const auto& target : plan->targets) {
      for (const auto& name : target.output_names) {
        data_columns.push_back(std::make_shared<ColumnMetadata>(name));
      }
    }
    // The last argument is true only with as_index and at least two keys, as no other case gives
    // more than one index column.
    return std::make_shared<Metadata>(data_columns, index_columns, plan->column_index_names,
                                      index_columns.size() > 1);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace velocane
