// Reading the IR text given to `execute`, and how deeply it may nest.
//
// Parsing, verification, the passes, the printer, the BEF writer and the executor all recurse
// over nested regions, types and attributes, so IR nested deeply enough would exhaust the
// native stack. `execute` refuses such IR before anything recursive runs: the text is measured
// before parsing (brackets of every kind: regions, types, attributes, locations), and the
// types and attributes of the parsed module (which aliases can nest without nesting the text)
// before it is verified. The limit is far above anything a real program needs.
#ifndef VELOCANE_LIB_IR_PARSE_H_
#define VELOCANE_LIB_IR_PARSE_H_

#include <cstdint>
#include <string_view>

#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/OwningOpRef.h"
#include "velocane/lib/metadata/status.h"

namespace velocane {

inline constexpr int kMaxIrNesting = 256;
// A type or attribute is a few levels higher than the brackets that write it (the attribute
// dictionary, a type attribute, a function type and a leaf's own type wrap it), so the parsed
// module allows a few levels more than the text.
inline constexpr int kMaxIrHeight = kMaxIrNesting + 8;
// Aliases can also share one element many times over, so that a short text stands for an
// attribute too big to print or encode: the elements of one type or attribute written out.
inline constexpr uint64_t kMaxIrSize = uint64_t{1} << 24;

// An error naming the line where the brackets of `text` first nest deeper than `limit`;
// brackets inside strings and comments do not count, nor the arrow "->" and the comparisons
// ">=" and "<=".
Status CheckTextNesting(std::string_view text, int limit = kMaxIrNesting);

// An error when a type, attribute or location of `module` (parsed, not yet verified) is more
// than `limit` levels high (a leaf is one level) or has more than `kMaxIrSize` elements written
// out. Each distinct type and attribute is measured once.
Status CheckModuleNesting(mlir::ModuleOp module, int limit = kMaxIrHeight);

// `text` parsed and verified, after both nesting checks; on failure an error saying which step
// refused it (parse and verification diagnostics go to the context's handler) and no module.
Status ParseModule(mlir::MLIRContext* context, std::string_view text, mlir::OwningOpRef<mlir::ModuleOp>* module);

}  // namespace velocane

#endif  // VELOCANE_LIB_IR_PARSE_H_
