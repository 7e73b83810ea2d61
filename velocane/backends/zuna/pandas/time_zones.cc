/*
 * Turns zone names into Python tzinfo objects, rewrites fixed-offset zone names in Arrow types,
 * and tests whether zoned times leave the range where pandas and the time-zone database agree. The
 * respelling overloads all rest on the one for a type: arrays, columns and tables ask it for the
 * new type and put that over the existing data. Unchanged input comes back as the same pointer,
 * and the callers compare pointers to skip rebuilding. The two functions that call Python need the
 * interpreter lock.
 */
#include "velocane/backends/zuna/pandas/time_zones.h"

#include <optional>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <pybind11/pybind11.h>

#include "zuna/src/zuna/common/pandas_dtype.h"

namespace py = pybind11;

namespace zunabe {

py::object PandasZone(const std::string& zone, bool zoneinfo) {
  // The pytz spelling is tested first, so such an offset gives a pytz object even when `zoneinfo`
  // is set.
  if (const std::optional<int> minutes = zuna::PytzFixedOffsetMinutes(zone)) {
    return py::module_::import("pytz").attr("FixedOffset")(*minutes);
  }
  // A fixed offset is not a key ZoneInfo can look up, so it falls through to pandas' own parsing
  // of the name.
  if (zoneinfo && !zuna::FixedOffsetMinutes(zone)) return py::module_::import("zoneinfo").attr("ZoneInfo")(zone);
  return py::module_::import("pandas").attr("DatetimeTZDtype")(py::arg("tz") = zone).attr("tz");
}

bool HasZoneInfoZone(const py::handle& dtype) {
  py::object times = py::reinterpret_borrow<py::object>(dtype);
  // A categorical dtype has no zone itself; the dtype of its categories is examined instead.
  if (py::hasattr(times, "categories")) times = times.attr("categories").attr("dtype");
  if (!py::hasattr(times, "tz")) return false;
  const py::object zone = times.attr("tz");
  return !zone.is_none() && py::isinstance(zone, py::module_::import("zoneinfo").attr("ZoneInfo"));
}

std::shared_ptr<arrow::DataType> RespellFixedOffsets(const std::shared_ptr<arrow::DataType>& type, bool pytz) {
  if (type->id() == arrow::Type::DICTIONARY) {
    const auto& dictionary = static_cast<const arrow::DictionaryType&>(*type);
    auto values = RespellFixedOffsets(dictionary.value_type(), pytz);
    // Pointer equality means the values kept their spelling, so the dictionary type is not
    // rebuilt.
    if (values == dictionary.value_type()) return type;
    return arrow::dictionary(dictionary.index_type(), std::move(values), dictionary.ordered());
  }
  if (type->id() != arrow::Type::TIMESTAMP) return type;
  const auto& timestamp = static_cast<const arrow::TimestampType&>(*type);
  const std::optional<int> minutes = zuna::FixedOffsetMinutes(timestamp.timezone());
  if (!minutes) return type;
  // For example, "+0100" with `pytz` false gives 60 minutes and then "+01:00", in a new type of
  // the same unit.
  std::string zone = zuna::FixedOffsetZone(*minutes, pytz);
  if (zone == timestamp.timezone()) return type;
  return arrow::timestamp(timestamp.unit(), std::move(zone));
}

namespace {

// `data` under `type`, a respelling of its own type (the same layout).
std::shared_ptr<arrow::ArrayData> Respelt(const std::shared_ptr<arrow::ArrayData>& data,
                                          const std::shared_ptr<arrow::DataType>& type) {
  // A shallow copy: the buffers stay shared, and setting the type leaves the caller's array as it
  // was.
  auto out = data->Copy();
  out->type = type;
  if (type->id() == arrow::Type::DICTIONARY && data->dictionary != nullptr) {
    // The dictionary carries its own type, which must match the new value type.
    out->dictionary = Respelt(data->dictionary, static_cast<const arrow::DictionaryType&>(*type).value_type());
  }
  return out;
}

}  // namespace

std::shared_ptr<arrow::Array> RespellFixedOffsets(const std::shared_ptr<arrow::Array>& values, bool pytz) {
  auto type = RespellFixedOffsets(values->type(), pytz);
  if (type == values->type()) return values;
  return arrow::MakeArray(Respelt(values->data(), type));
}

std::shared_ptr<arrow::ChunkedArray> RespellFixedOffsets(const std::shared_ptr<arrow::ChunkedArray>& values,
                                                         bool pytz) {
  auto type = RespellFixedOffsets(values->type(), pytz);
  if (type == values->type()) return values;
  arrow::ArrayVector chunks;
  for (const auto& chunk : values->chunks()) chunks.push_back(RespellFixedOffsets(chunk, pytz));
  // The type is passed explicitly because a column may have no chunks to take it from.
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), std::move(type));
}

std::shared_ptr<arrow::Table> RespellFixedOffsets(const std::shared_ptr<arrow::Table>& table, bool pytz) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  bool changed = false;
  for (const auto& column : table->columns()) {
    columns.push_back(RespellFixedOffsets(column, pytz));
    changed |= columns.back() != column;
  }
  if (!changed) return table;
  // The schema is respelt with the same flag, so its field types match the columns.
  return arrow::Table::Make(RespellFixedOffsets(table->schema(), pytz), std::move(columns), table->num_rows());
}

std::shared_ptr<arrow::Schema> RespellFixedOffsets(const std::shared_ptr<arrow::Schema>& schema, bool pytz) {
  arrow::FieldVector fields = schema->fields();
  for (auto& field : fields) field = field->WithType(RespellFixedOffsets(field->type(), pytz));
  return arrow::schema(std::move(fields), schema->metadata());
}

arrow::Result<bool> BeyondAgreedZoneRange(const std::shared_ptr<arrow::ChunkedArray>& values) {
  if (values->type()->id() != arrow::Type::TIMESTAMP) return false;
  const auto& type = static_cast<const arrow::TimestampType&>(*values->type());
  const std::string& zone = type.timezone();
  if (zone.empty() || zone == "UTC" || zuna::FixedOffsetMinutes(zone).has_value()) return false;
  // Also true of an empty column (0 == 0). Past this point a non-null value exists, so the
  // extremes are not null.
  if (values->null_count() == values->length()) return false;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum range, arrow::compute::CallFunction("min_max", {arrow::Datum(values)}));
  const auto& extremes = range.scalar_as<arrow::StructScalar>();
  const auto low = std::static_pointer_cast<arrow::TimestampScalar>(extremes.value[0]);
  const auto high = std::static_pointer_cast<arrow::TimestampScalar>(extremes.value[1]);
  // Indexed by Arrow's time unit, in the order second, milli, micro, nano.
  constexpr int64_t kPerSecond[] = {1, 1000, 1000000, 1000000000};
  constexpr int64_t kEnd = 2114380800;  // 2037-01-01, in seconds
  // Dividing the value avoids the overflow that scaling the bound could bring. In milliseconds,
  // 2114380799999 gives 2114380799 and is within range; one more reaches the bound.
  return low->value < 0 || high->value / kPerSecond[type.unit()] >= kEnd;
}

}  // namespace zunabe
