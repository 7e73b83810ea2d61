// The join runs Arrow's hash-join node over the key columns and one row-position column per
// side only; the output columns are then gathered by the joined positions. Row orders come
// from sorting those positions, so every order is exact whatever the node's own order.
#include "zuna/src/zuna/join.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include <arrow/acero/exec_plan.h>
#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/constructors.h"
#include "zuna/src/zuna/dict.h"
#include "zuna/src/zuna/join_zuna.h"
#include "zuna/src/zuna/logging.h"
#include "zuna/src/zuna/sort.h"
#include "zuna/src/zuna/take.h"

namespace zuna {
namespace {

namespace ac = arrow::acero;
namespace cp = arrow::compute;
using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
using ChunkedArrayPtr = std::shared_ptr<arrow::ChunkedArray>;

// False for right semi and right anti joins, whose rows come from the right side alone.
// JoinPositions then leaves the left positions null, and the steps after it test for that null
// instead of asking for the join type again.
bool OutputsLeft(ac::JoinType type) {
  return type != ac::JoinType::RIGHT_SEMI && type != ac::JoinType::RIGHT_ANTI;
}
// The mirror case: left semi and left anti joins carry no right positions, so Join gathers no
// right columns for them.
bool OutputsRight(ac::JoinType type) {
  return type != ac::JoinType::LEFT_SEMI && type != ac::JoinType::LEFT_ANTI;
}

// Key positions are unsigned, so the upper bound is the only one to test. The keys have to be
// checked before the lengths: Join has refused an empty key list by now, so a side without columns
// fails in this loop and columns.front() below is never reached on an empty vector.
arrow::Status CheckSide(const ChunkedArrayVector& columns, const ChunkedArrayPtr& mask,
                        const std::vector<uint32_t>& keys) {
  for (uint32_t key : keys) {
    if (key >= columns.size()) {
      return arrow::Status::Invalid("zuna::Join: key position out of range");
    }
  }
  const int64_t rows = columns.front()->length();
  for (const auto& column : columns) {
    if (column->length() != rows) return arrow::Status::Invalid("zuna::Join: columns differ in length");
  }
  if (mask != nullptr && mask->length() != rows) {
    return arrow::Status::Invalid("zuna::Join: mask length does not match its side");
  }
  return arrow::Status::OK();
}

// The key as the join compares it: a dictionary by its values, a float NaN as null.
arrow::Result<ChunkedArrayPtr> MatchKey(ChunkedArrayPtr key) {
  // Two chunks or two sides may give the same value different dictionary codes, so codes cannot be
  // compared; the cast replaces them with the values.
  if (key->type()->id() == arrow::Type::DICTIONARY) {
    const auto& dict_type = static_cast<const arrow::DictionaryType&>(*key->type());
    ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded, cp::Cast(key, dict_type.value_type()));
    key = decoded.chunked_array();
  }
  // The node compares keys with IS, under which null equals null, so turning NaN into null lets
  // NaN match NaN and also null. A key [1.0, NaN, null] becomes [1.0, null, null]. An empty key
  // has nothing to replace and skips both calls.
  if (arrow::is_floating(key->type()->id()) && key->length() > 0) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum nan, cp::CallFunction("is_nan", {key}));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum nulled,
                          cp::CallFunction("if_else", {nan, arrow::MakeNullScalar(key->type()), key}));
    key = nulled.chunked_array();
  }
  return key;
}

// A null-typed key takes its partner's type (int8 when both are null-typed): every value is
// null, so only the type changes.
arrow::Status MakePairComparable(ChunkedArrayPtr& left, ChunkedArrayPtr& right) {
  // Both flags and the target type are settled before either key is replaced, so giving the left
  // key a new type cannot change what is decided for the right one. Keys that both have a real
  // type pass through as they are, even when the types differ.
  const bool left_null = left->type()->id() == arrow::Type::NA;
  const bool right_null = right->type()->id() == arrow::Type::NA;
  if (!left_null && !right_null) return arrow::Status::OK();
  // A null-typed left with an int64 right gives int64, a null-typed right with a string left gives
  // string, and two null-typed keys both become int8.
  auto type = left_null ? (right_null ? arrow::int8() : right->type()) : left->type();
  if (left_null) {
    ARROW_ASSIGN_OR_RAISE(left, MakeChunkedArrayOfNull(left, type, false));
  }
  if (right_null) {
    ARROW_ASSIGN_OR_RAISE(right, MakeChunkedArrayOfNull(right, type, false));
  }
  return arrow::Status::OK();
}

