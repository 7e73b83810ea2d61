#include "zuna/src/zuna/common/pandas_dtype.h"

#include <arrow/type.h>

namespace zuna {

std::string PandasDtypeName(const arrow::DataType& type) {
  static constexpr const char* kUnits[] = {"s", "ms", "us", "ns"};
  switch (type.id()) {
    case arrow::Type::FLOAT:
      return "float32";
    case arrow::Type::DOUBLE:
      return "float64";
    case arrow::Type::NA:
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::STRING_VIEW:
      return "object";
    case arrow::Type::TIMESTAMP: {
      const auto& t = static_cast<const arrow::TimestampType&>(type);
      std::string zone = t.timezone();
      if (!zone.empty() && (zone.front() == '+' || zone.front() == '-')) zone = "UTC" + zone;
      return std::string("datetime64[") + kUnits[t.unit()] + (zone.empty() ? "" : ", " + zone) + "]";
    }
    case arrow::Type::DURATION:
      return std::string("timedelta64[") +
             kUnits[static_cast<const arrow::DurationType&>(type).unit()] + "]";
    case arrow::Type::DICTIONARY:
      return "category";
    default:
      return type.ToString();
  }
}

std::string PandasArrayName(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::TIMESTAMP:
      return "DatetimeArray";
    case arrow::Type::DURATION:
      return "TimedeltaArray";
    case arrow::Type::DICTIONARY:
      return "Categorical";
    default:
      return "";
  }
}

}  // namespace zuna
