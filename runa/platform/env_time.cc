/*
 * Reads the system's wall clock, which can jump when the clock is set.
 */
#include "runa/platform/env_time.h"

#include <ctime>

namespace runa {

uint64_t EnvTime::NowNanos() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kSecondsToNanos + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace runa
