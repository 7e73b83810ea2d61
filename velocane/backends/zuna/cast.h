// Casting columns by pandas dtype names.
#ifndef VELOCANE_BACKENDS_ZUNA_CAST_H_
#define VELOCANE_BACKENDS_ZUNA_CAST_H_

#include <memory>
#include <string>

#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zunabe {

// The Arrow type of a pandas dtype name: "category" is a dictionary of int32 indices over
// null values, unordered (dictionary encoding whose value type is still to be found); "uint8",
// "int8", "bool", "int32", "int64", "float32", "float64" the types of those names; "str" utf8;
// "datetime64[ns]", "[us]", "[ms]", "[s]" timestamps of that unit without time zone. Any other
// name is the Invalid status "TypeError: data type '<name>' not understood".
arrow::Result<std::shared_ptr<arrow::DataType>> toArrowDataType(const std::string& dtype);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_CAST_H_
