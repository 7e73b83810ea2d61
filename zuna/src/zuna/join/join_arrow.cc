// The join on Arrow's hash-join node: keys prepared as pandas compares them, row numbers
// when an order is asked, null-typed columns kept out of the plan, merged key pairs folded
// and the order restored from the row numbers.
#include <algorithm>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/column/nan_to_null.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/join/join_arrow.h"
#include "zuna/src/zuna/join/join_dictionary.h"
#include "zuna/src/zuna/join/position_order.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/sort/sort.h"
#include "zuna/src/zuna/rows/take.h"

namespace zuna::internal {
namespace {

namespace ac = arrow::acero;
namespace cp = arrow::compute;
using ChunkedArrayPtr = std::shared_ptr<arrow::ChunkedArray>;

// A right semi or anti join keeps or drops right rows only, so it has no left columns and no left
// row numbers. No type fails both this test and OutputsRight, so at least one side is present.
bool OutputsLeft(ac::JoinType type) {
  return type != ac::JoinType::RIGHT_SEMI && type != ac::JoinType::RIGHT_ANTI;
}
bool OutputsRight(ac::JoinType type) {
  return type != ac::JoinType::LEFT_SEMI && type != ac::JoinType::LEFT_ANTI;
}

// Holds only for a reference made from a one-step field path, as toFieldRefVector and
// removeAllNullColumns make them; a reference by name has no path to read.
int PositionOf(const arrow::FieldRef& ref) { return ref.field_path()->indices()[0]; }

std::vector<arrow::FieldRef> toFieldRefVector(const std::vector<uint32_t>& positions) {
  std::vector<arrow::FieldRef> refs;
  for (uint32_t p : positions) refs.emplace_back(arrow::FieldPath({static_cast<int>(p)}));
  return refs;
}

std::vector<uint32_t> AllPositions(size_t count) {
  std::vector<uint32_t> positions(count);
  for (size_t i = 0; i < count; ++i) positions[i] = static_cast<uint32_t>(i);
  return positions;
}


// A null-typed key takes its partner's type (int8 when both are null-typed).
arrow::Status MakePairComparable(ChunkedArrayPtr& left, ChunkedArrayPtr& right) {
  // Both flags are read before either key is replaced, as the type chosen depends on both. A key
  // typed here is no longer null-typed, so the node compares two columns of one type.
  const bool leftNull = left->type()->id() == arrow::Type::NA;
  const bool rightNull = right->type()->id() == arrow::Type::NA;
  if (!leftNull && !rightNull) return arrow::Status::OK();
  auto type = leftNull ? (rightNull ? arrow::int8() : right->type()) : left->type();
  if (leftNull) {
    ARROW_ASSIGN_OR_RAISE(left, MakeChunkedArrayOfNull(left, type, false));
  }
  if (rightNull) {
    ARROW_ASSIGN_OR_RAISE(right, MakeChunkedArrayOfNull(right, type, false));
  }
  return arrow::Status::OK();
}

// A key pair holding a dictionary as match columns: two dictionaries of one index and value
// type as indices into one common dictionary, otherwise each dictionary decoded.
arrow::Status DictionaryMatchKeys(ChunkedArrayPtr& left, ChunkedArrayPtr& right) {
  const bool leftDict = left->type()->id() == arrow::Type::DICTIONARY;
  const bool rightDict = right->type()->id() == arrow::Type::DICTIONARY;
  if (leftDict && rightDict) {
    const auto& a = static_cast<const arrow::DictionaryType&>(*left->type());
    const auto& b = static_cast<const arrow::DictionaryType&>(*right->type());
    // The ordered flag is not compared: it does not change which values are equal. Where the index
    // types differ, as int8 against int32 over strings, both keys are decoded to strings below.
    if (a.index_type()->Equals(*b.index_type()) && a.value_type()->Equals(*b.value_type())) {
      return CommonDictionaryIndices(left, right);
    }
  }
  // With a dictionary on one side only, that side alone is decoded and the plain one is left as it
  // is.
  for (auto* key : {&left, &right}) {
    if ((*key)->type()->id() != arrow::Type::DICTIONARY) continue;
    const auto& type = static_cast<const arrow::DictionaryType&>(*(*key)->type());
    ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded, cp::Cast(*key, type.value_type()));
    *key = decoded.chunked_array();
  }
  return arrow::Status::OK();
}

// The joined outputs of dictionary columns turned back: output `start + k` is the column
// at `outputs[k]` of its side.
arrow::Status RevertOutputs(const std::vector<DictionaryConversionRecord>& records,
                            const std::vector<uint32_t>& outputs, size_t start,
                            ChunkedArrayVector& joined) {
  for (const auto& record : records) {
    for (size_t k = 0; k < outputs.size(); ++k) {
      // A column output twice is turned back at both places, one not output at none. With `start`
      // 3 and outputs 2, 0, a record at position 0 changes `joined[4]`.
      if (static_cast<int64_t>(outputs[k]) != record.position) continue;
      auto& column = joined[start + k];
      ARROW_ASSIGN_OR_RAISE(column, RevertToDictionaryChunkedArray(column, record.type, record.dictionary));
    }
  }
  return arrow::Status::OK();
}

// `column` at `positions` (a null position gives a null).
arrow::Result<ChunkedArrayPtr> TakeAtNumbers(const ChunkedArrayPtr& column, const ChunkedArrayPtr& positions) {
  ARROW_ASSIGN_OR_RAISE(auto taken, TakeRandom({column}, positions, true, false, false, false));
  return taken.front();
}

// What the row order needs of a join: each side's key columns as compared and its rows.
struct OrderInput {
  JoinOptions::RowOrder rowOrder = JoinOptions::AnyOrder;
  // Borrowed from JoinArrow, one column per key pair; the vectors must outlive this record and
  // stay unchanged until the order is made.
  const ChunkedArrayVector* leftKeys = nullptr;
  const ChunkedArrayVector* rightKeys = nullptr;
  // Row counts of the join's inputs, not of its result: row numbers of a side run from 0 to its
  // count less one.
  int64_t leftRows = 0;
  int64_t rightRows = 0;
};

// The permutation of the joined rows that `rowOrder` asks, from each present side's row
// numbers (null where the row has no partner on that side). LeftFirst: left rows, then right
// rows; RightFirst: the mirror; the others: the keys (left value, else right one) ascending
// or descending, ties by left then right row numbers.
arrow::Result<ChunkedArrayPtr> RowOrder(const OrderInput& in, const ChunkedArrayPtr& leftNumbers,
                                        const ChunkedArrayPtr& rightNumbers) {
  // A semi or anti join has one side's numbers only, and that side then comes first whatever was
  // asked: RightFirst on a left anti join finds no right numbers and orders by left rows. `first`
  // is thus never null, while `second` may be.
  if (in.rowOrder == JoinOptions::LeftFirst || in.rowOrder == JoinOptions::RightFirst) {
    const bool leftFirst =
        in.rowOrder == JoinOptions::LeftFirst ? leftNumbers != nullptr : rightNumbers == nullptr;
    const auto& first = leftFirst ? leftNumbers : rightNumbers;
    const auto& second = leftFirst ? rightNumbers : leftNumbers;
    return PositionOrder(*first, leftFirst ? in.leftRows : in.rightRows, second.get(),
                         leftFirst ? in.rightRows : in.leftRows);
  }
  const auto keyOrder =
      in.rowOrder == JoinOptions::KeysAscending ? cp::SortOrder::Ascending : cp::SortOrder::Descending;
  ChunkedArrayVector keys;
  std::vector<cp::SortOrder> orders;
  // The keys are read again from the match columns through the row numbers, so the order works
  // even when no key is among the outputs. A right-only row has a null left number, hence a null
  // left key, and coalesce gives it the right key. Keys matched as dictionary indices sort by
  // index.
  for (size_t j = 0; j < in.leftKeys->size(); ++j) {
    ChunkedArrayPtr key;
    if (leftNumbers != nullptr) {
      ARROW_ASSIGN_OR_RAISE(key, TakeAtNumbers((*in.leftKeys)[j], leftNumbers));
    }
    if (rightNumbers != nullptr) {
      ARROW_ASSIGN_OR_RAISE(auto right, TakeAtNumbers((*in.rightKeys)[j], rightNumbers));
      if (key == nullptr) {
        key = std::move(right);
      } else {
        ARROW_ASSIGN_OR_RAISE(arrow::Datum merged, cp::CallFunction("coalesce", {key, right}));
        key = merged.chunked_array();
      }
    }
    keys.push_back(std::move(key));
    orders.push_back(keyOrder);
  }
  // Ties are broken by ascending row numbers also when the keys descend: equal keys give the pairs
  // (0,1), (0,2), (1,0) in this order, left number first.
  for (const auto& numbers : {leftNumbers, rightNumbers}) {
    if (numbers == nullptr) continue;
    keys.push_back(numbers);
    orders.push_back(cp::SortOrder::Ascending);
  }
  // No columns are handed over to be sorted; only the permutation is wanted, and it is read as the
  // last column returned.
  SortOptions options;
  options.returnIndices = true;
  ARROW_ASSIGN_OR_RAISE(auto sorted, SortColumns({}, keys, orders, &options));
  return sorted.back();
}

// The left key where it is not null, else the right one. Two dictionary keys of one type
// are merged over one dictionary, so that categories the two sides share keep their order.
arrow::Result<ChunkedArrayPtr> MergeKey(const ChunkedArrayPtr& left, const ChunkedArrayPtr& right) {
  // Keys of two different types, or of a plain type, need no common dictionary and are coalesced
  // as they are. The type comparison includes the ordered flag.
  if (left->type()->id() != arrow::Type::DICTIONARY || !left->type()->Equals(*right->type())) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum merged, cp::CallFunction("coalesce", {left, right}));
    return merged.chunked_array();
  }
  // Left chunks first, then right ones, so that one call puts both sides on one dictionary and the
  // chunk number still tells the side: with 2 left and 3 right chunks, 0 and 1 are left, 2 to 4
  // right.
  arrow::ArrayVector chunks = left->chunks();
  chunks.insert(chunks.end(), right->chunks().begin(), right->chunks().end());
  const UnifyDictionaryOptions keep{
      .ordered = static_cast<const arrow::DictionaryType&>(*left->type()).ordered(), .force = false};
  ARROW_ASSIGN_OR_RAISE(auto both, UnifyDictionaryChunkedArray(
                                       std::make_shared<arrow::ChunkedArray>(chunks, left->type()),
                                       &keep, true));
  // Without any chunk there is no dictionary to read from chunk 0, and no row to merge.
  if (both->num_chunks() == 0) return left;
  const auto& dictionary = static_cast<const arrow::DictionaryArray&>(*both->chunk(0)).dictionary();
  const auto& type = static_cast<const arrow::DictionaryType&>(*both->type());
  arrow::ArrayVector leftIndices, rightIndices;
  for (int i = 0; i < both->num_chunks(); ++i) {
    auto indices = static_cast<const arrow::DictionaryArray&>(*both->chunk(i)).indices();
    (i < left->num_chunks() ? leftIndices : rightIndices).push_back(std::move(indices));
  }
  // An index means the same category on both sides now, so picking between indices picks between
  // values. The left index is null just where the left key is missing.
  ARROW_ASSIGN_OR_RAISE(
      arrow::Datum merged,
      cp::CallFunction("coalesce",
                       {std::make_shared<arrow::ChunkedArray>(leftIndices, type.index_type()),
                        std::make_shared<arrow::ChunkedArray>(rightIndices, type.index_type())}));
  arrow::ArrayVector mergedChunks;
  // The merged chunks need not be cut like the left ones; each takes the one shared dictionary, so
  // any cut will do.
  for (const auto& indices : merged.chunked_array()->chunks()) {
    mergedChunks.push_back(std::make_shared<arrow::DictionaryArray>(both->type(), indices, dictionary));
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(mergedChunks), both->type());
}

