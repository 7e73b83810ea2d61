// The kernel frame: everything one kernel invocation may use.
//
// A kernel is a function taking an `AsyncKernelFrame*`. The frame holds the
// argument values (one reference each, all available when the kernel runs),
// the empty result slots, the attribute section of the image with this
// kernel's attribute offsets, the kernel's function indices with the image's
// function table, and the execution context. Kernels are rarely written
// against the frame; see kernel_utils.h for the wrapper of plain functions.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_KERNEL_FRAME_H_
#define VEVO_RUNTIME_LIB_RUNTIME_KERNEL_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <utility>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/host/execution_context.h"
#include "vevo_runtime/lib/runtime/bef/function.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace vevo {

class AsyncKernelFrame {
 public:
  explicit AsyncKernelFrame(ExecutionContext exec_ctx) : exec_ctx_(std::move(exec_ctx)) {}
  // Drops the argument references and whatever the result slots still hold.
  ~AsyncKernelFrame() { ResetArguments(); }

  AsyncKernelFrame(const AsyncKernelFrame&) = delete;
  AsyncKernelFrame& operator=(const AsyncKernelFrame&) = delete;

  const ExecutionContext& GetExecutionContext() const { return exec_ctx_; }
  HostContext* GetHostContext() const { return exec_ctx_.host(); }

  // The name of the running kernel when the frame's builder set it, else "".
  llvm::StringRef kernel_name() const { return kernel_name_; }

  // Arguments.
  size_t GetNumArgs() const { return arguments_.size(); }
  runa::AsyncValue* GetArgAt(size_t index) const { return arguments_[index]; }
  llvm::ArrayRef<runa::AsyncValue*> GetArguments() const { return arguments_; }

  // Attributes: the offset of each in the attribute section.
  size_t GetNumAttributes() const { return attribute_offsets_.size(); }
  llvm::ArrayRef<uint8_t> attribute_section() const { return attribute_section_; }
  llvm::ArrayRef<uint32_t> attribute_offsets() const { return attribute_offsets_; }

  // Functions: indices into the image's function table.
  size_t GetNumFunctions() const { return function_indices_.size(); }
  llvm::ArrayRef<uint32_t> function_indices() const { return function_indices_; }
  llvm::ArrayRef<const Function*> function_table() const { return function_table_; }

  // Results.
  size_t GetNumResults() const { return results_.size(); }
  runa::RCReference<runa::AsyncValue>& GetResultAt(size_t index) { return results_[index]; }
  llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> GetResults() { return results_; }

  // Stores a new available T(args...) in result slot `index`.
  template <typename T, typename... Args>
  void EmplaceResultAt(size_t index, Args&&... args) {
    SetResultAt(index, runa::MakeAvailableAsyncValueRef<T>(std::forward<Args>(args)...));
  }
  template <typename T, typename... Args>
  void EmplaceResult(Args&&... args) {
    EmplaceResultAt<T>(0, std::forward<Args>(args)...);
  }

  // Moves `value` into slot `index`, dropping what the slot held.
  template <typename T>
  void SetResultAt(size_t index, runa::AsyncValueRef<T> value) {
    SetResultAt(index, runa::RCReference<runa::AsyncValue>(std::move(value)));
  }
  void SetResultAt(size_t index, runa::RCReference<runa::AsyncValue> value) {
    results_[index] = std::move(value);
  }

  // The kernel's error path: `message` worded by the host's kernel error
  // wording where it has one, one diagnostic through the host's handler, then
  // an INTERNAL error with that text in every empty slot and in every slot
  // still pending; slots holding an available value keep it.
  void ReportError(llvm::StringRef message);

 protected:
  // Filling the frame: the executor's builder and tests.
  void set_kernel_name(llvm::StringRef name) { kernel_name_ = name; }
  // Takes one new reference to `value`.
  void AddArg(runa::AsyncValue* value) {
    value->AddRef();
    arguments_.push_back(value);
  }
  // Drops the argument references.
  void ResetArguments() {
    for (runa::AsyncValue* value : arguments_) value->DropRef();
    arguments_.clear();
  }
  void SetAttributeSection(llvm::ArrayRef<uint8_t> section) { attribute_section_ = section; }
  void SetAttributes(llvm::ArrayRef<uint32_t> offsets) { attribute_offsets_ = offsets; }
  void SetFunctions(llvm::ArrayRef<uint32_t> indices, llvm::ArrayRef<const Function*> table) {
    function_indices_ = indices;
    function_table_ = table;
  }
  // `count` empty result slots, dropping the previous ones.
  void SetNumResults(size_t count) {
    results_.clear();
    results_.resize(count);
  }
  void set_location(Location location) { exec_ctx_.set_location(location); }

 private:
  llvm::SmallVector<runa::AsyncValue*, 8> arguments_;  // one reference each
  llvm::SmallVector<runa::RCReference<runa::AsyncValue>, 8> results_;
  llvm::ArrayRef<uint8_t> attribute_section_;
  llvm::ArrayRef<uint32_t> attribute_offsets_;
  llvm::ArrayRef<uint32_t> function_indices_;
  llvm::ArrayRef<const Function*> function_table_;
  ExecutionContext exec_ctx_;
  llvm::StringRef kernel_name_;
};

// The frame as the one who fills it sees it.
class KernelFrameBuilder : public AsyncKernelFrame {
 public:
  using AsyncKernelFrame::AsyncKernelFrame;

  using AsyncKernelFrame::AddArg;
  using AsyncKernelFrame::ResetArguments;
  using AsyncKernelFrame::set_kernel_name;
  using AsyncKernelFrame::set_location;
  using AsyncKernelFrame::SetAttributes;
  using AsyncKernelFrame::SetAttributeSection;
  using AsyncKernelFrame::SetFunctions;
  using AsyncKernelFrame::SetNumResults;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_KERNEL_FRAME_H_
