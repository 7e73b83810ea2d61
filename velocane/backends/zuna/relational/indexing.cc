#include "velocane/backends/zuna/relational/indexing.h"

#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <arrow/api.h>
#include <arrow/array/concatenate.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "velocane/backends/zuna/join/align.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/join/join.h"
#include "velocane/backends/zuna/table/dtype_name.h"
#include "velocane/backends/zuna/table/integer_fit.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/python_numbers.h"
#include "velocane/backends/zuna/table/scalar_conversion.h"
#include "velocane/backends/zuna/relational/where.h"
#include "velocane/backends/zuna/pandas/pandas_series_calls.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/sort/sort.h"

namespace zunabe {
namespace internal {
namespace {

template <typename ArrowType>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PositionsToMask(const arrow::Array& positions,
                                                                    int64_t length, bool allow_negative) {
  using CType = typename ArrowType::c_type;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bitmap, arrow::AllocateBitmap(length));
  uint8_t* bits = bitmap->mutable_data();
  arrow::bit_util::SetBitsTo(bits, 0, length, true);
  const CType* values = positions.data()->GetValues<CType>(1);
  std::vector<CType> rejected;
  for (int64_t i = 0; i < positions.length(); ++i) {
    const CType p = values[i];
    int64_t row = 0;
    bool valid;
    if constexpr (std::is_signed_v<CType>) {
      row = p < 0 && allow_negative ? length + static_cast<int64_t>(p) : static_cast<int64_t>(p);
      valid = row >= 0 && row < length;
    } else {
      valid = static_cast<uint64_t>(p) < static_cast<uint64_t>(length);
      row = static_cast<int64_t>(p);
    }
    if (valid) {
      arrow::bit_util::ClearBit(bits, row);
    } else {
      rejected.push_back(p);
    }
  }
  if (!rejected.empty()) {
    std::string text = "KeyError: [";
    for (size_t i = 0; i < rejected.size(); ++i) text += (i == 0 ? "" : ", ") + std::to_string(rejected[i]);
    return arrow::Status::Invalid(text, "] not in index");
  }
  auto mask = std::make_shared<arrow::BooleanArray>(length, std::move(bitmap), nullptr, 0);
  return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{std::move(mask)}, arrow::boolean());
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GetPositionToMask(
    const std::shared_ptr<arrow::ChunkedArray>& positions, int64_t length, bool allow_negative) {
  const arrow::Type::type id = positions->type()->id();
  const bool supported = id == arrow::Type::UINT16 || id == arrow::Type::INT16 || id == arrow::Type::UINT32 ||
                         id == arrow::Type::INT32 || id == arrow::Type::UINT64 || id == arrow::Type::INT64;
  if (!supported) return arrow::Status::NotImplemented("unsupported index type");
  if (positions->null_count() > 0) return arrow::Status::Invalid("KeyError: [nan] not in index");
  if (length < 0) return arrow::Status::Invalid("ValueError: negative mask length");
  std::shared_ptr<arrow::Array> array;
  if (positions->num_chunks() == 1) {
    array = positions->chunk(0);
  } else {
    ARROW_ASSIGN_OR_RAISE(array, arrow::Concatenate(positions->chunks(), zuna::EngineMemoryPool()));
  }
  switch (id) {
    case arrow::Type::UINT16: return PositionsToMask<arrow::UInt16Type>(*array, length, allow_negative);
    case arrow::Type::INT16: return PositionsToMask<arrow::Int16Type>(*array, length, allow_negative);
    case arrow::Type::UINT32: return PositionsToMask<arrow::UInt32Type>(*array, length, allow_negative);
    case arrow::Type::INT32: return PositionsToMask<arrow::Int32Type>(*array, length, allow_negative);
    case arrow::Type::UINT64: return PositionsToMask<arrow::UInt64Type>(*array, length, allow_negative);
    default: return PositionsToMask<arrow::Int64Type>(*array, length, allow_negative);
  }
}

}  // namespace internal

namespace {

using velocane::ColumnName;
using velocane::Scalar;
using NamePtr = std::shared_ptr<ColumnName>;
using Labels = velocane::VectorOrScalarOf<NamePtr>;
using ChunkedPtr = std::shared_ptr<arrow::ChunkedArray>;

// A single-level tuple label unpacked into levels when the columns have multi-level labels.
NamePtr MatchLabelShape(const ColumnVector& columns, const NamePtr& label) {
  const bool tuple = label->IsSingleLevel() && label->LevelCount() == 1 &&
                     std::holds_alternative<std::vector<ColumnName::Level>>(label->levels().values.front());
  return tuple && HasMultiLevelColumnName(columns) ? label->ToMultiLevel() : label;
}

// The selected rows of a boolean mask turned into a keep-mask (true: keep the value); a null
// entry selects nothing.
arrow::Result<std::shared_ptr<Column>> KeepMask(const std::shared_ptr<Column>& mask) {
  if (mask->Type()->id() != arrow::Type::BOOL) {
    return arrow::Status::Invalid("ValueError: Boolean array expected for the condition");
  }
  static const auto kFalse = std::make_shared<arrow::BooleanScalar>(false);
  std::shared_ptr<Column> filled = mask;
  if (mask->NullCount() > 0) {
    ARROW_ASSIGN_OR_RAISE(filled, ColumnFillNAWithScalar(mask, kFalse, false));
  }
  ARROW_ASSIGN_OR_RAISE(ChunkedPtr values, filled->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(arrow::Datum inverted, zuna::CallFunction("invert", {values}));
  return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(mask->name, inverted.chunked_array()));
}

arrow::Result<ColumnVector> AlignOnLeft(const std::shared_ptr<ZunaTable>& target,
                                        const std::shared_ptr<ZunaTable>& other) {
  const AlignOptions options{.mode = AlignOptions::AlignMode::Left, .legacy_order = false};
  ARROW_ASSIGN_OR_RAISE(AlignedTables aligned, AlignTablesOnIndex({target, other}, &options));
  return std::move(aligned.data_columns[1]);
}

// A boolean indexer's keep-mask in the target's row order.
arrow::Result<std::shared_ptr<Column>> KeepMaskOfBooleanIndexer(const std::shared_ptr<ZunaTable>& target,
                                                                const std::shared_ptr<ZunaTable>& indexer,
                                                                bool from_non_indexed_arraylike) {
  ARROW_ASSIGN_OR_RAISE(auto keep, KeepMask(indexer->data_columns.front()));
  if (from_non_indexed_arraylike) {
    if (indexer->num_rows != target->num_rows) {
      return arrow::Status::Invalid("IndexError: Boolean index has wrong length: ", indexer->num_rows,
                                    " instead of ", target->num_rows);
    }
    return keep;
  }
  auto keep_table = ZunaTable::Make({keep}, indexer->index_columns, indexer->column_index_names,
                                    indexer->is_multi_level_row_index, indexer->num_rows);
  ARROW_ASSIGN_OR_RAISE(ColumnVector aligned, AlignOnLeft(target, keep_table));
  if (aligned.front()->Length() != target->num_rows) {
    return arrow::Status::Invalid("ValueError: NumRows of aligned tables is different to input tables.");
  }
  // pandas refuses a mask that lacks some of the target's labels rather than guess them.
  if (aligned.front()->NullCount() > 0) {
    return arrow::Status::Invalid(
        "IndexingError: Unalignable boolean Series provided as indexer (index of the boolean Series and "
        "of the indexed object do not match).");
  }
  return aligned.front();
}

// Row labels' keep-mask in the target's row order: false at every row whose label is a key.
arrow::Result<std::shared_ptr<Column>> KeepMaskOfLabels(const std::shared_ptr<ZunaTable>& target,
                                                        const std::shared_ptr<Column>& keys,
                                                        bool allow_negative) {
  if (target->index_columns.size() != 1) {
    return arrow::Status::Invalid(
        "TypeError: loc_setter_with_scalar: expected single index column in input table!");
  }
  ARROW_ASSIGN_OR_RAISE(ChunkedPtr key_values, keys->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(bool default_index, HasDefaultIndex(target));
  if (default_index) {
    // Labels are row positions: the mask bits are written directly.
    ARROW_ASSIGN_OR_RAISE(ChunkedPtr keep,
                          internal::GetPositionToMask(key_values, target->num_rows, allow_negative));
    return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(NullScalarName(), keep));
  }
  // A key given twice still writes its rows once.
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Array> unique, arrow::compute::Unique(key_values));
  std::shared_ptr<Column> index = target->index_columns.front();
  if (IsMixedValues(*index->Type())) {
    return arrow::Status::NotImplemented("loc_setter_with_scalar is not supported for an index of values of several types");
  }
  std::shared_ptr<Column> unique_keys =
      ChunkedArrayColumn::Make(std::make_shared<arrow::ChunkedArray>(std::move(unique)));
  // Keys of a type the labels cannot take are labels the index does not hold.
  if (!internal::prepareKeyPair(index, unique_keys).ok()) {
    return arrow::Status::Invalid("KeyError: some keys are not in index");
  }
  ARROW_ASSIGN_OR_RAISE(ChunkedPtr labels, index->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(ChunkedPtr key_array, unique_keys->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(ChunkedPtr positions, zuna::MakeChunkedArrayIota(labels, 0, true));
  // A flag beside each key tells a matched key apart from an unmatched row, a missing key too.
  ARROW_ASSIGN_OR_RAISE(ChunkedPtr matched, zuna::MakeChunkedArrayFromScalar(arrow::BooleanScalar(true), key_array, true));
  ARROW_ASSIGN_OR_RAISE(auto joined, zuna::Join({labels, positions}, {key_array, matched}, {0}, {0},
                                                arrow::acero::JoinType::FULL_OUTER, nullptr));
  // A key without a label has no row position (a missing label of the index itself is a row).
  ARROW_ASSIGN_OR_RAISE(arrow::Datum label_missing, zuna::CallFunction("is_null", {joined[1]}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum any_missing, zuna::CallFunction("any", {label_missing}));
  if (any_missing.scalar_as<arrow::BooleanScalar>().value) {
    return arrow::Status::Invalid("KeyError: some keys are not in index");
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum keep, zuna::CallFunction("is_null", {joined[3]}));
  ARROW_ASSIGN_OR_RAISE(auto sorted, zuna::SortColumns({keep.chunked_array()}, {joined[1]},
                                                       {arrow::compute::SortOrder::Ascending}, nullptr));
  return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(NullScalarName(), sorted.front()));
}

// `values` where `keep` holds, `values` of every selected row written by `other`.
template <typename Other>
arrow::Result<ColumnVector> WriteRows(const ColumnVector& columns, const std::shared_ptr<Column>& keep,
                                      const Other& other) {
  ColumnVector written;
  written.reserve(columns.size());
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto result, WhereKernel(column, keep, other));
    written.push_back(std::move(result));
  }
  return written;
}

// `values` at the rows `keep` leaves out (the selected ones); the kept rows hold one of its own
// valid values instead of their gaps, so that only what is written decides the type of the
// column, as pandas writes the selected rows alone.
arrow::Result<std::shared_ptr<Column>> SelectedValues(const std::shared_ptr<Column>& values,
                                                      const std::shared_ptr<Column>& keep) {
  if (values->NullCount() == 0 || values->NullCount() == values->Length()) return values;
  ARROW_ASSIGN_OR_RAISE(ChunkedPtr array, values->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(arrow::Datum valid, zuna::CallFunction("is_valid", {array}));
  arrow::compute::IndexOptions first_valid(std::make_shared<arrow::BooleanScalar>(true));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum at, arrow::compute::CallFunction("index", {valid}, &first_valid));
  ARROW_ASSIGN_OR_RAISE(auto filler, array->GetScalar(at.scalar_as<arrow::Int64Scalar>().value));
  ARROW_ASSIGN_OR_RAISE(ChunkedPtr kept, keep->ToChunkedArray());
  auto filled = zuna::CallFunction("if_else", {kept, filler, array});
  if (!filled.ok()) return values;  // a type "if_else" does not take: the gaps stay
  return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(values->name, filled->chunked_array()));
}