// The first key pair that names left (or right) column `c`, or -1.
int64_t FirstPair(const std::vector<uint32_t>& keys, uint64_t c) {
  // A column named by several pairs goes by the first: in keys 3, 1, 3 column 3 belongs to pair 0.
  auto it = std::find(keys.begin(), keys.end(), c);
  return it == keys.end() ? -1 : it - keys.begin();
}

}  // namespace

// Numbers the rows from 0 in chunks cut as the column's are: chunks of 3 and 2 rows give 0, 1, 2
// and 3, 4. `start` carries the count over from chunk to chunk, so a number names a row of the
// whole column.
arrow::Result<ChunkedArrayPtr> makeInt64Index(const ChunkedArrayPtr& column) {
  arrow::ArrayVector chunks;
  int64_t start = 0;
  for (const auto& chunk : column->chunks()) {
    ARROW_ASSIGN_OR_RAISE(auto numbers,
                          MakeArrayIota<int64_t>(static_cast<uint64_t>(chunk->length()), start));
    start += chunk->length();
    chunks.push_back(std::move(numbers));
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), arrow::int64());
}

// Takes null-typed columns out of a side and renumbers its keys and outputs to the columns that
// stay. With columns int, null, string and outputs 2, 1, 0, `place` is 0, -1, 1, the outputs
// become 1, 0 and `removedOutputs` is false, true, false, from which JoinArrow puts the nulls back
// in place.
RemoveResult removeAllNullColumns(const ChunkedArrayVector& columns,
                                  const std::vector<arrow::FieldRef>& keys,
                                  const std::vector<arrow::FieldRef>& outputs) {
  RemoveResult result;
  std::vector<int> place(columns.size(), -1);
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& column = *columns[i];
    const bool isKey = std::any_of(keys.begin(), keys.end(), [&](const arrow::FieldRef& key) {
      return PositionOf(key) == static_cast<int>(i);
    });
    // The test is on the type: an int column holding only nulls stays. A key stays whatever its
    // type, which is why the keys' `place` below is never -1.
    if (column.type()->id() == arrow::Type::NA && column.null_count() == column.length() && !isKey) {
      result.removed = true;
      continue;
    }
    place[i] = static_cast<int>(result.columns.size());
    result.columns.push_back(columns[i]);
  }
  for (const auto& key : keys) {
    result.keys.emplace_back(arrow::FieldPath({place[static_cast<size_t>(PositionOf(key))]}));
  }
  for (const auto& output : outputs) {
    const int p = place[static_cast<size_t>(PositionOf(output))];
    result.removedOutputs.push_back(p < 0);
    if (p >= 0) result.outputs.emplace_back(arrow::FieldPath({p}));
  }
  return result;
}

