// The small context passed to every function and kernel: a counted reference
// to the request context, the host's work queue (cached) and the location of
// the code being run.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_EXECUTION_CONTEXT_H_
#define VEVO_RUNTIME_LIB_RUNTIME_EXECUTION_CONTEXT_H_

#include <utility>

#include "vevo_runtime/lib/runtime/host/concurrent_work_queue.h"
#include "vevo_runtime/lib/runtime/host/host_context.h"
#include "vevo_runtime/lib/runtime/host/location.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"
#include "vevo_runtime/lib/runtime/host/request_context.h"

namespace vevo {

class ExecutionContext {
 public:
  explicit ExecutionContext(runa::RCReference<RequestContext> req_ctx, Location location = {})
      : request_ctx_(std::move(req_ctx)),
        work_queue_(&request_ctx_->host()->work_queue()),
        location_(location) {}

  ExecutionContext(const ExecutionContext&) = default;
  ExecutionContext& operator=(const ExecutionContext&) = default;
  ExecutionContext(ExecutionContext&&) = default;
  ExecutionContext& operator=(ExecutionContext&&) = default;

  Location location() const { return location_; }
  void set_location(Location location) { location_ = location; }

  HostContext* host() const { return request_ctx_->host(); }
  RequestContext* request_ctx() const { return request_ctx_.get(); }
  ConcurrentWorkQueue& work_queue() const { return *work_queue_; }

  bool IsCancelled() const { return request_ctx_->IsCancelled(); }
  runa::AsyncValue* GetCancelAsyncValue() const { return request_ctx_->GetCancelAsyncValue(); }

 private:
  runa::RCReference<RequestContext> request_ctx_;
  ConcurrentWorkQueue* work_queue_;
  Location location_;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_EXECUTION_CONTEXT_H_
