// Synchronous BEF functions (function kind 2) and their interpreter.
//
// The body header is decoded once, when the image is opened. A run calls the
// function's synchronous kernels one after the other, in body order, on the
// calling thread, over plain `Value` slots; the first kernel that reports an
// error stops it. A local value is reset right after the last kernel that
// uses it (or right after its producer when nothing uses it); argument and
// result values belong to the caller and are never reset.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_SYNC_BEF_FUNCTION_H_
#define VEVO_RUNTIME_LIB_RUNTIME_SYNC_BEF_FUNCTION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"
#include "vevo_runtime/lib/runtime/bef/bef_function.h"
#include "vevo_runtime/lib/runtime/host/execution_context.h"

namespace vevo {

// An empty slot, or one payload of any type with the operation that destroys it.
class Value {
 public:
  Value() = default;
  ~Value() { reset(); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  // Replaces the payload by T(args...).
  template <typename T, typename... Args>
  T& emplace(Args&&... args) {
    reset();
    T* payload = new T(std::forward<Args>(args)...);
    payload_ = payload;
    destroy_ = [](void* p) { delete static_cast<T*>(p); };
    type_ = TypeTag<T>();
    return *payload;
  }
  template <typename T>
  void set(T&& value) {
    emplace<std::decay_t<T>>(std::forward<T>(value));
  }

  bool HasValue() const { return payload_ != nullptr; }
  template <typename T>
  bool IsType() const {
    return payload_ != nullptr && type_ == TypeTag<T>();
  }
  // The payload when it is a T, else null.
  template <typename T>
  T* get_if() const {
    return IsType<T>() ? static_cast<T*>(payload_) : nullptr;
  }

  // Destroys the payload; the slot is empty afterwards.
  void reset() {
    if (payload_ == nullptr) return;
    void* payload = std::exchange(payload_, nullptr);
    destroy_(payload);
  }

 private:
  template <typename T>
  static const void* TypeTag() {
    static const char tag = 0;
    return &tag;
  }

  void* payload_ = nullptr;
  void (*destroy_)(void*) = nullptr;
  const void* type_ = nullptr;
};

// What a synchronous kernel receives: views of its argument and result
// register indices and of the register table, its attribute and function
// pointers, the execution context and an error slot.
class SyncKernelFrame {
 public:
  SyncKernelFrame(llvm::ArrayRef<Value*> registers, const ExecutionContext& exec_ctx)
      : registers_(registers), exec_ctx_(exec_ctx) {}

  const ExecutionContext& GetExecutionContext() const { return exec_ctx_; }
  HostContext* GetHostContext() const { return exec_ctx_.host(); }

  size_t GetNumArgs() const { return argument_indices_.size(); }
  Value* GetArgAt(size_t index) const { return registers_[argument_indices_[index]]; }
  size_t GetNumResults() const { return result_indices_.size(); }
  Value* GetResultAt(size_t index) const { return registers_[result_indices_[index]]; }
  template <typename T, typename... Args>
  T& EmplaceResultAt(size_t index, Args&&... args) {
    return GetResultAt(index)->emplace<T>(std::forward<Args>(args)...);
  }

  // Attributes: addresses inside the image's Attributes section.
  size_t GetNumAttributes() const { return num_attributes_; }
  const void* GetAttributeAt(size_t index) const { return call_pointers_[index]; }
  // Functions: null for a reference to no function of the image.
  size_t GetNumFunctions() const { return call_pointers_.size() - num_attributes_; }
  const Function* GetFunctionAt(size_t index) const {
    return static_cast<const Function*>(call_pointers_[num_attributes_ + index]);
  }

  // The kernel's failure; the run stops after the kernel returns.
  void SetError(llvm::Error error) {
    error_ = llvm::joinErrors(std::move(error_), std::move(error));
  }
  void ReportError(llvm::StringRef message) {
    SetError(llvm::createStringError(llvm::inconvertibleErrorCode(), "%s", message.str().c_str()));
  }
  llvm::Error TakeError() { return std::move(error_); }

