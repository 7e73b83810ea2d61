/*
 * Checks how the cycle-counter frequency is found and what is derived from it. The lookup is given
 * temporary files in place of the system's, so its choice between the two sources and its refusals
 * can be tested with known numbers; the last test uses the real machine and therefore accepts an
 * unknown frequency.
 */
#include "runa/platform/profile_utils/cpu_utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace runa::profile_utils {
namespace {

using ::testing::HasSubstr;

// A temporary file with the given contents, removed at the end of the test.
class TempFile {
 public:
  // mkstemp creates the file and fills in its name; the stream then opens it again by that name.
  // The stream is a temporary, so the contents are flushed and closed before the constructor ends.
  explicit TempFile(const std::string& contents) {
    char name[] = "/tmp/runa_cpu_XXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    path_ = name;
    std::ofstream(path_) << contents;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

constexpr char kMissing[] = "/nonexistent/cpuinfo_max_freq";

TEST(RunaCpuUtilsTest, FrequencyFromMaxFreqFile) {
  TempFile max_freq("2400000\n");
  // The two files disagree so that the result shows which one was used: 2400000 kHz is 2400000000
  // Hz, while this one would give 1000000000.
  TempFile cpuinfo("cpu MHz\t\t: 1000.000\n");
  EXPECT_EQ(internal::CycleCounterFrequencyFromFiles(max_freq.path(), cpuinfo.path()),
            2400000000LL);
}

TEST(RunaCpuUtilsTest, FrequencyFromCpuinfoWhenMaxFreqIsMissingOrTooLow) {
  // The first MHz line counts: 2399.998 MHz is 2399998000 Hz, whereas the second would give
  // 1000000.
  TempFile cpuinfo("processor\t: 0\nmodel name\t: X\ncpu MHz\t\t: 2399.998\ncpu MHz\t\t: 1.0\n");
  EXPECT_EQ(internal::CycleCounterFrequencyFromFiles(kMissing, cpuinfo.path()), 2399998000LL);
  TempFile low("999\n");  // 999 kHz: below the threshold
  EXPECT_EQ(internal::CycleCounterFrequencyFromFiles(low.path(), cpuinfo.path()), 2399998000LL);
}

TEST(RunaCpuUtilsTest, NoPlausibleFrequencyWarnsAndAnswersMinusOne) {
  // 0.5 MHz is 500000 Hz, too low to be accepted, yet the warning still names the refused value.
  TempFile cpuinfo("cpu MHz\t\t: 0.5\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(internal::CycleCounterFrequencyFromFiles(kMissing, cpuinfo.path()), -1);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("] Failed to get CPU frequency: 500000 Hz"));

  // With no number in either source the warning reports 0 Hz.
  TempFile junk("not a number\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(internal::CycleCounterFrequencyFromFiles(junk.path(), kMissing), -1);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("Failed to get CPU frequency: 0 Hz"));
}

TEST(RunaCpuUtilsTest, DerivedValuesAndDefaultHelper) {
  const int64_t frequency = CpuUtils::GetCycleCounterFrequency();
  EXPECT_TRUE(frequency == -1 || frequency >= 1000000);
  EXPECT_EQ(CpuUtils::GetCycleCounterFrequency(), frequency);
  EXPECT_DOUBLE_EQ(CpuUtils::GetMicroSecPerClock(), 1e6 / static_cast<double>(frequency));
  // With an unknown frequency the argument is -3, and the expected result is still 3.0.
  EXPECT_DOUBLE_EQ(CpuUtils::ConvertClockCycleToTime(frequency * 3), 3.0);

  CpuUtils::DefaultCpuUtilsHelper helper;
  EXPECT_EQ(helper.GetCurrentClockCycle(), 1u);
  EXPECT_EQ(helper.CalculateCpuFrequency(), -1);
  CpuUtils::ResetClockCycle();
  CpuUtils::EnableClockCycleProfiling();
  CpuUtils::DisableClockCycleProfiling();
}

}  // namespace
}  // namespace runa::profile_utils
