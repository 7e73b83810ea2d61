// pandas' names of the dtypes of Arrow columns, as pandas prints them in its messages.
#pragma once

#include <string>

#include <arrow/type_fwd.h>

namespace zuna {

// "datetime64[ns, Europe/Berlin]" ("UTC+01:00" for a fixed offset), "timedelta64[ns]",
// "category", "object" for texts, the numeric names, else Arrow's own name of the type.
std::string PandasDtypeName(const arrow::DataType& type);

// The class of pandas' array of such a column where pandas names it in a refusal:
// "DatetimeArray", "TimedeltaArray", "Categorical"; empty for the others.
std::string PandasArrayName(const arrow::DataType& type);

}  // namespace zuna
