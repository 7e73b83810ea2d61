/*
 * Grows a byte buffer from padding, integers, strings and other emitters. The fixed-width writers
 * pad to their own size first, and each alignment request of 2 or more also raises the buffer's
 * required alignment. Appending one emitter to another relies on that value, so offsets aligned in
 * the inner buffer stay aligned in the outer one.
 */
#include "vevo_runtime/compiler/bef/bef_emitter.h"

#include <cassert>
#include <cstring>

#include "llvm/Support/Endian.h"

namespace vevo {

void BefEmitter::EmitAlignment(unsigned alignment) {
  if (alignment < 2) return;
  assert((alignment & (alignment - 1)) == 0 && "alignment must be a power of two");
  RaiseAlignment(alignment);
  // The outer modulo drops the padding at an aligned end: with alignment 4, size 6 adds 2 bytes
  // and size 8 adds none.
  EmitRepeatedDummyByte((alignment - size() % alignment) % alignment);
}

void BefEmitter::EmitAlignment(unsigned alignment, size_t count) {
  RaiseAlignment(alignment);
  EmitRepeatedDummyByte(count);
}

void BefEmitter::EmitInt2(uint16_t value) {
  EmitAlignment(2);
  uint8_t bytes[2];
  llvm::support::endian::write16le(bytes, value);
  EmitBytes(bytes);
}

void BefEmitter::EmitInt4(uint32_t value) {
  EmitAlignment(4);
  uint8_t bytes[4];
  llvm::support::endian::write32le(bytes, value);
  EmitBytes(bytes);
}

void BefEmitter::EmitInt8(uint64_t value) {
  EmitAlignment(8);
  uint8_t bytes[8];
  llvm::support::endian::write64le(bytes, value);
  EmitBytes(bytes);
}

void BefEmitter::EmitVbrIntImpl(uint64_t value, bool is_continuation) {
  // The recursion writes the higher groups first: 300 gives 0x82 (300 >> 7 is 2, plus bit 7), then
  // 0x2C.
  if (value >= 0x80) EmitVbrIntImpl(value >> 7, true);
  EmitByte(static_cast<uint8_t>((value & 0x7F) | (is_continuation ? 0x80 : 0)));
}

size_t BefEmitter::GetVbrIntSize(uint64_t value) {
  size_t size = 1;
  for (value >>= 7; value != 0; value >>= 7) ++size;
  return size;
}

void BefEmitter::EmitEmitter(const BefEmitter& other) {
  EmitAlignment(other.GetRequiredAlignment());
  EmitBytes(other.result_);
}

void BefEmitter::OverwriteBytes(size_t offset, const void* bytes, size_t count) {
  assert(offset + count <= size());
  std::memcpy(result_.data() + offset, bytes, count);
}

size_t BefStringEmitter::EmitString(llvm::StringRef text) {
  // size() is read before the text is appended, so the stored offset is where the text starts.
  auto [it, inserted] = offsets_.try_emplace(text, size());
  if (inserted) {
    EmitBytes(llvm::ArrayRef(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    EmitByte(0);
  }
  return it->second;
}

}  // namespace vevo
