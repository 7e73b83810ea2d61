// pandas' merge of two tables: the argument checks and the choice of road.
#include "velocane/backends/zuna/join/join_kernel.h"

#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/table/arrow_result.h"
#include "velocane/backends/zuna/join/index_join_name.h"
#include "velocane/backends/zuna/join/join.h"
#include "velocane/backends/zuna/table/tracing.h"
#include "velocane/lib/metadata/join.h"
#include "vevo_runtime/lib/runtime/tracing/tracing.h"

namespace zunabe {
namespace {

#define JOIN_LOG(level) LUMO_LOG_AT("velocane/backends/zuna/join_kernel", level)

using arrow::acero::JoinType;

// Every refusal in this file is an Invalid status, so only the "MergeError: " or "ValueError: " at
// the head of the text tells the kinds apart. Keep the prefix when rewording a message.
arrow::Status MergeError(const std::string& text) { return arrow::Status::Invalid("MergeError: ", text); }

// A table without column index names counts as 0 levels, so two such tables pass the level check
// in Join, while one without names against one with a single level is refused.
int LevelCount(const std::shared_ptr<velocane::ColumnName>& names) {
  return names == nullptr ? 0 : names->LevelCount();
}

// pandas' checks of the key arguments, in its order; `left_on` and `right_on` take `on`.
arrow::Status CheckKeyArguments(const ColumnNames& on, ColumnNames& left_on, ColumnNames& right_on,
                                bool left_index, bool right_index) {
  // `on` excludes every other key argument. The left_on/right_on test must come before the
  // assignment below, which would overwrite what the caller passed.
  if (!on.empty()) {
    if (!left_on.empty() || !right_on.empty()) {
      return MergeError(
          "Can only pass argument \"on\" OR \"left_on\" and \"right_on\", not a combination of both.");
    }
    if (left_index || right_index) {
      return MergeError(
          "Can only pass argument \"on\" OR \"left_index\" and \"right_index\", not a combination of "
          "both.");
    }
    // From here `on` has done its work: with on=[k] both lists become [k], both index flags are
    // known to be false, and the remaining checks pass.
    left_on = right_on = on;
  }
  if (!left_on.empty() && left_index) {
    return MergeError("Can only pass argument \"left_on\" OR \"left_index\" not both.");
  }
  if (!right_on.empty() && right_index) {
    return MergeError("Can only pass argument \"right_on\" OR \"right_index\" not both.");
  }
  // Each side now has key columns, its index, or nothing, never two of them. Nothing on both sides
  // is let through on purpose: Join then takes the columns the tables share.
  const bool left_given = !left_on.empty() || left_index;
  const bool right_given = !right_on.empty() || right_index;
  if (!left_given && right_given) {
    // The wording follows how the other side was given: right_index=true asks for "left_on or
    // left_index=True", a right_on list asks for the quoted form.
    return MergeError(right_index ? "Must pass left_on or left_index=True."
                                  : "Must pass \"left_on\" OR \"left_index\".");
  }
  if (left_given && !right_given) {
    return MergeError(left_index ? "Must pass right_on or right_index=True."
                                 : "Must pass \"right_on\" OR \"right_index\".");
  }
  return arrow::Status::OK();
}

// The join type as asked, with its equivalent for a call that passes the right table first. Inner
// and full outer are symmetric, so only left and right outer trade places.
struct JoinTypes {
  JoinType how;
  JoinType mirror;  // when the tables change places
};

arrow::Result<JoinTypes> ParseJoinType(const std::string& how) {
  // The match is exact and case-sensitive, so "Left" ends up as an unknown join type.
  if (how == "left") return JoinTypes{JoinType::LEFT_OUTER, JoinType::RIGHT_OUTER};
  if (how == "right") return JoinTypes{JoinType::RIGHT_OUTER, JoinType::LEFT_OUTER};
  if (how == "inner") return JoinTypes{JoinType::INNER, JoinType::INNER};
  if (how == "outer") return JoinTypes{JoinType::FULL_OUTER, JoinType::FULL_OUTER};
  if (how == "cross") return arrow::Status::Invalid("join type cross is not supported");
  return arrow::Status::Invalid("unknown join type: ", how);
}

arrow::Result<std::shared_ptr<velocane::ColumnName>> ResultColumnIndexNames(
    const std::shared_ptr<ZunaTable>& left, const std::shared_ptr<ZunaTable>& right) {
  return ConvertToArrowResult(
      velocane::JoinColumnIndexNames(left->column_index_names, right->column_index_names));
}

// The values of a column at the rows a mask keeps (all without one).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> KeptRows(const Column& column, const std::shared_ptr<Column>& mask) {
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  if (mask == nullptr) return values;
  // Filter runs with its default options, under which a null in the mask drops the row just as
  // false does: values [1,2,3] with mask [true,null,false] give [1].
  ARROW_ASSIGN_OR_RAISE(auto kept_by, mask->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(arrow::Datum kept, arrow::compute::Filter(values, kept_by));
  return kept.chunked_array();
}

arrow::Result<std::shared_ptr<ZunaTable>> JoinIndexOnIndex(
    const std::shared_ptr<ZunaTable>& left, const std::shared_ptr<ZunaTable>& right,
    const std::shared_ptr<Column>& left_mask, const std::shared_ptr<Column>& right_mask, JoinType how,
    const std::optional<std::string>& left_suffix, const std::optional<std::string>& right_suffix,
    const JoinOptions& options) {
  // A right join takes RightLevels and a full outer join KeysFirst; left and inner joins share
  // LeftThenRight.
  const JoinedIndexOrder order = how == JoinType::RIGHT_OUTER   ? JoinedIndexOrder::RightLevels
                                 : how == JoinType::FULL_OUTER ? JoinedIndexOrder::KeysFirst
                                                               : JoinedIndexOrder::LeftThenRight;
  ARROW_ASSIGN_OR_RAISE(JoinResult joined,
                        JoinOnIndex(left, right, left_mask, right_mask, how, /*keep_row_order=*/true,
                                    order, options.unname_differing_keys, options.fill_as_nan));
  // The index is renamed only when both inputs and the result have a single level. With more
  // levels, or with unname_differing_keys set, the names JoinOnIndex gave stay.
  if (!options.unname_differing_keys && left->index_columns.size() == 1 && right->index_columns.size() == 1 &&
      joined.index_columns.size() == 1) {
    // IndexJoinName looks at the index values as well as the names, so the masks are applied
    // first; otherwise rows that take no part in the join could influence the name.
    ARROW_ASSIGN_OR_RAISE(auto left_values, KeptRows(*left->index_columns[0], left_mask));
    ARROW_ASSIGN_OR_RAISE(auto right_values, KeptRows(*right->index_columns[0], right_mask));
    ARROW_ASSIGN_OR_RAISE(auto name, internal::IndexJoinName(left->index_columns[0]->name, left_values,
                                                             right->index_columns[0]->name, right_values, how));
    joined.index_columns[0] = joined.index_columns[0]->Rename(std::move(name));
  }
  // addSuffix returns only a status and works on the two column lists in place, so it has to run
  // before makeJoinTable reads them.
  ARROW_RETURN_NOT_OK(internal::addSuffix(joined.left_columns, joined.right_columns, left_suffix,
                                          right_suffix, options));
  ARROW_ASSIGN_OR_RAISE(auto names, ResultColumnIndexNames(left, right));
  return internal::makeJoinTable(joined.index_columns, joined.left_columns, joined.right_columns,
                                 options, names);
}

// One side on its index levels, the other on key columns; `swapped` when the index side is
// the right table.
arrow::Result<std::shared_ptr<ZunaTable>> JoinIndexOnColumns(
    const std::shared_ptr<ZunaTable>& left, const std::shared_ptr<ZunaTable>& right,
    const std::shared_ptr<Column>& left_mask, const std::shared_ptr<Column>& right_mask, JoinTypes types,
    const ColumnNames& keys, const std::optional<std::string>& left_suffix,
    const std::optional<std::string>& right_suffix, const JoinOptions& options, bool swapped) {
  // `keys` always belongs to the other table: left_on when swapped, right_on when not.
  const std::shared_ptr<ZunaTable>& index_side = swapped ? right : left;
  // Each key column pairs with one index level, so two keys against a three-level index are
  // refused before any join work starts.
  if (keys.size() != index_side->index_columns.size()) {
    return arrow::Status::Invalid(swapped ? "ValueError: len(left_on) must equal the number of levels in the "
                                            "index of \"right\""
                                          : "ValueError: len(right_on) must equal the number of levels in the "
                                            "index of \"left\"");
  }
  // This attempt keeps the caller's table order and the unmirrored type; the last argument is true
  // when the index side is the left table. A value is the finished table, an empty optional means
  // the general join below must do the work, and an error ends the call.
  ARROW_ASSIGN_OR_RAISE(auto as_columns,
                        internal::JoinIndexAgainstColumnsAsColumns(left, right, left_mask, right_mask, types.how, keys,
                                                                   left_suffix, right_suffix, options, !swapped));
  if (as_columns.has_value()) return *std::move(as_columns);
  internal::IndexColumnsJoin joined;
  if (swapped) {
    // The helper wants the index side first, so tables, masks and suffixes all change places
    // together and the type is mirrored. For how="left" with left_on and right_index the call is
    // (right, left, RIGHT_OUTER), which still keeps every row of the caller's left table. Changing
    // one of these pairs alone would join the wrong rows or suffix the wrong columns.
    ARROW_ASSIGN_OR_RAISE(joined, internal::join_leftidx_righton_impl(
                                      right, left, right_mask, left_mask, types.mirror, keys,
                                      right_suffix, left_suffix, options, /*second_is_left=*/true));
  } else {
    ARROW_ASSIGN_OR_RAISE(joined, internal::join_leftidx_righton_impl(
                                      left, right, left_mask, right_mask, types.how, keys, left_suffix,
                                      right_suffix, options, /*second_is_left=*/false));
  }
  // `first` and `second` follow the order of the helper call, not left and right. When swapped,
  // `first` holds the right table's columns, so the next lines put the two back in the caller's
  // order.
  auto& [index, extra, first, second] = joined;
  // The extra columns go ahead of the left table's columns in both cases, whichever side gave the
  // index.
  ColumnVector left_data = ConcatColumnVectors(std::move(extra), swapped ? second : first);
  const ColumnVector& right_data = swapped ? first : second;
  ARROW_ASSIGN_OR_RAISE(auto names, ResultColumnIndexNames(left, right));
  return internal::makeJoinTable(index, left_data, right_data, options, names);
}

std::string NamesText(const ColumnNames& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i > 0 ? "," : "") + names[i]->ToString();
  return text;
}

}  // namespace

