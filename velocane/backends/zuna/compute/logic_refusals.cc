/*
 * Builds the TypeErrors for refused and, or and xor, and tells from a column's storage and type
 * which pandas array class, if any, does the refusing.
 */
#include "velocane/backends/zuna/compute/logic_refusals.h"

#include <arrow/type.h>

#include "velocane/backends/zuna/table/dtype_name.h"
#include "velocane/backends/zuna/table/storage_kinds.h"

namespace zunabe {

const char* LogicRefusingArray(const Column& column) {
  // Has to precede the switch, which sees only the Arrow type and would name a class for these
  // columns too.
  if (column.IsObjectDtype() || HoldsArrowDtype(column)) return nullptr;
  switch (column.Type()->id()) {
    case arrow::Type::DICTIONARY:
      return "Categorical";
    case arrow::Type::TIMESTAMP:
      return "DatetimeArray";
    case arrow::Type::DURATION:
      return "TimedeltaArray";
    default:
      return nullptr;
  }
}

arrow::Status ArrayRefusesLogic(const std::string& name, const std::string& array, const std::string& other) {
  const char* symbol = name == "and" ? "&" : name == "or" ? "|" : "^";
  return arrow::Status::Invalid("TypeError: unsupported operand type(s) for ", symbol, ": '", array, "' and '", other,
                                "'");
}

arrow::Status ScalarRefusedByLogic(const std::string& name, const arrow::DataType& values) {
  // Gives 'and_', 'or_' and 'xor', the spellings of Python's operator module, where only the two
  // keywords need an underscore.
  return arrow::Status::Invalid("TypeError: Cannot perform '", name == "xor" ? "xor" : name + "_", "' with a dtyped [",
                                toPandasDtypeName(values), "] array and scalar of type [bool]");
}

}  // namespace zunabe
