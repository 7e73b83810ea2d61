// A test fixture with the four dialects of the IR (vevo, func, lumo,
// velocane) loaded into one context and every diagnostic captured as text.
#ifndef VELOCANE_IR_TESTS_IR_TEST_FIXTURE_H_
#define VELOCANE_IR_TESTS_IR_TEST_FIXTURE_H_

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/STLFunctionalExtras.h"

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/IR/Verifier.h"
#include "mlir/Parser/Parser.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/Transforms/Passes.h"
#include "velocane/ir/LumoDialect.h"
#include "velocane/ir/VelocaneDialect.h"
#include "vevo_runtime/compiler/VevoDialect.h"
#include "vevo_runtime/compiler/tests/mlir_test_context.h"

namespace velocane::testing {

class IrTest : public vevo::testing::MlirContextTest<vevo::compiler::VEVODialect, mlir::func::FuncDialect,
                                                     lumo::LumoDialect, VelocaneDialect> {
 protected:
  // Parses and verifies `text`; null on failure, with the cause in diagnostics_.
  mlir::OwningOpRef<mlir::ModuleOp> Parse(const std::string& text) {
    return mlir::parseSourceString<mlir::ModuleOp>(text, &context_);
  }

  // The first diagnostic of parsing `text`, which must fail.
  std::string ParseError(const std::string& text) {
    diagnostics_.clear();
    auto module = Parse(text);
    EXPECT_FALSE(module) << "parsed: " << text;
    return diagnostics_.empty() ? std::string() : diagnostics_.front();
  }

  // Parses `text`, which must succeed.
  mlir::OwningOpRef<mlir::ModuleOp> ParseOk(const std::string& text) {
    diagnostics_.clear();
    auto module = Parse(text);
    EXPECT_TRUE(module) << (diagnostics_.empty() ? text : diagnostics_.front());
    return module;
  }

  // Runs canonicalisation and then CSE on every function of `module`.
  mlir::LogicalResult CanonicalizeAndCse(mlir::ModuleOp module) {
    mlir::PassManager pm(&context_);
    auto& fn = pm.nest<mlir::func::FuncOp>();
    fn.addPass(mlir::createCanonicalizerPass());
    fn.addPass(mlir::createCSEPass());
    return pm.run(module);
  }

  // The names of the operations left in the first function of `text` after
  // canonicalisation and CSE.
  std::vector<std::string> OptimisedNames(const std::string& text) {
    auto module = ParseOk(text);
    if (!module) return {};
    EXPECT_TRUE(mlir::succeeded(CanonicalizeAndCse(*module)));
    auto func = mlir::cast<mlir::func::FuncOp>(module->getBody()->front());
    std::vector<std::string> names;
    for (mlir::Operation& op : func.getBody().front().without_terminator())
      names.push_back(op.getName().getStringRef().str());
    return names;
  }


  // A function with the given arguments around `body`.
  static std::string FuncText(const std::string& args, const std::string& body) {
    return "func.func @f(" + args + ") {\n" + body + "\n  return\n}\n";
  }

  // An operation text and the one diagnostic that parsing it must give.
  struct Failure {
    std::string body;
    const char* error;
  };

  // Makes a module text of an operation text.
  using Wrap = llvm::function_ref<std::string(const std::string&)>;

  // Each body, made a module by `wrap`, parses and verifies.
  void ExpectVerify(llvm::ArrayRef<std::string> bodies, Wrap wrap) {
    for (const std::string& body : bodies) {
      SCOPED_TRACE(body);
      ParseOk(wrap(body));
    }
  }

  // Each body, made a module by `wrap`, fails with exactly its one diagnostic.
  void ExpectFailures(llvm::ArrayRef<Failure> failures, Wrap wrap) {
    for (const Failure& failure : failures) {
      SCOPED_TRACE(failure.body);
      EXPECT_EQ(ParseError(wrap(failure.body)), failure.error);
      EXPECT_EQ(diagnostics_.size(), 1u);
    }
  }

  // Whether two modules hold equal operations (locations aside).
  static bool Equivalent(mlir::ModuleOp a, mlir::ModuleOp b) {
    return mlir::OperationEquivalence::isEquivalentTo(a, b,
                                                      mlir::OperationEquivalence::IgnoreLocations);
  }

  // A value of `type` for building operations, made by a cast from nothing.
  static mlir::Value ValueOf(mlir::OpBuilder& b, mlir::Type type) {
    return b.create<mlir::UnrealizedConversionCastOp>(b.getUnknownLoc(), mlir::TypeRange{type},
                                                      mlir::ValueRange{})
        .getResult(0);
  }
};

}  // namespace velocane::testing

#endif  // VELOCANE_IR_TESTS_IR_TEST_FIXTURE_H_
