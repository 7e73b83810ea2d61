/*
 * Checks the log's line format, its sinks and its level threshold by reading back what was
 * written. The fixture's tests log into a string stream, while the sink tests switch sinks by hand
 * and read files or captured standard error. The sink is shared by the whole process, so a test
 * that changes it sets std::cerr again before its own stream goes away. The threshold is fixed
 * once read, so each environment value gets a child process that reports what it saw.
 */
#include "lumo/lib/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runa/platform/tests/child_process.h"

namespace lumo::log {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// "<yyyy-mm-dd> <hh:mm:ss>.<6 digits>: <tid> "
std::string PrefixPattern() {
  // Holds the id of the calling thread, so the pattern fits only lines logged by the thread that
  // builds it.
  return "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}: " +
         std::to_string(::syscall(SYS_gettid)) + " ";
}

// `text` as a regular expression that matches exactly it.
std::string Quote(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Numbered bodies contain '|', which unescaped would split the pattern into alternatives.
    if (std::strchr("|.[]()*+?{}^$\\", c) != nullptr) out += '\\';
    out += c;
  }
  return out;
}

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string TempPath() {
  // A writable array is needed because mkstemp replaces the X's in place.
  char name[] = "/tmp/lumo_log_XXXXXX";
  const int fd = mkstemp(name);
  // Only the name is wanted; the empty file stays on disk, and the caller removes it.
  close(fd);
  return name;
}

// Sends the log to a string stream for one test, then back to standard error.
class LumoCapturedLogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetStreamSink(captured_); }
  // captured_ is destroyed with the fixture, so the log must leave it first.
  void TearDown() override { SetStreamSink(std::cerr); }
  std::string Captured() const { return captured_.str(); }

  std::ostringstream captured_;
};

TEST_F(LumoCapturedLogTest, PlainLineFormat) {
  // The temporary message dies at the end of the statement and its line is written then, so the
  // next statement can already read it.
  LogMessage("lumo/lib/executor", 42, false, false) << "Execute a function " << 7 << "\n";
  EXPECT_THAT(Captured(), MatchesRegex(PrefixPattern() +
                                       "lumo/lib/executor:42\\] Execute a function 7\n"));
}

TEST_F(LumoCapturedLogTest, NullFileAndNegativeLineAndNoFinalBreak) {
  { LogMessage(nullptr, -3) << "no break"; }
  // Plain mode adds no line break of its own, so this second prefix follows "no break" directly on
  // the same line.
  LogMessage(nullptr, 5) << "";
  EXPECT_THAT(Captured(), MatchesRegex(PrefixPattern() + ":-3\\] no break" + PrefixPattern() + ":5\\] "));
}

// In numbered mode the prefix has a line to itself and each line of text gets a counter set right
// in four columns. A final line break ends the last line instead of starting an empty one, so
// "a\nb" and "a\nb\n" give the same body, and empty text still gives one numbered line.
TEST_F(LumoCapturedLogTest, NumberedMode) {
  struct Case {
    std::string text;
    std::string body;
  } cases[] = {
      {"a\nb\n", "   1| a\n   2| b\n"},
      {"", "   1| \n"},
      {"a\nb", "   1| a\n   2| b\n"},
      {"a\n\nc\n", "   1| a\n   2| \n   3| c\n"},
      {"\n", "   1| \n"},
  };
  for (const auto& c : cases) {
    // Empties the stream so that each case is matched against its own output only.
    captured_.str("");
    LogMessage("f", 1, true, false) << c.text;
    EXPECT_THAT(Captured(), MatchesRegex(PrefixPattern() + "f:1\\]\n" + Quote(c.body))) << c.text;
  }
  // Counters beyond four digits widen the field.
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "x\n";
  captured_.str("");
  LogMessage("f", 1, true, false) << many;
  EXPECT_THAT(Captured(), HasSubstr("\n9999| x\n10000| x\n"));
}

