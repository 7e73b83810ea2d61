// The "binop2" pass: which chained binary operations on vectors become one fused operation,
// and how the fused operation takes over the data and chain uses of the pair.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mlir/IR/BuiltinTypes.h"
#include "mlir/Pass/PassManager.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/tests/ir_test_fixture.h"
#include "velocane/passes/passes.h"

namespace velocane {
namespace {

// Checks a fusion pass by writing small function bodies as text, one helper per operation form,
// running the pass on the parsed module and comparing its printed form with that of an expected
// body. Expected text goes through the same parser and printer, so value names and spacing in the
// strings do not affect the result. Bodies draw their free operands from the arguments declared
// here and thread a chain value from one operation to the next. Mixed right operand types cannot
// be had from verified IR, so one test assembles its function with a builder instead.
constexpr const char* kArgs =
    "%v: !velocane.table, %w: !velocane.table, %x: !velocane.table, %s1: !velocane.scalar, "
    "%s2: !velocane.scalar, %c: !vevo.chain";
// The `<{...}>` part is MLIR's generic syntax for an operation's properties. Empty `attrs` drops
// it altogether, so the operation is parsed with no explicit code.
std::string Attr(const std::string& attrs) { return attrs.empty() ? "" : " <{" + attrs + "}>"; }

// "%<res>:2 = velocane.<name>(lhs, rhs, chain)" of a binary operation; the right operand is a
// scalar when `name` ends in "scalar", else a table.
std::string Binop(const std::string& res, const std::string& name, const std::string& lhs,
                  const std::string& rhs, const std::string& chain, const std::string& attrs) {
  // The type written here must agree with the operand's definition or the text does not parse:
  // "%s1" and "%s2" go with names ending in "scalar", "%w" and "%x" with the vector forms.
  const char* rhs_type = name.ends_with("scalar") ? "!velocane.scalar" : "!velocane.table";
  // `:2` binds both results to one name, so after `res` = "a" later text reads the table as "%a#0"
  // and the chain as "%a#1". The percent sign is added to `res` only; operands must bring their
  // own.
  return "  %" + res + ":2 = \"velocane." + name + "\"(" + lhs + ", " + rhs + ", " + chain + ")" +
         Attr(attrs) + " : (!velocane.table, " + rhs_type +
         ", !vevo.chain) -> (!velocane.table, !vevo.chain)\n";
}

// The word is the bare operator: "mul" becomes "velocane.mul.vector.scalar".
std::string VS(const std::string& res, const std::string& word, const std::string& lhs,
               const std::string& rhs, const std::string& chain, const std::string& attrs = "") {
  return Binop(res, word + ".vector.scalar", lhs, rhs, chain, attrs);
}

std::string VV(const std::string& res, const std::string& word, const std::string& lhs,
               const std::string& rhs, const std::string& chain, const std::string& attrs = "") {
  return Binop(res, word + ".vector.vector", lhs, rhs, chain, attrs);
}

// `operands` lists the first operation's table and scalar, then the second's scalar, then the
// chain. `op0` is the code of the operation applied first: add then mul gives op0 = 0 and op1 = 3.
std::string FusedScalars(const std::string& res, const std::string& operands, int op0, int op1) {
  return "  %" + res + ":2 = \"velocane.binop2.vector.scalar.scalar\"(" + operands +
         ") <{op0 = " + std::to_string(op0) + " : i32, op1 = " + std::to_string(op1) +
         " : i32}> : (!velocane.table, !velocane.scalar, !velocane.scalar, !vevo.chain) -> "
         "(!velocane.table, !vevo.chain)\n";
}

// The same layout with tables as right operands: sub then truediv over "%v, %w, %x, %c" gives op0
// = 5 and op1 = 6.
std::string FusedVectors(const std::string& res, const std::string& operands, int op0, int op1) {
  return "  %" + res + ":2 = \"velocane.binop2.vector\"(" + operands + ") <{op0 = " +
         std::to_string(op0) + " : i32, op1 = " + std::to_string(op1) +
         " : i32}> : (!velocane.table, !velocane.table, !velocane.table, !vevo.chain) -> "
         "(!velocane.table, !vevo.chain)\n";
}

// A user of a table and a chain that the pass never fuses (a table.scalar operation).
std::string Sink(const std::string& res, const std::string& table, const std::string& chain) {
  // Reading both results of a pair makes their rewiring visible in the printed module. The scalar
  // is fixed because only the table and chain uses matter.
  return Binop(res, "add.table.scalar", table, "%s1", chain, "");
}

class Binop2Test : public testing::IrTest {
 protected:
  // The module of `body` after the pass, printed.
  std::string Rewritten(const std::string& body) {
    auto module = ParseOk(FuncText(kArgs, body));
    if (!module) return "";
    mlir::PassManager pm(&context_);
    pm.nest<mlir::func::FuncOp>().addPass(CreateBinop2Pass());
    // EXPECT is needed here since ASSERT can only be used in functions returning void. The pass
    // manager also verifies the IR after a pass by default, so a malformed fused operation fails
    // at this point.
    EXPECT_TRUE(mlir::succeeded(pm.run(*module)));
    return Print(*module);
  }

