/*
 * Joins two tables on their index levels, or two column lists on given key pairs, and gives the
 * result the rows, keys and index pandas would show. JoinOnIndex slices both tables by position
 * where their default indexes allow it; otherwise it pairs the levels, makes each pair comparable
 * and passes index and data columns as one list per side to joinColumns. That function runs the
 * library join on plain arrays and wraps the output in columns modelled on the inputs. Positions
 * tie the steps together: index levels lead each list, and left columns come out before right
 * ones, so an added or moved column shifts what later steps read.
 */
#include "velocane/backends/zuna/join/join.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/join/inner_merge_order.h"
#include "velocane/backends/zuna/table/backend_options.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/unmatched_rows.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/compute/type_reduction.h"
#include "zuna/src/zuna/rows/gather.h"
#include "zuna/src/zuna/common/time_unit.h"

namespace zunabe {
namespace {

using arrow::acero::JoinType;

// The message doubles as the identity of this refusal: IsDifferentKeyTypes compares a status with
// the text built here, so the error has to be made through this function to be recognised.
arrow::Status DifferentKeyTypes() {
  return arrow::Status::Invalid("ValueError: Different types of keys are about to be merged.");
}

arrow::Status UnsupportedJoinType(JoinType how) {
  return arrow::Status::NotImplemented("Unsupported join type: ", arrow::acero::ToString(how));
}

// The (left level, right level) pairs the join matches on.
arrow::Status PairIndexLevels(const ColumnVector& left, const ColumnVector& right,
                              std::vector<uint32_t>& left_keys, std::vector<uint32_t>& right_keys) {
  // With one level on each side the names play no part: a level "a" is matched with a level "b".
  if (left.size() == 1 && right.size() == 1) {
    left_keys = {0};
    right_keys = {0};
    return arrow::Status::OK();
  }
  // Equal name lists pair by position, so repeated or unnamed levels are fine here and never reach
  // the lookup by name below, which skips unnamed levels and refuses ambiguous ones.
  if (EqualColumnNames(left, right)) {
    for (uint32_t i = 0; i < left.size(); ++i) {
      left_keys.push_back(i);
      right_keys.push_back(i);
    }
    return arrow::Status::OK();
  }
  // Left levels (a, b, c) against right levels (c, a) give left keys {0, 2} and right keys {1, 0};
  // b stays an ordinary level. Two left levels of one name both pair with the same right level, so
  // `right_keys` can hold a position twice, which JoinOnIndex allows for when it counts levels.
  for (uint32_t i = 0; i < left.size(); ++i) {
    const auto& name = left[i]->name;
    if (name->Equals(*NullScalarName(), -1)) continue;
    const std::vector<int> found = FindColumnIndicesByName(right, name);
    if (found.empty()) continue;
    if (found.size() > 1) return arrow::Status::NotImplemented("index column is not uniquely labeled");
    left_keys.push_back(i);
    right_keys.push_back(static_cast<uint32_t>(found.front()));
  }
  if (left_keys.empty()) {
    return arrow::Status::Invalid("ValueError: cannot join with no overlapping index names");
  }
  return arrow::Status::OK();
}

// The rows a mask keeps (all without one).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Kept(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                         const std::shared_ptr<arrow::ChunkedArray>& mask) {
  if (mask == nullptr) return column;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum kept, arrow::compute::Filter(column, mask));
  return kept.chunked_array();
}

