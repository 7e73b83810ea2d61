/*
 * Pins down the contract of async values: how references are counted, when waiters run, how an
 * indirect value resolves, and how errors and payload types are recorded. The common path makes an
 * indirect value, hangs waiters on it, resolves it through `ForwardTo` or `SetError`, then reads
 * state, payload and counts. Exact `NumRef` values reveal a reference that is leaked or dropped
 * twice, and `Counted::live` shows when payloads die. Tests using `Counted` share that counter, so
 * each must leave it at zero.
 */
#include "vevo_runtime/lib/runtime/async/async_value.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "gtest/gtest.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace runa {
namespace {

using State = AsyncValue::State;

// A payload that counts its live instances.
struct Counted {
  // Atomic because the last reference, and with it the payload, may be dropped on any thread.
  static inline std::atomic<int> live{0};
  explicit Counted(int v) : value(v) { ++live; }
  Counted(const Counted& other) : value(other.value) { ++live; }
  ~Counted() { --live; }
  int value;
};

TEST(ConcreteAsyncValue, IsAvailableAtBirthWithItsPayload) {
  AsyncValueRef<std::string> value = MakeAvailableAsyncValueRef<std::string>(5, 'x');
  EXPECT_TRUE(value.IsReady());
  EXPECT_FALSE(value.HasError());
  EXPECT_EQ(value.GetAsyncValue()->state(), State::kConcrete);
  EXPECT_EQ(*value, "xxxxx");
  EXPECT_TRUE(value.ErrorStatus().ok());
  EXPECT_EQ(value.GetAsyncValue()->type_id(), internal::ConcreteAsyncValue<std::string>::TypeId());
  // Set at load by the static initialiser of this file.
  EXPECT_EQ(internal::ConcreteAsyncValue<std::string>::concrete_type_id_,
            internal::ConcreteAsyncValue<std::string>::TypeId());
  EXPECT_NE(internal::ConcreteAsyncValue<std::string>::TypeId(), internal::ConcreteAsyncValue<int>::TypeId());

  // The payload slot sits on its own 64-byte line of a 64-aligned object.
  auto* raw = value.GetAsyncValue();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(raw) % 64, 0u);
  // The payload starts at byte 64, so one of up to 64 bytes with ordinary alignment makes the
  // object 64 + 64 = 128 bytes.
  EXPECT_EQ(reinterpret_cast<const char*>(&value.get()) - reinterpret_cast<const char*>(raw), 64);
  EXPECT_EQ(sizeof(internal::ConcreteAsyncValue<Chain>), 128u);
  EXPECT_EQ(sizeof(internal::ConcreteAsyncValue<std::string>), 128u);
}

TEST(ConcreteAsyncValue, OverAlignedPayloadsKeepTheirAlignment) {
  struct alignas(128) Wide {
    int v;
  };
  auto value = MakeAvailableAsyncValueRef<Wide>(Wide{3});
  // A payload aligned to 128 raises the alignment of the object around it, so the allocation has
  // to honour more than the usual 64.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&value.get()) % 128, 0u);
  EXPECT_EQ(value->v, 3);
}

// Follows the count through one life: 1 at birth, 2 with a copy, still 2 after a move, 3 with a
// bare `AddRef`, then back to 1. The end of the block drops the last reference and the payload
// goes with it.
TEST(AsyncValueRefCount, LastDropDestroysThePayloadOnce) {
  ASSERT_EQ(Counted::live.load(), 0);
  {
    AsyncValueRef<Counted> value = MakeAvailableAsyncValueRef<Counted>(7);
    AsyncValue* raw = value.GetAsyncValue();
    EXPECT_EQ(raw->NumRef(), 1u);
    RCReference<AsyncValue> copy = value.CopyRCRef();
    EXPECT_EQ(raw->NumRef(), 2u);
    RCReference<AsyncValue> moved = std::move(copy);
    EXPECT_EQ(copy.get(), nullptr);
    EXPECT_EQ(raw->NumRef(), 2u);
    raw->AddRef();
    EXPECT_EQ(raw->NumRef(), 3u);
    raw->DropRef();
    moved.reset();
    EXPECT_EQ(raw->NumRef(), 1u);
    EXPECT_EQ(Counted::live.load(), 1);
    EXPECT_EQ(value->value, 7);
  }
  EXPECT_EQ(Counted::live.load(), 0);
}

