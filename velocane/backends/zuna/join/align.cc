#include "velocane/backends/zuna/join/align.h"

#include <string>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "velocane/backends/zuna/join/join.h"
#include "velocane/backends/zuna/join/object_keys.h"
#include "velocane/backends/zuna/table/index_freq.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/join/align.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/sort/sort.h"
#include "zuna/src/zuna/rows/take.h"

namespace zunabe {
namespace {

using Mode = AlignOptions::AlignMode;

bool SameName(const std::shared_ptr<Column>& a, const std::shared_ptr<Column>& b) {
  return a->name->Equals(*b->name, -1);
}

bool IsText(const arrow::DataType& type) {
  return type.id() == arrow::Type::STRING || type.id() == arrow::Type::LARGE_STRING;
}

// Rows of `table` at `positions` (int64), data and index columns alike.
arrow::Result<std::pair<ColumnVector, ColumnVector>> TakeRows(const ZunaTable& table,
                                                              const std::shared_ptr<arrow::Array>& positions) {
  std::pair<ColumnVector, ColumnVector> taken;
  const auto at = std::make_shared<arrow::ChunkedArray>(positions);
  for (auto [from, to] : {std::pair{&table.data_columns, &taken.first}, std::pair{&table.index_columns, &taken.second}}) {
    ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(*from));
    ARROW_ASSIGN_OR_RAISE(auto rows, zuna::internal::TakeRandom(arrays, at, /*use_threads=*/true,
                                                                /*check_boundary=*/false, false, false));
    *to = ToColumnVector(rows, *from);
  }
  return taken;
}

// Columns of `columns`' dtypes, `rows` long, all missing.
arrow::Result<ColumnVector> MissingLike(const ColumnVector& columns, int64_t rows) {
  ColumnVector out;
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto nulls, NullsLike(*column, rows));
    out.push_back(std::move(nulls));
  }
  return out;
}

// The columns of every part stacked in part order (each part has the columns of `like`), in
// the dtypes of `like`; `new_missing`: some parts are missing rows the stacking made.
arrow::Result<ColumnVector> Stacked(const std::vector<ColumnVector>& parts, const ColumnVector& like,
                                    bool new_missing) {
  ColumnVector out;
  for (size_t i = 0; i < like.size(); ++i) {
    arrow::ArrayVector chunks;
    for (const auto& part : parts) {
      ARROW_ASSIGN_OR_RAISE(auto values, part[i]->ToChunkedArray());
      chunks.insert(chunks.end(), values->chunks().begin(), values->chunks().end());
    }
    ARROW_ASSIGN_OR_RAISE(auto stacked, arrow::ChunkedArray::Make(std::move(chunks), like[i]->Type()));
    out.push_back(WithNewMissingOf(*like[i], std::move(stacked), new_missing, like[i]->NullCount() > 0));
  }
  return out;
}

// The labels one after the other as one object column.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> StackedObjects(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& labels) {
  ARROW_ASSIGN_OR_RAISE(auto objects, AsOneMixedType(labels));
  arrow::ArrayVector chunks;
  for (const auto& part : objects) chunks.insert(chunks.end(), part->chunks().begin(), part->chunks().end());
  return arrow::ChunkedArray::Make(std::move(chunks), objects.front()->type());
}

