// Owning references and the reference-counted base of runtime objects.
//
// `RCReference<T>` works with any T that has `AddRef()` and `DropRef()`: async
// values and every `ReferenceCounted` object (opened BEF files, devices,
// request contexts, timer entries).
#ifndef VEVO_RUNTIME_LIB_RUNTIME_REFERENCE_COUNTED_H_
#define VEVO_RUNTIME_LIB_RUNTIME_REFERENCE_COUNTED_H_

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace runa {

// Base of reference-counted runtime objects: the count starts at 1 and the
// last `DropRef` calls `Destroy()`, which deletes the object. A subclass may
// hide `Destroy()` to release itself differently.
template <typename SubClass>
class ReferenceCounted {
 public:
  ReferenceCounted() = default;
  ReferenceCounted(const ReferenceCounted&) = delete;
  ReferenceCounted& operator=(const ReferenceCounted&) = delete;

  void AddRef() const { ref_count_.fetch_add(1, std::memory_order_relaxed); }

  void DropRef() const {
    // A count of 1 means the caller holds the only reference: nobody else can
    // change it, so the last drop needs no atomic write.
    if (ref_count_.load(std::memory_order_acquire) == 1 ||
        ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      static_cast<SubClass*>(const_cast<ReferenceCounted*>(this))->Destroy();
    }
  }

  uint32_t NumRef() const { return ref_count_.load(std::memory_order_acquire); }

 protected:
  ~ReferenceCounted() = default;
  void Destroy() { delete static_cast<SubClass*>(this); }

 private:
  mutable std::atomic<uint32_t> ref_count_{1};
};

// A pointer that owns one reference. Copying adds a reference, moving
// transfers it, destruction and `reset` drop it. It may be null.
template <typename T>
class RCReference {
 public:
  RCReference() = default;
  RCReference(std::nullptr_t) {}  // NOLINT: null converts implicitly.

  RCReference(const RCReference& other) : pointer_(other.pointer_) {
    if (pointer_) pointer_->AddRef();
  }
  RCReference(RCReference&& other) noexcept : pointer_(other.pointer_) { other.pointer_ = nullptr; }

  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RCReference(const RCReference<U>& other) : pointer_(other.get()) {  // NOLINT
    if (pointer_) pointer_->AddRef();
  }
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  RCReference(RCReference<U>&& other) noexcept : pointer_(other.release()) {}  // NOLINT

  RCReference& operator=(RCReference other) noexcept {
    swap(other);
    return *this;
  }

  ~RCReference() {
    if (pointer_) pointer_->DropRef();
  }

  void reset(T* pointer = nullptr) {
    if (pointer_) pointer_->DropRef();
    pointer_ = pointer;
  }

  // Gives up ownership without dropping the reference.
  [[nodiscard]] T* release() { return std::exchange(pointer_, nullptr); }

  T* get() const { return pointer_; }
  T* operator->() const {
    assert(pointer_ && "dereferencing a null RCReference");
    return pointer_;
  }
  T& operator*() const {
    assert(pointer_ && "dereferencing a null RCReference");
    return *pointer_;
  }
  explicit operator bool() const { return pointer_ != nullptr; }

  RCReference CopyRef() const { return *this; }
  void swap(RCReference& other) noexcept { std::swap(pointer_, other.pointer_); }

  friend bool operator==(const RCReference& a, const RCReference& b) { return a.pointer_ == b.pointer_; }
  friend bool operator==(const RCReference& a, std::nullptr_t) { return a.pointer_ == nullptr; }

 private:
  template <typename U>
  friend RCReference<U> FormRef(U* pointer);

  T* pointer_ = nullptr;
};

// Adopts a reference the caller already owns.
template <typename T>
RCReference<T> FormRef(T* pointer) {
  RCReference<T> ref;
  ref.pointer_ = pointer;
  return ref;
}

// Adds a new reference to `pointer` and returns it.
template <typename T>
RCReference<T> TakeRef(T* pointer) {
  if (pointer) pointer->AddRef();
  return FormRef(pointer);
}

// Allocates a `ReferenceCounted` object and returns its first reference.
template <typename T, typename... Args>
RCReference<T> MakeRef(Args&&... args) {
  return FormRef(new T(std::forward<Args>(args)...));
}

}  // namespace runa

#endif  // VEVO_RUNTIME_LIB_RUNTIME_REFERENCE_COUNTED_H_
