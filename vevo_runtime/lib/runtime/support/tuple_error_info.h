// An `llvm::Error` that carries one text: its log output and its message are
// that text, and it converts to no error code.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_TUPLE_ERROR_INFO_H_
#define VEVO_RUNTIME_LIB_RUNTIME_TUPLE_ERROR_INFO_H_

#include <string>
#include <system_error>
#include <utility>

#include "llvm/Support/Error.h"
#include "llvm/Support/raw_ostream.h"

namespace vevo {

class TupleErrorInfo : public llvm::ErrorInfo<TupleErrorInfo> {
 public:
  static char ID;

  explicit TupleErrorInfo(std::string message) : message_(std::move(message)) {}

  void log(llvm::raw_ostream& os) const override { os << message_; }
  std::string message() const override { return message_; }
  std::error_code convertToErrorCode() const override { return llvm::inconvertibleErrorCode(); }

 private:
  std::string message_;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_TUPLE_ERROR_INFO_H_
