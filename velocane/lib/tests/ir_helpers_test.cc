// Reading constants back from IR values, and finding, creating and merging
// chains.
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mlir/IR/Builders.h"
#include "velocane/ir/LumoOps.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/tests/ir_test_fixture.h"
#include "velocane/lib/ir_helpers.h"
#include "vevo_runtime/compiler/VevoOps.h"

namespace velocane {
namespace {

// Checks the helpers that look through IR values: which scalars, strings and constants stand
// behind a value, and which chain belongs to it. Each test hands a piece of IR text to Values,
// which parses it into the body of @f and returns the operation results as a flat list, so the
// tests address values by position. Arg reaches the function's arguments, which no operation
// defines. The parsed module lives in the fixture, and the listed values and func_ point into it,
// so Values has to run first and a second call would leave earlier values dangling.
class IrHelpersTest : public testing::IrTest {
 protected:
  // Parses `body` as the body of @f with arguments %t (table) and %c
  // (chain), and returns the values named by the results of its operations,
  // in order.
  std::vector<mlir::Value> Values(const std::string& body) {
    // The third argument, %i, gives tests an i64 that is not a constant.
    module_ = ParseOk("func.func @f(%t: !velocane.table, %c: !vevo.chain, %i: i64) {\n" + body +
                      "\n  return\n}\n");
    std::vector<mlir::Value> values;
    // After a parse failure the list is empty, so the size assertion in the test stops it before
    // func_ or an element is used.
    if (!module_) return values;
    func_ = mlir::cast<mlir::func::FuncOp>(module_->getBody()->front());
    // An operation with several results takes several places in the list: `%opt:2` followed by
    // `%x` gives indices 0, 1 and 2. The closing return is left out.
    for (mlir::Operation& op : func_.getBody().front().without_terminator())
      for (mlir::Value v : op.getResults()) values.push_back(v);
    return values;
  }

  // 0 is the table, 1 the chain, 2 the i64.
  mlir::Value Arg(unsigned i) { return func_.getArgument(i); }

  static std::vector<std::string> Strings(llvm::ArrayRef<llvm::StringRef> refs) {
    return std::vector<std::string>(refs.begin(), refs.end());
  }