// One side of the hash join: its match keys k0.. and its row positions, restricted to the
// rows the mask keeps.
arrow::Result<std::shared_ptr<arrow::Table>> JoinInput(const ChunkedArrayVector& match_keys,
                                                       int64_t rows, const ChunkedArrayPtr& mask,
                                                       const std::string& position_name) {
  arrow::FieldVector fields;
  ChunkedArrayVector arrays;
  for (size_t i = 0; i < match_keys.size(); ++i) {
    fields.push_back(arrow::field("k" + std::to_string(i), match_keys[i]->type()));
    arrays.push_back(match_keys[i]);
  }
  fields.push_back(arrow::field(position_name, arrow::int64()));
  // Rows are numbered before the mask is applied, so a position refers to the unfiltered column.
  // With the mask [true, false, true] the input keeps positions 0 and 2, and Join can gather
  // straight from the full columns with them.
  ARROW_ASSIGN_OR_RAISE(auto positions, MakeChunkedArrayIota(rows, 0, false));
  arrays.push_back(std::move(positions));
  if (mask != nullptr) {
    // A null mask entry drops its row just as false does. Keys and positions go through the same
    // mask, which keeps each position beside its own key.
    const cp::FilterOptions drop_nulls(cp::FilterOptions::DROP);
    for (auto& array : arrays) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum kept, cp::Filter(array, mask, drop_nulls));
      array = kept.chunked_array();
    }
    // The table is made with an explicit row count, so it has to follow the filter; the position
    // column is the last array and exists whatever the number of keys.
    rows = arrays.back()->length();
  }
  return arrow::Table::Make(arrow::schema(std::move(fields)), std::move(arrays), rows);
}

// The joined (left position, right position) pairs in the node's order; a side that the
// join type does not output is null.
arrow::Result<std::pair<ChunkedArrayPtr, ChunkedArrayPtr>> JoinPositions(
    std::shared_ptr<arrow::Table> left, std::shared_ptr<arrow::Table> right, size_t key_count,
    ac::JoinType join_type, bool disable_bloom_filter) {
  std::vector<arrow::FieldRef> keys;
  // JoinInput names the keys k0, k1 and so on for both sides, so one list of references serves
  // left and right alike.
  for (size_t i = 0; i < key_count; ++i) keys.emplace_back("k" + std::to_string(i));
  std::vector<arrow::FieldRef> left_output, right_output;
  if (OutputsLeft(join_type)) left_output.emplace_back("lpos");
  if (OutputsRight(join_type)) right_output.emplace_back("rpos");
  // IS instead of EQ makes a null key match a null key, which MatchKey relies on for NaN. The
  // literal true adds no condition beyond the keys, and the two suffixes can be empty because lpos
  // and rpos never collide.
  ac::HashJoinNodeOptions options(join_type, keys, keys, left_output, right_output,
                                  std::vector<ac::JoinKeyCmp>(key_count, ac::JoinKeyCmp::IS),
                                  cp::literal(true), "", "", disable_bloom_filter);
  ac::Declaration plan("hashjoin",
                       {ac::Declaration("table_source", ac::TableSourceNodeOptions(left)),
                        ac::Declaration("table_source", ac::TableSourceNodeOptions(right))},
                       std::move(options));
  // Inside a pool task the plan runs on the calling thread: it must not wait for pool tasks.
  const bool use_threads = !arrow::internal::GetCpuThreadPool()->OwnsThisThread();
  ARROW_ASSIGN_OR_RAISE(auto joined, ac::DeclarationToTable(std::move(plan), use_threads));
  ChunkedArrayPtr left_positions, right_positions;
  // Output columns follow the order left, then right. When the left side is not output, the
  // counter has not moved and the right positions are column 0. In outer joins an unmatched row
  // has a null position on the side that lacks a partner.
  int column = 0;
  if (OutputsLeft(join_type)) left_positions = joined->column(column++);
  if (OutputsRight(join_type)) right_positions = joined->column(column);
  return std::make_pair(left_positions, right_positions);
}

// `match` at `positions` (null positions give nulls).
arrow::Result<ChunkedArrayPtr> Gather(const ChunkedArrayPtr& column, const ChunkedArrayPtr& positions) {
  ARROW_ASSIGN_OR_RAISE(auto taken,
                        internal::TakeRandom({column}, positions, true, false, false, false));
  return taken.front();
}

