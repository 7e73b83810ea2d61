// `vevo::BefAttrEmitter`: classifies MLIR attributes into BEF attribute kinds
// and writes them with the encodings of `BefAttrEncoder`.
// `vevo::BefCompilationUnits`: the text of modules marked "vevo.compiled"
// that symbol-reference attributes point into.
#ifndef VEVO_RUNTIME_COMPILER_BEF_BEF_ATTR_EMITTER_H_
#define VEVO_RUNTIME_COMPILER_BEF_BEF_ATTR_EMITTER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/BuiltinTypes.h"
#include "vevo_runtime/compiler/bef/bef_attr_encoder.h"
#include "vevo_runtime/lib/runtime/bef/bef_encoding.h"

namespace vevo {

// The attribute that marks a nested module whose text is serialised into the
// image instead of being compiled.
inline constexpr llvm::StringLiteral kCompiledModuleAttr = "vevo.compiled";

class BefCompilationUnits {
 public:
  struct Serialized {
    uint64_t id;              // entries in the cache when this one was made
    uint64_t symbol_size;     // bytes of the names at the start of `text`
    uint64_t operation_size;  // bytes of the module text after them
    std::string text;
  };

  explicit BefCompilationUnits(mlir::ModuleOp top) : top_(top) {}

  static bool IsCompiledModule(mlir::ModuleOp module);
  // Whether `op` (when it is a module) or any module around it is compiled.
  static bool IsInCompiledModule(mlir::Operation* op);

  // Whether `ref` resolves, from the top module, into a compiled module.
  bool IsCompiledModuleReference(mlir::SymbolRefAttr ref) const;

  // The names of `ref` followed by the generic text of the module that holds
  // the symbol it names; made once per reference.
  const Serialized& Serialize(mlir::SymbolRefAttr ref);

  uint64_t SerializedSymbolId(mlir::SymbolRefAttr ref) { return Serialize(ref).id; }
  uint64_t SerializedSymbolSize(mlir::SymbolRefAttr ref) { return Serialize(ref).symbol_size; }
  uint64_t SerializedOperationSize(mlir::SymbolRefAttr ref) { return Serialize(ref).operation_size; }
  llvm::StringRef SerializedSymbolData(mlir::SymbolRefAttr ref);
  llvm::StringRef SerializedOperationData(mlir::SymbolRefAttr ref);

 private:
  mlir::ModuleOp top_;
  llvm::DenseMap<mlir::Attribute, Serialized> cache_;
};

// Whether `attr` is a non-empty array of flat symbol references: a list of
// function references, written into kernel entries instead of `Attributes`.
bool IsFunctionReferenceList(mlir::Attribute attr);

// The BEF kind and alignment of attributes, each distinct attribute worked out once: a nested
// array costs time linear in its size, however deep it nests.
class BefAttrClassifier {
 public:
  // The kind of `attr`; 0 when BEF cannot encode it.
  BEFAttributeType Type(mlir::Attribute attr);
  unsigned Alignment(mlir::Attribute attr);
  // The largest alignment of the elements, at least 1.
  unsigned MaximumAlignment(mlir::ArrayAttr array);

 private:
  BEFAttributeType Classify(mlir::Attribute attr);
  BEFAttributeType ClassifyArray(mlir::ArrayAttr array);

  llvm::DenseMap<mlir::Attribute, BEFAttributeType> types_;
  llvm::DenseMap<mlir::Attribute, unsigned> alignments_;
};

class BefAttrEmitter : public BefAttrEncoder {
 public:
  // The kind of `attr`; 0 when BEF cannot encode it.
  static BEFAttributeType GetBefAttributeType(mlir::Attribute attr);
  // Symbol references and function-reference lists are kept apart from the
  // encoded attributes, so they count as supported.
  static bool IsSupportedAttribute(mlir::Attribute attr);

  static DType ConvertMlirTypeToDType(mlir::Type type);
  static DType EncodeIntegerTypeAttribute(mlir::IntegerType type) { return ConvertMlirTypeToDType(type); }
  static DType EncodeFloatTypeAttribute(mlir::FloatType type) { return ConvertMlirTypeToDType(type); }
  static DType EncodeComplexTypeAttribute(mlir::ComplexType type) { return ConvertMlirTypeToDType(type); }

  static unsigned GetAlignment(mlir::Attribute attr);
  // The largest alignment of the elements, at least 1.
  static unsigned GetMaximumAlignment(mlir::ArrayAttr array);

  // Writes `attr` as the kind `type`, which is `GetBefAttributeType(attr)`
  // and neither 0 nor a symbol reference.
  size_t EmitAttribute(BEFAttributeType type, mlir::Attribute attr);

  // The low bits of `value` (limited to 64 bits) in the width of `T`.
  template <typename T>
  size_t EmitIntegerAttribute(const llvm::APInt& value);

  size_t EmitArrayAttribute(BEFAttributeType type, mlir::ArrayAttr array);
  size_t EmitDenseAttribute(BEFAttributeType type, mlir::DenseIntOrFPElementsAttr dense);
  size_t EmitAggregatedAttribute(mlir::ArrayAttr array);
  size_t EmitSymbolRefAttribute(BefCompilationUnits& units, mlir::SymbolRefAttr ref);

  // `GetBefAttributeType` with the kinds this emitter has already worked out.
  BEFAttributeType AttributeType(mlir::Attribute attr) { return classifier_.Type(attr); }

 private:
  BefAttrClassifier classifier_;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_COMPILER_BEF_BEF_ATTR_EMITTER_H_