// An inner join's output (left order) put in the order pandas gives it.
arrow::Status InPandasInnerOrder(const ChunkedArrayVector& left, const ChunkedArrayVector& right,
                                 const std::shared_ptr<arrow::ChunkedArray>& left_mask,
                                 const std::shared_ptr<arrow::ChunkedArray>& right_mask,
                                 const std::vector<uint32_t>& left_keys, const std::vector<uint32_t>& right_keys,
                                 ChunkedArrayVector& joined) {
  // Without this check the calls to front() below would read from an empty vector.
  if (joined.empty() || left_keys.empty()) return arrow::Status::OK();
  // Only an output as long as the (kept) left side can be in another order.
  const int64_t left_rows =
      left_mask != nullptr ? zuna::GetMaskVectorTrueCount(left_mask) : left[left_keys.front()]->length();
  // Equal counts don't prove that each left row has one partner: left keys a, b, c against right
  // keys a, a, b also give three rows, with a twice and c absent. PandasInnerMergeOrder tells the
  // two cases apart and returns null for the first.
  if (joined.front()->length() != left_rows) return arrow::Status::OK();
  ChunkedArrayVector left_key_values, right_key_values, joined_left_keys;
  for (size_t j = 0; j < left_keys.size(); ++j) {
    // The masks are applied here because the join saw only the kept rows, and the order has to be
    // worked out from those same rows.
    ARROW_ASSIGN_OR_RAISE(auto l, Kept(left[left_keys[j]], left_mask));
    ARROW_ASSIGN_OR_RAISE(auto r, Kept(right[right_keys[j]], right_mask));
    left_key_values.push_back(std::move(l));
    right_key_values.push_back(std::move(r));
    // A left key's position also finds it in the output, since left column i becomes joined column
    // i.
    joined_left_keys.push_back(joined[left_keys[j]]);
  }
  ARROW_ASSIGN_OR_RAISE(auto order, internal::PandasInnerMergeOrder(left_key_values, right_key_values,
                                                                    joined_left_keys, joined.front()->length()));
  if (order == nullptr) return arrow::Status::OK();
  ARROW_ASSIGN_OR_RAISE(joined, zuna::internal::Gather(joined, *order, zuna::internal::GatherOptions{}));
  return arrow::Status::OK();
}

bool IsTimeWithUnit(arrow::Type::type id) {
  return id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION;
}

// The index of a join on index, laid out by `order`.
ColumnVector JoinedIndex(const ColumnVector& left_index, const ColumnVector& right_rest,
                         const std::vector<uint32_t>& left_keys, const std::vector<uint32_t>& right_keys,
                         size_t right_levels, JoinedIndexOrder order) {
  // `left_index` holds the joined keys in its key levels, and `right_rest` has already lost the
  // right's key levels, so every layout takes its keys from the left.
  ColumnVector index;
  switch (order) {
    case JoinedIndexOrder::LeftThenRight:
      index = ConcatColumnVectors(left_index, right_rest);
      break;
    case JoinedIndexOrder::KeysFirst:
      // Left levels (a, b, c) with key b and a right rest of (d) come out as b, a, c, d.
      for (uint32_t key : left_keys) index.push_back(left_index[key]);
      for (uint32_t i = 0; i < left_index.size(); ++i) {
        if (std::find(left_keys.begin(), left_keys.end(), i) == left_keys.end()) {
          index.push_back(left_index[i]);
        }
      }
      index = ConcatColumnVectors(std::move(index), right_rest);
      break;
    case JoinedIndexOrder::RightLevels: {
      size_t next_key = 0, next_rest = 0;
      for (uint32_t p = 0; p < right_levels; ++p) {
        if (std::find(right_keys.begin(), right_keys.end(), p) != right_keys.end()) {
          index.push_back(left_index[left_keys[next_key++]]);
        } else {
          // The non-key levels keep their order in `right_rest`, so a running counter finds them:
          // right levels (x, k, y) with key k take x from right_rest[0] and y from right_rest[1].
          index.push_back(right_rest[next_rest++]);
        }
      }
      break;
    }
  }
  return index;
}

}  // namespace

zuna::JoinOptions makeJoinOptions() {
  zuna::JoinOptions options;
  const BackendOptions& backend = GetBackendOptions();
  if (backend.join_min_chunks_factor >= 0) options.min_chunks_factor = backend.join_min_chunks_factor;
  if (backend.join_algo.has_value()) options.algo = *backend.join_algo;
  return options;
}