// Row i's bucket: its position, or `range` (after all positions) when null.
std::vector<int64_t> Buckets(const arrow::ChunkedArray& positions, int64_t range) {
  std::vector<int64_t> buckets(static_cast<size_t>(positions.length()));
  int64_t row = 0;
  for (const auto& chunk : positions.chunks()) {
    const auto& typed = static_cast<const arrow::Int64Array&>(*chunk);
    // raw_values() already accounts for the array's offset, while the validity bitmap does not, so
    // the offset is added for the bit test alone. With a range of 4, positions [2, null] give
    // buckets [2, 4].
    const int64_t* values = typed.raw_values();
    const uint8_t* validity = typed.null_bitmap_data();
    const int64_t offset = typed.offset();
    for (int64_t i = 0; i < typed.length(); ++i) {
      const bool valid = validity == nullptr || arrow::bit_util::GetBit(validity, offset + i);
      buckets[static_cast<size_t>(row++)] = valid ? values[i] : range;
    }
  }
  return buckets;
}

// The rows ordered by `first` positions, ties by `second` ones (null: no tie-break), nulls
// last: one counting sort over the first positions, then the groups of equal first positions
// (a row's several partners) sorted by their second ones. No comparison sort over all rows.
arrow::Result<std::shared_ptr<arrow::Array>> PositionOrder(const arrow::ChunkedArray& first,
                                                           int64_t first_range,
                                                           const arrow::ChunkedArray* second,
                                                           int64_t second_range) {
  const int64_t rows = first.length();
  const std::vector<int64_t> buckets = Buckets(first, first_range);
  // There are first_range + 1 buckets, the extra one for nulls, plus one closing bound. Counts go
  // in one slot too high so that the running sum turns them into start offsets. First positions
  // [1, null, 0, 1] with a range of 2 fall in buckets [1, 2, 0, 1], and starts becomes [0, 1, 3,
  // 4].
  std::vector<int64_t> starts(static_cast<size_t>(first_range) + 2, 0);
  for (int64_t bucket : buckets) ++starts[static_cast<size_t>(bucket) + 1];
  for (size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  ARROW_ASSIGN_OR_RAISE(auto buffer,
                        arrow::AllocateBuffer(rows * static_cast<int64_t>(sizeof(int64_t))));
  auto* order = reinterpret_cast<int64_t*>(buffer->mutable_data());
  // The write cursors are a copy because starts must still hold the group bounds for the tie pass.
  // Rows are placed in ascending order, which keeps the sort stable: the example above gives the
  // order [2, 0, 3, 1].
  std::vector<int64_t> next(starts.begin(), starts.end() - 1);
  for (int64_t row = 0; row < rows; ++row) {
    order[next[static_cast<size_t>(buckets[static_cast<size_t>(row)])]++] = row;
  }
  if (second != nullptr) {
    const std::vector<int64_t> ties = Buckets(*second, second_range);
    // The null bucket is a group like the others, so rows without a first position end up ordered
    // by their second one. In the example, second positions [5, 0, 9, 4] swap rows 0 and 3 within
    // their group and the order becomes [2, 3, 0, 1].
    for (size_t b = 0; b + 1 < starts.size(); ++b) {
      if (starts[b + 1] - starts[b] < 2) continue;
      std::stable_sort(order + starts[b], order + starts[b + 1], [&](int64_t x, int64_t y) {
        return ties[static_cast<size_t>(x)] < ties[static_cast<size_t>(y)];
      });
    }
  }
  return std::make_shared<arrow::Int64Array>(rows, std::move(buffer));
}

// The joined pairs' sort key of pair j: the left key, else the right one.
arrow::Result<ChunkedArrayPtr> JoinedKey(const ChunkedArrayPtr& left_match,
                                         const ChunkedArrayPtr& right_match,
                                         const ChunkedArrayPtr& left_positions,
                                         const ChunkedArrayPtr& right_positions) {
  // With one side output, its key alone decides. With both, a row that has no left partner shows a
  // null left key, and coalesce fills in the right one. This needs both keys to have one type,
  // which MakePairComparable arranges for null-typed keys.
  if (left_positions == nullptr) return Gather(right_match, right_positions);
  ARROW_ASSIGN_OR_RAISE(auto key, Gather(left_match, left_positions));
  if (right_positions == nullptr) return key;
  ARROW_ASSIGN_OR_RAISE(auto right_key, Gather(right_match, right_positions));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum merged, cp::CallFunction("coalesce", {key, right_key}));
  return merged.chunked_array();
}

