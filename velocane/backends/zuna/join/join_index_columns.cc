// The merge of one table on its index levels against another on key columns.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/join/arrow_key_pairs.h"
#include "velocane/backends/zuna/join/merged_key_storage.h"
#include "velocane/backends/zuna/join/index_merge_key.h"
#include "velocane/backends/zuna/join/join.h"
#include "velocane/backends/zuna/join/join_kernel.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "zuna/src/zuna/column/constructors.h"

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

// A label no frame of a user carries, for the columns the merge as columns carries along.
std::shared_ptr<velocane::ColumnName> Carried(const char* role, size_t j) {
  return velocane::ColumnName::Single(std::string("\x1f\x1e") + role + std::to_string(j));
}

// The key column's values as pandas coerces them where it merges them as objects: a categorical
// as its categories' type, any other key as objects.
arrow::Result<std::shared_ptr<Column>> AsCoercedKey(const std::shared_ptr<Column>& key) {
  if (HeldAsObjects(*key)) return key;
  ARROW_ASSIGN_OR_RAISE(auto values, key->ToChunkedArray());
  if (values->type()->id() == arrow::Type::DICTIONARY) {
    const auto& dictionary = static_cast<const arrow::DictionaryType&>(*values->type());
    ARROW_ASSIGN_OR_RAISE(auto decoded, castColumn(key, dictionary.value_type()));
    return decoded;
  }
  // (a nullable dtype's and pd.ArrowDtype's missing values stay pandas' NA among the objects)
  auto objects = ChunkedArrayColumn::Make(key->name, std::move(values), false, true);
  if (key->MissingAmongObjects() == MissingMarker::kNA) objects = WithMissingMarker(std::move(objects), MissingMarker::kNA);
  return std::static_pointer_cast<Column>(objects);
}

// pandas' kind of a key's dtype where it compares two numeric dtypes: 'b', 'i', 'u', 'f', else 0.
char NumericKind(const Column& column) {
  if (HeldAsObjects(column)) return 0;
  const auto id = column.Type()->id();
  if (id == arrow::Type::BOOL) return 'b';
  if (arrow::is_signed_integer(id)) return 'i';
  if (arrow::is_unsigned_integer(id)) return 'u';
  if (arrow::is_floating(id)) return 'f';
  return 0;
}

// Whether pandas coerces the two keys of a merge to objects (a categorical to its categories'
// type) before it matches them: keys of two dtypes that are neither numbers of kinds it
// compares (integers of either sign and floats; booleans only with booleans), times against
// times, nor objects against objects. A categorical beside another dtype, or beside one of
// other categories, is coerced, and so are texts of two dtypes (objects, pd.ArrowDtype, the
// string dtype's two storages).
bool PandasCoercesKeys(const Column& a, const Column& b) {
  if (ArrowKeyPairOf(a, b) == ArrowKeyPair::kAsObjects || TextKeysOfTwoDtypes(a, b)) return true;
  const bool categorical_a = a.Type()->id() == arrow::Type::DICTIONARY;
  const bool categorical_b = b.Type()->id() == arrow::Type::DICTIONARY;
  if (categorical_a && categorical_b) {
    auto same = CategoriesMatchUpToOrder(a, b);
    return !same.ok() || !*same;
  }
  if (categorical_a || categorical_b) return true;
  if (a.Type()->Equals(*b.Type()) && a.IsNullableDtype() == b.IsNullableDtype() &&
      a.IsObjectDtype() == b.IsObjectDtype()) {
    return false;
  }
  const char ka = NumericKind(a), kb = NumericKind(b);
  if (ka != 0 && kb != 0) return (ka == 'b') != (kb == 'b');
  const auto ia = a.Type()->id(), ib = b.Type()->id();
  if (!HeldAsObjects(a) && !HeldAsObjects(b) && ia == arrow::Type::TIMESTAMP && ib == arrow::Type::TIMESTAMP) {
    return false;
  }
  return !(HeldAsObjects(a) && HeldAsObjects(b));
}

}  // namespace

