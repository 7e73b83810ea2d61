// Async values: the reference-counted cells that carry every value of the
// runtime between kernels.
//
// A value is either not yet available or available; an available value holds
// a typed payload or an error status and never changes again. Waiters attached
// to a pending value run once, when it becomes available. Three shapes exist:
// concrete values owning one payload of type T, indirect values that stand in
// for a result produced later and are forwarded to it, and error values.
// Operations that depend on the payload type go through a process-wide table
// with one entry per payload type.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_ASYNC_VALUE_H_
#define VEVO_RUNTIME_LIB_RUNTIME_ASYNC_VALUE_H_

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "absl/functional/any_invocable.h"
#include "absl/status/status.h"
#include "vevo_runtime/lib/runtime/support/concurrent_vector.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace runa {

class IndirectAsyncValue;

namespace internal {
template <typename T>
class ConcreteAsyncValue;

// Memory of every async value. Throws std::bad_alloc when the system cannot
// supply it, as a new-expression would.
void* AllocateAsyncValue(size_t size, size_t alignment);
void FreeAsyncValue(void* memory);
}  // namespace internal

// One waiter of a pending value. Nodes form a stack whose head is the waiter
// enqueued last; they are heap objects aligned to at least 8 bytes, so their
// addresses leave the two state bits of the waiters-and-state word free.
struct NotifierListNode {
  explicit NotifierListNode(absl::AnyInvocable<void()> notification)
      : notification(std::move(notification)) {}

  NotifierListNode* next = nullptr;
  absl::AnyInvocable<void()> notification;
};

class AsyncValue {
 public:
  enum class State : uint8_t {
    kUnconstructed = 0,  // no payload yet
    kConstructed = 1,    // payload present, not yet published
    kConcrete = 2,       // payload available
    kError = 3,          // error status available
  };

  enum class Kind : uint8_t { kConcrete = 0, kIndirect = 1 };

  // The atomic word of a value: bits 0-1 the state, bits 2-63 the address of
  // the first waiter node (0 when there is none).
  class WaitersAndState {
   public:
    explicit WaitersAndState(uint64_t raw) : raw_(raw) {}
    WaitersAndState(NotifierListNode* head, State state)
        : raw_(reinterpret_cast<uintptr_t>(head) | static_cast<uint64_t>(state)) {
      assert((reinterpret_cast<uintptr_t>(head) & kStateMask) == 0);
    }

    State state() const { return static_cast<State>(raw_ & kStateMask); }
    NotifierListNode* waiter() const {
      return reinterpret_cast<NotifierListNode*>(static_cast<uintptr_t>(raw_ & ~kStateMask));
    }
    // Concrete and error are the two states with bit 1 set.
    bool IsAvailable() const { return (raw_ & 2) != 0; }
    uint64_t raw() const { return raw_; }

   private:
    static constexpr uint64_t kStateMask = 3;
    uint64_t raw_;
  };

  // The operations of one payload type, in table order.
  struct TypeInfo {
    // Destroys the payload or the error status (not the memory).
    void (*destroy)(AsyncValue* value);
    // The status stored in the payload slot of a value in the error state.
    const absl::Status* (*get_error)(const AsyncValue* value);
    // Puts a value that is not yet available into the error state.
    void (*set_error)(AsyncValue* value, absl::Status status);
    // True while the state is constructed or concrete.
    bool (*has_data)(const AsyncValue* value);
  };

  AsyncValue(const AsyncValue&) = delete;
  AsyncValue& operator=(const AsyncValue&) = delete;

  void AddRef() {
    if (IsRefCounted()) ref_count_.fetch_add(1, std::memory_order_relaxed);
  }
  // Drops one reference; the last one destroys the payload and frees the value.
  void DropRef();
  uint32_t NumRef() const { return ref_count_.load(std::memory_order_acquire); }

  State state() const { return LoadWaitersAndState().state(); }
  bool IsReady() const { return LoadWaitersAndState().IsAvailable(); }
  bool HasError() const { return state() == State::kError; }

  Kind kind() const { return static_cast<Kind>(flags_ & kKindMask); }
  bool IsIndirect() const { return kind() == Kind::kIndirect; }
  bool IsRefCounted() const { return (flags_ & kRefCountedBit) != 0; }

  // 1-based index of the payload type's table entry; 0 on an indirect value
  // that has not been forwarded. A forwarded indirect value has its target's.
  uint16_t type_id() const { return type_id_; }