// The positions reordered as `row_order` asks.
arrow::Status OrderPositions(int32_t row_order, const ChunkedArrayVector& left_match,
                             const ChunkedArrayVector& right_match, int64_t left_rows,
                             int64_t right_rows, ChunkedArrayPtr& left_positions,
                             ChunkedArrayPtr& right_positions) {
  // Zero leaves the node's order, which carries no guarantee here. 3 and 4 order by row position,
  // left or right first; 1 sorts by key ascending, and any other number by key descending.
  if (row_order == 0) return arrow::Status::OK();
  ChunkedArrayVector positions;
  if (left_positions != nullptr) positions.push_back(left_positions);
  if (right_positions != nullptr) positions.push_back(right_positions);
  ChunkedArrayPtr order;
  if (row_order == 3 || row_order == 4) {
    // A semi or anti join has one position column, and this picks it whichever order was asked
    // for: with 3 and no left positions the right ones lead, with 4 and no right positions the
    // left ones do.
    const bool left_first = row_order == 3 ? left_positions != nullptr : right_positions == nullptr;
    const auto& first = left_first ? left_positions : right_positions;
    // Null when the join outputs one side, in which case second.get() passes a null pointer and
    // PositionOrder skips its tie pass.
    const auto& second = left_first ? right_positions : left_positions;
    ARROW_ASSIGN_OR_RAISE(auto permutation,
                          PositionOrder(*first, left_first ? left_rows : right_rows, second.get(),
                                        left_first ? right_rows : left_rows));
    order = std::make_shared<arrow::ChunkedArray>(std::move(permutation));
  } else {
    const auto key_order = row_order == 1 ? cp::SortOrder::Ascending : cp::SortOrder::Descending;
    ChunkedArrayVector keys;
    std::vector<cp::SortOrder> orders;
    for (size_t j = 0; j < left_match.size(); ++j) {
      ARROW_ASSIGN_OR_RAISE(auto key, JoinedKey(left_match[j], right_match[j], left_positions,
                                                right_positions));
      keys.push_back(std::move(key));
      orders.push_back(key_order);
    }
    // The positions follow the keys as ascending tie-breakers, also when the keys descend. Rows
    // with equal keys therefore come out by left row, then right row, rather than in whatever
    // order the threads of the node produced.
    for (const auto& p : positions) {
      keys.push_back(p);
      orders.push_back(cp::SortOrder::Ascending);
    }
    SortOptions options;
    options.returnIndices = true;
    ARROW_ASSIGN_OR_RAISE(auto sorted, SortColumns({}, keys, orders, &options));
    order = sorted.back();
  }
  // One permutation is applied to both position columns together, so each pair stays intact. The
  // results come back in the order they were pushed, left first when it exists, which is why the
  // index below advances past the left column only if there is one.
  ARROW_ASSIGN_OR_RAISE(auto sorted, internal::TakeRandom(positions, order, true, false, false, false));
  size_t i = 0;
  if (left_positions != nullptr) left_positions = sorted[i++];
  if (right_positions != nullptr) right_positions = sorted[i];
  return arrow::Status::OK();
}

