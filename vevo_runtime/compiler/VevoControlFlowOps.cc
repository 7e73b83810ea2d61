// Conditionals, loops and parallel operations: their hand-written textual
// forms and verifiers.
//
// A region of these operations is isolated from above: the values it uses
// enter as the arguments of its single block, one per operand passed to it.
// The textual form names those arguments like the operands they stand for,
// so the region reads as if it used the operands themselves.
#include "llvm/ADT/STLExtras.h"
#include "vevo_runtime/compiler/VevoOps.h"

namespace vevo::compiler {
namespace {

using UnresolvedOperands = llvm::SmallVector<mlir::OpAsmParser::UnresolvedOperand, 4>;
using Arguments = llvm::SmallVector<mlir::OpAsmParser::Argument, 4>;

// Block arguments named like `operands` and typed by `types`, pairwise until
// the shorter list ends.
Arguments createArgs(llvm::ArrayRef<mlir::OpAsmParser::UnresolvedOperand> operands,
                     llvm::ArrayRef<mlir::Type> types) {
  Arguments args;
  for (auto [operand, type] : llvm::zip(operands, types)) {
    mlir::OpAsmParser::Argument& arg = args.emplace_back();
    // Reusing the operand's name is what lets the region text refer to it; the parsers below must
    // therefore allow name shadowing when they read the region.
    arg.ssaName = operand;
    arg.type = type;
  }
  return args;
}

// Prints a blank and `region` without its entry-block header; its arguments
// take the names of `operands`. When the counts differ (only the loops leave
// that unverified), the arguments keep names of their own.
void printRegionWithOperandNames(mlir::OpAsmPrinter& p, mlir::Region& region,
                                 mlir::ValueRange operands) {
  p << ' ';
  // shadowRegionArgs pairs arguments and names one to one, so it is called only when the counts
  // agree.
  if (!region.empty() && region.getNumArguments() == operands.size())
    p.shadowRegionArgs(region, operands);
  // The entry arguments are hidden because parsing recreates them from the operand list.
  // Terminators are shown, since a vevo.return may carry values.
  p.printRegion(region, /*printEntryBlockArgs=*/false, /*printBlockTerminators=*/true,
                /*printEmptyBlock=*/false);
}

// Parses "%start to %end fixed %block_size".
mlir::ParseResult parseIndexRange(mlir::OpAsmParser& parser,
                                  mlir::OpAsmParser::UnresolvedOperand& start,
                                  mlir::OpAsmParser::UnresolvedOperand& end,
                                  mlir::OpAsmParser::UnresolvedOperand& blockSize) {
  // A ParseResult is true on failure, so the chain stops at the first piece that does not parse.
  return mlir::failure(parser.parseOperand(start) || parser.parseKeyword("to") ||
                       parser.parseOperand(end) || parser.parseKeyword("fixed") ||
                       parser.parseOperand(blockSize));
}

// The keywords must stay the same as in parseIndexRange, or printed text no longer parses. No
// blank follows the block size; the caller adds what it needs.
void printIndexRange(mlir::OpAsmPrinter& p, mlir::Value start, mlir::Value end,
                     mlir::Value blockSize) {
  p << ' ' << start << " to " << end << " fixed " << blockSize;
}

// Checks that `op`'s operands from `first` on have the types of `inputs`.
bool operandTypesMatch(mlir::Operation* op, unsigned first, mlir::TypeRange inputs) {
  // `op` must have at least `first` operands. Lengths are compared too, so a surplus on either
  // side gives false.
  return llvm::equal(mlir::TypeRange(op->getOperands().drop_front(first)), inputs);
}

}  // namespace

//===----------------------------------------------------------------------===//
// vevo.if
//===----------------------------------------------------------------------===//

mlir::ParseResult IfOp::parse(mlir::OpAsmParser& parser, mlir::OperationState& result) {
  // Reads a form such as `%c, %x : (i32) -> i32 {...} else {...}`. The function type describes
  // only the passed operands; the condition is always i1 and is not written in it.
  UnresolvedOperands operands;
  mlir::FunctionType type;
  if (parser.parseOperandList(operands) ||
      parser.parseOptionalAttrDictWithKeyword(result.attributes)) {
    return mlir::failure();
  }
  llvm::SMLoc operandsLoc = parser.getCurrentLocation();
  if (parser.parseColonType(type)) return mlir::failure();
  result.addTypes(type.getResults());
  // Must come before front() and drop_front() below, which need at least one operand.
  if (operands.empty()) return parser.emitError(parser.getCurrentLocation(), "expected condition");

  llvm::ArrayRef<mlir::OpAsmParser::UnresolvedOperand> passed =
      llvm::ArrayRef(operands).drop_front();
  // The condition is resolved first because it is operand 0. Resolving the rest fails when their
  // number differs from the type's inputs, so `%c, %x` needs exactly one input type.
  if (parser.resolveOperand(operands.front(), parser.getBuilder().getI1Type(),
                            result.operands) ||
      parser.resolveOperands(passed, type.getInputs(), operandsLoc, result.operands)) {
    return mlir::failure();
  }

  // Both regions receive the same names and types, so one argument list serves for the two.
  Arguments args = createArgs(passed, type.getInputs());
  // The order of these two calls fixes the region order: then first, else second. Both are added
  // even when the text has no else.
  mlir::Region* thenRegion = result.addRegion();
  mlir::Region* elseRegion = result.addRegion();
  if (parser.parseRegion(*thenRegion, args, /*enableNameShadowing=*/true))
    return mlir::failure();
  if (succeeded(parser.parseOptionalKeyword("else")))
    return parser.parseRegion(*elseRegion, args, /*enableNameShadowing=*/true);

  // The else block made below returns no values, so it can stand in only when the operation has no
  // results.
  if (type.getNumResults() != 0) {
    return parser.emitError(parser.getCurrentLocation(),
                            "expected 'else' in 'vevo.if' with result values");
  }
  // A missing else does nothing: it takes the passed operands and returns.
  mlir::OpBuilder builder(parser.getContext());
  // createBlock wants one location for each argument; the block has no text of its own, so all
  // take the operation's location.
  llvm::SmallVector<mlir::Location, 4> locs(type.getNumInputs(), result.location);
  // createBlock also moves the insertion point into the new block, which is why the return created
  // next lands there.
  builder.createBlock(elseRegion, {}, type.getInputs(), locs);
  builder.create<ReturnOp>(result.location);
  return mlir::success();
}

void IfOp::print(mlir::OpAsmPrinter& p) {
  p << ' ' << getOperands();
  p.printOptionalAttrDictWithKeyword((*this)->getAttrs());
  // The condition's type is left out, matching parse, which supplies i1 itself.
  p << " : (" << getArgs().getTypes() << ") -> (" << getResultTypes() << ") ";
  printRegionWithOperandNames(p, getThenRegion(), getArgs());
  // The else part is printed even if parse made it up, so a text read without one comes back with
  // an else holding a bare return.
  p << " else ";
  printRegionWithOperandNames(p, getElseRegion(), getArgs());
}

// Both blocks must take the passed operands, without the condition, and both must return the
// operation's result types. The then region is checked first, so its error is the one seen when
// both are wrong.
mlir::LogicalResult IfOp::verify() {
  mlir::Block& thenBlock = getThenRegion().front();
  mlir::Block& elseBlock = getElseRegion().front();
  unsigned numPassed = getArgs().size();
  if (thenBlock.getNumArguments() != numPassed)
    return emitOpError("incorrect number of arguments to 'then' block");
  if (elseBlock.getNumArguments() != numPassed)
    return emitOpError("incorrect number of arguments to 'else' block");
  // The counts were checked above, so zip reaches the last argument of both blocks.
  for (auto [operand, thenArg, elseArg] :
       llvm::zip(getArgs().getTypes(), thenBlock.getArgumentTypes(),
                 elseBlock.getArgumentTypes())) {
    if (operand != thenArg || operand != elseArg)
      return emitOpError("operand/argument type mismatch");
  }
  if (failed(checkVEVOReturn(*this, getThenRegion(), getResultTypes())))
    return mlir::failure();
  return checkVEVOReturn(*this, getElseRegion(), getResultTypes());
}

//===----------------------------------------------------------------------===//
// vevo.cond
//===----------------------------------------------------------------------===//

mlir::LogicalResult CondOp::verify() {
  // The two functions are checked against the operation rather than against each other; passing
  // both checks means that their inputs and results agree.
  mlir::func::FuncOp trueFn = lookupCallee(*this, getATrueFnAttr());
  if (!trueFn) return mlir::failure();
  mlir::func::FuncOp falseFn = lookupCallee(*this, getBFalseFnAttr());
  if (!falseFn) return mlir::failure();
  mlir::FunctionType trueType = trueFn.getFunctionType();
  mlir::FunctionType falseType = falseFn.getFunctionType();

  // The extra operand is the condition, which neither function receives: an operation with three
  // operands needs functions of two inputs.
  if (getNumOperands() != trueType.getNumInputs() + 1)
    return emitOpError("incorrect number of operands for true function");
  if (getNumOperands() != falseType.getNumInputs() + 1)
    return emitOpError("incorrect number of operands for false function");
  for (auto [operand, trueInput, falseInput] :
       llvm::zip(getFnOperands().getTypes(), trueType.getInputs(), falseType.getInputs())) {
    if (operand != trueInput) return emitOpError("operand type mismatch for true function");
    if (operand != falseInput) return emitOpError("operand type mismatch for false function");
  }
  // As with the operands, counts go first because zip would silently skip the tail of a longer
  // list.
  if (getNumResults() != trueType.getNumResults())
    return emitOpError("incorrect number of results for true function");
  if (getNumResults() != falseType.getNumResults())
    return emitOpError("incorrect number of results for false function");
  for (auto [result, trueResult, falseResult] :
       llvm::zip(getResultTypes(), trueType.getResults(), falseType.getResults())) {
    if (result != trueResult) return emitOpError("result type mismatch for true function");
    if (result != falseResult) return emitOpError("result type mismatch for false function");
  }
  return mlir::success();
}

//===----------------------------------------------------------------------===//
// vevo.case
//===----------------------------------------------------------------------===//

// The kernel indexes the branch list with a run-time value: an empty list or
// an entry that is not a function of the module can never be run, so both
// are refused here rather than at run time.
mlir::LogicalResult CaseOp::verify() {
  mlir::ArrayAttr branches = getBranches();
  if (branches.empty()) return emitOpError("requires at least one branch");
  for (mlir::Attribute branch : branches) {
    auto symbol = llvm::dyn_cast<mlir::FlatSymbolRefAttr>(branch);
    if (!symbol) {
      // An entry that is no flat symbol cannot be given to lookupCallee, so the same wording is
      // produced here with the attribute itself as the name.
      return emitOpError() << "'" << branch << "' does not reference a valid function";
    }
    // The error is already reported by lookupCallee; the first bad entry ends the check.
    if (!lookupCallee(*this, symbol)) return mlir::failure();
  }
  return mlir::success();
}

//===----------------------------------------------------------------------===//
// vevo.repeat.i32
//===----------------------------------------------------------------------===//

mlir::ParseResult RepeatI32Op::parse(mlir::OpAsmParser& parser,
                                     mlir::OperationState& result) {
  // Reads a form such as `%n, %x : i32 {...}`. The trip count is always i32 and its type is not
  // written, so the type list covers only the operands after it.
  UnresolvedOperands operands;
  llvm::SmallVector<mlir::Type, 4> types;
  if (parser.parseOperandList(operands) ||
      parser.parseOptionalAttrDictWithKeyword(result.attributes)) {
    return mlir::failure();
  }
  llvm::SMLoc operandsLoc = parser.getCurrentLocation();
  if (parser.parseOptionalColonTypeList(types)) return mlir::failure();
  // One list types the passed operands, the block arguments and the results, so the body returns
  // the same types that it takes.
  result.addTypes(types);
  // The trip count is operand 0 and must exist before front() is used.
  if (operands.empty())
    return parser.emitError(parser.getCurrentLocation(), "expected trip count");

  llvm::ArrayRef<mlir::OpAsmParser::UnresolvedOperand> passed =
      llvm::ArrayRef(operands).drop_front();
  if (parser.resolveOperand(operands.front(), parser.getBuilder().getI32Type(),
                            result.operands) ||
      parser.resolveOperands(passed, types, operandsLoc, result.operands)) {
    return mlir::failure();
  }
  // The operands were resolved against `types` just before, so the two lists have equal length and
  // createArgs drops nothing.
  return parser.parseRegion(*result.addRegion(), createArgs(passed, types),
                            /*enableNameShadowing=*/true);
}

void RepeatI32Op::print(mlir::OpAsmPrinter& p) {
  p << ' ' << getOperands();
  p.printOptionalAttrDictWithKeyword((*this)->getAttrs());
  // Without passed operands there is nothing to type, and parse accepts the missing colon as an
  // empty list.
  if (!getArgs().empty()) p << " : " << getArgs().getTypes();
  printRegionWithOperandNames(p, getRegion(), getArgs());
}

mlir::LogicalResult RepeatI32Op::verify() {
  // The one operand without a matching result is the trip count: three operands go with two
  // results.
  if (getNumOperands() != getNumResults() + 1)
    return emitOpError("incorrect number of operands");
  if (!llvm::equal(getArgs().getTypes(), getResultTypes()))
    return emitOpError("operand/result type mismatch");
  // With operands and results already equal, this ties the values returned by the body to the same
  // types.
  return checkVEVOReturn(*this, getRegion(), getResultTypes());
}

//===----------------------------------------------------------------------===//
// vevo.parallel_for.i32
//===----------------------------------------------------------------------===//

mlir::ParseResult ParallelForI32Op::parse(mlir::OpAsmParser& parser,
                                          mlir::OperationState& result) {
  mlir::OpAsmParser::UnresolvedOperand start, end, blockSize;
  UnresolvedOperands passed;
  llvm::SmallVector<mlir::Type, 4> types;
  if (parseIndexRange(parser, start, end, blockSize)) return mlir::failure();
  // The comma announces the passed operands; without it the list stays empty and the block size is
  // the last operand.
  if (succeeded(parser.parseOptionalComma()) && parser.parseOperandList(passed))
    return mlir::failure();
  llvm::SMLoc passedLoc = parser.getCurrentLocation();
  if (parser.parseOptionalColonTypeList(types)) return mlir::failure();

  mlir::Type i32 = parser.getBuilder().getI32Type();
  // The resolving order is the operand order that the accessors rely on: start, end, block size,
  // then the passed operands.
  if (parser.resolveOperand(start, i32, result.operands) ||
      parser.resolveOperand(end, i32, result.operands) ||
      parser.resolveOperand(blockSize, i32, result.operands) ||
      parser.resolveOperands(passed, types, passedLoc, result.operands)) {
    return mlir::failure();
  }
  // The result is always a single chain, so the text does not mention it.
  result.addTypes(parser.getBuilder().getType<ChainType>());

  // The region takes the bounds of its block, then the passed operands.
  Arguments args = createArgs({start, end}, {i32, i32});
  // The block size is not an argument of the region: with one passed operand the operation has
  // four operands but its block three arguments.
  args.append(createArgs(passed, types));
  return parser.parseRegion(*result.addRegion(), args, /*enableNameShadowing=*/true);
}

void ParallelForI32Op::print(mlir::OpAsmPrinter& p) {
  printIndexRange(p, getStart(), getEnd(), getBlockSize());
  if (!getArgs().empty()) p << ", " << getArgs() << " : " << getArgs().getTypes();
  // The names must follow the argument order built in parse, without the block size; one name too
  // many would make printRegionWithOperandNames give up the renaming.
  llvm::SmallVector<mlir::Value, 4> names = {getStart(), getEnd()};
  llvm::append_range(names, getArgs());
  printRegionWithOperandNames(p, getRegion(), names);
}

mlir::LogicalResult ParallelForI32Op::verify() {
  mlir::Block& body = getRegion().front();
  // back() needs a non-empty block, so an empty body becomes a null return and gets the error
  // below.
  auto terminator = body.empty() ? ReturnOp() : llvm::dyn_cast<ReturnOp>(body.back());
  if (!terminator) return emitOpError("expected vevo.return in body");
  // A body that returns nothing completes the op's chain.
  if (terminator.getNumOperands() == 0) return mlir::success();
  // A return with operands must match the operation's results, the single chain that parse gives
  // it; the bare return had to be accepted earlier because its empty list would fail this
  // comparison.
  return checkVEVOReturn(*this, getRegion(), getResultTypes());
}

//===----------------------------------------------------------------------===//
// vevo.parallel_call.i32
//===----------------------------------------------------------------------===//

mlir::ParseResult ParallelCallI32Op::parse(mlir::OpAsmParser& parser,
                                           mlir::OperationState& result) {
  // Reads a form such as `%s to %e fixed %b @f(%x) : i64`. The types after the colon belong to the
  // arguments in parentheses; the three index operands are i32 without saying so.
  mlir::OpAsmParser::UnresolvedOperand start, end, blockSize;
  mlir::SymbolRefAttr callee;
  UnresolvedOperands arguments;
  llvm::SmallVector<mlir::Type, 4> types;
  if (parseIndexRange(parser, start, end, blockSize) ||
      parser.parseAttribute(callee, getCalleeAttrName(result.name), result.attributes) ||
      parser.parseOperandList(arguments, mlir::OpAsmParser::Delimiter::Paren)) {
    return mlir::failure();
  }
  llvm::SMLoc argumentsLoc = parser.getCurrentLocation();
  if (parser.parseOptionalColonTypeList(types)) return mlir::failure();

  mlir::Type i32 = parser.getBuilder().getI32Type();
  // verify skips the first three operands by position, so the index operands must be resolved
  // before the arguments.
  if (parser.resolveOperand(start, i32, result.operands) ||
      parser.resolveOperand(end, i32, result.operands) ||
      parser.resolveOperand(blockSize, i32, result.operands) ||
      parser.resolveOperands(arguments, types, argumentsLoc, result.operands)) {
    return mlir::failure();
  }
  // The chain is added here whether or not the callee returns one; verify accepts both kinds of
  // callee.
  result.addTypes(parser.getBuilder().getType<ChainType>());
  return mlir::success();
}

void ParallelCallI32Op::print(mlir::OpAsmPrinter& p) {
  printIndexRange(p, getStart(), getEnd(), getBlockSize());
  // printIndexRange ends right after the block size, so the callee needs this blank.
  p << ' ';
  p.printAttributeWithoutType(getCalleeAttr());
  p << '(' << getArguments() << ')';
  if (!getArguments().empty()) p << " : " << getArguments().getTypes();
}

// The callee runs once per block with (start, end, arguments...); the block
// size stays with the op.
mlir::LogicalResult ParallelCallI32Op::verify() {
  mlir::func::FuncOp callee = lookupCallee(*this, getCalleeAttr());
  if (!callee) return mlir::failure();
  mlir::FunctionType type = callee.getFunctionType();

  // The block size is the one operand that the callee does not receive: start, end, block size and
  // one argument make four operands for a callee of three inputs.
  if (getNumOperands() != type.getNumInputs() + 1)
    return emitOpError("incorrect number of callee operands");
  mlir::Type i32 = mlir::IntegerType::get(getContext(), 32);
  // Reading inputs 0 and 1 relies on the count check above: with start, end and block size present
  // there are at least three operands, hence at least two inputs.
  if (type.getInput(0) != i32 || type.getInput(1) != i32)
    return emitOpError("callee must take stard and end indices first");
  // Three operands are skipped against two inputs because of the block size. For operands (i32,
  // i32, i32, i64) and inputs (i32, i32, i64), the i64 is compared with the i64.
  if (!operandTypesMatch(*this, 3, type.getInputs().drop_front(2)))
    return emitOpError("operand type mismatch");
  // A callee returns either nothing or exactly one chain. The count is settled first, so
  // getResult(0) below is read only when that result exists.
  if (type.getNumResults() > 1) return emitOpError("invalid callee result type");
  if (type.getNumResults() == 1 && !llvm::isa<ChainType>(type.getResult(0)))
    return emitOpError("async callee must return a chain");
  return mlir::success();
}

}  // namespace vevo::compiler
