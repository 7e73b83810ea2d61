// Wall-clock time of the platform layer.
#ifndef RUNA_PLATFORM_ENV_TIME_H_
#define RUNA_PLATFORM_ENV_TIME_H_

#include <cstdint>

namespace runa {

class EnvTime {
 public:
  static constexpr uint64_t kMicrosToNanos = 1000ULL;
  static constexpr uint64_t kSecondsToNanos = 1000ULL * 1000ULL * 1000ULL;

  // Nanoseconds since the epoch, from the system clock.
  static uint64_t NowNanos();
  static uint64_t NowMicros() { return NowNanos() / kMicrosToNanos; }
};

}  // namespace runa

#endif  // RUNA_PLATFORM_ENV_TIME_H_
