// pandas' name of a column's dtype, its nullable dtype's where the column holds one.
#ifndef VELOCANE_BACKENDS_ZUNA_DTYPE_NAME_H_
#define VELOCANE_BACKENDS_ZUNA_DTYPE_NAME_H_

#include <cctype>
#include <string>

#include <arrow/type.h>

#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/column.h"
#include "velocane/backends/zuna/table/storage_kinds.h"

namespace zunabe {

// pandas' nullable dtype of values of `type` ("Int64", "UInt8", "Float64", "boolean" or
// "string"); `type` must have one (HasNullableDtype).
inline std::string NullableDtypeNameOf(const arrow::DataType& type) {
  if (type.id() == arrow::Type::BOOL) return "boolean";
  if (arrow::is_base_binary_like(type.id()) || type.id() == arrow::Type::STRING_VIEW) return "string";
  std::string name = toPandasDtypeName(type);
  if (name.rfind("uint", 0) == 0) return "UInt" + name.substr(4);
  name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
  return name;
}

// The nullable dtype's name for a column held in one, "object" for one held as objects (mixed
// values too), else toPandasDtypeName of its type.
inline std::string PandasDtypeNameOf(const Column& column) {
  const auto& type = *column.Type();
  if (column.IsObjectDtype() || type.id() == arrow::Type::SPARSE_UNION) return "object";
  return column.IsNullableDtype() ? NullableDtypeNameOf(type) : toPandasDtypeName(type);
}

// pandas' name of a column's dtype as its messages quote it: pd.ArrowDtype's ("int64[pyarrow]",
// "timestamp[ns][pyarrow]") for a column held in one, else PandasDtypeNameOf.
inline std::string ShownDtypeNameOf(const Column& column) {
  if (!HoldsArrowDtype(column)) return PandasDtypeNameOf(column);
  return column.Type()->ToString() + "[pyarrow]";
}

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_DTYPE_NAME_H_
