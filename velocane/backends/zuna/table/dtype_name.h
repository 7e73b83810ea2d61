// pandas' name of a column's dtype, its nullable dtype's where the column holds one.
#ifndef VELOCANE_BACKENDS_ZUNA_DTYPE_NAME_H_
#define VELOCANE_BACKENDS_ZUNA_DTYPE_NAME_H_

#include <cctype>
#include <string>

#include <arrow/type.h>

#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/column.h"

namespace zunabe {

// "Int64", "UInt8", "Float64", "boolean" or "string" for a nullable dtype, else
// toPandasDtypeName of the column's type.
inline std::string PandasDtypeNameOf(const Column& column) {
  const auto& type = *column.Type();
  std::string name = toPandasDtypeName(type);
  if (!column.IsNullableDtype()) return name;
  if (type.id() == arrow::Type::BOOL) return "boolean";
  if (arrow::is_base_binary_like(type.id())) return "string";
  if (name.rfind("uint", 0) == 0) return "UInt" + name.substr(4);
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_DTYPE_NAME_H_
