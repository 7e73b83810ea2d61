// The base of every test fixture that parses IR: an MLIR context with the dialects `Dialects`
// loaded, each diagnostic kept as text in `diagnostics_`, and printers of IR entities.
#ifndef VEVO_RUNTIME_COMPILER_TESTS_MLIR_TEST_CONTEXT_H_
#define VEVO_RUNTIME_COMPILER_TESTS_MLIR_TEST_CONTEXT_H_

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "llvm/Support/raw_ostream.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/IR/DialectRegistry.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/Operation.h"

namespace vevo::testing {

template <typename... Dialects>
class MlirContextTest : public ::testing::Test {
 protected:
  // `extend`, when given, adds dialect extensions (interfaces) to the registry.
  explicit MlirContextTest(void (*extend)(mlir::DialectRegistry&) = nullptr)
      : handler_(&context_, [this](mlir::Diagnostic& diagnostic) {
          diagnostics_.push_back(diagnostic.str());
          return mlir::success();
        }) {
    mlir::DialectRegistry registry;
    registry.insert<Dialects...>();
    if (extend != nullptr) extend(registry);
    context_.appendDialectRegistry(registry);
    context_.loadAllAvailableDialects();
  }

  template <typename Entity>
  static std::string Print(Entity entity) {
    std::string text;
    llvm::raw_string_ostream os(text);
    entity.print(os);
    return text;
  }
  static std::string Print(mlir::Operation* op) {
    std::string text;
    llvm::raw_string_ostream os(text);
    op->print(os);
    return text;
  }

  mlir::MLIRContext context_;
  std::vector<std::string> diagnostics_;

 private:
  mlir::ScopedDiagnosticHandler handler_;
};

}  // namespace vevo::testing

#endif  // VEVO_RUNTIME_COMPILER_TESTS_MLIR_TEST_CONTEXT_H_
