/*
 * Carries the pyarrow_storage flag of columns from the inputs of an operation to its output.
 * Columns are sorted into kinds by their type and dtype marks, and the flag is worked out for one
 * kind at a time, first by column name and then by what the inputs of that kind agree on. Other
 * functions here mark the nullable number and boolean results of Arrow-stored texts, or pick out
 * the columns an operation has added. Those that take an output accept a null one and return it as
 * it is.
 */
#include "velocane/backends/zuna/table/storage_kinds.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <arrow/type.h>

#include "velocane/lib/column_name_compare.h"

namespace zunabe {
namespace {

// The columns of the two kinds the flag means something for.
enum class Kind { kTexts, kArrowValues, kArrowCategories, kNone };

// Whether `column` is a categorical that may hold its categories as pd.ArrowDtype.
bool HasArrowCategoriesForm(const Column& column) {
  return column.Type()->id() == arrow::Type::DICTIONARY && !column.nullable_dtype;
}

// The three tests exclude one another: nullable_dtype parts the texts from the other two, and only
// the categories among those are dictionaries. Their order is therefore free.
Kind KindOf(const Column& column) {
  if (HoldsNullableTexts(column)) return Kind::kTexts;
  if (HasArrowDtypeForm(column)) return Kind::kArrowValues;
  if (HasArrowCategoriesForm(column)) return Kind::kArrowCategories;
  return Kind::kNone;
}

// `output` with the flag on the columns of `kind` made from values of Arrow's storage: where a
// namesake among the inputs holds such values (pandas' concatenation keeps the storage beside
// Python's), else where all the inputs' values of the kind are such.
std::shared_ptr<ZunaTable> WithStorageOfKind(const std::vector<const Column*>& read, Kind kind,
                                             std::shared_ptr<ZunaTable> output) {
  bool any = false;
  bool all = true;
  for (const Column* column : read) {
    if (KindOf(*column) != kind) continue;
    any |= column->pyarrow_storage;
    all &= column->pyarrow_storage;
  }
  // Without a flagged input of this kind there is nothing to carry over. It also covers the case
  // of no input of the kind, where `all` is still true.
  if (!any) return output;
  // One flagged namesake of the kind is enough, wherever it stands among the inputs. A namesake
  // that is unflagged or of another kind blocks the fallback to `all`. With texts a flagged and b
  // not, an output a is flagged, b is not, and a new c is not; with a as the only input, c is
  // flagged.
  const auto stored = [&](const Column& column) {
    bool namesake = false;
    for (const Column* source : read) {
      if (source->name != column.name) continue;
      if (KindOf(*source) == kind && source->pyarrow_storage) return true;
      namesake = true;
    }
    return !namesake && all;
  };
  return WithFlaggedColumns(output, &Column::pyarrow_storage,
                            [&](const Column& column) { return KindOf(column) == kind && stored(column); });
}

// Returns pointers into the input tables, which must stay alive while the list is used. Null
// inputs are skipped.
std::vector<const Column*> ColumnsOf(const std::vector<const ZunaTable*>& inputs) {
  std::vector<const Column*> read;
  for (const ZunaTable* input : inputs) {
    if (input == nullptr) continue;
    for (const auto* columns : {&input->data_columns, &input->index_columns}) {
      for (const auto& column : *columns) read.push_back(column.get());
    }
  }
  return read;
}

}  // namespace

// Looks through a dictionary to its values, so a categorical of nullable texts counts too.
bool HoldsNullableTexts(const Column& column) {
  if (!column.nullable_dtype) return false;
  auto type = column.Type();
  if (type->id() == arrow::Type::DICTIONARY) type = static_cast<const arrow::DictionaryType&>(*type).value_type();
  return type->id() == arrow::Type::STRING || type->id() == arrow::Type::LARGE_STRING;
}

// The needed dtype mark depends on the type: dates, timestamps and durations pass with or without
// one, texts only without nullable_dtype, numbers and booleans only as a nullable dtype. A plain
// int64 column is thus refused.
bool HasArrowDtypeForm(const Column& column) {
  if (column.IsObjectDtype()) return false;  // (values pandas holds as objects)
  const auto id = column.Type()->id();
  if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION || id == arrow::Type::DATE32 ||
      id == arrow::Type::DATE64) {
    return true;
  }
  if (arrow::is_string(id)) return !column.nullable_dtype;
  return column.IsNullableDtype() && (arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL);
}

