// The CPU cycle-counter frequency and the profiling helper singleton.
#ifndef RUNA_PLATFORM_PROFILE_UTILS_CPU_UTILS_H_
#define RUNA_PLATFORM_PROFILE_UTILS_CPU_UTILS_H_

#include <cstdint>
#include <string>

#include "runa/platform/profile_utils/cpu_utils_helper.h"

namespace runa {
namespace profile_utils {

class CpuUtils {
 public:
  // Answered when the frequency cannot be determined.
  static constexpr int64_t INVALID_FREQUENCY = -1;

  // Cycles per second, computed once; INVALID_FREQUENCY when unknown.
  static int64_t GetCycleCounterFrequency();
  // 1,000,000 divided by the frequency, computed once.
  static double GetMicroSecPerClock();
  // `clock_cycle` cycles in seconds.
  static double ConvertClockCycleToTime(int64_t clock_cycle);

  static void ResetClockCycle();
  static void EnableClockCycleProfiling();
  static void DisableClockCycleProfiling();

  // The helper that does nothing: answers 1 for the cycle and -1 for the frequency.
  class DefaultCpuUtilsHelper : public ICpuUtilsHelper {
   public:
    void ResetClockCycle() override {}
    uint64_t GetCurrentClockCycle() override { return 1; }
    void EnableClockCycleProfiling() override {}
    void DisableClockCycleProfiling() override {}
    int64_t CalculateCpuFrequency() override { return INVALID_FREQUENCY; }
  };

 private:
  static int64_t GetCycleCounterFrequencyImpl();
  static ICpuUtilsHelper& GetCpuUtilsHelperSingletonInstance();
};

namespace internal {

// Frequency from the Linux files: the first of `max_freq_path` (kHz, times
// 1000) and the "cpu MHz" line of `cpuinfo_path` (times 1e6) that gives at
// least 1,000,000. Otherwise warns "Failed to get CPU frequency: <last> Hz"
// and answers -1.
int64_t CycleCounterFrequencyFromFiles(const std::string& max_freq_path,
                                       const std::string& cpuinfo_path);

}  // namespace internal
}  // namespace profile_utils
}  // namespace runa

#endif  // RUNA_PLATFORM_PROFILE_UTILS_CPU_UTILS_H_
