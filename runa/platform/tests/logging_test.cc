/*
 * Tests logging at two levels. Sinks, parsers, escaping, rate limits and check messages are called
 * directly in this process. Settings taken from the environment need a fresh process: the tests of
 * the RunaLoggingChild suite hold the code to run there and skip themselves elsewhere, and their
 * RunaLoggingTest partners start them through RunSelf with chosen variables and examine the exit
 * code and output.
 */
#include "runa/platform/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runa/platform/env_integer.h"
#include "runa/platform/tests/child_process.h"

namespace runa {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// Keeps a copy of each entry, so that the tests can examine it after the logging statement has
// ended.
class RecordingSink : public RunaLogSink {
 public:
  void Send(const RunaLogEntry& entry) override { entries.push_back(entry); }
  std::vector<RunaLogEntry> entries;
};

// Takes every sink out for the test's duration and puts them back afterwards.
class RunaNoSinksTest : public ::testing::Test {
 protected:
  // With no sink registered, new entries are queued, which is the state the queue test starts
  // from.
  void SetUp() override {
    saved_ = RunaGetLogSinks();
    for (RunaLogSink* sink : saved_) RunaRemoveLogSink(sink);
  }
  void TearDown() override {
    // The sinks left here are locals of the finished test body and no longer exist, so they are
    // handled by pointer only. They have to go before later tests log anything.
    for (RunaLogSink* sink : RunaGetLogSinks()) RunaRemoveLogSink(sink);
    for (RunaLogSink* sink : saved_) RunaAddLogSink(sink);
  }
  std::vector<RunaLogSink*> saved_;
};

TEST_F(RunaNoSinksTest, QueueKeepsNewest128AndDeliversThemInOrder) {
  // 200 messages are 72 more than the queue holds, so messages 0 to 71 are dropped and 72 to 199
  // remain.
  for (int i = 0; i < 200; ++i) RUNA_LOG(INFO) << "message " << i;
  RecordingSink sink;
  // The first sink receives the queued entries within this call, as the size is checked right
  // after it.
  RunaAddLogSink(&sink);
  ASSERT_EQ(sink.entries.size(), 128u);
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(sink.entries[i].message, "message " + std::to_string(72 + i));
    EXPECT_EQ(sink.entries[i].severity, INFO);
    EXPECT_THAT(sink.entries[i].fname, HasSubstr("logging_test.cc"));
  }
  // Later entries go straight to the sink; a second sink gets no replay.
  RUNA_LOG(ERROR) << "after";
  RecordingSink second;
  // The queue was handed to the first sink, so nothing is left for this one.
  RunaAddLogSink(&second);
  EXPECT_TRUE(second.entries.empty());
  ASSERT_EQ(sink.entries.size(), 129u);
  EXPECT_EQ(sink.entries.back().message, "after");
  EXPECT_EQ(sink.entries.back().severity, ERROR);
}

TEST_F(RunaNoSinksTest, EverySinkReceivesEachEntryAndRemovedSinksNone) {
  RecordingSink a, b;
  RunaAddLogSink(&a);
  RunaAddLogSink(&b);
  // Both sinks are registered at this point, so each gets this entry.
  internal::LogString("f.cc", 12, WARNING, "both");
  RunaRemoveLogSink(&a);
  // AtLocation replaces the file and line given to the constructor. The entry is sent when the
  // temporary dies at the end of the statement, after the first sink has been removed.
  internal::LogMessage("x.cc", 1, INFO).AtLocation("y.cc", 9) << "only b";
  ASSERT_EQ(a.entries.size(), 1u);
  ASSERT_EQ(b.entries.size(), 2u);
  EXPECT_EQ(a.entries[0].fname, "f.cc");
  EXPECT_EQ(a.entries[0].line, 12);
  EXPECT_EQ(b.entries[1].fname, "y.cc");
  EXPECT_EQ(b.entries[1].line, 9);
  EXPECT_EQ(b.entries[1].message, "only b");
}