std::shared_ptr<ZunaTable> WithColumns(const std::shared_ptr<ZunaTable>& target, ColumnVector columns) {
  return ZunaTable::Make(std::move(columns), target->index_columns, target->column_index_names,
                         target->is_multi_level_row_index, target->num_rows);
}

// An all-null column laid out like the target's first column.
arrow::Result<ChunkedPtr> NullColumnLike(const std::shared_ptr<ZunaTable>& target,
                                         const std::shared_ptr<arrow::DataType>& type) {
  if (target->data_columns.empty()) return zuna::MakeChunkedArrayOfNull(target->num_rows, type);
  ARROW_ASSIGN_OR_RAISE(ChunkedPtr layout, target->data_columns.front()->ToChunkedArray());
  return zuna::MakeChunkedArrayOfNull(layout, type, true);
}

// The column that enlargement by `label` adds: as pandas, NaN (float64) wherever nothing is
// written, so numbers written into it come out as float64; other values keep their own type.
template <typename Other>
arrow::Result<std::shared_ptr<Column>> NewColumn(const std::shared_ptr<ZunaTable>& target,
                                                 const std::shared_ptr<Column>& keep, const Other& other,
                                                 const std::shared_ptr<arrow::DataType>& other_type,
                                                 const NamePtr& label) {
  const arrow::Type::type id = other_type->id();
  const bool as_float = id == arrow::Type::NA || arrow::is_integer(id) || arrow::is_floating(id);
  ARROW_ASSIGN_OR_RAISE(ChunkedPtr nulls, NullColumnLike(target, as_float ? arrow::float64() : arrow::null()));
  auto unwritten = WithMissingMarker(ChunkedArrayColumn::Make(label, std::move(nulls)), MissingMarker::kNaN);
  ARROW_ASSIGN_OR_RAISE(auto column, WhereKernel(std::move(unwritten), keep, other));
  if (id == arrow::Type::BOOL && column->Type()->id() == arrow::Type::BOOL) {
    // Booleans written into the NaN of a new column make it an object column, every row written
    // or not.
    ARROW_ASSIGN_OR_RAISE(ChunkedPtr values, column->ToChunkedArray());
    return WithMissingMarker(ChunkedArrayColumn::Make(label, std::move(values), false, /*object_dtype=*/true),
                             MissingMarker::kNaN);
  }
  return column->Rename(label);
}

