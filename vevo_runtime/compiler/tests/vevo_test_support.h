// A context with the `vevo` and `func` dialects, its diagnostics collected,
// and helpers to parse, verify and print IR text.
#ifndef VEVO_RUNTIME_LIB_COMPILER_TESTS_VEVO_TEST_SUPPORT_H_
#define VEVO_RUNTIME_LIB_COMPILER_TESTS_VEVO_TEST_SUPPORT_H_

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mlir/Dialect/Func/Extensions/InlinerExtension.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/Parser/Parser.h"
#include "vevo_runtime/compiler/VevoDialect.h"
#include "vevo_runtime/compiler/VevoOps.h"
#include "vevo_runtime/compiler/tests/mlir_test_context.h"

namespace vevo::compiler::testing {

class VevoIrTest : public vevo::testing::MlirContextTest<VEVODialect, mlir::func::FuncDialect> {
 protected:
  VevoIrTest() : MlirContextTest(mlir::func::registerInlinerExtension) { context_.printOpOnDiagnostic(false); }

  // Parses and verifies `text`; null on failure (see diagnostics_).
  mlir::OwningOpRef<mlir::ModuleOp> Parse(llvm::StringRef text) {
    return mlir::parseSourceString<mlir::ModuleOp>(text, &context_);
  }

  // Parses `text` and returns the one diagnostic that parsing or
  // verification gave, or "" when it succeeded.
  std::string ErrorOf(llvm::StringRef text) {
    diagnostics_.clear();
    mlir::OwningOpRef<mlir::ModuleOp> module = Parse(text);
    if (module) return "";
    return diagnostics_.empty() ? "<failure without diagnostic>" : diagnostics_.front();
  }

  // Parses `text`, which must be in printed form, and expects it to print
  // back unchanged.
  void ExpectRoundTrip(llvm::StringRef text) {
    diagnostics_.clear();
    mlir::OwningOpRef<mlir::ModuleOp> module = Parse(text);
    ASSERT_TRUE(module) << (diagnostics_.empty() ? "" : diagnostics_.front());
    EXPECT_EQ(Print(*module), text.str());
  }
};

}  // namespace vevo::compiler::testing

#endif  // VEVO_RUNTIME_LIB_COMPILER_TESTS_VEVO_TEST_SUPPORT_H_
