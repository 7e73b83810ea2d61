// What the tests of the table operations share: a function whose arguments
// hold one value of every operand kind, the generic form of an operation over
// those arguments, and a module with values to build operations into.
#ifndef VELOCANE_IR_TESTS_TABLE_OPS_TEST_UTIL_H_
#define VELOCANE_IR_TESTS_TABLE_OPS_TEST_UTIL_H_

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/IR/Builders.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/tests/ir_test_fixture.h"
#include "vevo_runtime/compiler/VevoTypes.h"

namespace velocane::testing {

class TableOpsTest : public IrTest {
 protected:
  // The function arguments, by name: one of each operand kind.
  static const std::vector<std::pair<std::string, std::string>>& Args() {
    static const std::vector<std::pair<std::string, std::string>> args = {
        {"%t", "!velocane.table"},
        {"%ch", "!vevo.chain"},
        {"%s", "!vevo.string"},
        {"%sc", "!velocane.scalar"},
        {"%cn", "!velocane.column_name"},
        {"%vcn", "!velocane.vector_or_scalar_of_column_name"},
        {"%vsc", "!velocane.vector_or_scalar_of_scalar"},
        {"%p", "!velocane.pyobj"},
        {"%i1", "i1"},
        {"%i32", "i32"},
        {"%i64", "i64"},
        {"%os", "!velocane.optional<!vevo.string>"},
        {"%ot", "!velocane.optional<!velocane.table>"},
        {"%e", "tuple<>"},
        {"%tcn", "tuple<!velocane.column_name, !velocane.column_name>"},
        {"%tt", "tuple<!velocane.table>"},
        {"%tsc", "tuple<!velocane.scalar>"},
        {"%tstr", "tuple<!vevo.string>"},
        {"%ti1", "tuple<i1, i1>"},
        {"%ti64", "tuple<i64>"},
    };
    return args;
  }

  // `body` inside a function over Args() that returns `results`, written as
  // the operands of `return` ("%a#0, %b : !velocane.table, i1").
  static std::string Fn(const std::string& body, const std::string& results = "") {
    std::string args;
    for (const auto& [name, type] : Args()) args += (args.empty() ? "" : ", ") + name + ": " + type;
    const size_t colon = results.find(" : ");
    const std::string types = colon == std::string::npos ? "" : results.substr(colon + 3);
    return "func.func @f(" + args + ") -> (" + types + ") {\n" + body + "\n  return " + results +
           "\n}\n";
  }

  // The generic form of "velocane.<name>" over the arguments named in
  // `operands` (", "-separated), with `attrs` as written ("<{...}>" for
  // properties, "{...}" for the attribute dictionary) and the result types
  // `results` (", "-separated at the top level). Each call names its results
  // afresh.
  static std::string Op(const std::string& name, const std::string& operands,
                        const std::string& attrs = "",
                        const std::string& results = "!velocane.table, !vevo.chain") {
    std::string types;
    llvm::SmallVector<llvm::StringRef> names;
    llvm::StringRef(operands).split(names, ", ", -1, /*KeepEmpty=*/false);
    for (llvm::StringRef operand : names) types += (types.empty() ? "" : ", ") + TypeOf(operand.str());
    const size_t count = TopLevelCount(results);
    static int next_result = 0;  // unique result names, so that one body can hold several
    return "%r" + std::to_string(next_result++) + (count > 1 ? ":" + std::to_string(count) : "") + " = \"velocane." +
           name + "\"(" + operands + ") " + attrs + " : (" + types + ") -> " +
           (count > 1 ? "(" + results + ")" : results);
  }

  // Each body, inside Fn(), parses and verifies.
  void ExpectVerify(llvm::ArrayRef<std::string> bodies) {
    IrTest::ExpectVerify(bodies, [](const std::string& body) { return Fn(body); });
  }

  // Each body, inside Fn(), fails with exactly this one diagnostic.
  void ExpectFailures(llvm::ArrayRef<Failure> failures) {
    IrTest::ExpectFailures(failures, [](const std::string& body) { return Fn(body); });
  }
  using IrTest::ExpectFailures;
  using IrTest::ExpectVerify;

  // A module to build operations into, and values of given types in it.
  mlir::ModuleOp Module() {
    if (!module_) {
      module_ = mlir::ModuleOp::create(builder_.getUnknownLoc());
      builder_.setInsertionPointToEnd(module_->getBody());
    }
    return *module_;
  }
  mlir::Value ValueOf(mlir::Type type) {
    Module();
    return IrTest::ValueOf(builder_, type);
  }
  mlir::Type TableTy() { return TableType::get(&context_); }
  mlir::Type ChainTy() { return vevo::compiler::ChainType::get(&context_); }
  mlir::Type StringTy() { return vevo::compiler::StringType::get(&context_); }
  mlir::Location Loc() { return builder_.getUnknownLoc(); }

  mlir::OpBuilder builder_{&context_};

 private:
  static std::string TypeOf(const std::string& name) {
    for (const auto& [arg, type] : Args())
      if (arg == name) return type;
    ADD_FAILURE() << "no argument " << name;
    return "none";
  }

  static size_t TopLevelCount(const std::string& list) {
    size_t count = 1;
    int depth = 0;
    for (char c : list) {
      depth += c == '<' ? 1 : c == '>' ? -1 : 0;
      if (c == ',' && depth == 0) ++count;
    }
    return count;
  }

  mlir::OwningOpRef<mlir::ModuleOp> module_;
};

}  // namespace velocane::testing

#endif  // VELOCANE_IR_TESTS_TABLE_OPS_TEST_UTIL_H_