arrow::Result<std::shared_ptr<arrow::DataType>> ArrowTypeOf(const std::shared_ptr<Scalar>& value) {
  ARROW_ASSIGN_OR_RAISE(auto scalar, ToArrow(value));
  return scalar->type;
}

arrow::Status Unalignable() {
  return arrow::Status::Invalid(
      "IndexingError: Unalignable boolean Series provided as indexer (index of the boolean Series and of the "
      "indexed object do not match).");
}

// The one-column table `other` lined up with the target's rows by label.
arrow::Result<std::shared_ptr<Column>> ReIndexHelper(const std::shared_ptr<ZunaTable>& target,
                                                     const std::shared_ptr<ZunaTable>& other) {
  ARROW_ASSIGN_OR_RAISE(ColumnVector aligned, AlignOnLeft(target, other));
  if (aligned.front()->Length() != target->num_rows) {
    return arrow::Status::Invalid("ValueError: NumRows of aligned table is different to input table.");
  }
  return aligned.front();
}

// The positions of one existing column per label, and the labels that match none.
struct LabelTargets {
  std::vector<int> positions;
  std::vector<size_t> existing;  // label indices of `positions`
  std::vector<NamePtr> new_labels;
  std::vector<size_t> added;  // label indices of `new_labels`
};

arrow::Result<LabelTargets> ResolveLabels(const ColumnVector& columns, const std::vector<NamePtr>& labels) {
  LabelTargets targets;
  for (size_t i = 0; i < labels.size(); ++i) {
    NamePtr label = MatchLabelShape(columns, labels[i]);
    std::vector<int> found = FindColumnIndicesByName(columns, label);
    if (found.size() > 1) {
      return arrow::Status::Invalid("ValueError: cannot reindex on an axis with duplicate labels");
    }
    if (found.empty()) {
      targets.new_labels.push_back(std::move(label));
      targets.added.push_back(i);
    } else {
      targets.positions.push_back(found.front());
      targets.existing.push_back(i);
    }
  }
  return targets;
}

// The column a label adds where no row is written: missing values of the type the values give
// it in pandas: NaN (float64) for numbers, NaT for times, a categorical's own categories, and
// an object column for texts, booleans and anything else.
arrow::Result<ChunkedPtr> UnwrittenColumn(const std::shared_ptr<ZunaTable>& target, const Column& values) {
  const auto type = values.Type();
  const auto id = type->id();
  if (arrow::is_integer(id) || arrow::is_floating(id)) return NullColumnLike(target, arrow::float64());
  if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) return NullColumnLike(target, type);
  if (id == arrow::Type::DICTIONARY) {
    ARROW_ASSIGN_OR_RAISE(ChunkedPtr array, values.ToChunkedArray());
    if (array->num_chunks() > 0) {
      const auto& dictionary_type = static_cast<const arrow::DictionaryType&>(*type);
      ARROW_ASSIGN_OR_RAISE(auto codes, arrow::MakeArrayOfNull(dictionary_type.index_type(), target->num_rows));
      ARROW_ASSIGN_OR_RAISE(auto nulls, arrow::DictionaryArray::FromArrays(
                                            type, codes, static_cast<const arrow::DictionaryArray&>(*array->chunk(0)).dictionary()));
      return std::make_shared<arrow::ChunkedArray>(std::move(nulls));
    }
  }
  return NullColumnLike(target, arrow::null());
}

