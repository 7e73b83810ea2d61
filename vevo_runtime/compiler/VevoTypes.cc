#include "vevo_runtime/compiler/VevoTypes.h"

#include "llvm/ADT/TypeSwitch.h"
#include "mlir/IR/DialectImplementation.h"

#define GET_TYPEDEF_CLASSES
#include "vevo_runtime/compiler/VevoTypes.cpp.inc"

namespace vevo::compiler {

void VEVODialect::registerTypes() {
  addTypes<
#define GET_TYPEDEF_LIST
#include "vevo_runtime/compiler/VevoTypes.cpp.inc"
      >();
}

// The whole text after "!vevo." must be one of the four keywords; any other
// text becomes an opaque type of the namespace through the base fallback.
mlir::Type VEVODialect::parseType(mlir::DialectAsmParser& parser) const {
  llvm::StringRef keyword = parser.getFullSymbolSpec();
  mlir::MLIRContext* context = getContext();
  if (keyword == ChainType::getMnemonic()) return ChainType::get(context);
  if (keyword == StringType::getMnemonic()) return StringType::get(context);
  if (keyword == TensorTypeType::getMnemonic()) return TensorTypeType::get(context);
  if (keyword == DeviceType::getMnemonic()) return DeviceType::get(context);

  if (mlir::Type opaque = Dialect::parseType(parser)) return opaque;
  parser.emitError(parser.getNameLoc(), "unknown vevo type ") << keyword;
  return {};
}

void VEVODialect::printType(mlir::Type type, mlir::DialectAsmPrinter& printer) const {
  (void)generatedTypePrinter(type, printer);
}

}  // namespace vevo::compiler
