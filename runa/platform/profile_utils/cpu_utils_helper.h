// Plug point of the cycle-counter profiling: reset, enable and disable the
// counter and read it.
#ifndef RUNA_PLATFORM_PROFILE_UTILS_CPU_UTILS_HELPER_H_
#define RUNA_PLATFORM_PROFILE_UTILS_CPU_UTILS_HELPER_H_

#include <cstdint>

namespace runa {
namespace profile_utils {

class ICpuUtilsHelper {
 public:
  ICpuUtilsHelper() = default;
  ICpuUtilsHelper(const ICpuUtilsHelper&) = delete;
  ICpuUtilsHelper& operator=(const ICpuUtilsHelper&) = delete;
  virtual ~ICpuUtilsHelper() = default;

  virtual void ResetClockCycle() = 0;
  virtual uint64_t GetCurrentClockCycle() = 0;
  virtual void EnableClockCycleProfiling() = 0;
  virtual void DisableClockCycleProfiling() = 0;
  virtual int64_t CalculateCpuFrequency() = 0;
};

}  // namespace profile_utils
}  // namespace runa

#endif  // RUNA_PLATFORM_PROFILE_UTILS_CPU_UTILS_HELPER_H_
