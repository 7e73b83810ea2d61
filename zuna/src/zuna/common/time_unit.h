// Time units: the unit of a time type, and a unit's ticks in one second.
#pragma once

#include <cstdint>

#include <arrow/type.h>

namespace zuna {

// The unit of `type`, a timestamp or a duration.
inline arrow::TimeUnit::type TimeUnitOf(const arrow::DataType& type) {
  return type.id() == arrow::Type::TIMESTAMP ? static_cast<const arrow::TimestampType&>(type).unit()
                                             : static_cast<const arrow::DurationType&>(type).unit();
}

constexpr int64_t TicksPerSecond(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return 1;
    case arrow::TimeUnit::MILLI: return 1000;
    case arrow::TimeUnit::MICRO: return 1000000;
    case arrow::TimeUnit::NANO: return 1000000000;
  }
  return 1;
}

}  // namespace zuna
