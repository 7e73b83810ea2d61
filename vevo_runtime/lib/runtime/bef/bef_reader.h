// Reading a BEF image in place: a cursor over bytes that decodes VBR integers
// and never reads past its end, and the read-only view of one kernel entry.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_BEF_READER_H_
#define VEVO_RUNTIME_LIB_RUNTIME_BEF_READER_H_

#include <cstddef>
#include <cstdint>
#include <limits>

#include "llvm/ADT/ArrayRef.h"
#include "vevo_runtime/lib/runtime/bef/bef_encoding.h"

namespace vevo {

// A cursor over a byte range. Every read answers false, and leaves the
// cursor where it was, when the bytes run out.
class BEFReader {
 public:
  explicit BEFReader(llvm::ArrayRef<uint8_t> data) : data_(data) {}

  llvm::ArrayRef<uint8_t> remaining() const { return data_; }
  bool empty() const { return data_.empty(); }

  bool ReadByte(uint8_t* out) {
    if (data_.empty()) return false;
    *out = data_.front();
    data_ = data_.drop_front();
    return true;
  }

  // A VBR integer: 7-bit groups, most significant first, 0x80 meaning that
  // another byte follows. Any number of groups; a value that does not fit in
  // 64 bits is refused like a cut one.
  bool ReadVbrInt(uint64_t* out) {
    uint64_t value = 0;
    for (size_t i = 0; i < data_.size(); ++i) {
      if ((value >> 57) != 0) return false;
      value = (value << 7) | (data_[i] & 0x7F);
      if ((data_[i] & 0x80) == 0) {
        data_ = data_.drop_front(i + 1);
        *out = value;
        return true;
      }
    }
    return false;
  }
  // The same for fields of 32 bits; a larger value is refused.
  bool ReadVbrInt(uint32_t* out) {
    llvm::ArrayRef<uint8_t> saved = data_;
    uint64_t value;
    if (!ReadVbrInt(&value)) return false;
    if (value > std::numeric_limits<uint32_t>::max()) {
      data_ = saved;
      return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
  }

  bool Skip(size_t count) {
    if (count > data_.size()) return false;
    data_ = data_.drop_front(count);
    return true;
  }

  // Skips to the next address that is a multiple of `alignment` (a power of two).
  bool AlignTo(size_t alignment) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(data_.data());
    return Skip((alignment - address % alignment) % alignment);
  }

 private:
  llvm::ArrayRef<uint8_t> data_;
};

// One kernel entry of a function body: kernel code, location, A arguments,
// T attributes, F functions, R results, then R used-by counts, A argument
// registers, T attribute offsets, F function indices, R result registers and
// the R used-by lists. A view: the words must hold the whole entry.
class BEFKernel {
 public:
  static constexpr size_t kHeaderWords = 6;

  explicit BEFKernel(const uint32_t* words) : words_(words) {}

  uint32_t kernel_code() const { return words_[0]; }
  uint32_t kernel_location() const { return words_[1]; }
  uint32_t num_arguments() const { return words_[2]; }
  uint32_t num_attributes() const { return words_[3]; }
  uint32_t num_functions() const { return words_[4]; }
  uint32_t num_results() const { return words_[5]; }

  uint32_t num_used_bys(size_t result) const { return words_[kHeaderWords + result]; }
  llvm::ArrayRef<uint32_t> arguments() const { return {words_ + arguments_start(), num_arguments()}; }
  llvm::ArrayRef<uint32_t> attributes() const {
    return {words_ + arguments_start() + num_arguments(), num_attributes()};
  }
  llvm::ArrayRef<uint32_t> functions() const {
    return {words_ + arguments_start() + num_arguments() + num_attributes(), num_functions()};
  }
  llvm::ArrayRef<uint32_t> results() const { return {words_ + results_start(), num_results()}; }
  // The used-by lists of all results, one after another in result order.
  const uint32_t* used_bys() const { return words_ + results_start() + num_results(); }

 private:
  size_t arguments_start() const { return kHeaderWords + num_results(); }
  size_t results_start() const {
    return arguments_start() + size_t{num_arguments()} + num_attributes() + num_functions();
  }

  const uint32_t* words_;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_BEF_READER_H_
