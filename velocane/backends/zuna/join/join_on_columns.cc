// The merge of two tables on key columns, executing the join plan of their metadata.
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/table/dtype_name.h"
#include "velocane/backends/zuna/table/arrow_result.h"
#include "velocane/backends/zuna/join/arrow_key_pairs.h"
#include "velocane/backends/zuna/join/join.h"
#include "velocane/backends/zuna/join/join_kernel.h"
#include "velocane/backends/zuna/join/index_merge_key.h"
#include "velocane/backends/zuna/join/merged_key_storage.h"
#include "velocane/backends/zuna/join/object_keys.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/lib/column_name_compare.h"
#include "velocane/lib/metadata/join.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/sort/sort.h"

namespace zunabe {
namespace internal {
namespace {

#define JOIN_LOG(level) LUMO_LOG_AT("velocane/backends/zuna/join_on_columns", level)

using arrow::acero::JoinType;
using OutputColumn = velocane::JoinPlan::OutputColumn;
using KeyType = OutputColumn::KeyType;
constexpr uint32_t kNoPosition = ~uint32_t{0};

// Where an output column is taken from: a position in the left or the right argument list.
struct OutputPicker {
  uint32_t side;  // 1 left, 0 right
  uint32_t position;
};

// The joined rows of both lists sorted, stably, by `sort_keys` (ascending).
arrow::Status SortJoinedRows(ColumnVector& left, ColumnVector& right,
                             const std::vector<std::shared_ptr<arrow::ChunkedArray>>& sort_keys) {
  ColumnVector* sides[] = {&left, &right};
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  for (ColumnVector* side : sides) {
    for (const auto& column : *side) {
      ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
      columns.push_back(std::move(array));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto sorted,
                        zuna::SortColumns(columns, sort_keys,
                                          std::vector<arrow::compute::SortOrder>(
                                              sort_keys.size(), arrow::compute::SortOrder::Ascending),
                                          nullptr));
  size_t next = 0;
  for (ColumnVector* side : sides) {
    for (auto& column : *side) column = WithValuesOf(*column, sorted[next++]);
  }
  return arrow::Status::OK();
}

arrow::Result<std::shared_ptr<Column>> InCategoryOrderOf(const std::shared_ptr<Column>& column, const Column& like);

// The codes of a categorical `column` in the categories of `like` (the same ones, in any order).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> CodesInCategoriesOf(const std::shared_ptr<Column>& column,
                                                                        const Column& like) {
  ARROW_ASSIGN_OR_RAISE(auto recoded, InCategoryOrderOf(column, like));
  ARROW_ASSIGN_OR_RAISE(auto values, recoded->ToChunkedArray());
  arrow::ArrayVector codes;
  for (const auto& chunk : values->chunks()) codes.push_back(static_cast<const arrow::DictionaryArray&>(*chunk).indices());
  const auto& type = static_cast<const arrow::DictionaryType&>(*values->type());
  return arrow::ChunkedArray::Make(std::move(codes), type.index_type());
}

// pandas orders an outer merge by its keys with a missing datetime, duration or categorical key
// first (NaT and the code -1 sort low), where the join puts every missing key last: the rows
// are sorted again, stably, by (key present, key) for such keys and by the key for the others.
// Keys that pandas matched as objects (`as_objects`) keep every missing key last. A key pair
// shown as two columns orders the rows by the left key where the row has a left row, else by
// the right one (categoricals by their codes in the left key's categories, so in category order).
arrow::Status PutMissingTimeAndCategoryKeysFirst(ColumnVector& left, ColumnVector& right,
                                                 const std::vector<uint32_t>& left_keys,
                                                 const std::vector<uint32_t>& right_keys,
                                                 const std::vector<bool>& merged,
                                                 const std::vector<bool>& as_objects) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> sort_keys;
  bool low_nulls = false;
  for (size_t j = 0; j < left_keys.size(); ++j) {
    ARROW_ASSIGN_OR_RAISE(auto key, left[left_keys[j]]->ToChunkedArray());
    auto id = key->type()->id();
    if (!merged[j]) {
      ARROW_ASSIGN_OR_RAISE(auto right_key, right[right_keys[j]]->ToChunkedArray());
      if (!right_key->type()->Equals(*key->type())) return arrow::Status::OK();
      if (id == arrow::Type::DICTIONARY && !as_objects[j]) {
        const Column& like = *left[left_keys[j]];
        ARROW_ASSIGN_OR_RAISE(key, CodesInCategoriesOf(left[left_keys[j]], like));
        ARROW_ASSIGN_OR_RAISE(right_key, CodesInCategoriesOf(right[right_keys[j]], like));
      }
      ARROW_ASSIGN_OR_RAISE(arrow::Datum either, arrow::compute::CallFunction("coalesce", {key, right_key}));
      key = either.chunked_array();
    }
    if ((id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION || id == arrow::Type::DICTIONARY) &&
        key->null_count() > 0 && !as_objects[j]) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum present, arrow::compute::IsValid(key));
      sort_keys.push_back(present.chunked_array());
      low_nulls = true;
    }
    sort_keys.push_back(std::move(key));
  }
  if (!low_nulls) return arrow::Status::OK();
  return SortJoinedRows(left, right, sort_keys);
}

// A merged key of integers against booleans, shown as pandas shows it: an object column of the
// left value where the row has a left row, of the right value elsewhere; the right key itself
// when no row has a left row.
struct IntegerBooleanKey {
  uint32_t left, right;  // positions in the argument lists, before key preparation adds copies
  std::shared_ptr<arrow::DataType> left_type, right_type;
  bool shows_right;
  MissingMarker left_marker, right_marker;  // of the given keys among objects
};

bool IsIntegerAgainstBoolean(const arrow::DataType& a, const arrow::DataType& b) {
  return (a.id() == arrow::Type::BOOL && arrow::is_integer(b.id())) ||
         (b.id() == arrow::Type::BOOL && arrow::is_integer(a.id()));
}

// An all-true column the join carries along, so that a row without a left row shows as null.
arrow::Result<std::shared_ptr<Column>> PresenceMarker(int64_t rows) {
  ARROW_ASSIGN_OR_RAISE(auto marker, zuna::MakeChunkedArrayFromScalar(arrow::BooleanScalar(true), rows));
  return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(NullScalarName(), std::move(marker)));
}

// The positions of a table's rows, which the join carries along as a presence marker that also
// tells each joined row's place in its table.
arrow::Result<std::shared_ptr<Column>> PositionMarker(int64_t rows) {
  ARROW_ASSIGN_OR_RAISE(auto positions, zuna::MakeChunkedArrayIota(rows, 0, /*parallel=*/true));
  return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(NullScalarName(), std::move(positions)));
}

