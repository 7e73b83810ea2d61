// Arrow's time-zone names as the zone objects pandas makes of them, and the two spellings of a
// fixed offset (zuna/src/zuna/common/pandas_dtype.h): "+01:00" for datetime.timezone, "+0100"
// for pytz's FixedOffset.
#ifndef VELOCANE_BACKENDS_ZUNA_PANDAS_TIME_ZONES_H_
#define VELOCANE_BACKENDS_ZUNA_PANDAS_TIME_ZONES_H_

#include <memory>
#include <string>

#include <arrow/chunked_array.h>
#include <arrow/table.h>
#include <arrow/type.h>

#include "velocane/backends/zuna/pandas/pybind11_declarations.h"

namespace zunabe {

// The tzinfo pandas gives a column of zone `zone` (an Olson name, "UTC", a fixed offset
// "+01:00", which pandas names "UTC+01:00", or pytz's "+0100"); with `zoneinfo`, the
// zoneinfo.ZoneInfo of a named zone (Column::zoneinfo). Calls Python: calling thread only.
pybind11::object PandasZone(const std::string& zone, bool zoneinfo = false);

// Whether pandas holds the times of `dtype` (zoned, or a categorical's categories) under a
// zoneinfo.ZoneInfo.
bool HasZoneInfoZone(const pybind11::handle& dtype);

// `type` with every fixed-offset zone in it (a timestamp's, a categorical's values') spelt for
// pytz (`pytz`) or for datetime.timezone, which is also the only spelling pyarrow and pandas'
// file metadata read. The same object where nothing changes.
std::shared_ptr<arrow::DataType> RespellFixedOffsets(const std::shared_ptr<arrow::DataType>& type, bool pytz);
std::shared_ptr<arrow::Array> RespellFixedOffsets(const std::shared_ptr<arrow::Array>& values, bool pytz);
std::shared_ptr<arrow::ChunkedArray> RespellFixedOffsets(const std::shared_ptr<arrow::ChunkedArray>& values,
                                                         bool pytz);
std::shared_ptr<arrow::Table> RespellFixedOffsets(const std::shared_ptr<arrow::Table>& table, bool pytz);
std::shared_ptr<arrow::Schema> RespellFixedOffsets(const std::shared_ptr<arrow::Schema>& schema, bool pytz);

// Whether pandas' wall clock of the zoned times `values` may differ from the time-zone
// database's: pandas takes a named zone's offsets from pytz, whose own data holds transitions
// from 1901-12-13 to 2037 only (the zone's first offset, rounded to the minute, before; its
// last after) and whose history before 1970 differs for some zones. Times from 1970 up to 2037
// agree; naive times, UTC and fixed offsets always do.
arrow::Result<bool> BeyondAgreedZoneRange(const std::shared_ptr<arrow::ChunkedArray>& values);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_PANDAS_TIME_ZONES_H_
