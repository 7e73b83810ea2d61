/*
 * Checks the line a log stream writes to standard error: severity letter, time, thread id, file
 * name without its directories, line number and message. The streams are temporaries or live in an
 * inner scope, because the line is expected once they are destroyed.
 */
#include "runa/platform/log_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace vevo {
namespace {

using ::testing::EndsWith;
using ::testing::MatchesRegex;

TEST(RunaLogStreamTest, WarningLineFormat) {
  std::ostringstream tid;
  tid << std::this_thread::get_id();
  ::testing::internal::CaptureStderr();
  {
    internal::LogStream stream("a/b/c.cc", 7, Severity::WARNING);
    stream << "hello " << 42;
    // Counts the message alone, without the prefix: "hello " is 6 characters and "42" is 2.
    EXPECT_EQ(stream.tell(), 8u);
  }
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(line, MatchesRegex("W [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6} " +
                                 tid.str() + " c\\.cc:7\\] hello 42\n"));
}

TEST(RunaLogStreamTest, OneLinePerMessageWithControlBytesEscaped) {
  ::testing::internal::CaptureStderr();
  // This statement must stay three lines above the use of __LINE__ below, which computes the
  // expected line number from that distance.
  VEVO_LOG(ERROR) << "bad\nname\x1b";
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(line.rfind("E ", 0), 0u);
  EXPECT_THAT(line, EndsWith("log_stream_test.cc:" + std::to_string(__LINE__ - 3) +
                             "] bad\\nname\\x1b\n"));
}

TEST(RunaLogStreamDeathTest, FatalWritesThenAborts) {
  EXPECT_DEATH({ internal::LogStreamFatal("x/y.cc", 3) << "the end"; }, "F .* y\\.cc:3\\] the end");
}

}  // namespace
}  // namespace vevo
