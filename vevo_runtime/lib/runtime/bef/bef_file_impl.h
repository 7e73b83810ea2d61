// The inside of an opened BEF image: its sections, resolved kernels, interned
// types and functions, and the decoding of function bodies.
//
// A function body: VBR location_offset; VBR num_registers and one VBR
// user_count per register; VBR num_kernels and per kernel three VBRs (entry
// offset, num_operands, stream id); one VBR register per function result;
// padding to a multiple of 4; then the kernel entries as 32-bit words.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_BEF_FILE_IMPL_H_
#define VEVO_RUNTIME_LIB_RUNTIME_BEF_FILE_IMPL_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringRef.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/bef/bef_encoding.h"
#include "vevo_runtime/lib/runtime/bef/bef_file.h"
#include "vevo_runtime/lib/runtime/host/host_allocator.h"

namespace vevo {

namespace internal {
class BEFFileReader;

// `size` elements, held inline when at most N, otherwise in memory from a
// host allocator that gets it back on `reset` or destruction.
template <typename T, size_t N>
class HostArray {
 public:
  HostArray() = default;
  ~HostArray() { reset(); }
  HostArray(const HostArray&) = delete;
  HostArray& operator=(const HostArray&) = delete;

  // Replaces the content by `size` value-initialised elements; false when
  // the memory cannot be had.
  bool resize(size_t size, HostAllocator* allocator) {
    reset();
    T* data = reinterpret_cast<T*>(inline_);
    if (size > N) {
      if (allocator == nullptr || size > std::numeric_limits<size_t>::max() / sizeof(T)) return false;
      data = static_cast<T*>(allocator->AllocateBytes(size * sizeof(T), alignof(T)));
      if (data == nullptr) return false;
      allocator_ = allocator;
    }
    for (size_t i = 0; i < size; ++i) new (data + i) T();
    data_ = data;
    size_ = size;
    return true;
  }

  void reset() {
    for (size_t i = 0; i < size_; ++i) data_[i].~T();
    if (allocator_ != nullptr) allocator_->DeallocateBytes(data_, size_ * sizeof(T));
    data_ = nullptr;
    size_ = 0;
    allocator_ = nullptr;
  }

  size_t size() const { return size_; }
  T& operator[](size_t index) { return data_[index]; }
  const T& operator[](size_t index) const { return data_[index]; }
  // Whether the elements live in allocator memory.
  bool allocated() const { return allocator_ != nullptr; }

 private:
  alignas(T) unsigned char inline_[N * sizeof(T)];
  T* data_ = nullptr;
  size_t size_ = 0;
  HostAllocator* allocator_ = nullptr;
};
}  // namespace internal

class BEFFileImpl : public BEFFile {
 public:
  // One register of a run: its number of uses and its value (one reference
  // per use once set).
  struct RegisterInfo {
    uint32_t user_count = 0;
    runa::AsyncValue* value = nullptr;
  };

  // One kernel of a run: its entry offset, stream and the number of operands
  // not yet available (at least 1; the waker that reads 1 makes it ready).
  struct KernelInfo {
    uint32_t offset = 0;
    uint32_t stream_id = 0;
    std::atomic<uint32_t> arguments_not_ready{1};
  };

  // The decoded header of one function body.
  struct FunctionInfo {
    llvm::ArrayRef<uint32_t> kernels;  // the kernel entry area
    internal::HostArray<RegisterInfo, 24> register_infos;
    internal::HostArray<KernelInfo, 8> kernel_infos;
  };

  explicit BEFFileImpl(DiagnosticHandler diag_handler);
  ~BEFFileImpl() override;

  // One diagnostic, status INTERNAL with `text`, no location.
  void EmitFormatError(llvm::StringRef text) const;

  // Decodes the header of the body at `function_offset` into `function_info`
  // and appends the registers of its `num_results` results; reports "invalid
  // Function section in BEF file" and answers false when it is cut.
  bool ReadFunction(size_t function_offset, size_t num_results, size_t* location_offset,
                    FunctionInfo* function_info, llvm::SmallVectorImpl<size_t>* result_regs,
                    HostAllocator* allocator) const;

  // Whether the kernel entries of a decoded asynchronous body can run: each
  // entry lies inside the area and names asynchronous kernels of the image,
  // registers below num_registers and attributes inside their section; every
  // register is written once, its user_count and the used-by lists match the
  // operands that read it, and the kernels form no cycle. The dataflow
  // executor runs only bodies that pass, so that a damaged image can neither
  // read out of bounds, run a kernel twice, nor leave a result waiting forever.
  bool VerifyFunction(const FunctionInfo& function_info, llvm::ArrayRef<size_t> result_regs,
                      size_t num_arguments) const;

  // The kernel's name, or "(invalid kernel_id)".
  llvm::StringRef GetKernelName(size_t kernel_code) const;

  // The location at `offset` of the Locations section; outside it, a
  // file-line-col location with an empty filename, line -1 and column -1.
  DecodedLocation DecodeLocation(uint64_t offset) const;
  std::optional<std::string> GetDebugInfo(uint64_t offset) const;

  llvm::ArrayRef<uint8_t> section(BEFSectionID id) const { return sections_[static_cast<size_t>(id)]; }
  llvm::ArrayRef<uint8_t> attributes() const { return section(BEFSectionID::kAttributes); }
  llvm::ArrayRef<uint8_t> functions_section() const { return section(BEFSectionID::kFunctions); }
  llvm::ArrayRef<KernelImplementation> kernels() const { return kernels_; }
  llvm::ArrayRef<TypeName> types() const { return types_; }
  // The function table that kernel frames index; one entry per function.
  llvm::ArrayRef<const Function*> function_table() const { return function_table_; }

  const Function* GetFunction(llvm::StringRef name) const;

 private:
  friend class internal::BEFFileReader;

  static constexpr size_t kNumSections = 8;

  DiagnosticHandler diag_handler_;
  std::array<llvm::ArrayRef<uint8_t>, kNumSections> sections_;
  std::vector<KernelImplementation> kernels_;
  std::vector<TypeName> types_;
  llvm::StringMap<size_t> function_index_;
  std::vector<std::unique_ptr<Function>> functions_;
  std::vector<const Function*> function_table_;
  std::vector<llvm::StringRef> kernel_names_;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_BEF_FILE_IMPL_H_