namespace internal {

arrow::Result<bool> isDefaultIndexJoin(const std::shared_ptr<ZunaTable>& left,
                                       const std::shared_ptr<ZunaTable>& right, JoinType how) {
  ARROW_ASSIGN_OR_RAISE(bool left_default, HasDefaultIndex(left));
  ARROW_ASSIGN_OR_RAISE(bool right_default, HasDefaultIndex(right));
  if (!left_default || !right_default) return false;
  // The accepted cases are those where the result is the first min(left, right) rows of both
  // sides. An inner join of 5 and 3 rows keeps 3, and a left join of 3 rows against 5 keeps 3; a
  // left join of 5 against 3 would need two rows without a partner, which slicing can't make, so
  // it takes the general road. A full outer join qualifies only with equal counts.
  return how == JoinType::INNER || left->num_rows == right->num_rows ||
         (how == JoinType::LEFT_OUTER && left->num_rows < right->num_rows) ||
         (how == JoinType::RIGHT_OUTER && right->num_rows < left->num_rows);
}

arrow::Status checkFloat16Indexes(const std::shared_ptr<Column>& left,
                                  const std::shared_ptr<Column>& right) {
  for (const auto* column : {&left, &right}) {
    // An empty float16 column passes, as it has no values to match.
    if ((*column)->Length() > 0 && (*column)->Type()->id() == arrow::Type::HALF_FLOAT) {
      return arrow::Status::NotImplemented("float16 indexes are not supported");
    }
  }
  return arrow::Status::OK();
}


// On success either both columns are still dictionaries, with equal index types, value types and
// categories, or neither is one. determineCommonType relies on this when it answers a dictionary
// pair with the left type.
arrow::Status decodeDictionaryIfRequired(std::shared_ptr<Column>& left,
                                         std::shared_ptr<Column>& right) {
  const auto& left_type = left->Type();
  const auto& right_type = right->Type();
  const bool left_dict = left_type->id() == arrow::Type::DICTIONARY;
  const bool right_dict = right_type->id() == arrow::Type::DICTIONARY;
  if (left_dict && right_dict) {
    const auto& l = static_cast<const arrow::DictionaryType&>(*left_type);
    const auto& r = static_cast<const arrow::DictionaryType&>(*right_type);
    if (l.index_type()->Equals(*r.index_type()) && l.value_type()->Equals(*r.value_type())) {
      // pandas keeps a categorical key only where both sides have one categorical dtype.
      ARROW_ASSIGN_OR_RAISE(auto left_values, left->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(auto right_values, right->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(bool same, zuna::HaveEqualCategories(left_values, right_values));
      if (same) return arrow::Status::OK();
    }
  }
  // Left is replaced before right is tried, so an error on the right can leave the left column
  // already decoded.
  for (auto* column : {&left, &right}) {
    const auto type = (*column)->Type();
    if (type->id() != arrow::Type::DICTIONARY) continue;
    ARROW_ASSIGN_OR_RAISE(
        *column, castColumn(*column, static_cast<const arrow::DictionaryType&>(*type).value_type()));
  }
  return arrow::Status::OK();
}

bool IsDifferentKeyTypes(const arrow::Status& status) {
  return status.IsInvalid() && status.message() == DifferentKeyTypes().message();
}

arrow::Result<std::shared_ptr<arrow::DataType>> determineCommonType(
    const std::shared_ptr<arrow::DataType>& left, const std::shared_ptr<arrow::DataType>& right) {
  // Two dictionaries that passed decodeDictionaryIfRequired can still be unequal as types, for
  // instance in their ordered flag; the left type then settles it.
  if (left->id() == arrow::Type::DICTIONARY && right->id() == arrow::Type::DICTIONARY) return left;
  // Keys of mixed values are not matched (the error wording names their column).
  for (const auto& type : {left, right}) {
    if (IsMixedValues(*type)) return arrow::Status::NotImplemented("merge on keys of type ", type->ToString());
  }
  // Zoned times of two zones meet as instants, in the finer unit: pandas shows them in the left
  // key's zone.
  if (left->id() == arrow::Type::TIMESTAMP && right->id() == arrow::Type::TIMESTAMP) {
    const auto& l = static_cast<const arrow::TimestampType&>(*left);
    const auto& r = static_cast<const arrow::TimestampType&>(*right);
    if (!l.timezone().empty() && !r.timezone().empty() && l.timezone() != r.timezone()) {
      // std::max works because Arrow numbers its units from second up to nanosecond. Seconds in
      // UTC against nanoseconds in Europe/Paris become nanoseconds in UTC.
      return arrow::timestamp(std::max(l.unit(), r.unit()), l.timezone());
    }
  }
  // Times of two units meet at the finer one, so that no value is truncated.
  if (left->id() == right->id() && IsTimeWithUnit(left->id()) && zuna::TimeUnitOf(*left) != zuna::TimeUnitOf(*right)) {
    // Seconds against milliseconds meet at milliseconds, the larger value in the unit enumeration.
    const auto& finer = zuna::TimeUnitOf(*left) > zuna::TimeUnitOf(*right) ? left : right;
    if (left->id() == arrow::Type::DURATION) return finer;
    const auto& l = static_cast<const arrow::TimestampType&>(*left);
    const auto& r = static_cast<const arrow::TimestampType&>(*right);
    // Two different zones have already returned above, so a mismatch here means that one side has
    // a zone and the other has none. Such a pair with equal units doesn't enter this branch and is
    // left to ReduceDataTypes.
    if (l.timezone() != r.timezone()) return DifferentKeyTypes();
    return finer;
  }
  // pandas matches booleans with integers by value (True is 1).
  const bool left_bool = left->id() == arrow::Type::BOOL, right_bool = right->id() == arrow::Type::BOOL;
  // An int8 key beside a boolean one is widened to int64, not kept at int8, and a uint64 key stays
  // uint64. Two booleans don't get here from prepareKeyPair, which returns early on equal types.
  if ((left_bool && arrow::is_integer(right->id())) || (right_bool && arrow::is_integer(left->id()))) {
    // (uint64 keys past int64's range keep their order beside booleans)
    if (left->id() == arrow::Type::UINT64 || right->id() == arrow::Type::UINT64) return arrow::uint64();
    return arrow::int64();
  }
  auto common = zuna::ReduceDataTypes({left, right});
  if (!common.ok()) return DifferentKeyTypes();
  return common;
}

arrow::Result<std::shared_ptr<Column>> castColumn(const std::shared_ptr<Column>& column,
                                                  const std::shared_ptr<arrow::DataType>& type) {
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  auto cast = AsType(arrow::Datum(values), type, /*safe=*/false, /*use_threads=*/true);
  // The cast's own error is dropped for the key type refusal, so callers see one kind of failure
  // whether no common type exists or the values could not be brought to it.
  if (!cast.ok()) return DifferentKeyTypes();
  return std::static_pointer_cast<Column>(WithValuesOf(*column, cast->chunked_array()));
}

arrow::Status prepareKeyPair(std::shared_ptr<Column>& left, std::shared_ptr<Column>& right) {
  ARROW_RETURN_NOT_OK(checkFloat16Indexes(left, right));
  ARROW_RETURN_NOT_OK(decodeDictionaryIfRequired(left, right));
  // The types are read after decoding, since that step may have replaced the columns: a dictionary
  // of strings against plain strings is already equal here and needs no further cast.
  const auto left_type = left->Type();
  const auto right_type = right->Type();
  if (left_type->Equals(*right_type)) return arrow::Status::OK();
  if (left_type->id() == arrow::Type::EXTENSION || right_type->id() == arrow::Type::EXTENSION) {
    // OK therefore doesn't promise equal types: a pair with an extension type on either side goes
    // to the join with its types still differing.
    return arrow::Status::OK();
  }
  ARROW_ASSIGN_OR_RAISE(auto common, determineCommonType(left_type, right_type));
  ARROW_ASSIGN_OR_RAISE(left, castColumn(left, common));
  ARROW_ASSIGN_OR_RAISE(right, castColumn(right, common));
  return arrow::Status::OK();
}

}  // namespace internal

// `left` and `right` are both input and output: the join runs on arrays taken from them, and the
// old columns then serve as models for wrapping the new values, so they must stay in place until
// each is replaced. The key lists are taken by value because they are tripled and shrunk below.
// `options` must not be null, and its merge keys and row order are read again after the join.
arrow::Status joinColumns(ColumnVector& left, ColumnVector& right,
                          const std::shared_ptr<Column>& left_mask,
                          const std::shared_ptr<Column>& right_mask, std::vector<uint32_t> left_keys,
                          std::vector<uint32_t> right_keys, JoinType how,
                          zuna::JoinOptions* options, bool drop_merged_right_keys,
                          const std::vector<bool>& left_filled, const std::vector<bool>& right_filled) {
  // Semi and anti joins are refused because the code that reads the result back expects columns
  // from both sides.
  if (how != JoinType::INNER && how != JoinType::LEFT_OUTER && how != JoinType::RIGHT_OUTER &&
      how != JoinType::FULL_OUTER) {
    return UnsupportedJoinType(how);
  }
  ARROW_ASSIGN_OR_RAISE(auto left_arrays, ToChunkedArrayVector(left));
  ARROW_ASSIGN_OR_RAISE(auto right_arrays, ToChunkedArrayVector(right));
  std::shared_ptr<arrow::ChunkedArray> left_mask_array, right_mask_array;
  if (left_mask != nullptr) {
    ARROW_ASSIGN_OR_RAISE(left_mask_array, left_mask->ToChunkedArray());
  }
  if (right_mask != nullptr) {
    ARROW_ASSIGN_OR_RAISE(right_mask_array, right_mask->ToChunkedArray());
  }

  // Columns of mixed values ride along as their row positions, which take their rows afterwards
  // (neither join carries a union).
  std::vector<std::shared_ptr<arrow::ChunkedArray>> left_mixed(left_arrays.size()), right_mixed(right_arrays.size());
  for (auto* side : {&left_arrays, &right_arrays}) {
    auto& mixed = side == &left_arrays ? left_mixed : right_mixed;
    const auto& keys = side == &left_arrays ? left_keys : right_keys;
    for (size_t i = 0; i < side->size(); ++i) {
      auto& array = (*side)[i];
      // A mixed column [x, 5, y] rides along as 0, 1, 2, and joined positions 2, 0, 0 later become
      // y, x, x. Key columns are exempt, because matching on row positions would compare places
      // instead of values.
      if (!IsMixedValues(*array->type()) || std::find(keys.begin(), keys.end(), i) != keys.end()) continue;
      mixed[i] = array;
      ARROW_ASSIGN_OR_RAISE(array, zuna::MakeChunkedArrayOfRange(array->length(), 0, 1, true));
    }
  }
  const auto rows_of = [](const std::shared_ptr<arrow::ChunkedArray>& mixed,
                          const std::shared_ptr<arrow::ChunkedArray>& joined) {
    return mixed == nullptr ? arrow::Result<std::shared_ptr<arrow::ChunkedArray>>(joined) : TakeMixedRows(mixed, joined);
  };

  // A side whose rows the join may leave out carries a column of ones: the rows where it is
  // missing are the ones that side lacks, whose values pandas fills with NaN. (int8, which the
  // library's own hash join carries; a bool column would send the join to the general one)
  const auto filled = [](const std::vector<bool>& marked, size_t i) { return i < marked.size() && marked[i]; };
  // Marks beyond the end of `marked` count as false, so the default empty vectors switch the
  // filling off.
  const auto fills = [&](const ColumnVector& side, const std::vector<bool>& marked) {
    for (size_t i = 0; i < side.size(); ++i) {
      if (filled(marked, i) && FillsAsNaN(*side[i])) return true;
    }
    return false;
  };
  // Left rows can be missing only in right and full outer joins, and right rows only in left and
  // full outer ones; elsewhere a presence column would be all ones and is not added.
  const bool left_fills = (how == JoinType::RIGHT_OUTER || how == JoinType::FULL_OUTER) && fills(left, left_filled);
  const bool right_fills = (how == JoinType::LEFT_OUTER || how == JoinType::FULL_OUTER) && fills(right, right_filled);
  for (auto [side, present] : {std::pair{&left_arrays, left_fills}, std::pair{&right_arrays, right_fills}}) {
    if (!present || side->empty()) continue;
    ARROW_ASSIGN_OR_RAISE(auto ones, zuna::MakeChunkedArrayFromScalar(arrow::Int8Scalar(1), side->front()->length()));
    // The ones go last so that the key positions and the columns before them keep their numbers.
    // They are added to the arrays only; `left` and `right` keep their original sizes, which the
    // code after the join counts on.
    side->push_back(std::move(ones));
  }

  // One double key is handed over three times, as the library's own join expects of it.
  const bool tripled =
      left_keys.size() == 1 && left_arrays[left_keys[0]]->type()->id() == arrow::Type::DOUBLE;
  // Keys {4} become {4, 4, 4}. merge_keys has one entry per key pair, so it grows with them unless
  // it is empty.
  if (tripled) {
    left_keys.assign(3, left_keys[0]);
    right_keys.assign(3, right_keys[0]);
    if (!options->merge_keys.empty()) options->merge_keys.assign(3, options->merge_keys[0]);
  }
  auto joined = zuna::Join(left_arrays, right_arrays, left_mask_array, right_mask_array, left_keys,
                           right_keys, how, options);
  // Undone before the status is checked, so the caller gets its options back even when the join
  // fails, and the code below sees one entry per real pair again.
  if (tripled) {
    left_keys.resize(1);
    right_keys.resize(1);
    if (!options->merge_keys.empty()) options->merge_keys.resize(1);
  }
  ARROW_RETURN_NOT_OK(joined.status());
  // This has to come before the mixed columns are restored: the list still holds their row
  // positions, so the gather moves plain integers and the values are taken afterwards in the final
  // order.
  if (how == JoinType::INNER && options->row_order == zuna::JoinOptions::LeftFirst) {
    ARROW_RETURN_NOT_OK(InPandasInnerOrder(left_arrays, right_arrays, left_mask_array, right_mask_array, left_keys,
                                           right_keys, *joined));
  }

  std::vector<bool> merged(right.size(), false);
  std::vector<uint32_t> merged_into(right.size(), 0);
  for (size_t j = 0; j < right_keys.size(); ++j) {
    // A merged right key has no column of its own in the output. Where two pairs share a right
    // column the first merged pair decides which left key stands for it: left keys {0, 2} with
    // right keys {1, 1} map right column 1 to left column 0.
    if (j < options->merge_keys.size() && options->merge_keys[j] && !merged[right_keys[j]]) {
      merged[right_keys[j]] = true;
      merged_into[right_keys[j]] = left_keys[j];
    }
  }
  // The joined presence columns (right after each side's columns), null where the side lacks the row.
  std::shared_ptr<arrow::ChunkedArray> left_present, right_present;
  // `left.size()` does not count the column of ones, so it is exactly that column's index: with
  // three left columns the ones are at 3 and the right side starts at 4.
  if (left_fills && !left.empty()) left_present = (*joined)[left.size()];
  if (right_fills && !right.empty()) right_present = joined->back();
  const auto shown = [&](const Column& like, std::shared_ptr<arrow::ChunkedArray> rows, bool data,
                         const std::shared_ptr<arrow::ChunkedArray>& present) -> arrow::Result<std::shared_ptr<Column>> {
    // Columns not marked as data, such as index levels, keep plain nulls for the rows their side
    // lacks.
    if (!data) return std::static_pointer_cast<Column>(WithValuesOf(like, std::move(rows)));
    return WithUnmatchedRows(like, std::move(rows), present);
  };
  // `next` walks the joined arrays, which hold fewer right columns than `right` when keys are
  // merged. With two left columns, a left presence column and three right columns whose first is
  // merged, the left reads 0 and 1, position 2 is skipped, and the right's second and third
  // columns read 3 and 4.
  size_t next = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto rows, rows_of(left_mixed[i], (*joined)[next++]));
    ARROW_ASSIGN_OR_RAISE(left[i], shown(*left[i], std::move(rows), filled(left_filled, i), left_present));
  }
  if (left_present != nullptr) ++next;
  ColumnVector joined_right;
  for (size_t i = 0; i < right.size(); ++i) {
    if (merged[i]) {
      // This reads the joined left key, so the left loop has to finish first; a merged column also
      // leaves `next` where it is.
      if (!drop_merged_right_keys) joined_right.push_back(left[merged_into[i]]->Rename(right[i]->name));
    } else {
      ARROW_ASSIGN_OR_RAISE(auto rows, rows_of(right_mixed[i], (*joined)[next++]));
      ARROW_ASSIGN_OR_RAISE(auto column, shown(*right[i], std::move(rows), filled(right_filled, i), right_present));
      joined_right.push_back(std::move(column));
    }
  }
  right = std::move(joined_right);
  return arrow::Status::OK();
}