arrow::Status ShowIntegerBooleanKeys(const std::vector<IntegerBooleanKey>& keys, ColumnVector& left,
                                     ColumnVector& right, const Column& left_marker) {
  ARROW_ASSIGN_OR_RAISE(auto left_markers, left_marker.ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(arrow::Datum left_missing, zuna::CallFunction("is_null", {left_markers}));
  const bool no_left_row = left_marker.Length() > 0 && left_marker.NullCount() == left_marker.Length();
  for (const IntegerBooleanKey& key : keys) {
    const std::shared_ptr<Column> shown = key.shows_right ? right[key.right] : left[key.left];
    if (no_left_row) {
      ARROW_ASSIGN_OR_RAISE(auto out, castColumn(shown, key.right_type));
      left[key.left] = out->Rename(left[key.left]->name);
      right[key.right] = out->Rename(right[key.right]->name);
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto left_values, castColumn(shown, key.left_type));
    ARROW_ASSIGN_OR_RAISE(auto right_values, castColumn(shown, key.right_type));
    ARROW_ASSIGN_OR_RAISE(auto lefts, left_values->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto rights, right_values->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto mixed, MixedValues(lefts, left_missing, arrow::Datum(rights)));
    // (a missing key keeps the marker its side gives it among objects)
    ARROW_ASSIGN_OR_RAISE(mixed, MarkMissingOfMember(mixed, 0, key.left_marker));
    ARROW_ASSIGN_OR_RAISE(mixed, MarkMissingOfMember(mixed, 1, key.right_marker));
    auto out = ChunkedArrayColumn::Make(shown->name, std::move(mixed));
    left[key.left] = out->Rename(left[key.left]->name);
    right[key.right] = out->Rename(right[key.right]->name);
  }
  return arrow::Status::OK();
}

// A merged key of numbers with a pandas nullable dtype on either side, shown as pandas shows it:
// the left key where every row has a left row, the right key where none has, else the left value
// where the row has one and the right one elsewhere, in their common type, nullable.
struct NullableNumberKey {
  uint32_t left, right;  // positions of the shown key, before key preparation adds copies
  std::shared_ptr<Column> given_left, given_right;
  uint32_t carried_left = 0, carried_right = 0;  // positions of the given keys carried along
};

bool IsNullableNumberPair(const Column& left, const Column& right) {
  const auto number = [](const Column& c) {
    return arrow::is_integer(c.Type()->id()) || arrow::is_floating(c.Type()->id());
  };
  return (left.IsNullableDtype() || right.IsNullableDtype()) && number(left) && number(right) &&
         !left.IsObjectDtype() && !right.IsObjectDtype();
}

arrow::Status ShowNullableNumberKeys(const std::vector<NullableNumberKey>& keys, ColumnVector& left,
                                     ColumnVector& right, const Column& left_marker) {
  ARROW_ASSIGN_OR_RAISE(auto left_markers, left_marker.ToChunkedArray());
  const int64_t without_left = left_marker.NullCount();
  for (const NullableNumberKey& key : keys) {
    ARROW_ASSIGN_OR_RAISE(auto lefts, left[key.carried_left]->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto rights, right[key.carried_right]->ToChunkedArray());
    std::shared_ptr<Column> out;
    if (without_left == 0) {
      out = ChunkedArrayColumn::Make(left[key.left]->name, std::move(lefts), key.given_left->IsNullableDtype());
    } else if (without_left == left_marker.Length()) {
      out = ChunkedArrayColumn::Make(left[key.left]->name, std::move(rights), key.given_right->IsNullableDtype());
    } else {
      ARROW_ASSIGN_OR_RAISE(auto common, determineCommonType(lefts->type(), rights->type()));
      ARROW_ASSIGN_OR_RAISE(auto left_values, castColumn(left[key.carried_left], common));
      ARROW_ASSIGN_OR_RAISE(auto right_values, castColumn(right[key.carried_right], common));
      ARROW_ASSIGN_OR_RAISE(lefts, left_values->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(rights, right_values->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(arrow::Datum present, zuna::CallFunction("is_valid", {left_markers}));
      ARROW_ASSIGN_OR_RAISE(arrow::Datum merged, zuna::CallFunction("if_else", {present, lefts, rights}));
      out = ChunkedArrayColumn::Make(left[key.left]->name, merged.chunked_array(), /*nullable_dtype=*/true);
    }
    right[key.right] = out->Rename(right[key.right]->name);
    left[key.left] = std::move(out);
  }
  return arrow::Status::OK();
}

// Collects the argument lists of the library join from the plan's entries.
struct ArgumentBuilder {
  ColumnVector* left_columns;
  ColumnVector* right_columns;
  std::vector<uint32_t>* left_keys;
  std::vector<uint32_t>* right_keys;
  std::shared_ptr<ZunaTable> left;
  std::shared_ptr<ZunaTable> right;
  std::vector<bool>* merge_keys;

  // The column at `location` of one side appended to its list; returns its position there.
  arrow::Result<int> PushTo(bool is_left, const velocane::ColumnLocation& location, int key_pos,
                            std::vector<OutputPicker>* pickers) {
    const ZunaTable& table = is_left ? *left : *right;
    const ColumnVector& source = location.isData ? table.data_columns : table.index_columns;
    if (location.position < 0 || static_cast<size_t>(location.position) >= source.size()) {
      if (key_pos < 0) return arrow::Status::Invalid("join: invalid plan: a column without a source");
      return arrow::Status::Invalid("join: invalid plan for key pair ", key_pos);
    }
    ColumnVector& list = is_left ? *left_columns : *right_columns;
    const int position = static_cast<int>(list.size());
    list.push_back(source[static_cast<size_t>(location.position)]);
    if (key_pos >= 0) (is_left ? *left_keys : *right_keys)[static_cast<size_t>(key_pos)] = position;
    if (pickers != nullptr) pickers->push_back({is_left ? 1u : 0u, static_cast<uint32_t>(position)});
    return position;
  }

  // The argument columns of one plan entry; an output entry also gets its picker.
  arrow::Status Execute(const OutputColumn& entry, std::vector<OutputPicker>* pickers) {
    if (entry.keyPos < 0) {
      const bool from_left = entry.leftLoc.position >= 0;
      return PushTo(from_left, from_left ? entry.leftLoc : entry.rightLoc, -1, pickers).status();
    }
    if (static_cast<size_t>(entry.keyPos) >= left_keys->size()) {
      return arrow::Status::Invalid("join: invalid plan for key pair ", entry.keyPos);
    }
    switch (entry.keyType) {
      case KeyType::MergeLeft:
      case KeyType::MergeRight:
      case KeyType::MergeBoth: {
        ARROW_ASSIGN_OR_RAISE(int l, PushTo(true, entry.leftLoc, entry.keyPos, nullptr));
        ARROW_ASSIGN_OR_RAISE(int r, PushTo(false, entry.rightLoc, entry.keyPos, nullptr));
        if (pickers != nullptr) {
          const bool right = entry.keyType == KeyType::MergeRight;
          pickers->push_back({right ? 0u : 1u, static_cast<uint32_t>(right ? r : l)});
        }
        if (entry.keyType == KeyType::MergeBoth) (*merge_keys)[static_cast<size_t>(entry.keyPos)] = true;
        return arrow::Status::OK();
      }
      case KeyType::FromRight:
        return PushTo(false, entry.rightLoc, entry.keyPos, pickers).status();
      case KeyType::FromLeft:
        return PushTo(true, entry.leftLoc, entry.keyPos, pickers).status();
      default:
        // A key pair shown by no column of its own leaves it without arguments.
        return arrow::Status::Invalid("join: invalid plan for key pair ", entry.keyPos);
    }
  }
};

std::string LocationText(const velocane::ColumnLocation& location) {
  std::ostringstream text;
  text << "{" << location.position << ","
       << (location.position < 0 ? "-" : location.isData ? "data" : "index") << "}";
  return text.str();
}

void showPlan(const char* label, const std::vector<OutputColumn>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const OutputColumn& e = entries[i];
    JOIN_LOG(4) << "JoinPlan: output " << label << "[" << i << "] name=" << e.name->ToString()
                << " keyType=" << velocane::ToString(e.keyType) << " leftLoc=" << LocationText(e.leftLoc)
                << " rightLoc=" << LocationText(e.rightLoc) << " keyPos=" << e.keyPos << "\n";
  }
}

void PrintColumns(const char* label, const ColumnVector& columns) {
  for (size_t i = 0; i < columns.size(); ++i) {
    JOIN_LOG(4) << label << "[" << i << "] name=" << columns[i]->name->ToString()
                << " type=" << columns[i]->Type()->ToString() << "\n";
  }
}

template <typename T>
std::string ListText(const std::vector<T>& values) {
  std::ostringstream text;
  text << "[";
  for (size_t i = 0; i < values.size(); ++i) text << (i > 0 ? "," : "") << static_cast<uint32_t>(values[i]);
  text << "]";
  return text.str();
}

arrow::Result<velocane::JoinType> PlanJoinType(JoinType how) {
  switch (how) {
    case JoinType::INNER: return velocane::JoinType::Inner;
    case JoinType::LEFT_OUTER: return velocane::JoinType::Left;
    case JoinType::RIGHT_OUTER: return velocane::JoinType::Right;
    case JoinType::FULL_OUTER: return velocane::JoinType::Outer;
    default: return arrow::Status::Invalid("Unsupported join type");
  }
}

// The first entry showing key pair `key`: data outputs, then index outputs, then key entries.
const OutputColumn* FirstEntryOfKey(const velocane::JoinPlan& plan, int key) {
  for (const auto* entries : {&plan.dataColumns, &plan.indexColumns, &plan.keyColumns}) {
    for (const OutputColumn& e : *entries) {
      if (e.keyPos == key) return &e;
    }
  }
  return nullptr;
}

// `column` (a categorical) under the dictionary of `like`, which holds the same categories in
// another order: pandas shows a merged key in the left key's category order.
arrow::Result<std::shared_ptr<Column>> InCategoryOrderOf(const std::shared_ptr<Column>& column,
                                                         const Column& like) {
  ARROW_ASSIGN_OR_RAISE(auto like_values, like.ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  if (like_values->num_chunks() == 0 || values->num_chunks() == 0) return column;
  const auto& type = static_cast<const arrow::DictionaryType&>(*like_values->type());
  const auto dictionary = static_cast<const arrow::DictionaryArray&>(*like_values->chunk(0)).dictionary();
  if (static_cast<const arrow::DictionaryArray&>(*values->chunk(0)).dictionary()->Equals(*dictionary)) {
    return column;
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded, arrow::compute::Cast(values, type.value_type()));
  arrow::compute::SetLookupOptions lookup(dictionary);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum positions, zuna::CallFunction("index_in", {decoded}, &lookup));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum indices, arrow::compute::Cast(positions, type.index_type()));
  arrow::ArrayVector chunks;
  for (const auto& chunk : indices.chunked_array()->chunks()) {
    ARROW_ASSIGN_OR_RAISE(auto recoded,
                          arrow::DictionaryArray::FromArrays(like_values->type(), chunk, dictionary));
    chunks.push_back(std::move(recoded));
  }
  auto recoded = std::make_shared<arrow::ChunkedArray>(std::move(chunks), like_values->type());
  return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(column->name, std::move(recoded)));
}

// Whether pandas casts the left key to objects as a categorical of booleans with a missing value
// beside a right key of booleans (NumPy's, nullable, or categories of them): every missing value
// of the merged key then shows as NaN, a right row's NA included.
bool BooleanCategoriesWithMissingBesideBooleans(const Column& left, const Column& right) {
  const auto value_id = [](const Column& column) {
    const auto& type = *column.Type();
    return type.id() == arrow::Type::DICTIONARY ? static_cast<const arrow::DictionaryType&>(type).value_type()->id()
                                                : type.id();
  };
  return left.Type()->id() == arrow::Type::DICTIONARY && value_id(left) == arrow::Type::BOOL &&
         left.NullCount() > 0 && value_id(right) == arrow::Type::BOOL;
}