TEST(RunaLoggingTest, ParseEnvInteger) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {{nullptr, 0}, {"", 0},     {"2", 2},      {" 3", 3},
               {"-1", -1},   {"abc", 0},  {"7x", 7},     {"99999999999999999999", INT64_MAX}};
  // Leading blanks are skipped and text after the digits is ignored. Text without a leading number
  // gives 0, as null does, and a value too large for 64 bits stops at the maximum.
  for (const auto& c : cases) {
    EXPECT_EQ(internal::ParseEnvInteger(c.text), c.value) << (c.text ? c.text : "null");
  }
  // The int form saturates at the bounds of int.
  EXPECT_EQ(internal::ParseEnvInt("4294967297"), INT_MAX);
  EXPECT_EQ(internal::ParseEnvInt("-4294967297"), INT_MIN);
  EXPECT_EQ(internal::ParseEnvInt(" -12x"), -12);
}

TEST(RunaLoggingTest, ParseVmoduleAndModuleName) {
  // The later "foo=3" replaces "foo=2". "=4" has no name and "junk" no level, so both are dropped,
  // while "baz=x" stays with level 0.
  auto modules = internal::ParseVmodule("foo=2,bar=1,foo=3,=4,junk,baz=x");
  // The size is checked before the lookups, because operator[] would insert a missing key.
  EXPECT_EQ(modules.size(), 3u);
  EXPECT_EQ(modules["foo"], 3);
  EXPECT_EQ(modules["bar"], 1);
  EXPECT_EQ(modules["baz"], 0);
  EXPECT_TRUE(internal::ParseVmodule(nullptr).empty());
  EXPECT_EQ(internal::ModuleName("x/y/foo.cc"), "foo");
  // The name ends at the first dot after the directories, so "foo.pb.cc" gives "foo" rather than
  // "foo.pb".
  EXPECT_EQ(internal::ModuleName("foo.pb.cc"), "foo");
  EXPECT_EQ(internal::ModuleName("dir/noext"), "noext");
}

