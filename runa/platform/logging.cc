/*
 * Turns log statements into entries and hands them to the registered sinks. A LogMessage collects
 * text and, on destruction, passes an entry to SendToSinks if its severity is high enough; the
 * entry is delivered under the registry's lock, or queued while there is no sink. The default sink
 * writes one line per entry to a file or standard error. Settings come from environment variables
 * that are read once, at first use. Rate-limit counters and the builders of failed-check messages
 * complete the code.
 */
#include "runa/platform/logging.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>

#include "runa/platform/env_integer.h"
#include "runa/platform/env_time.h"
#include "runa/platform/mutex.h"

namespace runa {
namespace {

// Once the queue is full the oldest entry goes: the 129th pushes out the first.
constexpr size_t kMaxQueuedEntries = 128;

// The sinks and the entries that arrived while there was none.
struct SinkRegistry {
  // The default sink is present from the start, so entries are queued only after it has been
  // removed.
  SinkRegistry() { sinks.push_back(&DefaultSink()); }

  static RunaDefaultLogSink& DefaultSink() {
    static RunaDefaultLogSink* sink = new RunaDefaultLogSink();
    return *sink;
  }

  // Requires `mu`.
  void Deliver(const RunaLogEntry& entry) {
    // Runs with the lock held, so a sink must not log or change the sink list from here: both take
    // `mu` again.
    for (RunaLogSink* sink : sinks) {
      sink->Send(entry);
      sink->WaitTillSent();
    }
  }

  // Requires `mu`.
  void DeliverQueued() {
    while (!queue.empty()) {
      // Popped only after delivery, because Deliver works on a reference to the queued entry.
      Deliver(queue.front());
      queue.pop_front();
    }
  }

