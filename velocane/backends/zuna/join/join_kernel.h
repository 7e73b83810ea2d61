// The pandas merge and join of two tables: argument checks, the four roads (index on index,
// columns on columns, an index against columns either way), suffixes and the result table.
#ifndef VELOCANE_BACKENDS_ZUNA_JOIN_KERNEL_H_
#define VELOCANE_BACKENDS_ZUNA_JOIN_KERNEL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <arrow/acero/options.h>
#include <arrow/result.h>
#include <arrow/status.h>

#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/column_name.h"
#include "velocane/lib/metadata/join.h"
#include "zuna/src/zuna/join/join.h"

namespace zunabe {

// The pandas-version switches of a join: all true under the pandas-below-2 switch.
struct JoinOptions {
  // An empty result with at most one index level gets an empty null-typed index and None
  // column-index names.
  bool legacy_empty_index = false;
  // Suffixes that recreate a label already present on the same side are allowed.
  bool allow_duplicate_suffix = false;
  // A joined index level whose two names differ is named None.
  bool unname_differing_keys = false;
  // Data columns show the rows their side lacks as pandas fills them (NaN among objects).
  bool fill_as_nan = true;
  // Where a join carries columns of its own after the data, the first this many data columns of
  // each table are the data.
  size_t left_data_columns = SIZE_MAX, right_data_columns = SIZE_MAX;
};

using ColumnNames = std::vector<std::shared_ptr<velocane::ColumnName>>;

// pandas' merge of `left` and `right` (`how` "inner", "left", "right" or "outer"), rows whose
// mask is false taking no part.
arrow::Result<std::shared_ptr<ZunaTable>> Join(
    const std::shared_ptr<ZunaTable>& left, const std::shared_ptr<ZunaTable>& right,
    const std::shared_ptr<Column>& left_mask, const std::shared_ptr<Column>& right_mask,
    const std::string& how, ColumnNames on, ColumnNames left_on, ColumnNames right_on,
    const std::optional<std::string>& left_suffix, const std::optional<std::string>& right_suffix,
    bool left_index, bool right_index, const JoinOptions& options);

// The labels of `left`'s data columns that name exactly one column of `right`, in left order.
arrow::Result<ColumnNames> getCommonColumns(const std::shared_ptr<ZunaTable>& left,
                                            const std::shared_ptr<ZunaTable>& right);

namespace internal {

// Labels compared by value, as `ColumnName::operator<` orders them.
struct NameLess {
  bool operator()(const std::shared_ptr<velocane::ColumnName>& a,
                  const std::shared_ptr<velocane::ColumnName>& b) const {
    return *a < *b;
  }
};
using OverlapSet = std::set<std::shared_ptr<velocane::ColumnName>, NameLess>;

// pandas' suffixes for the labels both sides carry; absent and empty suffixes differ (an
// absent one leaves its side alone).
arrow::Status addSuffix(ColumnVector& left, ColumnVector& right,
                        const std::optional<std::string>& left_suffix,
                        const std::optional<std::string>& right_suffix, const JoinOptions& options);
// Every level of `columns` found in `overlap` gets `suffix` appended to its text.
arrow::Status addSuffixToColumns(const std::string& suffix, ColumnVector& columns,
                                 const JoinOptions& options, const OverlapSet& overlap);

// The result table of a join: `left` then `right` as data columns over `index`.
arrow::Result<std::shared_ptr<ZunaTable>> makeJoinTable(
    const ColumnVector& index, const ColumnVector& left, const ColumnVector& right,
    const JoinOptions& options, const std::shared_ptr<velocane::ColumnName>& names);

// The merge on key columns, shaped by the join plan of the two tables' metadata.
arrow::Result<std::shared_ptr<ZunaTable>> join_lefton_righton(
    const std::shared_ptr<ZunaTable>& left, const std::shared_ptr<ZunaTable>& right,
    const std::shared_ptr<Column>& left_mask, const std::shared_ptr<Column>& right_mask,
    arrow::acero::JoinType how, const ColumnNames& left_on, const ColumnNames& right_on,
    const std::optional<std::string>& left_suffix, const std::optional<std::string>& right_suffix,
    const JoinOptions& options);

// The merge that `plan` shapes, on `key_count` key pairs. A plan that leaves a pair without a
// left or right column, or shows a pair by a "NotKey" entry, is refused.
arrow::Result<std::shared_ptr<ZunaTable>> executeJoinPlan(
    const velocane::JoinPlan& plan, const std::shared_ptr<ZunaTable>& left,
    const std::shared_ptr<ZunaTable>& right, const std::shared_ptr<Column>& left_mask,
    const std::shared_ptr<Column>& right_mask, arrow::acero::JoinType how, size_t key_count,
    const JoinOptions& options);

// The merge of `first` on its index levels against `second` on the columns `keys`: (result
// index, extra data columns from `second`'s index, `first`'s data, `second`'s data). Rows
// come in pandas' merge order, `second_is_left` telling which table pandas sees on its left.
using IndexColumnsJoin = std::tuple<ColumnVector, ColumnVector, ColumnVector, ColumnVector>;
arrow::Result<IndexColumnsJoin> join_leftidx_righton_impl(
    const std::shared_ptr<ZunaTable>& first, const std::shared_ptr<ZunaTable>& second,
    const std::shared_ptr<Column>& first_mask, const std::shared_ptr<Column>& second_mask,
    arrow::acero::JoinType how, const ColumnNames& keys,
    const std::optional<std::string>& first_suffix,
    const std::optional<std::string>& second_suffix, const JoinOptions& options,
    bool second_is_left);

// The merge of one side's index against the other's key column as pandas merges two columns
// (the same matching, refusals and row order): the index side's one level taken as a column
// under the key's label, the keyed side's index as the result's index. Nothing (the road of
// levels) for several keys or levels, a multi-level column index, or a label both sides hold.
arrow::Result<std::optional<std::shared_ptr<ZunaTable>>> JoinIndexAgainstColumnsAsColumns(
    const std::shared_ptr<ZunaTable>& left, const std::shared_ptr<ZunaTable>& right,
    const std::shared_ptr<Column>& left_mask, const std::shared_ptr<Column>& right_mask,
    arrow::acero::JoinType how, const ColumnNames& keys, const std::optional<std::string>& left_suffix,
    const std::optional<std::string>& right_suffix, const JoinOptions& options, bool index_is_left);

// pandas' merge row order as the library's `row_order`: the left rows for INNER and
// LEFT_OUTER, the right rows for RIGHT_OUTER, the sorted keys for FULL_OUTER.
zuna::JoinOptions::RowOrder MergeRowOrder(arrow::acero::JoinType how);

}  // namespace internal
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_JOIN_KERNEL_H_