// Two one-level indexes of texts and of another kind share no label: laid on the first index
// (mode Left) the second table is all missing; their outer alignment holds every row of both
// under an object index ordered as pandas sorts mixed labels: the other labels sorted, then
// the texts sorted, then the missing ones (the first table's before the second's).
arrow::Result<AlignedTables> AlignDisjoint(const std::shared_ptr<ZunaTable>& first,
                                           const std::shared_ptr<ZunaTable>& second, Mode mode) {
  if (mode == Mode::Left) {
    ARROW_ASSIGN_OR_RAISE(auto missing, MissingLike(second->data_columns, first->num_rows));
    return AlignedTables{first->index_columns, {first->data_columns, std::move(missing)}};
  }
  const std::shared_ptr<ZunaTable> tables[] = {first, second};
  // Per table: its rows with a label in label order, and its rows without one.
  std::pair<ColumnVector, ColumnVector> valid[2], missing[2];
  for (int t = 0; t < 2; ++t) {
    ARROW_ASSIGN_OR_RAISE(auto labels, tables[t]->index_columns.front()->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto order, arrow::compute::SortIndices(*labels));
    const int64_t present = labels->length() - labels->null_count();
    ARROW_ASSIGN_OR_RAISE(valid[t], TakeRows(*tables[t], order->Slice(0, present)));
    ARROW_ASSIGN_OR_RAISE(missing[t], TakeRows(*tables[t], order->Slice(present)));
  }
  const int texts = IsText(*first->index_columns.front()->Type()) ? 0 : 1;
  const std::pair<const std::pair<ColumnVector, ColumnVector>*, int> blocks[] = {
      {&valid[1 - texts], 1 - texts}, {&valid[texts], texts}, {&missing[0], 0}, {&missing[1], 1}};
  std::vector<ColumnVector> parts[2];
  std::vector<std::shared_ptr<arrow::ChunkedArray>> labels;
  for (const auto& [block, owner] : blocks) {
    const auto& [data, index] = *block;
    ARROW_ASSIGN_OR_RAISE(auto block_labels, index.front()->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto gaps, MissingLike(tables[1 - owner]->data_columns, block_labels->length()));
    labels.push_back(std::move(block_labels));
    parts[owner].push_back(data);
    parts[1 - owner].push_back(std::move(gaps));
  }
  AlignedTables aligned;
  for (int t = 0; t < 2; ++t) {
    ColumnVector columns;
    if (!tables[t]->data_columns.empty()) {
      ARROW_ASSIGN_OR_RAISE(columns, Stacked(parts[t], tables[t]->data_columns, tables[1 - t]->num_rows > 0));
    }
    aligned.data_columns.push_back(std::move(columns));
  }
  ARROW_ASSIGN_OR_RAISE(auto index, StackedObjects(labels));
  const auto& a = first->index_columns.front()->name;
  const auto& b = second->index_columns.front()->name;
  aligned.index_columns = {ChunkedArrayColumn::Make(a->Equals(*b, -1) ? a : NullScalarName(), std::move(index))};
  return aligned;
}

// Whether two one-level indexes hold labels of kinds that never match: texts against another
// kind that has no common type with them.
bool NeverMatch(const ZunaTable& first, const ZunaTable& second) {
  if (first.index_columns.size() != 1 || second.index_columns.size() != 1) return false;
  std::shared_ptr<Column> a = first.index_columns.front(), b = second.index_columns.front();
  auto value_type = [](const std::shared_ptr<Column>& column) {
    const auto type = column->Type();
    return type->id() == arrow::Type::DICTIONARY ? static_cast<const arrow::DictionaryType&>(*type).value_type()
                                                 : type;
  };
  const auto ta = value_type(a), tb = value_type(b);
  if (IsText(*ta) == IsText(*tb) || ta->id() == arrow::Type::NA || tb->id() == arrow::Type::NA ||
      IsMixedValues(*ta) || IsMixedValues(*tb)) {
    return false;
  }
  return !internal::prepareKeyPair(a, b).ok();
}

// Whether one of two one-level indexes holds labels of several kinds (pandas' object index of
// them), which match as Python compares them.
bool MixedLabels(const ZunaTable& first, const ZunaTable& second) {
  return first.index_columns.size() == 1 && second.index_columns.size() == 1 &&
         (IsMixedValues(*first.index_columns.front()->Type()) || IsMixedValues(*second.index_columns.front()->Type()));
}

// Rows of `values` at `positions` (a null position gives a missing row).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Gathered(const std::shared_ptr<arrow::ChunkedArray>& values,
                                                             const std::shared_ptr<arrow::ChunkedArray>& positions) {
  ARROW_ASSIGN_OR_RAISE(auto rows, zuna::internal::TakeRandom({values}, positions, /*use_threads=*/true,
                                                             /*check_boundary=*/false, false, false));
  return rows.front();
}

