#include "velocane/backends/zuna/table/storage_kinds.h"

#include <utility>

#include <arrow/type.h>

#include "velocane/lib/column_name_compare.h"

namespace zunabe {

bool HoldsNullableTexts(const Column& column) {
  if (!column.nullable_dtype) return false;
  auto type = column.Type();
  if (type->id() == arrow::Type::DICTIONARY) type = static_cast<const arrow::DictionaryType&>(*type).value_type();
  return type->id() == arrow::Type::STRING || type->id() == arrow::Type::LARGE_STRING;
}

std::shared_ptr<ZunaTable> WithStorageKindsOf(const std::vector<const ZunaTable*>& inputs,
                                              std::shared_ptr<ZunaTable> output) {
  if (output == nullptr) return output;
  std::vector<const Column*> read;
  bool any = false;
  bool all = true;
  for (const ZunaTable* input : inputs) {
    if (input == nullptr) continue;
    for (const auto* columns : {&input->data_columns, &input->index_columns}) {
      for (const auto& column : *columns) {
        read.push_back(column.get());
        if (!HoldsNullableTexts(*column)) continue;
        any |= column->pyarrow_storage;
        all &= column->pyarrow_storage;
      }
    }
  }
  if (!any) return output;
  // The storage of the column's texts: Arrow's where a namesake among the inputs holds texts
  // of it (pandas' concatenation keeps it beside Python's), else the inputs' one.
  const auto stored = [&](const Column& column) {
    bool namesake = false;
    for (const Column* source : read) {
      if (source->name != column.name) continue;
      if (HoldsNullableTexts(*source) && source->pyarrow_storage) return true;
      namesake = true;
    }
    return !namesake && all;
  };
  return WithFlaggedColumns(output, &Column::pyarrow_storage,
                            [&](const Column& column) { return HoldsNullableTexts(column) && stored(column); });
}

std::shared_ptr<ZunaTable> WithStorageKindsOf(const std::vector<std::shared_ptr<ZunaTable>>& inputs,
                                              std::shared_ptr<ZunaTable> output) {
  std::vector<const ZunaTable*> read;
  for (const auto& input : inputs) read.push_back(input.get());
  return WithStorageKindsOf(read, std::move(output));
}

}  // namespace zunabe
