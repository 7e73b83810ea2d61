// Errors as values on the compile side.
//
// A function that can fail returns a `Result<T>`: its value, or a `Status` whose text is the
// error. The text is made once, by the function that fails, and travels unchanged to Python;
// a leading Python exception name and ": " ("KeyError: ", "ValueError: ", ...) selects the
// exception raised there. Callers pass a failure on with `internal::_getStatus` and add nothing.
#ifndef VELOCANE_LIB_METADATA_STATUS_H_
#define VELOCANE_LIB_METADATA_STATUS_H_

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>

#include <tl/expected.hpp>

namespace velocane {

// Ok, or an error carrying exactly the text it was made with.
class [[nodiscard]] Status {
 public:
  // An ok status; it carries no text.
  Status() = default;

  static Status OK() { return Status(); }
  static Status Error(std::string message) { return Status(std::move(message), false); }

  bool ok() const { return ok_; }
  const std::string& message() const { return message_; }

 private:
  Status(std::string message, bool ok) : message_(std::move(message)), ok_(ok) {}

  std::string message_;
  bool ok_ = true;
};

// A T, or the Status of the failure that prevented it.
//
// Unlike the plain expected template, dereferencing a result without a value is checked: it
// throws `tl::bad_expected_access<Status>` holding a copy of the status.
template <typename T>
class [[nodiscard]] Result : public tl::expected<T, Status> {
  using Base = tl::expected<T, Status>;

 public:
  template <typename U = T>
    requires std::convertible_to<U&&, T> && (!std::same_as<std::remove_cvref_t<U>, Status>) &&
             (!std::same_as<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : Base(tl::in_place, std::forward<U>(value)) {}

  // A result without a value, also when `status` is ok: callers pass error statuses only.
  Result(const Status& status) : Base(tl::unexpect, status) {}

  const T& operator*() const& { return Base::value(); }
  T& operator*() & { return Base::value(); }
  T&& operator*() && { return std::move(Base::value()); }
  const T* operator->() const { return &Base::value(); }
  T* operator->() { return &Base::value(); }
};

namespace internal {

// The status of `result`: ok when it has a value, else a copy of its error.
template <typename T>
Status _getStatus(const Result<T>& result) {
  return result.has_value() ? Status::OK() : result.error();
}

}  // namespace internal
}  // namespace velocane

#endif  // VELOCANE_LIB_METADATA_STATUS_H_
