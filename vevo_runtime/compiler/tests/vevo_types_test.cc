// Parsing and printing of the `vevo` dialect's types and its acceptance of
// types and operations of its namespace that it does not define.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mlir/AsmParser/AsmParser.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/Parser/Parser.h"
#include "vevo_runtime/compiler/VevoDialect.h"
#include "vevo_runtime/compiler/VevoTypes.h"
#include "vevo_runtime/compiler/tests/mlir_test_context.h"

namespace vevo::compiler {
namespace {

using ::testing::IsEmpty;

class VevoTypesTest : public vevo::testing::MlirContextTest<VEVODialect> {
 protected:
  mlir::Type Parse(llvm::StringRef text) { return mlir::parseType(text, &context_); }
};

TEST_F(VevoTypesTest, KeywordsParseToTheirTypesAndPrintBack) {
  mlir::MLIRContext* ctx = &context_;
  struct Case {
    const char* text;
    mlir::Type expected;
    const char* name;
  };
  const Case cases[] = {
      {"!vevo.chain", ChainType::get(ctx), "vevo.compiler.chain"},
      {"!vevo.string", StringType::get(ctx), "vevo.compiler.string"},
      {"!vevo.tensor_type", TensorTypeType::get(ctx), "vevo.compiler.tensor_type"},
      {"!vevo.device", DeviceType::get(ctx), "vevo.compiler.device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    mlir::Type type = Parse(c.text);
    ASSERT_TRUE(type) << (diagnostics_.empty() ? "" : diagnostics_.back());
    EXPECT_EQ(type, c.expected);
    EXPECT_EQ(Print(type), c.text);
    EXPECT_EQ(type.getAbstractType().getName(), c.name);
  }
  EXPECT_THAT(diagnostics_, IsEmpty());
}

TEST_F(VevoTypesTest, OtherTextBecomesAnOpaqueTypeOfTheNamespace) {
  // The whole text must match a keyword: a misspelling or a keyword with a
  // body is not one of the four types, and not an error either.
  for (const char* text : {"!vevo.chian", "!vevo.Chain", "!vevo.chain<x>"}) {
    SCOPED_TRACE(text);
    mlir::Type type = Parse(text);
    ASSERT_TRUE(type) << (diagnostics_.empty() ? "" : diagnostics_.back());
    auto opaque = mlir::dyn_cast<mlir::OpaqueType>(type);
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque.getDialectNamespace().str(), "vevo");
    EXPECT_EQ(opaque.getTypeData().str(), llvm::StringRef(text).drop_front(6).str());
    EXPECT_NE(type, ChainType::get(&context_));
    EXPECT_EQ(Print(type), text);
  }
  EXPECT_THAT(diagnostics_, IsEmpty());
}

TEST_F(VevoTypesTest, OperationsWithoutAClassParseAndVerify) {
  const char* kText =
      "\"builtin.module\"() ({\n"
      "  %0 = \"vevo.minus.i32\"() : () -> !vevo.chain\n"
      "}) : () -> ()\n";
  auto module = mlir::parseSourceString<mlir::ModuleOp>(kText, &context_);
  ASSERT_TRUE(module);
  EXPECT_THAT(diagnostics_, IsEmpty());
}

}  // namespace
}  // namespace vevo::compiler