// Two tables whose labels match as objects: every pair of rows with equal labels (a label
// repeated on both sides repeats its rows), and the rows without a partner; in mode Left in the
// first table's order, else in the order pandas sorts mixed labels (numbers and times, then
// texts, then the missing ones), ties in the first table's order, then the second's. The index
// shows the first table's label where the row has one.
arrow::Result<AlignedTables> AlignMixed(const std::shared_ptr<ZunaTable>& first,
                                        const std::shared_ptr<ZunaTable>& second, Mode mode) {
  const std::shared_ptr<ZunaTable> tables[] = {first, second};
  std::shared_ptr<arrow::ChunkedArray> labels[2];
  std::vector<std::shared_ptr<arrow::ChunkedArray>> sides[2];
  for (int t = 0; t < 2; ++t) {
    ARROW_ASSIGN_OR_RAISE(labels[t], tables[t]->index_columns.front()->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto keys, internal::ObjectMatchKeys(*labels[t]));
    ARROW_ASSIGN_OR_RAISE(auto positions, zuna::MakeChunkedArrayIota(labels[t], 0, /*parallel=*/true));
    sides[t] = {std::move(keys), std::move(positions)};
  }
  zuna::JoinOptions options;
  options.row_order = zuna::JoinOptions::LeftFirst;
  const auto how = mode == Mode::Left ? arrow::acero::JoinType::LEFT_OUTER : arrow::acero::JoinType::FULL_OUTER;
  ARROW_ASSIGN_OR_RAISE(auto positions, zuna::Join(sides[0], sides[1], {0}, {0}, how, {1}, {1}, &options));
  if (mode != Mode::Left) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum from_first, arrow::compute::IsValid(positions[0]));
    ARROW_ASSIGN_OR_RAISE(auto a, Gathered(labels[0], positions[0]));
    ARROW_ASSIGN_OR_RAISE(auto b, Gathered(labels[1], positions[1]));
    ARROW_ASSIGN_OR_RAISE(auto ranks, internal::ObjectSortRanks(*a, *b, *from_first.chunked_array()));
    ARROW_ASSIGN_OR_RAISE(auto order, arrow::compute::SortIndices(*ranks));
    const auto at = std::make_shared<arrow::ChunkedArray>(order);
    for (auto& side : positions) {
      ARROW_ASSIGN_OR_RAISE(side, Gathered(side, at));
    }
  }
  AlignedTables aligned;
  for (int t = 0; t < 2; ++t) {
    ColumnVector columns;
    for (const auto& column : tables[t]->data_columns) {
      ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(auto rows, Gathered(values, positions[t]));
      columns.push_back(WithValuesOf(*column, std::move(rows)));
    }
    aligned.data_columns.push_back(std::move(columns));
  }
  // The labels of both tables stacked as one object column, so that each row takes its label
  // as it is (None and NaN apart): the first table's where the row has one.
  ARROW_ASSIGN_OR_RAISE(auto stacked, StackedObjects({labels[0], labels[1]}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum shifted, arrow::compute::Add(positions[1], arrow::Datum(labels[0]->length())));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum rows, arrow::compute::CallFunction("coalesce", {positions[0], shifted}));
  ARROW_ASSIGN_OR_RAISE(auto index, Gathered(stacked, rows.chunked_array()));
  const auto& a_name = first->index_columns.front()->name;
  const auto& b_name = second->index_columns.front()->name;
  aligned.index_columns = {
      ChunkedArrayColumn::Make(a_name->Equals(*b_name, -1) ? a_name : NullScalarName(), std::move(index))};
  return aligned;
}

arrow::Result<std::shared_ptr<arrow::Array>> Categories(const std::shared_ptr<Column>& column);

