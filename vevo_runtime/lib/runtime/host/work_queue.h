// Reaching the work queue of a host or execution context.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_WORK_QUEUE_H_
#define VEVO_RUNTIME_LIB_RUNTIME_WORK_QUEUE_H_

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/FunctionExtras.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/host/concurrent_work_queue.h"
#include "vevo_runtime/lib/runtime/host/execution_context.h"
#include "vevo_runtime/lib/runtime/host/host_context.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace vevo {

// The context's work queue `Await`.
void Await(const ExecutionContext& exec_ctx, llvm::ArrayRef<runa::RCReference<runa::AsyncValue>> values);
void Await(HostContext* host, llvm::ArrayRef<runa::RCReference<runa::AsyncValue>> values);

// The context's work queue `AddTask`.
void EnqueueWork(const ExecutionContext& exec_ctx, TaskFunction work);
void EnqueueWork(HostContext* host, TaskFunction work);

// Queues blocking work; false when the queue handed it back (it is then
// destroyed without running).
bool EnqueueBlockingWork(HostContext* host, TaskFunction work);
// The same without queuing; the single-threaded queue refuses, so false.
bool RunBlockingWork(HostContext* host, TaskFunction work);

// Runs `callback` once, when every value is available (see runa::RunWhenReady).
void RunWhenReady(llvm::ArrayRef<runa::AsyncValue*> values, llvm::unique_function<void()> callback);
void RunWhenReady(llvm::ArrayRef<runa::RCReference<runa::AsyncValue>> values,
                  llvm::unique_function<void()> callback);

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_WORK_QUEUE_H_
