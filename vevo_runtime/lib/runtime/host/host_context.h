// The host context: root object of one execution environment.
//
// It owns the kernel registry, the devices (the host device "CPU:0" unless
// named otherwise), the diagnostic handler that receives every runtime error
// report, the allocator, the work queue, lazily created shared contexts and
// the timer queue, and it holds one slot of the process-wide pool of at most
// 256 live host contexts.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_HOST_CONTEXT_H_
#define VEVO_RUNTIME_LIB_RUNTIME_HOST_CONTEXT_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringRef.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/host/concurrent_work_queue.h"
#include "vevo_runtime/lib/runtime/host/device.h"
#include "vevo_runtime/lib/runtime/host/diagnostic.h"
#include "vevo_runtime/lib/runtime/host/host_allocator.h"
#include "vevo_runtime/lib/runtime/host/kernel_registry.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"
#include "vevo_runtime/lib/runtime/host/timer_queue.h"

namespace vevo {

class HostContext;

// Base of the objects a host context creates once per shared-context id.
class SharedContext {
 public:
  virtual ~SharedContext();
};

using DiagnosticHandler = std::function<void(const DecodedDiagnostic&)>;

class AsyncKernelFrame;

// The text a kernel's error is reported with, given the frame of the failed kernel and the
// kernel's own text: the host's owner words the errors its users see.
using KernelErrorWording = std::function<std::string(const AsyncKernelFrame& frame, llvm::StringRef message)>;

// Thrown by the host-context constructor when all 256 pool slots are taken.
class HostContextPoolExhausted : public std::runtime_error {
 public:
  HostContextPoolExhausted() : std::runtime_error("too many live host contexts") {}
};

class HostContext {
 public:
  static constexpr char kDefaultHostDeviceName[] = "CPU:0";
  static constexpr int kNumSharedContexts = 256;

  // Throws `HostContextPoolExhausted` when 256 host contexts are alive; the
  // handler, allocator and work queue passed in are released then.
  // With `kernels` given, the context's registry starts over that filled one (KernelRegistry).
  HostContext(DiagnosticHandler diag_handler, std::unique_ptr<HostAllocator> allocator,
              std::unique_ptr<ConcurrentWorkQueue> work_queue, llvm::StringRef host_device_name,
              std::shared_ptr<const KernelRegistry> kernels = nullptr);
  HostContext(DiagnosticHandler diag_handler, std::unique_ptr<HostAllocator> allocator,
              std::unique_ptr<ConcurrentWorkQueue> work_queue);
  // Runs every queued task first, then tears down.
  ~HostContext();

  HostContext(const HostContext&) = delete;
  HostContext& operator=(const HostContext&) = delete;

  KernelRegistry* GetKernelRegistry() { return &registry_; }
  HostAllocator* allocator() { return allocator_.get(); }
  ConcurrentWorkQueue& work_queue() { return *work_queue_; }
  TimerQueue* GetTimerQueue() { return &timer_queue_; }
  uint8_t instance_index() const { return instance_index_; }

  // Blocks until every value is available, running queued work meanwhile.
  void Await(llvm::ArrayRef<runa::RCReference<runa::AsyncValue>> values) { work_queue_->Await(values); }
  // Returns when no queued task is left.
  void Quiesce() { work_queue_->Quiesce(); }
  int GetNumWorkerThreads() const { return work_queue_->GetParallelismLevel(); }
  bool IsInWorkerThread() const { return work_queue_->IsInWorkerThread(); }

  // Hands `diagnostic` to the diagnostic handler.
  void EmitError(const DecodedDiagnostic& diagnostic) { diag_handler_(diagnostic); }

  // Kernel errors are reported as they are unless a wording is set (before the context runs
  // anything).
  void SetKernelErrorWording(KernelErrorWording wording) { kernel_error_wording_ = std::move(wording); }
  const KernelErrorWording& kernel_error_wording() const { return kernel_error_wording_; }

  void* AllocateBytes(size_t size, size_t alignment) { return allocator_->AllocateBytes(size, alignment); }
  void DeallocateBytes(void* ptr, size_t size) { allocator_->DeallocateBytes(ptr, size); }

  using SharedContextFactory = std::function<std::unique_ptr<SharedContext>(HostContext*)>;
  // The shared context of `id` (0 to 255), made by `factory` on the first call
  // for that id over the life of this context; concurrent first callers wait
  // for one factory call. Null for an id outside 0..255, and when the factory
  // made nothing.
  SharedContext* GetOrCreateSharedContext(int id, const SharedContextFactory& factory);

  runa::RCReference<CpuDevice> GetHostDeviceRef() const { return host_device_; }
  CpuDevice& GetHostDevice() const { return *host_device_; }
  // Adopts one reference the caller holds on `device`; the device map stays.
  void ResetHostDevice(CpuDevice* device) { host_device_ = runa::FormRef(device); }
  // The device named `name`, or an empty reference.
  runa::RCReference<Device> GetDeviceRef(llvm::StringRef name);

 private:
  class SharedContextManager;

  // Fields in construction order; members are destroyed in the reverse order
  // after ~HostContext has quiesced the queue and freed the pool slot.
  KernelRegistry registry_;
  std::mutex devices_mu_;
  llvm::StringMap<runa::RCReference<Device>> devices_;  // guarded by devices_mu_
  runa::RCReference<CpuDevice> host_device_;
  DiagnosticHandler diag_handler_;
  KernelErrorWording kernel_error_wording_;
  std::unique_ptr<HostAllocator> allocator_;
  std::unique_ptr<ConcurrentWorkQueue> work_queue_;
  std::unique_ptr<SharedContextManager> shared_context_mgr_;
  TimerQueue timer_queue_;
  uint8_t instance_index_ = 0;
};

// The process-wide table of live host contexts: 256 slots, so that a
// one-byte index names every live context.
class HostContextPool {
 public:
  static constexpr int kCapacity = 256;

  static HostContextPool& instance();

  // Takes the lowest free slot for `context`; nullopt when every slot is taken.
  std::optional<uint8_t> AllocateForHostContext(HostContext* context);
  // Empties the slot of `context` (only if it still holds `context`).
  void FreeHostContext(HostContext* context);
  // The context in slot `index`, read without the lock.
  HostContext* GetHostContextByIndex(uint8_t index) const {
    return contexts_[index].load(std::memory_order_acquire);
  }

 private:
  HostContextPool() = default;

  std::mutex mu_;
  std::array<std::atomic<HostContext*>, kCapacity> contexts_{};
};

// A one-byte handle to a live host context.
class HostContextPtr {
 public:
  explicit HostContextPtr(HostContext* context) : index_(context->instance_index()) {}
  HostContext* get() const { return HostContextPool::instance().GetHostContextByIndex(index_); }
  HostContext* operator->() const { return get(); }
  uint8_t index() const { return index_; }

 private:
  uint8_t index_;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_HOST_CONTEXT_H_
