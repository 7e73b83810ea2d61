// The library's join entry: argument checks, dictionaries unified per column, then the own
// hash join where it applies and the Arrow path otherwise.
#include "zuna/src/zuna/join/join.h"

#include <algorithm>
#include <utility>

#include <arrow/api.h>

#include "zuna/src/zuna/rows/filter.h"
#include "zuna/src/zuna/join/join_arrow.h"
#include "zuna/src/zuna/join/join_output_size.h"
#include "zuna/src/zuna/join/join_dictionary.h"
#include "zuna/src/zuna/join/join_zuna.h"
#include "zuna/src/zuna/common/logging.h"

namespace zuna {
namespace {

namespace ac = arrow::acero;
using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
using ChunkedArrayPtr = std::shared_ptr<arrow::ChunkedArray>;
using Positions = std::vector<uint32_t>;

// An empty list passes, which suits output lists, where empty is allowed; an empty key list is
// refused separately in Join. The text in `what` tells the caller which list was wrong.
arrow::Status CheckPositions(const ChunkedArrayVector& columns, const Positions& positions,
                             const char* what) {
  for (uint32_t p : positions) {
    if (p >= columns.size()) return arrow::Status::Invalid("zuna::Join: ", what, " position out of range");
  }
  return arrow::Status::OK();
}

arrow::Status CheckLengths(const ChunkedArrayVector& columns, const ChunkedArrayPtr& mask) {
  // Needs at least one column. Join makes sure of that by running CheckPositions on a non-empty
  // key list first, since no position is valid in an empty side.
  const int64_t rows = columns.front()->length();
  if (mask != nullptr && mask->length() != rows) {
    return arrow::Status::Invalid("zuna::Join: mask length does not match its side");
  }
  for (const auto& column : columns) {
    if (column->length() != rows) return arrow::Status::Invalid("zuna::Join: columns differ in length");
  }
  return arrow::Status::OK();
}

// Data that the own join cannot take although its types pass: null keys on both sides
// (pandas matches them with each other; the own join never does), masks holding nulls, and
// one output list given without the other (the own join would output all of that side).
bool OwnJoinTakes(const JoinInput& left, const JoinInput& right) {
  if ((left.mask != nullptr && left.mask->null_count() > 0) ||
      (right.mask != nullptr && right.mask->null_count() > 0)) {
    JOIN_LOG << "Join: a mask holds nulls\n";
    return false;
  }
  if (left.outputs.empty() != right.outputs.empty()) {
    JOIN_LOG << "Join: one output list without the other\n";
    return false;
  }
  return true;
}

// The mode of a documented number from 0 to `last`; Invalid for any other number.
template <typename Mode>
arrow::Result<Mode> ModeOfNumber(int32_t number, Mode last, const char* option) {
  // Both ends are tested on the plain number, before the cast, so an unknown number never becomes
  // a Mode. This relies on the modes being numbered from 0 to `last` without gaps.
  if (number < 0 || number > static_cast<int32_t>(last)) {
    return arrow::Status::Invalid("zuna::Join: ", option, " ", number, " is not one of 0 to ",
                                  static_cast<int32_t>(last));
  }
  return static_cast<Mode>(number);
}

// `mode` with the modes `a` and `b` exchanged.
template <typename Mode>
Mode ExchangedMode(Mode mode, Mode a, Mode b) {
  // A mode other than `a` and `b` comes back unchanged, and applying the exchange twice restores
  // the first value.
  return mode == a ? b : (mode == b ? a : mode);
}

}  // namespace

const JoinOptions& DefaultJoinOptions() {
  // Initialised once, on first use, also under concurrent calls, and alive from then on, so
  // callers may keep the reference.
  static const JoinOptions kDefaults;
  return kDefaults;
}

// RightFirst serves as the upper bound, so a row order numbered after it would be refused until
// the bound here is moved.
arrow::Result<JoinOptions::RowOrder> ToJoinRowOrder(int32_t number) {
  return ModeOfNumber(number, JoinOptions::RightFirst, "row_order");
}

// LeftHash is the bound here, under the same condition as for the row order.
arrow::Result<JoinOptions::BuildSide> ToJoinBuildSide(int32_t number) {
  return ModeOfNumber(number, JoinOptions::LeftHash, "BuildMode");
}

// Used when the two sides trade places: LeftFirst turns into RightFirst and back, and any other
// order stays as it is.
JoinOptions::RowOrder Mirrored(JoinOptions::RowOrder order) {
  return ExchangedMode(order, JoinOptions::LeftFirst, JoinOptions::RightFirst);
}

JoinOptions::BuildSide Mirrored(JoinOptions::BuildSide side) {
  return ExchangedMode(side, JoinOptions::LeftHash, JoinOptions::RightHash);
}

// All argument checks run before any data is touched. The own join gets the masks to apply itself;
// the Arrow path filters the columns first and then joins without masks. Both work on the columns
// with unified dictionaries, whose positions are the same as in the input, so key and output lists
// need no translation.
arrow::Result<ChunkedArrayVector> Join(const JoinInput& left, const JoinInput& right,
                                       ac::JoinType join_type, const JoinOptions* options) {
  const JoinOptions& opts = options != nullptr ? *options : DefaultJoinOptions();
  if (left.keys.size() != right.keys.size()) {
    return arrow::Status::Invalid("zuna::Join: key size mismatch");
  }
  if (left.keys.empty()) return arrow::Status::Invalid("zuna::Join: no key was given");
  // This copy serves the checks below and nothing else. The joins receive `opts` itself, so an
  // empty merge_keys reaches them still empty and they have to read it as no merging.
  std::vector<bool> merge_keys = opts.merge_keys;
  if (merge_keys.empty()) merge_keys.assign(left.keys.size(), false);
  if (merge_keys.size() != left.keys.size()) {
    return arrow::Status::Invalid("size of merge_keys is not same as number of join keys");
  }
  // Output lists are refused only when some key is really to be merged; a merge_keys of all false
  // goes together with them.
  if (std::find(merge_keys.begin(), merge_keys.end(), true) != merge_keys.end() &&
      (!left.outputs.empty() || !right.outputs.empty())) {
    return arrow::Status::Invalid("both merge_keys option and output option were given");
  }
  if (left.mask != nullptr && left.mask->type()->id() != arrow::Type::BOOL) {
    return arrow::Status::Invalid("type of leftMask is not boolean");
  }
  if (right.mask != nullptr && right.mask->type()->id() != arrow::Type::BOOL) {
    return arrow::Status::Invalid("type of rightMask is not boolean");
  }
  // Positions come before lengths because CheckLengths reads the first column of its side, and a
  // valid key position proves that there is one.
  ARROW_RETURN_NOT_OK(CheckPositions(left.columns, left.keys, "key"));
  ARROW_RETURN_NOT_OK(CheckPositions(right.columns, right.keys, "key"));
  ARROW_RETURN_NOT_OK(CheckPositions(left.columns, left.outputs, "output"));
  ARROW_RETURN_NOT_OK(CheckPositions(right.columns, right.outputs, "output"));
  ARROW_RETURN_NOT_OK(CheckLengths(left.columns, left.mask));
  ARROW_RETURN_NOT_OK(CheckLengths(right.columns, right.mask));

  ARROW_ASSIGN_OR_RAISE(auto left_columns, internal::UnifyDictionariesKeepingOrdered(left.columns));
  ARROW_ASSIGN_OR_RAISE(auto right_columns, internal::UnifyDictionariesKeepingOrdered(right.columns));

  JOIN_LOG << "Join" << " algo=" << opts.algo << " type=" << ac::ToString(join_type) << "\n";

  // 0 and 2 try the own join, and any other number goes straight to the Arrow path. Neither of the
  // two insists on it: when the own join cannot take the input, the call carries on below without
  // an error.
  if (opts.algo == 0 || opts.algo == 2) {
    // The availability test runs first, and the look at masks and output lists follows only if it
    // passes.
    if (internal::IsJoinZunaAvailable(left_columns, right_columns, left.keys, right.keys, join_type,
                                      opts) &&
        OwnJoinTakes(left, right)) {
      JOIN_LOG << "JoinZuna is available\n";
      return internal::JoinZuna({left_columns, left.keys, left.outputs, left.mask},
                                {right_columns, right.keys, right.outputs, right.mask}, join_type,
                                opts);
    }
    JOIN_LOG << "JoinZuna is NOT available\n";
  }

  // A null mask entry drops its row, as the own join does.
  const FilterOptions filter{.return_positions = false, .use_threads = true, .allow_null_mask = true};
  // Every column of a side is filtered by the same mask, so rows stay aligned. From here on a row
  // number counts the kept rows, not the rows of the caller's columns.
  if (left.mask != nullptr) {
    ARROW_ASSIGN_OR_RAISE(left_columns, FilterColumns(left_columns, left.mask, &filter));
  }
  if (right.mask != nullptr) {
    ARROW_ASSIGN_OR_RAISE(right_columns, FilterColumns(right_columns, right.mask, &filter));
  }
  // Run on the filtered columns, so that masked rows do not count, and before the chain, so that a
  // refusal costs no join.
  ARROW_RETURN_NOT_OK(
      internal::CheckJoinOutput(left_columns, right_columns, left.keys, right.keys, join_type));
  auto chain = internal::JoinMiddleware::Make(internal::WithConvertingListType,
                                              std::make_unique<internal::JoinMiddlewareLast>());
  // The masks are left out of these inputs because they have been applied already; passing them
  // again would not fit the shorter columns.
  return (*chain)({left_columns, left.keys, left.outputs}, {right_columns, right.keys, right.outputs},
                  join_type, &opts);
}

// The masks are taken by value and moved into the inputs, and a null one keeps every row of its
// side. The other overloads below fill in the same two inputs and leave all checks to the main
// Join.
arrow::Result<ChunkedArrayVector> Join(const ChunkedArrayVector& left, const ChunkedArrayVector& right,
                                       ChunkedArrayPtr left_mask, ChunkedArrayPtr right_mask,
                                       const Positions& left_keys, const Positions& right_keys,
                                       ac::JoinType join_type, const Positions& left_outputs,
                                       const Positions& right_outputs, const JoinOptions* options) {
  return Join(JoinInput{left, left_keys, left_outputs, std::move(left_mask)},
              JoinInput{right, right_keys, right_outputs, std::move(right_mask)}, join_type, options);
}

arrow::Result<ChunkedArrayVector> Join(const ChunkedArrayVector& left, const ChunkedArrayVector& right,
                                       const Positions& left_keys, const Positions& right_keys,
                                       ac::JoinType join_type, const Positions& left_outputs,
                                       const Positions& right_outputs, const JoinOptions* options) {
  return Join(JoinInput{left, left_keys, left_outputs, nullptr},
              JoinInput{right, right_keys, right_outputs, nullptr}, join_type, options);
}

// Empty output lists on both sides make this form compatible with merge_keys, which the main Join
// refuses beside a non-empty list.
arrow::Result<ChunkedArrayVector> Join(const ChunkedArrayVector& left, const ChunkedArrayVector& right,
                                       ChunkedArrayPtr left_mask, ChunkedArrayPtr right_mask,
                                       const Positions& left_keys, const Positions& right_keys,
                                       ac::JoinType join_type, const JoinOptions* options) {
  return Join(JoinInput{left, left_keys, {}, std::move(left_mask)},
              JoinInput{right, right_keys, {}, std::move(right_mask)}, join_type, options);
}

arrow::Result<ChunkedArrayVector> Join(const ChunkedArrayVector& left, const ChunkedArrayVector& right,
                                       const Positions& left_keys, const Positions& right_keys,
                                       ac::JoinType join_type, const JoinOptions* options) {
  return Join(JoinInput{left, left_keys, {}, nullptr}, JoinInput{right, right_keys, {}, nullptr},
              join_type, options);
}

}  // namespace zuna