// Key pair `i` made comparable: categoricals decoded unless both share their categories, then
// both sides cast to their common type (in place for a key merged from both sides, else as
// copies appended to the lists; the shown left key of such a pair is decoded as pandas coerces
// it, the right one kept).
arrow::Status MakeComparable(const velocane::JoinPlan& plan, size_t i, std::shared_ptr<Column>& l,
                             std::shared_ptr<Column>& r, ColumnVector& left, ColumnVector& right,
                             std::vector<uint32_t>& left_keys, std::vector<uint32_t>& right_keys) {
  std::shared_ptr<Column> key_left = l, key_right = r;
  ARROW_RETURN_NOT_OK(decodeDictionaryIfRequired(key_left, key_right));
  if (BooleanCategoriesWithMissingBesideBooleans(*l, *r) && key_left->Type()->id() == arrow::Type::BOOL) {
    // pandas casts a left categorical of booleans with a missing value to objects, NaN among
    // them, and shows the merged key as objects.
    for (auto* key : {&key_left, &key_right}) {
      ARROW_ASSIGN_OR_RAISE(auto values, (*key)->ToChunkedArray());
      *key = WithMissingMarker(ChunkedArrayColumn::Make((*key)->name, std::move(values), false, true),
                               MissingMarker::kNaN);
    }
  }
  const OutputColumn* first = FirstEntryOfKey(plan, static_cast<int>(i));
  const bool merged = first != nullptr && first->keyType == KeyType::MergeBoth;
  if (key_left->Type()->id() == arrow::Type::DICTIONARY && key_right->Type()->id() == arrow::Type::DICTIONARY &&
      first != nullptr && (first->keyType == KeyType::MergeRight || merged)) {
    ARROW_ASSIGN_OR_RAISE(key_right, InCategoryOrderOf(key_right, *l));
  }
  // (a pair shown as two columns keeps its right key as given, as pandas coerces only the left)
  const bool apart = first != nullptr && (first->keyType == KeyType::FromLeft || first->keyType == KeyType::FromRight);
  l = key_left;
  if (!apart) r = key_right;
  std::shared_ptr<Column> cast_left = key_left, cast_right = key_right;
  if (!key_left->Type()->Equals(*key_right->Type())) {
    ARROW_ASSIGN_OR_RAISE(auto common, determineCommonType(key_left->Type(), key_right->Type()));
    if (!key_left->Type()->Equals(*common)) {
      ARROW_ASSIGN_OR_RAISE(cast_left, castColumn(key_left, common));
    }
    if (!key_right->Type()->Equals(*common)) {
      ARROW_ASSIGN_OR_RAISE(cast_right, castColumn(key_right, common));
      // (instants of another zone show in the left key's zone, as pandas shows them)
      const bool zoned = common->id() == arrow::Type::TIMESTAMP &&
                         !static_cast<const arrow::TimestampType&>(*common).timezone().empty();
      if (zoned && !apart) r = cast_right;
    }
  }
  if (merged) {
    l = cast_left;
    r = cast_right;
  } else if (cast_left != l || cast_right != r) {
    left_keys[i] = static_cast<uint32_t>(left.size());
    left.push_back(cast_left);
    right_keys[i] = static_cast<uint32_t>(right.size());
    right.push_back(cast_right);
  }
  return arrow::Status::OK();
}

arrow::Status UnmergeableKeys(const Column& left, const Column& right);

// A key pair pandas matches as objects (see object_keys.h). The join matches their match keys;
// the shown values of a key merged from both sides ride along, for the key shown after it.
struct ObjectKey {
  size_t pair;
  uint32_t left_values, right_values;  // positions of the decoded left and the given right key
  bool left_as_object;                 // pandas turned the left key into object
  std::shared_ptr<Column> given_left;  // the left key as given (a categorical still coded)
  bool right_has_missing = false;      // the right key as given holds a missing value
};

// The key as pandas shows it where it coerces it: a categorical as its categories' type, any
// other key as object.
arrow::Result<std::shared_ptr<Column>> CoercedKey(const std::shared_ptr<Column>& decoded, bool as_object) {
  if (!as_object) return decoded;
  ARROW_ASSIGN_OR_RAISE(auto values, decoded->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto objects, AsOneMixedType({values}, {decoded->MissingAmongObjects()}));
  return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(decoded->name, objects.front()));
}

arrow::Status MatchAsObjects(const velocane::JoinPlan& plan, size_t i, const std::shared_ptr<Column>& decoded_left,
                             const std::shared_ptr<Column>& decoded_right, ColumnVector& left, ColumnVector& right,
                             std::vector<uint32_t>& left_keys, std::vector<uint32_t>& right_keys,
                             std::vector<ObjectKey>& object_keys) {
  std::shared_ptr<Column>& l = left[left_keys[i]];
  std::shared_ptr<Column>& r = right[right_keys[i]];
  const bool left_as_object = l->Type()->id() != arrow::Type::DICTIONARY;
  ARROW_ASSIGN_OR_RAISE(auto left_values, decoded_left->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto right_values, decoded_right->ToChunkedArray());
  auto left_match = ObjectMatchKeys(*left_values);
  auto right_match = ObjectMatchKeys(*right_values);
  if (!left_match.ok() || !right_match.ok()) return UnmergeableKeys(*l, *r);
  auto key_left = ChunkedArrayColumn::Make(l->name, *std::move(left_match));
  auto key_right = ChunkedArrayColumn::Make(r->name, *std::move(right_match));
  const OutputColumn* first = FirstEntryOfKey(plan, static_cast<int>(i));
  const bool merged = first == nullptr || first->keyType == KeyType::MergeBoth ||
                      first->keyType == KeyType::MergeLeft || first->keyType == KeyType::MergeRight;
  if (merged) {
    object_keys.push_back({i, static_cast<uint32_t>(left.size()), static_cast<uint32_t>(right.size()), left_as_object,
                           l, r->NullCount() > 0});
    const std::shared_ptr<Column> given_right = r;
    l = key_left;
    r = key_right;
    left.push_back(decoded_left);
    right.push_back(given_right);
    return arrow::Status::OK();
  }
  ARROW_ASSIGN_OR_RAISE(l, CoercedKey(decoded_left, left_as_object));
  left_keys[i] = static_cast<uint32_t>(left.size());
  left.push_back(key_left);
  right_keys[i] = static_cast<uint32_t>(right.size());
  right.push_back(key_right);
  return arrow::Status::OK();
}

// `column` with a categorical decoded to its categories' type.
arrow::Result<std::shared_ptr<Column>> Decoded(const std::shared_ptr<Column>& column) {
  if (column->Type()->id() != arrow::Type::DICTIONARY) return column;
  return castColumn(column, static_cast<const arrow::DictionaryType&>(*column->Type()).value_type());
}

// The right key's values as pandas takes them: a categorical's integer categories as NumPy
// values, floats where one is missing (`with_missing`: some row has no right row, or the right
// key holds a missing value).
arrow::Result<std::shared_ptr<Column>> RightKeyValues(const std::shared_ptr<Column>& given_rights, bool with_missing) {
  ARROW_ASSIGN_OR_RAISE(auto rights, Decoded(given_rights));
  const auto& given_type = *given_rights->Type();
  if (with_missing && given_type.id() == arrow::Type::DICTIONARY &&
      arrow::is_integer(static_cast<const arrow::DictionaryType&>(given_type).value_type()->id())) {
    return castColumn(rights, arrow::float64());
  }
  return rights;
}

// The merged key pandas shows for a key matched as objects: the coerced left key where every row
// has a left row, the given right key where none has, else the left value where the row has one
// and the right one elsewhere, in their common type (object unless both hold numbers, or one
// type, and the left key was a categorical).
arrow::Result<std::shared_ptr<Column>> ShownObjectKey(const ObjectKey& key, const std::shared_ptr<Column>& lefts,
                                                      const std::shared_ptr<Column>& given_rights,
                                                      const std::shared_ptr<arrow::ChunkedArray>& from_left,
                                                      bool some_row_without_right) {
  int64_t left_rows = 0;
  for (const auto& chunk : from_left->chunks()) {
    left_rows += static_cast<const arrow::BooleanArray&>(*chunk).true_count();
  }
  if (left_rows == from_left->length()) {
    const auto& left_type = *key.given_left->Type();
    if (!key.left_as_object && left_type.id() == arrow::Type::DICTIONARY &&
        static_cast<const arrow::DictionaryType&>(left_type).value_type()->id() == arrow::Type::BOOL &&
        key.given_left->NullCount() > 0) {
      // pandas casts a left categorical of booleans with a missing value to objects, NaN among them.
      ARROW_ASSIGN_OR_RAISE(auto values, lefts->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(auto objects, AsOneMixedType({values}, {MissingMarker::kNaN}));
      return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(lefts->name, objects.front()));
    }
    return CoercedKey(lefts, key.left_as_object);
  }
  if (left_rows == 0) return given_rights;
  ARROW_ASSIGN_OR_RAISE(auto rights, RightKeyValues(given_rights, some_row_without_right || key.right_has_missing));
  ARROW_ASSIGN_OR_RAISE(auto left_array, lefts->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto right_array, rights->ToChunkedArray());
  auto number = [](const arrow::DataType& t) { return arrow::is_integer(t.id()) || arrow::is_floating(t.id()); };
  const auto& lt = *left_array->type();
  const auto& rt = *right_array->type();
  if (IsMixedValues(lt) || IsMixedValues(rt)) {
    // Mixed values beside the other side's: both as one mixed type, each row taken from its side.
    // (a side's rows of the other side are missing here, never shown: their marker is NaN's)
    const auto marker = [](const Column& column) {
      const MissingMarker own = column.MissingAmongObjects();
      return own == MissingMarker::kOfType ? MissingMarker::kNaN : own;
    };
    ARROW_ASSIGN_OR_RAISE(auto both, AsOneMixedType({left_array, right_array}, {marker(*lefts), marker(*rights)}));
    ARROW_ASSIGN_OR_RAISE(auto shown, RowsOfEitherSide(both[0], both[1], from_left));
    return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(lefts->name, std::move(shown)));
  }
  if (!key.left_as_object && (lt.Equals(rt) || (number(lt) && number(rt)))) {
    ARROW_ASSIGN_OR_RAISE(auto common, determineCommonType(left_array->type(), right_array->type()));
    // (pandas' common type may round large integers, as its cast does)
    const auto cast = arrow::compute::CastOptions::Unsafe(common);
    ARROW_ASSIGN_OR_RAISE(arrow::Datum l, arrow::compute::Cast(left_array, cast));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum r, arrow::compute::Cast(right_array, cast));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum shown, arrow::compute::IfElse(from_left, l, r));
    return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(lefts->name, shown.chunked_array()));
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum from_right, arrow::compute::Invert(from_left));
  ARROW_ASSIGN_OR_RAISE(auto mixed, MixedValues(left_array, from_right, arrow::Datum(right_array)));
  // (each side's missing keys keep the marker they have among objects)
  ARROW_ASSIGN_OR_RAISE(mixed, MarkMissingOfMember(mixed, 0, lefts->MissingAmongObjects()));
  ARROW_ASSIGN_OR_RAISE(mixed, MarkMissingOfMember(mixed, 1, given_rights->MissingAmongObjects()));
  return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(lefts->name, std::move(mixed)));
}

