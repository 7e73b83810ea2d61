// The merge of one table on its index levels against another on key columns.
#include <algorithm>
#include <utility>

#include <arrow/api.h>

#include "velocane/backends/zuna/join/join.h"
#include "velocane/backends/zuna/join/join_kernel.h"

namespace zunabe {
namespace internal {
namespace {

using arrow::acero::JoinType;

// A table's index columns: those matching one of `names`, or all of them without names.
struct ForEachColumns {
  ColumnVector columns;
  std::shared_ptr<ZunaTable> table;

  ForEachColumns(std::shared_ptr<ZunaTable> t, const ColumnNames& names) : table(std::move(t)) {
    if (names.empty()) {
      columns = table->index_columns;
      return;
    }
    for (const auto& column : table->index_columns) {
      for (const auto& name : names) {
        if (!FindColumnsByName({column}, name, false).empty()) {
          columns.push_back(column);
          break;
        }
      }
    }
  }
};

bool AnyNulls(const ColumnVector& columns) {
  for (const auto& column : columns) {
    if (column->NullCount() > 0) return true;
  }
  return false;
}

ColumnVector Unnamed(ColumnVector columns) {
  for (auto& column : columns) column = column->Rename(NullScalarName());
  return columns;
}

}  // namespace

arrow::Result<IndexColumnsJoin> join_leftidx_righton_impl(
    const std::shared_ptr<ZunaTable>& first, const std::shared_ptr<ZunaTable>& second,
    const std::shared_ptr<Column>& first_mask, const std::shared_ptr<Column>& second_mask, JoinType how,
    const ColumnNames& keys, const std::optional<std::string>& first_suffix,
    const std::optional<std::string>& second_suffix, const JoinOptions& options, bool second_is_left) {
  const ForEachColumns first_index(first, {});
  const ForEachColumns second_index(second, {});
  const size_t first_data = first->data_columns.size();
  const size_t second_data = second->data_columns.size();
  // The caller words the pandas error; pairs are formed level by level.
  if (keys.size() != first_index.columns.size()) {
    return arrow::Status::Invalid("join: ", keys.size(), " keys against ", first_index.columns.size(),
                                  " index levels");
  }

  ColumnVector first_list = ConcatColumnVectors(first->data_columns, first_index.columns);
  ColumnVector second_list = ConcatColumnVectors(second->data_columns, second_index.columns);
  std::vector<uint32_t> first_keys, second_keys;
  for (size_t j = 0; j < keys.size(); ++j) {
    first_keys.push_back(static_cast<uint32_t>(first_data + j));
    const std::vector<int> found = FindColumnIndicesByName(second_list, keys[j]);
    if (found.empty()) return arrow::Status::Invalid("KeyError: ", keys[j]->ToString());
    if (found.size() > 1) return arrow::Status::Invalid("key is not unique: ", keys[j]->ToString());
    second_keys.push_back(static_cast<uint32_t>(found.front()));
  }

  const bool outer_left = how == JoinType::LEFT_OUTER || how == JoinType::FULL_OUTER;
  for (size_t j = 0; j < keys.size(); ++j) {
    auto& f = first_list[first_keys[j]];
    auto& s = second_list[second_keys[j]];
    ARROW_RETURN_NOT_OK(checkFloat16Indexes(f, s));
    ARROW_RETURN_NOT_OK(decodeDictionaryIfRequired(f, s));
    if (f->Type()->Equals(*s->Type())) continue;
    ARROW_ASSIGN_OR_RAISE(auto common, determineCommonType(f->Type(), s->Type()));
    ARROW_ASSIGN_OR_RAISE(auto cast_f, castColumn(f, common));
    ARROW_ASSIGN_OR_RAISE(auto cast_s, castColumn(s, common));
    if (outer_left) {
      f = std::move(cast_f);
      s = std::move(cast_s);
    } else {
      first_keys[j] = static_cast<uint32_t>(first_list.size());
      first_list.push_back(std::move(cast_f));
      second_keys[j] = static_cast<uint32_t>(second_list.size());
      second_list.push_back(std::move(cast_s));
    }
  }

  zuna::JoinOptions join_options = makeJoinOptions();
  // An outer join led by the second table sorts its keys after the join, so that equal keys
  // keep the second table's row order.
  const bool sort_after = how == JoinType::FULL_OUTER && second_is_left;
  join_options.row_order = sort_after || (how == JoinType::INNER && second_is_left)
                               ? zuna::JoinOptions::RightFirst
                               : MergeRowOrder(how);
  const size_t pairs = keys.size();
  bool folded = false;
  if (outer_left) {
    for (uint32_t k : second_keys) folded = folded || k >= second_data;
    join_options.merge_keys.assign(pairs, folded || how == JoinType::FULL_OUTER);
    if (folded) {
      // The copies keep the right key values unfolded.
      for (size_t j = 0; j < pairs; ++j) {
        first_keys.push_back(static_cast<uint32_t>(first_list.size()));
        first_list.push_back(first_list[first_keys[j]]);
        second_keys.push_back(static_cast<uint32_t>(second_list.size()));
        second_list.push_back(second_list[second_keys[j]]);
        join_options.merge_keys.push_back(false);
      }
    }
  }
  ARROW_RETURN_NOT_OK(joinColumns(first_list, second_list, first_mask, second_mask, first_keys,
                                  second_keys, how, &join_options, /*drop_merged_right_keys=*/false));

  if (sort_after) {
    ColumnVector all = ConcatColumnVectors(first_list, second_list);
    std::vector<int> sort_keys(first_keys.begin(), first_keys.begin() + static_cast<std::ptrdiff_t>(pairs));
    ARROW_ASSIGN_OR_RAISE(all, SortColumns(all, sort_keys, std::vector<bool>(pairs, true), /*nulls_at_end=*/true));
    const auto split = all.begin() + static_cast<std::ptrdiff_t>(first_list.size());
    first_list.assign(all.begin(), split);
    second_list.assign(split, all.end());
  }
  ColumnVector index, extra;
  if (folded) {
    const ColumnVector copies(second_list.end() - static_cast<std::ptrdiff_t>(pairs), second_list.end());
    if (AnyNulls(copies)) {
      index = Unnamed(copies);
      extra.assign(second_list.begin() + static_cast<std::ptrdiff_t>(second_data),
                   second_list.begin() + static_cast<std::ptrdiff_t>(second_data + second_index.columns.size()));
    }
  }
  if (index.empty()) {
    if (second->num_rows > 0) {
      index.assign(second_list.begin() + static_cast<std::ptrdiff_t>(second_data),
                   second_list.begin() + static_cast<std::ptrdiff_t>(second_data + second_index.columns.size()));
      if (AnyNulls(index)) index = Unnamed(std::move(index));
    } else {
      index.assign(first_list.begin() + static_cast<std::ptrdiff_t>(first_data),
                   first_list.begin() + static_cast<std::ptrdiff_t>(first_data + first_index.columns.size()));
    }
  }
  ColumnVector first_columns(first_list.begin(), first_list.begin() + static_cast<std::ptrdiff_t>(first_data));
  ColumnVector second_columns;
  for (size_t i = 0; i < second_data; ++i) {
    const auto key = std::find(second_keys.begin(), second_keys.begin() + static_cast<std::ptrdiff_t>(pairs),
                               static_cast<uint32_t>(i));
    if (key != second_keys.begin() + static_cast<std::ptrdiff_t>(pairs) && outer_left) {
      const size_t j = static_cast<size_t>(key - second_keys.begin());
      second_columns.push_back(first_list[first_keys[j]]->Rename(second_list[i]->name));
    } else {
      second_columns.push_back(second_list[i]);
    }
  }
  ARROW_RETURN_NOT_OK(addSuffix(first_columns, second_columns, first_suffix, second_suffix, options));
  return IndexColumnsJoin{std::move(index), std::move(extra), std::move(first_columns),
                          std::move(second_columns)};
}

}  // namespace internal
}  // namespace zunabe