// The type two index levels of different types compare in as pandas' Index.equals does:
// texts as texts, numbers and booleans as NumPy promotes them; null where they never equal.
std::shared_ptr<arrow::DataType> ComparisonType(const arrow::DataType& a, const arrow::DataType& b) {
  if (IsText(a) && IsText(b)) return arrow::large_utf8();
  auto number = [](const arrow::DataType& t) {
    return arrow::is_integer(t.id()) || arrow::is_floating(t.id()) || t.id() == arrow::Type::BOOL;
  };
  if (!number(a) || !number(b)) return a.Equals(b) ? a.GetSharedPtr() : nullptr;
  if (arrow::is_floating(a.id()) || arrow::is_floating(b.id())) return arrow::float64();
  auto is_unsigned = [](const arrow::DataType& t) { return arrow::is_unsigned_integer(t.id()); };
  if (is_unsigned(a) && is_unsigned(b)) return arrow::uint64();
  if (is_unsigned(a) != is_unsigned(b) && (a.id() == arrow::Type::UINT64 || b.id() == arrow::Type::UINT64)) {
    return arrow::float64();
  }
  return arrow::int64();
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Decoded(const std::shared_ptr<arrow::ChunkedArray>& values) {
  if (values->type()->id() != arrow::Type::DICTIONARY) return values;
  const auto& value_type = static_cast<const arrow::DictionaryType&>(*values->type()).value_type();
  ARROW_ASSIGN_OR_RAISE(auto decoded, zuna::CastTo(arrow::Datum(values), value_type, false, true));
  return decoded.chunked_array();
}

// Whether pandas takes two one-level indexes of different types for equal (Index.equals):
// numbers of equal values whatever their types, and a categorical against the same values,
// plain (all within its categories) or under the same categories (in another order unless
// ordered). A first index in a nullable dtype
// equals only its own type, which the exact comparison has answered.
arrow::Result<bool> EqualAsPandasIndexes(const ZunaTable& first, const ZunaTable& second) {
  if (first.index_columns.size() != 1 || second.index_columns.size() != 1) return false;
  const auto& a = first.index_columns.front();
  const auto& b = second.index_columns.front();
  // (a categorical compares the other index's values, whatever their dtype)
  const bool first_categorical = a->Type()->id() == arrow::Type::DICTIONARY;
  if (a->Length() != b->Length() || a->IsNullableDtype() || (b->IsNullableDtype() && !first_categorical) ||
      a->HasNullableCategories() || b->HasNullableCategories() || IsMixedValues(*a->Type()) ||
      IsMixedValues(*b->Type())) {
    return false;
  }
  if (a->Length() == 0) {
    // (NumPy's empty arrays are equal whatever their types; pandas' times compare their own)
    const auto id = a->Type()->id();
    return id != arrow::Type::TIMESTAMP && id != arrow::Type::DURATION && id != arrow::Type::DATE32;
  }
  ARROW_ASSIGN_OR_RAISE(auto va, a->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto vb, b->ToChunkedArray());
  const bool cat_a = va->type()->id() == arrow::Type::DICTIONARY;
  const bool cat_b = vb->type()->id() == arrow::Type::DICTIONARY;
  std::shared_ptr<arrow::Array> categories;
  if (cat_a != cat_b) {
    ARROW_ASSIGN_OR_RAISE(categories, Categories(cat_a ? a : b));
  } else if (cat_a) {
    ARROW_ASSIGN_OR_RAISE(auto mine, Categories(a));
    ARROW_ASSIGN_OR_RAISE(auto theirs, Categories(b));
    const bool ordered = static_cast<const arrow::DictionaryType&>(*va->type()).ordered();
    if (mine == nullptr || theirs == nullptr || mine->length() != theirs->length() ||
        ordered != static_cast<const arrow::DictionaryType&>(*vb->type()).ordered()) {
      return false;
    }
    if (ordered) return mine->Equals(*theirs) && va->Equals(*vb);
    ARROW_ASSIGN_OR_RAISE(arrow::Datum shared,
                          arrow::compute::IsIn(mine, arrow::compute::SetLookupOptions(theirs)));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum all, arrow::compute::All(shared));
    if (!all.scalar_as<arrow::BooleanScalar>().value) return false;
  }
  ARROW_ASSIGN_OR_RAISE(va, Decoded(va));
  ARROW_ASSIGN_OR_RAISE(vb, Decoded(vb));
  const auto type = ComparisonType(*va->type(), *vb->type());
  if (type == nullptr) return false;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum ca, zuna::CastTo(arrow::Datum(va), type, false, true));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cb, zuna::CastTo(arrow::Datum(vb), type, false, true));
  if (categories != nullptr) {
    // (pandas lays the plain index on the categories: a value outside them differs)
    ARROW_ASSIGN_OR_RAISE(arrow::Datum lookup, zuna::CastTo(arrow::Datum(categories), type, false, true));
    const arrow::Datum& plain = cat_a ? cb : ca;
    ARROW_ASSIGN_OR_RAISE(arrow::Datum inside,
                          arrow::compute::IsIn(plain, arrow::compute::SetLookupOptions(lookup)));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum count, arrow::compute::Sum(inside));
    const auto& found = count.scalar_as<arrow::UInt64Scalar>();
    const int64_t within = found.is_valid ? static_cast<int64_t>(found.value) : 0;
    if (within != plain.length() - plain.null_count()) return false;
  }
  return ca.chunked_array()->Equals(*cb.chunked_array());
}

