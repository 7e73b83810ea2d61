// `vevo::BEFFunction`: an asynchronous function of an opened BEF image, run by
// the dataflow executor (bef_executor.h).
#ifndef VEVO_RUNTIME_LIB_RUNTIME_BEF_FUNCTION_H_
#define VEVO_RUNTIME_LIB_RUNTIME_BEF_FUNCTION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"
#include "vevo_runtime/lib/runtime/bef/function.h"

namespace vevo {

class BEFFileImpl;

class BEFFunction : public Function {
 public:
  // `types`: argument types followed by result types. The image owns the
  // function; the function holds no reference on it.
  BEFFunction(llvm::StringRef name, FunctionKind kind, size_t num_arguments, llvm::ArrayRef<TypeName> types,
              size_t function_offset, BEFFileImpl* bef_file)
      : Function(name, kind, num_arguments, types), function_offset_(function_offset), bef_file_(bef_file) {}

  // Start a run; see `BEFExecutor`. A caller that passes other than one
  // argument per function argument, or fewer result slots than results, gets
  // an INTERNAL error in every result slot and nothing runs.
  void Execute(const ExecutionContext& exec_ctx, llvm::ArrayRef<runa::AsyncValue*> arguments,
               llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const override;
  void ExecuteByValue(const ExecutionContext& exec_ctx, std::vector<runa::RCReference<runa::AsyncValue>> arguments,
                      llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const override;
  void ExecuteAsync(const ExecutionContext& exec_ctx, std::vector<runa::RCReference<runa::AsyncValue>> arguments,
                    llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const override;

  // References of the image.
  void AddRef() const override;
  void DropRef() const override;

  size_t function_offset() const { return function_offset_; }
  BEFFileImpl* bef_file() const { return bef_file_; }

  // Whether the body's kernel entries passed `BEFFileImpl::VerifyFunction`;
  // the first run decides and later runs reuse the answer.
  enum class Verification : uint8_t { kUnknown, kValid, kInvalid };
  Verification verification() const { return verification_.load(std::memory_order_acquire); }
  void set_verification(Verification state) const { verification_.store(state, std::memory_order_release); }

 private:
  size_t function_offset_;
  BEFFileImpl* bef_file_;
  mutable std::atomic<Verification> verification_{Verification::kUnknown};
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_BEF_FUNCTION_H_
