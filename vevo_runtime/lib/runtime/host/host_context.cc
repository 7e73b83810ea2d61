#include "vevo_runtime/lib/runtime/host/host_context.h"

#include <utility>

namespace vevo {

SharedContext::~SharedContext() = default;

// One slot per shared-context id; slots are destroyed from 255 down to 0.
class HostContext::SharedContextManager {
 public:
  explicit SharedContextManager(HostContext* host) : host_(host) {}

  SharedContext* GetOrCreate(int id, const SharedContextFactory& factory) {
    if (id < 0 || id >= kNumSharedContexts) return nullptr;
    Slot& slot = slots_[static_cast<size_t>(id)];
    std::call_once(slot.once, [&] { slot.context = factory(host_); });
    return slot.context.get();
  }

 private:
  struct Slot {
    std::unique_ptr<SharedContext> context;
    std::once_flag once;
  };

  HostContext* host_;
  std::array<Slot, kNumSharedContexts> slots_;
};

HostContext::HostContext(DiagnosticHandler diag_handler, std::unique_ptr<HostAllocator> allocator,
                         std::unique_ptr<ConcurrentWorkQueue> work_queue)
    : HostContext(std::move(diag_handler), std::move(allocator), std::move(work_queue),
                  kDefaultHostDeviceName) {}

HostContext::HostContext(DiagnosticHandler diag_handler, std::unique_ptr<HostAllocator> allocator,
                         std::unique_ptr<ConcurrentWorkQueue> work_queue, llvm::StringRef host_device_name,
                         std::shared_ptr<const KernelRegistry> kernels)
    : registry_(std::move(kernels)),
      diag_handler_(std::move(diag_handler)),
      allocator_(std::move(allocator)),
      work_queue_(std::move(work_queue)),
      shared_context_mgr_(std::make_unique<SharedContextManager>(this)) {
  runa::RCReference<CpuDevice> device = runa::MakeRef<CpuDevice>(host_device_name);
  // An entry already under that name stays; the host device is what the map holds.
  auto it = devices_.try_emplace(device->name(), device).first;
  host_device_ = runa::TakeRef(static_cast<CpuDevice*>(it->second.get()));

  // The pool slot is taken last, when nothing can throw any more: a constructor that throws
  // leaves no slot pointing at it. The members made so far (the timer thread included) are
  // torn down as the exception leaves.
  std::optional<uint8_t> index = HostContextPool::instance().AllocateForHostContext(this);
  if (!index) throw HostContextPoolExhausted();
  instance_index_ = *index;
}

HostContext::~HostContext() {
  work_queue_->Quiesce();
  HostContextPool::instance().FreeHostContext(this);
  // Members go in reverse order: timer queue, shared contexts, work queue,
  // allocator, handler, host device, device map, registry.
}

SharedContext* HostContext::GetOrCreateSharedContext(int id, const SharedContextFactory& factory) {
  return shared_context_mgr_->GetOrCreate(id, factory);
}

runa::RCReference<Device> HostContext::GetDeviceRef(llvm::StringRef name) {
  if (name == host_device_->name()) return host_device_;
  std::lock_guard<std::mutex> lock(devices_mu_);
  auto it = devices_.find(name);
  if (it == devices_.end()) return nullptr;
  return it->second;
}

HostContextPool& HostContextPool::instance() {
  static auto* pool = new HostContextPool();
  return *pool;
}

std::optional<uint8_t> HostContextPool::AllocateForHostContext(HostContext* context) {
  std::lock_guard<std::mutex> lock(mu_);
  for (int index = 0; index < kCapacity; ++index) {
    if (contexts_[index].load(std::memory_order_relaxed) == nullptr) {
      contexts_[index].store(context, std::memory_order_release);
      return static_cast<uint8_t>(index);
    }
  }
  return std::nullopt;
}

void HostContextPool::FreeHostContext(HostContext* context) {
  std::lock_guard<std::mutex> lock(mu_);
  std::atomic<HostContext*>& slot = contexts_[context->instance_index()];
  if (slot.load(std::memory_order_relaxed) == context) slot.store(nullptr, std::memory_order_release);
}

}  // namespace vevo
