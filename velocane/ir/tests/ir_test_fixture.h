// A test fixture with the four dialects of the IR (vevo, func, lumo,
// velocane) loaded into one context and every diagnostic captured as text.
#ifndef VELOCANE_IR_TESTS_IR_TEST_FIXTURE_H_
#define VELOCANE_IR_TESTS_IR_TEST_FIXTURE_H_

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/IR/Verifier.h"
#include "mlir/Parser/Parser.h"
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
};

}  // namespace velocane::testing

#endif  // VELOCANE_IR_TESTS_IR_TEST_FIXTURE_H_