// Whether a column keeps its type when pandas writes values of `values`' type into none of its
// rows; otherwise the column becomes an object column of its own values.
bool KeepsTypeForNoRows(const arrow::DataType& column, const arrow::DataType& values) {
  const auto id = column.id(), value_id = values.id();
  auto numeric = [](arrow::Type::type t) { return arrow::is_integer(t) || arrow::is_floating(t); };
  return column.Equals(values) || id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING ||
         id == arrow::Type::NA || id == arrow::Type::DICTIONARY || IsMixedValues(column) ||
         (numeric(id) && numeric(value_id)) || (id == arrow::Type::TIMESTAMP && value_id == arrow::Type::TIMESTAMP) ||
         (id == arrow::Type::DURATION && value_id == arrow::Type::DURATION);
}

// pandas writes one value of a list into every selected row only where the frame is one block
// (one column, or columns of one type) that holds the value's type without a cast; elsewhere it
// splits the frame by column and wants one value per selected row. A categorical wants as many
// values as rows, and so does a column of a nullable dtype.
arrow::Status CheckOneValueForEveryRow(const ZunaTable& target, const Column& column, const arrow::Scalar& value) {
  const auto& type = *column.Type();
  if (type.id() == arrow::Type::DICTIONARY || column.IsNullableDtype()) {
    return arrow::Status::Invalid("ValueError: cannot set using a list-like indexer with a different length than the value");
  }
  const auto split = arrow::Status::Invalid("ValueError: Must have equal len keys and value when setting with an iterable");
  const bool zoned = type.id() == arrow::Type::TIMESTAMP && !static_cast<const arrow::TimestampType&>(type).timezone().empty();
  if (target.data_columns.size() > 1) {
    for (const auto& other : target.data_columns) {
      if (zoned || !other->Type()->Equals(type)) return split;
    }
  }
  const auto id = type.id(), value_id = value.type->id();
  bool holds = type.Equals(*value.type) || id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING ||
               id == arrow::Type::NA || IsMixedValues(type);
  if (id == arrow::Type::INT64 || id == arrow::Type::UINT64) {
    holds = holds || arrow::is_integer(value_id);
    if (id == arrow::Type::UINT64 && value.is_valid && arrow::is_signed_integer(value_id)) {
      auto wide = value.CastTo(arrow::int64());
      holds = holds && wide.ok() && static_cast<const arrow::Int64Scalar&>(**wide).value >= 0;
    }
  } else if (arrow::is_floating(id)) {
    holds = holds || arrow::is_integer(value_id) || arrow::is_floating(value_id);
  }
  return holds ? arrow::Status::OK() : split;
}

arrow::Result<std::shared_ptr<ZunaTable>> IfElseAssignmentImpl(const std::shared_ptr<ZunaTable>& target,
                                                               const std::shared_ptr<Column>& mask,
                                                               const std::shared_ptr<Column>& values,
                                                               const Labels& labels, int64_t true_count) {
  if (target->IsEmpty()) return target;
  if (labels.values.empty() && true_count == 0) return target;
  ARROW_ASSIGN_OR_RAISE(auto keep, KeepMask(mask));
  if (labels.values.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto written, SelectedValues(values, keep));
    ARROW_ASSIGN_OR_RAISE(ColumnVector columns, WriteRows(target->data_columns, keep, written));
    return WithColumns(target, std::move(columns));
  }
  ARROW_ASSIGN_OR_RAISE(LabelTargets targets, ResolveLabels(target->data_columns, labels.values));
  ColumnVector columns = target->data_columns;
  if (true_count != 0 && !targets.positions.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto written, SelectedValues(values, keep));
    for (int p : targets.positions) {
      ARROW_ASSIGN_OR_RAISE(columns[static_cast<size_t>(p)], WhereKernel(columns[static_cast<size_t>(p)], keep, written));
    }
  }
  if (targets.new_labels.empty()) return WithColumns(target, std::move(columns));
  // One content column serves every new label.
  std::shared_ptr<Column> content;
  if (true_count == 0) {
    ARROW_ASSIGN_OR_RAISE(ChunkedPtr nulls, UnwrittenColumn(target, *values));
    content = WithMissingMarker(ChunkedArrayColumn::Make(std::move(nulls)), MissingMarker::kNaN);
  } else {
    ARROW_ASSIGN_OR_RAISE(content, NewColumn(target, keep, values, values->Type(), targets.new_labels.front()));
  }
  for (const auto& label : targets.new_labels) columns.push_back(content->Rename(label));
  return WithColumns(target, std::move(columns));
}

// The number of true entries of a boolean column; -1 for another type.
arrow::Result<int64_t> TrueCount(const std::shared_ptr<Column>& mask) {
  ARROW_ASSIGN_OR_RAISE(ChunkedPtr values, mask->ToChunkedArray());
  // pandas gives an empty list of booleans the object dtype, which arrives without a type.
  if (values->type()->id() == arrow::Type::NA && values->length() == 0) return 0;
  return zuna::GetMaskVectorTrueCount(values);
}

arrow::Status CheckOneColumn(const std::shared_ptr<ZunaTable>& table, const char* what) {
  if (table->data_columns.size() == 1) return arrow::Status::OK();
  return arrow::Status::Invalid("ValueError: unsupported `", what, "` with", table->data_columns.size(), " columns");
}

