// A host context whose diagnostic handler records every report, and the
// execution context of a request on it.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_TESTS_TEST_HOST_H_
#define VEVO_RUNTIME_LIB_RUNTIME_TESTS_TEST_HOST_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "llvm/Support/Error.h"
#include "llvm/Support/raw_ostream.h"
#include "vevo_runtime/lib/runtime/host/concurrent_work_queue.h"
#include "vevo_runtime/lib/runtime/host/diagnostic.h"
#include "vevo_runtime/lib/runtime/host/execution_context.h"
#include "vevo_runtime/lib/runtime/host/host_allocator.h"
#include "vevo_runtime/lib/runtime/host/host_context.h"
#include "vevo_runtime/lib/runtime/host/request_context.h"

namespace vevo::testing {

class TestHost {
 public:
  TestHost()
      : host_(std::make_unique<HostContext>(
            [this](const DecodedDiagnostic& diagnostic) {
              std::string text;
              llvm::raw_string_ostream os(text);
              os << diagnostic;
              std::lock_guard<std::mutex> lock(mu_);
              diagnostics_.push_back(os.str());
            },
            CreateMallocAllocator(), CreateSingleThreadedWorkQueue())) {}

  HostContext* host() { return host_.get(); }

  // A new execution context of a fresh request (id 0) on the host.
  ExecutionContext MakeExecutionContext(Location location = {}) {
    return ExecutionContext(llvm::cantFail(RequestContextBuilder(host_.get(), &resources_).build()), location);
  }

  // Every diagnostic printed as "<location>: <message>", in order.
  std::vector<std::string> diagnostics() {
    std::lock_guard<std::mutex> lock(mu_);
    return diagnostics_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> diagnostics_;
  ResourceContext resources_;
  std::unique_ptr<HostContext> host_;  // destroyed first: its handler uses the fields above
};

}  // namespace vevo::testing

#endif  // VEVO_RUNTIME_LIB_RUNTIME_TESTS_TEST_HOST_H_