  mlir::OwningOpRef<mlir::ModuleOp> module_;
  // A handle that owns nothing; it is valid only while module_ holds the parsed module.
  mlir::func::FuncOp func_;
};

constexpr const char* kStr = "!vevo.string";

// Defines %s0, %s1 and so on. The text goes between the quotes unescaped, so it must not hold
// quotes or backslashes of its own.
std::string GetString(int n, const std::string& text) {
  return "%s" + std::to_string(n) + " = \"lumo.get_string\"() {value = \"" + text +
         "\"} : () -> " + kStr;
}

TEST_F(IrHelpersTest, ScalarsAndStringsBehindAValue) {
  auto v = Values(GetString(0, "a") + "\n" + GetString(1, "b") + R"(
  %tuple = "velocane.make_tuple.str"(%s0, %s1, %s0) : (!vevo.string, !vevo.string, !vevo.string) -> tuple<>
  %k = "lumo.constant.i64"() {value = 3 : i64} : () -> i64
  %int = "velocane.make_scalar.i64"(%k) : (i64) -> !velocane.scalar
  %el = "velocane.make_column_name_element.from_scalar"(%int) : (!velocane.scalar) -> !velocane.column_name_element
  %name = "velocane.make_column_name.from_scalar"(%el) : (!velocane.column_name_element) -> !velocane.column_name
  %vos = "velocane.make_vector_or_scalar_of_scalar.from_vector"(%int) : (!velocane.scalar) -> !velocane.vector_or_scalar_of_scalar
  %str0 = "velocane.make_scalar.str"(%s0) : (!vevo.string) -> !velocane.scalar
  %str1 = "velocane.make_scalar.str"(%s1) : (!vevo.string) -> !velocane.scalar
  %pair = "velocane.make_column_name_element.from_vector"(%str0, %str1) : (!velocane.scalar, !velocane.scalar) -> !velocane.column_name_element
  %multi = "velocane.make_column_name.from_vector"(%pair) : (!velocane.column_name_element) -> !velocane.column_name)");
  ASSERT_EQ(v.size(), 12u);
  mlir::Value s0 = v[0], s1 = v[1], tuple = v[2], integer = v[4], name = v[6], vos = v[7],
              multi = v[11];

  // A scalar made from an integer stands for itself; the reader does not go on to the constant %k
  // beneath it.
  EXPECT_EQ(getScalarsFromOp(integer), (llvm::SmallVector<mlir::Value, 6>{integer}));
  EXPECT_EQ(getScalarsFromOp(name), (llvm::SmallVector<mlir::Value, 6>{integer}));
  // The vector_or_scalar wrapper is not looked through, although it holds the same scalar that was
  // found through the column name.
  EXPECT_TRUE(getScalarsFromOp(vos).empty());
  // For string scalars the result is the !vevo.string operands s0 and s1, not the make_scalar.str
  // results at indices 8 and 9.
  EXPECT_EQ(getScalarsFromOp(multi), (llvm::SmallVector<mlir::Value, 6>{s0, s1}));

  std::map<llvm::StringRef, mlir::Value> map;
  // The list keeps order and repeats, while the map has one entry per distinct text: three
  // strings, two entries.
  EXPECT_EQ(Strings(getStringsFromOp(tuple, &map)), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map["a"], s0);
  EXPECT_EQ(map["b"], s1);
  EXPECT_TRUE(getStringsFromOp(name).empty());
  EXPECT_EQ(Strings(getStringsFromOp(s1)), (std::vector<std::string>{"b"}));

  // Block arguments are opaque: they contribute nothing.
  EXPECT_TRUE(getScalarsFromOp(Arg(2)).empty());
  EXPECT_TRUE(getStringsFromOp(Arg(0)).empty());
}

TEST_F(IrHelpersTest, ValueReadersAnswerUnknownInsteadOfGuessing) {
  auto v = Values(R"(
  %a = "lumo.constant.i64"() {value = -5 : i64} : () -> i64
  %b = "lumo.constant.i32"() {value = -1 : i32} : () -> i32
  %cc = "lumo.constant.i1"() {value = true} : () -> i1
  %d = "lumo.constant.f32"() {value = 0.5 : f32} : () -> f32
  %e = "lumo.constant.ui64"() {value = 18446744073709551615 : ui64} : () -> ui64
  %s = "lumo.get_string"() {value = ""} : () -> !vevo.string
  %some = "velocane.make_optional.string"(%s) : (!vevo.string) -> !velocane.optional<!vevo.string>
  %none = "velocane.make_nullopt.string"() : () -> !velocane.optional<!vevo.string>
  %x = "velocane.make_scalar.i64"(%i) : (i64) -> !velocane.scalar)");
  ASSERT_EQ(v.size(), 9u);
  EXPECT_EQ(GetIntegerValue(v[0]), -5);
  // Narrow integers are zero-extended: the 32 bits of -1 read as 2^32 - 1. Only the i64 above
  // keeps its sign.
  EXPECT_EQ(GetIntegerValue(v[1]), 4294967295);
  EXPECT_EQ(GetIntegerValue(v[2]), 1);
  // This value is 2^64 - 1, which does not fit in a signed 64-bit integer, hence the unsigned
  // reader.
  EXPECT_EQ(GetUnsignedIntegerValue(v[4]), 18446744073709551615u);
  EXPECT_EQ(GetDoubleValue(v[3]), 0.5);
  EXPECT_EQ(GetStringValue(v[5]), llvm::StringRef(""));
  auto some = GetOptionalStringValue(v[6]);
  ASSERT_TRUE(mlir::succeeded(some));
  EXPECT_EQ(*some, std::optional<std::string>(""));
  // Two layers of answer: success holding nullopt means the optional is known to be empty, while
  // failure, as for Arg(0) below, means nothing is known.
  auto none = GetOptionalStringValue(v[7]);
  ASSERT_TRUE(mlir::succeeded(none));
  EXPECT_EQ(*none, std::nullopt);

  // Unknown: a block argument, a wrong attribute kind, an operation without one.
  EXPECT_EQ(GetIntegerValue(Arg(2)), std::nullopt);
  EXPECT_EQ(GetIntegerValue(v[5]), std::nullopt);
  EXPECT_EQ(GetDoubleValue(v[0]), std::nullopt);
  EXPECT_EQ(GetStringValue(v[0]), std::nullopt);
  // The scalar wraps the argument %i, so there is no constant to read.
  EXPECT_EQ(GetIntegerValue(v[8]), std::nullopt);
  EXPECT_TRUE(mlir::failed(GetOptionalStringValue(Arg(0))));
  EXPECT_TRUE(mlir::failed(GetOptionalStringValue(v[8])));
}

TEST_F(IrHelpersTest, ChainsAreFoundOrCreated) {
  auto v = Values(R"(
  %opt:2 = "velocane.make_optional.table"(%t, %c) : (!velocane.table, !vevo.chain) -> (!velocane.optional<!velocane.table>, !vevo.chain)
  %x = "velocane.make_scalar.i64"(%i) : (i64) -> !velocane.scalar)");
  ASSERT_EQ(v.size(), 3u);
  mlir::Operation* chained = v[0].getDefiningOp();
  EXPECT_TRUE(HasOutputChain(chained));
  EXPECT_FALSE(HasOutputChain(v[2].getDefiningOp()));
  EXPECT_EQ(GetOutputChain(chained), v[1]);
  // An operation without a chain result gives a null Value, which callers must test before use.
  EXPECT_EQ(GetOutputChain(func_.getBody().front().getTerminator()), mlir::Value());

  mlir::OpBuilder b(&context_);
  // New operations go before the return; behind it they would break the block and the final
  // verification.
  b.setInsertionPoint(func_.getBody().front().getTerminator());
  // The table at index 0 and the chain at index 1 come from the same operation, so both lead to
  // that chain and nothing is created.
  EXPECT_EQ(GetOrNewChain(b, v[0]), v[1]);
  EXPECT_EQ(GetOrNewChain(b, v[1]), v[1]);

  auto count_new_chains = [&] {
    int n = 0;
    func_.walk([&](vevo::compiler::NewChainOp) { ++n; });
    return n;
  };
  // A block argument has no defining operation to ask, so even a chain argument gets a new chain
  // instead of being returned.
  mlir::Value fresh = GetOrNewChain(b, Arg(1));  // the function's own chain
  EXPECT_NE(fresh, Arg(1));
  EXPECT_TRUE(mlir::isa<vevo::compiler::NewChainOp>(fresh.getDefiningOp()));
  GetOrNewChain(b, v[2]);
  // One for the argument and one for v[2], whose operation has no chain result. The two earlier
  // lookups added none.
  EXPECT_EQ(count_new_chains(), 2);

  // A single chain still gets a merge operation of its own.
  auto merge = CreateMergeChainsOp(b, b.getUnknownLoc(), {v[1]});
  EXPECT_EQ(merge->getNumOperands(), 1u);
  mlir::Value merged = MergeChains(b, b.getUnknownLoc(), {Arg(1), v[1], fresh});
  auto merged_op = mlir::cast<vevo::compiler::MergeChainsOp>(merged.getDefiningOp());
  // Operands keep the order in which the chains were passed.
  EXPECT_EQ(merged_op->getOperand(0), Arg(1));
  EXPECT_EQ(merged_op->getOperand(2), fresh);
  EXPECT_TRUE(mlir::isa<vevo::compiler::ChainType>(merged.getType()));
  MergeChains(b, b.getUnknownLoc(), {});
  // Covers the operations created above too, including the merge of no chains, whose result is not
  // looked at.
  EXPECT_TRUE(mlir::succeeded(mlir::verify(*module_)));
}

}  // namespace
}  // namespace velocane