  std::deque<RunaLogEntry> queue;
  mutex mu;
  std::vector<RunaLogSink*> sinks;
};

// Never destroyed: messages may be logged during static destruction.
SinkRegistry& Registry() {
  static SinkRegistry* registry = new SinkRegistry();
  return *registry;
}

void SendToSinks(RunaLogEntry entry) {
  SinkRegistry& registry = Registry();
  mutex_lock lock(registry.mu);
  if (registry.sinks.empty()) {
    while (registry.queue.size() >= kMaxQueuedEntries) registry.queue.pop_front();
    registry.queue.push_back(std::move(entry));
    return;
  }
  // Older entries go first, so sinks receive them in order of arrival.
  registry.DeliverQueued();
  registry.Deliver(entry);
}

int64_t ReadEnvInteger(const char* name) { return internal::ParseEnvInteger(std::getenv(name)); }

// Unset or non-numeric text gives 0, which lets the four lettered severities through; 2 keeps only
// those lettered E and F.
int64_t MinLogLevel() {
  static const int64_t level = ReadEnvInteger("RUNA_CPP_MIN_LOG_LEVEL");
  return level;
}

// The default sink's output, chosen on first use.
struct DefaultSinkOutput {
  DefaultSinkOutput() {
    const char* path = std::getenv("RUNA_CPP_VLOG_FILENAME");
    if (path != nullptr) {
      file = std::fopen(path, "w");
      if (file == nullptr) {
        const std::string line = "runa: cannot open RUNA_CPP_VLOG_FILENAME file '" +
                                 internal::EscapeLogText(path) + "': " + std::strerror(errno) +
                                 "; logging to standard error\n";
        // Written directly, not logged: this runs inside Send, normally with the registry's lock
        // held.
        std::fwrite(line.data(), 1, line.size(), stderr);
      }
    }
    if (file == nullptr) file = stderr;
    // Needs a number other than 0; a word such as "true" reads as 0 and leaves the id out.
    log_thread_id = ReadEnvInteger("RUNA_CPP_LOG_THREAD_ID") != 0;
  }
  // The file is closed by the system at process exit; every line is flushed.
  std::FILE* file = nullptr;
  bool log_thread_id = false;
};

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// Cycle clock of the rate limits: the steady clock in nanoseconds.
int64_t CycleClockNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
constexpr double kCycleClockFrequency = 1e9;

}  // namespace

void RunaDefaultLogSink::Send(const RunaLogEntry& entry) {
  // Opened by the first entry sent and shared by all objects of this class.
  static const DefaultSinkOutput output;

  const uint64_t now_micros = EnvTime::NowMicros();
  const time_t seconds = static_cast<time_t>(now_micros / 1000000);
  const int micros = static_cast<int>(now_micros % 1000000);
  struct tm local;
  localtime_r(&seconds, &local);
  char time_text[64];
  // On a result of 0 the buffer's content is unspecified, so it is made an empty string.
  if (std::strftime(time_text, sizeof(time_text), "%Y-%m-%d %H:%M:%S", &local) == 0) {
    time_text[0] = '\0';
  }

  char tid[16] = "";
  // The leading blank belongs to the id, so nothing is left in the line when the id is off. Blank,
  // at most ten digits and the terminator fit in the 16 bytes.
  if (output.log_thread_id) std::snprintf(tid, sizeof(tid), " %7u", CurrentThreadId());

  const char letter = entry.severity >= 0 && entry.severity < NUM_SEVERITIES
                          ? "IWEF"[entry.severity]
                          : '?';
  // Escaping keeps the entry on one line. A NUL byte becomes the text \x00, so printing with %s
  // does not stop early.
  const std::string text = internal::EscapeLogText(entry.message);
  std::fprintf(output.file, "%s.%06d: %c%s %s:%d] %s\n", time_text, micros, letter, tid,
               entry.fname.c_str(), entry.line, text.c_str());
  std::fflush(output.file);
}

void RunaAddLogSink(RunaLogSink* sink) {
  SinkRegistry& registry = Registry();
  mutex_lock lock(registry.mu);
  // The pointer is stored without taking ownership or looking for duplicates: a sink added twice
  // receives each entry twice.
  registry.sinks.push_back(sink);
  // A size of 1 means there was no sink before, so the waiting entries go to this one.
  if (registry.sinks.size() == 1) registry.DeliverQueued();
}

// Takes out one registration and ignores an unknown sink. Deliveries hold the same lock, so none
// is still under way when this returns, and a sink registered once may then be destroyed.
void RunaRemoveLogSink(RunaLogSink* sink) {
  SinkRegistry& registry = Registry();
  mutex_lock lock(registry.mu);
  auto it = std::find(registry.sinks.begin(), registry.sinks.end(), sink);
  if (it != registry.sinks.end()) registry.sinks.erase(it);
}

// Returns a copy of the list made under the lock; the sinks themselves are shared.
std::vector<RunaLogSink*> RunaGetLogSinks() {
  SinkRegistry& registry = Registry();
  mutex_lock lock(registry.mu);
  return registry.sinks;
}

void UpdateLogVerbosityIfDefined(const char*) {}

namespace internal {

// Keeps the file name as a pointer, so the text must outlive the message, as __FILE__ does.
LogMessage::LogMessage(const char* fname, int line, int severity)
    : fname_(fname), line_(line), severity_(severity) {}

LogMessage::~LogMessage() {
  // The threshold is applied only here, so the text of a dropped message has still been composed.
  if (severity_ >= MinLogLevel()) GenerateLogMessage();
}

LogMessage& LogMessage::AtLocation(const char* fname, int line) {
  fname_ = fname;
  line_ = line;
  return *this;
}

void LogMessage::GenerateLogMessage() {
  SendToSinks(RunaLogEntry{severity_, fname_ == nullptr ? "" : fname_, line_, str()});
}

int64_t LogMessage::MaxVLogLevel() {
  static const int64_t level = ReadEnvInteger("RUNA_CPP_MAX_VLOG_LEVEL");
  return level;
}

// The global level is tried first, and the module list is parsed only when that is not enough.
// With a maximum of 0 and "executor=2", level 2 is on in lumo/lib/executor.cc and level 3 is not.
bool LogMessage::VmoduleActivated(const char* fname, int level) {
  if (level <= MaxVLogLevel()) return true;
  static const auto* modules =
      new std::map<std::string, int, std::less<>>(ParseVmodule(std::getenv("RUNA_CPP_VMODULE")));
  if (fname == nullptr) return false;
  auto it = modules->find(ModuleName(fname));
  return it != modules->end() && it->second >= level;
}

LogMessageFatal::LogMessageFatal(const char* file, int line) : LogMessage(file, line, FATAL) {}

LogMessageFatal::~LogMessageFatal() {
  // Called directly, so the severity threshold cannot hold back a fatal message. The abort then
  // keeps the base destructor from running and sending the entry again.
  GenerateLogMessage();
  std::abort();
}

void LogString(const char* fname, int line, int severity, const std::string& message) {
  LogMessage(fname, line, severity) << message;
}

// Reads "name=level" pairs separated by commas and skips pieces without '=' or without a name.
// "a=2,b,=3,c=x" gives a=2 and c=0, and a repeated name keeps its last value.
std::map<std::string, int, std::less<>> ParseVmodule(const char* value) {
  std::map<std::string, int, std::less<>> modules;
  if (value == nullptr) return modules;
  std::string_view rest(value);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view pair = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // The copy supplies the terminating NUL that ParseEnvInt needs and a piece of a view lacks.
    modules[std::string(pair.substr(0, eq))] = ParseEnvInt(std::string(pair.substr(eq + 1)).c_str());
  }
  return modules;
}

// Drops the directories and cuts at the first dot: "runa/platform/log_stream.cc" gives
// "log_stream", and "a.test.cc" gives "a". A name without a dot is kept whole.
std::string_view ModuleName(std::string_view fname) {
  const size_t slash = fname.rfind('/');
  if (slash != std::string_view::npos) fname.remove_prefix(slash + 1);
  return fname.substr(0, fname.find('.'));
}

// With n = 3, calls 1, 4 and 7 log. For n of 0 or less nothing logs and the call is not counted.
bool LogEveryNState::ShouldLog(int n) {
  if (n <= 0) return false;
  const uint32_t before = counter_.fetch_add(1, std::memory_order_relaxed);
  return before % static_cast<uint32_t>(n) == 0;
}

bool LogFirstNState::ShouldLog(int n) {
  const uint32_t count = counter_.load(std::memory_order_relaxed);
  // The count stops rising at n, so it cannot wrap round and start logging again.
  if (n <= 0 || count >= static_cast<uint32_t>(n)) return false;
  counter_.store(count + 1, std::memory_order_relaxed);
  return true;
}

bool LogEveryPow2State::ShouldLog(int) {
  const uint32_t count = counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  // A power of two has a single bit set, so calls 1, 2, 4 and 8 log, while 6 & 5 leaves 4 and
  // stays silent. The test for 0 covers the moment the counter wraps.
  return count != 0 && (count & (count - 1)) == 0;
}

bool LogEveryNSecState::ShouldLog(double seconds) {
  counter_.fetch_add(1, std::memory_order_relaxed);
  const int64_t now = CycleClockNow();
  int64_t next = next_log_time_cycles_.load(std::memory_order_relaxed);
  // Non-finite or negative intervals behave as 0: every call logs.
  const double interval = std::isfinite(seconds) && seconds > 0 ? seconds * kCycleClockFrequency : 0;
  // A double this large does not fit in int64_t and converting it would be undefined, so it is
  // capped first.
  const int64_t step =
      interval >= static_cast<double>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(interval);
  // Compares before adding, because a signed overflow would be undefined; a huge interval ends at
  // INT64_MAX.
  const int64_t new_next = now > INT64_MAX - step ? INT64_MAX : now + step;
  // A failed exchange reloads `next`, so the time is tested again and a thread that lost the race
  // usually returns false. With a 2-second interval, a call that logs at 10 s stores 12 s, and
  // calls up to and including 12 s stay silent.
  do {
    if (next >= now) return false;
  } while (!next_log_time_cycles_.compare_exchange_weak(next, new_next,
                                                         std::memory_order_relaxed,
                                                         std::memory_order_relaxed));
  return true;
}

// The pieces must come in order: this opening, the first value, ForVar2, the second value, then
// NewString, giving for example "Check failed: x == y (3 vs. 4)".
CheckOpMessageBuilder::CheckOpMessageBuilder(const char* exprtext) {
  stream_ << "Check failed: " << exprtext << " (";
}

std::ostream* CheckOpMessageBuilder::ForVar2() {
  stream_ << " vs. ";
  return &stream_;
}

// To be called once, since each call appends another closing bracket.
std::string CheckOpMessageBuilder::NewString() {
  stream_ << ")";
  return stream_.str();
}

namespace {
// Printable ASCII is shown in quotes and other values as numbers, so 65 gives 'A' and a line feed
// gives "char value 10". The cast to int matters, as the stream would otherwise print the raw
// character.
template <typename Char>
void WriteCharValue(std::ostream* os, Char v, const char* kind) {
  if (v >= 32 && v <= 126) {
    (*os) << "'" << static_cast<char>(v) << "'";
  } else {
    (*os) << kind << " value " << static_cast<int>(v);
  }
}
}  // namespace

void MakeCheckOpValueString(std::ostream* os, const char& v) { WriteCharValue(os, v, "char"); }
void MakeCheckOpValueString(std::ostream* os, const signed char& v) {
  WriteCharValue(os, v, "signed char");
}
void MakeCheckOpValueString(std::ostream* os, const unsigned char& v) {
  WriteCharValue(os, v, "unsigned char");
}
void MakeCheckOpValueString(std::ostream* os, const std::nullptr_t&) { (*os) << "nullptr"; }

}  // namespace internal
}  // namespace runa
