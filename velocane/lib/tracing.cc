/*
 * Collects trace entries from many threads and turns them into JSON text on request. Opening a
 * scope puts its name and start time on a stack of the calling thread; closing it, or recording an
 * instant event, hands an entry to `Publish`, which links it to the shared list at `head_`. A stop
 * request detaches that list, formats it and appends the document to `output_`, which `ToJSON`
 * reads. Static objects register the sink at load and withdraw it at exit. The kernel scope names
 * at the end are plain string building.
 */
#include "velocane/lib/tracing.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "llvm/Support/Error.h"
#include "lumo/lib/log.h"
#include "runa/platform/log_stream.h"
#include "vevo_runtime/lib/runtime/tracing/tracing.h"

namespace velocane {
namespace tracing {
namespace {

// The steady clock does not go backwards, so an end read after a start on the same thread cannot
// give a negative duration.
int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class VelocaneTracingSink final : public vevo::tracing::TracingSink {
 public:
  // One closed scope or instant event.
  struct Entry {
    std::string name;
    // Both times are raw steady-clock nanoseconds, made relative only in `Format`. An instant
    // event has equal start and end.
    int64_t start;
    int64_t end;
    std::thread::id thread;
    std::unique_ptr<Entry> next;  // the next older entry
  };

  VelocaneTracingSink() : start_(SteadyNowNs()) {}
  ~VelocaneTracingSink() override { FreeList(std::unique_ptr<Entry>(head_.exchange(nullptr))); }

  llvm::Error RequestTracing(bool enable) override {
    if (lumo::log::LogMessage::getMinLogLevel() >= 4) {
      lumo::log::LogMessage("velocane/lib/tracing", __LINE__, false, false, /*level=*/4)
          << "RequestTracing enable=" << (enable ? 1 : 0) << "\n";
    }
    // A start empties only the text; entries already on the list stay until a stop takes them.
    // `clear()` resets just the stream's error flags, so `str` with an empty string is needed to
    // drop the content.
    if (enable) {
      std::lock_guard<std::mutex> lock(output_mutex_);
      output_.clear();
      output_.str(std::string());
      return llvm::Error::success();
    }
    // Takes the whole list in one atomic step, so each entry lands in one document and those
    // published later wait for the next stop. The acquire side pairs with the release in
    // `Publish`, which makes the entries' fields visible here.
    std::unique_ptr<Entry> list(head_.exchange(nullptr, std::memory_order_acq_rel));
    std::string document = Format(list.get());
    FreeList(std::move(list));
    // The lock is taken only after formatting, so readers of the text wait just for the append.
    std::lock_guard<std::mutex> lock(output_mutex_);
    output_ << document;
    return llvm::Error::success();
  }

  void RecordTracingEvent(vevo::tracing::NameGenerator gen_name) override {
    const int64_t now = SteadyNowNs();
    Publish(gen_name(), now, now);
  }

  void PushTracingScope(vevo::tracing::NameGenerator gen_name) override {
    // The name is built before the clock is read, which keeps the cost of the generator out of the
    // scope's duration. The pop reads the clock first for the same effect.
    std::string name = gen_name();
    stack_.emplace_back(std::move(name), SteadyNowNs());
  }

  void PopTracingScope() override {
    const int64_t now = SteadyNowNs();
    if (stack_.empty()) {
      // A pop without a push on this thread (a holder pushed on another thread): nothing to close.
      VEVO_LOG(WARNING) << "PopTracingScope without an open scope on this thread; ignored";
      return;
    }
    // The pair has to be moved out before `pop_back` destroys it.
    std::pair<std::string, int64_t> top = std::move(stack_.back());
    stack_.pop_back();
    Publish(std::move(top.first), top.second, now);
  }

  std::string Text() const {
    std::lock_guard<std::mutex> lock(output_mutex_);
    return output_.str();
  }

 private:
  void Publish(std::string name, int64_t start, int64_t end) {
    auto entry = std::make_unique<Entry>(
        Entry{std::move(name), start, end, std::this_thread::get_id(), nullptr});
    // The atomic head can hold only a raw pointer, so ownership leaves the `unique_ptr` here and
    // passes to the list.
    Entry* raw = entry.release();
    Entry* head = head_.load(std::memory_order_relaxed);
    // Say the head was A and another thread publishes B first. The exchange fails and sets `head`
    // to B; `release` then drops the link to A without deleting it, and `reset` links to B.
    // Calling `reset` alone would delete A while the list still uses it.
    do {
      // The new entry owns the list it is linked to; the link is released again if the
      // exchange fails and retried with the head seen then.
      raw->next.release();
      raw->next.reset(head);
    } while (!head_.compare_exchange_weak(head, raw, std::memory_order_release,
                                          std::memory_order_relaxed));
  }

  // Frees a list iteratively, so that a long list cannot exhaust the stack.
  static void FreeList(std::unique_ptr<Entry> list) {
    while (list != nullptr) list = std::move(list->next);
  }

  std::string Format(const Entry* list) const {
    std::ostringstream out;
    out << "{\n  \"traceEvents\": [\n";
    char number[64];
    for (const Entry* entry = list; entry != nullptr; entry = entry->next.get()) {
      std::ostringstream tid;
      tid << entry->thread;
      out << "    {\"ph\": \"X\", \"name\": \"" << internal::EscapeJSON(entry->name)
          << "\", \"pid\": 0, \"tid\": \"" << internal::EscapeJSON(tid.str()) << "\", \"ts\": ";
      // Nanoseconds times 0.001 give microseconds: a start 12345 ns after the sink's creation is
      // written as 12.345.
      std::snprintf(number, sizeof(number), "%.3f", static_cast<double>(entry->start - start_) * 0.001);
      out << number << ", \"dur\": ";
      std::snprintf(number, sizeof(number), "%.3f", static_cast<double>(entry->end - entry->start) * 0.001);
      out << number << "},\n";
    }
    // Every entry line ends with a comma, which JSON does not allow before a closing bracket. The
    // empty object takes the last place and keeps the document valid even with no entries.
    out << "    {}\n  ],\n  \"displayTimeUnit\": \"ns\"\n}\n";
    return out.str();
  }

  const int64_t start_;
  // Owns the newest entry and, through the `next` links, all older ones. It is not covered by
  // `output_mutex_`, which guards only the text.
  std::atomic<Entry*> head_{nullptr};
  mutable std::mutex output_mutex_;
  std::ostringstream output_;
  // Per-thread storage lets push and pop work without a lock, but a scope must be closed on the
  // thread that opened it.
  static thread_local std::vector<std::pair<std::string, int64_t>> stack_;
};

thread_local std::vector<std::pair<std::string, int64_t>> VelocaneTracingSink::stack_;

std::unique_ptr<VelocaneTracingSink> _sink;

bool RegisterSink() {
  _sink = std::make_unique<VelocaneTracingSink>();
  vevo::tracing::RegisterTracingSink(_sink.get());
  return true;
}

// The constant exists so that its initializer runs at load. It must stay below `_sink`, as objects
// in one source file are initialized in order of definition.
[[maybe_unused]] const bool kRegisterTracingSink = RegisterSink();

// Withdraws the sink from the runtime before `_sink` destroys it at exit (destroyed first:
// constructed after it).
struct SinkUnregistration {
  ~SinkUnregistration() { vevo::tracing::RegisterTracingSink(nullptr); }
} kSinkUnregistration;

}  // namespace

std::string ToJSON() { return _sink == nullptr ? std::string() : _sink->Text(); }

namespace internal {

std::string EscapeJSON(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
        // character; the cast makes it 195, so it is copied unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof(escaped), "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace internal
}  // namespace tracing
}  // namespace velocane

namespace zunabe {
namespace tracing {
namespace internal {

std::string KeyValue::str() const { return key + "=" + value; }

std::string KernelParams(const std::string& name, const std::vector<KeyValue>& params) {
  std::string text = "kernel:" + name;
  for (size_t i = 0; i < params.size(); ++i) {
    // The question mark comes only with a first parameter, so a kernel without parameters ends
    // after its name.
    text += i == 0 ? "?" : "&";
    text += params[i].str();
  }
  return text;
}

}  // namespace internal
}  // namespace tracing
}  // namespace zunabe