  // The payload of an available concrete value; an indirect value answers for
  // the value it has been forwarded to.
  template <typename T>
  T& Payload();
  template <typename T>
  const T& Payload() const;

  // The status of a value in the error state (indirect values answer for
  // their target); the OK status for any other value.
  const absl::Status& ErrorStatus() const;

  // Runs `waiter` now, on the calling thread, if the value is available;
  // otherwise it runs once on the thread that makes it available.
  void WhenReady(absl::AnyInvocable<void()> waiter);

  // Puts a value that is not yet available into the error state. An available
  // value never changes, so the call does nothing on one.
  void SetError(absl::Status status);

  // Publishes the final state (concrete or error) and runs the waiters.
  void NotifyAvailable(State available_state);

  // Pushes `waiter`, given the word the caller last observed. Runs the waiter
  // at once if the value turns out to be available.
  void EnqueueWaiter(absl::AnyInvocable<void()> waiter, WaitersAndState observed);

  // Runs and frees every node of a detached waiter list, head first.
  static void RunWaiters(NotifierListNode* head);

  WaitersAndState LoadWaitersAndState(std::memory_order order = std::memory_order_acquire) const {
    return WaitersAndState(waiters_and_state_.load(order));
  }

  const TypeInfo& GetTypeInfo() const;

  // Appends an entry to the type table and returns its type id.
  static uint16_t CreateTypeInfoAndReturnTypeIdImpl(const TypeInfo& type_info);
  template <typename Derived>
  static uint16_t CreateTypeInfoAndReturnTypeId() {
    return CreateTypeInfoAndReturnTypeIdImpl(MakeTypeInfo<Derived>());
  }
  // The type table: created on first use, never destroyed.
  static internal::ConcurrentVector<TypeInfo>& GetTypeInfoTableSingleton();

  // The entry of a concrete value type.
  template <typename Derived>
  static TypeInfo MakeTypeInfo();

  // Values live in memory from internal::AllocateAsyncValue, also when a
  // caller creates one with a new-expression.
  static void* operator new(size_t size) { return internal::AllocateAsyncValue(size, 8); }
  static void* operator new(size_t size, std::align_val_t alignment) {
    return internal::AllocateAsyncValue(size, static_cast<size_t>(alignment));
  }
  static void operator delete(void* memory) { internal::FreeAsyncValue(memory); }
  static void operator delete(void* memory, std::align_val_t) { internal::FreeAsyncValue(memory); }

 protected:
  AsyncValue(Kind kind, State state, bool is_refcounted, uint16_t type_id)
      : flags_(static_cast<uint8_t>(static_cast<uint8_t>(kind) | (is_refcounted ? kRefCountedBit : 0))),
        type_id_(type_id),
        waiters_and_state_(WaitersAndState(nullptr, state).raw()) {}
  ~AsyncValue() = default;

 private:
  friend class IndirectAsyncValue;

  static constexpr uint8_t kKindMask = 3;
  static constexpr uint8_t kRefCountedBit = 1 << 3;

  // Destroys the payload (or the link of an indirect value) and frees memory.
  void Destroy();
  // Follows forwarding links to the value that holds the payload or status.
  const AsyncValue* Resolve() const;

  std::atomic<uint32_t> ref_count_{1};
  uint8_t flags_;
  uint16_t type_id_;
  std::atomic<uint64_t> waiters_and_state_;
};

static_assert(sizeof(AsyncValue) == 16, "the header of an async value is 16 bytes");

// An indirect value: a placeholder for a result another computation produces
// later. It owns one reference to the value it has been forwarded to; after
// forwarding its state and type id are those of the target.
class IndirectAsyncValue : public AsyncValue {
 public:
  IndirectAsyncValue() : AsyncValue(Kind::kIndirect, State::kUnconstructed, /*is_refcounted=*/true, 0) {}

  // Forwards this value to `target`, consuming the reference. When the target
  // is pending, forwarding completes when it becomes available. A value is
  // forwarded at most once: later calls (and forwarding that completes after
  // `SetError`) only drop their reference.
  void ForwardTo(RCReference<AsyncValue> target);

  // The value this one has been forwarded to, never an indirect value once
  // this one is available; null before forwarding.
  AsyncValue* target() const { return target_.load(std::memory_order_acquire); }

 private:
  friend class AsyncValue;
  ~IndirectAsyncValue() {
    if (AsyncValue* target = target_.load(std::memory_order_relaxed)) target->DropRef();
  }

  std::atomic<AsyncValue*> target_{nullptr};
};

// Empty payload type of error values.
struct DummyValueForErrorAsyncValue {};