TEST(RunaLoggingTest, EscapeLogText) {
  EXPECT_EQ(internal::EscapeLogText("plain text"), "plain text");
  EXPECT_EQ(internal::EscapeLogText("a\nb\r\t\x1b[31m\x7f"), "a\\nb\\r\\t\\x1b[31m\\x7f");
  // The length is passed because the constructor from a C string would stop at the null byte.
  EXPECT_EQ(internal::EscapeLogText(std::string("a\0b", 3)), "a\\x00b");
  // The flag keeps a newline raw only at the very end of the text; the inner one in the next case
  // is still escaped.
  EXPECT_EQ(internal::EscapeLogText("a\n", true), "a\n");
  EXPECT_EQ(internal::EscapeLogText("a\nb\n", true), "a\\nb\n");
  // The two bytes of the UTF-8 letter lie above the ASCII range and pass unchanged.
  EXPECT_EQ(internal::EscapeLogText("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST(RunaLoggingTest, RateLimits) {
  internal::LogEveryNState every3;
  std::vector<bool> got;
  // With n = 3 the 1st, 4th and 7th calls log.
  for (int i = 0; i < 7; ++i) got.push_back(every3.ShouldLog(3));
  EXPECT_EQ(got, (std::vector<bool>{true, false, false, true, false, false, true}));
  internal::LogEveryNState every0;
  // An interval of 0 turns logging off, even for the first call.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(every0.ShouldLog(0));

  internal::LogFirstNState first2;
  got.clear();
  for (int i = 0; i < 4; ++i) got.push_back(first2.ShouldLog(2));
  EXPECT_EQ(got, (std::vector<bool>{true, true, false, false}));

  internal::LogEveryPow2State pow2;
  got.clear();
  // The calls that log are numbers 1, 2, 4 and 8, counted from one.
  for (int i = 0; i < 8; ++i) got.push_back(pow2.ShouldLog(0));
  EXPECT_EQ(got, (std::vector<bool>{true, true, false, true, false, false, false, true}));

  internal::LogEveryNSecState every_hour;
  EXPECT_TRUE(every_hour.ShouldLog(3600));
  EXPECT_FALSE(every_hour.ShouldLog(3600));
  // The counter includes the refused call.
  EXPECT_EQ(every_hour.counter(), 2u);
}

TEST(RunaLoggingTest, CheckOpMessages) {
  internal::CheckOpMessageBuilder builder("a == b");
  // A printable char appears in quotes. One that is not printable appears as its type and number,
  // which keeps raw bytes out of the failure message.
  internal::MakeCheckOpValueString(builder.ForVar1(), 'x');
  internal::MakeCheckOpValueString(builder.ForVar2(), static_cast<unsigned char>(200));
  EXPECT_EQ(builder.NewString(), "Check failed: a == b ('x' vs. unsigned char value 200)");

  std::ostringstream os;
  internal::MakeCheckOpValueString(&os, '\n');
  os << "|";
  internal::MakeCheckOpValueString(&os, static_cast<signed char>(-3));
  os << "|";
  internal::MakeCheckOpValueString(&os, nullptr);
  os << "|";
  internal::MakeCheckOpValueString(&os, 42);
  EXPECT_EQ(os.str(), "char value 10|signed char value -3|nullptr|42");
}

// --- Environment variables read once per process: checked in a child. ---

#define SKIP_UNLESS_CHILD() \
  if (!runa::testing::IsChild()) GTEST_SKIP() << "runs in a child process"

// Writes one line per severity for the parent to look for. The INFO text holds a newline and an
// escape byte so that the parent can check the escaping in the real output.
TEST(RunaLoggingChild, WriteWarningAndError) {
  SKIP_UNLESS_CHILD();
  RUNA_LOG(WARNING) << "warning line";
  RUNA_LOG(ERROR) << "error line";
  RUNA_LOG(INFO) << "info\nwith \x1b data";
}

// "<date> <time>.<us>: <letter>[ <tid>] <file>:<line>] <text>"
constexpr char kLinePrefix[] = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}: ";

TEST(RunaLoggingTest, MinLogLevelFiltersBySeverity) {
  // Level 2 drops INFO and WARNING and leaves ERROR.
  auto level2 = runa::testing::RunSelf("RunaLoggingChild.WriteWarningAndError",
                                       {{"RUNA_CPP_MIN_LOG_LEVEL", "2"}});
  ASSERT_EQ(level2.exit_code, 0) << level2.err;
  EXPECT_THAT(level2.err, Not(HasSubstr("warning line")));
  EXPECT_THAT(level2.err, HasSubstr("error line"));
  EXPECT_THAT(level2.err, Not(HasSubstr("info")));

  // The child inherits the parent's environment, so variables set in the calling shell are removed
  // to test the defaults.
  auto unset = runa::testing::RunSelf("RunaLoggingChild.WriteWarningAndError",
                                      {{"RUNA_CPP_MIN_LOG_LEVEL", std::nullopt},
                                       {"RUNA_CPP_LOG_THREAD_ID", std::nullopt},
                                       {"RUNA_CPP_VLOG_FILENAME", std::nullopt}});
  ASSERT_EQ(unset.exit_code, 0) << unset.err;
  std::istringstream lines(unset.err);
  std::vector<std::string> ours;
  for (std::string line; std::getline(lines, line);) {
    // Other code in the child may also write to standard error, so only the lines that name this
    // source file are counted.
    if (line.find("logging_test.cc") != std::string::npos) ours.push_back(line);
  }
  ASSERT_EQ(ours.size(), 3u) << unset.err;
  EXPECT_THAT(ours[0], MatchesRegex(std::string(kLinePrefix) +
                                    "W .*runa/platform/tests/logging_test.cc:[0-9]+\\] warning line"));
  EXPECT_THAT(ours[1], MatchesRegex(std::string(kLinePrefix) + "E .*:[0-9]+\\] error line"));
  // Control bytes of the message are escaped: one line, no raw escape byte.
  EXPECT_THAT(ours[2], MatchesRegex(std::string(kLinePrefix) +
                                    "I .*:[0-9]+\\] info\\\\nwith \\\\x1b data"));
}

TEST(RunaLoggingTest, ThreadIdAndLogFile) {
  // mkstemp writes the final name over the X characters, so this must be a writable array. The
  // descriptor is closed because the child opens the file by name.
  char path[] = "/tmp/runa_vlog_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  auto result = runa::testing::RunSelf("RunaLoggingChild.WriteWarningAndError",
                                       {{"RUNA_CPP_MIN_LOG_LEVEL", "1"},
                                        {"RUNA_CPP_LOG_THREAD_ID", "1"},
                                        {"RUNA_CPP_VLOG_FILENAME", path}});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // The warning has to be missing here and present in the file, which shows that the output was
  // redirected rather than duplicated.
  EXPECT_THAT(result.err, Not(HasSubstr("warning line")));
  std::ifstream in(path);
  std::string first;
  std::getline(in, first);
  std::remove(path);
  // Level 1 drops INFO, and the warning is written before the error, so it is the first line. The
  // thread id follows the letter, padded with blanks to at least 7 characters together with any
  // separator.
  EXPECT_THAT(first, MatchesRegex(std::string(kLinePrefix) + "W [ 0-9]{7,} .*:[0-9]+\\] warning line"));

  // A file that cannot be opened falls back to standard error with a warning.
  auto fallback = runa::testing::RunSelf(
      "RunaLoggingChild.WriteWarningAndError",
      {{"RUNA_CPP_MIN_LOG_LEVEL", "1"}, {"RUNA_CPP_VLOG_FILENAME", "/nonexistent-dir/x.log"}});
  ASSERT_EQ(fallback.exit_code, 0) << fallback.err;
  EXPECT_THAT(fallback.err, HasSubstr("cannot open RUNA_CPP_VLOG_FILENAME file '/nonexistent-dir/x.log'"));
  EXPECT_THAT(fallback.err, HasSubstr("warning line"));
}

