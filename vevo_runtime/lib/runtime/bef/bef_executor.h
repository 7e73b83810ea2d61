// The dataflow executor: one run of an asynchronous BEF function.
//
// Every kernel runs at most once, as soon as all its operands are available;
// its results are published into registers and wake the kernels that use
// them. A thread keeps running the ready kernels of its current stream and
// posts ready kernels of other streams to the work queue, one task per
// stream. A kernel with an error operand (or of a cancelled request) is not
// called: each of its results becomes that error.
//
// A register's value carries one reference per use (kernel operands and
// function results alike); an operand use hands its reference to the kernel
// frame, a function-result use is the one the caller's result slot holds.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_BEF_EXECUTOR_H_
#define VEVO_RUNTIME_LIB_RUNTIME_BEF_EXECUTOR_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/bef/bef_file_impl.h"
#include "vevo_runtime/lib/runtime/bef/bef_reader.h"
#include "vevo_runtime/lib/runtime/host/execution_context.h"
#include "vevo_runtime/lib/runtime/bef/kernel_frame.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace vevo {

class BEFFunction;

namespace internal {
class ReadyKernelQueue;
}  // namespace internal

class BEFExecutor {
 public:
  // Continuations nested this deep on one thread go to the work queue instead.
  static constexpr int kMaxContinuationDepth = 99;
  // How deeply synchronous executions of functions may nest on one thread (calls, branches and
  // loop bodies run their callee inline): above the nesting that the compile side lets IR have
  // (256 levels), so that any branch nesting it accepts runs.
  static constexpr int kMaxNestedFunctionCalls = 300;

  // Binds the result slots (one per function result) and runs every kernel
  // that is ready on the calling thread; `arguments` holds one value per
  // function argument. When the body cannot be read, or its kernel entries do
  // not pass `BEFFileImpl::VerifyFunction`, every result slot holds the
  // INTERNAL error "Could not read BEF function." and nothing runs.
  static void Execute(const ExecutionContext& exec_ctx, const BEFFunction& function,
                      std::vector<runa::RCReference<runa::AsyncValue>> arguments,
                      llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results);

  // As `Execute`, but only the result slots are bound on the calling thread;
  // the run starts as a task of the work queue.
  static void ExecuteAsync(const ExecutionContext& exec_ctx, const BEFFunction& function,
                           std::vector<runa::RCReference<runa::AsyncValue>> arguments,
                           llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results);

  void AddRef() { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  void DropRef() {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy();
  }

 private:
  using RegisterInfo = BEFFileImpl::RegisterInfo;

  BEFExecutor(ExecutionContext exec_ctx, BEFFileImpl* bef_file);
  ~BEFExecutor() = default;

  // The executor with its header read and result slots bound, or null after
  // filling the result slots with errors.
  static runa::RCReference<BEFExecutor> Create(const ExecutionContext& exec_ctx, const BEFFunction& function,
                                               llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results);
  // Returns the executor's memory to the host allocator.
  void Destroy();

  // Seeds the kernels without operands and the arguments, then runs.
  void Execute(std::vector<runa::RCReference<runa::AsyncValue>> arguments);
  void ProcessReadyKernels(internal::ReadyKernelQueue& queue);
  void ProcessReadyKernel(uint32_t kernel_id, KernelFrameBuilder& frame, internal::ReadyKernelQueue& queue);
  void EnqueueReadyKernels(llvm::SmallVectorImpl<uint32_t>& kernel_ids);
  // Decrements the pending count of each user; the ready ones join `queue`.
  void WakeKernels(llvm::ArrayRef<uint32_t> users, internal::ReadyKernelQueue& queue);
  // Puts `value` into `reg` now, or once it is available when it has users.
  void PublishValue(runa::RCReference<runa::AsyncValue> value, llvm::ArrayRef<uint32_t> users,
                    internal::ReadyKernelQueue& queue, RegisterInfo& reg);
  // The continuation of a value that was pending: set, wake and run.
  void ProcessUsedBysAndSetRegister(llvm::ArrayRef<uint32_t> users, uint32_t stream_id,
                                    runa::RCReference<runa::AsyncValue> value, RegisterInfo& reg);
  void SetRegister(RegisterInfo& reg, runa::RCReference<runa::AsyncValue> value);

  BEFKernel KernelAt(uint32_t kernel_id) const;

  std::atomic<uint32_t> ref_count_{1};
  ExecutionContext exec_ctx_;
  BEFFileImpl::FunctionInfo function_info_;
  runa::RCReference<BEFFile> bef_file_;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_BEF_EXECUTOR_H_
