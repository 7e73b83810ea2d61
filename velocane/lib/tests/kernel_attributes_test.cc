// Kernels read their attributes by position, in name order. An attribute an operation does not
// declare must never shift the ones it does: the BEF writer leaves it out, so the image, and so
// every result, is the same as without it.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "velocane/ir/tests/ir_test_fixture.h"
#include "vevo_runtime/compiler/bef/mlir_to_bef.h"

namespace velocane {
namespace {

// One operation of each kind that carries attributes, with what it needs around it.
constexpr char kProgram[] = R"(
func.func @f(%x: i32) -> i32 {
  vevo.return %x : i32
}
func.func @g(%x: i32) -> i32 {
  vevo.return %x : i32
}
func.func @range(%start: i32, %end: i32, %x: i32) {
  vevo.return
}
func.func @body(%x: i32) -> (i32, i1) {
  %c = "vevo.constant.i1"() {value = false} : () -> i1
  vevo.return %x, %c : i32, i1
}
func.func @main(%c: i1, %x: i32, %ch: !vevo.chain, %t: !velocane.table, %s: !vevo.string) {
  %v0 = "vevo.constant.bf16"() {value = 1.5 : bf16} : () -> bf16
  %v1 = "vevo.constant.f16"() {value = 1.5 : f16} : () -> f16
  %v2 = "vevo.constant.f32"() {value = 1.5 : f32} : () -> f32
  %v3 = "vevo.constant.f64"() {value = 1.5 : f64} : () -> f64
  %v4 = "vevo.constant.i1"() {value = true} : () -> i1
  %v5 = "vevo.constant.i32"() {value = -1 : i32} : () -> i32
  %v6 = "vevo.constant.i64"() {value = -1 : i64} : () -> i64
  %v7 = "vevo.constant.ui32"() {value = 7 : ui32} : () -> ui32
  %v8 = "vevo.constant.ui64"() {value = 7 : ui64} : () -> ui64
  %v9 = "vevo.constant.complex64"() {real = 1.0 : f32, imaginary = 2.0 : f32} : () -> complex<f32>
  %v10 = "vevo.constant.complex128"() {real = 1.0 : f64, imaginary = 2.0 : f64} : () -> complex<f64>
  %v11 = "vevo.constant_s.f16"() {value = 1.5 : f16} : () -> f16
  %v12 = "vevo.constant_s.f32"() {value = 1.5 : f32} : () -> f32
  %v13 = "vevo.constant_s.f64"() {value = 1.5 : f64} : () -> f64
  %v14 = "vevo.constant_s.i64"() {value = -1 : i64} : () -> i64
  %d = "vevo.get_device"(%ch) {device_name = "CPU:0"} : (!vevo.chain) -> !vevo.device
  %r0 = "vevo.call"(%x) {callee = @f} : (i32) -> i32
  %r1 = "vevo.cond"(%c, %x) {a_true_fn = @f, b_false_fn = @g} : (i1, i32) -> i32
  %r2 = "vevo.case"(%x, %x) {branches = [@f, @g]} : (i32, i32) -> i32
  %r3 = "vevo.while"(%c, %x) {body_fn = @body, parallel_iterations = 1 : i64} : (i1, i32) -> i32
  %r4 = "vevo.once"(%x) {function = @f} : (i32) -> i32
  "vevo.parallel_call.i32"(%x, %x, %x, %x) {callee = @range} : (i32, i32, i32, i32) -> ()
  %l0 = "lumo.constant.f32"() {value = 1.5 : f32} : () -> f32
  %l1 = "lumo.constant.f64"() {value = 1.5 : f64} : () -> f64
  %l2 = "lumo.constant.i1"() {value = true} : () -> i1
  %l3 = "lumo.constant.i32"() {value = -1 : i32} : () -> i32
  %l4 = "lumo.constant.i64"() {value = -1 : i64} : () -> i64
  %l5 = "lumo.constant.ui32"() {value = 7 : ui32} : () -> ui32
  %l6 = "lumo.constant.ui64"() {value = 7 : ui64} : () -> ui64
  %l7 = "lumo.get_string"() {value = "abc"} : () -> !vevo.string
  %csv, %ch1 = "velocane.to_csv"(%t, %s, %s, %ch) {header = true, index = false, quoting_style = 0 : i32}
      : (!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> (!vevo.string, !vevo.chain)
  %ch2 = "velocane.write_csv"(%t, %s, %s, %s, %ch1) {header = true, index = false, quoting_style = 0 : i32}
      : (!velocane.table, !vevo.string, !vevo.string, !vevo.string, !vevo.chain) -> !vevo.chain
  vevo.return
}
)";

class KernelAttributesTest : public testing::IrTest {
 protected:
  // A value of the kind of `attr` that differs from it: what a kernel reading by position would
  // take for `attr` if the writer kept it in front.
  mlir::Attribute Other(mlir::Attribute attr) {
    mlir::Builder builder(&context_);
    if (auto integer = llvm::dyn_cast<mlir::IntegerAttr>(attr))
      return mlir::IntegerAttr::get(integer.getType(), integer.getValue() ^ 1);
    if (auto fp = llvm::dyn_cast<mlir::FloatAttr>(attr)) return mlir::FloatAttr::get(fp.getType(), 3.0);
    if (llvm::isa<mlir::StringAttr>(attr)) return builder.getStringAttr("other");
    if (llvm::isa<mlir::FlatSymbolRefAttr>(attr)) return mlir::FlatSymbolRefAttr::get(&context_, "g");
    if (llvm::isa<mlir::ArrayAttr>(attr))
      return builder.getArrayAttr({mlir::FlatSymbolRefAttr::get(&context_, "g")});
    ADD_FAILURE() << "no other value for " << Print(attr);
    return attr;
  }
};

TEST_F(KernelAttributesTest, AnExtraAttributeSortingFirstChangesNoImage) {
  mlir::OwningOpRef<mlir::ModuleOp> module = ParseOk(kProgram);
  ASSERT_TRUE(module);
  const vevo::BefBuffer plain = vevo::ConvertMLIRToBEF(*module, /*disable_optional_sections=*/false);
  ASSERT_FALSE(plain.empty()) << ::testing::PrintToString(diagnostics_);

  // "A" sorts before every declared name; each operation gets its own extra attribute in turn,
  // so that a failure names the operation.
  std::vector<mlir::Operation*> carriers;
  module->walk([&](mlir::Operation* op) {
    if (op->getRegisteredInfo() && !op->getAttrDictionary().empty() &&
        !llvm::isa<mlir::func::FuncOp, mlir::ModuleOp>(op)) {
      carriers.push_back(op);
    }
  });
  ASSERT_FALSE(carriers.empty());
  for (mlir::Operation* op : carriers) {
    SCOPED_TRACE(Print(op));
    mlir::Attribute declared = op->getAttrDictionary().begin()->getValue();
    op->setAttr("A", Other(declared));
    ASSERT_EQ(op->getAttrDictionary().begin()->getName().getValue(), "A");
    const vevo::BefBuffer extra = vevo::ConvertMLIRToBEF(*module, /*disable_optional_sections=*/false);
    EXPECT_TRUE(extra == plain);
    op->removeAttr("A");
  }
}

}  // namespace
}  // namespace velocane
