/*
 * Plans which input columns a selection picks and what they are called afterwards, and derives new
 * metadata from such plans, from renames and from duplicate removal. A single scalar name over a
 * multi-level column index takes its own path, where levels may be dropped; other requests keep
 * the full names. Planning lets exceptions through, while the functions that return metadata catch
 * them and answer null.
 */
#include "velocane/lib/metadata/projection.h"

#include <exception>

namespace velocane {
namespace {

bool IsTupleLevel(const ColumnName& name) {
  // The count is tested first so that `values[0]` is read just for a name with one level.
  return name.LevelCount() == 1 &&
         std::holds_alternative<std::vector<ColumnNameLevel>>(name.levels().values[0]);
}

// One name on its own over a multi-level column index.
ProjectionResult ProjectOneName(const Metadata& metadata, const std::shared_ptr<ColumnName>& name) {
  const auto& input_names = metadata.column_index_names;
  const int levels = input_names->LevelCount();
  const auto positions = FindColumnIndicesByName(metadata.dataColumns, name, false);
  // A multi-level name counts like the tuple of its levels.
  const bool whole_key = !name->IsSingleLevel() || IsTupleLevel(*name);
  // `given` is the number of levels the key spells out: 1 for a plain label, 2 for the tuple (a,
  // b) or for a two-level name.
  int given = 1;
  if (!name->IsSingleLevel()) {
    given = name->LevelCount();
  } else if (IsTupleLevel(*name)) {
    const auto& elements = std::get<std::vector<ColumnNameLevel>>(name->levels().values[0]);
    given = static_cast<int>(elements.size());
  }

  ProjectionResult result;
  // The group exists even when nothing matches; `ProjectMetadata` recognises a missing name by its
  // emptiness.
  auto& group = result.columns.emplace_back();
  if (given > levels) {  // no label has that many levels
    result.column_index_names = input_names;
    return result;
  }
  // Names the result after the request itself. The tuple (a, b) is a single level, so one
  // column-index name is kept; a two-level name keeps two.
  const auto keep_request = [&] {
    result.column_index_names =
        SliceColumnName(input_names, 0, name->LevelCount(), !name->IsSingleLevel());
    for (int32_t p : positions) group.push_back({p, name});
  };
  if (whole_key && given == levels) {
    keep_request();
  } else if (positions.size() == 1 && given < levels &&
             metadata.dataColumns[positions[0]]->name->EndsWithEmptyString(given)) {
    // Dropping the one existing level would leave a name with none, so the full names stay.
    keep_request();
  } else if (levels == 1) {
    result.column_index_names = input_names;
    for (int32_t p : positions) group.push_back({p, metadata.dataColumns[p]->name});
  } else {
    // Here `given` is less than `levels`, so at least one level remains. Selecting "a" from (a, x)
    // and (a, y) gives x and y, with the column-index names cut from level 1 onward.
    result.column_index_names = SliceColumnName(input_names, given, levels - given, false);
    for (int32_t p : positions) {
      group.push_back({p, metadata.dataColumns[p]->name->DropLevels(given)});
    }
  }
  return result;
}

}  // namespace

ProjectionResult MakeProjectionResult(const std::shared_ptr<Metadata>& metadata,
                                      const VectorOrScalarOf<std::shared_ptr<ColumnName>>& names) {
  const bool multi_level_index = metadata->IsMultiLevelColumnIndex();
  if (names.is_scalar && multi_level_index && names.values.size() == 1) {
    return ProjectOneName(*metadata, names.values[0]);
  }

  ProjectionResult result;
  result.column_index_names = metadata->column_index_names;
  // Copies the pointer, so replacing a tuple by its multi-level form below leaves the caller's
  // list untouched.
  for (auto name : names.values) {
    if (multi_level_index && name->IsSingleLevel() && IsTupleLevel(*name)) {
      name = name->ToMultiLevel();
    }
    // Added before the lookup, so group i belongs to name i even without a match. A name requested
    // twice selects its columns twice.
    auto& group = result.columns.emplace_back();
    for (int32_t p : FindColumnIndicesByName(metadata->dataColumns, name, false)) {
      group.push_back({p, metadata->dataColumns[p]->name});
    }
  }
  return result;
}

std::shared_ptr<Metadata> ProjectMetadata(
    const std::shared_ptr<Metadata>& metadata,
    const VectorOrScalarOf<std::shared_ptr<ColumnName>>& names, bool skip_missing) {
  try {
    const ProjectionResult result = MakeProjectionResult(metadata, names);
    Metadata::Columns columns;
    for (const auto& group : result.columns) {
      if (group.empty() && !skip_missing) return nullptr;
      // Flattens the groups in request order: positions [2], [0, 1] become columns 2, 0, 1.
      for (const auto& column : group) {
        columns.push_back(std::make_shared<ColumnMetadata>(column.name));
      }
    }
    return std::make_shared<Metadata>(columns, metadata->indexColumns, result.column_index_names,
                                      metadata->isMultiLevelRowIndex);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::shared_ptr<Metadata> RenameSpecifiedMetadata(
    const std::shared_ptr<Metadata>& metadata,
    const std::vector<std::shared_ptr<ColumnName>>& from_names,
    const std::vector<std::shared_ptr<ColumnName>>& to_names) {
  if (from_names.size() != to_names.size()) return nullptr;
  try {
    Metadata::Columns columns = metadata->dataColumns;
    for (size_t i = 0; i < from_names.size(); ++i) {
      // Matches against the original names, not the partly renamed `columns`, so a to b together
      // with b to a swaps the two. A name without a match changes nothing.
      for (int32_t p : FindColumnIndicesByName(metadata->dataColumns, from_names[i], false)) {
        columns[p] = std::make_shared<ColumnMetadata>(to_names[i]);
      }
    }
    return metadata->WithDataColumns(columns);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::shared_ptr<Metadata> DropDuplicatesMetadata(const std::shared_ptr<Metadata>& metadata,
                                                 bool ignore_index) {
  if (!ignore_index) return metadata;
  try {
    // The replacement index is one column labelled None.
    const Metadata::Columns default_index = {std::make_shared<ColumnMetadata>(ColumnName::None())};
    return std::make_shared<Metadata>(metadata->dataColumns, default_index,
                                      metadata->column_index_names, metadata->isMultiLevelRowIndex);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace velocane
