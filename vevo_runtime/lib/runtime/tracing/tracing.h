// Tracing: named, timed scopes handed to the one registered tracing sink.
//
// Tracing is on while at least one request to trace is outstanding; the
// current level is then the configured level, else 0. A region of level L is
// traced when L is at most the current level:
//
//   vevo::tracing::TracingScope scope(TracingLevel::Debug, [&] { return name; });
#ifndef VEVO_RUNTIME_LIB_RUNTIME_TRACING_TRACING_H_
#define VEVO_RUNTIME_LIB_RUNTIME_TRACING_TRACING_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"
#include "llvm/Support/raw_ostream.h"

namespace vevo {
namespace tracing {

enum class TracingLevel : int32_t { None = 0, Default = 1, Verbose = 2, Debug = 3 };

inline constexpr TracingLevel kMaxTracingLevel = TracingLevel::Debug;

// "none", "default", "verbose", "debug"; any other value "TracingLevel(<n>)".
llvm::raw_ostream& operator<<(llvm::raw_ostream& os, TracingLevel level);

// The exact, case-sensitive names above; otherwise an error
// "Unknown TracingLevel: <text>".
llvm::Expected<TracingLevel> ParseTracingLevel(llvm::StringRef text);

using NameGenerator = llvm::function_ref<std::string()>;

// The sink that turns scopes into trace output. Push, pop and record may be
// called from any thread at once; scopes are per thread.
class TracingSink {
 public:
  virtual ~TracingSink();
  // Starts (true) or stops (false) recording.
  virtual llvm::Error RequestTracing(bool enable) = 0;
  // An event without duration.
  virtual void RecordTracingEvent(NameGenerator gen_name) = 0;
  // Opens a scope on the calling thread.
  virtual void PushTracingScope(NameGenerator gen_name) = 0;
  // Closes the calling thread's innermost open scope.
  virtual void PopTracingScope() = 0;
};

namespace internal {
// The registered sink (null until registration), read without the lock.
extern std::atomic<TracingSink*> kTracingSink;
// The level in force: the configured level while tracing is on, else 0.
extern std::atomic<int32_t> kCurrentTracingLevel;
}  // namespace internal

// Stores the one sink of the process (replacing any earlier one).
void RegisterTracingSink(TracingSink* sink);

// Adds (true) or removes (false) one request to trace. Only the first
// request starts the sink and only the last release stops it; with no sink
// registered only a warning is written.
void RequestTracing(bool enable);

// Sets the configured level, clamping levels above debug with a warning; it
// is in force at once while tracing is on, else from the next start.
void SetTracingLevel(TracingLevel level);

// The level in force (acquire load).
inline TracingLevel GetCurrentTracingLevel() {
  return static_cast<TracingLevel>(internal::kCurrentTracingLevel.load(std::memory_order_acquire));
}

// The sink's push, when a sink is registered.
void PushTracingScope(NameGenerator gen_name);
// The sink's pop, when a sink is registered.
void PopTracingScope();
// The sink's event, when a sink is registered.
void RecordTracingEvent(NameGenerator gen_name);

// A traced region: pushes a scope on construction when `level` is at most the
// current level, and pops it on destruction on that same decision.
class TracingScope {
 public:
  template <typename NameFn>
  TracingScope(TracingLevel level, NameFn&& gen_name) {
    if (static_cast<int32_t>(level) <= static_cast<int32_t>(GetCurrentTracingLevel())) {
      pushed_ = true;
      PushTracingScope(gen_name);
    }
  }
  ~TracingScope() {
    if (pushed_) PopTracingScope();
  }
  TracingScope(const TracingScope&) = delete;
  TracingScope& operator=(const TracingScope&) = delete;

 private:
  bool pushed_ = false;
};

}  // namespace tracing
}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_TRACING_TRACING_H_