// Two tables in mode Left or Outer.
arrow::Result<AlignedTables> AlignPair(const std::shared_ptr<ZunaTable>& first,
                                       const std::shared_ptr<ZunaTable>& second,
                                       const AlignOptions& options) {
  ARROW_ASSIGN_OR_RAISE(bool equal, EqualIndexes(*first, *second));
  if (equal) return AlignedTables{first->index_columns, {first->data_columns, second->data_columns}};
  if (NeverMatch(*first, *second)) return AlignDisjoint(first, second, options.mode);
  if (MixedLabels(*first, *second)) return AlignMixed(first, second, options.mode);
  auto how = arrow::acero::JoinType::FULL_OUTER;
  auto order = options.legacy_order ? JoinedIndexOrder::KeysFirst : JoinedIndexOrder::LeftThenRight;
  const bool first_multi = first->is_multi_level_row_index;
  const bool second_multi = second->is_multi_level_row_index;
  if (options.mode == Mode::Left || (first_multi && !second_multi)) {
    how = arrow::acero::JoinType::LEFT_OUTER;
    order = JoinedIndexOrder::LeftThenRight;
  } else if (!first_multi && second_multi) {
    how = arrow::acero::JoinType::RIGHT_OUTER;
    order = JoinedIndexOrder::RightLevels;
  }
  ARROW_ASSIGN_OR_RAISE(JoinResult joined,
                        JoinOnIndex(first, second, how, /*keep_row_order=*/true, order,
                                    /*unname_differing_keys=*/true));
  if (how == arrow::acero::JoinType::FULL_OUTER && first->index_columns.size() == 1 &&
      second->index_columns.size() == 1 && joined.index_columns.size() == 1) {
    auto& level = joined.index_columns.front();
    ARROW_ASSIGN_OR_RAISE(std::string freq, index_freq::OfOuterAlignment(*first->index_columns.front(),
                                                                         *second->index_columns.front(), *level));
    if (freq != level->freq) {
      level = level->Rename(level->name);
      level->freq = std::move(freq);
    }
  }
  return AlignedTables{std::move(joined.index_columns),
                       {std::move(joined.left_columns), std::move(joined.right_columns)}};
}

// The first table's index, a level unnamed where another table names it differently.
ColumnVector SharedIndex(const std::vector<std::shared_ptr<ZunaTable>>& tables) {
  ColumnVector index = tables.front()->index_columns;
  for (size_t level = 0; level < index.size(); ++level) {
    if (index[level]->name->Equals(*NullScalarName(), -1)) continue;
    for (size_t t = 1; t < tables.size(); ++t) {
      if (!SameName(index[level], tables[t]->index_columns[level])) {
        index[level] = index[level]->Rename(NullScalarName());
        break;
      }
    }
  }
  return index;
}