// Expects "baz=5,foo=2" with no general level. foo is active up to its own level 2; bar is not
// listed and falls back to the general level 0, which still admits level 0.
TEST(RunaLoggingChild, VmoduleLevels) {
  SKIP_UNLESS_CHILD();
  EXPECT_EQ(internal::LogMessage::MaxVLogLevel(), 0);
  EXPECT_TRUE(internal::LogMessage::VmoduleActivated("x/foo.cc", 1));
  EXPECT_TRUE(internal::LogMessage::VmoduleActivated("x/foo.cc", 2));
  EXPECT_FALSE(internal::LogMessage::VmoduleActivated("x/foo.cc", 3));
  EXPECT_FALSE(internal::LogMessage::VmoduleActivated("x/bar.cc", 1));
  EXPECT_TRUE(internal::LogMessage::VmoduleActivated("x/bar.cc", 0));
}

// Expects the general level 2 and no module list, so the unlisted bar is active up to 2.
TEST(RunaLoggingChild, MaxVLogLevel) {
  SKIP_UNLESS_CHILD();
  EXPECT_EQ(internal::LogMessage::MaxVLogLevel(), 2);
  EXPECT_TRUE(internal::LogMessage::VmoduleActivated("x/bar.cc", 2));
  EXPECT_FALSE(internal::LogMessage::VmoduleActivated("x/bar.cc", 3));
}

TEST(RunaLoggingTest, VerboseSwitchesFromEnvironment) {
  auto vmodule = runa::testing::RunSelf(
      "RunaLoggingChild.VmoduleLevels",
      {{"RUNA_CPP_VMODULE", "baz=5,foo=2"}, {"RUNA_CPP_MAX_VLOG_LEVEL", std::nullopt}});
  // gtest reports failed expectations on standard output, so that stream is the one shown here.
  EXPECT_EQ(vmodule.exit_code, 0) << vmodule.out;
  auto max = runa::testing::RunSelf(
      "RunaLoggingChild.MaxVLogLevel",
      {{"RUNA_CPP_VMODULE", std::nullopt}, {"RUNA_CPP_MAX_VLOG_LEVEL", "2"}});
  EXPECT_EQ(max.exit_code, 0) << max.out;
}

}  // namespace
}  // namespace runa
