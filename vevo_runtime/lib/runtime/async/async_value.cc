#include "vevo_runtime/lib/runtime/async/async_value.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "runa/platform/port.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/async/chain.h"

namespace runa {
namespace internal {

void* AllocateAsyncValue(size_t size, size_t alignment) {
  void* memory = port::AlignedMalloc(size, static_cast<int>(alignment));
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

void FreeAsyncValue(void* memory) { port::AlignedFree(memory); }

}  // namespace internal

namespace {

// The runtime's own payload types are registered at load.
[[maybe_unused]] const uint16_t kErrorTypeId = ErrorAsyncValue::TypeId();
[[maybe_unused]] const uint16_t kChainTypeId = internal::ConcreteAsyncValue<Chain>::TypeId();

}  // namespace

internal::ConcurrentVector<AsyncValue::TypeInfo>& AsyncValue::GetTypeInfoTableSingleton() {
  static auto* table = new internal::ConcurrentVector<TypeInfo>(64);
  return *table;
}

uint16_t AsyncValue::CreateTypeInfoAndReturnTypeIdImpl(const TypeInfo& type_info) {
  size_t index = GetTypeInfoTableSingleton().emplace_back(type_info);
  if (index >= std::numeric_limits<uint16_t>::max()) {
    // Ids are 16 bits wide; a wrapped id would pick another type's entry.
    std::fprintf(stderr, "async value type table is full (%zu payload types)\n", index + 1);
    std::abort();
  }
  return static_cast<uint16_t>(index + 1);
}

const AsyncValue::TypeInfo& AsyncValue::GetTypeInfo() const {
  assert(type_id_ != 0 && "an unforwarded indirect value has no type entry");
  return GetTypeInfoTableSingleton()[type_id_ - 1];
}

void AsyncValue::DropRef() {
  if (!IsRefCounted()) return;
  // A count of 1 means the caller holds the only reference: the last drop
  // needs no atomic write.
  if (ref_count_.load(std::memory_order_acquire) != 1 &&
      ref_count_.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    return;
  }
  Destroy();
}

void AsyncValue::Destroy() {
  void* memory = this;
  if (IsIndirect()) {
    static_cast<IndirectAsyncValue*>(this)->~IndirectAsyncValue();
  } else {
    GetTypeInfo().destroy(this);
  }
  internal::FreeAsyncValue(memory);
}

const absl::Status& AsyncValue::ErrorStatus() const {
  static const absl::Status* const ok = new absl::Status();
  if (!HasError()) return *ok;
  const AsyncValue* value = Resolve();
  return *value->GetTypeInfo().get_error(value);
}

void AsyncValue::NotifyAvailable(State available_state) {
  assert(available_state == State::kConcrete || available_state == State::kError);
  // One exchange publishes the payload and detaches the waiter list.
  WaitersAndState old(waiters_and_state_.exchange(WaitersAndState(nullptr, available_state).raw(),
                                                  std::memory_order_acq_rel));
  assert(!old.IsAvailable() && "an async value became available twice");
  RunWaiters(old.waiter());
}

void AsyncValue::RunWaiters(NotifierListNode* head) {
  while (head != nullptr) {
    NotifierListNode* next = head->next;
    head->notification();
    delete head;  // releases the waiter's captures right after it ran
    head = next;
  }
}

void AsyncValue::WhenReady(absl::AnyInvocable<void()> waiter) {
  WaitersAndState observed = LoadWaitersAndState();
  if (observed.IsAvailable()) {
    waiter();
    return;
  }
  EnqueueWaiter(std::move(waiter), observed);
}

void AsyncValue::EnqueueWaiter(absl::AnyInvocable<void()> waiter, WaitersAndState observed) {
  if (observed.IsAvailable()) {
    waiter();
    return;
  }
  auto* node = new NotifierListNode(std::move(waiter));
  node->next = observed.waiter();
  uint64_t expected = observed.raw();
  while (!waiters_and_state_.compare_exchange_weak(expected, WaitersAndState(node, observed.state()).raw(),
                                                   std::memory_order_acq_rel, std::memory_order_acquire)) {
    WaitersAndState current(expected);
    if (current.IsAvailable()) {
      // Published while we were pushing: nobody else will run this waiter.
      node->notification();
      delete node;
      return;
    }
    node->next = current.waiter();
    observed = current;
  }
}

void AsyncValue::SetError(absl::Status status) {
  if (IsReady()) return;
  if (IsIndirect()) {
    static_cast<IndirectAsyncValue*>(this)->ForwardTo(MakeErrorAsyncValueRef(std::move(status)));
  } else {
    GetTypeInfo().set_error(this, std::move(status));
  }
}

void IndirectAsyncValue::ForwardTo(RCReference<AsyncValue> target) {
  assert(target && target.get() != this && "an indirect value needs another value to forward to");
  WaitersAndState target_word = target->LoadWaitersAndState();
  if (target_word.IsAvailable()) {
    // An available indirect value points at a value that is not indirect, so
    // one step collapses any chain.
    if (target->IsIndirect()) target = TakeRef(static_cast<IndirectAsyncValue*>(target.get())->target());
    AsyncValue* expected = nullptr;
    if (!target_.compare_exchange_strong(expected, target.get(), std::memory_order_acq_rel)) {
      return;  // forwarded already (or set to an error first): drop the reference
    }
    AsyncValue* resolved = target.release();
    type_id_ = resolved->type_id_;
    NotifyAvailable(target_word.state());
    return;
  }

  // Pending target: finish forwarding when it becomes available. The closure
  // keeps this value and the target alive until then.
  AsyncValue* pending = target.get();
  absl::AnyInvocable<void()> forward = [self = TakeRef(this), target = std::move(target)]() mutable {
    self->ForwardTo(std::move(target));
  };
  WaitersAndState observed = pending->LoadWaitersAndState();
  if (observed.IsAvailable()) {
    forward();
    return;
  }
  pending->EnqueueWaiter(std::move(forward), observed);
}

RCReference<IndirectAsyncValue> MakeIndirectAsyncValue() { return FormRef(new IndirectAsyncValue()); }

RCReference<ErrorAsyncValue> MakeErrorAsyncValueRef(absl::Status status) {
  return FormRef(new ErrorAsyncValue(ErrorAsyncValue::ErrorPayload{}, std::move(status)));
}

RCReference<ErrorAsyncValue> MakeErrorAsyncValueRef(std::string_view message) {
  return MakeErrorAsyncValueRef(absl::InternalError(absl::string_view(message.data(), message.size())));
}

}  // namespace runa