TEST_F(LumoCapturedLogTest, ControlBytesFromDataAreEscaped) {
  // The length of 10 keeps the NUL byte and the z after it, which a plain literal would lose. The
  // line feed inside the name is escaped, while the one streamed last ends the line.
  LogMessage("f", 1) << "name=" << std::string("a\nb\r\x1b[2J\0z", 10) << "\n";
  // Numbered mode splits the text at line feeds and escapes the other control bytes, so \x07 and
  // the tab show up as text.
  LogMessage("f", 2, true, false) << "one\x07\ntwo\tt\n";
  const std::string text = Captured();
  EXPECT_THAT(text, HasSubstr("f:1] name=a\\nb\\r\\x1b[2J\\x00z\n"));
  EXPECT_THAT(text, HasSubstr("f:2]\n   1| one\\x07\n   2| two\\tt\n"));
}

TEST_F(LumoCapturedLogTest, EchoToStandardOutput) {
  ::testing::internal::CaptureStdout();
  LogMessage("f", 9, false, true) << "both\n";
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The two copies agree down to the microseconds, which two separately stamped lines would hardly
  // do.
  EXPECT_EQ(out, Captured());
  EXPECT_THAT(out, MatchesRegex(PrefixPattern() + "f:9\\] both\n"));
}

TEST_F(LumoCapturedLogTest, ConcurrentLinesStayWhole) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      // Each message is streamed in five pieces, so lines stay whole only if a message is written
      // as one unit.
      for (int i = 0; i < 200; ++i) LogMessage("f", t) << "thread " << t << " line " << i << "\n";
    });
  }
  // The stream may be read only once the writers have finished.
  for (auto& thread : threads) thread.join();
  std::istringstream lines(Captured());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const size_t at = line.find(" f:");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_THAT(line.substr(at), MatchesRegex(" f:[0-7]\\] thread [0-7] line [0-9]+")) << line;
    // Counting from the blank before "f:", offset 3 is the line number and offset 13 the digit
    // after "thread ". Both come from t, so " f:5] thread 5" passes and a mix of two threads'
    // lines does not.
    ASSERT_EQ(line[at + 3], line[at + 13]) << line;
  }
  // 8 threads times 200 lines.
  EXPECT_EQ(count, 1600);
}

TEST(LumoLogSinkTest, FileSinkThenWriteLogWritesExactlyTheText) {
  const std::string path = TempPath();
  // Gives the file earlier text, so the comparison below also shows that opening a file sink
  // empties it.
  std::ofstream(path) << "old contents";
  ASSERT_TRUE(SetFileSink(path).ok());
  // The 19 bytes include a control byte and an inner line feed; WriteLog must add no prefix and
  // escape nothing.
  const std::string text = std::string("raw\x01 text\nno prefix", 19);
  WriteLog(text);
  SetStreamSink(std::cerr);  // releases, flushes and closes the file
  EXPECT_EQ(ReadFile(path), text);

  // Lines go to the file and no longer to standard error.
  ASSERT_TRUE(SetFileSink(path).ok());
  ::testing::internal::CaptureStderr();
  LogMessage("f", 3) << "to file\n";
  SetStreamSink(std::cerr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(ReadFile(path), MatchesRegex(PrefixPattern() + "f:3\\] to file\n"));
  std::remove(path.c_str());
}

TEST(LumoLogSinkTest, WarningsAndErrorsReachTheFileAtOnce) {
  const std::string path = TempPath();
  ASSERT_TRUE(SetFileSink(path).ok());
  LogMessage("f", 1, false, false, /*level=*/1) << "error\n";
  LogMessage("f", 2, false, false, /*level=*/2) << "warning\n";
  // Read while the sink is still open, as after a crash.
  EXPECT_THAT(ReadFile(path), MatchesRegex(PrefixPattern() + "f:1\\] error\n" + PrefixPattern() +
                                           "f:2\\] warning\n"));
  // Replaced only after the read, because closing the file would also flush it and so hide a line
  // that was still buffered.
  SetStreamSink(std::cerr);
  std::remove(path.c_str());
}

TEST(LumoLogSinkTest, PathWithNulByteIsRefused) {
  std::ostringstream previous;
  SetStreamSink(previous);
  // TempPath creates its file, so the suffix is what makes this a name that does not exist yet.
  const std::string path = TempPath() + ".absent";
  // Taken as a C string, this path would end at the NUL and name the file `path`; the last check
  // shows that no such file was created.
  const absl::Status status = SetFileSink(path + std::string("\0b", 2));
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(status.message(), "ValueError: embedded null byte");
  WriteLog("kept");
  SetStreamSink(std::cerr);
  EXPECT_EQ(previous.str(), "kept");
  EXPECT_FALSE(std::ifstream(path).good());
}

TEST(LumoLogSinkTest, UnopenableFileKeepsPreviousSinkAndWarns) {
  std::ostringstream previous;
  SetStreamSink(previous);
  ::testing::internal::CaptureStderr();
  const absl::Status status = SetFileSink("/nonexistent-dir/sub/log.txt");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.code(), absl::StatusCode::kNotFound);
  EXPECT_THAT(std::string(status.message()),
              MatchesRegex("IOError: Cannot open log file '/nonexistent-dir/sub/log.txt': .+"));
  // One warning line on standard error.
  EXPECT_THAT(err, MatchesRegex(PrefixPattern() + "lumo/lib/log:[0-9]+\\] Cannot open log file "
                                "'/nonexistent-dir/sub/log.txt': .*; keeping the current log sink\n"));
  WriteLog("still here");
  LogMessage("f", 1) << "and here\n";
  SetStreamSink(std::cerr);
  // Both writes made after the failed switch arrived here, the raw text first and then the
  // prefixed line.
  EXPECT_THAT(previous.str(), MatchesRegex("still here" + PrefixPattern() + "f:1\\] and here\n"));

  // A directory cannot be a log file either.
  EXPECT_FALSE(SetFileSink("/tmp").ok());
}