// Several labels, one value each, written into every selected row of its column.
arrow::Result<std::shared_ptr<ZunaTable>> AssignValuePerLabel(const std::shared_ptr<ZunaTable>& target,
                                                              const std::shared_ptr<ZunaTable>& mask,
                                                              const std::shared_ptr<Column>& values,
                                                              const Labels& labels) {
  // One value per label, or one for all of them.
  const bool one_value = values->Length() == 1;
  if (!one_value && values->Length() != static_cast<int64_t>(labels.values.size())) {
    return arrow::Status::Invalid("ValueError: Must have equal len keys and value when setting with an iterable");
  }
  ARROW_ASSIGN_OR_RAISE(auto aligned_mask, ReIndexHelper(target, mask));
  if (target->IsEmpty()) return target;
  ARROW_ASSIGN_OR_RAISE(const int64_t true_count, TrueCount(aligned_mask));
  ARROW_ASSIGN_OR_RAISE(auto keep, KeepMask(aligned_mask));
  ARROW_ASSIGN_OR_RAISE(LabelTargets targets, ResolveLabels(target->data_columns, labels.values));
  ColumnVector columns = target->data_columns;
  auto value_at = [&](size_t i) -> arrow::Result<std::shared_ptr<Scalar>> {
    ARROW_ASSIGN_OR_RAISE(auto scalar, values->GetScalar(one_value ? 0 : static_cast<int64_t>(i)));
    return ToVelocane(std::move(scalar));
  };
  if (true_count != 0) {
    for (size_t j = 0; j < targets.positions.size(); ++j) {
      ARROW_ASSIGN_OR_RAISE(auto value, value_at(targets.existing[j]));
      auto& column = columns[static_cast<size_t>(targets.positions[j])];
      ARROW_ASSIGN_OR_RAISE(column, WhereKernel(column, keep, value));
    }
  }
  for (size_t j = 0; j < targets.new_labels.size(); ++j) {
    ARROW_ASSIGN_OR_RAISE(auto value, value_at(targets.added[j]));
    ARROW_ASSIGN_OR_RAISE(auto type, ArrowTypeOf(value));
    ARROW_ASSIGN_OR_RAISE(auto column, NewColumn(target, keep, value, type, targets.new_labels[j]));
    columns.push_back(std::move(column));
  }
  return WithColumns(target, std::move(columns));
}

// The scalar that reaches Python as the missing value `marker` names; `own` (the value's own
// missing scalar) for kOfType.
std::shared_ptr<Scalar> MissingScalar(MissingMarker marker, std::shared_ptr<Scalar> own) {
  switch (marker) {
    case MissingMarker::kNone: return Scalar::Null();
    case MissingMarker::kNaN: return std::make_shared<velocane::F64Scalar>();
    case MissingMarker::kNaT: return std::make_shared<velocane::TimestampScalar>();
    case MissingMarker::kNA: {
      auto na = std::make_shared<velocane::F64Scalar>();
      na->python_native = true;
      return na;
    }
    case MissingMarker::kOfType: break;
  }
  return own;
}

// A mixed column's value: its member's value as Python's own object, a missing one as the
// member holds it (NaN for floats, NaT for times, NA for pandas' NA, else the column's marker).
// Members the scalar model cannot carry (integers past 64 bits, datetimes, complex numbers,
// Python's decimals, lists) are refused.
arrow::Result<std::shared_ptr<Scalar>> MemberValue(const Column& column, const arrow::Scalar& value) {
  const auto& union_value = static_cast<const arrow::UnionScalar&>(value);
  const auto& type = static_cast<const arrow::UnionType&>(*value.type);
  const auto& field = *type.field(type.child_ids()[static_cast<size_t>(union_value.type_code)]);
  std::shared_ptr<arrow::Scalar> member = union_value.child_value();
  const auto id = member->type->id();
  if (member->is_valid && id == arrow::Type::DECIMAL128 && field.name() == kIntMember) {
    // A Python integer held as a decimal: within 64 bits, the scalar model carries it.
    const arrow::Decimal128& number = static_cast<const arrow::Decimal128Scalar&>(*member).value;
    int64_t signed_value = 0;
    if (number.ToInteger(&signed_value).ok()) {
      member = std::make_shared<arrow::Int64Scalar>(signed_value);
    } else if (number.high_bits() == 0) {
      member = std::make_shared<arrow::UInt64Scalar>(number.low_bits());
    } else {
      return arrow::Status::NotImplemented("iloc_scalar is not supported for the object column ",
                                           column.name->ToString(), " of integers past 64 bits");
    }
  }
  const auto member_id = member->type->id();
  const bool carried = !member->is_valid || member_id == arrow::Type::NA || arrow::is_integer(member_id) ||
                       arrow::is_floating(member_id) || member_id == arrow::Type::BOOL ||
                       (member_id == arrow::Type::STRING && field.name() != kDecimalMember) ||
                       member_id == arrow::Type::BINARY ||
                       member_id == arrow::Type::DURATION ||
                       (member_id == arrow::Type::TIMESTAMP && field.name() != kDatetimeMember);
  if (!carried) {
    return arrow::Status::NotImplemented("iloc_scalar is not supported for the object column ",
                                         column.name->ToString(), " of values of several types");
  }
  if (member->is_valid) {
    ARROW_ASSIGN_OR_RAISE(auto out, ToVelocane(member));
    out->python_native = true;
    return out;
  }
  if (id == arrow::Type::NA && field.name() == kDecimalNaNMember) {
    return arrow::Status::NotImplemented("iloc_scalar is not supported for the object column ",
                                         column.name->ToString(), " of values of several types");
  }
  if (id == arrow::Type::NA) return MissingScalar(field.name() == kNAMember ? MissingMarker::kNA : MissingMarker::kNone, nullptr);
  if (arrow::is_floating(id)) return MissingScalar(MissingMarker::kNaN, nullptr);
  if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) return MissingScalar(MissingMarker::kNaT, nullptr);
  return MissingScalar(column.missing == MissingMarker::kOfType ? MissingMarker::kNone : column.missing, nullptr);
}

