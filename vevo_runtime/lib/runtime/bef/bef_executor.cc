/*
 * Runs one call of a BEF function as a dataflow graph: a kernel starts once its operands have
 * become available, and its results wake the kernels that read them. `Create` decodes and checks
 * the function and binds the caller's result slots, after which `Execute` feeds in the arguments
 * and `ProcessReadyKernels` drains the work list. A ready result goes into its register at once; a
 * pending one with reading kernels leaves a continuation that resumes the graph on whichever
 * thread completes it. Threads share the register table and the per-kernel counters of
 * `function_info_`, so a register must be set before its readers are woken. The executor lives by
 * reference count, with one reference for each outstanding task or continuation.
 */
#include "vevo_runtime/lib/runtime/bef/bef_executor.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/bef/bef_function.h"
#include "vevo_runtime/lib/runtime/tracing/tracing.h"

namespace vevo {

namespace internal {

// The work list of one `ProcessReadyKernels` call: ready kernels of the
// current stream (a stack: the last pushed runs first) and of other streams.
class ReadyKernelQueue {
 public:
  ReadyKernelQueue(uint32_t stream_id, const BEFFileImpl::FunctionInfo& info) : stream_id_(stream_id), info_(info) {}

  uint32_t stream_id() const { return stream_id_; }
  llvm::SmallVectorImpl<uint32_t>& current() { return current_; }
  llvm::SmallVectorImpl<uint32_t>& other() { return other_; }

  // Sorts by the stream that is current at the time of the push; `SwitchStreamId` moves kernels
  // over when that stream changes.
  void Push(uint32_t kernel_id) {
    (info_.kernel_infos[kernel_id].stream_id == stream_id_ ? current_ : other_).push_back(kernel_id);
  }

  // Makes the stream of the first other kernel current and moves all its
  // kernels to the current list; nothing changes when there are none.
  void SwitchStreamId() {
    // Meant for an empty current list, as kernels already there would stay under the new stream
    // id. With other kernels 5, 7 and 9 on streams 2, 3 and 2, stream 2 becomes current, 5 and 9
    // move over and 7 stays.
    if (other_.empty()) return;
    // Set before the partition, whose predicate compares against the new id.
    stream_id_ = info_.kernel_infos[other_.front()].stream_id;
    auto rest = std::partition(other_.begin(), other_.end(), [this](uint32_t kernel_id) {
      return info_.kernel_infos[kernel_id].stream_id != stream_id_;
    });
    current_.append(rest, other_.end());
    other_.erase(rest, other_.end());
  }

