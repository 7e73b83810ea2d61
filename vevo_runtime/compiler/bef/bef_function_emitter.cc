/*
 * Writes function bodies one after another into its own buffer. For each block it first numbers
 * the registers and the kernels, because entries refer to both by number and a user's id must be
 * known before that user is written. Kernel entries are gathered in a separate emitter while the
 * kernel table records their offsets, and are appended after the result registers. Register and
 * type indices, attribute offsets and function indices must agree with the entity table and index
 * given at construction.
 */
#include "vevo_runtime/compiler/bef/bef_function_emitter.h"

#include "vevo_runtime/compiler/bef/bef_attr_emitter.h"
#include "vevo_runtime/compiler/bef/stream_analysis.h"

namespace vevo {

using internal::IsReturnOp;

// Numbering is per function, so both maps are cleared; the bytes already emitted stay, and the
// next body follows them.
void BEFFunctionEmitter::Reset() {
  registers_.clear();
  kernel_ids_.clear();
}

void BEFFunctionEmitter::EmitRegisterTable(mlir::Value value, BefEmitter& table, BefEmitter& types) {
  // Counts every use, returns included, unlike EmitKernelResultUsers: a value read by two kernels
  // and one return gives 3 here and 2 there.
  table.EmitVbrInt(static_cast<uint64_t>(std::distance(value.use_begin(), value.use_end())));
  types.EmitVbrInt(entities_.GetTypeIndex(value.getType()));
  registers_.try_emplace(value, static_cast<uint32_t>(registers_.size()));
}

void BEFFunctionEmitter::EmitKernelResultUsers(mlir::Value value, BefEmitter& counts,
                                               BefEmitter& ids) const {
  uint32_t count = 0;
  // A kernel that takes the value as two operands is listed twice, once per use.
  for (mlir::OpOperand& use : value.getUses()) {
    mlir::Operation* user = use.getOwner();
    if (IsReturnOp(user)) continue;
    ids.EmitInt4(kernel_ids_.lookup(user));
    ++count;
  }
  counts.EmitInt4(count);
}

void BEFFunctionEmitter::EmitFunction(mlir::Block& block, mlir::Operation* owner,
                                      BefLocationEmitter& locations, BefEmitter* attribute_names,
                                      BefEmitter* register_types) {
  Reset();
  EmitVbrInt(locations.EmitOpLocation(owner));

  // Registers: the arguments, then the results of each operation.
  BefEmitter register_table;
  BefEmitter register_type_table;
  for (mlir::BlockArgument arg : block.getArguments())
    EmitRegisterTable(arg, register_table, register_type_table);
  for (mlir::Operation& op : block)
    for (mlir::Value result : op.getResults())
      EmitRegisterTable(result, register_table, register_type_table);
  EmitVbrInt(registers_.size());
  EmitEmitter(register_table);
  if (register_types != nullptr) {
    register_types->EmitVbrInt(registers_.size());
    register_types->EmitEmitter(register_type_table);
  }

  // Kernel ids: 0 is the start of the function, returns are no kernels.
  for (mlir::Operation& op : block)
    if (!IsReturnOp(&op)) kernel_ids_.try_emplace(&op, static_cast<uint32_t>(kernel_ids_.size() + 1));
  // Kernel 0 is counted too: three operations and a return give ids 1 to 3 and a count of 4.
  uint64_t num_kernels = kernel_ids_.size() + 1;
  EmitVbrInt(num_kernels);
  if (attribute_names != nullptr) attribute_names->EmitVbrInt(num_kernels);

  compiler::StreamAnalysis streams(block);

  // Kernel 0: its result 0 readies the kernels without operands, result
  // i + 1 is argument i.
  BefEmitter entries;
  // Entry layout: the fixed words and user counts go to `entries`, the variable lists to `tail`,
  // which is appended once the counts are complete. EmitKernel splits its entries the same way.
  BefEmitter tail;
  EmitVbrInt(entries.size());
  EmitVbrInt(0);
  EmitVbrInt(static_cast<uint64_t>(streams.GetRootStream().id()));
  // Same six words as a real kernel: code, location, then the numbers of operands, attributes,
  // functions and results, of which the middle three are zero.
  entries.EmitInt4(kPseudoKernelCode);
  entries.EmitInt4(kPseudoKernelLocation);
  entries.EmitInt4(0);
  entries.EmitInt4(0);
  entries.EmitInt4(0);
  entries.EmitInt4(block.getNumArguments() + 1);
  // Result 0 carries no value, so it gets the number one past the last register: with 5 registers
  // (0 to 4) it is 5.
  tail.EmitInt4(static_cast<uint32_t>(registers_.size()));
  for (mlir::BlockArgument arg : block.getArguments()) tail.EmitInt4(GetRegister(arg));
  uint32_t num_ready = 0;
  for (mlir::Operation& op : block) {
    if (op.getNumOperands() != 0 || IsReturnOp(&op)) continue;
    tail.EmitInt4(kernel_ids_.lookup(&op));
    ++num_ready;
  }
  // The ready kernels are the users of result 0, so their count comes before those of the
  // arguments, just as their ids come first in `tail`.
  entries.EmitInt4(num_ready);
  for (mlir::BlockArgument arg : block.getArguments()) EmitKernelResultUsers(arg, entries, tail);
  entries.EmitEmitter(tail);

  mlir::Operation* return_op = nullptr;
  for (mlir::Operation& op : block) {
    if (IsReturnOp(&op)) {
      return_op = &op;
      continue;
    }
    // The offset is taken before EmitKernel appends the entry, and counts from the start of
    // `entries`, so the padding placed before the entries later does not affect it.
    EmitVbrInt(entries.size());
    EmitVbrInt(op.getNumOperands());
    EmitVbrInt(static_cast<uint64_t>(streams.GetStream(&op).id()));
    EmitKernel(&op, locations, entries, attribute_names);
  }

  if (return_op != nullptr)
    for (mlir::Value operand : return_op->getOperands()) EmitVbrInt(GetRegister(operand));

  EmitAlignment(kKernelEntryAlignment);
  EmitEmitter(entries);
}

void BEFFunctionEmitter::EmitKernel(mlir::Operation* op, BefLocationEmitter& locations,
                                    BefEmitter& entries, BefEmitter* attribute_names) {
  entries.EmitInt4(entities_.GetKernelCode(op->getName().getStringRef()));
  entries.EmitInt4(locations.EmitOpLocation(op));
  entries.EmitInt4(op->getNumOperands());

  BefEmitter body;
  for (mlir::Value operand : op->getOperands()) body.EmitInt4(GetRegister(operand));

  // Attributes the collection encoded are referred to by offset; symbol
  // references and lists of them name functions.
  BefEmitter attributes;
  BefEmitter functions;
  uint32_t num_attributes = 0;
  uint32_t num_functions = 0;
  for (mlir::NamedAttribute named : internal::KernelAttributes(op)) {
    llvm::StringRef name = named.getName().getValue();
    mlir::Attribute attr = named.getValue();
    // The offset lookup has to come first: a reference to a compiled module is a symbol reference
    // as well, but was stored as an attribute and must not be written as a function.
    if (auto it = index_.attribute_offsets.find(attr); it != index_.attribute_offsets.end()) {
      if (attribute_names != nullptr) attribute_names->EmitVbrInt(index_.string_offsets.lookup(name));
      attributes.EmitInt4(it->second);
      ++num_attributes;
    } else if (auto ref = llvm::dyn_cast<mlir::SymbolRefAttr>(attr)) {
      functions.EmitInt4(entities_.GetFunctionIndex(ref.getRootReference().getValue()));
      ++num_functions;
    } else if (IsFunctionReferenceList(attr)) {
      // Each element counts as a function of its own: a list of two references on a kernel with
      // one region gives 3 functions, the region last.
      for (mlir::Attribute element : llvm::cast<mlir::ArrayAttr>(attr)) {
        auto element_ref = llvm::cast<mlir::FlatSymbolRefAttr>(element);
        functions.EmitInt4(entities_.GetFunctionIndex(element_ref.getValue()));
        ++num_functions;
      }
    }
  }
  entries.EmitInt4(num_attributes);
  body.EmitEmitter(attributes);

  for (mlir::Region& region : op->getRegions()) {
    functions.EmitInt4(entities_.GetRegionFunctionIndex(&region));
    ++num_functions;
  }
  entries.EmitInt4(num_functions);
  body.EmitEmitter(functions);

  entries.EmitInt4(op->getNumResults());
  // All result registers come before any user ids: with two results the body ends in register 0,
  // register 1, users of 0, users of 1, and the header holds the two user counts that separate the
  // lists.
  for (mlir::Value result : op->getResults()) body.EmitInt4(GetRegister(result));
  for (mlir::Value result : op->getResults()) EmitKernelResultUsers(result, entries, body);

  entries.EmitAlignment(4);
  entries.EmitEmitter(body);
}

}  // namespace vevo