// Expects `joined` to hold every left column and then every right one at its own position, as key
// positions are used as output positions. With two columns a side, left key 0, right key 1 and the
// flag set, the result is the merge of columns 0 and 3, then 1, then 2. Row numbers at a side's
// end are no key and pass through.
arrow::Result<ChunkedArrayVector> mergeJoinedKeys(const ChunkedArrayVector& joined,
                                                  uint64_t leftCount, uint64_t rightCount,
                                                  const std::vector<uint32_t>& leftKeys,
                                                  const std::vector<uint32_t>& rightKeys,
                                                  const std::vector<bool>& mergeFlags) {
  if (std::find(mergeFlags.begin(), mergeFlags.end(), true) == mergeFlags.end()) return joined;
  // A column that is no key has pair -1 and is not merged; for the others the flags need an entry
  // for each key pair.
  auto merged = [&](int64_t pair) { return pair >= 0 && mergeFlags[static_cast<size_t>(pair)]; };
  ChunkedArrayVector out;
  for (uint64_t c = 0; c < leftCount; ++c) {
    const int64_t pair = FirstPair(leftKeys, c);
    if (!merged(pair)) {
      out.push_back(joined[c]);
      continue;
    }
    const auto& right = joined[leftCount + rightKeys[static_cast<size_t>(pair)]];
    ARROW_ASSIGN_OR_RAISE(auto key, MergeKey(joined[c], right));
    out.push_back(std::move(key));
  }
  for (uint64_t c = 0; c < rightCount; ++c) {
    if (!merged(FirstPair(rightKeys, c))) out.push_back(joined[leftCount + c]);
  }
  return out;
}