// The categories of a dictionary level, one dictionary for all chunks; null for another type.
arrow::Result<std::shared_ptr<arrow::Array>> Categories(const std::shared_ptr<Column>& column) {
  if (column->Type()->id() != arrow::Type::DICTIONARY) return nullptr;
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  const zuna::UnifyDictionaryOptions keep{
      .ordered = static_cast<const arrow::DictionaryType&>(*values->type()).ordered(), .force = false};
  ARROW_ASSIGN_OR_RAISE(values, zuna::UnifyDictionaryChunkedArray(values, &keep, true));
  if (values->num_chunks() == 0) return nullptr;
  return static_cast<const arrow::DictionaryArray&>(*values->chunk(0)).dictionary();
}

// As pandas, the union of two categorical levels stays categorical only when their categories
// are the same; otherwise both are decoded to their values.
arrow::Status DecodeDifferingCategories(std::shared_ptr<Column>& left, std::shared_ptr<Column>& right) {
  ARROW_ASSIGN_OR_RAISE(auto left_categories, Categories(left));
  ARROW_ASSIGN_OR_RAISE(auto right_categories, Categories(right));
  if (left_categories == nullptr || right_categories == nullptr ||
      left_categories->Equals(*right_categories)) {
    return arrow::Status::OK();
  }
  for (auto* column : {&left, &right}) {
    const auto& type = static_cast<const arrow::DictionaryType&>(*(*column)->Type());
    ARROW_ASSIGN_OR_RAISE(*column, internal::castColumn(*column, type.value_type()));
  }
  return arrow::Status::OK();
}

// Whether pandas' union of two levels is in a nullable dtype: one of them is, and both hold
// numbers (or categories of them), or both booleans.
bool NullableUnion(const Column& a, const Column& b) {
  if (!a.IsNullableDtype() && !b.IsNullableDtype()) return false;
  const auto kind = [](const Column& column) {
    auto type = column.Type();
    if (type->id() == arrow::Type::DICTIONARY) type = static_cast<const arrow::DictionaryType&>(*type).value_type();
    if (arrow::is_integer(type->id()) || arrow::is_floating(type->id())) return 1;
    return type->id() == arrow::Type::BOOL ? 2 : 0;
  };
  return kind(a) != 0 && kind(a) == kind(b);
}

// The union of two indexes of one level count, in the accumulated index's order, then the
// new labels in the next index's order.
arrow::Result<ColumnVector> UnionIndexes(ColumnVector accumulated, ColumnVector next) {
  if (accumulated.size() != next.size()) {
    return arrow::Status::Invalid("ValueError: mismatch of number of columns during UnionColumns");
  }
  auto acc_range = GetSingleRangeColumn(accumulated);
  auto next_range = GetSingleRangeColumn(next);
  if (acc_range != nullptr && next_range != nullptr && acc_range->range.step == 1 &&
      next_range->range.step == 1) {
    const Range& a = acc_range->range;
    const Range& b = next_range->range;
    if (b.start >= a.start && b.stop <= a.stop) return accumulated;
    if (a.start >= b.start && a.stop <= b.stop) return next;
  }
  ColumnVector names = accumulated;
  std::vector<bool> nullable(accumulated.size());
  for (size_t i = 0; i < accumulated.size(); ++i) {
    nullable[i] = NullableUnion(*accumulated[i], *next[i]);
    ARROW_RETURN_NOT_OK(DecodeDifferingCategories(accumulated[i], next[i]));
    ARROW_RETURN_NOT_OK(internal::prepareKeyPair(accumulated[i], next[i]));
  }
  ARROW_ASSIGN_OR_RAISE(auto left, ToChunkedArrayVector(accumulated));
  ARROW_ASSIGN_OR_RAISE(auto right, ToChunkedArrayVector(next));
  std::vector<uint32_t> keys;
  for (uint32_t i = 0; i < left.size(); ++i) keys.push_back(i);
  zuna::JoinOptions options;
  options.row_order = zuna::JoinOptions::LeftFirst;
  options.merge_keys.assign(keys.size(), true);
  ARROW_ASSIGN_OR_RAISE(auto joined, zuna::Join(left, right, keys, keys,
                                                arrow::acero::JoinType::FULL_OUTER, &options));
  ColumnVector merged;
  for (size_t i = 0; i < keys.size(); ++i) {
    auto name = SameName(names[i], next[i]) ? names[i]->name : NullScalarName();
    merged.push_back(ChunkedArrayColumn::Make(std::move(name), joined[i], nullable[i]));
  }
  return merged;
}

