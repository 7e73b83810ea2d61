// `StrCat`: the concatenation of printable values as one string, the way
// kernels form error texts.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_STR_CAT_H_
#define VEVO_RUNTIME_LIB_RUNTIME_STR_CAT_H_

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "llvm/Support/Error.h"
#include "llvm/Support/raw_ostream.h"

namespace vevo {
namespace internal {

template <typename T>
void AppendTo(llvm::raw_ostream& os, T&& value) {
  using Plain = std::remove_cv_t<std::remove_reference_t<T>>;
  if constexpr (std::is_same_v<Plain, llvm::Error>) {
    // The error's own log text, "success" for an empty one; consumed either way.
    llvm::Error error = std::move(value);
    if (error) {
      os << llvm::toString(std::move(error));
    } else {
      os << "success";
    }
  } else if constexpr (std::is_convertible_v<const Plain&, std::string_view>) {
    const std::string_view text = value;
    os << llvm::StringRef(text.data(), text.size());
  } else {
    os << value;
  }
}

}  // namespace internal

// Each argument written in order: strings as their characters, an
// `llvm::Error` as its log text (or "success"), anything else as
// `llvm::raw_ostream` prints it.
template <typename... Args>
std::string StrCat(Args&&... args) {
  std::string out;
  llvm::raw_string_ostream os(out);
  (internal::AppendTo(os, std::forward<Args>(args)), ...);
  os.flush();
  return out;
}

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_STR_CAT_H_
