/*
 * Carries the zoneinfo flag from input columns to the tables and scalars computed from them,
 * matching by zone name. ZoneInfoZones folds the flags of the inputs into one answer per zone, and
 * ZoneOf reads the zone of a column on both the input and the output side. Outputs that need no
 * flag are handed back as the same object.
 */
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

// Per zone the inputs hold: whether every column of it is under zoneinfo.ZoneInfo.
std::map<std::string, bool> ZoneInfoZones(const std::vector<const ZunaTable*>& inputs) {
  std::map<std::string, bool> zoneinfo;
  for (const ZunaTable* input : inputs) {
    // Null inputs are allowed and add no zones.
    if (input == nullptr) continue;
    for (const auto* columns : {&input->data_columns, &input->index_columns}) {
      for (const auto& column : *columns) {
        if (const std::string* zone = ZoneOf(*column)) {
          auto [entry, fresh] = zoneinfo.emplace(*zone, column->zoneinfo);
          // One column without the flag settles its zone for good: flags true, false, true for the
          // same zone name give false. Data and index columns count alike.
          if (!fresh) entry->second = entry->second && column->zoneinfo;
        }
      }
    }
  }
  return zoneinfo;
}

}  // namespace

std::shared_ptr<ZunaTable> WithZoneKindsOf(const std::vector<const ZunaTable*>& inputs,
                                           std::shared_ptr<ZunaTable> output) {
  const std::map<std::string, bool> zoneinfo = ZoneInfoZones(inputs);
  bool any = false;
  for (const auto& [zone, kind] : zoneinfo) any |= kind;
  // With no zone wholly under zoneinfo no column could gain the flag, so the output is returned
  // without visiting its columns.
  if (!any || output == nullptr) return output;
  return WithFlaggedColumns(output, &Column::zoneinfo, [&](const Column& column) {
    const std::string* zone = ZoneOf(column);
    if (zone == nullptr) return false;
    const auto found = zoneinfo.find(*zone);
    // A zone that the inputs do not hold, such as one the operation itself introduced, gets no
    // flag.
    return found != zoneinfo.end() && found->second;
  });
}

std::shared_ptr<ZunaTable> WithZoneKindsOf(const std::vector<std::shared_ptr<ZunaTable>>& inputs,
                                           std::shared_ptr<ZunaTable> output) {
  std::vector<const ZunaTable*> read;
  for (const auto& input : inputs) read.push_back(input.get());
  // The raw pointers borrow from `inputs`, which outlives this call; null entries stay null and
  // are skipped later.
  return WithZoneKindsOf(read, std::move(output));
}

std::shared_ptr<velocane::Scalar> WithZoneKindOf(const std::vector<const ZunaTable*>& inputs,
                                                 std::shared_ptr<velocane::Scalar> value) {
  if (value == nullptr || value->type() != velocane::Scalar::Type::Timestamp) return value;
  const auto& stamp = static_cast<const velocane::TimestampScalar&>(*value);
  // Times without a zone and times already flagged leave before the input columns are scanned.
  if (stamp.timezone.empty() || stamp.zoneinfo) return value;
  const std::map<std::string, bool> zoneinfo = ZoneInfoZones(inputs);
  const auto found = zoneinfo.find(stamp.timezone);
  if (found == zoneinfo.end() || !found->second) return value;
  // The flag goes on a new scalar because `value` may be shared. The constructor does not take
  // python_native, so it is copied by hand; any further field of this kind needs the same.
  auto marked = std::make_shared<velocane::TimestampScalar>(stamp.value, stamp.unit, stamp.is_valid, stamp.timezone);
  marked->python_native = stamp.python_native;
  marked->zoneinfo = true;
  return marked;
}

}  // namespace zunabe