  // Filling the frame: the interpreter.
  void Bind(llvm::ArrayRef<uint32_t> arguments, llvm::ArrayRef<const void*> call_pointers, size_t num_attributes,
            llvm::ArrayRef<uint32_t> results) {
    argument_indices_ = arguments;
    call_pointers_ = call_pointers;
    num_attributes_ = num_attributes;
    result_indices_ = results;
  }

 private:
  llvm::ArrayRef<uint32_t> argument_indices_;
  llvm::ArrayRef<const void*> call_pointers_;
  size_t num_attributes_ = 0;
  llvm::ArrayRef<uint32_t> result_indices_;
  llvm::ArrayRef<Value*> registers_;
  const ExecutionContext& exec_ctx_;
  llvm::Error error_ = llvm::Error::success();
};

class SyncBEFFunction : public BEFFunction {
 public:
  // Bit 31 of a register word: the register is a function argument or result.
  static constexpr uint32_t kArgumentOrResult = 1u << 31;

  // The function with its body header decoded, or the decoding error
  // (`TupleErrorInfo`, "Invalid SyncBEFFunction(<reason>)").
  static llvm::Expected<std::unique_ptr<SyncBEFFunction>> Create(llvm::StringRef name, size_t num_arguments,
                                                                 llvm::ArrayRef<TypeName> types,
                                                                 size_t function_offset, BEFFileImpl* bef_file);

  // The asynchronous interface cannot run a synchronous body: every result
  // slot receives an INTERNAL error instead.
  void Execute(const ExecutionContext& exec_ctx, llvm::ArrayRef<runa::AsyncValue*> arguments,
               llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const override;
  void ExecuteByValue(const ExecutionContext& exec_ctx, std::vector<runa::RCReference<runa::AsyncValue>> arguments,
                      llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const override;
  void ExecuteAsync(const ExecutionContext& exec_ctx, std::vector<runa::RCReference<runa::AsyncValue>> arguments,
                    llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const override;

  // One run: builds an interpreter, runs it and discards it.
  llvm::Error SyncExecute(const ExecutionContext& exec_ctx, llvm::ArrayRef<Value*> arguments,
                          llvm::ArrayRef<Value*> results) const;

  llvm::ArrayRef<uint32_t> register_infos() const { return register_infos_; }
  llvm::ArrayRef<uint32_t> kernel_entries() const { return kernel_entries_; }
  llvm::ArrayRef<uint32_t> kernel_offsets() const { return kernel_offsets_; }
  llvm::ArrayRef<uint32_t> result_regs() const { return result_regs_; }

 private:
  SyncBEFFunction(llvm::StringRef name, size_t num_arguments, llvm::ArrayRef<TypeName> types,
                  size_t function_offset, BEFFileImpl* bef_file)
      : BEFFunction(name, FunctionKind::kSyncBEFFunction, num_arguments, types, function_offset, bef_file) {}

  llvm::Error Init();

  std::vector<uint32_t> register_infos_;
  llvm::ArrayRef<uint32_t> kernel_entries_;
  std::vector<uint32_t> kernel_offsets_;
  std::vector<uint32_t> result_regs_;
};

class BEFInterpreterImpl;

// Runs one synchronous function repeatedly; the kernel entries are prepared
// once. Not shared between concurrent runs.
class BEFInterpreter {
 public:
  explicit BEFInterpreter(const SyncBEFFunction& func);
  ~BEFInterpreter();
  BEFInterpreter(const BEFInterpreter&) = delete;
  BEFInterpreter& operator=(const BEFInterpreter&) = delete;

  // `arguments` and `results` hold one value per function argument and
  // result; other counts are refused with an error and nothing runs.
  llvm::Error Execute(const ExecutionContext& exec_ctx, llvm::ArrayRef<Value*> arguments,
                      llvm::ArrayRef<Value*> results);

 private:
  std::unique_ptr<BEFInterpreterImpl> impl_;
};

// Runs `func`, which must be a synchronous BEF function (others are refused
// with an error); success or the first kernel error.
llvm::Error ExecuteSyncBEFFunction(const Function& func, const ExecutionContext& exec_ctx,
                                   llvm::ArrayRef<Value*> arguments, llvm::ArrayRef<Value*> results);

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_SYNC_BEF_FUNCTION_H_