// The kind of values Python orders among themselves (texts, bytes, numbers with booleans, times,
// durations), or -1 for a type of several or unknown kinds.
int PythonOrderKind(const arrow::DataType& type) {
  const auto id = type.id();
  if (arrow::is_string(id)) return 0;
  if (arrow::is_binary(id)) return 1;
  if (arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL) return 2;
  if (id == arrow::Type::TIMESTAMP) return 3;
  if (id == arrow::Type::DURATION) return 4;
  return -1;
}

// Whether a key's values, none missing, rise strictly in row order (a monotonic unique index).
arrow::Result<bool> StrictlyRising(const Column& column) {
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  if (values->length() == 0 || values->null_count() > 0) return false;
  if (values->length() == 1) return true;
  ARROW_ASSIGN_OR_RAISE(auto flat, arrow::Concatenate(values->chunks()));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum rising, arrow::compute::CallFunction(
                                                 "less", {flat->Slice(0, flat->length() - 1), flat->Slice(1)}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum all, arrow::compute::CallFunction("all", {rising}));
  return all.scalar_as<arrow::BooleanScalar>().value;
}

// Whether pandas' outer merge on this one key matched as objects keeps the left rows, then the
// right ones: where both keys rise strictly, pandas joins them as sorted indexes, and where
// their kinds are ones Python does not compare (texts against booleans), that join gives the
// left values followed by the right ones unsorted. (No value of one kind equals one of another.)
// (a categorical rises in its categories' order: its codes rise)
arrow::Result<bool> RisesInItsOrder(const std::shared_ptr<Column>& column) {
  if (column->Type()->id() != arrow::Type::DICTIONARY) return StrictlyRising(*column);
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  arrow::ArrayVector codes;
  for (const auto& chunk : values->chunks()) codes.push_back(static_cast<const arrow::DictionaryArray&>(*chunk).indices());
  const auto index_type = static_cast<const arrow::DictionaryType&>(*values->type()).index_type();
  ARROW_ASSIGN_OR_RAISE(auto coded, arrow::ChunkedArray::Make(std::move(codes), index_type));
  return StrictlyRising(*ChunkedArrayColumn::Make(column->name, std::move(coded)));
}

std::shared_ptr<arrow::Array> CategoriesOf(const arrow::ChunkedArray& column);

// Keys that sort `values` (decoded, in the join's rows) as `given` orders them: a categorical's
// codes, other values as they are.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> InOrderOf(const std::shared_ptr<arrow::ChunkedArray>& values,
                                                             const Column& given) {
  ARROW_ASSIGN_OR_RAISE(auto categorical, given.ToChunkedArray());
  const auto dictionary = CategoriesOf(*categorical);
  if (dictionary == nullptr) return values;
  arrow::compute::SetLookupOptions lookup(dictionary);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum codes, zuna::CallFunction("index_in", {values}, &lookup));
  return codes.chunked_array();
}

arrow::Result<bool> OuterSidesApart(const ObjectKey& key, const ColumnVector& left, const ColumnVector& right) {
  ARROW_ASSIGN_OR_RAISE(auto lefts, Decoded(left[key.left_values]));
  ARROW_ASSIGN_OR_RAISE(auto rights, Decoded(right[key.right_values]));
  const int left_kind = PythonOrderKind(*lefts->Type()), right_kind = PythonOrderKind(*rights->Type());
  if (left_kind < 0 || right_kind < 0 || left_kind == right_kind) return false;
  ARROW_ASSIGN_OR_RAISE(bool left_rising, RisesInItsOrder(key.given_left));
  if (!left_rising) return false;
  return RisesInItsOrder(right[key.right_values]);
}

