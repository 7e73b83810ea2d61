/*
 * Determines the cycle-counter frequency from two Linux files, converts cycles to time with it,
 * and passes profiling calls to one shared helper. The files are read on the first request, and
 * the result, even a failed one, is kept for the rest of the process. The conversions go through
 * that cached value and so never reread the files.
 */
#include "runa/platform/profile_utils/cpu_utils.h"

#include <cmath>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "runa/platform/logging.h"

namespace runa {
namespace profile_utils {
namespace {

constexpr int64_t kMinPlausibleFrequency = 1000000;

// The frequency of cpuinfo_max_freq, which holds kHz.
std::optional<int64_t> ReadMaxFreqFile(const std::string& path) {
  std::ifstream in(path);
  int64_t khz = 0;
  // The upper bound keeps the multiplication by 1000 from overflowing. A missing file fails the
  // extraction and ends here too.
  if (!(in >> khz) || khz < 0 || khz > INT64_MAX / 1000) return std::nullopt;
  return khz * 1000;
}

// The frequency of the first "cpu MHz" line of /proc/cpuinfo.
std::optional<int64_t> ReadCpuinfoMhz(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 can match only at the start of the line, making this a prefix test.
    if (line.rfind("cpu MHz", 0) != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::istringstream value(line.substr(colon + 1));
    double mhz = 0;
    // The limit of 9.2e18 lies just below the int64_t maximum, which keeps the cast defined. A
    // reading of 2400.5 gives 2400500000.
    if (!(value >> mhz) || !std::isfinite(mhz) || mhz < 0 || mhz * 1e6 >= 9.2e18) {
      return std::nullopt;
    }
    return static_cast<int64_t>(mhz * 1e6);
  }
  return std::nullopt;
}

}  // namespace

namespace internal {

int64_t CycleCounterFrequencyFromFiles(const std::string& max_freq_path,
                                       const std::string& cpuinfo_path) {
  int64_t last = 0;
  if (auto hz = ReadMaxFreqFile(max_freq_path)) {
    if (*hz >= kMinPlausibleFrequency) return *hz;
    // Kept only for the warning: 500 kHz gives 500000, which is too low, and a low second reading
    // replaces it. It stays 0 if neither file yields a number.
    last = *hz;
  }
  if (auto hz = ReadCpuinfoMhz(cpuinfo_path)) {
    if (*hz >= kMinPlausibleFrequency) return *hz;
    last = *hz;
  }
  RUNA_LOG(WARNING) << "Failed to get CPU frequency: " << last << " Hz";
  return CpuUtils::INVALID_FREQUENCY;
}

}  // namespace internal

int64_t CpuUtils::GetCycleCounterFrequency() {
  // Initialisation of a local static runs once even with concurrent first callers, so this path
  // logs the warning at most once.
  static const int64_t frequency = GetCycleCounterFrequencyImpl();
  return frequency;
}

double CpuUtils::GetMicroSecPerClock() {
  // At 2000000000 Hz this is 0.0005.
  static const double micro_sec_per_clock =
      1000.0 * 1000.0 / static_cast<double>(GetCycleCounterFrequency());
  return micro_sec_per_clock;
}

double CpuUtils::ConvertClockCycleToTime(int64_t clock_cycle) {
  return static_cast<double>(clock_cycle) / static_cast<double>(GetCycleCounterFrequency());
}

void CpuUtils::ResetClockCycle() { GetCpuUtilsHelperSingletonInstance().ResetClockCycle(); }

void CpuUtils::EnableClockCycleProfiling() {
  GetCpuUtilsHelperSingletonInstance().EnableClockCycleProfiling();
}

void CpuUtils::DisableClockCycleProfiling() {
  GetCpuUtilsHelperSingletonInstance().DisableClockCycleProfiling();
}

int64_t CpuUtils::GetCycleCounterFrequencyImpl() {
  return internal::CycleCounterFrequencyFromFiles(
      "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "/proc/cpuinfo");
}

ICpuUtilsHelper& CpuUtils::GetCpuUtilsHelperSingletonInstance() {
  static std::once_flag once;
  static ICpuUtilsHelper* instance = nullptr;
  // Concurrent first callers wait here until the helper exists. It is never deleted, so the
  // returned reference stays valid until the process ends.
  std::call_once(once, [] {
    if (instance != nullptr) {
      RUNA_LOG(FATAL) << "cpu_utils_helper_instance_ is already instantiated.";
    }
    instance = new DefaultCpuUtilsHelper();
  });
  return *instance;
}

}  // namespace profile_utils
}  // namespace runa