namespace internal {

zuna::JoinOptions::RowOrder MergeRowOrder(JoinType how) {
  // Left outer and inner, the other two types ParseJoinType can yield, take the default and follow
  // the left table's rows.
  switch (how) {
    case JoinType::RIGHT_OUTER: return zuna::JoinOptions::RightFirst;
    case JoinType::FULL_OUTER: return zuna::JoinOptions::KeysAscending;
    default: return zuna::JoinOptions::LeftFirst;
  }
}

}  // namespace internal

// Returns the shared names in the order of the left table's columns, or an empty list when there
// are none, which Join turns into its own error. Only shared names must be unique: left [a,b,b]
// with right [a] gives [a].
arrow::Result<ColumnNames> getCommonColumns(const std::shared_ptr<ZunaTable>& left,
                                            const std::shared_ptr<ZunaTable>& right) {
  const auto not_unique = [](const std::shared_ptr<velocane::ColumnName>& name) {
    return MergeError("Data columns not unique: Index([" + name->ToString() + "], dtype='object')");
  };
  ColumnNames common;
  for (const auto& column : left->data_columns) {
    const size_t found = FindColumnsByName(right, column->name, false).size();
    if (found > 1) return not_unique(column->name);
    if (found == 1) common.push_back(column->name);
  }
  // A name repeated on the left is collected once per occurrence, so left [a,a] with right [a]
  // reaches this loop as [a,a] and is refused here. As this runs after the whole first loop, a
  // duplicate on the right is reported first.
  for (const auto& name : common) {
    if (FindColumnsByName(left, name, false).size() > 1) return not_unique(name);
  }
  return common;
}