// The keys matched as objects shown after the join (`marker`: the left list's presence marker);
// an outer merge on one such key sorted first as pandas sorts object keys, or with its left rows
// first where `sides_apart` (OuterSidesApart).
arrow::Status ShowObjectKeys(const std::vector<ObjectKey>& keys, JoinType how, size_t key_count,
                             ColumnVector& left, ColumnVector& right, const std::vector<uint32_t>& left_keys,
                             const std::vector<uint32_t>& right_keys, size_t marker, size_t right_marker,
                             bool sides_apart) {
  auto rows_with_left = [&]() -> arrow::Result<std::shared_ptr<arrow::ChunkedArray>> {
    ARROW_ASSIGN_OR_RAISE(auto markers, left[marker]->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(arrow::Datum present, arrow::compute::IsValid(markers));
    return present.chunked_array();
  };
  if (how == JoinType::FULL_OUTER && key_count == 1) {
    const ObjectKey& key = keys.front();
    ARROW_ASSIGN_OR_RAISE(auto from_left, rows_with_left());
    ARROW_ASSIGN_OR_RAISE(auto rights, RightKeyValues(right[key.right_values], key.right_has_missing));
    ARROW_ASSIGN_OR_RAISE(auto left_array, left[key.left_values]->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto right_array, rights->ToChunkedArray());
    if (sides_apart) {
      // (each side's rows in its own order: its values of one kind sorted, a categorical's in
      // its categories' order)
      ARROW_ASSIGN_OR_RAISE(arrow::Datum right_only, arrow::compute::Invert(from_left));
      ARROW_ASSIGN_OR_RAISE(auto left_order, InOrderOf(left_array, *key.given_left));
      ARROW_ASSIGN_OR_RAISE(auto right_order, InOrderOf(right_array, *right[key.right_values]));
      ARROW_RETURN_NOT_OK(SortJoinedRows(left, right, {right_only.chunked_array(), left_order, right_order}));
    } else {
      ARROW_ASSIGN_OR_RAISE(auto right_positions, right[right_marker]->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(auto ranks, ObjectSortRanks(*left_array, *right_array, *from_left, right_positions.get()));
      ARROW_RETURN_NOT_OK(SortJoinedRows(left, right, {ranks}));
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto from_left, rows_with_left());
  const bool some_row_without_right = right[right_marker]->NullCount() > 0;
  for (const ObjectKey& key : keys) {
    ARROW_ASSIGN_OR_RAISE(auto shown, ShownObjectKey(key, left[key.left_values], right[key.right_values], from_left,
                                                     some_row_without_right));
    left[left_keys[key.pair]] = shown->Rename(left[left_keys[key.pair]]->name);
    right[right_keys[key.pair]] = shown->Rename(right[right_keys[key.pair]]->name);
  }
  return arrow::Status::OK();
}

// pandas' refusal of a key pair of kinds it will not match, in its words (it quotes the label
// itself, so a text label loses its own quotes).
arrow::Status UnmergeableKeys(const Column& left, const Column& right) {
  std::string label = left.name->ToString();
  if (label.size() >= 2 && label.front() == '\'' && label.back() == '\'') label = label.substr(1, label.size() - 2);
  return arrow::Status::Invalid("ValueError: You are trying to merge on ", ShownDtypeNameOf(left), " and ",
                                ShownDtypeNameOf(right), " columns for key '", label,
                                "'. If you wish to proceed you should use pd.concat");
}

// Whether pandas refuses to merge keys of these types whatever their values: times against
// anything but times (a categorical of times too), zoned against naive times, and timestamps
// against durations.
bool KindsNeverMerge(const arrow::DataType& left, const arrow::DataType& right) {
  if (left.Equals(right)) return false;
  auto time = [](const arrow::DataType& t) {
    return t.id() == arrow::Type::TIMESTAMP || t.id() == arrow::Type::DURATION;
  };
  auto zoned = [](const arrow::DataType& t) {
    return t.id() == arrow::Type::TIMESTAMP && !static_cast<const arrow::TimestampType&>(t).timezone().empty();
  };
  if (time(left) != time(right)) return true;
  return time(left) && (left.id() != right.id() || zoned(left) != zoned(right));
}

// Whether one key holds naive timestamps and the other zoned ones.
bool NaiveBesideZoned(const arrow::DataType& left, const arrow::DataType& right) {
  if (left.id() != arrow::Type::TIMESTAMP || right.id() != arrow::Type::TIMESTAMP) return false;
  return static_cast<const arrow::TimestampType&>(left).timezone().empty() !=
         static_cast<const arrow::TimestampType&>(right).timezone().empty();
}

// Whether one key holds bytes and the other numbers (no booleans): pandas merges an object key
// with numbers only where it holds integers or booleans.
bool BytesBesideNumbers(const arrow::DataType& left, const arrow::DataType& right) {
  auto bytes = [](const arrow::DataType& t) {
    return t.id() == arrow::Type::BINARY || t.id() == arrow::Type::LARGE_BINARY;
  };
  auto numbers = [](const arrow::DataType& t) { return arrow::is_integer(t.id()) || arrow::is_floating(t.id()); };
  return (bytes(left) && numbers(right)) || (numbers(left) && bytes(right));
}

// The categories of a categorical column (none for a column without chunks).
std::shared_ptr<arrow::Array> CategoriesOf(const arrow::ChunkedArray& column) {
  if (column.type()->id() != arrow::Type::DICTIONARY || column.num_chunks() == 0) return nullptr;
  return static_cast<const arrow::DictionaryArray&>(*column.chunk(0)).dictionary();
}

// Whether two categoricals of one type have the same categories.
arrow::Result<bool> SameCategories(const Column& left, const Column& right) {
  ARROW_ASSIGN_OR_RAISE(auto l, left.ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto r, right.ToChunkedArray());
  const auto lc = CategoriesOf(*l), rc = CategoriesOf(*r);
  return lc != nullptr && rc != nullptr && lc->Equals(*rc);
}

// Whether pandas holds the two columns in one dtype.
arrow::Result<bool> SameDtype(const Column& left, const Column& right) {
  if (!left.Type()->Equals(*right.Type()) || left.IsNullableDtype() != right.IsNullableDtype() ||
      left.IsObjectDtype() != right.IsObjectDtype()) {
    return false;
  }
  if (left.Type()->id() != arrow::Type::DICTIONARY) return true;
  return SameCategories(left, right);
}

// Whether pandas matches a key against a side without rows as Python objects, where a missing
// key sorts last: a time against a key of another kind, or a categorical against anything but
// the same categories.
arrow::Result<bool> MatchedAsObjectsAgainstEmpty(const Column& left, const Column& right) {
  if ((left.Length() == 0) == (right.Length() == 0)) return false;
  const arrow::DataType &a = *left.Type(), &b = *right.Type();
  auto time = [](const arrow::DataType& t) {
    return t.id() == arrow::Type::TIMESTAMP || t.id() == arrow::Type::DURATION;
  };
  if (time(a) || time(b)) return KindsNeverMerge(a, b);
  if (a.id() != arrow::Type::DICTIONARY && b.id() != arrow::Type::DICTIONARY) return false;
  if (!a.Equals(b)) return true;
  ARROW_ASSIGN_OR_RAISE(bool same, SameCategories(left, right));
  return !same;
}

// Key pair `i` of two types, one side without rows: the empty side matches as the other side's
// type, whatever the kinds (in place for a key merged from both sides, else as a copy appended,
// so that the shown columns keep their types).
arrow::Status MatchEmptyKey(const velocane::JoinPlan& plan, size_t i, ColumnVector& left, ColumnVector& right,
                            std::vector<uint32_t>& left_keys, std::vector<uint32_t>& right_keys) {
  const std::shared_ptr<Column> l = left[left_keys[i]], r = right[right_keys[i]];
  const bool left_empty = l->Length() == 0;
  const auto& empty = left_empty ? l : r;
  // No rows of the other side's column: its type, dtype and categories.
  ARROW_ASSIGN_OR_RAISE(auto none, (left_empty ? r : l)->Slice(0, 0));
  const std::shared_ptr<Column> like = none->Rename(empty->name);
  const OutputColumn* first = FirstEntryOfKey(plan, static_cast<int>(i));
  // A right merge against a right side without rows has no rows: pandas shows the left key's
  // values, so the shown right key takes the left type.
  const bool shown_in_place = first != nullptr && (first->keyType == KeyType::MergeBoth ||
                                                   (first->keyType == KeyType::MergeRight && !left_empty));
  if (shown_in_place) {
    (left_empty ? left[left_keys[i]] : right[right_keys[i]]) = like;
    return arrow::Status::OK();
  }
  left_keys[i] = static_cast<uint32_t>(left.size());
  left.push_back(left_empty ? like : l);
  right_keys[i] = static_cast<uint32_t>(right.size());
  right.push_back(left_empty ? r : like);
  return arrow::Status::OK();
}

// pandas' refusal of a key of mixed values (or of missing values only, held as objects) against
// a key of another kind, by the kinds it infers: times and durations are refused, and numbers
// (no booleans) unless the objects infer as integers or booleans beside integers without missing
// values ("mixed-integer") rather than as texts ("mixed": None and NA are).
arrow::Status RefuseMixedKeyAsPandas(const std::shared_ptr<Column>& left, const std::shared_ptr<Column>& right) {
  const auto objects = [](const Column& column) {
    return IsMixedValues(*column.Type()) || (column.Type()->id() == arrow::Type::NA && !column.IsNullableDtype());
  };
  const bool left_mixed = objects(*left), right_mixed = objects(*right);
  if (left_mixed == right_mixed) return arrow::Status::OK();
  const auto& mixed = left_mixed ? left : right;
  const auto& other = left_mixed ? right : left;
  // (objects beside objects: pandas matches them whatever they hold)
  if (other->IsObjectDtype()) return arrow::Status::OK();
  const auto id = other->Type()->id();
  if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) return UnmergeableKeys(*left, *right);
  if (!arrow::is_integer(id) && !arrow::is_floating(id)) return arrow::Status::OK();
  ARROW_ASSIGN_OR_RAISE(const std::string inferred, internal::PandasInferredType(mixed));
  static const std::set<std::string> kBooleanKinds = {"integer", "mixed-integer", "boolean", "empty"};
  static const std::set<std::string> kTextKinds = {"string", "unicode", "mixed", "bytes", "empty"};
  const bool integers = arrow::is_integer(id) && other->NullCount() == 0;
  if (kBooleanKinds.count(inferred) > 0 && integers) return arrow::Status::OK();
  if (kTextKinds.count(inferred) > 0) return UnmergeableKeys(*left, *right);
  return arrow::Status::OK();
}

// pandas turns a key of numbers or booleans held as objects and a key of numbers or booleans of
// NumPy's or a nullable dtype both into objects: Python's values match (1, 1.0 and True alike)
// and each row shows the value of its side as it was (an int side's ints stay ints). Integers
// against booleans are shown by their own step (IntegerBooleanKey).
bool ObjectNumbersBesidePlainOnes(const Column& left, const Column& right) {
  const auto number = [](const Column& column) {
    const auto id = column.Type()->id();
    return arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL;
  };
  return number(left) && number(right) && left.IsObjectDtype() != right.IsObjectDtype() &&
         !IsIntegerAgainstBoolean(*left.Type(), *right.Type());
}

// pandas merges two keys of texts of two dtypes (objects, pd.ArrowDtype, its string dtype in
// Python's or Arrow's storage) as objects: no rule of its own matches them; missing keys of the
// string dtype and of pd.ArrowDtype become pandas' NA. (pandas coerces no key beside a side
// without rows)
bool TextsOfOtherStorages(const Column& l, const Column& r) {
  // (keys of two names: pandas casts the left key only, which is not done here)
  return TextKeysOfTwoDtypes(l, r) && (l.Length() == 0) == (r.Length() == 0) && l.name == r.name;
}

arrow::Status AsObjectsBesideOtherStorage(std::shared_ptr<Column>& l, std::shared_ptr<Column>& r) {
  if (!TextsOfOtherStorages(*l, *r)) return arrow::Status::OK();
  for (auto* key : {&l, &r}) {
    if (!(*key)->IsNullableDtype() && !(*key)->pyarrow_storage) continue;  // (objects already)
    ARROW_ASSIGN_OR_RAISE(auto values, (*key)->ToChunkedArray());
    *key = WithMissingMarker(ChunkedArrayColumn::Make((*key)->name, std::move(values)), MissingMarker::kNA);
  }
  return arrow::Status::OK();
}

// pandas merges a nullable boolean or text key with an object key (texts, or booleans beside
// missing values) or a key of another kind as objects.
arrow::Status AsObjectsBesidePlainKey(std::shared_ptr<Column>& l, std::shared_ptr<Column>& r) {
  if (l->IsNullableDtype() == r->IsNullableDtype()) return arrow::Status::OK();
  std::shared_ptr<Column>& nullable = l->IsNullableDtype() ? l : r;
  const Column& plain = l->IsNullableDtype() ? *r : *l;
  const auto id = nullable->Type()->id();
  // (a left categorical is coerced to its categories' type, which shows)
  const auto& plain_type = plain.Type()->id() == arrow::Type::DICTIONARY && !l->IsNullableDtype()
                               ? *static_cast<const arrow::DictionaryType&>(*plain.Type()).value_type()
                               : *plain.Type();
  const bool plain_booleans = plain_type.id() == arrow::Type::BOOL && plain.NullCount() == 0;
  if (!(id == arrow::Type::BOOL && !plain_booleans) && !arrow::is_base_binary_like(id)) return arrow::Status::OK();
  ARROW_ASSIGN_OR_RAISE(auto values, nullable->ToChunkedArray());
  // (booleans as objects, as pandas' coerced key shows them; its missing values stay pandas' NA)
  nullable = WithMissingMarker(
      ChunkedArrayColumn::Make(nullable->name, std::move(values), false, id == arrow::Type::BOOL), MissingMarker::kNA);
  return arrow::Status::OK();
}

// Key pair `i`, of which a key is held as pd.ArrowDtype, matched as objects: pandas' astype(object)
// of Arrow's values marks a missing one NA.
arrow::Status MatchArrowKeysAsObjects(const velocane::JoinPlan& plan, size_t i, ColumnVector& left,
                                      ColumnVector& right, std::vector<uint32_t>& left_keys,
                                      std::vector<uint32_t>& right_keys, std::vector<ObjectKey>& object_keys) {
  for (std::shared_ptr<Column>* key : {&left[left_keys[i]], &right[right_keys[i]]}) {
    if (!HoldsArrowDtype(**key)) continue;
    ARROW_ASSIGN_OR_RAISE(auto values, (*key)->ToChunkedArray());
    *key = WithMissingMarker(ChunkedArrayColumn::Make((*key)->name, std::move(values)), MissingMarker::kNA);
  }
  std::shared_ptr<Column> decoded_left = left[left_keys[i]], decoded_right = right[right_keys[i]];
  ARROW_RETURN_NOT_OK(decodeDictionaryIfRequired(decoded_left, decoded_right));
  return MatchAsObjects(plan, i, decoded_left, decoded_right, left, right, left_keys, right_keys, object_keys);
}

// The key pairs made comparable; a pair whose shown columns keep their types joins on cast
// copies appended to the lists.
arrow::Status PrepareKeys(const velocane::JoinPlan& plan, JoinType how, ColumnVector& left, ColumnVector& right,
                          std::vector<uint32_t>& left_keys, std::vector<uint32_t>& right_keys,
                          std::vector<ObjectKey>& object_keys) {
  for (size_t i = 0; i < left_keys.size(); ++i) {
    if (left_keys[i] == kNoPosition || right_keys[i] == kNoPosition) {
      return arrow::Status::Invalid("join: invalid plan for key pair ", i);
    }
    auto& l = left[left_keys[i]];
    auto& r = right[right_keys[i]];
    const std::shared_ptr<Column> given_left = l, given_right = r;
    // pandas checks no kinds against a side without rows, which matches nothing.
    const bool one_empty = (l->Length() == 0) != (r->Length() == 0);
    ARROW_ASSIGN_OR_RAISE(const bool same_dtype, SameDtype(*l, *r));
    if (one_empty && !same_dtype) {
      // (an outer merge joins the sides' keys as indexes, which pandas refuses for these)
      if (how == JoinType::FULL_OUTER && NaiveBesideZoned(*l->Type(), *r->Type())) {
        return arrow::Status::Invalid("TypeError: Cannot join tz-naive with tz-aware DatetimeIndex");
      }
      ARROW_RETURN_NOT_OK(MatchEmptyKey(plan, i, left, right, left_keys, right_keys));
      continue;
    }
    const ArrowKeyPair arrow_pair = ArrowKeyPairOf(*l, *r);
    if (arrow_pair == ArrowKeyPair::kRefused) return UnmergeableKeys(*given_left, *given_right);
    if (arrow_pair == ArrowKeyPair::kAsObjects) {
      ARROW_RETURN_NOT_OK(MatchArrowKeysAsObjects(plan, i, left, right, left_keys, right_keys, object_keys));
      continue;
    }
    ARROW_RETURN_NOT_OK(AsObjectsBesideOtherStorage(l, r));
    ARROW_RETURN_NOT_OK(AsObjectsBesidePlainKey(l, r));
    ARROW_RETURN_NOT_OK(RefuseMixedKeyAsPandas(l, r));
    if (KindsNeverMerge(*l->Type(), *r->Type()) || BytesBesideNumbers(*l->Type(), *r->Type())) {
      return UnmergeableKeys(*given_left, *given_right);
    }
    std::shared_ptr<Column> decoded_left = l, decoded_right = r;
    ARROW_RETURN_NOT_OK(decodeDictionaryIfRequired(decoded_left, decoded_right));
    // (pandas checks no kinds of two keys it holds as objects: their Python values match)
    const bool both_objects = HeldAsObjects(*l) && HeldAsObjects(*r) && !l->Type()->Equals(*r->Type());
    if (both_objects || ObjectNumbersBesidePlainOnes(*l, *r) || MatchesAsObjects(*l->Type(), *r->Type(), *decoded_left->Type(), *decoded_right->Type())) {
      ARROW_RETURN_NOT_OK(MatchAsObjects(plan, i, decoded_left, decoded_right, left, right, left_keys, right_keys,
                                         object_keys));
      continue;
    }
    const arrow::Status made = MakeComparable(plan, i, l, r, left, right, left_keys, right_keys);
    if (IsDifferentKeyTypes(made)) return UnmergeableKeys(*given_left, *given_right);
    ARROW_RETURN_NOT_OK(made);
  }
  return arrow::Status::OK();
}

// A merged key of numbers or booleans of two dtypes, shown as pandas shows it: in the left
// key's dtype where every row has a left row (so without rows); in a right merge, in the right
// key's where none has, else in the two keys' common type (an outer merge's merged key has that one already).
struct MergedKeyDtype {
  uint32_t left, right;       // positions of the keys, before key preparation adds copies
  size_t pair;                // the key pair
  bool outer;                 // an outer merge (the key shown on the left), else a right one
  bool nullable;              // either key in a pandas nullable dtype
  bool mixed_sign;            // uint64 against int64, shown as float64 where rows differ
  bool as_objects;            // matched as objects (integers against booleans, a nullable boolean
                              // or text key beside a plain one): the join's objects unless no row
                              // has a left row
  std::shared_ptr<Column> given_left, given_right;
  uint32_t carried_left = 0, carried_right = 0;  // positions of the given keys carried along
};

bool IsPlainNumberOrBoolean(const Column& column) {
  const auto id = column.Type()->id();
  return !column.IsObjectDtype() && (arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL);
}

arrow::Status ShowMergedKeyDtypes(const std::vector<MergedKeyDtype>& keys, ColumnVector& left, ColumnVector& right,
                                  const std::vector<uint32_t>& right_keys, const Column& left_marker) {
  const int64_t without_left_row = left_marker.NullCount();
  for (const MergedKeyDtype& key : keys) {
    auto& shown = key.outer ? left[key.left] : right[key.right];
    // (no rows: none lacks a left row, and the left key shows)
    const bool without_left_rows = left_marker.Length() > 0 && without_left_row == left_marker.Length();
    if (!key.outer && without_left_rows) {
      shown = right[key.carried_right]->Rename(shown->name);
      continue;
    }
    if (key.as_objects) continue;
    if (without_left_row == 0) {
      shown = left[key.carried_left]->Rename(shown->name);
      continue;
    }
    if (key.mixed_sign) continue;
    std::shared_ptr<Column> values = shown;
    if (!key.outer) {
      ARROW_ASSIGN_OR_RAISE(values, castColumn(shown, right[right_keys[key.pair]]->Type()));
    }
    ARROW_ASSIGN_OR_RAISE(auto data, values->ToChunkedArray());
    shown = ChunkedArrayColumn::Make(shown->name, std::move(data), key.nullable);
  }
  return arrow::Status::OK();
}

// A merged key of timestamps of two dtypes (units or zones), which the join matched as instants
// in the finer unit and the left zone, shown as pandas shows it: in the left key's dtype where
// every row has a left row (so without rows), in the right key's where none has, else in the
// finer unit of their one zone, or in the left key's dtype where the zones differ. Where that
// dtype cannot hold a right row's value (finer than the left unit), pandas shows objects: each
// row's time in the zone of the side it comes from.
struct MergedTimeKey {
  uint32_t position;  // of the shown column (the left list's for an outer merge, else the right's)
  bool outer;
  std::shared_ptr<arrow::DataType> left, right;
};

arrow::Status ShowMergedTimeKeys(const std::vector<MergedTimeKey>& keys, ColumnVector& left, ColumnVector& right,
                                 const Column& left_marker) {
  const int64_t rows = left_marker.Length(), without_left_row = left_marker.NullCount();
  for (const MergedTimeKey& key : keys) {
    auto& shown = key.outer ? left[key.position] : right[key.position];
    const auto& l = static_cast<const arrow::TimestampType&>(*key.left);
    const auto& r = static_cast<const arrow::TimestampType&>(*key.right);
    std::shared_ptr<arrow::DataType> type = arrow::timestamp(std::max(l.unit(), r.unit()), l.timezone());
    if (rows > 0 && without_left_row == rows) {
      type = key.right;
    } else if (without_left_row == 0 || l.timezone() != r.timezone()) {
      type = key.left;
    }
    if (type->Equals(*shown->Type())) continue;
    ARROW_ASSIGN_OR_RAISE(auto values, shown->ToChunkedArray());
    auto cast = arrow::compute::Cast(values, arrow::compute::CastOptions::Safe(type));
    if (cast.ok()) {
      shown = WithValuesOf(*shown, cast->chunked_array());
      continue;
    }
    // (only a right row's value can be finer than the left unit: the left rows cast exactly)
    ARROW_ASSIGN_OR_RAISE(auto marker, left_marker.ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(arrow::Datum from_right, arrow::compute::IsNull(marker));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum lefts, arrow::compute::Cast(values, arrow::compute::CastOptions::Unsafe(key.left)));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum rights, arrow::compute::Cast(values, arrow::compute::CastOptions::Safe(key.right)));
    ARROW_ASSIGN_OR_RAISE(auto mixed, MixedValues(lefts.chunked_array(), from_right, rights));
    ARROW_ASSIGN_OR_RAISE(mixed, MarkMissingOfMember(mixed, 0, MissingMarker::kNaT));
    ARROW_ASSIGN_OR_RAISE(mixed, MarkMissingOfMember(mixed, 1, MissingMarker::kNaT));
    shown = ChunkedArrayColumn::Make(shown->name, std::move(mixed));
  }
  return arrow::Status::OK();
}

// A key merged from both sides (or a right merge's key) whose sides mark their missing values
// differently: pandas shows each row's key from the left row where there is one, else from the
// right row. A missing left key matches every missing right key, so the shown missing keys all
// come from one side: the left where a row with a left row holds one, else the right.
struct MergedKeyMarkers {
  size_t pair;
  bool shown_right;   // the shown column is the right list's (a right merge)
  uint32_t position;  // of the shown column, before key preparation adds copies
  MissingMarker left, right;
};

arrow::Status ShowMissingMarkersOfMergedKeys(const std::vector<MergedKeyMarkers>& keys, ColumnVector& left,
                                             ColumnVector& right, const Column& left_marker) {
  for (const MergedKeyMarkers& key : keys) {
    auto& shown = key.shown_right ? right[key.position] : left[key.position];
    if (!HeldAsObjects(*shown) || IsMixedValues(*shown->Type()) || shown->NullCount() == 0) continue;
    ARROW_ASSIGN_OR_RAISE(auto values, shown->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto markers, left_marker.ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, arrow::compute::IsNull(values));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum with_left, arrow::compute::IsValid(markers));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum both, arrow::compute::And(missing, with_left));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum any, arrow::compute::CallFunction("any", {both}));
    const bool from_left = any.scalar_as<arrow::BooleanScalar>().is_valid && any.scalar_as<arrow::BooleanScalar>().value;
    shown = MarkedMissing(shown, from_left ? key.left : key.right);
  }
  return arrow::Status::OK();
}