// The value of `column` at `row` as pandas boxes it: a categorical's category (NaN where
// missing), NA for a nullable dtype's missing value, Python's own numbers of an object column
// and its missing values by their marker (NaN for texts unless marked), a mixed column's
// member values.
arrow::Result<std::shared_ptr<Scalar>> BoxedValue(const Column& column, int64_t row) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Scalar> value, column.GetScalar(row));
  const auto id = value->type->id();
  if (IsMixedValues(*value->type)) return MemberValue(column, *value);
  if (id == arrow::Type::DICTIONARY) {
    if (!value->is_valid) return MissingScalar(MissingMarker::kNaN, nullptr);
    ARROW_ASSIGN_OR_RAISE(value, static_cast<const arrow::DictionaryScalar&>(*value).GetEncodedValue());
  }
  ARROW_ASSIGN_OR_RAISE(auto out, ToVelocane(std::move(value)));
  if (id == arrow::Type::DICTIONARY) return out;
  if (HoldsArrowDtype(column)) {
    // pandas reads a value of pd.ArrowDtype by pyarrow: Python's numbers and booleans, pandas'
    // times, NA where missing.
    if (!out->is_valid || arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL) {
      out->python_native = true;
    }
    return out;
  }
  if (column.IsNullableDtype()) {
    if (!out->is_valid) out->python_native = true;
    return out;
  }
  if (out->is_valid) {
    if (column.IsObjectDtype() && !column.numpy_scalars) out->python_native = true;
    return out;
  }
  const bool objects = column.IsObjectDtype() || id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING ||
                       id == arrow::Type::BINARY || id == arrow::Type::NA;
  if (!objects) return out;
  MissingMarker marker = column.missing;
  if (marker == MissingMarker::kOfType && (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING ||
                                           arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL)) {
    marker = MissingMarker::kNaN;
  }
  return MissingScalar(marker, std::move(out));
}


// Python's name of the type of a setting value, as pandas' string dtype names it in its refusal.
std::string PythonTypeName(const arrow::DataType& type) {
  if (arrow::is_integer(type.id())) return "int";
  if (arrow::is_floating(type.id())) return "float";
  switch (type.id()) {
    case arrow::Type::BOOL: return "bool";
    case arrow::Type::TIMESTAMP: return "Timestamp";
    case arrow::Type::DURATION: return "Timedelta";
    case arrow::Type::BINARY: return "bytes";
    default: return type.ToString();
  }
}

// pandas' refusal of a value that a nullable dtype cannot hold when it is set into its rows (the
// dtype's setitem check, made whether or not a row is chosen): nullable numbers take numbers (a
// whole float, within the range, for integers), the boolean dtype booleans and the string dtype
// texts; a missing value fits each, NaT only the string dtype.
arrow::Status CheckSetItemValue(const Column& column, const std::shared_ptr<arrow::Scalar>& given) {
  const arrow::Scalar& value = *given;
  if (!column.IsNullableDtype()) return arrow::Status::OK();
  const auto& type = *column.Type();
  const auto id = type.id(), value_id = value.type->id();
  const bool time = value_id == arrow::Type::TIMESTAMP || value_id == arrow::Type::DURATION;
  if (!value.is_valid && !time) return arrow::Status::OK();
  const std::string shown = value.is_valid ? PythonStrOfScalar(value) : "NaT";
  if (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING) {
    if (!value.is_valid || value_id == arrow::Type::STRING) return arrow::Status::OK();
    // (pandas' refusal names the dtype in Arrow's storage 'str')
    return arrow::Status::Invalid("TypeError: Invalid value '", shown, "' for dtype '",
                                  column.pyarrow_storage ? "str" : "string", "'. Value should be a string or missing "
                                  "value, got '", PythonTypeName(*value.type), "' instead.");
  }
  const auto refused = [&] {
    return arrow::Status::Invalid("TypeError: Invalid value '", shown, "' for dtype '", NullableDtypeNameOf(type), "'");
  };
  if (id == arrow::Type::BOOL) return value_id == arrow::Type::BOOL ? arrow::Status::OK() : refused();
  const bool number = arrow::is_integer(value_id) || arrow::is_floating(value_id);
  if (!number || !value.is_valid) return refused();
  if (!arrow::is_integer(id)) return arrow::Status::OK();
  std::shared_ptr<arrow::Scalar> whole;
  if (arrow::is_floating(value_id)) {
    ARROW_ASSIGN_OR_RAISE(auto as_double, value.CastTo(arrow::float64()));
    const double v = static_cast<const arrow::DoubleScalar&>(*as_double).value;
    if (!std::isfinite(v) || v != std::trunc(v)) return refused();
    if (v < -0x1p63 || v >= 0x1p63) return arrow::Status::Invalid("OverflowError: Python int too large to convert to C long");
    whole = std::make_shared<arrow::Int64Scalar>(static_cast<int64_t>(v));
  } else {
    whole = given;
  }
  if (FitsInteger(*whole, type)) return arrow::Status::OK();
  if (whole->type->id() == arrow::Type::UINT64 && id != arrow::Type::UINT64) {
    return arrow::Status::Invalid("OverflowError: Python int too large to convert to C long");
  }
  return arrow::Status::Invalid("OverflowError: Python integer ", PythonStrOfScalar(*whole), " out of bounds for ",
                                type.ToString());
}

