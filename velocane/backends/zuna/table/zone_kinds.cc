#include "velocane/backends/zuna/table/zone_kinds.h"

#include <map>
#include <string>
#include <utility>

#include <arrow/type.h>

namespace zunabe {
namespace {

// The zone of a zoned column (of its times, or of a categorical's), or nothing.
const std::string* ZoneOf(const Column& column) {
  auto type = column.Type();
  if (type->id() == arrow::Type::DICTIONARY) type = static_cast<const arrow::DictionaryType&>(*type).value_type();
  if (type->id() != arrow::Type::TIMESTAMP) return nullptr;
  const std::string& zone = static_cast<const arrow::TimestampType&>(*type).timezone();
  return zone.empty() ? nullptr : &zone;
}

}  // namespace

std::shared_ptr<ZunaTable> WithZoneKindsOf(const std::vector<const ZunaTable*>& inputs,
                                           std::shared_ptr<ZunaTable> output) {
  // Per zone the inputs hold: whether every column of it is under zoneinfo.ZoneInfo.
  std::map<std::string, bool> zoneinfo;
  for (const ZunaTable* input : inputs) {
    if (input == nullptr) continue;
    for (const auto* columns : {&input->data_columns, &input->index_columns}) {
      for (const auto& column : *columns) {
        if (const std::string* zone = ZoneOf(*column)) {
          auto [entry, fresh] = zoneinfo.emplace(*zone, column->zoneinfo);
          if (!fresh) entry->second = entry->second && column->zoneinfo;
        }
      }
    }
  }
  bool any = false;
  for (const auto& [zone, kind] : zoneinfo) any |= kind;
  if (!any || output == nullptr) return output;
  auto marked = [&](const ZunaTable::Columns& columns, bool& changed) {
    ZunaTable::Columns out = columns;
    for (auto& column : out) {
      const std::string* zone = column->zoneinfo ? nullptr : ZoneOf(*column);
      if (zone == nullptr) continue;
      const auto found = zoneinfo.find(*zone);
      if (found == zoneinfo.end() || !found->second) continue;
      column = column->Rename(column->name);
      column->zoneinfo = true;
      changed = true;
    }
    return out;
  };
  bool changed = false;
  ZunaTable::Columns data = marked(output->data_columns, changed);
  ZunaTable::Columns index = marked(output->index_columns, changed);
  if (!changed) return output;
  return std::make_shared<ZunaTable>(std::move(data), std::move(index), output->column_index_names,
                                     output->num_rows, output->is_multi_level_row_index);
}

std::shared_ptr<ZunaTable> WithZoneKindsOf(const std::vector<std::shared_ptr<ZunaTable>>& inputs,
                                           std::shared_ptr<ZunaTable> output) {
  std::vector<const ZunaTable*> read;
  for (const auto& input : inputs) read.push_back(input.get());
  return WithZoneKindsOf(read, std::move(output));
}

}  // namespace zunabe
