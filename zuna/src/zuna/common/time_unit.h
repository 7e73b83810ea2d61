// Ticks of a time unit in one second.
#pragma once

#include <cstdint>

#include <arrow/type.h>

namespace zuna {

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