// The left key where it is not null, else the right one. Two dictionary keys of one type
// are merged over one dictionary, so that categories the two sides share keep their order.
arrow::Result<ChunkedArrayPtr> MergeKey(const ChunkedArrayPtr& left, const ChunkedArrayPtr& right) {
  // Values can be coalesced directly here. Equal dictionary types take the longer way below,
  // because equal types do not mean equal dictionaries: code 0 may stand for different categories
  // on the two sides.
  if (left->type()->id() != arrow::Type::DICTIONARY || !left->type()->Equals(*right->type())) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum merged, cp::CallFunction("coalesce", {left, right}));
    return merged.chunked_array();
  }
  // Left and right chunks are strung into one column so that a single unify call gives them all
  // the same dictionary, after which their codes can be compared and merged as plain integers.
  arrow::ArrayVector chunks = left->chunks();
  chunks.insert(chunks.end(), right->chunks().begin(), right->chunks().end());
  const UnifyDictionaryOptions keep{
      .ordered = static_cast<const arrow::DictionaryType&>(*left->type()).ordered(), .force = false};
  ARROW_ASSIGN_OR_RAISE(auto both, UnifyDictionaryChunkedArray(
                                       std::make_shared<arrow::ChunkedArray>(chunks, left->type()),
                                       &keep, true));
  if (both->num_chunks() == 0) return left;
  // The first chunk's dictionary stands for every chunk, which holds only as long as the unify
  // call leaves all chunks on one dictionary.
  const auto& dictionary = static_cast<const arrow::DictionaryArray&>(*both->chunk(0)).dictionary();
  const auto& type = static_cast<const arrow::DictionaryType&>(*both->type());
  arrow::ArrayVector left_indices, right_indices;
  for (int i = 0; i < both->num_chunks(); ++i) {
    // The chunk count of the left side marks where the right side begins, so the unify call must
    // return the chunks in the same number and order as it received them.
    auto indices = static_cast<const arrow::DictionaryArray&>(*both->chunk(i)).indices();
    (i < left->num_chunks() ? left_indices : right_indices).push_back(std::move(indices));
  }
  // Suppose the shared dictionary is [a, b], the left codes are [0, null] and the right codes [1,
  // 1]: the merged codes are [0, 1], that is a and b. The index type is read from the unified
  // type, since unifying may have changed it.
  ARROW_ASSIGN_OR_RAISE(
      arrow::Datum merged,
      cp::CallFunction("coalesce",
                       {std::make_shared<arrow::ChunkedArray>(left_indices, type.index_type()),
                        std::make_shared<arrow::ChunkedArray>(right_indices, type.index_type())}));
  arrow::ArrayVector merged_chunks;
  for (const auto& indices : merged.chunked_array()->chunks()) {
    merged_chunks.push_back(std::make_shared<arrow::DictionaryArray>(both->type(), indices, dictionary));
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(merged_chunks), both->type());
}

arrow::Result<ChunkedArrayVector> GatherAll(const ChunkedArrayVector& columns,
                                            const ChunkedArrayPtr& positions) {
  // An empty list has nothing to gather and is returned without a call. Otherwise all columns are
  // taken by the same positions, so their rows line up, and a null position yields a null in each.
  if (columns.empty()) return columns;
  return internal::TakeRandom(columns, positions, true, false, false, false);
}

}  // namespace

const JoinOptions& DefaultJoinOptions() {
  // Built once, on the first call, even with several threads calling; the reference stays valid
  // afterwards, so Join can hold it without a copy.
  static const JoinOptions kDefaults;
  return kDefaults;
}

