/*
 * Lays out BEF attribute values in the byte buffer: arrays led by a 4-byte count, and larger forms
 * led by an 8-byte header with alignment, type, prefix size and total size. Methods that begin a
 * value return the offset where it starts, after any padding. Aggregates need a fixed order: the
 * header with zeroed slots, then each element followed by the patching of its slot, then the total
 * length.
 */
#include "vevo_runtime/compiler/bef/bef_attr_encoder.h"

#include "llvm/Support/Endian.h"
#include "llvm/Support/MathExtras.h"

namespace vevo {
namespace {

// Padding that brings `length + prefix` to a multiple of `alignment`.
size_t PaddingBefore(size_t length, size_t prefix, size_t alignment) {
  // The outer modulo turns a full alignment into 0. With length 10, prefix 4 and alignment 8 the
  // padding is 8 - 14 % 8 = 2, so the prefix starts at 12 and the data at 16.
  return (alignment - (length + prefix) % alignment) % alignment;
}

}  // namespace

size_t BefAttrEncoder::EncodeEmptyAttr() {
  EmitAlignment(4);
  size_t offset = size();
  EmitInt4(0);
  return offset;
}

size_t BefAttrEncoder::EncodeHeader(const BefAttrBase& base, llvm::ArrayRef<uint32_t> extra_words) {
  // Rounding down to a power of two, with 0 raised to 1, keeps the modulo in PaddingBefore from
  // dividing by zero. The end of the prefix is what gets aligned, not the header's start.
  size_t alignment = llvm::bit_floor(std::max<unsigned>(base.alignment, 1));
  EmitAlignment(base.alignment, PaddingBefore(size(), base.prefix_size, alignment));
  size_t offset = size();
  uint8_t bytes[8];
  bytes[0] = base.alignment;
  bytes[1] = base.type;
  llvm::support::endian::write16le(bytes + 2, base.prefix_size);
  llvm::support::endian::write32le(bytes + 4, base.byte_size);
  EmitBytes(bytes);
  for (uint32_t word : extra_words) {
    uint8_t word_bytes[4];
    llvm::support::endian::write32le(word_bytes, word);
    EmitBytes(word_bytes);
  }
  return offset;
}

size_t BefAttrEncoder::EncodeArrayAttrHeader(size_t count, unsigned element_alignment) {
  // Above 4, aligning the count alone would not align the elements behind it, so the padding takes
  // its 4 bytes into account.
  if (element_alignment > 4) {
    size_t alignment = llvm::bit_floor(element_alignment);
    EmitAlignment(element_alignment, PaddingBefore(size(), 4, alignment));
  } else {
    EmitAlignment(4);
  }
  size_t offset = size();
  EmitInt4(static_cast<uint32_t>(count));
  return offset;
}

size_t BefAttrEncoder::EncodeArrayAttr(llvm::StringRef bytes) {
  if (bytes.empty()) return EncodeEmptyAttr();
  size_t offset = EncodeArrayAttrHeader(bytes.size(), 1);
  EmitBytes(llvm::ArrayRef(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  return offset;
}

size_t BefAttrEncoder::EncodeDenseAttrHeader(DType dtype, llvm::ArrayRef<int64_t> shape,
                                             size_t data_size) {
  // Rank 0 leaves the count at 1, and a zero dimension makes it 0.
  uint32_t num_elements = 1;
  for (int64_t dim : shape) num_elements *= static_cast<uint32_t>(dim);
  // This is 8 header bytes, three words and 8 bytes per dimension. A 2x3 tensor of f32 has a
  // prefix of 36 and, with 24 data bytes, a total size of 60.
  uint32_t prefix_size = 20 + 8 * static_cast<uint32_t>(shape.size());
  BefAttrBase base{8, static_cast<uint8_t>(dtype), static_cast<uint16_t>(prefix_size),
                   static_cast<uint32_t>(prefix_size + data_size)};
  size_t offset =
      EncodeHeader(base, {prefix_size, num_elements, static_cast<uint32_t>(shape.size())});
  for (int64_t dim : shape) EmitInt8(static_cast<uint64_t>(dim));
  return offset;
}

size_t BefAttrEncoder::EncodeDenseAttr(DType dtype, llvm::ArrayRef<int64_t> shape,
                                       llvm::ArrayRef<uint8_t> data) {
  size_t offset = EncodeDenseAttrHeader(dtype, shape, data.size());
  EmitBytes(data);
  return offset;
}

size_t BefAttrEncoder::EncodeRankedShapeAttr(llvm::ArrayRef<int64_t> dims) {
  uint32_t rank = static_cast<uint32_t>(dims.size());
  // The prefix ends before the dimensions, so they start on a multiple of 8. Rank 2 takes 28 bytes
  // in all.
  BefAttrBase base{8, 0, 12, 12 + 8 * rank};
  size_t offset = EncodeHeader(base, {rank});
  for (int64_t dim : dims) EmitInt8(static_cast<uint64_t>(dim));
  return offset;
}

size_t BefAttrEncoder::EncodeAggregatedAttrHeader(unsigned max_alignment, size_t count,
                                                  size_t* cursor) {
  unsigned alignment = max_alignment > 4 ? max_alignment : 4;
  uint32_t prefix_size = 12 + 4 * static_cast<uint32_t>(count);
  // The total size stays 0 until EncodeAggregatedAttrLength patches it.
  BefAttrBase base{static_cast<uint8_t>(alignment), 0, static_cast<uint16_t>(prefix_size), 0};
  size_t offset = EncodeHeader(base, {static_cast<uint32_t>(count)});
  *cursor = size();
  EmitRepeatedByte(0, 4 * count);
  return offset;
}

void BefAttrEncoder::EncodeAggregatedAttrEntryTypeAndOffset(size_t header_offset, size_t* cursor,
                                                            BEFAttributeType type,
                                                            size_t element_offset) {
  // The type goes into the byte just before the element, which is the dummy byte or padding after
  // it. With 40 bytes written, the dummy makes 41, a 4-aligned element starts at 44 and its type
  // lands at 43. Without the dummy it would start at 40 and the type would overwrite the previous
  // element's last byte.
  OverwriteBytes(element_offset - 1, &type, 1);
  uint8_t bytes[4];
  // Offsets count from the aggregate's own header, not from the start of the buffer.
  llvm::support::endian::write32le(bytes, static_cast<uint32_t>(element_offset - header_offset));
  OverwriteBytes(*cursor, bytes, 4);
  *cursor += 4;
}

void BefAttrEncoder::EncodeAggregatedAttrLength(size_t header_offset) {
  uint8_t bytes[4];
  llvm::support::endian::write32le(bytes, static_cast<uint32_t>(size() - header_offset));
  OverwriteBytes(header_offset + 4, bytes, 4);
}

size_t BefAttrEncoder::EncodeListAttr(size_t count, BEFAttributeType element_type,
                                      unsigned alignment,
                                      llvm::function_ref<size_t(size_t)> emit_element) {
  if (count == 0) return EncodeEmptyAttr();
  size_t cursor = 0;
  size_t offset = EncodeAggregatedAttrHeader(alignment, count, &cursor);
  for (size_t i = 0; i < count; ++i) {
    EmitDummyByte();
    size_t element_offset = emit_element(i);
    EncodeAggregatedAttrEntryTypeAndOffset(offset, &cursor, element_type, element_offset);
  }
  EncodeAggregatedAttrLength(offset);
  return offset;
}

size_t BefAttrEncoder::EncodeShapeListAttr(const int64_t** shapes, const int* ranks,
                                           size_t count) {
  return EncodeListAttr(count, kBEFAttrShape, 8, [&](size_t i) {
    // A negative rank is written as the 4-byte empty attribute, while rank 0 still gets its
    // 12-byte header, so the two stay distinct.
    if (ranks[i] < 0) return EncodeEmptyAttr();
    return EncodeRankedShapeAttr(llvm::ArrayRef(shapes[i], static_cast<size_t>(ranks[i])));
  });
}

size_t BefAttrEncoder::EncodeStringListAttr(const void** values, const size_t* lengths,
                                            size_t count) {
  return EncodeListAttr(count, kBEFAttrString, 4, [&](size_t i) {
    return EncodeArrayAttr(llvm::StringRef(static_cast<const char*>(values[i]), lengths[i]));
  });
}

size_t BefAttrEncoder::EncodeFuncListAttr(const void** names, const size_t* lengths,
                                          size_t count) {
  return EncodeListAttr(count, kBEFAttrFunc, 4, [&](size_t i) {
    return EncodeArrayAttr(llvm::StringRef(static_cast<const char*>(names[i]), lengths[i]));
  });
}

}  // namespace vevo
