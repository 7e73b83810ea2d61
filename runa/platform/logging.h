// The platform layer's general log.
//
// A `runa::internal::LogMessage` collects one message and, when it dies and
// its severity reaches the minimum level (`RUNA_CPP_MIN_LOG_LEVEL`), sends it
// to every registered `RunaLogSink`. The default sink writes one line to
// standard error or to the file named by `RUNA_CPP_VLOG_FILENAME`. While no
// sink is registered, the newest 128 entries wait in a queue and are delivered
// in order to the next sink added.
//
//   RUNA_LOG(WARNING) << "Failed to get CPU frequency: " << hz << " Hz";
//   if (RUNA_VLOG_IS_ON(2)) ...
#ifndef RUNA_PLATFORM_LOGGING_H_
#define RUNA_PLATFORM_LOGGING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "runa/platform/log_escape.h"

namespace runa {

// Severities of the general log.
inline constexpr int INFO = 0;
inline constexpr int WARNING = 1;
inline constexpr int ERROR = 2;
inline constexpr int FATAL = 3;
inline constexpr int NUM_SEVERITIES = 4;

// One message as the sinks receive it.
struct RunaLogEntry {
  int severity = INFO;
  std::string fname;
  int line = 0;
  std::string message;
};

class RunaLogSink {
 public:
  virtual ~RunaLogSink() = default;
  // Called under the registry's lock, one entry at a time; must not log.
  virtual void Send(const RunaLogEntry& entry) = 0;
  virtual void WaitTillSent() {}
};

// Writes "<local time>.<us>: <letter>[ <tid>] <file>:<line>] <text>\n" to
// standard error, or to the file named by RUNA_CPP_VLOG_FILENAME. Control bytes
// of the text are escaped so a message cannot break or forge lines.
class RunaDefaultLogSink : public RunaLogSink {
 public:
  void Send(const RunaLogEntry& entry) override;
};

void RunaAddLogSink(RunaLogSink* sink);
void RunaRemoveLogSink(RunaLogSink* sink);
std::vector<RunaLogSink*> RunaGetLogSinks();

// Accepted for interface compatibility; verbosity comes from the environment only.
void UpdateLogVerbosityIfDefined(const char* env_var);

namespace internal {

class LogMessage : public std::basic_ostringstream<char> {
 public:
  LogMessage(const char* fname, int line, int severity);
  ~LogMessage() override;

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  // Replaces the source location recorded at construction.
  LogMessage& AtLocation(const char* fname, int line);

  // RUNA_CPP_MAX_VLOG_LEVEL, read once (0 when unset).
  static int64_t MaxVLogLevel();
  // Whether verbose messages of `level` from `fname` are on: globally through
  // MaxVLogLevel, or per module through RUNA_CPP_VMODULE ("foo=2,bar=1").
  static bool VmoduleActivated(const char* fname, int level);

 protected:
  void GenerateLogMessage();

 private:
  const char* fname_;
  int line_;
  int severity_;
};

// Sends its message whatever the minimum level, then aborts.
class LogMessageFatal : public LogMessage {
 public:
  LogMessageFatal(const char* file, int line);
  [[noreturn]] ~LogMessageFatal() override;
};

// Logs `message` as one message.
void LogString(const char* fname, int line, int severity, const std::string& message);

// The module map of a RUNA_CPP_VMODULE value: "name=level" pairs separated by
// commas; a later pair for a name replaces the earlier one; pairs without "="
// or with an empty name are skipped.
std::map<std::string, int, std::less<>> ParseVmodule(const char* value);
// The module of a source file: its name after the last "/", up to the first ".".
std::string_view ModuleName(std::string_view fname);

// Rate limits. Only LogEveryNSecState is meant to be shared between threads;
// the others count atomically but are not otherwise synchronised.
class LogEveryNState {
 public:
  // Calls 1, n+1, 2n+1, ... answer true; n <= 0 never does.
  bool ShouldLog(int n);
  uint32_t counter() const { return counter_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> counter_{0};
};

class LogFirstNState {
 public:
  // The first n calls answer true.
  bool ShouldLog(int n);
  uint32_t counter() const { return counter_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> counter_{0};
};

class LogEveryPow2State {
 public:
  // Calls 1, 2, 4, 8, ... answer true.
  bool ShouldLog(int ignored);
  uint32_t counter() const { return counter_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> counter_{0};
};

class LogEveryNSecState {
 public:
  // The first call answers true, and then the first call at least `seconds`
  // after the last one that did.
  bool ShouldLog(double seconds);
  uint32_t counter() const { return counter_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> counter_{0};
  // Next allowed time in cycle-clock units.
  std::atomic<int64_t> next_log_time_cycles_{0};
};

// Builds "Check failed: <expr> (<v1> vs. <v2>)".
class CheckOpMessageBuilder {
 public:
  explicit CheckOpMessageBuilder(const char* exprtext);
  // The stream for the first value.
  std::ostream* ForVar1() { return &stream_; }
  // Appends " vs. " and answers the stream for the second value.
  std::ostream* ForVar2();
  // Appends ")" and answers the whole text.
  std::string NewString();

 private:
  std::ostringstream stream_;
};

template <typename T>
void MakeCheckOpValueString(std::ostream* os, const T& v) {
  (*os) << v;
}
void MakeCheckOpValueString(std::ostream* os, const char& v);
void MakeCheckOpValueString(std::ostream* os, const signed char& v);
void MakeCheckOpValueString(std::ostream* os, const unsigned char& v);
void MakeCheckOpValueString(std::ostream* os, const std::nullptr_t& v);

}  // namespace internal
}  // namespace runa

#define RUNA_LOG_SEVERITY_INFO_(f, l) ::runa::internal::LogMessage(f, l, ::runa::INFO)
#define RUNA_LOG_SEVERITY_WARNING_(f, l) ::runa::internal::LogMessage(f, l, ::runa::WARNING)
#define RUNA_LOG_SEVERITY_ERROR_(f, l) ::runa::internal::LogMessage(f, l, ::runa::ERROR)
#define RUNA_LOG_SEVERITY_FATAL_(f, l) ::runa::internal::LogMessageFatal(f, l)

// RUNA_LOG(INFO|WARNING|ERROR|FATAL) << ...
#define RUNA_LOG(severity) RUNA_LOG_SEVERITY_##severity##_(__FILE__, __LINE__)

#define RUNA_VLOG_IS_ON(level) ::runa::internal::LogMessage::VmoduleActivated(__FILE__, level)

#define RUNA_VLOG(level)            \
  if (!RUNA_VLOG_IS_ON(level)) {    \
  } else                            \
    ::runa::internal::LogMessage(__FILE__, __LINE__, ::runa::INFO)

#endif  // RUNA_PLATFORM_LOGGING_H_
