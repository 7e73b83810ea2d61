/*
 * Checks what a host context owns and how it is torn down: its host device, shared contexts, work
 * queue, and its slot in the process-wide pool. Each live context occupies one pool slot, found by
 * an 8-bit index, and gives it back when destroyed. The pool tests therefore depend on the order
 * in which contexts are made and freed. They compare indices with each other and do not assume
 * that slot 0 is free.
 */
#include "vevo_runtime/lib/runtime/host/host_context.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "gtest/gtest.h"
#include "vevo_runtime/lib/runtime/host/device.h"
#include "vevo_runtime/lib/runtime/host/host_allocator.h"

namespace vevo {
namespace {

// Drops all diagnostics. Each host made here holds a pool slot until it is destroyed.
std::unique_ptr<HostContext> MakeHost(llvm::StringRef device = HostContext::kDefaultHostDeviceName) {
  return std::make_unique<HostContext>([](const DecodedDiagnostic&) {}, CreateMallocAllocator(),
                                       CreateSingleThreadedWorkQueue(), device);
}

TEST(HostContext, HasOnlyTheHostDevice) {
  auto host = MakeHost();
  runa::RCReference<Device> cpu = host->GetDeviceRef("CPU:0");
  ASSERT_TRUE(cpu);
  EXPECT_EQ(cpu.get(), &host->GetHostDevice());
  EXPECT_EQ(cpu->name(), "CPU:0");
  EXPECT_EQ(cpu->type().name(), "cpu");
  // Device types are compared by address, so the device has to refer to the one registered object.
  EXPECT_EQ(&cpu->type(), DeviceTraits<CpuDevice>::kDeviceType);
  EXPECT_FALSE(host->GetDeviceRef("CPU:1"));
  EXPECT_FALSE(host->GetDeviceRef("GPU:0"));
  EXPECT_EQ(host->GetHostDeviceRef().get(), &host->GetHostDevice());

  auto other = MakeHost("CPU:1");
  EXPECT_EQ(other->GetDeviceRef("CPU:1").get(), &other->GetHostDevice());
  EXPECT_FALSE(other->GetDeviceRef("CPU:0"));
}

TEST(HostContext, ResetHostDeviceAdoptsTheGivenReference) {
  auto host = MakeHost();
  runa::RCReference<CpuDevice> replacement = runa::MakeRef<CpuDevice>("CPU:7");
  // release() hands over one counted reference, which the host adopts without adding another. The
  // count of 2 below is `replacement` plus the host.
  host->ResetHostDevice(replacement.CopyRef().release());
  EXPECT_EQ(&host->GetHostDevice(), replacement.get());
  EXPECT_EQ(replacement->NumRef(), 2u);
  EXPECT_EQ(host->GetDeviceRef("CPU:7").get(), replacement.get());  // the host device's fast path
  EXPECT_TRUE(host->GetDeviceRef("CPU:0"));  // the map is unchanged
}

TEST(DeviceTypes, StaticRegistry) {
  EXPECT_EQ(&GetStaticDeviceType("cpu"), DeviceTraits<CpuDevice>::kDeviceType);
  // An unknown name gives a shared placeholder type, not a null, so the result can be used
  // directly.
  EXPECT_EQ(&GetStaticDeviceType("gpu"), DeviceType::kUnknownDeviceType);
  EXPECT_EQ(GetStaticDeviceType("gpu").name(), "Unknown");

  DeviceTypeRegistry registry;
  // A new registry starts empty and does not know even "cpu", which the static one has.
  EXPECT_EQ(&registry.GetDeviceType("cpu"), DeviceType::kUnknownDeviceType);
  const DeviceType& first = registry.RegisterDeviceType("tpu");
  registry.RegisterDeviceType("tpu");  // no check for an equal name
  // With two equal names the lookup finds the earlier entry, and the reference to it has stayed
  // valid across the second registration.
  EXPECT_EQ(&registry.GetDeviceType("tpu"), &first);
}

TEST(HostContextPool, SlotsAreTakenLowestFirstAndReused) {
  auto first = MakeHost();
  auto second = MakeHost();
  const uint8_t first_index = first->instance_index();
  EXPECT_GT(second->instance_index(), first_index);
  EXPECT_EQ(HostContextPool::instance().GetHostContextByIndex(first_index), first.get());
  EXPECT_EQ(HostContextPtr(second.get()).get(), second.get());
  first.reset();
  EXPECT_EQ(HostContextPool::instance().GetHostContextByIndex(first_index), nullptr);
  // The second host still holds its higher slot, so the slot freed by the first is the lowest one
  // available.
  auto third = MakeHost();
  EXPECT_EQ(third->instance_index(), first_index);
}

TEST(HostContextPool, RefusesTheContextPast256) {
  std::vector<std::unique_ptr<HostContext>> hosts;
  bool refused = false;
  // One attempt more than the capacity has to fail. Other live contexts would only make the
  // refusal come earlier, hence the upper bound on hosts.size() below.
  for (int i = 0; i < HostContextPool::kCapacity + 1 && !refused; ++i) {
    try {
      hosts.push_back(MakeHost());
    } catch (const HostContextPoolExhausted& e) {
      EXPECT_STREQ(e.what(), "too many live host contexts");
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_LE(hosts.size(), static_cast<size_t>(HostContextPool::kCapacity));
  // Every slot is held by a live context; freeing one makes room again.
  const uint8_t freed = hosts[10]->instance_index();
  hosts.erase(hosts.begin() + 10);
  auto again = MakeHost();
  EXPECT_EQ(again->instance_index(), freed);
}

TEST(HostContextPool, AConstructorThatThrowsLeavesNoSlotTaken) {
  // The temporary host is destroyed at the end of this statement, so the slot is free again.
  const uint8_t lowest = MakeHost()->instance_index();  // the lowest free slot, free again
  // A name longer than any string can be makes the host device's constructor throw; the
  // length check comes before any byte is read.
  const char byte = 'x';
  const llvm::StringRef too_long(&byte, std::numeric_limits<size_t>::max() - 1);
  EXPECT_THROW(MakeHost(too_long), std::length_error);
  // C++ does not run the destructor of an object whose constructor throws, so the slot has to be
  // released some other way.
  EXPECT_EQ(HostContextPool::instance().GetHostContextByIndex(lowest), nullptr);
  EXPECT_EQ(MakeHost()->instance_index(), lowest);
}

// Counts its destruction through a pointer, so the counter must outlive the host that owns the
// object.
struct CountedShared : SharedContext {
  explicit CountedShared(int* destroyed) : destroyed(destroyed) {}
  ~CountedShared() override { ++*destroyed; }
  int* destroyed;
};

TEST(HostContext, SharedContextsAreMadeOncePerId) {
  int made = 0;
  int destroyed = 0;
  {
    auto host = MakeHost();
    auto factory = [&](HostContext* owner) -> std::unique_ptr<SharedContext> {
      EXPECT_EQ(owner, host.get());
      ++made;
      return std::make_unique<CountedShared>(&destroyed);
    };
    SharedContext* a = host->GetOrCreateSharedContext(3, factory);
    EXPECT_EQ(host->GetOrCreateSharedContext(3, factory), a);
    // 255 is the highest id with a slot.
    SharedContext* b = host->GetOrCreateSharedContext(255, factory);
    EXPECT_NE(a, b);
    EXPECT_EQ(made, 2);
    // Ids outside 0..255 have no slot.
    EXPECT_EQ(host->GetOrCreateSharedContext(256, factory), nullptr);
    EXPECT_EQ(host->GetOrCreateSharedContext(-1, factory), nullptr);
    // The factory is not called for a refused id, so nothing is made and then lost.
    EXPECT_EQ(made, 2);
  }
  EXPECT_EQ(destroyed, 2);
}

TEST(HostContext, DestructionRunsQueuedTasksFirst) {
  // Declared outside the block because the tasks write to it while the host is being destroyed.
  std::vector<int> ran;
  {
    auto host = MakeHost();
    host->work_queue().AddTask([&] { ran.push_back(1); });
    host->work_queue().AddTask([&] { ran.push_back(2); });
  }
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(HostContext, ForwardsToItsParts) {
  int reports = 0;
  // An OK status would add 100, so a total of 1 means exactly one report, and that it carried an
  // error.
  HostContext host([&](const DecodedDiagnostic& d) { reports += d.status.ok() ? 100 : 1; },
                   CreateMallocAllocator(), CreateSingleThreadedWorkQueue());
  host.EmitError(DecodedDiagnostic(absl::InternalError("x")));
  EXPECT_EQ(reports, 1);
  void* block = host.AllocateBytes(100, 64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
  host.DeallocateBytes(block, 0);  // the size is ignored
  EXPECT_NE(host.GetTimerQueue(), nullptr);
  EXPECT_EQ(host.work_queue().name(), "single-threaded");
}

}  // namespace
}  // namespace vevo
