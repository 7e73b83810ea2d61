// `vevo::BefAttrEncoder`: the low-level writers of the attribute encodings of
// a BEF image (scalars aside): empty values, arrays, dense elements, ranked
// shapes, aggregates and the typed lists built on aggregates. Every encoder
// returns the offset that refers to the encoded value.
#ifndef VEVO_RUNTIME_COMPILER_BEF_BEF_ATTR_ENCODER_H_
#define VEVO_RUNTIME_COMPILER_BEF_BEF_ATTR_ENCODER_H_

#include <cstddef>
#include <cstdint>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/STLFunctionalExtras.h"
#include "llvm/ADT/StringRef.h"
#include "vevo_runtime/compiler/bef/bef_emitter.h"
#include "vevo_runtime/lib/runtime/bef/bef_encoding.h"

namespace vevo {

// The 8-byte header shared by dense elements, shapes and aggregates.
struct BefAttrBase {
  uint8_t alignment;
  uint8_t type;          // a DType, or 0
  uint16_t prefix_size;  // bytes from the header's start to the payload
  uint32_t byte_size;    // total size of the encoding
};

class BefAttrEncoder : public BefEmitter {
 public:
  // A 32-bit zero at a 4-aligned offset: the empty string, array, aggregate
  // or list and the unranked shape.
  size_t EncodeEmptyAttr();

  // Pads so that the payload (`base.prefix_size` past the header) starts on a
  // multiple of the largest power of two not above `base.alignment`, raises
  // the required alignment, and writes the header followed by `extra_words`.
  size_t EncodeHeader(const BefAttrBase& base, llvm::ArrayRef<uint32_t> extra_words);

  // The 32-bit element count of an array, placed so that the elements that
  // follow it directly are aligned to `element_alignment`.
  size_t EncodeArrayAttrHeader(size_t count, unsigned element_alignment);
  // A string: its byte count and its bytes, no NUL.
  size_t EncodeArrayAttr(llvm::StringRef bytes);

  // The dense header (alignment 8, dtype, prefix, sizes, element count, rank)
  // and the dimensions; the element data follows at the returned offset plus
  // 20 + 8 * rank.
  size_t EncodeDenseAttrHeader(DType dtype, llvm::ArrayRef<int64_t> shape, size_t data_size);
  size_t EncodeDenseAttr(DType dtype, llvm::ArrayRef<int64_t> shape, llvm::ArrayRef<uint8_t> data);

  size_t EncodeRankedShapeAttr(llvm::ArrayRef<int64_t> dims);

  // Aggregates: the header with a zeroed offset table (`*cursor` is set to its
  // start), one entry per element, then the total length.
  size_t EncodeAggregatedAttrHeader(unsigned max_alignment, size_t count, size_t* cursor);
  void EncodeAggregatedAttrEntryTypeAndOffset(size_t header_offset, size_t* cursor,
                                              BEFAttributeType type, size_t element_offset);
  void EncodeAggregatedAttrLength(size_t header_offset);

  // An aggregate of `count` elements of one kind, each written by
  // `emit_element(i)`, which returns the element's offset.
  size_t EncodeListAttr(size_t count, BEFAttributeType element_type, unsigned alignment,
                        llvm::function_ref<size_t(size_t)> emit_element);
  // Shapes; a negative rank is an unranked shape.
  size_t EncodeShapeListAttr(const int64_t** shapes, const int* ranks, size_t count);
  size_t EncodeStringListAttr(const void** values, const size_t* lengths, size_t count);
  size_t EncodeFuncListAttr(const void** names, const size_t* lengths, size_t count);
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_COMPILER_BEF_BEF_ATTR_ENCODER_H_
