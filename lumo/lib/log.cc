#include "lumo/lib/log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <utility>

#include "runa/platform/env_integer.h"
#include "runa/platform/logging.h"

namespace lumo {
namespace log {
namespace {

class LogSink {
 public:
  virtual void Write(std::string_view text, bool flush) = 0;
  virtual ~LogSink() = default;
};

class StreamLogSink : public LogSink {
 public:
  explicit StreamLogSink(std::ostream& os) : os_(os) {}
  // The text as it is: no line break added; flushed when asked.
  void Write(std::string_view text, bool flush) override {
    os_ << text;
    if (flush) os_.flush();
  }

 protected:
  std::ostream& os_;
};

// Owns its file; destroying the sink flushes and closes it.
class FileLogSink : public StreamLogSink {
 public:
  explicit FileLogSink(std::unique_ptr<std::ofstream> file)
      : StreamLogSink(*file), file_(std::move(file)) {}

 private:
  std::unique_ptr<std::ofstream> file_;
};

// The current sink. Replacement and writing hold the lock, so lines from
// several threads never interleave and a sink is not released mid-line.
class GlobalLogSink {
 public:
  // Never destroyed, so lines logged from static destructors stay safe; at
  // exit the current sink is released so a log file is flushed and closed.
  static GlobalLogSink& instance() {
    static GlobalLogSink* sink = [] {
      auto* created = new GlobalLogSink();
      std::atexit([] { instance().Replace(std::make_shared<StreamLogSink>(std::cerr)); });
      return created;
    }();
    return *sink;
  }

  void Replace(std::shared_ptr<LogSink> sink) {
    std::shared_ptr<LogSink> previous;
    {
      std::lock_guard<std::mutex> lock(mu_);
      previous = std::exchange(sink_, std::move(sink));
    }
    // `previous` is released here, outside the lock.
  }

  void Write(std::string_view text, bool flush) {
    std::lock_guard<std::mutex> lock(mu_);
    sink_->Write(text, flush);
  }

 private:
  GlobalLogSink() : sink_(std::make_shared<StreamLogSink>(std::cerr)) {}

  std::mutex mu_;
  std::shared_ptr<LogSink> sink_;
};

uint64_t CurrentThreadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

}  // namespace

LogMessage::LogMessage(const char* file, int32_t line, bool numbered, bool echo_to_stdout,
                       int32_t level)
    : llvm::raw_string_ostream(text_),
      file_(file),
      line_(line),
      numbered_(numbered),
      echo_to_stdout_(echo_to_stdout),
      level_(level) {}

LogMessage::~LogMessage() {
  const std::string line = internal::FormatLine(file_, line_, numbered_, text_);
  GlobalLogSink::instance().Write(line, /*flush=*/level_ <= 2);
  if (echo_to_stdout_) std::cout << line;
}

int32_t LogMessage::getMinLogLevel() {
  static const int32_t min_log_level = init_min_log_level();
  return min_log_level;
}

int32_t LogMessage::init_min_log_level() {
  const int32_t level = runa::internal::ReadEnvInt("LUMO_LOG_LEVEL", 1);
  std::cout.setf(std::ios::unitbuf);
  return level;
}

void SetStreamSink(std::ostream& os) {
  GlobalLogSink::instance().Replace(std::make_shared<StreamLogSink>(os));
}

absl::Status SetFileSink(const std::string& path) {
  // The file system would stop the name at the byte: refused, as Python's open does.
  if (path.find('\0') != std::string::npos) {
    return absl::InvalidArgumentError("ValueError: embedded null byte");
  }
  errno = 0;
  auto file = std::make_unique<std::ofstream>(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!file->is_open()) {
    const int error = errno;
    const std::string reason = error != 0 ? std::strerror(error) : "cannot open file";
    // Written to standard error whatever the current sink and threshold: the
    // caller asked for a file and is not getting one.
    std::cerr << internal::FormatLine("lumo/lib/log", __LINE__, false,
                                      "Cannot open log file '" + path + "': " + reason +
                                          "; keeping the current log sink\n");
    return absl::Status(error != 0 ? absl::ErrnoToStatusCode(error) : absl::StatusCode::kUnknown,
                        "IOError: Cannot open log file '" + path + "': " + reason);
  }
  GlobalLogSink::instance().Replace(std::make_shared<FileLogSink>(std::move(file)));
  return absl::OkStatus();
}

void WriteLog(std::string_view text) { GlobalLogSink::instance().Write(text, /*flush=*/false); }

namespace internal {

std::string FormatLine(const char* file, int32_t line, bool numbered, std::string_view text) {
  using namespace std::chrono;
  const int64_t now_us =
      duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
  const time_t seconds = static_cast<time_t>(now_us / 1000000);
  struct tm local;
  localtime_r(&seconds, &local);
  char stamp[64];
  size_t len = std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %X", &local);
  std::snprintf(stamp + len, sizeof(stamp) - len, ".%06u",
                static_cast<unsigned>(now_us % 1000000));

  std::string out = stamp;
  out += ": ";
  out += std::to_string(CurrentThreadId());
  out += ' ';
  if (file != nullptr) out += file;
  out += ':';
  out += std::to_string(line);
  out += ']';
  if (!numbered) {
    out += ' ';
    out += runa::internal::EscapeLogText(text, /*keep_final_newline=*/true);
    return out;
  }
  out += '\n';
  // A final line break ends the last piece; it does not start another.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  int number = 1;
  char label[32];
  while (true) {
    const size_t end = text.find('\n');
    std::snprintf(label, sizeof(label), "%4d| ", number++);
    out += label;
    out += runa::internal::EscapeLogText(text.substr(0, end));
    out += '\n';
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace internal
}  // namespace log
}  // namespace lumo
