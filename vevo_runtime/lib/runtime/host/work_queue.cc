/*
 * Forwards waiting and task submission to the work queue of an execution or host context, so
 * callers need not fetch the queue themselves. The two RunWhenReady overloads end in the runa
 * function of the same name and do not touch a work queue.
 */
#include "vevo_runtime/lib/runtime/host/work_queue.h"

#include <utility>

#include "llvm/ADT/SmallVector.h"
#include "vevo_runtime/lib/runtime/async/run_when_ready.h"

namespace vevo {

void Await(const ExecutionContext& exec_ctx, llvm::ArrayRef<runa::RCReference<runa::AsyncValue>> values) {
  exec_ctx.work_queue().Await(values);
}

void Await(HostContext* host, llvm::ArrayRef<runa::RCReference<runa::AsyncValue>> values) { host->Await(values); }

void EnqueueWork(const ExecutionContext& exec_ctx, TaskFunction work) {
  exec_ctx.work_queue().AddTask(std::move(work));
}

void EnqueueWork(HostContext* host, TaskFunction work) { host->work_queue().AddTask(std::move(work)); }

bool EnqueueBlockingWork(HostContext* host, TaskFunction work) {
  // The queue returns the task when it does not accept it, so an empty optional means success and
  // the test is inverted.
  return !host->work_queue().AddBlockingTask(std::move(work), /*allow_queuing=*/true).has_value();
}

bool RunBlockingWork(HostContext* host, TaskFunction work) {
  return !host->work_queue().AddBlockingTask(std::move(work), /*allow_queuing=*/false).has_value();
}

void RunWhenReady(llvm::ArrayRef<runa::AsyncValue*> values, llvm::unique_function<void()> callback) {
  runa::RunWhenReady(values, [callback = std::move(callback)]() mutable { callback(); });
}

void RunWhenReady(llvm::ArrayRef<runa::RCReference<runa::AsyncValue>> values,
                  llvm::unique_function<void()> callback) {
  // Copies out plain pointers and adds no references of its own.
  llvm::SmallVector<runa::AsyncValue*, 8> pointers;
  pointers.reserve(values.size());
  for (const runa::RCReference<runa::AsyncValue>& value : values) pointers.push_back(value.get());
  RunWhenReady(llvm::ArrayRef<runa::AsyncValue*>(pointers), std::move(callback));
}

}  // namespace vevo