arrow::Result<ColumnVector> SortIndex(const ColumnVector& index) {
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(index));
  std::vector<arrow::compute::SortOrder> orders(arrays.size(), arrow::compute::SortOrder::Ascending);
  ARROW_ASSIGN_OR_RAISE(auto sorted, zuna::SortColumns(arrays, arrays, orders, nullptr));
  return ToColumnVector(sorted, index);
}

// Mode All: the sorted union of all indexes (or the shared index when all are equal).
arrow::Result<AlignedTables> AlignAll(const std::vector<std::shared_ptr<ZunaTable>>& tables) {
  AlignedTables aligned;
  ARROW_ASSIGN_OR_RAISE(bool same, CheckIndexByPosition(tables));
  if (same) {
    aligned.index_columns = SharedIndex(tables);
    for (const auto& table : tables) aligned.data_columns.push_back(table->data_columns);
    return aligned;
  }
  ColumnVector index = tables.front()->index_columns;
  for (size_t t = 1; t < tables.size(); ++t) {
    ARROW_ASSIGN_OR_RAISE(index, UnionIndexes(std::move(index), tables[t]->index_columns));
  }
  auto range = GetSingleRangeColumn(index);
  if (range == nullptr || range->range.stop < range->range.start) {
    ARROW_ASSIGN_OR_RAISE(index, SortIndex(index));
  }
  for (const auto& table : tables) {
    ARROW_ASSIGN_OR_RAISE(auto columns, AlignColumns(index, table->index_columns, table->data_columns));
    aligned.data_columns.push_back(std::move(columns));
  }
  aligned.index_columns = std::move(index);
  return aligned;
}

// The positions within every mask chunk where the mask is true.
arrow::Result<std::vector<std::shared_ptr<arrow::Array>>> GetTruePositions(
    const arrow::ChunkedArray& mask, bool use_threads) {
  std::vector<std::shared_ptr<arrow::Array>> positions(static_cast<size_t>(mask.num_chunks()));
  auto chunk_positions = [&](int j) -> arrow::Status {
    arrow::ArraySpan span(*mask.chunk(j)->data());
    ARROW_ASSIGN_OR_RAISE(auto indices, arrow::compute::internal::GetTakeIndices(
                                            span, arrow::compute::FilterOptions::DROP));
    std::shared_ptr<arrow::Array> array = arrow::MakeArray(indices);
    if (array->type_id() != arrow::Type::UINT64) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, zuna::CastTo(array, arrow::uint64(), /*safe=*/true,
                                                            /*use_threads=*/!use_threads));
      array = cast.make_array();
    }
    positions[static_cast<size_t>(j)] = std::move(array);
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(
      zuna::internal::OptionalParallelFor(use_threads, mask.num_chunks(), chunk_positions));
  return positions;
}

}  // namespace

arrow::Result<bool> EqualIndexes(const ZunaTable& first, const ZunaTable& second) {
  ARROW_ASSIGN_OR_RAISE(bool equal, EqualColumnVectors(first.index_columns, second.index_columns));
  if (equal) return true;
  return EqualAsPandasIndexes(first, second);
}

arrow::Result<AlignedTables> AlignTablesOnIndex(const std::vector<std::shared_ptr<ZunaTable>>& tables,
                                                const AlignOptions* options) {
  static const AlignOptions kDefaults;
  const AlignOptions& opts = options != nullptr ? *options : kDefaults;
  if (tables.empty()) return arrow::Status::Invalid("tables is empty");
  if (tables.size() == 2 && (opts.mode == Mode::Left || opts.mode == Mode::Outer)) {
    return AlignPair(tables[0], tables[1], opts);
  }
  if (opts.mode != Mode::All) {
    return arrow::Status::NotImplemented(
        "only AlignMode::All is implemented when aligning three or more tables. but mode is ",
        static_cast<int32_t>(opts.mode));
  }
  return AlignAll(tables);
}