// The flag alone does not settle it, because nullable texts and categoricals carry the same one.
bool HoldsArrowDtype(const Column& column) { return column.pyarrow_storage && HasArrowDtypeForm(column); }

bool HoldsArrowCategories(const Column& column) { return column.pyarrow_storage && HasArrowCategoriesForm(column); }

bool HoldsArrowTexts(const Column& column) { return HoldsArrowDtype(column) && arrow::is_string(column.Type()->id()); }

std::shared_ptr<ZunaTable> WithStorageKindsOf(const std::vector<const ZunaTable*>& inputs,
                                              std::shared_ptr<ZunaTable> output) {
  if (output == nullptr) return output;
  const std::vector<const Column*> read = ColumnsOf(inputs);
  // A column has a single kind, so each pass marks different columns; the inputs are gathered once
  // for all three.
  output = WithStorageOfKind(read, Kind::kTexts, std::move(output));
  output = WithStorageOfKind(read, Kind::kArrowValues, std::move(output));
  return WithStorageOfKind(read, Kind::kArrowCategories, std::move(output));
}

// Leaves out the kArrowValues pass, so dates, plain texts and nullable numbers keep the flag the
// output already had.
std::shared_ptr<ZunaTable> WithTextStorageKindsOf(const std::vector<const ZunaTable*>& inputs,
                                                  std::shared_ptr<ZunaTable> output) {
  if (output == nullptr) return output;
  const std::vector<const Column*> read = ColumnsOf(inputs);
  output = WithStorageOfKind(read, Kind::kTexts, std::move(output));
  return WithStorageOfKind(read, Kind::kArrowCategories, std::move(output));
}

std::shared_ptr<ZunaTable> WithStorageKindsOf(const std::vector<std::shared_ptr<ZunaTable>>& inputs,
                                              std::shared_ptr<ZunaTable> output) {
  std::vector<const ZunaTable*> read;
  // Null entries stay in the list as null pointers, which ColumnsOf skips.
  for (const auto& input : inputs) read.push_back(input.get());
  return WithStorageKindsOf(read, std::move(output));
}

std::shared_ptr<ZunaTable> WithArrowAnswersOf(const std::vector<const ZunaTable*>& inputs,
                                              std::shared_ptr<ZunaTable> output) {
  if (output == nullptr) return output;
  bool texts = false;
  // One flagged column of nullable texts in any input, index levels included, is enough for the
  // whole output.
  for (const Column* column : ColumnsOf(inputs)) texts |= HoldsNullableTexts(*column) && column->pyarrow_storage;
  if (!texts) return output;
  const auto& index = output->index_columns;
  // `output` is passed without a move because `index` refers into its table. Index levels are
  // recognised by address, so a data column sharing a level's name can still be marked.
  return WithFlaggedColumns(output, &Column::pyarrow_storage, [&](const Column& column) {
    for (const auto& level : index) {
      if (level.get() == &column) return false;
    }
    const auto id = column.Type()->id();
    return column.IsNullableDtype() && (arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL);
  });
}

std::shared_ptr<ZunaTable> WithNewColumnsOfNumpyStorage(const ZunaTable& input, std::shared_ptr<ZunaTable> output) {
  if (output == nullptr) return output;
  const auto& index = output->index_columns;
  return WithFlaggedColumns(
      output, &Column::pyarrow_storage,
      [&](const Column& column) {
        for (const auto& level : index) {
          if (level.get() == &column) return false;
        }
        // Only the input's data columns count as sources: with inputs a and b, an output c is
        // picked, and so is a data column named like an input index level.
        return std::none_of(input.data_columns.begin(), input.data_columns.end(),
                            [&](const auto& source) { return source->name->Equals(*column.name, -1); });
      },
      false);
}

}  // namespace zunabe
