// A tracing sink that records what it is asked, for the tests of tracing.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_TESTS_TEST_TRACING_SINK_H_
#define VEVO_RUNTIME_LIB_RUNTIME_TESTS_TEST_TRACING_SINK_H_

#include <string>
#include <vector>

#include "llvm/Support/Error.h"
#include "vevo_runtime/lib/runtime/tracing/tracing.h"

namespace vevo::testing {

// Appends each call to a list so that a test can check calls and their order. Names are generated
// during the call and stored as strings. The lists have no lock, so calls from several threads
// must not overlap.
class RecordingTracingSink : public tracing::TracingSink {
 public:
  llvm::Error RequestTracing(bool enable) override {
    // Stored before the failure check, so refused requests are listed too.
    requests.push_back(enable);
    if (fail_requests) return llvm::createStringError(llvm::inconvertibleErrorCode(), "sink refused");
    return llvm::Error::success();
  }
  void RecordTracingEvent(tracing::NameGenerator gen_name) override { events.push_back("event " + gen_name()); }
  void PushTracingScope(tracing::NameGenerator gen_name) override { events.push_back("push " + gen_name()); }
  void PopTracingScope() override { events.push_back("pop"); }

  std::vector<bool> requests;
  std::vector<std::string> events;
  // Set by a test to make RequestTracing return an error.
  bool fail_requests = false;
};

}  // namespace vevo::testing

#endif  // VEVO_RUNTIME_LIB_RUNTIME_TESTS_TEST_TRACING_SINK_H_
