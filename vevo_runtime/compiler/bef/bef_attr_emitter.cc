/*
 * Decides how an MLIR attribute can be stored in BEF and writes it into the byte buffer. A
 * classifier maps the attribute to a kind code, one of which stands for "cannot be stored"; the
 * emitter switches on that code and recurses into array elements, asking its own memoised
 * classifier for their kinds. Classification must come first, since the writers cast and convert
 * without checking again. Symbol references take a separate path that draws names and module text
 * from a cache of serialised modules.
 */
#include "vevo_runtime/compiler/bef/bef_attr_emitter.h"

#include <algorithm>
#include <limits>

#include "llvm/ADT/APFloat.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/IR/OperationSupport.h"
#include "mlir/IR/SymbolTable.h"

namespace vevo {
namespace {

// Alignment of one array element of scalar or type code 1 to 25 (0: none).
constexpr unsigned kElementAlignment[] = {0, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 8,
                                          2, 2, 0, 0, 0, 1, 2, 1, 2, 4, 1, 1};

// Size of one dense element of a DType (0: no fixed size).
constexpr unsigned kElementSize[] = {0, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 8, 16,
                                     2, 2, 0, 0, 0, 1, 2, 1, 2, 4};

// Codes past the table give 0, which EncodeArrayAttrHeader treats as no demand beyond its 4-byte
// count.
unsigned ElementAlignment(unsigned code) {
  return code < std::size(kElementAlignment) ? kElementAlignment[code] : 0;
}

unsigned ElementSize(DType dtype) {
  auto code = static_cast<unsigned>(dtype);
  return code < std::size(kElementSize) ? kElementSize[code] : 0;
}

bool IsByteWidth(unsigned width) { return width == 8 || width == 16 || width == 32 || width == 64; }

// Integers of width 1 (signless or signed) and of whole power-of-two bytes up
// to 64 bits: the integer types whose values BEF stores in their own width.
bool IsStorableIntegerType(mlir::IntegerType type) {
  unsigned width = type.getWidth();
  return type.isUnsigned() ? IsByteWidth(width) : (width == 1 || IsByteWidth(width));
}

// Other float types have to be turned away here, because ConvertMlirTypeToDType maps every
// remaining one, f80 for instance, to F64.
bool IsStorableFloatType(mlir::Type type) {
  return type.isBF16() || type.isF16() || type.isF32() || type.isF64();
}

bool IsStorableComplexType(mlir::ComplexType type) {
  return type.getElementType().isF32() || type.getElementType().isF64();
}

// Dense elements whose element type and sizes the dense header can describe:
// the element data has the DType's size per element, and the element count,
// the prefix and the total size fit their 32- and 16-bit header fields.
bool IsEncodableDense(mlir::DenseIntOrFPElementsAttr dense) {
  mlir::Type element = dense.getElementType();
  bool storable = false;
  if (auto integer = llvm::dyn_cast<mlir::IntegerType>(element)) {
    storable = IsStorableIntegerType(integer);
  } else if (llvm::isa<mlir::FloatType>(element)) {
    storable = IsStorableFloatType(element);
  } else if (auto complex = llvm::dyn_cast<mlir::ComplexType>(element)) {
    storable = IsStorableComplexType(complex);
  }
  if (!storable) return false;
  DType dtype = BefAttrEmitter::ConvertMlirTypeToDType(element);
  auto rank = static_cast<uint64_t>(dense.getType().getRank());
  // The fixed part is 20 bytes and each dimension adds 8, as EncodeDenseAttrHeader lays it out, so
  // rank 2 gives 36. The 16-bit limit allows ranks up to 8189, whose prefix is 65532.
  uint64_t prefix = 20 + 8 * rank;
  auto num_elements = static_cast<uint64_t>(dense.getNumElements());
  constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
  // The count is bounded before the multiplication, so a product of at most 2^32 - 1 and 16 cannot
  // overflow 64 bits. The prefix is at most 65535 by then, so the subtraction cannot wrap.
  return prefix <= std::numeric_limits<uint16_t>::max() && num_elements <= kMax32 &&
         num_elements * ElementSize(dtype) <= kMax32 - prefix;
}

// Only signless integers qualify as type values, although signed and unsigned ones may carry
// values: an si32 IntegerAttr is stored, a TypeAttr of si32 is not. ConvertMlirTypeToDType gives
// i32 and si32 the same DType, so the signedness would be lost.
BEFAttributeType GetTypeAttributeType(mlir::Type type) {
  if (auto integer = llvm::dyn_cast<mlir::IntegerType>(type)) {
    unsigned width = integer.getWidth();
    return integer.isSignless() && (width == 1 || IsByteWidth(width)) ? kBEFAttrType
                                                                      : kBEFAttrUnsupported;
  }
  if (IsStorableFloatType(type)) return kBEFAttrType;
  if (auto complex = llvm::dyn_cast<mlir::ComplexType>(type))
    return IsStorableComplexType(complex) ? kBEFAttrType : kBEFAttrUnsupported;
  return kBEFAttrUnsupported;
}

}  // namespace

// ---------------------------------------------------------------------------
// Compilation units

bool BefCompilationUnits::IsCompiledModule(mlir::ModuleOp module) {
  return module->hasAttr(kCompiledModuleAttr);
}

bool BefCompilationUnits::IsInCompiledModule(mlir::Operation* op) {
  for (mlir::Operation* it = op; it != nullptr; it = it->getParentOp()) {
    auto module = llvm::dyn_cast<mlir::ModuleOp>(it);
    if (module && IsCompiledModule(module)) return true;
  }
  return false;
}

bool BefCompilationUnits::IsCompiledModuleReference(mlir::SymbolRefAttr ref) const {
  mlir::Operation* symbol = mlir::SymbolTable::lookupSymbolIn(top_, ref);
  return symbol != nullptr && IsInCompiledModule(symbol);
}

// Fills the entry on the first request and returns it unchanged afterwards, so later edits to the
// module do not reach the text. The result, and string views taken from it, hold only until
// another reference is added, because a growing DenseMap moves its entries.
const BefCompilationUnits::Serialized& BefCompilationUnits::Serialize(mlir::SymbolRefAttr ref) {
  auto [it, inserted] = cache_.try_emplace(ref);
  Serialized& entry = it->second;
  if (!inserted) return entry;
  // The new entry is already counted, so ids run 0, 1, 2 in order of first use.
  entry.id = cache_.size() - 1;
  // Names are joined without a separator: @m::@main becomes "mmain". The lengths written by
  // EmitSymbolRefAttribute are what split them again.
  entry.text = ref.getRootReference().str();
  for (mlir::FlatSymbolRefAttr nested : ref.getNestedReferences())
    entry.text += nested.getValue().str();
  entry.symbol_size = entry.text.size();
  mlir::Operation* symbol = mlir::SymbolTable::lookupSymbolIn(top_, ref);
  // The search starts above the symbol itself. With no symbol or no enclosing module, the text is
  // just the names and operation_size is 0.
  mlir::Operation* module = symbol ? symbol->getParentOfType<mlir::ModuleOp>() : nullptr;
  if (module != nullptr) {
    llvm::raw_string_ostream os(entry.text);
    module->print(os, mlir::OpPrintingFlags().printGenericOpForm());
  }
  entry.operation_size = entry.text.size() - entry.symbol_size;
  return entry;
}

llvm::StringRef BefCompilationUnits::SerializedSymbolData(mlir::SymbolRefAttr ref) {
  const Serialized& entry = Serialize(ref);
  return llvm::StringRef(entry.text).take_front(entry.symbol_size);
}

llvm::StringRef BefCompilationUnits::SerializedOperationData(mlir::SymbolRefAttr ref) {
  const Serialized& entry = Serialize(ref);
  return llvm::StringRef(entry.text).drop_front(entry.symbol_size);
}

bool IsFunctionReferenceList(mlir::Attribute attr) {
  auto array = llvm::dyn_cast<mlir::ArrayAttr>(attr);
  // The empty array is excluded and so classified as an ordinary attribute. A nested reference
  // such as @m::@f is not flat and disqualifies the list.
  return array && !array.empty() &&
         llvm::all_of(array, [](mlir::Attribute e) { return llvm::isa<mlir::FlatSymbolRefAttr>(e); });
}

// ---------------------------------------------------------------------------
// Classification

BEFAttributeType BefAttrClassifier::Type(mlir::Attribute attr) {
  if (auto it = types_.find(attr); it != types_.end()) return it->second;
  BEFAttributeType type = Classify(attr);
  // Stored by a second lookup, because Classify recurses into nested arrays and adds entries to
  // types_, which can invalidate an iterator held across the call.
  types_[attr] = type;
  return type;
}

BEFAttributeType BefAttrClassifier::Classify(mlir::Attribute attr) {
  if (auto integer = llvm::dyn_cast<mlir::IntegerAttr>(attr)) {
    auto type = llvm::dyn_cast<mlir::IntegerType>(integer.getType());
    // The cast yields null for index, so index attributes are unsupported, as are widths such as
    // i24.
    if (!type || !IsStorableIntegerType(type)) return kBEFAttrUnsupported;
    // Scalar kinds reuse the DType's number as their code, which is why EmitAttribute can switch
    // on DType values.
    return static_cast<BEFAttributeType>(BefAttrEmitter::ConvertMlirTypeToDType(type));
  }
  if (auto fp = llvm::dyn_cast<mlir::FloatAttr>(attr)) {
    return IsStorableFloatType(fp.getType())
               ? static_cast<BEFAttributeType>(BefAttrEmitter::ConvertMlirTypeToDType(fp.getType()))
               : kBEFAttrUnsupported;
  }
  if (llvm::isa<mlir::StringAttr>(attr)) return kBEFAttrString;
  if (auto type = llvm::dyn_cast<mlir::TypeAttr>(attr)) return GetTypeAttributeType(type.getValue());
  if (auto dense = llvm::dyn_cast<mlir::DenseIntOrFPElementsAttr>(attr))
    return IsEncodableDense(dense) ? kBEFAttrDense : kBEFAttrUnsupported;
  if (auto array = llvm::dyn_cast<mlir::ArrayAttr>(attr)) return ClassifyArray(array);
  if (llvm::isa<mlir::SymbolRefAttr>(attr)) return kBEFAttrSymbolRef;
  return kBEFAttrUnsupported;
}

// Arrays: all elements of one scalar or type code make a typed array, mixed
// or compound elements an aggregate. Any element that the writer cannot
// write, a symbol reference included, makes the whole array unencodable.
BEFAttributeType BefAttrClassifier::ClassifyArray(mlir::ArrayAttr array) {
  if (array.empty()) return kBEFAttrEmptyArray;
  BEFAttributeType first = Type(array[0]);
  bool uniform = true;
  // The scan goes on after a mismatch, since a later unsupported element still rejects the whole
  // array.
  for (mlir::Attribute element : array) {
    BEFAttributeType code = Type(element);
    if (code == kBEFAttrUnsupported || code == kBEFAttrSymbolRef) return kBEFAttrUnsupported;
    uniform = uniform && code == first;
  }
  // Strings are left out because their lengths vary. So [1 : i32, 2 : i32] becomes a typed array,
  // while [1 : i32, 2 : i64] and ["a", "b"] become aggregates, whose entries have their own
  // offsets.
  bool scalar = first >= 1 && first <= 23 && first != kBEFAttrString;
  if (uniform && (scalar || first == kBEFAttrType)) return kBEFAttrArrayFlag + first;
  // The aggregate's prefix size is a 16-bit field.
  if (12 + 4 * array.size() > std::numeric_limits<uint16_t>::max()) return kBEFAttrUnsupported;
  // At most 16380 elements get here, with a prefix of 12 + 4 * 16380 = 65532 bytes.
  return kBEFAttrAggregate;
}

// Scalars give their bit width over 8: i32 gives 4, and i1 gives 0, which MaximumAlignment raises
// to 1. Index integers, dense elements and kinds without a case give 8. Arrays alone are memoised,
// as they alone recurse, and they report at least 8 even when they hold only i8 values.
unsigned BefAttrClassifier::Alignment(mlir::Attribute attr) {
  if (auto integer = llvm::dyn_cast<mlir::IntegerAttr>(attr))
    return integer.getType().isIntOrFloat() ? integer.getType().getIntOrFloatBitWidth() / 8 : 8;
  if (auto fp = llvm::dyn_cast<mlir::FloatAttr>(attr)) return fp.getType().getIntOrFloatBitWidth() / 8;
  if (llvm::isa<mlir::StringAttr>(attr)) return 4;
  if (llvm::isa<mlir::TypeAttr, mlir::SymbolRefAttr>(attr)) return 1;
  auto array = llvm::dyn_cast<mlir::ArrayAttr>(attr);
  if (!array) return 8;
  if (auto it = alignments_.find(attr); it != alignments_.end()) return it->second;
  unsigned alignment = std::max(8u, MaximumAlignment(array));
  alignments_[attr] = alignment;
  return alignment;
}

unsigned BefAttrClassifier::MaximumAlignment(mlir::ArrayAttr array) {
  unsigned alignment = 1;
  for (mlir::Attribute element : array) alignment = std::max(alignment, Alignment(element));
  return alignment;
}

// Each call starts with an empty classifier, so nothing is remembered between calls; AttributeType
// uses the emitter's lasting one.
BEFAttributeType BefAttrEmitter::GetBefAttributeType(mlir::Attribute attr) {
  return BefAttrClassifier().Type(attr);
}

bool BefAttrEmitter::IsSupportedAttribute(mlir::Attribute attr) {
  // Function lists need their own test because ClassifyArray rejects an array that holds symbol
  // references.
  return llvm::isa<mlir::SymbolRefAttr>(attr) || IsFunctionReferenceList(attr) ||
         GetBefAttributeType(attr) != kBEFAttrUnsupported;
}

// Gives an answer for every type and never reports failure: ui24, i24 and index give QI32, i48
// gives I64 and f80 gives F64. The IsStorable predicates have to be consulted first where that
// matters. Signed and signless integers of equal width share a DType.
DType BefAttrEmitter::ConvertMlirTypeToDType(mlir::Type type) {
  if (auto integer = llvm::dyn_cast<mlir::IntegerType>(type)) {
    unsigned width = integer.getWidth();
    if (integer.isUnsigned()) {
      switch (width) {
        case 8: return DType::UI8;
        case 16: return DType::UI16;
        case 32: return DType::UI32;
        case 64: return DType::UI64;
        default: return DType::QI32;
      }
    }
    switch (width) {
      case 1: return DType::I1;
      case 8: return DType::I8;
      case 16: return DType::I16;
      case 32: return DType::I32;
      default: return width > 32 ? DType::I64 : DType::QI32;
    }
  }
  if (llvm::isa<mlir::FloatType>(type)) {
    if (type.isBF16()) return DType::BF16;
    if (type.isF16()) return DType::F16;
    if (type.isF32()) return DType::F32;
    return DType::F64;
  }
  if (auto complex = llvm::dyn_cast<mlir::ComplexType>(type))
    return complex.getElementType().isF32() ? DType::Complex64 : DType::Complex128;
  return DType::QI32;
}

unsigned BefAttrEmitter::GetAlignment(mlir::Attribute attr) { return BefAttrClassifier().Alignment(attr); }

unsigned BefAttrEmitter::GetMaximumAlignment(mlir::ArrayAttr array) {
  return BefAttrClassifier().MaximumAlignment(array);
}

// ---------------------------------------------------------------------------
// Writing

template <typename T>
size_t BefAttrEmitter::EmitIntegerAttribute(const llvm::APInt& value) {
  // The value is read as unsigned and cut to the width of T, so an i16 of -2 is written as 0xFFFE
  // whether T is int16_t or uint16_t.
  auto bits = static_cast<T>(value.getLimitedValue());
  if constexpr (sizeof(T) == 1) {
    size_t offset = size();
    EmitByte(static_cast<uint8_t>(bits));
    return offset;
  } else {
    // Padding comes before the offset is taken, so the returned offset names the value and not the
    // padding.
    EmitAlignment(sizeof(T));
    size_t offset = size();
    if constexpr (sizeof(T) == 2) EmitInt2(static_cast<uint16_t>(bits));
    if constexpr (sizeof(T) == 4) EmitInt4(static_cast<uint32_t>(bits));
    if constexpr (sizeof(T) == 8) EmitInt8(static_cast<uint64_t>(bits));
    return offset;
  }
}

// The template's body is in this source file, so callers elsewhere can link only against the types
// instantiated here.
template size_t BefAttrEmitter::EmitIntegerAttribute<uint8_t>(const llvm::APInt&);
template size_t BefAttrEmitter::EmitIntegerAttribute<uint16_t>(const llvm::APInt&);
template size_t BefAttrEmitter::EmitIntegerAttribute<uint32_t>(const llvm::APInt&);
template size_t BefAttrEmitter::EmitIntegerAttribute<uint64_t>(const llvm::APInt&);
template size_t BefAttrEmitter::EmitIntegerAttribute<int8_t>(const llvm::APInt&);
template size_t BefAttrEmitter::EmitIntegerAttribute<int16_t>(const llvm::APInt&);
template size_t BefAttrEmitter::EmitIntegerAttribute<int32_t>(const llvm::APInt&);
template size_t BefAttrEmitter::EmitIntegerAttribute<int64_t>(const llvm::APInt&);

size_t BefAttrEmitter::EmitAttribute(BEFAttributeType type, mlir::Attribute attr) {
  auto int_value = [&] { return llvm::cast<mlir::IntegerAttr>(attr).getValue(); };
  // Floats are written through the integer path as their raw bit pattern: 1.0 : f32 becomes
  // 0x3F800000.
  auto float_bits = [&] { return llvm::cast<mlir::FloatAttr>(attr).getValue().bitcastToAPInt(); };
  switch (type) {
    case static_cast<BEFAttributeType>(DType::UI8):
    case static_cast<BEFAttributeType>(DType::I1): return EmitIntegerAttribute<uint8_t>(int_value());
    case static_cast<BEFAttributeType>(DType::I8): return EmitIntegerAttribute<int8_t>(int_value());
    case static_cast<BEFAttributeType>(DType::UI16): return EmitIntegerAttribute<uint16_t>(int_value());
    case static_cast<BEFAttributeType>(DType::I16): return EmitIntegerAttribute<int16_t>(int_value());
    case static_cast<BEFAttributeType>(DType::UI32): return EmitIntegerAttribute<uint32_t>(int_value());
    case static_cast<BEFAttributeType>(DType::I32): return EmitIntegerAttribute<int32_t>(int_value());
    case static_cast<BEFAttributeType>(DType::UI64): return EmitIntegerAttribute<uint64_t>(int_value());
    case static_cast<BEFAttributeType>(DType::I64): return EmitIntegerAttribute<int64_t>(int_value());
    case static_cast<BEFAttributeType>(DType::F32): return EmitIntegerAttribute<uint32_t>(float_bits());
    case static_cast<BEFAttributeType>(DType::F64): return EmitIntegerAttribute<uint64_t>(float_bits());
    case static_cast<BEFAttributeType>(DType::F16):
    case static_cast<BEFAttributeType>(DType::BF16): return EmitIntegerAttribute<uint16_t>(float_bits());
    case kBEFAttrString: return EncodeArrayAttr(llvm::cast<mlir::StringAttr>(attr).getValue());
    case kBEFAttrType: {
      size_t offset = size();
      EmitByte(static_cast<uint8_t>(ConvertMlirTypeToDType(llvm::cast<mlir::TypeAttr>(attr).getValue())));
      return offset;
    }
    case kBEFAttrDense:
      return EmitDenseAttribute(type, llvm::cast<mlir::DenseIntOrFPElementsAttr>(attr));
    default:
      break;
  }
  // A typed array's code is its element code plus the flag, so one bit test covers them all
  // without a case for each.
  if (type & kBEFAttrArrayFlag) return EmitArrayAttribute(type, llvm::cast<mlir::ArrayAttr>(attr));
  assert(type == kBEFAttrAggregate && "no encoding for this attribute kind");
  return EmitAggregatedAttribute(llvm::cast<mlir::ArrayAttr>(attr));
}

size_t BefAttrEmitter::EmitArrayAttribute(BEFAttributeType type, mlir::ArrayAttr array) {
  if (array.empty()) return EncodeEmptyAttr();
  // The header places the data on the element alignment, so the alignment step of each element
  // adds no padding and the values lie packed.
  size_t offset = EncodeArrayAttrHeader(array.size(), ElementAlignment(type - kBEFAttrArrayFlag));
  for (mlir::Attribute element : array) EmitAttribute(classifier_.Type(element), element);
  return offset;
}

size_t BefAttrEmitter::EmitDenseAttribute(BEFAttributeType /*type*/,
                                          mlir::DenseIntOrFPElementsAttr dense) {
  DType dtype = ConvertMlirTypeToDType(dense.getElementType());
  auto num_elements = static_cast<size_t>(dense.getNumElements());
  llvm::ArrayRef<int64_t> shape = dense.getType().getShape();
  // Boolean elements take one byte each and are read through getValues, so the output does not
  // depend on whether MLIR's raw buffer packs them as bits. The data size is therefore the element
  // count.
  if (dtype == DType::I1) {
    size_t offset = EncodeDenseAttrHeader(dtype, shape, num_elements);
    for (bool value : dense.getValues<bool>()) EmitByte(value ? 1 : 0);
    return offset;
  }
  size_t element_size = ElementSize(dtype);
  size_t offset = EncodeDenseAttrHeader(dtype, shape, element_size * num_elements);
  llvm::ArrayRef<char> raw = dense.getRawData();
  llvm::ArrayRef<uint8_t> bytes(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
  // The raw buffer of a splat holds a single element, which is repeated to fill the shape. For six
  // f32 values its 4 bytes are written six times, matching the 24 bytes already announced in the
  // header.
  if (dense.isSplat()) {
    bytes = bytes.take_front(element_size);
    for (size_t i = 0; i < num_elements; ++i) EmitBytes(bytes);
  } else {
    EmitBytes(bytes);
  }
  return offset;
}

size_t BefAttrEmitter::EmitAggregatedAttribute(mlir::ArrayAttr array) {
  if (array.empty()) return EncodeEmptyAttr();
  // The cursor walks the table of 4-byte offset slots that the header reserves, one per element.
  // The total length is filled in last because it is known only then.
  size_t cursor = 0;
  size_t offset = EncodeAggregatedAttrHeader(classifier_.MaximumAlignment(array), array.size(), &cursor);
  for (mlir::Attribute element : array) {
    EmitDummyByte();
    BEFAttributeType type = classifier_.Type(element);
    size_t element_offset = EmitAttribute(type, element);
    EncodeAggregatedAttrEntryTypeAndOffset(offset, &cursor, type, element_offset);
  }
  EncodeAggregatedAttrLength(offset);
  return offset;
}

// Writes the id, the root name's length, the number of nested names, their lengths and the module
// text's size, then the names, the text and a zero byte. Nothing is aligned. For @m::@main the
// three numbers after the id are 1, 1 and 4.
size_t BefAttrEmitter::EmitSymbolRefAttribute(BefCompilationUnits& units, mlir::SymbolRefAttr ref) {
  size_t offset = size();
  EmitVbrInt(units.SerializedSymbolId(ref));
  EmitVbrInt(ref.getRootReference().size());
  EmitVbrInt(ref.getNestedReferences().size());
  for (mlir::FlatSymbolRefAttr nested : ref.getNestedReferences())
    EmitVbrInt(nested.getRootReference().size());
  EmitVbrInt(units.SerializedOperationSize(ref));
  // The entry exists since the id was requested above, so neither call adds to the cache and both
  // views stay valid together.
  llvm::StringRef symbol = units.SerializedSymbolData(ref);
  llvm::StringRef operation = units.SerializedOperationData(ref);
  EmitBytes(llvm::ArrayRef(reinterpret_cast<const uint8_t*>(symbol.data()), symbol.size()));
  EmitBytes(llvm::ArrayRef(reinterpret_cast<const uint8_t*>(operation.data()), operation.size()));
  EmitByte(0);
  return offset;
}

}  // namespace vevo
