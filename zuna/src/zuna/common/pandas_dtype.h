// pandas' names of the dtypes of Arrow columns, as pandas prints them in its messages.
#pragma once

#include <optional>
#include <string>

#include <arrow/type_fwd.h>

namespace zuna {

// A zone of a fixed UTC offset has two spellings that stand for pandas' two zone objects of it:
// "+01:00" for datetime.timezone (what pandas' parsers make) and "+0100" for pytz's FixedOffset
// (what pandas' Parquet and Feather readers give). pandas tells their dtypes apart; Arrow reads
// both spellings as the same offset.
// The minutes east of UTC of a zone spelt "+HHMM", or nothing for any other zone.
std::optional<int> PytzFixedOffsetMinutes(const std::string& zone);
// The minutes east of UTC of a zone spelt "+HH:MM" or "+HHMM", or nothing.
std::optional<int> FixedOffsetMinutes(const std::string& zone);
// "+HH:MM" (datetime.timezone) or, with `pytz`, "+HHMM" for `minutes` east of UTC.
std::string FixedOffsetZone(int minutes, bool pytz);

// "datetime64[ns, Europe/Berlin]" ("UTC+01:00" for a fixed offset, "pytz.FixedOffset(60)" for
// pytz's), "timedelta64[ns]",
// "category", "object" for texts, the numeric names, else Arrow's own name of the type.
std::string PandasDtypeName(const arrow::DataType& type);

// The class of pandas' array of such a column where pandas names it in a refusal:
// "DatetimeArray", "TimedeltaArray", "Categorical"; empty for the others.
std::string PandasArrayName(const arrow::DataType& type);

}  // namespace zuna
