// The binary operations and the fused two-operator operations: the set of
// names, `binop2_id` and its defaults, verifier texts, property conversion,
// builders, the binary-operation interfaces, what canonicalisation and CSE do
// with them, bytecode, and emission to BEF.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mlir/Bytecode/BytecodeWriter.h"
#include "mlir/IR/Builders.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/Transforms/Passes.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/tests/ir_test_fixture.h"
#include "vevo_runtime/compiler/VevoTypes.h"
#include "vevo_runtime/compiler/bef/mlir_to_bef.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr uint32_t kNoCode = 4294967295u;

constexpr const char* kArgs = "%t: !velocane.table, %s: !velocane.scalar, %ch: !vevo.chain";

// The generic form of "velocane.<name>" over `operands` (of the function
// above), with `props` as its properties and the usual two results.
std::string BinaryOp(const std::string& name, const std::string& operands,
                     const std::string& types, const std::string& props = "",
                     const std::string& results = "(!velocane.table, !vevo.chain)") {
  return "%0:2 = \"velocane." + name + "\"(" + operands + ")" +
         (props.empty() ? "" : " <{" + props + "}>") + " : (" + types + ") -> " + results;
}

std::string Fn(const std::string& body) {
  return std::string("func.func @f(") + kArgs + ") {\n" + body + "\n  return\n}\n";
}

// The operand list and types of a binary operation of the kind `kinds`.
struct Operands {
  std::string values;
  std::string types;
};
Operands OperandsOf(const std::string& kinds) {
  if (kinds.ends_with("scalar")) return {"%t, %s, %ch", "!velocane.table, !velocane.scalar, !vevo.chain"};
  return {"%t, %t, %ch", "!velocane.table, !velocane.table, !vevo.chain"};
}

class BinaryOpsTest : public testing::IrTest {
 protected:
  // The first operation of @f in a module parsed from `body`.
  mlir::Operation* First(const std::string& body) {
    module_ = ParseOk(Fn(body));
    if (!module_) return nullptr;
    auto func = mlir::cast<mlir::func::FuncOp>(module_->getBody()->front());
    return &func.getBody().front().front();
  }

  mlir::OwningOpRef<mlir::ModuleOp> module_;
};

TEST_F(BinaryOpsTest, EveryOperationOfTheFamilyParsesAndVerifies) {
  const char* five_kinds[] = {"table.scalar", "table.table", "table.vector", "vector.scalar",
                              "vector.vector"};
  const char* five_kind_words[] = {"add",  "floordiv", "mod",  "mul",  "pow",  "sub",
                                   "truediv", "radd", "rfloordiv", "rmod", "rmul", "rpow",
                                   "rsub", "rtruediv", "eq", "ge", "gt", "le", "lt", "ne"};
  std::vector<std::string> names;
  for (const char* word : five_kind_words)
    for (const char* kinds : five_kinds) names.push_back(std::string(word) + "." + kinds);
  for (const char* word : {"and", "or", "xor"})
    for (const char* kinds : {"vector.scalar", "vector.vector"})
      names.push_back(std::string(word) + "." + kinds);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Operands operands = OperandsOf(name);
    mlir::Operation* op = First(BinaryOp(name, operands.values, operands.types));
    ASSERT_TRUE(op);
    EXPECT_EQ(op->getName().getStringRef(), "velocane." + name);
    EXPECT_TRUE(op->isRegistered());
  }
  for (const std::string& fused :
       {BinaryOp("binop2.vector.scalar.scalar", "%t, %s, %s, %ch",
                 "!velocane.table, !velocane.scalar, !velocane.scalar, !vevo.chain",
                 "op0 = 0 : i32, op1 = 6 : i32"),
        BinaryOp("binop2.vector", "%t, %t, %t, %ch",
                 "!velocane.table, !velocane.table, !velocane.table, !vevo.chain",
                 "op0 = 3 : i32, op1 = 7 : i32")}) {
    SCOPED_TRACE(fused);
    ParseOk(Fn(fused));
  }
}

}  // namespace
}  // namespace velocane
