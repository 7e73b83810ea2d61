// Group-by aggregation planning: which columns are the keys and under which names they appear,
// which columns are aggregated with which functions under which output names, and the names of
// the result's column-index levels, by pandas rules.
#ifndef VELOCANE_LIB_METADATA_GROUPBY_H_
#define VELOCANE_LIB_METADATA_GROUPBY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velocane/lib/column_name.h"
#include "velocane/lib/metadata/metadata.h"
#include "velocane/lib/metadata/status.h"

namespace velocane {

struct GroupByAggPlan {
  struct KeyColumn {
    bool is_data;   // a data column of the input, else an index column
    int32_t index;  // among the input's data or index columns
    std::shared_ptr<ColumnName> name;  // in the result
  };

  struct TargetColumn {
    TargetColumn(int32_t index, VectorOrScalarOf<std::string> funcs,
                 std::vector<std::shared_ptr<ColumnName>> output_names)
        : index(index), funcs(std::move(funcs)), output_names(std::move(output_names)) {}

    int32_t index;  // the aggregated data column; -1 for the group size, which reads none
    VectorOrScalarOf<std::string> funcs;
    std::vector<std::shared_ptr<ColumnName>> output_names;  // one per function of a list
  };

  // For each position of `selected_columns` in order, the positions of the targets that read
  // it, in target order; empty without `selected_columns`.
  std::vector<int32_t> MakeReorder() const;

  bool as_index = true;
  bool dropna = true;
  bool sort = true;
  std::vector<KeyColumn> keys;
  std::vector<TargetColumn> targets;
  std::shared_ptr<ColumnName> column_index_names;
  // Present exactly when the request had a selector: the data positions it names, in order.
  std::optional<std::vector<int32_t>> selected_columns;
};

// Checks a group-by aggregation request against the input's metadata and plans it. `selector`
// is null without a selection on the group-by object.
Result<GroupByAggPlan> MakeGroupByAggPlan(
    const std::shared_ptr<Metadata>& metadata, const std::vector<std::shared_ptr<ColumnName>>& keys,
    const std::vector<VectorOrScalarOf<std::string>>& funcs,
    const std::vector<std::shared_ptr<ColumnName>>& columns,
    const std::vector<std::shared_ptr<ColumnName>>& relabels,
    const VectorOrScalarOf<std::shared_ptr<ColumnName>>* selector, bool as_index, bool dropna,
    bool sort);

// Whether the key columns of an aggregation without an index can stand beside its result, as
// pandas inserts them: last key first, each that no result column names; a key named twice is
// pandas' "ValueError: cannot insert <key>, already exists".
Status CheckGroupKeysInsertable(const GroupByAggPlan& plan);

// The key columns: a data column or an index level per key. Names are the keys as given with
// `as_index`, else the found columns' names (with an empty-text level appended when asked).
Result<std::vector<GroupByAggPlan::KeyColumn>> MakeGroupByKeyColumns(
    const std::shared_ptr<Metadata>& metadata, const std::vector<std::shared_ptr<ColumnName>>& keys,
    bool as_index, bool append_empty_level);

// The metadata of a group-by aggregation's result; null when it cannot be inferred (an invalid
// request, a selector, or pandas below 2 with empty columns).
std::shared_ptr<Metadata> GroupByAggregateMetadata(
    const std::shared_ptr<Metadata>& metadata, const std::vector<std::shared_ptr<ColumnName>>& keys,
    const std::vector<VectorOrScalarOf<std::string>>& funcs,
    const std::vector<std::shared_ptr<ColumnName>>& columns,
    const std::vector<std::shared_ptr<ColumnName>>& relabels,
    const VectorOrScalarOf<std::shared_ptr<ColumnName>>* selector, bool as_index,
    bool pd_version_under2);

}  // namespace velocane

#endif  // VELOCANE_LIB_METADATA_GROUPBY_H_