// `column` with `value` written into the rows `keep` leaves out. pandas makes room for the value
// whether or not a row is chosen (int64 becomes float64 for 1.5, booleans objects for a text, a
// categorical refuses a new category), so the column takes the type that the value written into
// one of its rows gives.
arrow::Result<std::shared_ptr<Column>> WriteScalar(const std::shared_ptr<Column>& column,
                                                   const std::shared_ptr<Column>& keep,
                                                   std::shared_ptr<Scalar> value) {
  ARROW_ASSIGN_OR_RAISE(auto arrow_value, ToArrow(value));
  if (HoldsArrowDtype(*column)) {
    // pandas converts a value set into pd.ArrowDtype values by pyarrow: its casts and refusals.
    auto written = internal::PandasSetWhereNot(column, keep, arrow_value);
    if (!written.ok()) return WithPyarrowErrorAsBuiltin(written.status());
    return written;
  }
  if (column->IsNullableDtype() && arrow_value->is_valid && arrow::is_floating(arrow_value->type->id())) {
    // A nullable dtype takes NaN for its missing value.
    ARROW_ASSIGN_OR_RAISE(auto as_double, arrow_value->CastTo(arrow::float64()));
    if (std::isnan(static_cast<const arrow::DoubleScalar&>(*as_double).value)) {
      value = Scalar::Null();
      ARROW_ASSIGN_OR_RAISE(arrow_value, ToArrow(value));
    }
  }
  ARROW_RETURN_NOT_OK(CheckSetItemValue(*column, arrow_value));
  ARROW_ASSIGN_OR_RAISE(ChunkedPtr kept, keep->ToChunkedArray());
  if (zuna::GetMaskVectorTrueCount(kept) < kept->length() - kept->null_count()) {
    return WhereKernel(column, keep, value);
  }
  std::shared_ptr<Column> row;
  if (column->Length() > 0) {
    ARROW_ASSIGN_OR_RAISE(row, column->Slice(0, 1));
  } else {
    ARROW_ASSIGN_OR_RAISE(row, NullsLike(*column, 1));
  }
  ARROW_ASSIGN_OR_RAISE(auto written_row, arrow::MakeArrayFromScalar(arrow::BooleanScalar(false), 1));
  ARROW_ASSIGN_OR_RAISE(auto written, WhereKernel(row, ChunkedArrayColumn::Make(std::make_shared<arrow::ChunkedArray>(
                                                         std::move(written_row))),
                                                  value));
  const auto& type = written->Type();
  if (type->Equals(*column->Type()) && written->IsObjectDtype() == column->IsObjectDtype()) return column;
  ARROW_ASSIGN_OR_RAISE(ChunkedPtr values, column->ToChunkedArray());
  if (IsMixedValues(*type) || written->IsObjectDtype() || HoldsPythonObjects(*type)) {
    ARROW_ASSIGN_OR_RAISE(auto objects, AsOneMixedType({values}));
    return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(column->name, objects.front()));
  }
  ARROW_ASSIGN_OR_RAISE(auto cast, AsType(column, type, false, true));
  ARROW_ASSIGN_OR_RAISE(ChunkedPtr cast_values, cast->ToChunkedArray());
  return std::static_pointer_cast<Column>(WithValuesOf(*column, std::move(cast_values)));
}

}  // namespace

arrow::Result<std::shared_ptr<Scalar>> ILocScalar(const std::shared_ptr<ZunaTable>& table, int64_t position) {
  const int64_t rows = table->num_rows;
  if (position < 0) position += rows;
  if (position < 0 || position >= rows) {
    return arrow::Status::Invalid("IndexError: single positional indexer is out-of-bounds");
  }
  if (table->data_columns.size() != 1) return arrow::Status::NotImplemented("iloc with multiple data column");
  return BoxedValue(*table->data_columns.front(), position);
}

arrow::Result<std::shared_ptr<ZunaTable>> LocSetterWithScalar(const std::shared_ptr<ZunaTable>& target,
                                                              const std::shared_ptr<ZunaTable>& indexer,
                                                              const std::shared_ptr<Scalar>& value, NamePtr label,
                                                              bool from_non_indexed_arraylike, bool is_series,
                                                              bool allow_negative) {
  if (indexer->data_columns.size() != 1) {
    return arrow::Status::Invalid("TypeError: loc_setter_with_scalar: expected a series!");
  }
  if (is_series && target->data_columns.size() != 1) {
    return arrow::Status::Invalid("TypeError: loc_setter_with_scalar: target is not a series!");
  }
  std::vector<int> positions = {0};
  if (!is_series) {
    label = MatchLabelShape(target->data_columns, label);
    positions = FindColumnIndicesByName(target->data_columns, label);
    // A frame without rows keeps its dtypes (pandas makes no room for the value there, unlike a
    // series), though categoricals and nullable numbers and booleans still refuse a value they
    // cannot hold; it cannot be enlarged by a column.
    if (target->num_rows == 0) {
      if (positions.empty()) {
        return arrow::Status::Invalid("ValueError: cannot set a frame with no defined index and a scalar");
      }
      ARROW_ASSIGN_OR_RAISE(auto none, arrow::MakeArrayOfNull(arrow::boolean(), 0));
      auto keep_all = ChunkedArrayColumn::Make(std::make_shared<arrow::ChunkedArray>(std::move(none)));
      for (int p : positions) {
        const auto& column = target->data_columns[static_cast<size_t>(p)];
        const auto id = column->Type()->id();
        if (id == arrow::Type::DICTIONARY || (column->IsNullableDtype() && id != arrow::Type::STRING) ||
            HoldsArrowDtype(*column)) {
          ARROW_RETURN_NOT_OK(WriteScalar(column, keep_all, value).status());
        }
      }
      return target;
    }
  }

  const std::shared_ptr<Column>& rows = indexer->data_columns.front();
  std::shared_ptr<Column> keep;
  if (rows->Type()->id() == arrow::Type::NA && rows->Length() == 0) {
    // pandas gives an empty list the object dtype, which arrives without a type: no row.
    ARROW_ASSIGN_OR_RAISE(auto kept, arrow::MakeArrayFromScalar(arrow::BooleanScalar(true), target->num_rows));
    keep = ChunkedArrayColumn::Make(std::make_shared<arrow::ChunkedArray>(std::move(kept)));
  } else if (rows->Type()->id() == arrow::Type::BOOL) {
    ARROW_ASSIGN_OR_RAISE(keep, KeepMaskOfBooleanIndexer(target, indexer, from_non_indexed_arraylike));
  } else {
    ARROW_ASSIGN_OR_RAISE(keep, KeepMaskOfLabels(target, rows, allow_negative));
  }

  ColumnVector columns = target->data_columns;
  if (positions.empty() && value->type() == Scalar::Type::Null) {
    // None makes the new column objects: None where written, NaN elsewhere.
    ARROW_ASSIGN_OR_RAISE(ChunkedPtr nulls, NullColumnLike(target, arrow::null()));
    columns.push_back(WithMissingMarker(ChunkedArrayColumn::Make(label, std::move(nulls)), MissingMarker::kNone));
  } else if (positions.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto type, ArrowTypeOf(value));
    ARROW_ASSIGN_OR_RAISE(auto column, NewColumn(target, keep, value, type, label));
    columns.push_back(std::move(column));
  }
  for (int p : positions) {
    auto& column = columns[static_cast<size_t>(p)];
    ARROW_ASSIGN_OR_RAISE(column, WriteScalar(column, keep, value));
  }
  return WithColumns(target, std::move(columns));
}