// A right merge shows a float key as pandas does: the left row's value where the row has one
// (-0.0 keeps its sign against 0.0), the right one elsewhere.
arrow::Status ShowLeftFloatKeys(const velocane::JoinPlan& plan, const ColumnVector& left_list,
                                ColumnVector& right_list, const std::vector<uint32_t>& left_keys,
                                const std::vector<uint32_t>& right_keys) {
  for (size_t j = 0; j < left_keys.size(); ++j) {
    const OutputColumn* first = FirstEntryOfKey(plan, static_cast<int>(j));
    if (first == nullptr || first->keyType != KeyType::MergeRight) continue;
    auto& shown = right_list[right_keys[j]];
    const auto& from_left = left_list[left_keys[j]];
    if (!arrow::is_floating(shown->Type()->id()) || !shown->Type()->Equals(*from_left->Type())) continue;
    ARROW_ASSIGN_OR_RAISE(auto l, from_left->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto r, shown->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(arrow::Datum merged, arrow::compute::CallFunction("coalesce", {l, r}));
    shown = ChunkedArrayColumn::Make(shown->name, merged.chunked_array(), shown->IsNullableDtype(),
                                     shown->IsObjectDtype());
  }
  return arrow::Status::OK();
}

ColumnVector Picked(const std::vector<OutputPicker>& pickers, const std::vector<OutputColumn>& entries,
                    const ColumnVector& left, const ColumnVector& right) {
  ColumnVector columns;
  columns.reserve(pickers.size());
  for (size_t j = 0; j < pickers.size(); ++j) {
    const ColumnVector& side = pickers[j].side == 1 ? left : right;
    columns.push_back(side[pickers[j].position]->Rename(entries[j].name));
  }
  return columns;
}

}  // namespace