// Checks the arguments, offers the join to JoinZuna, and otherwise joins positions alone: match
// keys are prepared, JoinPositions pairs the rows, OrderPositions arranges the pairs, and only
// then are the real columns gathered. The result lists the left columns, then the right ones less
// those merged into a left key.
arrow::Result<ChunkedArrayVector> Join(const ChunkedArrayVector& left, const ChunkedArrayVector& right,
                                       ChunkedArrayPtr left_mask, ChunkedArrayPtr right_mask,
                                       const std::vector<uint32_t>& left_keys,
                                       const std::vector<uint32_t>& right_keys,
                                       ac::JoinType join_type, const JoinOptions* options) {
  const JoinOptions& opts = options != nullptr ? *options : DefaultJoinOptions();
  if (left_keys.size() != right_keys.size()) {
    return arrow::Status::Invalid("zuna::Join: key size mismatch");
  }
  if (left_keys.empty()) return arrow::Status::Invalid("zuna::Join: no key was given");
  std::vector<bool> merge_keys = opts.merge_keys;
  // An empty list means that no key is merged; after this the list has one entry per key, which
  // the merge loop indexes without a check.
  if (merge_keys.empty()) merge_keys.assign(left_keys.size(), false);
  if (merge_keys.size() != left_keys.size()) {
    return arrow::Status::Invalid("size of merge_keys is not same as number of join keys");
  }
  if (left_mask != nullptr && left_mask->type()->id() != arrow::Type::BOOL) {
    return arrow::Status::Invalid("type of leftMask is not boolean");
  }
  if (right_mask != nullptr && right_mask->type()->id() != arrow::Type::BOOL) {
    return arrow::Status::Invalid("type of rightMask is not boolean");
  }
  ARROW_RETURN_NOT_OK(CheckSide(left, left_mask, left_keys));
  ARROW_RETURN_NOT_OK(CheckSide(right, right_mask, right_keys));

  ARROW_ASSIGN_OR_RAISE(auto native, internal::JoinZuna(left, right, left_mask, right_mask,
                                                        left_keys, right_keys, join_type, opts));
  // A value here is the finished result, and none of the ordering or merging below is applied to
  // it. No value means JoinZuna declined the input; an error from it has already ended the call
  // and does not fall back to the node.
  if (native.has_value()) return std::move(*native);

  ARROW_ASSIGN_OR_RAISE(auto left_columns, UnifyDictionaryChunkedArrays(left, nullptr, true));
  ARROW_ASSIGN_OR_RAISE(auto right_columns, UnifyDictionaryChunkedArrays(right, nullptr, true));

  ZUNA_LOG(4) << "Join" << " algo=" << opts.algo << " type=" << ac::ToString(join_type) << "\n";

  // These keys cover all rows, masked ones included, because the positions that index them for
  // sorting are unfiltered row numbers.
  ChunkedArrayVector left_match, right_match;
  for (size_t j = 0; j < left_keys.size(); ++j) {
    ARROW_ASSIGN_OR_RAISE(auto l, MatchKey(left_columns[left_keys[j]]));
    ARROW_ASSIGN_OR_RAISE(auto r, MatchKey(right_columns[right_keys[j]]));
    ARROW_RETURN_NOT_OK(MakePairComparable(l, r));
    left_match.push_back(std::move(l));
    right_match.push_back(std::move(r));
  }
  // The mask acts on the input of the join, not on its result: a left row it drops is absent from
  // a left outer join as well, instead of appearing as an unmatched row.
  ARROW_ASSIGN_OR_RAISE(auto left_input,
                        JoinInput(left_match, left.front()->length(), left_mask, "lpos"));
  ARROW_ASSIGN_OR_RAISE(auto right_input,
                        JoinInput(right_match, right.front()->length(), right_mask, "rpos"));
  ARROW_ASSIGN_OR_RAISE(auto positions, JoinPositions(std::move(left_input), std::move(right_input),
                                                      left_keys.size(), join_type,
                                                      opts.disable_bloom_filter));
  // Bound by reference, so the reordering that OrderPositions writes lands in the pair itself.
  auto& [left_positions, right_positions] = positions;
  ARROW_RETURN_NOT_OK(
      OrderPositions(opts.row_order, left_match, right_match, left.front()->length(),
                     right.front()->length(), left_positions, right_positions));

  ChunkedArrayVector out_left, out_right;
  if (left_positions != nullptr) {
    ARROW_ASSIGN_OR_RAISE(out_left, GatherAll(left_columns, left_positions));
  }
  if (right_positions != nullptr) {
    ARROW_ASSIGN_OR_RAISE(out_right, GatherAll(right_columns, right_positions));
  }

  std::set<uint32_t> merged_left, dropped_right;
  // Merging needs a key from each side, so merge_keys has no effect on semi and anti joins.
  if (left_positions != nullptr && right_positions != nullptr) {
    for (size_t j = 0; j < left_keys.size(); ++j) {
      if (!merge_keys[j]) continue;
      // The right key is dropped before the test for a repeated left key. With left keys {0, 0}
      // and right keys {1, 2}, both merged, left column 0 is merged with right column 1 alone, yet
      // right columns 1 and 2 both leave the output.
      dropped_right.insert(right_keys[j]);
      if (!merged_left.insert(left_keys[j]).second) continue;
      ARROW_ASSIGN_OR_RAISE(out_left[left_keys[j]],
                            MergeKey(out_left[left_keys[j]], out_right[right_keys[j]]));
    }
  }
  // The right columns are moved out here, so this has to come after the merge loop, which still
  // reads them. With three left columns and two right ones, of which column 0 was merged, right
  // column 1 becomes output column 3. When the left side is not output, the result is just the
  // right columns.
  for (uint32_t i = 0; i < out_right.size(); ++i) {
    if (dropped_right.count(i) == 0) out_left.push_back(std::move(out_right[i]));
  }
  return out_left;
}

// The same join with every row of both sides taking part.
arrow::Result<ChunkedArrayVector> Join(const ChunkedArrayVector& left, const ChunkedArrayVector& right,
                                       const std::vector<uint32_t>& left_keys,
                                       const std::vector<uint32_t>& right_keys,
                                       ac::JoinType join_type, const JoinOptions* options) {
  return Join(left, right, nullptr, nullptr, left_keys, right_keys, join_type, options);
}

}  // namespace zuna