arrow::Result<std::shared_ptr<ZunaTable>> MaskAssignmentTable(const std::shared_ptr<ZunaTable>& target,
                                                              const std::shared_ptr<ZunaTable>& mask,
                                                              const std::shared_ptr<ZunaTable>& values,
                                                              const Labels& labels) {
  ARROW_RETURN_NOT_OK(CheckOneColumn(mask, "mask"));
  ARROW_RETURN_NOT_OK(CheckOneColumn(values, "values"));
  const std::shared_ptr<Column>& m = mask->data_columns.front();
  std::shared_ptr<Column> v = values->data_columns.front();
  // A boolean mask is aligned on the target's labels before its true entries are counted:
  // labels beyond the target's take no part, a target label it lacks is refused, as pandas.
  std::shared_ptr<Column> aligned_mask;
  if (m->Type()->id() == arrow::Type::BOOL && m->NullCount() == 0 && !target->IsEmpty()) {
    ARROW_ASSIGN_OR_RAISE(aligned_mask, ReIndexHelper(target, mask));
    if (aligned_mask->NullCount() > 0) return Unalignable();
  }
  if (labels.values.size() > 1) return AssignValuePerLabel(target, mask, v, labels);
  ARROW_ASSIGN_OR_RAISE(const int64_t true_count, TrueCount(aligned_mask != nullptr ? aligned_mask : m));
  if (true_count > 0 && v->Length() == 1 && true_count != 1) {
    // One value is written into every selected row of existing columns; pandas refuses it
    // for a new one.
    const std::vector<int> found =
        labels.values.size() == 1
            ? FindColumnIndicesByName(target->data_columns, MatchLabelShape(target->data_columns, labels.values[0]))
            : std::vector<int>{};
    if (labels.values.size() == 1 && found.empty()) {
      return arrow::Status::Invalid("ValueError: Must have equal len keys and value when setting with an iterable");
    }
    for (int position : found) {
      // (pd.ArrowDtype values take a list-like only of as many values as rows chosen)
      if (HoldsArrowDtype(*target->data_columns[static_cast<size_t>(position)])) {
        return arrow::Status::Invalid(
            "ValueError: cannot set using a list-like indexer with a different length than the value");
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto value, v->GetScalar(0));
    for (int position : found) {
      ARROW_RETURN_NOT_OK(CheckOneValueForEveryRow(*target, *target->data_columns[static_cast<size_t>(position)], *value));
    }
    ARROW_ASSIGN_OR_RAISE(auto repeated, arrow::MakeArrayFromScalar(*value, true_count));
    v = WithValuesOf(*v, std::make_shared<arrow::ChunkedArray>(std::move(repeated)));
  }
  if (true_count == 0 && v->Length() > 1 && labels.values.size() == 1) {
    // NumPy's own refusals of several values for no row.
    const bool exists = !FindColumnIndicesByName(target->data_columns,
                                                 MatchLabelShape(target->data_columns, labels.values[0])).empty();
    if (exists) return arrow::Status::Invalid("ValueError: setting an array element with a sequence.");
    return arrow::Status::Invalid("ValueError: NumPy boolean array indexing assignment cannot assign ", v->Length(),
                                  " input values to the 0 output values where the mask is true");
  }
  if (true_count != v->Length() && !(true_count == 0 && v->Length() == 1)) {
    return arrow::Status::Invalid(
        "ValueError: cannot set using a list-like indexer with a different length than the value");
  }
  if (true_count == 0) {
    // Nothing is written (one value goes nowhere), yet a column that cannot hold the values'
    // type becomes an object column, as pandas makes it.
    ARROW_ASSIGN_OR_RAISE(auto table, IfElseAssignmentImpl(target, m, v, labels, 0));
    if (labels.values.size() != 1 || table->IsEmpty()) return table;
    ColumnVector columns = table->data_columns;
    for (int p : FindColumnIndicesByName(target->data_columns, MatchLabelShape(target->data_columns, labels.values[0]))) {
      auto& column = columns[static_cast<size_t>(p)];
      if (KeepsTypeForNoRows(*column->Type(), *v->Type())) continue;
      ARROW_ASSIGN_OR_RAISE(ChunkedPtr values, column->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(auto objects, AsOneMixedType({values}));
      column = ChunkedArrayColumn::Make(column->name, objects.front());
    }
    return WithColumns(target, std::move(columns));
  }
  if (aligned_mask == nullptr) {
    ARROW_ASSIGN_OR_RAISE(aligned_mask, ReIndexHelper(target, mask));
  }
  ARROW_ASSIGN_OR_RAISE(auto spread, AlignColumnUsingMask(v, aligned_mask, true));
  return IfElseAssignmentImpl(target, aligned_mask, spread, labels, true_count);
}

arrow::Result<std::shared_ptr<ZunaTable>> IfElseAssignmentTable(const std::shared_ptr<ZunaTable>& target,
                                                                const std::shared_ptr<ZunaTable>& mask,
                                                                const std::shared_ptr<ZunaTable>& values,
                                                                const Labels& labels) {
  ARROW_RETURN_NOT_OK(CheckOneColumn(mask, "mask"));
  ARROW_RETURN_NOT_OK(CheckOneColumn(values, "values"));
  std::shared_ptr<Column> m = mask->data_columns.front();
  std::shared_ptr<Column> v = values->data_columns.front();
  if (m->Type()->id() == arrow::Type::BOOL && m->NullCount() == 0 && !target->IsEmpty()) {
    // A mask that lacks one of the target's labels cannot be aligned, as pandas checks it.
    ARROW_ASSIGN_OR_RAISE(auto aligned_mask, ReIndexHelper(target, mask));
    if (aligned_mask->NullCount() > 0) return Unalignable();
  }
  ARROW_ASSIGN_OR_RAISE(const int64_t true_count, TrueCount(m));
  if (true_count != 0) {
    ARROW_ASSIGN_OR_RAISE(m, ReIndexHelper(target, mask));
    ARROW_ASSIGN_OR_RAISE(v, ReIndexHelper(target, values));
  }
  return IfElseAssignmentImpl(target, m, v, labels, true_count);
}

}  // namespace zunabe