arrow::Result<ColumnVector> AlignColumns(const ColumnVector& target_index,
                                         const ColumnVector& source_index,
                                         const ColumnVector& source_values) {
  if (target_index.size() != source_index.size()) {
    return arrow::Status::Invalid("ValueError: cannot align indexes of ", target_index.size(), " and ",
                                  source_index.size(), " levels");
  }
  ColumnVector target = target_index, source = source_index;
  for (size_t i = 0; i < target.size(); ++i) {
    ARROW_RETURN_NOT_OK(internal::prepareKeyPair(target[i], source[i]));
  }
  ARROW_ASSIGN_OR_RAISE(auto target_arrays, ToChunkedArrayVector(target));
  ARROW_ASSIGN_OR_RAISE(auto source_arrays, ToChunkedArrayVector(source));
  ARROW_ASSIGN_OR_RAISE(auto value_arrays, ToChunkedArrayVector(source_values));
  ARROW_ASSIGN_OR_RAISE(auto aligned, zuna::AlignArrays(target_arrays, source_arrays, value_arrays));
  return ToColumnVector(aligned, source_values);
}

arrow::Result<std::shared_ptr<Column>> AlignColumnUsingMask(const std::shared_ptr<Column>& values,
                                                            const std::shared_ptr<Column>& mask,
                                                            bool use_threads) {
  ARROW_ASSIGN_OR_RAISE(auto mask_array, mask->ToChunkedArray());
  if (mask_array->type()->id() != arrow::Type::BOOL) {
    return arrow::Status::Invalid("TypeError: the mask of an alignment is not boolean");
  }
  ARROW_ASSIGN_OR_RAISE(auto positions, GetTruePositions(*mask_array, use_threads));
  int64_t true_count = 0;
  for (const auto& chunk : positions) true_count += chunk->length();
  if (true_count != values->Length()) {
    return arrow::Status::Invalid(
        "ValueError: cannot align with a mask when number of true values differ to the length of "
        "the given target");
  }
  if (true_count == 0) {
    ARROW_ASSIGN_OR_RAISE(auto nulls,
                          zuna::MakeChunkedArrayOfNull(mask_array, values->Type(), use_threads));
    return std::static_pointer_cast<Column>(WithValuesOf(*values, std::move(nulls)));
  }
  // Take positions: value k at the k-th true row, null rows elsewhere.
  const int64_t rows = mask_array->length();
  ARROW_ASSIGN_OR_RAISE(auto data, arrow::AllocateBuffer(rows * static_cast<int64_t>(sizeof(int64_t))));
  ARROW_ASSIGN_OR_RAISE(auto validity, arrow::AllocateEmptyBitmap(rows));
  auto* out = reinterpret_cast<int64_t*>(data->mutable_data());
  std::fill(out, out + rows, 0);
  uint8_t* valid = validity->mutable_data();
  int64_t chunk_start = 0, next_value = 0;
  for (int j = 0; j < mask_array->num_chunks(); ++j) {
    const auto& chunk = static_cast<const arrow::UInt64Array&>(*positions[static_cast<size_t>(j)]);
    const uint64_t* raw = chunk.raw_values();
    for (int64_t i = 0; i < chunk.length(); ++i) {
      const int64_t row = chunk_start + static_cast<int64_t>(raw[i]);
      out[row] = next_value++;
      arrow::bit_util::SetBit(valid, row);
    }
    chunk_start += mask_array->chunk(j)->length();
  }
  auto take = std::make_shared<arrow::ChunkedArray>(std::make_shared<arrow::Int64Array>(
      rows, std::move(data), std::move(validity), rows - true_count));
  ARROW_ASSIGN_OR_RAISE(auto value_array, values->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto spread, zuna::internal::TakeRandom({value_array}, take, use_threads,
                                                                /*check_boundary=*/false,
                                                                /*check_negative=*/false,
                                                                /*append_positions=*/false));
  return std::static_pointer_cast<Column>(WithValuesOf(*values, spread.front()));
}

}  // namespace zunabe