// Validates the arguments, then takes one of four roads: index on index, left columns on right
// index, left index on right columns, or columns on columns. The three name lists are taken by
// value because the checks and the search for common columns fill them in. The masks travel with
// their tables down each road, and the first failing status is returned at once.
arrow::Result<std::shared_ptr<ZunaTable>> Join(
    const std::shared_ptr<ZunaTable>& left, const std::shared_ptr<ZunaTable>& right,
    const std::shared_ptr<Column>& left_mask, const std::shared_ptr<Column>& right_mask,
    const std::string& how, ColumnNames on, ColumnNames left_on, ColumnNames right_on,
    const std::optional<std::string>& left_suffix, const std::optional<std::string>& right_suffix,
    bool left_index, bool right_index, const JoinOptions& options) {
  // Logged ahead of the checks, so it shows the key arguments as the caller gave them, also for
  // calls that are then refused.
  JOIN_LOG(4) << "join: on=[" << NamesText(on) << "],leftOn=[" << NamesText(left_on) << "],rightOn=["
              << NamesText(right_on) << "],leftIndex=" << left_index << ",rightIndex=" << right_index
              << ",how=" << how << ",leftSuffix=" << left_suffix.value_or("None")
              << ",rightSuffix=" << right_suffix.value_or("None")
              << ",leftMask=" << (left_mask != nullptr ? "True" : "False")
              << ",rightMask=" << (right_mask != nullptr ? "True" : "False") << "\n";
  // The scope lives until Join returns, so the trace covers the checks and whichever road is
  // taken.
  vevo::tracing::TracingScope scope(vevo::tracing::TracingLevel::Default, [&] {
    return tracing::internal::KernelParams("Join", {{"how", how},
                                                    {"left.shape", tracing::Shape(left)},
                                                    {"right.shape", tracing::Shape(right)},
                                                    {"left.dtypes", tracing::DataTypes(left)},
                                                    {"right.dtypes", tracing::DataTypes(right)}});
  });
  // Parsed before the keys are looked at, so a bad `how` is reported even when the key arguments
  // are wrong too.
  ARROW_ASSIGN_OR_RAISE(JoinTypes types, ParseJoinType(how));
  if (LevelCount(left->column_index_names) != LevelCount(right->column_index_names)) {
    return MergeError("Not allowed to merge between different levels.");
  }
  // Must come before the branches below: it copies `on` into both lists and rules out columns
  // together with an index on one side, which makes the branch conditions exclusive.
  ARROW_RETURN_NOT_OK(CheckKeyArguments(on, left_on, right_on, left_index, right_index));

  if (left_index && right_index) {
    return JoinIndexOnIndex(left, right, left_mask, right_mask, types.how, left_suffix, right_suffix,
                            options);
  }
  if (!left_on.empty() && right_index) {
    return JoinIndexOnColumns(left, right, left_mask, right_mask, types, left_on, left_suffix,
                              right_suffix, options, /*swapped=*/true);
  }
  if (left_index && !right_on.empty()) {
    return JoinIndexOnColumns(left, right, left_mask, right_mask, types, right_on, left_suffix,
                              right_suffix, options, /*swapped=*/false);
  }
  // With no index flag left in play, the checks guarantee that both lists are filled or both are
  // empty; here nothing was named, so the shared columns become the keys.
  if (left_on.empty() && right_on.empty()) {
    ARROW_ASSIGN_OR_RAISE(left_on, getCommonColumns(left, right));
    if (left_on.empty()) {
      return MergeError(
          "No common columns to perform merge on. Merge options: left_on=None, right_on=None, "
          "left_index=False, right_index=False");
    }
    right_on = left_on;
  }
  // Keys pair up by position, so left_on=[a,b] with right_on=[c] stops here. The roads through one
  // index make their own count against the index levels.
  if (left_on.size() != right_on.size()) {
    return arrow::Status::Invalid("ValueError: len(right_on) must equal len(left_on)");
  }
  return internal::join_lefton_righton(left, right, left_mask, right_mask, types.how, left_on, right_on,
                                       left_suffix, right_suffix, options);
}

}  // namespace zunabe