// Needs at least one key pair, as many right keys as left ones and a non-null `options`. The masks
// are not read here: a row that is to take no part must be gone from the columns already. The
// steps run on positions, so each appended column goes to the end of its side and earlier
// positions stay valid.
arrow::Result<ChunkedArrayVector> JoinArrow(const JoinInput& left, const JoinInput& right,
                                            ac::JoinType joinType, const JoinOptions* options) {
  const std::vector<uint32_t>& leftKeys = left.keys;
  const std::vector<uint32_t>& rightKeys = right.keys;
  // Copies of the column lists, so that replacing and appending columns leaves the caller's input
  // as it was.
  ChunkedArrayVector l = left.columns, r = right.columns;
  std::vector<bool> mergeFlags = options->merge_keys;
  if (mergeFlags.empty()) mergeFlags.assign(leftKeys.size(), false);
  // Counted before match columns and row numbers are appended, so that the default outputs cover
  // the caller's columns only.
  const size_t leftColumns = l.size(), rightColumns = r.size();
  // The keys as the node compares them. A dictionary key joins on match columns appended
  // to its side, so that its own column keeps its dictionary as an output.
  std::vector<uint32_t> lk = leftKeys, rk = rightKeys;
  ChunkedArrayVector leftMatch, rightMatch;
  for (size_t j = 0; j < leftKeys.size(); ++j) {
    ChunkedArrayPtr a = l[leftKeys[j]], b = r[rightKeys[j]];
    // Kept to tell by pointer whether a key was replaced by the steps below.
    const ChunkedArrayPtr given_a = a, given_b = b;
    const bool dictionary = a->type()->id() == arrow::Type::DICTIONARY ||
                            b->type()->id() == arrow::Type::DICTIONARY;
    ARROW_RETURN_NOT_OK(DictionaryMatchKeys(a, b));
    // As pandas compares keys: NaN is missing, -0.0 is 0.0.
    ARROW_ASSIGN_OR_RAISE(a, KeyOfValues(a));
    ARROW_ASSIGN_OR_RAISE(b, KeyOfValues(b));
    // A key whose values were changed only to be compared (-0.0 as 0.0, NaN as null) matches
    // on its own column, so that the result holds the values as given (-0.0 keeps its sign).
    const bool keyed_by_value = (a != given_a && a->type()->Equals(*given_a->type())) ||
                                (b != given_b && b->type()->Equals(*given_b->type()));
    ARROW_RETURN_NOT_OK(MakePairComparable(a, b));
    if (keyed_by_value && !dictionary && a->type()->Equals(*given_a->type()) &&
        b->type()->Equals(*given_b->type())) {
      // The position is the size before the append, so it names the column pushed next. Both sides
      // get a match column even if only one key changed; the caller's columns stay untouched at
      // their old positions.
      lk[j] = static_cast<uint32_t>(l.size());
      rk[j] = static_cast<uint32_t>(r.size());
      l.push_back(a);
      r.push_back(b);
    } else if (dictionary) {
      lk[j] = static_cast<uint32_t>(l.size());
      rk[j] = static_cast<uint32_t>(r.size());
      l.push_back(a);
      r.push_back(b);
    } else {
      // Here the compared column takes the key's own place, so a null-typed key is output with its
      // partner's type.
      l[leftKeys[j]] = a;
      r[rightKeys[j]] = b;
    }
    // Kept apart from the plan's columns, because RowOrder needs the keys after the join.
    leftMatch.push_back(std::move(a));
    rightMatch.push_back(std::move(b));
  }
  // Dictionary columns travel through the plan as their indices.
  ARROW_ASSIGN_OR_RAISE(const auto leftDictionaries, ConvertDictionaryArraysToIndices(l));
  ARROW_ASSIGN_OR_RAISE(const auto rightDictionaries, ConvertDictionaryArraysToIndices(r));

  // The row counts come from the first columns, so each side needs at least one column.
  const OrderInput order{options->row_order, &leftMatch, &rightMatch, l.front()->length(),
                         r.front()->length()};
  const bool hasLeft = OutputsLeft(joinType), hasRight = OutputsRight(joinType);
  const bool numbered = options->row_order != JoinOptions::AnyOrder;
  if (numbered) {
    // Cut like the side's first key. The numbers go on the end of both sides, even of one that is
    // not output; there they are just not asked for below.
    ARROW_ASSIGN_OR_RAISE(auto leftNumbers, makeInt64Index(l[lk[0]]));
    ARROW_ASSIGN_OR_RAISE(auto rightNumbers, makeInt64Index(r[rk[0]]));
    l.push_back(std::move(leftNumbers));
    r.push_back(std::move(rightNumbers));
  }
  // One non-empty list is enough to end the default for both sides, which is how a right list
  // alone outputs no left column.
  const bool defaultOutputs = left.outputs.empty() && right.outputs.empty();
  std::vector<uint32_t> lo = left.outputs, ro = right.outputs;
  if (defaultOutputs) {
    if (hasLeft) lo = AllPositions(leftColumns);
    if (hasRight) ro = AllPositions(rightColumns);
  }
  // An order needs each present side's row numbers among the outputs: the side's last.
  const bool leftNumbered = numbered && hasLeft, rightNumbered = numbered && hasRight;
  // With 3 left columns, one match column and the numbers, `l` has 5 columns and the default `lo`
  // is 0, 1, 2, 4: the match column at 3 is joined on but not output.
  if (leftNumbered) lo.push_back(static_cast<uint32_t>(l.size() - 1));
  if (rightNumbered) ro.push_back(static_cast<uint32_t>(r.size() - 1));

  // IS lets a null key equal a null key, where EQ would drop such pairs; as NaN keys became null
  // above, they match too. The literal true filter adds no condition beyond the keys.
  ac::HashJoinNodeOptions node(joinType, toFieldRefVector(lk), toFieldRefVector(rk),
                               toFieldRefVector(lo), toFieldRefVector(ro),
                               std::vector<ac::JoinKeyCmp>(leftKeys.size(), ac::JoinKeyCmp::IS),
                               cp::literal(true), "", "", options->disable_bloom_filter);
  JOIN_LOG << "zuna::Join\n";

  // One flag per output, left ones first, while `lo` and `ro` keep the full lists. A side that
  // loses no column leaves its flags false.
  std::vector<bool> removedOutputs(lo.size() + ro.size(), false);
  ChunkedArrayVector lIn = l, rIn = r;
  RemoveResult leftKept = removeAllNullColumns(l, node.left_keys, node.left_output);
  if (leftKept.removed) {
    lIn = std::move(leftKept.columns);
    node.left_keys = std::move(leftKept.keys);
    node.left_output = std::move(leftKept.outputs);
    std::copy(leftKept.removedOutputs.begin(), leftKept.removedOutputs.end(), removedOutputs.begin());
  }
  RemoveResult rightKept = removeAllNullColumns(r, node.right_keys, node.right_output);
  if (rightKept.removed) {
    rIn = std::move(rightKept.columns);
    node.right_keys = std::move(rightKept.keys);
    node.right_output = std::move(rightKept.outputs);
    std::copy(rightKept.removedOutputs.begin(), rightKept.removedOutputs.end(),
              removedOutputs.begin() + static_cast<int64_t>(lo.size()));
  }

  // Arrow's node outputs at least one column: a key stands in for null-typed outputs alone.
  const bool placeholder = node.left_output.empty() && node.right_output.empty();
  if (placeholder) {
    if (hasLeft) {
      node.left_output = {node.left_keys[0]};
    } else {
      node.right_output = {node.right_keys[0]};
    }
  }
  ChunkedArrayVector joined;
  int64_t rows = 0;
  // Only an inner join gives the same pairs with its inputs exchanged and its type kept. With 10
  // left and 1000 right rows the left side becomes the node's right input; sides of equal length
  // stay as they are.
  if (joinType == ac::JoinType::INNER && lIn.front()->length() < rIn.front()->length()) {
    // The smaller side is hashed: Arrow's node hashes its right input.
    const auto rightOutputCount = static_cast<int64_t>(node.right_output.size());
    ac::HashJoinNodeOptions swapped(ac::JoinType::INNER, node.right_keys, node.left_keys,
                                    node.right_output, node.left_output, node.key_cmp,
                                    node.filter, "", "", node.disable_bloom_filter);
    ARROW_ASSIGN_OR_RAISE(joined, JoinImpl(rIn, lIn, std::move(swapped), options, &rows));
    // The exchanged plan returns right outputs first. With 2 right and 3 left ones, r0 r1 l0 l1 l2
    // is turned into l0 l1 l2 r0 r1. The count holds because JoinImpl gives back a column for
    // every output asked.
    std::rotate(joined.begin(), joined.begin() + rightOutputCount, joined.end());
  } else {
    ARROW_ASSIGN_OR_RAISE(joined, JoinImpl(lIn, rIn, std::move(node), options, &rows));
  }

  if (leftKept.removed || rightKept.removed) {
    // One null column serves all the removed outputs. It is modelled on the first joined column if
    // that has a chunk, otherwise made from the row count.
    ChunkedArrayPtr nulls;
    if (joined.empty() || joined.front()->num_chunks() == 0) {
      ARROW_ASSIGN_OR_RAISE(nulls, MakeChunkedArrayOfNull(rows, arrow::null()));
    } else {
      ARROW_ASSIGN_OR_RAISE(nulls, MakeChunkedArrayOfNull(joined.front(), arrow::null(), false));
    }
    // Only now, as the null column above was modelled on the placeholder.
    if (placeholder) joined.clear();
    ChunkedArrayVector full;
    size_t next = 0;
    // `next` moves only on outputs that went through the plan: flags false, true, false with
    // joined x, y give x, nulls, y.
    for (bool removed : removedOutputs) full.push_back(removed ? nulls : joined[next++]);
    joined = std::move(full);
  }

  // After the removed outputs are back, because `lo` and `ro` index the full list, and before keys
  // are merged, because merging drops right columns and MergeKey needs the dictionaries.
  ARROW_RETURN_NOT_OK(RevertOutputs(leftDictionaries, lo, 0, joined));
  ARROW_RETURN_NOT_OK(RevertOutputs(rightDictionaries, ro, lo.size(), joined));
  // Explicit lists could put a key at another position or leave it out, and a semi or anti join
  // has one side only, so the fold is for default outputs of both sides.
  if (defaultOutputs && hasLeft && hasRight) {
    ARROW_ASSIGN_OR_RAISE(joined, mergeJoinedKeys(joined, lo.size(), ro.size(), leftKeys,
                                                  rightKeys, mergeFlags));
  }
  if (!numbered) return joined;

  ChunkedArrayPtr leftNumbers, rightNumbers;
  // Merging replaces left columns but drops none, so the left numbers are still at the end of the
  // left outputs. The right part may have shrunk, so its numbers are found as the last column.
  // Both are taken out here and do not reach the caller.
  if (leftNumbered) {
    leftNumbers = joined[lo.size() - 1];
    joined.erase(joined.begin() + static_cast<int64_t>(lo.size() - 1));
  }
  if (rightNumbered) {
    rightNumbers = joined.back();
    joined.pop_back();
  }
  ARROW_ASSIGN_OR_RAISE(auto permutation, RowOrder(order, leftNumbers, rightNumbers));
  // With no row to move, or no output left besides the row numbers, the columns are already the
  // result.
  if (joined.empty() || permutation->length() == 0) return joined;
  return TakeRandom(joined, permutation, true, false, false, false);
}

}  // namespace zuna::internal