arrow::Result<JoinResult> JoinOnIndex(const std::shared_ptr<ZunaTable>& left,
                                      const std::shared_ptr<ZunaTable>& right,
                                      const std::shared_ptr<Column>& left_mask,
                                      const std::shared_ptr<Column>& right_mask, JoinType how,
                                      bool keep_row_order, JoinedIndexOrder index_order,
                                      bool unname_differing_keys, bool fill_as_nan) {
  // A mask can drop rows from the middle, after which equal positions no longer mean equal labels,
  // so the shortcut is tried only without masks.
  if (left_mask == nullptr && right_mask == nullptr) {
    ARROW_ASSIGN_OR_RAISE(bool by_position, internal::isDefaultIndexJoin(left, right, how));
    if (by_position) {
      const int64_t rows = std::min(left->num_rows, right->num_rows);
      JoinResult result;
      ARROW_ASSIGN_OR_RAISE(result.left_columns, SliceColumns(left->data_columns, 0, rows));
      ARROW_ASSIGN_OR_RAISE(result.right_columns, SliceColumns(right->data_columns, 0, rows));
      // A right join shows the right table's index; in the other accepted cases the left one
      // covers the same rows.
      const auto& index = how == JoinType::RIGHT_OUTER ? right->index_columns : left->index_columns;
      ARROW_ASSIGN_OR_RAISE(result.index_columns, SliceColumns(index, 0, rows));
      return result;
    }
  }
  std::vector<uint32_t> left_keys, right_keys;
  ARROW_RETURN_NOT_OK(PairIndexLevels(left->index_columns, right->index_columns, left_keys, right_keys));
  // Index levels go first so that the level numbers from PairIndexLevels serve as column positions
  // in these lists without an offset.
  ColumnVector left_list = ConcatColumnVectors(left->index_columns, left->data_columns);
  ColumnVector right_list = ConcatColumnVectors(right->index_columns, right->data_columns);

  zuna::JoinOptions options = makeJoinOptions();
  // Every pair is merged, so the joined key values end up in the left key level, also for rows
  // that only the right side has.
  options.merge_keys.assign(left_keys.size(), true);
  if (keep_row_order) {
    switch (how) {
      case JoinType::INNER:
      case JoinType::LEFT_OUTER:
        // For an inner join this setting also makes joinColumns apply pandas' own order
        // afterwards.
        options.row_order = zuna::JoinOptions::LeftFirst;
        break;
      case JoinType::RIGHT_OUTER:
        options.row_order = zuna::JoinOptions::RightFirst;
        break;
      case JoinType::FULL_OUTER:
        options.row_order = zuna::JoinOptions::KeysAscending;
        break;
      default:
        return UnsupportedJoinType(how);
    }
  }
  for (size_t j = 0; j < left_keys.size(); ++j) {
    // Only the entries of the local lists are replaced; the tables passed in keep their own
    // columns.
    ARROW_RETURN_NOT_OK(internal::prepareKeyPair(left_list[left_keys[j]], right_list[right_keys[j]]));
  }
  // The names have to be compared before the join, which drops the right key columns and their
  // names with them. Levels "a" and "b" matched with each other come out unnamed.
  if (unname_differing_keys) {
    for (size_t j = 0; j < left_keys.size(); ++j) {
      auto& l = left_list[left_keys[j]];
      if (!l->name->Equals(*right_list[right_keys[j]]->name, -1)) l = l->Rename(NullScalarName());
    }
  }
  std::vector<bool> left_filled(left_list.size(), false), right_filled(right_list.size(), false);
  if (fill_as_nan) {
    // Only the data columns are marked; the index levels at the front of each list keep false.
    std::fill(left_filled.begin() + static_cast<std::ptrdiff_t>(left->index_columns.size()), left_filled.end(), true);
    std::fill(right_filled.begin() + static_cast<std::ptrdiff_t>(right->index_columns.size()), right_filled.end(), true);
  }
  ARROW_RETURN_NOT_OK(joinColumns(left_list, right_list, left_mask, right_mask, left_keys, right_keys,
                                  how, &options, /*drop_merged_right_keys=*/true, left_filled, right_filled));

  const size_t left_levels = left->index_columns.size();
  // joinColumns removed each merged right key column once, however many pairs used it, so distinct
  // positions are what counts: three right levels with right keys {1, 1} leave two. The sort is
  // needed because std::unique drops only adjacent duplicates.
  std::vector<uint32_t> distinct_right_keys = right_keys;
  std::sort(distinct_right_keys.begin(), distinct_right_keys.end());
  distinct_right_keys.erase(std::unique(distinct_right_keys.begin(), distinct_right_keys.end()),
                            distinct_right_keys.end());
  const size_t right_rest = right->index_columns.size() - distinct_right_keys.size();
  // The left list still has all its levels, so it splits at the full level count, while the right
  // list splits after the levels that were not keys.
  const auto left_split = left_list.begin() + static_cast<std::ptrdiff_t>(left_levels);
  const auto right_split = right_list.begin() + static_cast<std::ptrdiff_t>(right_rest);
  JoinResult result;
  result.left_columns.assign(left_split, left_list.end());
  result.right_columns.assign(right_split, right_list.end());
  const ColumnVector left_index(left_list.begin(), left_split);
  const ColumnVector right_index(right_list.begin(), right_split);
  result.index_columns = JoinedIndex(left_index, right_index, left_keys, right_keys,
                                     right->index_columns.size(), index_order);
  return result;
}

// Passing no masks keeps the positional shortcut open to these callers.
arrow::Result<JoinResult> JoinOnIndex(const std::shared_ptr<ZunaTable>& left,
                                      const std::shared_ptr<ZunaTable>& right, JoinType how,
                                      bool keep_row_order, JoinedIndexOrder index_order,
                                      bool unname_differing_keys) {
  return JoinOnIndex(left, right, nullptr, nullptr, how, keep_row_order, index_order,
                     unname_differing_keys, /*fill_as_nan=*/false);
}

}  // namespace zunabe
