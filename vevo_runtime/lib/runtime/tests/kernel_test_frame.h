// Running one registered kernel on a frame built by hand: arguments, an
// attribute section in the image's encodings, function indices into a
// function table, and empty result slots.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_TESTS_KERNEL_TEST_FRAME_H_
#define VEVO_RUNTIME_LIB_RUNTIME_TESTS_KERNEL_TEST_FRAME_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "gtest/gtest.h"
#include "llvm/ADT/StringRef.h"
#include "vevo_runtime/lib/runtime/support/aligned_alloc.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/bef/kernel_frame.h"
#include "vevo_runtime/lib/runtime/host/kernel_registry.h"

namespace vevo::testing {

class TestKernelFrame {
 public:
  TestKernelFrame(ExecutionContext exec_ctx, llvm::ArrayRef<const Function*> function_table = {})
      : frame_(std::move(exec_ctx)), function_table_(function_table.begin(), function_table.end()) {}

  // Takes a reference of its own.
  TestKernelFrame& Arg(runa::AsyncValue* value) {
    frame_.AddArg(value);
    return *this;
  }
  template <typename T>
    requires(!std::is_pointer_v<T>)
  TestKernelFrame& Arg(T value) {
    auto ref = runa::MakeAvailableAsyncValueRef<T>(std::move(value));
    return Arg(ref.GetAsyncValue());
  }

  // An attribute at its own alignment, as the image encodes scalars.
  template <typename T>
  TestKernelFrame& Attr(T value) {
    while (attributes_.size() % alignof(T) != 0) attributes_.push_back(0xCC);
    attribute_offsets_.push_back(static_cast<uint32_t>(attributes_.size()));
    attributes_.resize(attributes_.size() + sizeof(T));
    std::memcpy(attributes_.data() + attribute_offsets_.back(), &value, sizeof(T));
    return *this;
  }
  // A string attribute: a 4-aligned 32-bit count, then the bytes.
  TestKernelFrame& StringAttr(llvm::StringRef text) {
    Attr(static_cast<uint32_t>(text.size()));
    attributes_.insert(attributes_.end(), text.begin(), text.end());
    return *this;
  }

  // A function reference: an index into the function table.
  TestKernelFrame& Fn(uint32_t index) {
    function_indices_.push_back(index);
    return *this;
  }

  // Runs the kernel registered under `name` with `num_results` empty slots.
  void Run(const KernelRegistry& registry, llvm::StringRef name, size_t num_results) {
    KernelImplementation kernel = registry.GetKernel(name);
    ASSERT_TRUE(std::holds_alternative<AsyncKernelImplementation>(kernel)) << name.str();
    frame_.set_kernel_name(name);
    frame_.SetAttributeSection(attributes_);
    frame_.SetAttributes(attribute_offsets_);
    frame_.SetFunctions(function_indices_, function_table_);
    frame_.SetNumResults(num_results);
    std::get<AsyncKernelImplementation>(kernel)(&frame_);
  }

  runa::AsyncValue* result(size_t index) { return frame_.GetResultAt(index).get(); }
  runa::RCReference<runa::AsyncValue> result_ref(size_t index) { return frame_.GetResultAt(index); }
  size_t num_results() const { return frame_.GetNumResults(); }

 private:
  KernelFrameBuilder frame_;
  std::vector<uint8_t, internal::AlignedAllocator<uint8_t, 8>> attributes_;
  std::vector<uint32_t> attribute_offsets_;
  std::vector<uint32_t> function_indices_;
  std::vector<const Function*> function_table_;
};

// A bool value whose payload byte is `byte` (any non-zero byte reads as true).
inline runa::RCReference<runa::AsyncValue> MakeBoolWithByte(uint8_t byte) {
  runa::RCReference<runa::AsyncValue> value = runa::MakeAvailableAsyncValueRef<bool>(false);
  std::memcpy(&value->Payload<bool>(), &byte, 1);
  return value;
}

// The payload of an available, non-error value.
template <typename T>
T PayloadOf(runa::AsyncValue* value) {
  EXPECT_TRUE(value->IsReady());
  EXPECT_FALSE(value->HasError()) << value->ErrorStatus();
  return value->Payload<T>();
}

// The error message of an available error value ("" otherwise).
inline std::string ErrorOf(runa::AsyncValue* value) {
  if (!value->IsReady() || !value->HasError()) return "";
  return std::string(value->ErrorStatus().message());
}

}  // namespace vevo::testing

#endif  // VEVO_RUNTIME_LIB_RUNTIME_TESTS_KERNEL_TEST_FRAME_H_
