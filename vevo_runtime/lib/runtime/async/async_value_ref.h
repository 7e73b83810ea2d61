// Typed owning references to async values and the functions that make values.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_ASYNC_VALUE_REF_H_
#define VEVO_RUNTIME_LIB_RUNTIME_ASYNC_VALUE_REF_H_

#include <cstddef>
#include <string_view>
#include <utility>

#include "absl/status/status.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace runa {

// An owning reference to an async value whose payload type is T. It wraps an
// `RCReference<AsyncValue>` and converts to and from it.
template <typename T>
class AsyncValueRef {
 public:
  AsyncValueRef() = default;
  AsyncValueRef(std::nullptr_t) {}  // NOLINT: null converts implicitly.
  explicit AsyncValueRef(RCReference<AsyncValue> value) : value_(std::move(value)) {}

  operator RCReference<AsyncValue>() const& { return value_; }             // NOLINT
  operator RCReference<AsyncValue>() && { return std::move(value_); }     // NOLINT

  bool IsReady() const { return value_->IsReady(); }
  bool HasError() const { return value_->HasError(); }
  const absl::Status& ErrorStatus() const { return value_->ErrorStatus(); }
  void SetError(absl::Status status) const { value_->SetError(std::move(status)); }

  // The payload; the value must be available and not in the error state.
  T& get() const { return value_->template Payload<T>(); }
  T& operator*() const { return get(); }
  T* operator->() const { return &get(); }

  AsyncValue* GetAsyncValue() const { return value_.get(); }
  AsyncValueRef CopyRef() const { return AsyncValueRef(value_); }
  RCReference<AsyncValue> CopyRCRef() const { return value_; }
  RCReference<AsyncValue> ReleaseRCRef() { return std::move(value_); }

  explicit operator bool() const { return static_cast<bool>(value_); }

 private:
  RCReference<AsyncValue> value_;
};

// A new unforwarded indirect value.
RCReference<IndirectAsyncValue> MakeIndirectAsyncValue();

// A new available error value holding `status`.
RCReference<ErrorAsyncValue> MakeErrorAsyncValueRef(absl::Status status);
// A new available error value with status code INTERNAL and `message`.
RCReference<ErrorAsyncValue> MakeErrorAsyncValueRef(std::string_view message);

// A new available concrete value holding T(args...).
template <typename T, typename... Args>
AsyncValueRef<T> MakeAvailableAsyncValueRef(Args&&... args) {
  using Value = internal::ConcreteAsyncValue<T>;
  return AsyncValueRef<T>(
      FormRef<AsyncValue>(new Value(typename Value::ConcretePayload{}, std::forward<Args>(args)...)));
}

}  // namespace runa

#endif  // VEVO_RUNTIME_LIB_RUNTIME_ASYNC_VALUE_REF_H_