arrow::Result<std::shared_ptr<ZunaTable>> join_lefton_righton(
    const std::shared_ptr<ZunaTable>& left, const std::shared_ptr<ZunaTable>& right,
    const std::shared_ptr<Column>& left_mask, const std::shared_ptr<Column>& right_mask,
    JoinType how, const ColumnNames& left_on, const ColumnNames& right_on,
    const std::optional<std::string>& left_suffix, const std::optional<std::string>& right_suffix,
    const JoinOptions& options) {
  PrintColumns("input left  index", left->index_columns);
  PrintColumns("input left   data", left->data_columns);
  PrintColumns("input right index", right->index_columns);
  PrintColumns("input right  data", right->data_columns);
  ARROW_ASSIGN_OR_RAISE(velocane::JoinType kind, PlanJoinType(how));
  ARROW_ASSIGN_OR_RAISE(
      velocane::JoinPlan plan,
      ConvertToArrowResult(velocane::MakeJoinPlan(MakeMetadata(left), MakeMetadata(right), kind, left_on,
                                                  right_on, left_suffix, right_suffix,
                                                  options.allow_duplicate_suffix)));
  return executeJoinPlan(plan, left, right, left_mask, right_mask, how, left_on.size(), options);
}

arrow::Result<std::shared_ptr<ZunaTable>> executeJoinPlan(
    const velocane::JoinPlan& plan, const std::shared_ptr<ZunaTable>& left,
    const std::shared_ptr<ZunaTable>& right, const std::shared_ptr<Column>& left_mask,
    const std::shared_ptr<Column>& right_mask, JoinType how, size_t key_count,
    const JoinOptions& options) {
  showPlan("index", plan.indexColumns);
  showPlan(" data", plan.dataColumns);
  showPlan("  key", plan.keyColumns);
  zuna::JoinOptions join_options = makeJoinOptions();
  join_options.row_order = MergeRowOrder(how);
  join_options.merge_keys.assign(key_count, false);
  ColumnVector left_list, right_list;
  std::vector<uint32_t> left_keys(key_count, kNoPosition), right_keys(key_count, kNoPosition);
  ArgumentBuilder builder{&left_list, &right_list, &left_keys, &right_keys, left, right,
                          &join_options.merge_keys};
  std::vector<OutputPicker> data_pickers, index_pickers;
  for (const OutputColumn& e : plan.dataColumns) ARROW_RETURN_NOT_OK(builder.Execute(e, &data_pickers));
  for (const OutputColumn& e : plan.indexColumns) ARROW_RETURN_NOT_OK(builder.Execute(e, &index_pickers));
  for (const OutputColumn& e : plan.keyColumns) ARROW_RETURN_NOT_OK(builder.Execute(e, nullptr));
  // pandas gives a merged key of uint64 against int64 rows from both sides as float64 (against a
  // side without rows each key keeps its type).
  // (Their positions in the argument lists, before key preparation adds cast copies.)
  std::vector<std::pair<uint32_t, uint32_t>> mixed_sign_keys;
  std::vector<IntegerBooleanKey> integer_boolean_keys;
  std::vector<NullableNumberKey> nullable_keys;
  std::vector<MergedKeyDtype> merged_key_dtypes;
  for (size_t j = 0; j < key_count; ++j) {
    const OutputColumn* first = FirstEntryOfKey(plan, static_cast<int>(j));
    if (first == nullptr || (first->keyType != KeyType::MergeBoth && first->keyType != KeyType::MergeLeft &&
                             first->keyType != KeyType::MergeRight)) {
      continue;
    }
    if (left_keys[j] == kNoPosition || right_keys[j] == kNoPosition) continue;
    const auto left_type = left_list[left_keys[j]]->Type(), right_type = right_list[right_keys[j]]->Type();
    // (pandas checks no kinds against one side without rows: each key keeps its type; two sides
    // without rows are checked)
    const bool one_side_empty = (left->num_rows == 0) != (right->num_rows == 0);
    if (IsIntegerAgainstBoolean(*left_type, *right_type) && !one_side_empty) {
      integer_boolean_keys.push_back({left_keys[j], right_keys[j], left_type, right_type,
                                      first->keyType == KeyType::MergeRight,
                                      left_list[left_keys[j]]->MissingAmongObjects(),
                                      right_list[right_keys[j]]->MissingAmongObjects()});
    }
    if (IsNullableNumberPair(*left_list[left_keys[j]], *right_list[right_keys[j]]) &&
        ArrowKeyPairOf(*left_list[left_keys[j]], *right_list[right_keys[j]]) != ArrowKeyPair::kAsObjects) {
      nullable_keys.push_back({left_keys[j], right_keys[j], left_list[left_keys[j]], right_list[right_keys[j]]});
    }
    const auto l = left_type->id(), r = right_type->id();
    const bool mixed_sign =
        (l == arrow::Type::UINT64 && r == arrow::Type::INT64) || (l == arrow::Type::INT64 && r == arrow::Type::UINT64);
    const bool as_python_objects = left_list[left_keys[j]]->IsObjectDtype() || right_list[right_keys[j]]->IsObjectDtype();
    if (mixed_sign && left->num_rows > 0 && right->num_rows > 0 && !as_python_objects) {
      mixed_sign_keys.emplace_back(left_keys[j], right_keys[j]);
    }
    const Column &given_left = *left_list[left_keys[j]], &given_right = *right_list[right_keys[j]];
    // (a pair of pd.ArrowDtype pandas turns into objects shows objects; a right merge's below)
    if (first->keyType != KeyType::MergeLeft && !one_side_empty && IsPlainNumberOrBoolean(given_left) && IsPlainNumberOrBoolean(given_right) &&
        ArrowKeyPairOf(given_left, given_right) != ArrowKeyPair::kAsObjects &&
        !IsNullableNumberPair(given_left, given_right) &&
        (!left_type->Equals(*right_type) || given_left.IsNullableDtype() != given_right.IsNullableDtype())) {
      merged_key_dtypes.push_back({left_keys[j], right_keys[j], j, first->keyType == KeyType::MergeBoth,
                                   given_left.IsNullableDtype() || given_right.IsNullableDtype(), mixed_sign,
                                   IsIntegerAgainstBoolean(*left_type, *right_type), left_list[left_keys[j]],
                                   right_list[right_keys[j]]});
    }
  }
  std::vector<MergedTimeKey> time_keys;
  for (size_t j = 0; j < key_count; ++j) {
    const OutputColumn* first = FirstEntryOfKey(plan, static_cast<int>(j));
    if (first == nullptr || (first->keyType != KeyType::MergeBoth && first->keyType != KeyType::MergeRight) ||
        left_keys[j] == kNoPosition || right_keys[j] == kNoPosition || (left->num_rows == 0) != (right->num_rows == 0)) {
      continue;
    }
    const Column &given_left = *left_list[left_keys[j]], &given_right = *right_list[right_keys[j]];
    const auto left_type = given_left.Type(), right_type = given_right.Type();
    if (left_type->id() != arrow::Type::TIMESTAMP || right_type->id() != arrow::Type::TIMESTAMP ||
        left_type->Equals(*right_type) || given_left.IsObjectDtype() || given_right.IsObjectDtype()) {
      continue;
    }
    const bool outer = first->keyType == KeyType::MergeBoth;
    time_keys.push_back({outer ? left_keys[j] : right_keys[j], outer, left_type, right_type});
  }
  // A right merge of a nullable boolean or text key beside a plain one (or of texts of the
  // other storage) that pandas matches as objects shows the right key in its own dtype where no row has a left row.
  for (size_t j = 0; j < key_count; ++j) {
    const OutputColumn* first = FirstEntryOfKey(plan, static_cast<int>(j));
    if (first == nullptr || first->keyType != KeyType::MergeRight || left_keys[j] == kNoPosition ||
        right_keys[j] == kNoPosition) {
      continue;
    }
    const auto& given_left = left_list[left_keys[j]];
    const auto& given_right = right_list[right_keys[j]];
    const bool other_storage = TextsOfOtherStorages(*given_left, *given_right) && left->num_rows > 0;
    const bool arrow_objects = left->num_rows > 0 && right->num_rows > 0 &&
                               ArrowKeyPairOf(*given_left, *given_right) == ArrowKeyPair::kAsObjects;
    if (!other_storage && !arrow_objects &&
        (!given_right->IsNullableDtype() || given_left->IsNullableDtype() || left->num_rows == 0)) {
      continue;
    }
    std::shared_ptr<Column> l = given_left, r = given_right;
    if (!arrow_objects) {
      ARROW_RETURN_NOT_OK(AsObjectsBesideOtherStorage(l, r));
      ARROW_RETURN_NOT_OK(AsObjectsBesidePlainKey(l, r));
      if (r->IsNullableDtype()) continue;  // (not matched as objects)
    }
    merged_key_dtypes.push_back({left_keys[j], right_keys[j], j, false,
                                 !arrow_objects || given_left->IsNullableDtype() || given_right->IsNullableDtype(),
                                 false, true, given_left, given_right});
  }
  // A categorical key that pandas coerces to its categories' type beside another key: a right
  // merge without any left row shows the right key as given; a left categorical of numbers or
  // booleans beside a nullable key shows the categories' type where every row has a left row,
  // else the common nullable dtype.
  for (size_t j = 0; j < key_count; ++j) {
    const OutputColumn* first = FirstEntryOfKey(plan, static_cast<int>(j));
    if (first == nullptr || left_keys[j] == kNoPosition || right_keys[j] == kNoPosition ||
        (left->num_rows == 0) != (right->num_rows == 0)) {
      continue;
    }
    const auto& given_left = left_list[left_keys[j]];
    const auto& given_right = right_list[right_keys[j]];
    const bool left_categorical = given_left->Type()->id() == arrow::Type::DICTIONARY;
    const bool right_categorical = given_right->Type()->id() == arrow::Type::DICTIONARY;
    if (!left_categorical && !right_categorical) continue;
    ARROW_ASSIGN_OR_RAISE(const bool same_dtype, SameDtype(*given_left, *given_right));
    if (same_dtype) continue;
    const bool right_merge = first->keyType == KeyType::MergeRight;
    if (right_merge && right_categorical) {
      merged_key_dtypes.push_back({left_keys[j], right_keys[j], j, false, false, false, true, given_left, given_right});
      continue;
    }
    if (!left_categorical || right_categorical || !given_right->IsNullableDtype() ||
        (!right_merge && first->keyType != KeyType::MergeBoth)) {
      continue;
    }
    // (booleans beside categories of booleans with a missing value are objects: MakeComparable)
    if (BooleanCategoriesWithMissingBesideBooleans(*given_left, *given_right)) continue;
    ARROW_ASSIGN_OR_RAISE(auto categories, Decoded(given_left));
    const auto number_or_boolean = [](const arrow::DataType& t) {
      return arrow::is_integer(t.id()) || arrow::is_floating(t.id()) || t.id() == arrow::Type::BOOL;
    };
    if (!number_or_boolean(*categories->Type()) || !number_or_boolean(*given_right->Type())) continue;
    merged_key_dtypes.push_back({left_keys[j], right_keys[j], j, !right_merge, true, false, false,
                                 categories, given_right});
  }
  // A key of missing values only on both sides (pandas' object column of None) is matched as
  // some type by the join and shown again as missing values of no type.
  std::vector<size_t> missing_only_keys;
  for (size_t j = 0; j < key_count; ++j) {
    if (left_keys[j] != kNoPosition && right_keys[j] != kNoPosition &&
        left_list[left_keys[j]]->Type()->id() == arrow::Type::NA &&
        right_list[right_keys[j]]->Type()->id() == arrow::Type::NA) {
      missing_only_keys.push_back(j);
    }
  }
  std::vector<bool> as_objects(key_count, false);
  for (size_t j = 0; j < key_count; ++j) {
    if (left_keys[j] == kNoPosition || right_keys[j] == kNoPosition) continue;
    ARROW_ASSIGN_OR_RAISE(as_objects[j],
                          MatchedAsObjectsAgainstEmpty(*left_list[left_keys[j]], *right_list[right_keys[j]]));
  }
  std::vector<MergedKeyMarkers> key_markers;
  for (size_t j = 0; j < key_count; ++j) {
    const OutputColumn* first = FirstEntryOfKey(plan, static_cast<int>(j));
    if (first == nullptr || (first->keyType != KeyType::MergeBoth && first->keyType != KeyType::MergeRight) ||
        left_keys[j] == kNoPosition || right_keys[j] == kNoPosition) {
      continue;
    }
    const MissingMarker l = left_list[left_keys[j]]->MissingAmongObjects();
    const MissingMarker r = right_list[right_keys[j]]->MissingAmongObjects();
    if (l == r || BooleanCategoriesWithMissingBesideBooleans(*left_list[left_keys[j]], *right_list[right_keys[j]])) {
      continue;
    }
    const bool shown_right = first->keyType == KeyType::MergeRight;
    key_markers.push_back({j, shown_right, shown_right ? right_keys[j] : left_keys[j], l, r});
  }
  std::vector<ObjectKey> object_keys;
  ARROW_RETURN_NOT_OK(PrepareKeys(plan, how, left_list, right_list, left_keys, right_keys, object_keys));
  // (keys matched as objects mark each side's missing values themselves)
  std::erase_if(key_markers, [&](const MergedKeyMarkers& marked) {
    return std::any_of(object_keys.begin(), object_keys.end(),
                       [&](const ObjectKey& key) { return key.pair == marked.pair; });
  });
  bool sides_apart = false;
  if (how == JoinType::FULL_OUTER && key_count == 1 && object_keys.size() == 1) {
    ARROW_ASSIGN_OR_RAISE(sides_apart, OuterSidesApart(object_keys.front(), left_list, right_list));
  }
  const size_t left_marker = left_list.size();
  if (!integer_boolean_keys.empty() || !object_keys.empty() || !nullable_keys.empty() ||
      !merged_key_dtypes.empty() || !key_markers.empty() || !time_keys.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto left_present, PresenceMarker(left->num_rows));
    left_list.push_back(std::move(left_present));
  }
  const size_t right_marker = right_list.size();
  if (!object_keys.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto right_present, PositionMarker(right->num_rows));
    right_list.push_back(std::move(right_present));
  }
  for (auto& key : merged_key_dtypes) {
    key.carried_left = static_cast<uint32_t>(left_list.size());
    left_list.push_back(key.given_left);
    key.carried_right = static_cast<uint32_t>(right_list.size());
    right_list.push_back(key.given_right);
  }
  for (auto& key : nullable_keys) {
    key.carried_left = static_cast<uint32_t>(left_list.size());
    left_list.push_back(key.given_left);
    key.carried_right = static_cast<uint32_t>(right_list.size());
    right_list.push_back(key.given_right);
  }

  PrintColumns(">>  left", left_list);
  PrintColumns(">> right", right_list);
  JOIN_LOG(4) << "executePlan leftColumns.size=" << left_list.size()
              << " rightColumns.size=" << right_list.size() << " leftKeyIndices=" << ListText(left_keys)
              << " rightKeyIndices=" << ListText(right_keys)
              << " joinOptions.merge_keys=" << ListText(join_options.merge_keys) << "\n";
  JOIN_LOG(4) << "joinColumns\n";
  // The data columns that are no key show the rows their side lacks as pandas fills them.
  std::vector<bool> left_filled(left_list.size(), false), right_filled(right_list.size(), false);
  const auto is_data = [](const ZunaTable& table, size_t count, const std::shared_ptr<Column>& column) {
    const auto end = table.data_columns.begin() + static_cast<std::ptrdiff_t>(std::min(count, table.data_columns.size()));
    return std::find(table.data_columns.begin(), end, column) != end;
  };
  for (size_t j = 0; j < data_pickers.size() && options.fill_as_nan; ++j) {
    if (plan.dataColumns[j].keyType != KeyType::NotKey) continue;
    const bool from_left = data_pickers[j].side == 1;
    const size_t position = data_pickers[j].position;
    if (from_left ? is_data(*left, options.left_data_columns, left_list[position])
                  : is_data(*right, options.right_data_columns, right_list[position])) {
      (from_left ? left_filled : right_filled)[position] = true;
    }
  }
  ARROW_RETURN_NOT_OK(joinColumns(left_list, right_list, left_mask, right_mask, left_keys, right_keys,
                                  how, &join_options, /*drop_merged_right_keys=*/false, left_filled, right_filled));
  JOIN_LOG(4) << "joinColumns: done\n";
  if (how == JoinType::FULL_OUTER) {
    ARROW_RETURN_NOT_OK(PutMissingTimeAndCategoryKeysFirst(left_list, right_list, left_keys, right_keys, join_options.merge_keys,
                                                           as_objects));
  }
  if (how == JoinType::RIGHT_OUTER) {
    ARROW_RETURN_NOT_OK(ShowLeftFloatKeys(plan, left_list, right_list, left_keys, right_keys));
  }
  if (how == JoinType::FULL_OUTER || how == JoinType::RIGHT_OUTER) {
    for (const auto& [l, r] : mixed_sign_keys) {
      for (auto* key : {&left_list[l], &right_list[r]}) {
        ARROW_ASSIGN_OR_RAISE(*key, castColumn(*key, arrow::float64()));
      }
    }
  }

  if (!object_keys.empty()) {
    ARROW_RETURN_NOT_OK(ShowObjectKeys(object_keys, how, key_count, left_list, right_list, left_keys, right_keys,
                                       left_marker, right_marker, sides_apart));
  }
  if (!integer_boolean_keys.empty()) {
    ARROW_RETURN_NOT_OK(ShowIntegerBooleanKeys(integer_boolean_keys, left_list, right_list, *left_list[left_marker]));
  }
  if (!merged_key_dtypes.empty()) {
    ARROW_RETURN_NOT_OK(ShowMergedKeyDtypes(merged_key_dtypes, left_list, right_list, right_keys, *left_list[left_marker]));
  }
  if (!time_keys.empty()) {
    ARROW_RETURN_NOT_OK(ShowMergedTimeKeys(time_keys, left_list, right_list, *left_list[left_marker]));
  }
  if (!nullable_keys.empty()) {
    ARROW_RETURN_NOT_OK(ShowNullableNumberKeys(nullable_keys, left_list, right_list, *left_list[left_marker]));
  }

  if (!key_markers.empty()) {
    ARROW_RETURN_NOT_OK(ShowMissingMarkersOfMergedKeys(key_markers, left_list, right_list, *left_list[left_marker]));
  }
  for (size_t j : missing_only_keys) {
    for (auto* key : {&left_list[left_keys[j]], &right_list[right_keys[j]]}) {
      ARROW_ASSIGN_OR_RAISE(auto nulls, zuna::MakeChunkedArrayOfNull((*key)->Length(), arrow::null()));
      *key = WithMissingMarker(ChunkedArrayColumn::Make((*key)->name, std::move(nulls)), (*key)->missing);
    }
  }
  ColumnVector data = Picked(data_pickers, plan.dataColumns, left_list, right_list);
  ColumnVector index = Picked(index_pickers, plan.indexColumns, left_list, right_list);
  return makeJoinTable(index, data, {}, options, plan.column_index_names);
}

}  // namespace internal
}  // namespace zunabe