namespace internal {

// A concrete value: the header followed by one payload slot on its own
// 64-byte line. The slot holds the T while the state is constructed or
// concrete and a heap-allocated status while the state is error.
template <typename T>
class ConcreteAsyncValue : public AsyncValue {
 public:
  // Tags of the two constructors; both carry the is-refcounted flag.
  struct ConcretePayload {
    bool is_refcounted = true;
  };
  struct ErrorPayload {
    bool is_refcounted = true;
  };

  // A value in the concrete state holding T(args...).
  template <typename... Args>
  explicit ConcreteAsyncValue(ConcretePayload tag, Args&&... args)
      : AsyncValue(Kind::kConcrete, State::kConcrete, tag.is_refcounted, TypeId()) {
    static_cast<void>(&concrete_type_id_);  // registers T's entry at load
    new (&slot_.value) T(std::forward<Args>(args)...);
  }

  // A value in the error state holding `status`.
  ConcreteAsyncValue(ErrorPayload tag, absl::Status status)
      : AsyncValue(Kind::kConcrete, State::kError, tag.is_refcounted, TypeId()) {
    static_cast<void>(&concrete_type_id_);
    slot_.error = new absl::Status(std::move(status));
  }

  T& get() { return slot_.value; }
  const T& get() const { return slot_.value; }

  // T's type id, registered by the first caller in the process.
  static uint16_t TypeId() {
    static const uint16_t type_id = CreateTypeInfoAndReturnTypeId<ConcreteAsyncValue>();
    return type_id;
  }

  // T's type id, set at load time by a static initialiser in every
  // translation unit that creates values of T.
  static inline const uint16_t concrete_type_id_ = TypeId();

 private:
  friend class runa::AsyncValue;

  ~ConcreteAsyncValue() {
    switch (state()) {
      case State::kConstructed:
      case State::kConcrete:
        slot_.value.~T();
        break;
      case State::kError:
        delete slot_.error;
        break;
      case State::kUnconstructed:
        break;
    }
  }

  const absl::Status* GetErrorStatus() const { return slot_.error; }

  void SetErrorInPlace(absl::Status status) {
    if (state() == State::kConstructed) slot_.value.~T();
    slot_.error = new absl::Status(std::move(status));
    NotifyAvailable(State::kError);
  }

  bool HasData() const {
    State s = state();
    return s == State::kConstructed || s == State::kConcrete;
  }

  union Slot {
    Slot() {}
    ~Slot() {}
    T value;
    absl::Status* error;
  };
  alignas(64) Slot slot_;
};

}  // namespace internal

// Error values: always created in the error state.
using ErrorAsyncValue = internal::ConcreteAsyncValue<DummyValueForErrorAsyncValue>;
static_assert(sizeof(ErrorAsyncValue) == 128, "an error value takes 128 bytes");

template <typename Derived>
AsyncValue::TypeInfo AsyncValue::MakeTypeInfo() {
  return TypeInfo{
      [](AsyncValue* value) { static_cast<Derived*>(value)->~Derived(); },
      [](const AsyncValue* value) { return static_cast<const Derived*>(value)->GetErrorStatus(); },
      [](AsyncValue* value, absl::Status status) {
        static_cast<Derived*>(value)->SetErrorInPlace(std::move(status));
      },
      [](const AsyncValue* value) { return static_cast<const Derived*>(value)->HasData(); },
  };
}

inline const AsyncValue* AsyncValue::Resolve() const {
  const AsyncValue* value = this;
  while (value->IsIndirect()) {
    // The acquire load of the word orders the read of the link after the
    // forwarding that published it.
    value->LoadWaitersAndState();
    value = static_cast<const IndirectAsyncValue*>(value)->target();
    assert(value != nullptr && "reading an indirect async value before it is forwarded");
  }
  return value;
}

template <typename T>
const T& AsyncValue::Payload() const {
  const AsyncValue* value = Resolve();
  assert(value->type_id_ == internal::ConcreteAsyncValue<T>::TypeId() && "payload type mismatch");
  assert(value->state() == State::kConcrete || value->state() == State::kConstructed);
  return static_cast<const internal::ConcreteAsyncValue<T>*>(value)->get();
}

template <typename T>
T& AsyncValue::Payload() {
  return const_cast<T&>(static_cast<const AsyncValue*>(this)->Payload<T>());
}

}  // namespace runa

#endif  // VEVO_RUNTIME_LIB_RUNTIME_ASYNC_VALUE_H_