// --- The threshold is read once per process: checked in children. ---

#define SKIP_UNLESS_CHILD() \
  if (!runa::testing::IsChild()) GTEST_SKIP() << "runs in a child process"

// Does its work only when ThresholdFromEnvironment starts it through RunSelf. The threshold goes
// to standard output and the log lines to standard error, so the parent can check them apart.
TEST(LumoLogLevelChild, Report) {
  SKIP_UNLESS_CHILD();
  std::cout << "threshold=" << LogMessage::getMinLogLevel() << "\n";
  LUMO_LOG(1) << "failure line\n";
  LUMO_LOG(2) << "warning line\n";
  LUMO_LOG(4) << "progress line\n";
  // Fixed at first use: later changes of the variable do nothing.
  setenv("LUMO_LOG_LEVEL", "9", 1);
  std::cout << "again=" << LogMessage::getMinLogLevel() << "\n";
}

// A line appears when its level is at most the threshold: 2 lets through levels 1 and 2 but not 4,
// while 0 and -1 silence the three lines. An unset variable means 1, but text without a leading
// number means 0. " 2xyz" reads as 2, and 99999999999 is cut to the largest int.
TEST(LumoLogLevelTest, ThresholdFromEnvironment) {
  struct Case {
    std::optional<std::string> value;
    int threshold;
    bool failure, warning, progress;
  } cases[] = {
      {std::nullopt, 1, true, false, false},
      {"0", 0, false, false, false},
      {"abc", 0, false, false, false},
      {"4", 4, true, true, true},
      {" 2xyz", 2, true, true, false},
      {"-1", -1, false, false, false},
      {"99999999999", 2147483647, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    auto child = runa::testing::RunSelf("LumoLogLevelChild.Report", {{"LUMO_LOG_LEVEL", c.value}});
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    EXPECT_THAT(child.out, HasSubstr("threshold=" + std::to_string(c.threshold) + "\n"));
    EXPECT_THAT(child.out, HasSubstr("again=" + std::to_string(c.threshold) + "\n"));
    EXPECT_EQ(child.err.find("failure line") != std::string::npos, c.failure);
    EXPECT_EQ(child.err.find("warning line") != std::string::npos, c.warning);
    EXPECT_EQ(child.err.find("progress line") != std::string::npos, c.progress);
  }
}

}  // namespace
}  // namespace lumo::log
