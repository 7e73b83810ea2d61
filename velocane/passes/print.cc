/*
 * Turns a function, an operation or a value into short text from two sources: names numbered up
 * front by the IRPrinter constructor, and inline text rebuilt from defining operations. printValue
 * joins them: it looks in valueNames first, otherwise picks a helper by type and stores the text
 * it got. shouldPrint decides both which results are numbered and which operations get a line, so
 * the numbers follow the printed lines. The free ToString overloads that need names build a new
 * printer over the enclosing function on each call, so a value has the same name alone as in the
 * full dump while the function is unchanged.
 */
#include "velocane/passes/print.h"

#include <cmath>
#include <cstdio>

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/StringExtras.h"
#include "lumo/lib/log.h"
#include "velocane/ir/LumoOps.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/lib/ir_helpers.h"
#include "vevo_runtime/compiler/VevoTypes.h"

namespace velocane {
namespace {

bool IsChain(mlir::Value value) { return mlir::isa<vevo::compiler::ChainType>(value.getType()); }

// Types whose values are written where they are used.
bool IsInlineType(mlir::Type type) {
  // shouldPrint hides an operation whose results all have these types, unless it lists that
  // operation by name. A type added here therefore needs a branch in printValue, or its values
  // show as unknown-value placeholders where they are used.
  return mlir::isa<mlir::TupleType, mlir::IntegerType, ScalarType, VectorOrScalarOfStrType,
                   VectorOrScalarOfColumnNameType, ColumnNameType, ColumnNameElementType,
                   vevo::compiler::ChainType, vevo::compiler::StringType>(type);
}

std::string ArgName(mlir::BlockArgument arg) {
  // The number is the position in the argument's own block, so the second argument is %arg1. The
  // constructor and PrintIfArgument share this spelling.
  return "%arg" + std::to_string(arg.getArgNumber());
}

// A value that no operation defines, as it reaches an inline printer.
bool PrintIfArgument(llvm::raw_ostream& os, mlir::Value value) {
  // The null-tolerant cast makes a null value return false, which lets PrintUnknownConstant pass
  // one on.
  if (auto arg = mlir::dyn_cast_or_null<mlir::BlockArgument>(value)) {
    os << ArgName(arg);
    return true;
  }
  return false;
}

mlir::Value FirstOperand(mlir::Operation* op) {
  // Without operands the result is a null value, which PrintInteger accepts and reports as an
  // unknown constant.
  return op->getNumOperands() > 0 ? op->getOperand(0) : mlir::Value();
}

// A constant that cannot be read: an argument prints its name, anything else
// names the operation that made it.
void PrintUnknownConstant(llvm::raw_ostream& os, mlir::Value value) {
  if (PrintIfArgument(os, value)) return;
  os << "<<UNKNOWN CONSTANT";
  if (mlir::Operation* op = value ? value.getDefiningOp() : nullptr)
    os << ": " << op->getName().getStringRef();
  os << ">>";
}

// The integer constant defining `value`, at its full width: unsigned types
// and i1 as unsigned numbers, the others signed.
void PrintInteger(llvm::raw_ostream& os, mlir::Value value) {
  mlir::Operation* op = value ? value.getDefiningOp() : nullptr;
  mlir::IntegerAttr attr;
  if (op) {
    // The attribute is read by its name, not through an operation class, so any operation carrying
    // an integer `value` works. Inherent attributes come first; the discardable ones are the
    // fallback when no integer was found there.
    if (std::optional<mlir::Attribute> inherent = op->getInherentAttr("value"))
      attr = mlir::dyn_cast_or_null<mlir::IntegerAttr>(*inherent);
    if (!attr) attr = mlir::dyn_cast_or_null<mlir::IntegerAttr>(op->getDiscardableAttr("value"));
  }
  if (!attr) {
    PrintUnknownConstant(os, value);
    return;
  }
  const llvm::APInt& bits = attr.getValue();
  // The eight bits 0xFF print as 255 for ui8 but -1 for i8. The width test is for i1, whose set
  // bit read as a signed number would print true as -1.
  bool is_signed = !attr.getType().isUnsignedInteger() && bits.getBitWidth() > 1;
  os << llvm::toString(bits, 10, is_signed);
}

void PrintString(llvm::raw_ostream& os, mlir::Value value) {
  if (std::optional<llvm::StringRef> text = GetStringValue(value)) {
    // The text is not escaped: a quote or line break inside it reaches the output as it is.
    os << "'" << *text << "'";
    return;
  }
  PrintUnknownConstant(os, value);
}

void PrintDouble(llvm::raw_ostream& os, mlir::Value value) {
  std::optional<double> v = GetDoubleValue(value);
  if (!v) {
    PrintUnknownConstant(os, value);
    return;
  }
  // NaN and the infinities are handled before snprintf so that their spelling is fixed here; the
  // sign of a NaN is dropped.
  if (std::isnan(*v)) {
    os << "nan";
  } else if (std::isinf(*v)) {
    os << (*v < 0 ? "-INF" : "INF");
  } else {
    char buffer[64];
    // Six digits follow the point, so 0.1 prints as 1.000000e-01 and doubles that differ only in
    // later digits look alike. The longest finite result, such as -1.797693e+308, has 14
    // characters and fits the buffer.
    std::snprintf(buffer, sizeof(buffer), "%e", *v);
    os << buffer;
  }
}

// The operation at the top of `op`'s function body, and that function.
mlir::func::FuncOp EnclosingFunction(mlir::Operation* op) {
  if (!op) return {};
  if (auto func = mlir::dyn_cast<mlir::func::FuncOp>(op)) return func;
  // Only the direct parent is tried. An operation nested in another operation's region gives null,
  // as does one without a parent, and ToString then answers with a placeholder.
  return mlir::dyn_cast_or_null<mlir::func::FuncOp>(op->getParentOp());
}

}  // namespace

void printScalar(llvm::raw_ostream& os, mlir::Value value) {
  if (PrintIfArgument(os, value)) return;
  // A non-null value that is not a block argument has a defining operation, so `op` needs no null
  // check. The other inline printers rely on the same rule; their callers must not pass a null
  // value.
  mlir::Operation* op = value.getDefiningOp();
  // A timestamp goes through the integer path as well and shows as its raw number, not as a date.
  if (mlir::isa<MakeScalarIntOp, MakeScalarTimestampNsOp, MakeScalarUI64Op>(op)) {
    PrintInteger(os, FirstOperand(op));
  } else if (mlir::isa<MakeScalarF64Op>(op)) {
    PrintDouble(os, FirstOperand(op));
  } else if (mlir::isa<MakeScalarStrOp>(op)) {
    PrintString(os, FirstOperand(op));
  } else if (mlir::isa<MakeInvalidScalarNullOp>(op)) {
    os << "None";
  } else {
    os << "<<UNSUPPORTED SCALAR: " << op->getName().getStringRef() << ">>";
  }
}

void printColumnNameElement(llvm::raw_ostream& os, mlir::Value value) {
  if (PrintIfArgument(os, value)) return;
  mlir::Operation* op = value.getDefiningOp();
  // A name element over one scalar prints bare, as 'a'. Everything else takes the parenthesised
  // form: scalars 'a' and 1 give ('a', 1), and no operands give ().
  if (mlir::isa<MakeColumnNameElementFromScalarOp>(op) && op->getNumOperands() == 1) {
    printScalar(os, op->getOperand(0));
    return;
  }
  os << "(";
  llvm::interleave(op->getOperands(), os, [&](mlir::Value v) { printScalar(os, v); }, ", ");
  os << ")";
}

void printColumnName(llvm::raw_ostream& os, mlir::Value value) {
  if (PrintIfArgument(os, value)) return;
  mlir::Operation* op = value.getDefiningOp();
  if (mlir::isa<MakeColumnNameFromScalarOp>(op) && op->getNumOperands() == 1) {
    printColumnNameElement(os, op->getOperand(0));
    return;
  }
  os << "<<UNSUPPORTED COLUMN_NAME: " << value.getType() << ">>";
}

void printVectorOrScalarOfColumnName(llvm::raw_ostream& os, mlir::Value value) {
  if (PrintIfArgument(os, value)) return;
  mlir::Operation* op = value.getDefiningOp();
  // The vector form keeps its brackets even over one name, so ['a'] and the scalar form 'a' stay
  // distinguishable; an empty vector prints []. For other operations the first operand is taken to
  // be the column name.
  if (mlir::isa<MakeVectorOrScalarOfColumnNameFromVectorOp>(op)) {
    os << "[";
    llvm::interleave(op->getOperands(), os, [&](mlir::Value v) { printColumnName(os, v); }, ", ");
    os << "]";
  } else if (mlir::Value first = FirstOperand(op)) {
    printColumnName(os, first);
  } else {
    os << "<<UNSUPPORTED:" << op->getName().getStringRef() << ">>";
  }
}

void printVectorOrScalarOfStr(llvm::raw_ostream& os, mlir::Value value) {
  if (PrintIfArgument(os, value)) return;
  mlir::Operation* op = value.getDefiningOp();
  if (mlir::isa<MakeVectorOrScalarOfStrFromScalarOp>(op) && op->getNumOperands() == 1) {
    PrintString(os, op->getOperand(0));
  } else if (mlir::isa<MakeVectorOrScalarOfStrFromVectorOp>(op)) {
    os << "[";
    llvm::interleave(op->getOperands(), os, [&](mlir::Value v) { PrintString(os, v); }, ", ");
    os << "]";
  } else {
    os << "<<UNSUPPORTED:" << op->getName().getStringRef() << ">>";
  }
}

void printType(llvm::raw_ostream& os, mlir::Type type) {
  if (mlir::isa<TableType>(type)) {
    os << "!table";
  } else if (mlir::isa<MetadataType>(type)) {
    os << "!metadata";
  } else if (mlir::isa<PyObjType>(type)) {
    os << "!pyobj";
  } else if (mlir::isa<ReadCSVOptionsType>(type)) {
    os << "!read_csv_options";
  } else if (mlir::isa<AggregateOptionsType>(type)) {
    os << "!aggregate_options";
  } else if (mlir::isa<WriteParquetOptionsType>(type)) {
    os << "!write_parquet_options";
  } else {
    os << type;
  }
}

IRPrinter::IRPrinter(mlir::Operation* func) {
  // A null operation or one without a body leaves valueNames empty, and every value is then
  // rendered inline.
  if (!func || func->getNumRegions() == 0 || func->getRegion(0).empty()) return;
  mlir::Block& entry = func->getRegion(0).front();
  // One counter serves arguments, tables and other results, so no number is used twice. With two
  // arguments, a first table result is %t2 and a following non-table result %v3. Chain arguments
  // take a number too, whereas hidden chain results and unprinted operations take none.
  int count = 0;
  for (mlir::BlockArgument arg : entry.getArguments()) {
    setValueName(arg, ArgName(arg));
    ++count;
  }
  for (mlir::Operation& op : entry) {
    if (!shouldPrint(&op)) continue;
    for (mlir::Value result : op.getResults()) {
      if (hideChains && IsChain(result)) continue;
      const char* prefix = mlir::isa<TableType>(result.getType()) ? "%t" : "%v";
      setValueName(result, prefix + std::to_string(count++));
    }
  }
}

bool IRPrinter::shouldPrint(mlir::Operation* op) {
  // This keeps terminators such as the return visible.
  if (op->getNumResults() == 0) return true;
  // The operations named from here on get a line even if all their result types are inline ones.
  if (mlir::isa<MakeTupleOfTableOp>(op)) return true;
  llvm::StringRef name = op->getName().getStringRef();
  if (name == "velocane.aggregate_column.scalar" || name == "velocane.to_csv" ||
      name == "velocane.write_csv")
    return true;
  return llvm::any_of(op->getResultTypes(), [](mlir::Type t) { return !IsInlineType(t); });
}

bool IRPrinter::hasValueName(mlir::Value value) { return valueNames.count(value) != 0; }

std::string IRPrinter::getValueName(mlir::Value value) {
  auto it = valueNames.find(value);
  return it == valueNames.end() ? std::string() : it->second;
}

void IRPrinter::setValueName(mlir::Value value, std::string name) {
  valueNames[value] = std::move(name);
}

void IRPrinter::printValue(llvm::raw_ostream& os, mlir::Value value) {
  auto it = valueNames.find(value);
  if (it != valueNames.end()) {
    os << it->second;
    return;
  }
  // The text is collected separately so that it can be both written and stored. Rendering a tuple
  // re-enters this function and may grow valueNames, which invalidates `it`; the store at the end
  // therefore looks the key up afresh.
  std::string text;
  llvm::raw_string_ostream inline_os(text);
  mlir::Type type = value.getType();
  if (mlir::isa<ColumnNameType>(type)) {
    printColumnName(inline_os, value);
  } else if (mlir::isa<VectorOrScalarOfColumnNameType>(type)) {
    printVectorOrScalarOfColumnName(inline_os, value);
  } else if (mlir::isa<VectorOrScalarOfStrType>(type)) {
    printVectorOrScalarOfStr(inline_os, value);
  } else if (mlir::isa<mlir::IntegerType>(type)) {
    PrintInteger(inline_os, value);
  } else if (mlir::isa<ScalarType>(type)) {
    printScalar(inline_os, value);
  } else if (mlir::isa<mlir::TupleType>(type)) {
    printTuple(inline_os, value);
  } else if (mlir::isa<vevo::compiler::StringType>(type)) {
    PrintString(inline_os, value);
  } else {
    inline_os << "<<UNKNOWN VALUE: " << type << ">>";
    if (lumo::log::LogMessage::getMinLogLevel() >= 4) {
      std::string type_text;
      llvm::raw_string_ostream type_os(type_text);
      type_os << type;
      LUMO_LOG(4) << "printValue" << " unknown type: " << type_text << "\n";
    }
  }
  os << text;
  // Placeholders are stored like other text, so an unknown type is logged once per value and
  // printer. From here on hasValueName is also true for this value, although it has only inline
  // text.
  valueNames[value] = std::move(text);
}

void IRPrinter::printTuple(llvm::raw_ostream& os, mlir::Value value) {
  if (PrintIfArgument(os, value)) return;
  os << "[";
  // Elements go through printValue, so tables appear by name, as in [%t2, %t3], and nested tuples
  // as nested brackets.
  llvm::interleave(value.getDefiningOp()->getOperands(), os,
                   [&](mlir::Value v) { printValue(os, v); }, ", ");
  os << "]";
}

void IRPrinter::printFuncHeader(llvm::raw_ostream& os, mlir::func::FuncOp func) {
  os << "func @" << func.getSymName() << "(";
  if (!func.getBody().empty()) {
    llvm::interleave(
        func.getBody().front().getArguments(), os,
        [&](mlir::BlockArgument arg) {
          // The names come from the constructor, so `func` must be the function this printer was
          // built over. Chain arguments are listed here even though operation lines leave them
          // out.
          printValue(os, arg);
          os << ": ";
          printType(os, arg.getType());
        },
        ", ");
  }
  os << ")";
}

void IRPrinter::printFuncOp(llvm::raw_ostream& os, mlir::func::FuncOp func) {
  // Only the entry block's values were named, so a body with several blocks is refused, as is a
  // declaration, which has none.
  if (!llvm::hasSingleElement(func.getBody())) {
    os << "<<UNSUPPORTED FUNCTION>>\n";
    return;
  }
  printFuncHeader(os, func);
  os << " {\n";
  for (mlir::Operation& op : func.getBody().front()) {
    if (!shouldPrint(&op)) continue;
    printGenericOp(os, &op, "  ", /*printResults=*/true);
    os << "\n";
  }
  os << "}";
}

void IRPrinter::printGenericOp(llvm::raw_ostream& os, mlir::Operation* op,
                               const std::string& indent, bool printResults) {
  llvm::StringRef name = op->getName().getStringRef();
  if (!shouldPrint(op)) {
    os << name;
    return;
  }
  os << indent;
  if (printResults) {
    // The separator depends on what was written, not on the result index, since a skipped chain
    // would otherwise leave a stray comma. If every result is hidden, the " = " is dropped as
    // well.
    bool any = false;
    for (mlir::Value result : op->getResults()) {
      if (hideChains && IsChain(result)) continue;
      if (any) os << ", ";
      printValue(os, result);
      any = true;
    }
    if (any) os << " = ";
  }
  // Cutting at the first dot removes just the dialect: velocane.aggregate_column.scalar becomes
  // aggregate_column.scalar.
  size_t dot = name.find('.');
  if (dot != llvm::StringRef::npos) os << name.substr(dot + 1);
  os << "(";
  bool first = true;
  for (mlir::Value operand : op->getOperands()) {
    if (hideChains && IsChain(operand)) continue;
    if (!first) os << ", ";
    printValue(os, operand);
    first = false;
  }
  os << ")";
}

void IRPrinter::printOp(llvm::raw_ostream& os, mlir::Operation* op, bool printResults) {
  if (auto func = mlir::dyn_cast<mlir::func::FuncOp>(op)) {
    // `printResults` has no effect on a function, whose body lines always show their results.
    printFuncOp(os, func);
  } else {
    printGenericOp(os, op, "", printResults);
  }
}

std::string IRPrinter::ToString(mlir::Value value) {
  std::string text;
  llvm::raw_string_ostream os(text);
  printValue(os, value);
  return text;
}

std::string IRPrinter::ToString(mlir::Operation* op, bool printResults) {
  if (!op) return "<<NULL OPERATION>>";
  std::string text;
  llvm::raw_string_ostream os(text);
  printOp(os, op, printResults);
  return text;
}

std::string ToString(mlir::ModuleOp module) {
  std::string text;
  // Each function gets its own printer, so numbering restarts from its arguments.
  for (auto func : module.getBody()->getOps<mlir::func::FuncOp>())
    text += ToString(func.getOperation(), /*printResults=*/true);
  return text;
}

std::string ToString(mlir::Operation* op, bool printResults) {
  if (!op) return "<<NULL OPERATION>>";
  mlir::func::FuncOp func = EnclosingFunction(op);
  if (!func) return "<<UNSUPPORTED OPERATION>>";
  // The whole function is numbered again for this one call. Code that prints many operations
  // should keep one IRPrinter and use its member ToString.
  return IRPrinter(func).ToString(op, printResults);
}

std::string ToStringRHS(mlir::Operation* op) { return ToString(op, /*printResults=*/false); }

std::string ToString(mlir::Value value) {
  if (!value) return "<<UNSUPPORTED VALUE>>";
  // An argument's name needs no printer, so this works for arguments of any block.
  if (auto arg = mlir::dyn_cast<mlir::BlockArgument>(value)) return ArgName(arg);
  mlir::func::FuncOp func = mlir::dyn_cast_or_null<mlir::func::FuncOp>(
      value.getDefiningOp()->getParentOp());
  if (!func) return "<<UNSUPPORTED VALUE>>";
  return IRPrinter(func).ToString(value);
}

std::string ToStringColumnName(mlir::Value value) {
  std::string text;
  llvm::raw_string_ostream os(text);
  // No function is looked up here, so the value may be defined anywhere, but it must not be null.
  printColumnName(os, value);
  return text;
}

}  // namespace velocane