TEST(AsyncValueRefCount, DropsFromManyThreads) {
  AsyncValueRef<Counted> value = MakeAvailableAsyncValueRef<Counted>(1);
  // Takes the first reference out of both owners, so nothing drops it automatically and the final
  // `DropRef` below has to.
  AsyncValue* raw = value.ReleaseRCRef().release();
  constexpr int kThreads = 4, kRefsPerThread = 1000;
  // The extra references are all added before a thread starts: 1 + 4 * 1000 = 4001, and 4000 drops
  // leave 1.
  for (int i = 0; i < kThreads * kRefsPerThread; ++i) raw->AddRef();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([raw] {
      for (int i = 0; i < kRefsPerThread; ++i) raw->DropRef();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(raw->NumRef(), 1u);
  EXPECT_EQ(Counted::live.load(), 1);
  raw->DropRef();
  EXPECT_EQ(Counted::live.load(), 0);
}

TEST(AsyncValueWaiters, RunAtOnceOnAnAvailableValue) {
  auto value = MakeAvailableAsyncValueRef<int>(1);
  std::thread::id ran_on;
  value.GetAsyncValue()->WhenReady([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(AsyncValueWaiters, RunInReverseOrderOfRegistration) {
  RCReference<IndirectAsyncValue> indirect = MakeIndirectAsyncValue();
  std::vector<int> order;
  // Waiters 1, 2 and 3 come out as 3, 2, 1, so code must not count on registration order.
  for (int i = 1; i <= 3; ++i) indirect->WhenReady([&order, i] { order.push_back(i); });
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(indirect->IsReady());
  indirect->ForwardTo(MakeAvailableAsyncValueRef<int>(9));
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  // A waiter added afterwards runs at once.
  indirect->WhenReady([&order] { order.push_back(4); });
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 4}));
}

TEST(AsyncValueWaiters, CapturesAreReleasedRightAfterRunning) {
  RCReference<IndirectAsyncValue> indirect = MakeIndirectAsyncValue();
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> weak = token;
  // The closure becomes the only owner of the token. `indirect` outlives the last check, so an
  // expired `weak` means that the waiter itself was destroyed, not the value that stored it.
  indirect->WhenReady([token = std::move(token)] {});
  EXPECT_FALSE(weak.expired());
  indirect->ForwardTo(MakeAvailableAsyncValueRef<Chain>());
  EXPECT_TRUE(weak.expired());
}

// Races registration against resolution. A waiter added before the value is ready runs on the
// producer thread, a later one runs at once on this thread; none may be lost or run twice, so each
// round must count exactly 200. The 100 rounds give the threads many chances to interleave
// differently.
TEST(AsyncValueWaiters, ValueMadeAvailableWhileWaitersAreAddedRunsEachOnce) {
  constexpr int kWaiters = 200;
  for (int iteration = 0; iteration < 100; ++iteration) {
    RCReference<IndirectAsyncValue> indirect = MakeIndirectAsyncValue();
    std::atomic<int> runs{0}, bad_payloads{0};
    std::thread producer([target = indirect] { target->ForwardTo(MakeAvailableAsyncValueRef<int>(42)); });
    for (int i = 0; i < kWaiters; ++i) {
      AsyncValue* raw = indirect.get();
      raw->WhenReady([&, raw] {
        if (!raw->IsReady() || raw->Payload<int>() != 42) bad_payloads.fetch_add(1);
        runs.fetch_add(1);
      });
    }
    producer.join();
    EXPECT_EQ(runs.load(), kWaiters);
    EXPECT_EQ(bad_payloads.load(), 0);
  }
}

TEST(IndirectAsyncValue, ForwardsToAnAvailableValue) {
  RCReference<IndirectAsyncValue> indirect = MakeIndirectAsyncValue();
  EXPECT_EQ(indirect->state(), State::kUnconstructed);
  // Type id 0 means that no payload type is known yet.
  EXPECT_EQ(indirect->type_id(), 0);
  EXPECT_EQ(indirect->target(), nullptr);
  AsyncValueRef<Counted> concrete = MakeAvailableAsyncValueRef<Counted>(5);
  indirect->ForwardTo(concrete.CopyRCRef());
  EXPECT_TRUE(indirect->IsReady());
  EXPECT_EQ(indirect->state(), State::kConcrete);
  EXPECT_EQ(indirect->type_id(), concrete.GetAsyncValue()->type_id());
  EXPECT_EQ(indirect->target(), concrete.GetAsyncValue());
  EXPECT_EQ(indirect->Payload<Counted>().value, 5);
  EXPECT_EQ(concrete.GetAsyncValue()->NumRef(), 2u);
  // Dropping the indirect value drops exactly one reference of its target.
  indirect.reset();
  EXPECT_EQ(concrete.GetAsyncValue()->NumRef(), 1u);
  EXPECT_EQ(Counted::live.load(), 1);
}

TEST(IndirectAsyncValue, ForwardingToAForwardedIndirectValueSkipsIt) {
  AsyncValueRef<int> v = MakeAvailableAsyncValueRef<int>(11);
  RCReference<IndirectAsyncValue> a = MakeIndirectAsyncValue();
  RCReference<IndirectAsyncValue> b = MakeIndirectAsyncValue();
  b->ForwardTo(v.CopyRCRef());
  a->ForwardTo(std::move(b));  // hands over the only reference of b, which dies here
  EXPECT_EQ(a->target(), v.GetAsyncValue());
  EXPECT_EQ(a->Payload<int>(), 11);
  // v holds its own reference and a's; none is left from b.
  EXPECT_EQ(v.GetAsyncValue()->NumRef(), 2u);
}

// Links a to b and b to c while nothing is ready, then resolves only `c`. The result must reach
// `b` and `a`, and both must end up pointing at `v` itself rather than at the next link.
TEST(IndirectAsyncValue, ChainsCollapseWhenThePendingTargetResolves) {
  RCReference<IndirectAsyncValue> a = MakeIndirectAsyncValue();
  RCReference<IndirectAsyncValue> b = MakeIndirectAsyncValue();
  RCReference<IndirectAsyncValue> c = MakeIndirectAsyncValue();
  std::vector<std::string> seen;
  a->WhenReady([&] { seen.push_back("a"); });
  a->ForwardTo(b);
  b->WhenReady([&] { seen.push_back("b"); });
  b->ForwardTo(c);
  EXPECT_FALSE(a->IsReady());
  EXPECT_FALSE(b->IsReady());
  AsyncValueRef<std::string> v = MakeAvailableAsyncValueRef<std::string>("done");
  c->ForwardTo(v.CopyRCRef());
  EXPECT_TRUE(a->IsReady());
  EXPECT_EQ(a->state(), State::kConcrete);
  EXPECT_EQ(a->type_id(), v.GetAsyncValue()->type_id());
  EXPECT_EQ(a->target(), v.GetAsyncValue());  // not b or c
  EXPECT_EQ(b->target(), v.GetAsyncValue());
  EXPECT_EQ(a->Payload<std::string>(), "done");
  EXPECT_EQ(seen.size(), 2u);
  // Only the test holds b and c now; the forwarding closures are gone.
  EXPECT_EQ(b->NumRef(), 1u);
  EXPECT_EQ(c->NumRef(), 1u);
  // `a` holds its own reference to `v`, so the links in between can go.
  b.reset();
  c.reset();
  EXPECT_EQ(a->Payload<std::string>(), "done");
}

TEST(IndirectAsyncValue, ForwardingCompletesOnTheProducerThread) {
  RCReference<IndirectAsyncValue> a = MakeIndirectAsyncValue();
  RCReference<IndirectAsyncValue> b = MakeIndirectAsyncValue();
  a->ForwardTo(b);
  std::thread::id ran_on;
  // This waiter sits on `a`, which nobody resolves directly; resolving `b` has to run it, on the
  // thread that does so.
  a->WhenReady([&] { ran_on = std::this_thread::get_id(); });
  std::thread::id producer_id;
  std::thread producer([&] {
    producer_id = std::this_thread::get_id();
    b->ForwardTo(MakeAvailableAsyncValueRef<int>(1));
  });
  producer.join();
  EXPECT_EQ(ran_on, producer_id);
  EXPECT_EQ(a->Payload<int>(), 1);
}

// The first `ForwardTo` wins. The second call still consumes the reference it is given and must
// drop it; a count of 2 on `second` would mean a leak.
TEST(IndirectAsyncValue, IsForwardedAtMostOnce) {
  RCReference<IndirectAsyncValue> indirect = MakeIndirectAsyncValue();
  AsyncValueRef<int> first = MakeAvailableAsyncValueRef<int>(1);
  AsyncValueRef<int> second = MakeAvailableAsyncValueRef<int>(2);
  indirect->ForwardTo(first.CopyRCRef());
  indirect->ForwardTo(second.CopyRCRef());
  EXPECT_EQ(indirect->Payload<int>(), 1);
  EXPECT_EQ(second.GetAsyncValue()->NumRef(), 1u);  // the second reference was dropped
}

TEST(AsyncValueErrors, MessageFormHasCodeInternal) {
  RCReference<ErrorAsyncValue> error = MakeErrorAsyncValueRef("KeyError: 'a'");
  EXPECT_TRUE(error->IsReady());
  EXPECT_TRUE(error->HasError());
  EXPECT_EQ(error->state(), State::kError);
  // A bare message carries no code, so it gets kInternal; the status form below keeps the code it
  // was given.
  EXPECT_EQ(error->ErrorStatus().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(error->ErrorStatus().message(), "KeyError: 'a'");
  EXPECT_EQ(error->type_id(), ErrorAsyncValue::TypeId());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(error.get()) % 64, 0u);

  RCReference<ErrorAsyncValue> cancelled = MakeErrorAsyncValueRef(absl::CancelledError("Cancelled"));
  EXPECT_EQ(cancelled->ErrorStatus(), absl::CancelledError("Cancelled"));
}

TEST(AsyncValueErrors, SetErrorOnAnUnforwardedIndirectValue) {
  RCReference<IndirectAsyncValue> indirect = MakeIndirectAsyncValue();
  bool ran = false;
  indirect->WhenReady([&] { ran = true; });
  indirect->SetError(absl::InvalidArgumentError("bad"));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(indirect->IsReady());
  EXPECT_TRUE(indirect->HasError());
  // The indirect value now reports the type id of an error value, just as it reports its target's
  // id after `ForwardTo`.
  EXPECT_EQ(indirect->type_id(), ErrorAsyncValue::TypeId());
  EXPECT_EQ(indirect->ErrorStatus(), absl::InvalidArgumentError("bad"));
}

TEST(AsyncValueErrors, ErrorsTravelThroughForwarding) {
  RCReference<IndirectAsyncValue> a = MakeIndirectAsyncValue();
  RCReference<IndirectAsyncValue> b = MakeIndirectAsyncValue();
  a->ForwardTo(b);
  b->ForwardTo(MakeErrorAsyncValueRef("boom"));
  EXPECT_TRUE(a->HasError());
  EXPECT_EQ(a->ErrorStatus().message(), "boom");
  EXPECT_FALSE(a->target()->IsIndirect());
}

// Covers three ways of being ready: concrete, error and forwarded. In each a late `SetError` is
// ignored, so a reader that saw the value ready can rely on what it read.
TEST(AsyncValueErrors, AvailableValuesNeverChange) {
  AsyncValueRef<std::string> value = MakeAvailableAsyncValueRef<std::string>("kept");
  value.SetError(absl::InternalError("late"));
  EXPECT_FALSE(value.HasError());
  EXPECT_EQ(*value, "kept");

  RCReference<ErrorAsyncValue> error = MakeErrorAsyncValueRef("first");
  error->SetError(absl::InternalError("second"));
  EXPECT_EQ(error->ErrorStatus().message(), "first");

  RCReference<IndirectAsyncValue> indirect = MakeIndirectAsyncValue();
  indirect->ForwardTo(MakeAvailableAsyncValueRef<int>(3));
  indirect->SetError(absl::InternalError("late"));
  EXPECT_FALSE(indirect->HasError());
  EXPECT_EQ(indirect->Payload<int>(), 3);
}

TEST(AsyncValueErrors, SetErrorWinsOverAForwardingStillPending) {
  // A kernel forwards its indirect result to a pending value, then reports an
  // error: the result stays the error when the pending value resolves later.
  RCReference<IndirectAsyncValue> result = MakeIndirectAsyncValue();
  RCReference<IndirectAsyncValue> pending = MakeIndirectAsyncValue();
  result->ForwardTo(pending);
  // Resolves `result` while its forwarding still waits on `pending`; when that fires later, it
  // must leave `result` alone and keep no reference to the late value.
  result->SetError(absl::InternalError("kernel failed"));
  EXPECT_TRUE(result->HasError());
  AsyncValueRef<int> late = MakeAvailableAsyncValueRef<int>(5);
  pending->ForwardTo(late.CopyRCRef());
  EXPECT_TRUE(result->HasError());
  EXPECT_EQ(result->ErrorStatus().message(), "kernel failed");
  EXPECT_EQ(late.GetAsyncValue()->NumRef(), 2u);  // its own and pending's; none from result
  EXPECT_EQ(result->NumRef(), 1u);
}

// Payload types registered only by this test, one type id each.
template <int N>
struct Numbered {
  int value = N;
};

template <int... Ns>
std::vector<uint16_t> TypeIdsOf(std::integer_sequence<int, Ns...>) {
  // A braced list is evaluated left to right, so `ids[n]` belongs to `Numbered<n>` and the last
  // one to `Numbered<79>`.
  return {internal::ConcreteAsyncValue<Numbered<Ns>>::TypeId()...};
}

TEST(AsyncValueTypeTable, EveryPayloadTypeGetsItsOwnEntry) {
  std::vector<uint16_t> ids = TypeIdsOf(std::make_integer_sequence<int, 80>());
  // Sorting puts equal ids side by side, where `std::unique` finds them; it works on a copy
  // because `ids.back()` is used below in the original order.
  std::vector<uint16_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (uint16_t id : ids) {
    // Ids count from 1, so id n names entry n - 1 and the largest id equals the table's size.
    EXPECT_GT(id, 0);
    EXPECT_LE(id, AsyncValue::GetTypeInfoTableSingleton().size());
  }
  auto value = MakeAvailableAsyncValueRef<Numbered<79>>();
  EXPECT_EQ(value->value, 79);
  EXPECT_EQ(value.GetAsyncValue()->type_id(), ids.back());
}

// Takes a pointer to an entry before the growth, adds 300 entries while another thread keeps
// looking one up, then checks that the old entries still answer the same. `GetTypeInfo` returns an
// entry by reference, so growth must not invalidate entries already handed out.
TEST(AsyncValueTypeTable, GrowthKeepsEarlierEntriesValid) {
  auto& table = AsyncValue::GetTypeInfoTableSingleton();
  AsyncValueRef<Counted> early = MakeAvailableAsyncValueRef<Counted>(1);
  RCReference<ErrorAsyncValue> error = MakeErrorAsyncValueRef("early");
  const AsyncValue::TypeInfo* early_entry = &early.GetAsyncValue()->GetTypeInfo();
  const AsyncValue::TypeInfo early_copy = *early_entry;
  const AsyncValue::TypeInfo chain_entry = table[internal::ConcreteAsyncValue<Chain>::TypeId() - 1];

  // Concurrent lookups while the table grows through several backing arrays.
  std::atomic<bool> done{false};
  std::atomic<int> mismatches{0};
  std::thread reader([&] {
    while (!done.load(std::memory_order_acquire)) {
      const AsyncValue::TypeInfo& entry = early.GetAsyncValue()->GetTypeInfo();
      if (entry.destroy != early_copy.destroy || entry.get_error != early_copy.get_error) mismatches.fetch_add(1);
    }
  });
  size_t before = table.size();
  const AsyncValue::TypeInfo filler = AsyncValue::MakeTypeInfo<internal::ConcreteAsyncValue<Numbered<-1>>>();
  for (size_t i = 0; i < 300; ++i) {
    uint16_t id = AsyncValue::CreateTypeInfoAndReturnTypeIdImpl(filler);
    // Identical entries still get ids of their own, in sequence: with 90 entries before, the first
    // new id is 91. This holds only while nothing else registers a type.
    EXPECT_EQ(id, before + i + 1);
  }
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(mismatches.load(), 0);

  // The pointer obtained before the growth still reads the same entry.
  EXPECT_EQ(early_entry->destroy, early_copy.destroy);
  EXPECT_EQ(early_entry->has_data, early_copy.has_data);
  EXPECT_EQ(early.GetAsyncValue()->GetTypeInfo().destroy, early_copy.destroy);
  EXPECT_EQ(table[internal::ConcreteAsyncValue<Chain>::TypeId() - 1].destroy, chain_entry.destroy);
  EXPECT_EQ(error->ErrorStatus().message(), "early");
  // Values of earlier types are still made and destroyed through their entries.
  { auto again = MakeAvailableAsyncValueRef<Counted>(2); }
  auto chain = MakeAvailableAsyncValueRef<Chain>();
  EXPECT_TRUE(chain.IsReady());
  // `again` died with its block, which leaves `early` as the only live payload.
  EXPECT_EQ(Counted::live.load(), 1);
}

// ReferenceCounted objects.
struct Resource : ReferenceCounted<Resource> {
  explicit Resource(int* destroyed) : destroyed(destroyed) {}
  ~Resource() { ++*destroyed; }
  // Points at a counter in the test, which must outlive the object because the destructor writes
  // to it.
  int* destroyed;
};

TEST(ReferenceCounted, LastReferenceDestroysTheObjectOnce) {
  int destroyed = 0;
  {
    RCReference<Resource> first = MakeRef<Resource>(&destroyed);
    EXPECT_EQ(first->NumRef(), 1u);
    RCReference<Resource> second = first;
    EXPECT_EQ(first->NumRef(), 2u);
    RCReference<Resource> third = TakeRef(first.get());
    EXPECT_EQ(first->NumRef(), 3u);
    // Assigning null builds an empty reference and swaps it in, so the temporary drops the old
    // one: the count goes from 3 to 2, and `reset` makes it 1.
    second = nullptr;
    third.reset();
    EXPECT_EQ(first->NumRef(), 1u);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace runa
