// A type-erased, move-only owner of one object that reports the identity of
// the type it holds.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_UNIQUE_ANY_H_
#define VEVO_RUNTIME_LIB_RUNTIME_UNIQUE_ANY_H_

#include <memory>
#include <type_traits>
#include <utility>

namespace vevo {

// The identity of a type: the address of a per-type tag.
using TypeIdentity = const void*;
template <typename T>
TypeIdentity TypeIdentityOf() {
  static const char tag = 0;
  return &tag;
}

class UniqueAny {
 public:
  UniqueAny() = default;

  template <typename T, typename... Args>
  static UniqueAny Make(Args&&... args) {
    UniqueAny any;
    any.holder_ = std::make_unique<Holder<T>>(std::forward<Args>(args)...);
    return any;
  }

  bool has_value() const { return holder_ != nullptr; }
  TypeIdentity type() const { return holder_ ? holder_->type() : nullptr; }

  // The object when it is a T, else null.
  template <typename T>
  T* get_if() const {
    if (type() != TypeIdentityOf<T>()) return nullptr;
    return &static_cast<Holder<T>*>(holder_.get())->value;
  }

 private:
  struct HolderBase {
    virtual ~HolderBase() = default;
    virtual TypeIdentity type() const = 0;
  };
  template <typename T>
  struct Holder : HolderBase {
    template <typename... Args>
    explicit Holder(Args&&... args) : value(std::forward<Args>(args)...) {}
    TypeIdentity type() const override { return TypeIdentityOf<T>(); }
    T value;
  };

  std::unique_ptr<HolderBase> holder_;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_UNIQUE_ANY_H_
