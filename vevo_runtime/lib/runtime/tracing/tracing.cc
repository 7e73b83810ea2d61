/*
 * Keeps the process-wide tracing state and hands scopes and events to the registered sink.
 * RequestTracing counts requests, calls the sink when the count leaves or returns to 0, and then
 * publishes the level in force; SetTracingLevel publishes a new level at once if the count is not
 * 0. These writers share one mutex. Push, pop and record take no lock: they read the atomic sink
 * pointer, and push and pop also keep a per-thread count of open scopes.
 */
#include "vevo_runtime/lib/runtime/tracing/tracing.h"

#include <mutex>

#include "runa/platform/log_stream.h"

namespace vevo {
namespace tracing {
namespace internal {

std::atomic<TracingSink*> kTracingSink{nullptr};
std::atomic<int32_t> kCurrentTracingLevel{0};

namespace {

// Guarded by GetTracingMutex().
int32_t kTracingEnabled = 0;
int32_t kTracingLevel = static_cast<int32_t>(TracingLevel::Default);

// The mutex is never deleted, so it can still be locked while static objects are being destroyed.
std::mutex& GetTracingMutex() {
  static auto* mu = new std::mutex();
  return *mu;
}

// Scopes this thread pushed to the sink and has not popped: a pop with none
// open never reaches the sink.
thread_local int64_t open_scopes = 0;

}  // namespace
}  // namespace internal

TracingSink::~TracingSink() = default;

llvm::raw_ostream& operator<<(llvm::raw_ostream& os, TracingLevel level) {
  switch (level) {
    case TracingLevel::None:
      return os << "none";
    case TracingLevel::Default:
      return os << "default";
    case TracingLevel::Verbose:
      return os << "verbose";
    case TracingLevel::Debug:
      return os << "debug";
  }
  return os << "TracingLevel(" << static_cast<int32_t>(level) << ")";
}

llvm::Expected<TracingLevel> ParseTracingLevel(llvm::StringRef text) {
  if (text == "none") return TracingLevel::None;
  if (text == "default") return TracingLevel::Default;
  if (text == "verbose") return TracingLevel::Verbose;
  if (text == "debug") return TracingLevel::Debug;
  // A StringRef need not end in a zero byte, which %s relies on, hence the copy.
  return llvm::createStringError(llvm::inconvertibleErrorCode(), "Unknown TracingLevel: %s", text.str().c_str());
}

void RegisterTracingSink(TracingSink* sink) {
  std::lock_guard<std::mutex> lock(internal::GetTracingMutex());
  // Pairs with the acquire loads: a thread that sees the pointer also sees the sink as it was set
  // up before registration.
  internal::kTracingSink.store(sink, std::memory_order_release);
}

void RequestTracing(bool enable) {
  using namespace internal;
  std::lock_guard<std::mutex> lock(GetTracingMutex());
  TracingSink* sink = kTracingSink.load(std::memory_order_acquire);
  // Returns before the count changes, so a request made without a sink is not remembered.
  if (sink == nullptr) {
    VEVO_LOG(WARNING) << "No vevo::TracingSink registered";
    return;
  }
  if (enable) {
    // Tests the old count: 0 becomes 1 and goes on to the sink, 1 becomes 2 and returns.
    if (kTracingEnabled++ >= 1) return;
  } else {
    if (kTracingEnabled == 0) return;
    // The mirror image: 2 becomes 1 and returns, 1 becomes 0 and goes on to stop the sink.
    if (kTracingEnabled-- > 1) return;
  }
  // Runs with the mutex held, which is not recursive: a sink must not call RequestTracing,
  // SetTracingLevel or RegisterTracingSink from here.
  if (llvm::Error error = sink->RequestTracing(enable)) {
    // A failed start leaves tracing off, a failed stop leaves it on.
    kTracingEnabled = enable ? 0 : 1;
    VEVO_LOG(WARNING) << llvm::toString(std::move(error));
    return;
  }
  // Reached once the sink has accepted, so a refused request leaves the level in force untouched.
  kCurrentTracingLevel.store(enable ? kTracingLevel : 0, std::memory_order_release);
}

void SetTracingLevel(TracingLevel level) {
  using namespace internal;
  if (static_cast<int32_t>(level) > static_cast<int32_t>(kMaxTracingLevel)) {
    VEVO_LOG(WARNING) << "Tracing level '" << level << "' clamped to VEVO_MAX_TRACING_LEVEL ('"
                      << kMaxTracingLevel << "')";
    level = kMaxTracingLevel;
  }
  std::lock_guard<std::mutex> lock(GetTracingMutex());
  kTracingLevel = static_cast<int32_t>(level);
  if (kTracingEnabled != 0) kCurrentTracingLevel.store(kTracingLevel, std::memory_order_release);
}

void PushTracingScope(NameGenerator gen_name) {
  TracingSink* sink = internal::kTracingSink.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  ++internal::open_scopes;
  // `gen_name` does not own its callable, so the sink has to call it before returning, not keep
  // it.
  sink->PushTracingScope(gen_name);
}

void PopTracingScope() {
  TracingSink* sink = internal::kTracingSink.load(std::memory_order_acquire);
  if (sink == nullptr || internal::open_scopes == 0) return;
  --internal::open_scopes;
  sink->PopTracingScope();
}

void RecordTracingEvent(NameGenerator gen_name) {
  // No level is compared here, so an event reaches the sink even while tracing is off.
  if (TracingSink* sink = internal::kTracingSink.load(std::memory_order_acquire)) sink->RecordTracingEvent(gen_name);
}

}  // namespace tracing
}  // namespace vevo
