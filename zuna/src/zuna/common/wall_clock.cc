/*
 * Adds the local second of the minute and the microseconds within that second as one double:
 * 12:34:56.789012 gives 56.789012.
 */
#include "zuna/src/zuna/common/wall_clock.h"

#include <chrono>
#include <ctime>

namespace zuna::internal {

double get_dtime() {
  using namespace std::chrono;
  const auto now = time_point_cast<microseconds>(system_clock::now());
  const std::time_t seconds = system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto micros = now.time_since_epoch().count() % 1000000;
  return local.tm_sec + static_cast<double>((micros + 1000000) % 1000000) / 1e6;
}

}  // namespace zuna::internal