 private:
  uint32_t stream_id_;
  const BEFFileImpl::FunctionInfo& info_;
  llvm::SmallVector<uint32_t, 8> current_;
  llvm::SmallVector<uint32_t, 8> other_;
};

}  // namespace internal

namespace {

using internal::ReadyKernelQueue;

constexpr char kCouldNotRead[] = "Could not read BEF function.";

// Continuations running on this thread's stack.
thread_local int continuation_depth = 0;

// Puts `error` into every slot: into the value a slot holds, else as a new value.
void FillWithError(llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results, llvm::StringRef message) {
  // Made at the first empty slot and then shared by the remaining empty ones. A value already in a
  // slot gets the error itself, so that others who hold that value see it too.
  runa::RCReference<runa::AsyncValue> error;
  for (runa::RCReference<runa::AsyncValue>& slot : results) {
    if (slot) {
      slot->SetError(absl::InternalError(absl::string_view(message.data(), message.size())));
    } else {
      if (!error) error = runa::MakeErrorAsyncValueRef(std::string_view(message.data(), message.size()));
      slot = error;
    }
  }
}

}  // namespace

BEFExecutor::BEFExecutor(ExecutionContext exec_ctx, BEFFileImpl* bef_file)
    : exec_ctx_(std::move(exec_ctx)), bef_file_(runa::TakeRef<BEFFile>(bef_file)) {}

// The object sits in memory from the host allocator, so it is destroyed and freed by hand. The
// host pointer is copied out first because `exec_ctx_` dies with the object.
void BEFExecutor::Destroy() {
  HostContext* host = exec_ctx_.host();
  this->~BEFExecutor();
  host->DeallocateBytes(this, sizeof(BEFExecutor));
}

// Offsets count bytes while the kernel section is addressed in 32-bit words: offset 12 is word 3.
BEFKernel BEFExecutor::KernelAt(uint32_t kernel_id) const {
  return BEFKernel(function_info_.kernels.data() + function_info_.kernel_infos[kernel_id].offset / 4);
}

runa::RCReference<BEFExecutor> BEFExecutor::Create(
    const ExecutionContext& exec_ctx, const BEFFunction& function,
    llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) {
  HostContext* host = exec_ctx.host();
  void* memory = host->AllocateBytes(sizeof(BEFExecutor), alignof(BEFExecutor));
  if (memory == nullptr) {
    FillWithError(results, kCouldNotRead);
    return {};
  }
  BEFFileImpl* file = function.bef_file();
  runa::RCReference<BEFExecutor> executor = runa::FormRef(new (memory) BEFExecutor(exec_ctx, file));
  // Decoded afresh for each call, since the register values and the counts of missing operands
  // change as the function runs.
  BEFFileImpl::FunctionInfo& info = executor->function_info_;

  llvm::SmallVector<size_t, 4> result_regs;
  size_t location_offset;
  bool ok = file->ReadFunction(function.function_offset(), function.num_results(), &location_offset, &info,
                               &result_regs, host->allocator());
  if (ok) {
    // The verdict is stored on the function, so later calls skip the check. It has to be known
    // before the loop below, which uses the register numbers as indices without testing them.
    switch (function.verification()) {
      case BEFFunction::Verification::kValid:
        break;
      case BEFFunction::Verification::kInvalid:
        ok = false;
        break;
      case BEFFunction::Verification::kUnknown:
        ok = file->VerifyFunction(info, result_regs, function.num_arguments());
        function.set_verification(ok ? BEFFunction::Verification::kValid : BEFFunction::Verification::kInvalid);
        break;
    }
    if (!ok) file->EmitFormatError("invalid Function section in BEF file");
  }
  if (!ok) {
    FillWithError(results, kCouldNotRead);
    return {};
  }

  // Result registers get an indirect value now, so the caller has something to wait on before any
  // kernel runs. It starts with its creation reference plus one per use. A register with 3 uses,
  // returned twice and read by one kernel, starts at 4: two go to the slots, one is dropped by the
  // kernel and one by `SetRegister`. A repeated result finds `reg.value` already set and takes a
  // further use reference.
  for (size_t i = 0; i < result_regs.size(); ++i) {
    RegisterInfo& reg = info.register_infos[result_regs[i]];
    if (reg.value == nullptr) {
      runa::AsyncValue* indirect = runa::MakeIndirectAsyncValue().release();
      for (uint32_t use = 0; use < reg.user_count; ++use) indirect->AddRef();
      reg.value = indirect;
    }
    // The slot holds one of the register's use references.
    results[i] = runa::FormRef(reg.value);
  }
  return executor;
}

void BEFExecutor::Execute(const ExecutionContext& exec_ctx, const BEFFunction& function,
                          std::vector<runa::RCReference<runa::AsyncValue>> arguments,
                          llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) {
  // A function that calls itself runs its callee inline on this thread's stack: bound the
  // nesting so that runaway recursion becomes an error value instead of a stack overflow.
  thread_local int nesting = 0;
  if (nesting >= kMaxNestedFunctionCalls) {
    runa::RCReference<runa::AsyncValue> error = EmitErrorAsync(
        exec_ctx, absl::InternalError("maximum nesting of " + std::to_string(kMaxNestedFunctionCalls) +
                                      " function calls exceeded calling '" + function.name().str() + "'"));
    for (runa::RCReference<runa::AsyncValue>& slot : results) slot = error;
    return;
  }
  ++nesting;
  // This local reference covers the inline run. Work still pending when `Execute` returns holds
  // references of its own, so the executor can outlive this call.
  runa::RCReference<BEFExecutor> executor = Create(exec_ctx, function, results);
  if (executor) executor->Execute(std::move(arguments));
  --nesting;
}

void BEFExecutor::ExecuteAsync(const ExecutionContext& exec_ctx, const BEFFunction& function,
                               std::vector<runa::RCReference<runa::AsyncValue>> arguments,
                               llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) {
  // Binding happens before the task is queued, so the result slots are filled when this function
  // returns, with errors if `Create` failed. The task then owns the executor and the arguments.
  runa::RCReference<BEFExecutor> executor = Create(exec_ctx, function, results);
  if (!executor) return;
  ConcurrentWorkQueue& queue = exec_ctx.work_queue();
  queue.AddTask([executor = std::move(executor), arguments = std::move(arguments)]() mutable {
    executor->Execute(std::move(arguments));
  });
}

// Kernel 0 is the pseudo-kernel for the function's start. Its result 0 has no value and its result
// i + 1 stands for argument i, hence the shifted indices below.
void BEFExecutor::Execute(std::vector<runa::RCReference<runa::AsyncValue>> arguments) {
  ReadyKernelQueue queue(function_info_.kernel_infos[0].stream_id, function_info_);
  const BEFKernel start = KernelAt(0);
  const uint32_t* used_by = start.used_bys();
  // Result 0 of kernel 0 wakes the kernels without operands.
  WakeKernels(llvm::ArrayRef<uint32_t>(used_by, start.num_used_bys(0)), queue);
  used_by += start.num_used_bys(0);
  for (size_t i = 0; i + 1 < start.num_results(); ++i) {
    const llvm::ArrayRef<uint32_t> users(used_by, start.num_used_bys(i + 1));
    // The user lists of all results lie back to back, so the cursor must advance even when the
    // register turns out to be unused.
    used_by += users.size();
    RegisterInfo& reg = function_info_.register_infos[start.results()[i + 1]];
    if (reg.user_count == 0) continue;
    PublishValue(std::move(arguments[i]), users, queue, reg);
  }
  // Releases the arguments nobody reads before the kernels run, instead of keeping them alive
  // until the end.
  arguments.clear();
  ProcessReadyKernels(queue);
}

void BEFExecutor::ProcessReadyKernels(ReadyKernelQueue& queue) {
  KernelFrameBuilder frame(exec_ctx_);
  BEFFileImpl* file = static_cast<BEFFileImpl*>(bef_file_.get());
  frame.SetAttributeSection(file->attributes());

  // Keeps this thread on one stream and hands ready kernels of other streams to the work queue. It
  // runs after every kernel, so those need not wait for this stream to drain. `other` is empty
  // afterwards, which is why the loop tests `current` alone.
  auto balance = [&] {
    if (queue.current().empty()) queue.SwitchStreamId();
    if (!queue.other().empty()) EnqueueReadyKernels(queue.other());
  };
  balance();
  while (!queue.current().empty()) {
    ProcessReadyKernel(queue.current().pop_back_val(), frame, queue);
    balance();
  }
}

void BEFExecutor::ProcessReadyKernel(uint32_t kernel_id, KernelFrameBuilder& frame, ReadyKernelQueue& queue) {
  BEFFileImpl* file = static_cast<BEFFileImpl*>(bef_file_.get());
  const BEFKernel kernel = KernelAt(kernel_id);

  // The last error operand wins, also over the cancellation value.
  runa::AsyncValue* error = exec_ctx_.GetCancelAsyncValue();
  // Operands are available here, because `PublishValue` delays the wake-up until they are, so
  // `HasError` gives a final answer. The loop also runs for a cancelled kernel, since its use
  // references must be dropped either way.
  for (uint32_t reg : kernel.arguments()) {
    runa::AsyncValue* value = function_info_.register_infos[reg].value;
    frame.AddArg(value);
    value->DropRef();  // the use's reference now rests with the frame
    if (value->HasError()) error = value;
  }

  frame.SetNumResults(kernel.num_results());
  frame.SetAttributes(kernel.attributes());
  frame.SetFunctions(kernel.functions(), file->function_table());
  frame.set_location(Location(file->location_handler(), kernel.kernel_location()));
  const llvm::StringRef name = file->GetKernelName(kernel.kernel_code());
  frame.set_kernel_name(name);

  // With an error the kernel is not called and the error becomes the value of all its results,
  // which carries it on to their readers. The slots must be filled before `ResetArguments`, as the
  // frame may hold the last reference to the failing operand.
  if (error != nullptr) {
    for (runa::RCReference<runa::AsyncValue>& slot : frame.GetResults()) slot = runa::TakeRef(error);
  } else {
    // Read once, so that push and pop stay paired even if the level changes while the kernel runs.
    const bool traced = tracing::GetCurrentTracingLevel() >= tracing::TracingLevel::Debug;
    if (traced) tracing::PushTracingScope([name] { return name.str(); });
    std::get<AsyncKernelImplementation>(file->kernels()[kernel.kernel_code()])(&frame);
    if (traced) tracing::PopTracingScope();
  }
  frame.ResetArguments();

  const uint32_t* used_by = kernel.used_bys();
  for (size_t i = 0; i < kernel.num_results(); ++i) {
    const llvm::ArrayRef<uint32_t> users(used_by, kernel.num_used_bys(i));
    used_by += users.size();
    RegisterInfo& reg = function_info_.register_infos[kernel.results()[i]];
    runa::RCReference<runa::AsyncValue> value = std::move(frame.GetResultAt(i));
    if (reg.user_count == 0) continue;  // nobody reads it: released here
    if (!value) {
      // A kernel defect; the readers get an error rather than a null.
      value = runa::MakeErrorAsyncValueRef(
          absl::InternalError("kernel '" + name.str() + "' left result " + std::to_string(i) + " empty"));
    }
    PublishValue(std::move(value), users, queue, reg);
  }
}

// Takes one missing operand off each user and queues those that have none left. With a count of 2,
// the first waker lowers it to 1 and the second queues the kernel. If both load 2 at the same
// moment, `fetch_sub` returns 2 to one and 1 to the other, so the kernel is still queued once. The
// acquire and release ordering lets the kernel's thread see registers set by other wakers.
void BEFExecutor::WakeKernels(llvm::ArrayRef<uint32_t> users, ReadyKernelQueue& queue) {
  for (uint32_t kernel_id : users) {
    std::atomic<uint32_t>& pending = function_info_.kernel_infos[kernel_id].arguments_not_ready;
    // The waker that sees 1 is the last one and need not write.
    if (pending.load(std::memory_order_acquire) == 1 || pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
      queue.Push(kernel_id);
  }
}

// Needs a register with at least one use; callers skip the others.
void BEFExecutor::PublishValue(runa::RCReference<runa::AsyncValue> value, llvm::ArrayRef<uint32_t> users,
                               ReadyKernelQueue& queue, RegisterInfo& reg) {
  if (value->IsReady()) {
    SetRegister(reg, std::move(value));
    WakeKernels(users, queue);
    return;
  }
  // No kernel waits for this value, so the remaining uses are function results. The indirect value
  // can be forwarded while the target is pending, and no continuation has to keep the executor
  // alive.
  if (users.empty()) {
    SetRegister(reg, std::move(value));
    return;
  }
  AddRef();  // released by the continuation
  runa::AsyncValue* pending = value.get();
  pending->WhenReady([this, users, stream_id = queue.stream_id(), value = std::move(value), &reg]() mutable {
    // Completing one value can run kernels that complete the next, nesting continuations on this
    // stack. At the limit the rest moves to the work queue, and the reference taken above goes
    // with it.
    if (continuation_depth >= kMaxContinuationDepth) {
      exec_ctx_.work_queue().AddTask([this, users, stream_id, value = std::move(value), &reg]() mutable {
        ProcessUsedBysAndSetRegister(users, stream_id, std::move(value), reg);
      });
      return;
    }
    ++continuation_depth;
    ProcessUsedBysAndSetRegister(users, stream_id, std::move(value), reg);
    // Touches a thread-local alone, because the call before it may have dropped the last reference
    // to the executor.
    --continuation_depth;
  });
}

void BEFExecutor::ProcessUsedBysAndSetRegister(llvm::ArrayRef<uint32_t> users, uint32_t stream_id,
                                               runa::RCReference<runa::AsyncValue> value, RegisterInfo& reg) {
  // The register comes first: a woken kernel may start on another thread at once and read it.
  SetRegister(reg, std::move(value));
  ReadyKernelQueue queue(stream_id, function_info_);
  WakeKernels(users, queue);
  ProcessReadyKernels(queue);
  // Must stay last, as it can destroy the executor along with `function_info_`, which `queue`
  // refers to.
  DropRef();
}

void BEFExecutor::SetRegister(RegisterInfo& reg, runa::RCReference<runa::AsyncValue> value) {
  if (reg.value != nullptr) {
    // The indirect value `Create` bound to a function result.
    auto* indirect = static_cast<runa::IndirectAsyncValue*>(reg.value);
    indirect->ForwardTo(std::move(value));
    indirect->DropRef();  // its creation reference
    return;
  }
  reg.value = value.release();
  // The reference handed in counts as the first use, so 3 uses need 2 more. Starting at 1 relies
  // on the callers having ruled out a count of 0.
  for (uint32_t use = 1; use < reg.user_count; ++use) reg.value->AddRef();
}

void BEFExecutor::EnqueueReadyKernels(llvm::SmallVectorImpl<uint32_t>& kernel_ids) {
  const auto& infos = function_info_.kernel_infos;
  // Sorting brings kernels of one stream together, so that one task is made per stream: streams 3,
  // 1, 3 become 1, 3, 3 and give two tasks.
  std::sort(kernel_ids.begin(), kernel_ids.end(),
            [&](uint32_t a, uint32_t b) { return infos[a].stream_id < infos[b].stream_id; });
  for (auto first = kernel_ids.begin(); first != kernel_ids.end();) {
    const uint32_t stream_id = infos[*first].stream_id;
    auto last = std::find_if(first, kernel_ids.end(), [&](uint32_t k) { return infos[k].stream_id != stream_id; });
    llvm::SmallVector<uint32_t, 8> run(first, last);
    AddRef();  // released by the task
    exec_ctx_.work_queue().AddTask([this, stream_id, run = std::move(run)]() mutable {
      ReadyKernelQueue queue(stream_id, function_info_);
      queue.current() = std::move(run);
      ProcessReadyKernels(queue);
      DropRef();
    });
    first = last;
  }
  // The list belongs to the caller's queue; left filled, its kernels would be enqueued a second
  // time.
  kernel_ids.clear();
}

}  // namespace vevo