arrow::Result<std::optional<std::shared_ptr<ZunaTable>>> JoinIndexAgainstColumnsAsColumns(
    const std::shared_ptr<ZunaTable>& left, const std::shared_ptr<ZunaTable>& right,
    const std::shared_ptr<Column>& left_mask, const std::shared_ptr<Column>& right_mask, JoinType how,
    const ColumnNames& keys, const std::optional<std::string>& left_suffix,
    const std::optional<std::string>& right_suffix, const JoinOptions& options, bool index_is_left) {
  const auto& indexed = index_is_left ? left : right;
  const auto& keyed = index_is_left ? right : left;
  const auto levels = [](const std::shared_ptr<ZunaTable>& t) {
    return t->column_index_names == nullptr ? 0 : t->column_index_names->LevelCount();
  };
  // (each index level against one key column of a single-level frame; the rest takes the road of levels)
  const size_t pairs = keys.size();
  if (pairs == 0 || indexed->index_columns.size() != pairs || levels(left) > 1 || levels(right) > 1) {
    return std::nullopt;
  }
  ColumnVector key_columns;
  for (const auto& key : keys) {
    const auto found = FindColumnsByName(keyed->data_columns, key, false);
    if (found.size() != 1 || !FindColumnsByName(indexed->data_columns, key, false).empty()) return std::nullopt;
    key_columns.push_back(found.front());
  }
  const auto& index_keys = indexed->index_columns;
  // The index levels as the key columns, their copies, the other side's index and keys as they
  // are, and markers of the rows each side has.
  ColumnVector indexed_list = indexed->data_columns;
  for (size_t j = 0; j < pairs; ++j) indexed_list.push_back(index_keys[j]->Rename(keys[j]));
  for (size_t j = 0; j < pairs; ++j) indexed_list.push_back(index_keys[j]->Rename(Carried("i", j)));
  ARROW_ASSIGN_OR_RAISE(auto indexed_marker, zuna::MakeChunkedArrayFromScalar(arrow::BooleanScalar(true), indexed->num_rows));
  indexed_list.push_back(ChunkedArrayColumn::Make(Carried("I", 0), std::move(indexed_marker)));
  ColumnVector keyed_list = keyed->data_columns;
  for (size_t l = 0; l < keyed->index_columns.size(); ++l) keyed_list.push_back(keyed->index_columns[l]->Rename(Carried("c", l)));
  for (size_t j = 0; j < pairs; ++j) keyed_list.push_back(key_columns[j]->Rename(Carried("k", j)));
  ARROW_ASSIGN_OR_RAISE(auto keyed_marker, zuna::MakeChunkedArrayFromScalar(arrow::BooleanScalar(true), keyed->num_rows));
  keyed_list.push_back(ChunkedArrayColumn::Make(Carried("K", 0), std::move(keyed_marker)));
  const auto position_of = [&](const std::shared_ptr<Column>& key_column) {
    return static_cast<size_t>(std::find(keyed->data_columns.begin(), keyed->data_columns.end(), key_column) -
                               keyed->data_columns.begin());
  };
  // A side without rows matches no row: where the keys' dtypes differ (pandas coerces neither
  // then), the join meets stand-ins that order an outer merge's rows as pandas does.
  const bool one_side_empty = (indexed->num_rows == 0) != (keyed->num_rows == 0);
  for (size_t j = 0; j < pairs && one_side_empty; ++j) {
    const auto& index_key = index_keys[j];
    const auto& key_column = key_columns[j];
    bool same_dtype = index_key->Type()->Equals(*key_column->Type()) &&
                      index_key->IsNullableDtype() == key_column->IsNullableDtype() &&
                      index_key->IsObjectDtype() == key_column->IsObjectDtype();
    if (same_dtype && index_key->Type()->id() == arrow::Type::DICTIONARY) {
      ARROW_ASSIGN_OR_RAISE(same_dtype, CategoriesMatchUpToOrder(*index_key, *key_column));
    }
    if (same_dtype) continue;
    ARROW_ASSIGN_OR_RAISE(auto order, OrderAgainstNoRows(index_is_left ? *index_key : *key_column,
                                                         index_is_left ? *key_column : *index_key,
                                                         how == JoinType::FULL_OUTER));
    ARROW_ASSIGN_OR_RAISE(auto none, zuna::MakeChunkedArrayOfNull(0, order->type()));
    const auto stand_in = [&](bool empty) -> std::shared_ptr<Column> {
      return ChunkedArrayColumn::Make(keys[j], empty ? none : order);
    };
    indexed_list[indexed->data_columns.size() + j] = stand_in(indexed->num_rows == 0);
    keyed_list[position_of(key_column)] = stand_in(keyed->num_rows == 0);
  }
  const auto indexed_table = ZunaTable::Make(indexed_list, indexed->column_index_names, false, indexed->num_rows);
  const auto keyed_table = ZunaTable::Make(keyed_list, keyed->column_index_names, false, keyed->num_rows);
  JoinOptions carrying = options;
  (index_is_left ? carrying.left_data_columns : carrying.right_data_columns) = indexed->data_columns.size();
  (index_is_left ? carrying.right_data_columns : carrying.left_data_columns) = keyed->data_columns.size();
  auto joined = join_lefton_righton(index_is_left ? indexed_table : keyed_table,
                                    index_is_left ? keyed_table : indexed_table, left_mask, right_mask, how, keys,
                                    keys, left_suffix, right_suffix, carrying);
  if (!joined.ok()) {
    // Where the keys meet values Python does not order, pandas has already failed casting a key
    // column of integer categories with a missing value to its categories' type.
    for (size_t j = 0; j < pairs; ++j) {
      const auto& type = *key_columns[j]->Type();
      if (joined.status().message().starts_with("TypeError: ") && !one_side_empty &&
          type.id() == arrow::Type::DICTIONARY &&
          arrow::is_integer(static_cast<const arrow::DictionaryType&>(type).value_type()->id()) &&
          key_columns[j]->NullCount() > 0 && PandasCoercesKeys(*index_keys[j], *key_columns[j])) {
        return arrow::Status::Invalid("ValueError: Cannot convert float NaN to integer");
      }
    }
    return joined.status();
  }
  const auto merged = *std::move(joined);
  const auto carried = [&](const std::shared_ptr<velocane::ColumnName>& name) -> arrow::Result<std::shared_ptr<Column>> {
    const auto found = FindColumnsByName(merged->data_columns, name, false);
    if (found.size() != 1) return arrow::Status::Invalid("join: a carried column is missing");
    return found.front();
  };
  ARROW_ASSIGN_OR_RAISE(auto keyed_rows, carried(Carried("K", 0)));
  ARROW_ASSIGN_OR_RAISE(auto indexed_rows, carried(Carried("I", 0)));
  const bool every_row_keyed = keyed_rows->NullCount() == 0;
  const bool no_row_keyed = keyed_rows->NullCount() == keyed_rows->Length() && keyed_rows->Length() > 0;
  // pandas' index: the keyed side's, missing (and unnamed) where a row has no keyed row; the
  // indexed side's where the keyed side has no rows, unless the merge keeps the keyed side's
  // rows (a left merge led by the keyed side, a right one ending with it). Against index levels
  // pandas fills no row: a row without a keyed row takes the keyed side's last label.
  const bool keeps_keyed_rows = index_is_left ? how == JoinType::RIGHT_OUTER : how == JoinType::LEFT_OUTER;
  ColumnVector index;
  if (keyed->num_rows > 0 || keeps_keyed_rows) {
    for (size_t l = 0; l < keyed->index_columns.size(); ++l) {
      ARROW_ASSIGN_OR_RAISE(auto level, carried(Carried("c", l)));
      if (pairs > 1 && !every_row_keyed && keyed->num_rows > 0) {
        ARROW_ASSIGN_OR_RAISE(auto last, keyed->index_columns[l]->GetScalar(keyed->num_rows - 1));
        ARROW_ASSIGN_OR_RAISE(auto values, level->ToChunkedArray());
        ARROW_ASSIGN_OR_RAISE(auto markers, keyed_rows->ToChunkedArray());
        ARROW_ASSIGN_OR_RAISE(arrow::Datum present, arrow::compute::IsValid(markers));
        ARROW_ASSIGN_OR_RAISE(arrow::Datum filled, arrow::compute::IfElse(present, values, last));
        index.push_back(WithValuesOf(*keyed->index_columns[l], filled.chunked_array()));
        continue;
      }
      index.push_back(level->Rename(every_row_keyed ? keyed->index_columns[l]->name : NullScalarName()));
    }
  } else {
    for (size_t j = 0; j < pairs; ++j) {
      ARROW_ASSIGN_OR_RAISE(auto level, carried(Carried("i", j)));
      index.push_back(level->Rename(index_keys[j]->name));
    }
  }
  // Each merged key as pandas shows it: the key column (as pandas coerces it) where every row
  // has a row of its side, the index's values where none has, else each row's value from the
  // left side where it has a left row, from the right side elsewhere.
  std::vector<std::shared_ptr<Column>> shown(pairs);
  std::vector<size_t> shown_at(pairs);
  std::shared_ptr<arrow::ChunkedArray> from_left;
  {
    ARROW_ASSIGN_OR_RAISE(auto markers, (index_is_left ? indexed_rows : keyed_rows)->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(arrow::Datum present, arrow::compute::IsValid(markers));
    from_left = present.chunked_array();
  }
  for (size_t j = 0; j < pairs; ++j) {
    for (size_t i = 0; i < merged->data_columns.size() && shown[j] == nullptr; ++i) {
      if (!FindColumnsByName({merged->data_columns[i]}, keys[j], false).empty()) {
        shown[j] = merged->data_columns[i];
        shown_at[j] = i;
      }
    }
    if (shown[j] == nullptr) return arrow::Status::Invalid("join: the merged key is missing");
    // (pandas leaves the keys as they are where exactly one side has no rows)
    const bool coerced = !one_side_empty && PandasCoercesKeys(*index_keys[j], *key_columns[j]);
    ARROW_ASSIGN_OR_RAISE(auto keyed_values, carried(Carried("k", j)));
    if (coerced) {
      ARROW_ASSIGN_OR_RAISE(keyed_values, AsCoercedKey(keyed_values));
    }
    ARROW_ASSIGN_OR_RAISE(auto index_values, carried(Carried("i", j)));
    // (texts of two storages against an index level: pandas turns the key column into objects)
    const bool keyed_stored = !coerced && !TextKeysOfTwoDtypes(*index_keys[j], *key_columns[j]) &&
                              key_columns[j]->pyarrow_storage;
    // (the key keeps the zone object of the side its values come from; the left one where both give)
    const Column* source = nullptr;
    if (every_row_keyed) {
      shown[j] = keyed_values->Rename(shown[j]->name);
      source = key_columns[j].get();
      shown[j]->pyarrow_storage = keyed_stored;
    } else if (no_row_keyed) {
      shown[j] = index_values->Rename(shown[j]->name);
      source = index_keys[j].get();
      shown[j]->pyarrow_storage = source->pyarrow_storage;
    } else {
      // (each side's values in its side's storage, which pandas' common dtype tells apart)
      const auto stored = [](const std::shared_ptr<Column>& values, bool flag) {
        auto copy = values->Rename(values->name);
        copy->pyarrow_storage = flag;
        return copy;
      };
      const auto index_side = stored(index_values, index_keys[j]->pyarrow_storage);
      const auto keyed_side = stored(keyed_values, keyed_stored);
      ARROW_ASSIGN_OR_RAISE(auto key, MergedKeyOfSides(index_is_left ? index_side : keyed_side,
                                                        index_is_left ? keyed_side : index_side, from_left));
      if (key.has_value()) {
        shown[j] = (*key)->Rename(shown[j]->name);
        source = index_is_left ? index_keys[j].get() : key_columns[j].get();
      }
    }
    if (source != nullptr && source->zoneinfo && shown[j]->Type()->Equals(*source->Type())) shown[j]->zoneinfo = true;
  }
  // The data: the left side's, then the right side's, each key at its place among the keyed
  // side's columns; the carried columns left out.
  const auto is_carried = [&](const std::shared_ptr<Column>& column) {
    const auto text = column->name->ToString();
    return text.find("\x1f\x1e") != std::string::npos;
  };
  const auto key_of = [&](size_t at, const std::vector<size_t>& places) -> std::optional<size_t> {
    const auto found = std::find(places.begin(), places.end(), at);
    if (found == places.end()) return std::nullopt;
    return static_cast<size_t>(found - places.begin());
  };
  ColumnVector data;
  if (index_is_left) {
    // (merged: the indexed side's data, the keys, carried columns; the keyed side's data without the keys)
    ColumnVector rest;
    for (size_t i = 0; i < merged->data_columns.size(); ++i) {
      if (key_of(i, shown_at).has_value() || is_carried(merged->data_columns[i])) continue;
      rest.push_back(merged->data_columns[i]);
    }
    const size_t split = indexed->data_columns.size();
    if (split > rest.size()) return arrow::Status::Invalid("join: fewer merged columns than expected");
    data.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(split));
    std::vector<size_t> key_places;
    for (const auto& key_column : key_columns) key_places.push_back(position_of(key_column));
    size_t from = split;
    for (size_t i = 0; i < keyed->data_columns.size(); ++i) {
      if (const auto j = key_of(i, key_places)) {
        data.push_back(shown[*j]);
        continue;
      }
      if (from >= rest.size()) return arrow::Status::Invalid("join: fewer merged columns than expected");
      data.push_back(rest[from++]);
    }
  } else {
    for (size_t i = 0; i < merged->data_columns.size(); ++i) {
      if (const auto j = key_of(i, shown_at)) {
        data.push_back(shown[*j]);
      } else if (!is_carried(merged->data_columns[i])) {
        data.push_back(merged->data_columns[i]);
      }
    }
  }
  return makeJoinTable(index, data, {}, options, merged->column_index_names);
}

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
