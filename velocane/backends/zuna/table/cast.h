// Casting columns by pandas dtype names.
#ifndef VELOCANE_BACKENDS_ZUNA_CAST_H_
#define VELOCANE_BACKENDS_ZUNA_CAST_H_

#include <memory>
#include <string>

#include <arrow/datum.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include "velocane/backends/zuna/table/column.h"

namespace zunabe {

// The Arrow type of a pandas dtype name: "category" is a dictionary of int32 indices over
// null values, unordered (dictionary encoding whose value type is still to be found); "uint8",
// "int8", "bool", "int32", "int64", "float32", "float64" the types of those names; "str" utf8;
// "datetime64[ns]", "[us]", "[ms]", "[s]" timestamps of that unit without time zone. Any other
// name is the Invalid status "TypeError: data type '<name>' not understood".
arrow::Result<std::shared_ptr<arrow::DataType>> toArrowDataType(const std::string& dtype);

// The pandas dtype name a column of `type` shows: "category" for a dictionary, "object" for
// texts, "datetime64[ns, <zone>]" and "timedelta64[<unit>]" for times, numpy's name of a number
// type ("float64", "int8", "bool"); Arrow's name of any other type.
std::string toPandasDtypeName(const arrow::DataType& type);

// `value` as `type`. A value of the null, boolean, integer, floating, duration or string kinds
// whose type equals `type` is returned itself (a duration of another unit converts). A
// dictionary target dictionary-encodes a chunked array (the encoder chooses index and value
// types; any other value is NotImplemented); a float value bound for a timestamp goes through
// int64, so its integral part counts the target's unit. Everything else is the library's cast
// with Arrow's safe (`safe`) or unsafe options, slice-parallel with `use_threads`.
arrow::Result<arrow::Datum> AsType(arrow::Datum value, const std::shared_ptr<arrow::DataType>& type,
                                   bool safe, bool use_threads);

// The column as `type`, under its name: the column itself when its type already is `type` (as
// above); a range column otherwise refused ("Casting RangeColumn is currently not supported").
arrow::Result<std::shared_ptr<Column>> AsType(const std::shared_ptr<Column>& column,
                                              const std::shared_ptr<arrow::DataType>& type,
                                              bool safe, bool use_threads);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_CAST_H_