  // The module of `body` printed as it is.
  std::string Printed(const std::string& body) {
    auto module = ParseOk(FuncText(kArgs, body));
    return module ? Print(*module) : "";
  }
};

TEST_F(Binop2Test, FusesPairsAndRewiresTheirUses) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // In the last case the second operation takes its chain from "n", which itself waits on the
  // first. Once the pair is fused, "n" must read "%c", and the fused operation takes "%n#1" and
  // stands after "n"; giving it the first operation's input chain would lose that ordering. In the
  // chain of three, "p" stays separate and merely reads the fused results.
  const Case cases[] = {
      {"add then mul by scalars",
       VS("a", "add", "%v", "%s1", "%c") + VS("m", "mul", "%a#0", "%s2", "%a#1") +
           Sink("u", "%m#0", "%m#1"),
       FusedScalars("f", "%v, %s1, %s2, %c", 0, 3) + Sink("u", "%f#0", "%f#1")},
      {"sub then truediv of vectors",
       VV("a", "sub", "%v", "%w", "%c") + VV("m", "truediv", "%a#0", "%x", "%a#1") +
           Sink("u", "%m#0", "%m#1"),
       FusedVectors("f", "%v, %w, %x, %c", 5, 6) + Sink("u", "%f#0", "%f#1")},
      {"reflected operators, an explicit code equal to the operator's own",
       VS("a", "rsub", "%v", "%s1", "%c", "binop2_id = 12 : i32") +
           VS("m", "rtruediv", "%a#0", "%s2", "%a#1") + Sink("u", "%m#0", "%m#1"),
       FusedScalars("f", "%v, %s1, %s2, %c", 12, 13) + Sink("u", "%f#0", "%f#1")},
      {"a chain of three fuses the first two",
       VS("a", "add", "%v", "%s1", "%c") + VS("m", "mul", "%a#0", "%s2", "%a#1") +
           VS("p", "sub", "%m#0", "%s1", "%m#1") + Sink("u", "%p#0", "%p#1"),
       FusedScalars("f", "%v, %s1, %s2, %c", 0, 3) + VS("p", "sub", "%f#0", "%s1", "%f#1") +
           Sink("u", "%p#0", "%p#1")},
      {"a third user of the inner output chain reads the inner input chain",
       VV("a", "pow", "%v", "%w", "%c") + Sink("n", "%v", "%a#1") +
           VV("m", "radd", "%a#0", "%x", "%n#1") + Sink("u", "%m#0", "%m#1"),
       Sink("n", "%v", "%c") + FusedVectors("f", "%v, %w, %x, %n#1", 4, 7) +
           Sink("u", "%f#0", "%f#1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Rewritten(c.in), Printed(c.out));
  }
}

TEST_F(Binop2Test, EveryFusibleOperatorGivesItsOwnCode) {
  // A word's position is its code, so entries 8 and 9 must stay in the list: dropping them would
  // move "rmul" from 10 to 8.
  const char* words[] = {"add",  "floordiv", "mod",  "mul",  "pow",  "sub",     "truediv",
                         "radd", "",         "",     "rmul", "rpow", "rsub",    "rtruediv"};
  // The bound must equal the length of `words`.
  for (int code = 0; code < 14; ++code) {
    if (*words[code] == '\0') continue;  // rfloordiv and rmod never fuse
    SCOPED_TRACE(words[code]);
    // Tries the operator in first place, in the scalar form, with add (code 0) second. For "sub"
    // this expects op0 = 5 and op1 = 0.
    EXPECT_EQ(Rewritten(VS("a", words[code], "%v", "%s1", "%c") +
                        VS("m", "add", "%a#0", "%s2", "%a#1") + Sink("u", "%m#0", "%m#1")),
              Printed(FusedScalars("f", "%v, %s1, %s2, %c", code, 0) + Sink("u", "%f#0", "%f#1")));
    // Tries the operator in second place, in the vector form, so "sub" now expects op0 = 0 and op1
    // = 5.
    EXPECT_EQ(Rewritten(VV("a", "add", "%v", "%w", "%c") +
                        VV("m", words[code], "%a#0", "%x", "%a#1") + Sink("u", "%m#0", "%m#1")),
              Printed(FusedVectors("f", "%v, %w, %x, %c", 0, code) + Sink("u", "%f#0", "%f#1")));
  }
}

TEST_F(Binop2Test, LeavesOtherPairsAlone) {
  struct Case {
    const char* name;
    std::string body;
  };
  // These shared pieces are tied by name: `mul` reads "%a" and `sink` reads "%m", so a case using
  // them must call its first operation "a" and its second "m".
  const std::string mul = VS("m", "mul", "%a#0", "%s2", "%a#1");
  const std::string add = VS("a", "add", "%v", "%s1", "%c");
  const std::string sink = Sink("u", "%m#0", "%m#1");
  // Each case breaks one condition for fusing: the intermediate table has the second operation's
  // left operand as its sole use, both operations have the same vector form, both are fusible
  // arithmetic, and an explicit code matches the operator. A comparison stays unfused even when
  // its attribute holds the valid code 3.
  const Case cases[] = {
      {"intermediate shared with another user", add + mul + Sink("u", "%a#0", "%m#1")},
      {"intermediate also the right operand",
       VV("a", "add", "%v", "%w", "%c") + VV("m", "mul", "%a#0", "%a#0", "%a#1") + sink},
      {"rfloordiv first", VS("a", "rfloordiv", "%v", "%s1", "%c") + mul + sink},
      {"rmod first", VV("a", "rmod", "%v", "%w", "%c") + VV("m", "mul", "%a#0", "%x", "%a#1") + sink},
      {"rfloordiv second", add + VS("m", "rfloordiv", "%a#0", "%s2", "%a#1") + sink},
      {"rmod second", add + VS("m", "rmod", "%a#0", "%s2", "%a#1") + sink},
      {"code 8 from the attribute", VS("a", "add", "%v", "%s1", "%c", "binop2_id = 8 : i32") + mul + sink},
      {"a code other than the operator's own",
       VS("a", "add", "%v", "%s1", "%c", "binop2_id = 3 : i32") + mul + sink},
      {"vector.vector feeding vector.scalar", VV("a", "add", "%v", "%w", "%c") + mul + sink},
      {"vector.scalar feeding vector.vector", add + VV("m", "mul", "%a#0", "%w", "%a#1") + sink},
      {"a comparison after an arithmetic operation",
       add + VS("m", "gt", "%a#0", "%s2", "%a#1") + sink},
      {"a comparison carrying an arithmetic code",
       VV("a", "add", "%v", "%w", "%c") +
           VV("m", "ge", "%a#0", "%x", "%a#1", "binop2_id = 3 : i32") + sink},
      {"arithmetic after a logical operation",
       VS("a", "and", "%v", "%s1", "%c") + mul + sink},
      {"a left operand from a table.scalar operation", Sink("a", "%v", "%c") + mul + sink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The body serves as its own expected output, so any change by the pass shows up as a
    // difference.
    EXPECT_EQ(Rewritten(c.body), Printed(c.body));
  }
}

// Verified IR gives every scalar the one scalar type, so right operands of different types are
// only seen in IR built without verification.
TEST_F(Binop2Test, VectorScalarPairsNeedRightOperandsOfOneType) {
  mlir::OpBuilder b(&context_);
  auto module = mlir::ModuleOp::create(b.getUnknownLoc());
  b.setInsertionPointToEnd(module.getBody());
  auto table = TableType::get(&context_);
  auto chain = vevo::compiler::ChainType::get(&context_);
  auto scalar = ScalarType::get(&context_);
  // Argument 1 is a `velocane` scalar and argument 2 a plain i64; these become the two differing
  // right operands.
  auto func = b.create<mlir::func::FuncOp>(
      b.getUnknownLoc(), "f", b.getFunctionType({table, scalar, b.getI64Type(), chain}, {table}));
  mlir::Block* body = func.addEntryBlock();
  b.setInsertionPointToEnd(body);
  auto first = b.create<add_VecScalarOp>(b.getUnknownLoc(), table, chain, body->getArgument(0),
                                         body->getArgument(2), mlir::IntegerAttr(),
                                         body->getArgument(3));
  // Apart from the operand types this is the add-then-mul pair that fuses in the first test: it
  // reads the first operation's table and chain, and nothing else uses that table.
  auto second = b.create<mul_VecScalarOp>(b.getUnknownLoc(), table, chain, first.getResult(),
                                          body->getArgument(1), mlir::IntegerAttr(),
                                          first.getOutChain());
  b.create<mlir::func::ReturnOp>(b.getUnknownLoc(), mlir::ValueRange{second.getResult()});

  mlir::PassManager pm(&context_);
  // With the verifier on, the i64 right operand would make the run itself fail, before the pass's
  // decision could be observed.
  pm.enableVerifier(false);
  pm.nest<mlir::func::FuncOp>().addPass(CreateBinop2Pass());
  ASSERT_TRUE(mlir::succeeded(pm.run(module)));
  std::vector<std::string> names;
  // Skipping the terminator leaves just the arithmetic; a fusion would show as a single name in
  // place of two.
  for (mlir::Operation& op : body->without_terminator())
    names.push_back(op.getName().getStringRef().str());
  EXPECT_EQ(names, (std::vector<std::string>{"velocane.add.vector.scalar",
                                             "velocane.mul.vector.scalar"}));
  // `ModuleOp::create` returns a handle that does not own the module, so it must be erased by
  // hand, after the last read of `body`.
  module->erase();
}

// -1 and 14 lie outside the codes 0 to 13 and are still accepted, so `checkID` is no range check;
// 7 and 10 pin the edges of the refused pair.
TEST(CheckIdTest, RefusesOnlyRfloordivAndRmod) {
  for (int32_t id : {-1, 0, 7, 10, 13, 14}) EXPECT_TRUE(checkID(id)) << id;
  EXPECT_FALSE(checkID(8));
  EXPECT_FALSE(checkID(9));
}

}  // namespace
}  // namespace velocane
