// The byte codes of the BEF image that the writer and the runtime's reader
// share: header, section ids, function kinds, value types and attribute kinds.
//
// Layout in brief: the magic 0x0B 0xEF and the version byte 0, then framed
// sections (id byte, VBR of payload length * 2 + alignment flag, optional
// alignment byte and 0xCC padding, payload). Fixed-width values are
// little-endian; counts and offsets of function bodies are VBR integers;
// kernel entries are 32-bit words.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_BEF_ENCODING_H_
#define VEVO_RUNTIME_LIB_RUNTIME_BEF_ENCODING_H_

#include <cstddef>
#include <cstdint>

namespace vevo {

inline constexpr uint8_t kBEFMagic1 = 0x0B;
inline constexpr uint8_t kBEFMagic2 = 0xEF;
inline constexpr uint8_t kBEFVersion0 = 0x00;

// Kernel entries of a function body start on a multiple of this.
inline constexpr size_t kKernelEntryAlignment = 4;

// The kernel code and location words of the pseudo-kernel 0 that stands for
// the start of a function.
inline constexpr uint32_t kPseudoKernelCode = 0xABABABAB;
inline constexpr uint32_t kPseudoKernelLocation = 0xCDCDCDCD;

// A function reference whose name no function of the image carries.
inline constexpr uint32_t kUnknownFunctionIndex = 0xFFFFFFFF;

enum class BEFSectionID : uint8_t {
  kStrings = 0,
  kAttributes = 1,
  kKernels = 2,
  kTypes = 3,
  kFunctionIndex = 4,
  kFunctions = 5,
  kLocationStrings = 6,
  kLocations = 7,
  // Optional sections, skipped by the runtime.
  kAttributeTypes = 8,
  kAttributeNames = 9,
  kRegisterTypes = 10,
};

enum class FunctionKind : uint8_t {
  kBEFFunction = 0,      // asynchronous BEF function
  kNativeFunction = 1,   // a plain function of the process
  kSyncBEFFunction = 2,  // synchronous BEF function
};

// Value types of attributes and dense elements.
enum class DType : uint8_t {
  Invalid = 0,
  UI8 = 1,
  UI16 = 2,
  UI32 = 3,
  UI64 = 4,
  I1 = 5,
  I8 = 6,
  I16 = 7,
  I32 = 8,
  I64 = 9,
  F32 = 10,
  F64 = 11,
  Complex64 = 12,
  Complex128 = 13,
  F16 = 14,
  BF16 = 15,
  String = 16,
  Resource = 17,
  Variant = 18,
  QUI8 = 19,
  QUI16 = 20,
  QI8 = 21,
  QI16 = 22,
  QI32 = 23,
};

// Kinds of encoded attributes. Codes 1 to 23 are scalars of the DType with
// the same code; 128 + t is an array of elements of scalar or type code t.
using BEFAttributeType = uint8_t;
inline constexpr BEFAttributeType kBEFAttrUnsupported = 0;
inline constexpr BEFAttributeType kBEFAttrString = 16;
inline constexpr BEFAttributeType kBEFAttrType = 25;
inline constexpr BEFAttributeType kBEFAttrFunc = 26;
inline constexpr BEFAttributeType kBEFAttrShape = 27;
inline constexpr BEFAttributeType kBEFAttrDense = 28;
inline constexpr BEFAttributeType kBEFAttrSymbolRef = 29;
inline constexpr BEFAttributeType kBEFAttrAggregate = 30;
inline constexpr BEFAttributeType kBEFAttrArrayFlag = 128;
inline constexpr BEFAttributeType kBEFAttrEmptyArray = kBEFAttrArrayFlag + 8;

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_BEF_ENCODING_H_
