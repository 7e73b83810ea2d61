/*
 * Checks the format of log lines, the escaping of their text, the shortening of source paths and
 * the level threshold. Formatting is tested in this process by capturing stderr. The threshold is
 * tested in child processes, each started with its own ZUNA_LOG_LEVEL: the child prints the
 * threshold to stdout and logs to stderr, and the parent compares both.
 */
#include "zuna/src/zuna/common/logging.h"

#include <gtest/gtest.h>

#include <climits>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "zuna/src/zuna/tests/child_process.h"

namespace zuna {
namespace {

// Date, time with microseconds, thread id, source location, text.
const char kLinePrefix[] = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6}: \S+ )";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the line feed and also returns a last piece without one; empty text gives no
  // lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LogMessage, WritesOneFormattedLineWhenDestroyed) {
  ::testing::internal::CaptureStderr();
  // The temporary is destroyed at the end of this statement, which writes its line before the next
  // message starts.
  LogMessage("zuna/src/zuna/function.cc", 42) << "value=" << 7 << "\n";
  LogMessage("zuna/src/zuna/utils.cc", 3) << "second\n";
  auto lines = Lines(::testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(std::string(kLinePrefix) + R"(zuna/src/zuna/function\.cc:42\] value=7)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(std::string(kLinePrefix) + R"(zuna/src/zuna/utils\.cc:3\] second)")))
      << lines[1];
}

TEST(LogMessage, TextWithoutLineFeedContinuesTheOutputLine) {
  ::testing::internal::CaptureStderr();
  // No line feed is added for the caller, so the prefix of the second message follows directly
  // after "first".
  LogMessage("f.cc", 1) << "first";
  LogMessage("f.cc", 2) << "second\n";
  auto lines = Lines(::testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(std::string(kLinePrefix) + R"(f\.cc:1\] first)" + kLinePrefix +
                           R"(f\.cc:2\] second)")))
      << lines[0];
}

TEST(LogMessage, EscapesControlBytesButKeepsTheFinalLineFeed) {
  struct Case {
    std::string text, written;
  };
  // An inner line feed is escaped so that one message stays on one line; just the final one is
  // kept. The text with a zero byte needs its length of 7, as a plain C string would end at that
  // byte. A carriage return is escaped even before the final line feed, while the UTF-8 bytes of é
  // pass unchanged.
  for (const auto& c : std::vector<Case>{
           {"plain\n", "plain\n"},
           {"a\nb\n", "a\\nb\n"},
           {"tab\there", "tab\\there"},
           {std::string("nul\0x\r\n", 7), "nul\\x00x\\r\n"},
           {"\x1b[31m\x7f", "\\x1b[31m\\x7f"},
           {"caf\xc3\xa9\n", "caf\xc3\xa9\n"},
           {"", ""},
       }) {
    EXPECT_EQ(internal::EscapeLogText(c.text), c.written);
  }
}

TEST(LogMessage, SourcePathStartsAtTheLibraryRoot) {
  EXPECT_STREQ(internal::LogSourcePath("/work/x/zuna/src/zuna/function.cc"),
               "zuna/src/zuna/function.cc");
  EXPECT_STREQ(internal::LogSourcePath("other/file.cc"), "other/file.cc");
}

TEST(LogMessage, SourceNameLeavesOutTheSubFolder) {
  // One folder is dropped, and tests/ itself stays: tests/common/logging_test.cc becomes
  // tests/logging_test.cc, but tests/main.cc is unchanged. A path outside the library root is left
  // alone.
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
           {"zuna/src/zuna/groupby/groupby.cc", "zuna/src/zuna/groupby.cc"},
           {"zuna/src/zuna/utils.cc", "zuna/src/zuna/utils.cc"},
           {"zuna/src/zuna/join", "zuna/src/zuna/join"},
           {"zuna/src/zuna/tests/common/logging_test.cc", "zuna/src/zuna/tests/logging_test.cc"},
           {"zuna/src/zuna/tests/main.cc", "zuna/src/zuna/tests/main.cc"},
           {"other/file.cc", "other/file.cc"},
       }) {
    EXPECT_EQ(internal::LogSourceName(path), name) << path;
  }
}

// Run in a child process only: reports the threshold on stdout, then logs one line of
// each level at the ZUNA_LOG sites.
TEST(LogMessageChild, LogAtEachLevel) {
  if (!testing::IsChild()) GTEST_SKIP() << "helper of the threshold tests";
  std::cout << "threshold=" << LogMessage::getMinLogLevel() << "\n";
  // A line is written when its level is at most the threshold: at 3 this one appears and the level
  // 4 line does not.
  ZUNA_LOG(2) << "warning line\n";
  ZUNA_LOG(4) << "trace line\n";
}

TEST(LogMessage, ThresholdIsReadFromTheEnvironment) {
  // Keeps a child process from starting children of its own.
  if (testing::IsChild()) GTEST_SKIP();
  struct Case {
    std::optional<std::string> env;
    int threshold;
    bool warning, trace;
  };
  // An unset variable gives the default of 1, but an empty or non-numeric one gives 0. Leading
  // digits count, so "4x" is 4, and a number too large for int is clamped to INT_MAX.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, 1, false, false},
           {"1", 1, false, false},
           {"2", 2, true, false},
           {"3", 3, true, false},
           {"4", 4, true, true},
           {"9", 9, true, true},
           {"4x", 4, true, true},
           {"abc", 0, false, false},
           {"", 0, false, false},
           {"-3", -3, false, false},
           {"99999999999", INT_MAX, true, true},
       }) {
    SCOPED_TRACE(c.env.value_or("<unset>"));
    auto child = testing::RunSelf("LogMessageChild.LogAtEachLevel", {{"ZUNA_LOG_LEVEL", c.env}});
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    // The line feed in the searched text stops a threshold of 9 from matching a longer number such
    // as 99.
    EXPECT_NE(child.out.find("threshold=" + std::to_string(c.threshold) + "\n"),
              std::string::npos)
        << child.out;

    std::vector<std::string> expected;
    if (c.warning) expected.push_back("warning line");
    if (c.trace) expected.push_back("trace line");
    auto lines = Lines(child.err);
    // Must stop the test on a mismatch, because the loop indexes expected by the position in
    // lines.
    ASSERT_EQ(lines.size(), expected.size()) << child.err;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(std::regex_match(
          lines[i], std::regex(std::string(kLinePrefix) +
                               R"(zuna/src/zuna/tests/logging_test\.cc:\d+\] )" + expected[i])))
          << lines[i];
    }
  }
}

}  // namespace
}  // namespace zuna
