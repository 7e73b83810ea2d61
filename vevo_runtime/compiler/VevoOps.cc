/*
 * Supplies the type-list parsers and printers for the dialect's declarative assembly forms, then
 * brings in the generated operation classes and registers them with the dialect. The helpers are
 * static and stand ahead of the generated definitions, so that code can call them. Each parser
 * accepts what its printer writes, the empty list included.
 */
#include "vevo_runtime/compiler/VevoOps.h"

#include "mlir/IR/OpImplementation.h"

namespace vevo::compiler {

// The type lists of the declarative forms. MLIR's own bare type list needs
// at least one type, so these accept the empty list their printers write.

static mlir::ParseResult parseParenTypeList(mlir::OpAsmParser& parser,
                                            llvm::SmallVectorImpl<mlir::Type>& types) {
  return parser.parseCommaSeparatedList(mlir::OpAsmParser::Delimiter::Paren, [&] {
    return parser.parseType(types.emplace_back());
  });
}

static void printParenTypeList(mlir::OpAsmPrinter& p, mlir::Operation*,
                               mlir::TypeRange types) {
  p << '(' << types << ')';
}

static mlir::ParseResult parseOptionalTypeList(mlir::OpAsmParser& parser,
                                               llvm::SmallVectorImpl<mlir::Type>& types) {
  mlir::Type first;
  mlir::OptionalParseResult parsed = parser.parseOptionalType(first);
  // No value means that no type starts here, so the list is empty and that is fine. A value that
  // failed means a type began but did not parse.
  if (!parsed.has_value()) return mlir::success();
  if (failed(*parsed)) return mlir::failure();
  types.push_back(first);
  while (succeeded(parser.parseOptionalComma())) {
    if (parser.parseType(types.emplace_back())) return mlir::failure();
  }
  return mlir::success();
}

static void printOptionalTypeList(mlir::OpAsmPrinter& p, mlir::Operation*,
                                  mlir::TypeRange types) {
  p << types;
}

}  // namespace vevo::compiler

#define GET_OP_CLASSES
#include "vevo_runtime/compiler/VevoOps.cpp.inc"

namespace vevo::compiler {

void VEVODialect::registerOperations() {
  addOperations<
#define GET_OP_LIST
#include "vevo_runtime/compiler/VevoOps.cpp.inc"
      >();
}

}  // namespace vevo::compiler
