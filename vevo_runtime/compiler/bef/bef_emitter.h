// `vevo::BefEmitter`: the byte buffer under every writer of a BEF image. It
// keeps the bytes and the largest alignment its content asked for, so that
// one emitter's bytes can be placed inside another at an aligned offset.
// Padding is always 0xCC.
#ifndef VEVO_RUNTIME_COMPILER_BEF_BEF_EMITTER_H_
#define VEVO_RUNTIME_COMPILER_BEF_BEF_EMITTER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringMap.h"
#include "llvm/ADT/StringRef.h"
#include "vevo_runtime/lib/runtime/support/aligned_alloc.h"

namespace vevo {

// The bytes of a BEF image (or of a part of one): 8-aligned storage.
using BefBuffer = std::vector<uint8_t, internal::AlignedAllocator<uint8_t, 8>>;

class BefEmitter {
 public:
  static constexpr uint8_t kDummyByte = 0xCC;

  BefEmitter() = default;
  BefEmitter(const BefEmitter&) = delete;
  BefEmitter& operator=(const BefEmitter&) = delete;
  BefEmitter(BefEmitter&&) = default;
  BefEmitter& operator=(BefEmitter&&) = default;
  virtual ~BefEmitter() = default;

  size_t size() const { return result_.size(); }
  uint32_t GetRequiredAlignment() const { return required_alignment_; }
  const BefBuffer& result() const { return result_; }
  BefBuffer TakeResult() { return std::move(result_); }

  void EmitByte(uint8_t byte) { result_.push_back(byte); }
  void EmitBytes(llvm::ArrayRef<uint8_t> bytes) { result_.insert(result_.end(), bytes.begin(), bytes.end()); }
  void EmitDummyByte() { EmitByte(kDummyByte); }
  void EmitRepeatedByte(uint8_t byte, size_t count) { result_.insert(result_.end(), count, byte); }
  void EmitRepeatedDummyByte(size_t count) { EmitRepeatedByte(kDummyByte, count); }

  // Pads with 0xCC to a multiple of `alignment` and raises the required
  // alignment to it; alignments 0 and 1 do nothing.
  void EmitAlignment(unsigned alignment);
  // Appends `count` padding bytes that the caller computed and raises the
  // required alignment to `alignment`.
  void EmitAlignment(unsigned alignment, size_t count);

  // Little-endian fixed-width integers, each aligned to its own size.
  void EmitInt2(uint16_t value);
  void EmitInt4(uint32_t value);
  void EmitInt8(uint64_t value);

  // Unsigned VBR integer: 7-bit groups, most significant first, bit 7 set on
  // every byte but the last.
  void EmitVbrInt(uint64_t value) { EmitVbrIntImpl(value, false); }
  static size_t GetVbrIntSize(uint64_t value);

  // Appends `other`'s bytes at a multiple of its required alignment.
  void EmitEmitter(const BefEmitter& other);

  void OverwriteBytes(size_t offset, const void* bytes, size_t count);

 protected:
  void EmitVbrIntImpl(uint64_t value, bool is_continuation);
  void RaiseAlignment(unsigned alignment) {
    if (alignment > required_alignment_) required_alignment_ = alignment;
  }

 private:
  uint32_t required_alignment_ = 1;
  BefBuffer result_;
};

// An emitter of NUL-terminated strings that writes each distinct text once.
class BefStringEmitter : public BefEmitter {
 public:
  // The offset of `text`, appending it with its NUL on first use.
  size_t EmitString(llvm::StringRef text);

 private:
  llvm::StringMap<size_t> offsets_;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_COMPILER_BEF_BEF_EMITTER_H_
