// `RCArray`: a list of reference-counted objects owning one reference on each.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_RC_ARRAY_H_
#define VEVO_RUNTIME_LIB_RUNTIME_RC_ARRAY_H_

#include <cstddef>
#include <utility>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace vevo {

template <typename T>
class RCArray {
 public:
  RCArray() = default;
  // Adds one reference to each value.
  explicit RCArray(llvm::ArrayRef<T*> values) : values_(values.begin(), values.end()) {
    // A pointer listed twice gets two references, matching the two drops in `Release`; null
    // entries are not allowed.
    for (T* value : values_) value->AddRef();
  }
  explicit RCArray(llvm::ArrayRef<runa::RCReference<T>> values) {
    values_.reserve(values.size());
    for (const runa::RCReference<T>& value : values) {
      value->AddRef();
      values_.push_back(value.get());
    }
  }
  // The exchange leaves `other` empty, so its destructor drops nothing and each reference keeps
  // one owner.
  RCArray(RCArray&& other) noexcept : values_(std::exchange(other.values_, {})) {}
  RCArray& operator=(RCArray&& other) noexcept {
    // Without this check a self-move would drop the references and then lose the list.
    if (this != &other) {
      Release();
      values_ = std::exchange(other.values_, {});
    }
    return *this;
  }
  RCArray(const RCArray&) = delete;
  RCArray& operator=(const RCArray&) = delete;
  ~RCArray() { Release(); }

  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  T* operator[](size_t index) const { return values_[index]; }
  llvm::ArrayRef<T*> values() const { return values_; }

 private:
  // Drops one reference per entry, which may destroy the object, then clears the list so that no
  // entry is dropped twice.
  void Release() {
    for (T* value : values_) value->DropRef();
    values_.clear();
  }

  llvm::SmallVector<T*, 4> values_;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_RC_ARRAY_H_
