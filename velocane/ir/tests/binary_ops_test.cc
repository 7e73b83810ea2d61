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
#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/tests/ir_test_fixture.h"
#include "vevo_runtime/compiler/VevoTypes.h"
#include "vevo_runtime/compiler/bef/mlir_to_bef.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The unsigned reading of a 32-bit code with all bits set, the same bits as the i32 attribute -1.
// It is both what operations without a code of their own report by default and a value that can be
// stored explicitly, so seeing it does not tell whether an attribute is present.
constexpr uint32_t kNoCode = 4294967295u;

// The operand strings in this file refer to %t, %s and %ch by these names, so renaming an argument
// here breaks every body that Fn wraps.
constexpr const char* kArgs = "%t: !velocane.table, %s: !velocane.scalar, %ch: !vevo.chain";

// The generic form of "velocane.<name>" over `operands` (of the function
// above), with `props` as its properties and the usual two results.
std::string BinaryOp(const std::string& name, const std::string& operands,
                     const std::string& types, const std::string& props = "",
                     const std::string& results = "(!velocane.table, !vevo.chain)") {
  // The result pack is fixed as %0:2, so `results` must list exactly two types, and two of these
  // strings cannot share one function body without redefining %0. Empty `props` leaves out the
  // whole <{...}> part instead of printing an empty one, and the tests for an absent code depend
  // on that.
  return "%0:2 = \"velocane." + name + "\"(" + operands + ")" +
         (props.empty() ? "" : " <{" + props + "}>") + " : (" + types + ") -> " + results;
}

// The function returns nothing, so the results of `body` stay unused; that is fine for parsing,
// where no dead code is removed.
std::string Fn(const std::string& body) {
  return std::string("func.func @f(") + kArgs + ") {\n" + body + "\n  return\n}\n";
}

// The operand list and types of a binary operation of the kind `kinds`.
struct Operands {
  // Comma-separated SSA names taken from kArgs.
  std::string values;
  // The types of `values`, in the same order; the two must stay the same length or the generic
  // form does not parse.
  std::string types;
};
// Only the suffix matters, so a full name such as "add.table.scalar" works as well as a bare kind.
// The fused operations do not fit: "binop2.vector.scalar.scalar" also ends in "scalar" but takes
// four operands, so their operand lists are written out by hand.
Operands OperandsOf(const std::string& kinds) {
  // Vectors have no type of their own here: "table.vector" and "vector.vector" fall through to the
  // line below and get two !velocane.table operands, like "table.table".
  if (kinds.ends_with("scalar"))
    return {"%t, %s, %ch", "!velocane.table, !velocane.scalar, !vevo.chain"};
  return {"%t, %t, %ch", "!velocane.table, !velocane.table, !vevo.chain"};
}

// First hands out raw pointers into a module that the fixture owns. A second call replaces that
// module, so an operation from an earlier call must not be touched afterwards.
class BinaryOpsTest : public testing::IrTest {
 protected:
  // The first operation of @f in a module parsed from `body`.
  mlir::Operation* First(const std::string& body) {
    // The assignment destroys the module of the previous call together with its operations.
    module_ = ParseOk(Fn(body));
    // Callers check for null with ASSERT_TRUE before they use the operation.
    if (!module_) return nullptr;
    auto func = mlir::cast<mlir::func::FuncOp>(module_->getBody()->front());
    // With an empty `body` this would be the function's return operation, since that is then the
    // first in the block.
    return &func.getBody().front().front();
  }

  // Keeps alive the operations returned by First, or collected by a derived fixture, until the
  // next parse or the end of the test.
  mlir::OwningOpRef<mlir::ModuleOp> module_;
};

// Twenty words over five kinds give 100 names, and the three logical words over the two vector
// kinds add 6, so the loop covers 106 operations.
TEST_F(BinaryOpsTest, EveryOperationOfTheFamilyParsesAndVerifies) {
  const char* five_kinds[] = {"table.scalar", "table.table", "table.vector", "vector.scalar",
                              "vector.vector"};
  const char* five_kind_words[] = {"add",  "floordiv", "mod",  "mul",  "pow",  "sub",
                                   "truediv", "radd", "rfloordiv", "rmod", "rmul", "rpow",
                                   "rsub", "rtruediv", "eq", "ge", "gt", "le", "lt", "ne"};
  std::vector<std::string> names;
  for (const char* word : five_kind_words)
    for (const char* kinds : five_kinds) names.push_back(std::string(word) + "." + kinds);
  // The logical words are listed with vector kinds only, which is why they are kept out of the
  // table above.
  for (const char* word : {"and", "or", "xor"})
    for (const char* kinds : {"vector.scalar", "vector.vector"})
      names.push_back(std::string(word) + "." + kinds);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Operands operands = OperandsOf(name);
    mlir::Operation* op = First(BinaryOp(name, operands.values, operands.types));
    ASSERT_TRUE(op);
    EXPECT_EQ(op->getName().getStringRef(), "velocane." + name);
    // A generic-form operation can also exist unregistered if the context permits it, so a
    // matching name alone would not prove that the dialect defines the operation.
    EXPECT_TRUE(op->isRegistered());
  }
  // These are spelled out because OperandsOf yields three operands, while the fused operations
  // take four and need both op0 and op1.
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


TEST_F(BinaryOpsTest, GenericFormPrintsResultNamesAndOnlyAStoredCode) {
  // The stored 5 equals the default of sub.vector.scalar, so the first half shows that printing
  // depends on whether a code is stored, not on whether it differs from the default.
  const std::string with = BinaryOp("sub.vector.scalar", "%t, %s, %ch",
                                    "!velocane.table, !velocane.scalar, !vevo.chain",
                                    "binop2_id = 5 : i32");
  mlir::Operation* op = First(with);
  ASSERT_TRUE(op);
  EXPECT_EQ(mlir::cast<sub_VecScalarOp>(op).getBinop2Id(), 5u);
  std::string printed = Print(*module_);
  // The result names come from the operation itself: the text was parsed with %0:2 but prints as
  // %result and %outChain. The arguments likewise lose their source names and print as %arg0 to
  // %arg2.
  EXPECT_THAT(printed, HasSubstr("%result, %outChain = \"velocane.sub.vector.scalar\"(%arg0, "
                                 "%arg1, %arg2) <{binop2_id = 5 : i32}>"));

  // This parse replaces module_, so the operation examined above is gone from here on.
  op = First(BinaryOp("sub.vector.scalar", "%t, %s, %ch",
                      "!velocane.table, !velocane.scalar, !vevo.chain"));
  ASSERT_TRUE(op);
  // With no code stored the properties convert to a null attribute, not to an empty dictionary;
  // later tests use the same check to mean "nothing stored".
  EXPECT_FALSE(op->getPropertiesAsAttribute());
  printed = Print(*module_);
  EXPECT_THAT(printed, HasSubstr("%result, %outChain = \"velocane.sub.vector.scalar\""));
  EXPECT_THAT(printed, Not(HasSubstr("binop2_id")));
}

// The code as the operation, its adaptor (value and materialised attribute)
// and its kind interface read it; nullopt where there is no kind interface.
struct Readings {
  uint32_t op;
  uint32_t adaptor;
  uint32_t adaptor_attr;
  // Kept apart from a code of 0, which is a real value: nullopt means that the operation has no
  // kind interface at all.
  std::optional<uint32_t> kind_interface;
  bool operator==(const Readings&) const = default;
};

// Tries the three kind interfaces in turn and reads the code from the first that matches.
// Operations of the table.table and table.vector kinds, and binop2.vector, match none and give
// nullopt.
std::optional<uint32_t> KindInterfaceCode(mlir::Operation* op) {
  if (auto i = mlir::dyn_cast<BinopTableScalarInterface>(op)) return i.getBinop2ID();
  if (auto i = mlir::dyn_cast<BinopVecScalarInterface>(op)) return i.getBinop2ID();
  if (auto i = mlir::dyn_cast<BinopVecVecInterface>(op)) return i.getBinop2ID();
  return std::nullopt;
}

// Instantiated once per operation class and stored as a function pointer in the case tables, so
// each row ties a textual name to its C++ class; a wrong pairing fails in the cast.
template <class Op>
Readings Read(mlir::Operation* operation) {
  auto op = mlir::cast<Op>(operation);
  typename Op::Adaptor adaptor(op);
  // The adaptor builds an attribute from the default when none is stored, so a null here is a
  // failure even for an operation without a code.
  mlir::IntegerAttr attr = adaptor.getBinop2IdAttr();
  // EXPECT is needed because ASSERT cannot be used in a function that returns a value. The test
  // for null comes first so that getType is not called on a null attribute.
  EXPECT_TRUE(attr && attr.getType().isSignlessInteger(32));
  // Zero extension keeps the readings comparable: a code of -1 becomes 4294967295, as in the other
  // members, where sign extension to 64 bits would first give a different number.
  return {op.getBinop2Id(), adaptor.getBinop2Id(),
          attr ? static_cast<uint32_t>(attr.getValue().getZExtValue()) : 0u,
          KindInterfaceCode(operation)};
}

TEST_F(BinaryOpsTest, AbsentCodeReadsTheClassDefault) {
  struct Case {
    const char* name;
    Readings (*read)(mlir::Operation*);
    // Expected from each reading that exists, so one number covers the operation, its adaptor and
    // its interface.
    uint32_t code;
    bool has_kind_interface;
  };
  // The default belongs to the class, not to the operator word: pow.vector.scalar reads 4, while
  // pow.table.scalar and pow.table.table read kNoCode. For add.vector.scalar the default is 0, so
  // zero must not be taken for "no code". The comparison and logical rows read kNoCode even for
  // the vector kinds.
  const Case cases[] = {
      {"pow.table.scalar", &Read<pow_TblScalarOp>, kNoCode, true},
      {"pow.table.table", &Read<pow_TblTblOp>, kNoCode, false},
      {"add.table.vector", &Read<add_TblVecOp>, kNoCode, false},
      {"add.vector.scalar", &Read<add_VecScalarOp>, 0, true},
      {"pow.vector.scalar", &Read<pow_VecScalarOp>, 4, true},
      {"radd.vector.vector", &Read<radd_VecVecOp>, 7, true},
      {"truediv.vector.scalar", &Read<truediv_VecScalarOp>, 6, true},
      {"mul.vector.vector", &Read<mul_VecVecOp>, 3, true},
      {"rfloordiv.vector.scalar", &Read<rfloordiv_VecScalarOp>, 8, true},
      {"rtruediv.vector.vector", &Read<rtruediv_VecVecOp>, 13, true},
      {"eq.vector.scalar", &Read<eq_VecScalar_Op>, kNoCode, true},
      {"le.vector.vector", &Read<le_VecVec_Op>, kNoCode, true},
      {"lt.vector.scalar", &Read<lt_VecScalar_Op>, kNoCode, true},
      {"ne.table.scalar", &Read<ne_TblScalar_Op>, kNoCode, true},
      {"and.vector.vector", &Read<AndVectorVectorOp>, kNoCode, true},
      {"or.vector.scalar", &Read<OrVectorScalarOp>, kNoCode, true},
      {"xor.vector.scalar", &Read<XorVectorScalarOp>, kNoCode, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Operands operands = OperandsOf(c.name);
    mlir::Operation* op = First(BinaryOp(c.name, operands.values, operands.types));
    ASSERT_TRUE(op);
    // For rows without a kind interface the expected reading is nullopt, not kNoCode, so
    // pow.table.table gives {kNoCode, kNoCode, kNoCode, nullopt}.
    const std::optional<uint32_t> kind =
        c.has_kind_interface ? std::optional<uint32_t>(c.code) : std::nullopt;
    EXPECT_EQ(c.read(op), (Readings{c.code, c.code, c.code, kind}));
    // Reading the default stores nothing.
    EXPECT_FALSE(op->getPropertiesAsAttribute());
  }
}

TEST_F(BinaryOpsTest, AStoredCodeWinsAndClearingItRestoresTheDefault) {
  struct Case {
    const char* name;
    const char* props;
    Readings (*read)(mlir::Operation*);
    uint32_t code;
  };
  // Each row stores a code that differs from the class default. For mul.vector.vector a stored 0
  // beats the default 3, so zero counts as stored; for sub.vector.scalar a stored -1 reads as
  // kNoCode and does not fall back to 5.
  const Case cases[] = {
      {"mul.vector.vector", "binop2_id = 0 : i32", &Read<mul_VecVecOp>, 0},
      {"sub.vector.scalar", "binop2_id = 12 : i32", &Read<sub_VecScalarOp>, 12},
      {"sub.vector.scalar", "binop2_id = -1 : i32", &Read<sub_VecScalarOp>, kNoCode},
      {"eq.vector.scalar", "binop2_id = 3 : i32", &Read<eq_VecScalar_Op>, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.props);
    Operands operands = OperandsOf(c.name);
    mlir::Operation* op = First(BinaryOp(c.name, operands.values, operands.types, c.props));
    ASSERT_TRUE(op);
    // The chosen operations all have a kind interface, so the fourth reading is also the code.
    EXPECT_EQ(c.read(op), (Readings{c.code, c.code, c.code, c.code}));
  }

  // Starts from an operation with nothing stored, so the setter has to create the attribute before
  // it can replace or remove it.
  mlir::Operation* op = First(BinaryOp("sub.vector.scalar", "%t, %s, %ch",
                                       "!velocane.table, !velocane.scalar, !vevo.chain"));
  ASSERT_TRUE(op);
  auto sub = mlir::cast<sub_VecScalarOp>(op);
  sub.setBinop2Id(7);
  EXPECT_EQ(Read<sub_VecScalarOp>(op), (Readings{7, 7, 7, 7}));
  // Passing kNoCode stores an attribute with the value -1; it does not clear the code. Only
  // nullopt, below, removes the attribute.
  sub.setBinop2Id(kNoCode);
  EXPECT_EQ(sub.getProperties().binop2_id.getInt(), -1);
  sub.setBinop2Id(std::nullopt);
  EXPECT_FALSE(op->getPropertiesAsAttribute());
  // With the attribute gone the four readings return to the class default 5, not to the last
  // stored value.
  EXPECT_EQ(Read<sub_VecScalarOp>(op), (Readings{5, 5, 5, 5}));

  op = First(BinaryOp("and.vector.scalar", "%t, %s, %ch",
                      "!velocane.table, !velocane.scalar, !vevo.chain", "binop2_id = 5 : i32"));
  ASSERT_TRUE(op);
  auto land = mlir::cast<AndVectorScalarOp>(op);
  // The same removal on a class whose default is kNoCode: the stored 5 disappears and the reading
  // becomes 4294967295.
  land.setBinop2Id(std::nullopt);
  EXPECT_EQ(land.getBinop2Id(), kNoCode);
}

TEST_F(BinaryOpsTest, VerifierTexts) {
  // In these names t is a table, s and v are the scalar and vector operands as the kinds name
  // them, and the chain comes last. A v operand still has the type !velocane.table.
  const std::string ts = "!velocane.table, !velocane.scalar, !vevo.chain";
  const std::string tt = "!velocane.table, !velocane.table, !vevo.chain";
  const std::string vvv = "!velocane.table, !velocane.table, !velocane.table, !vevo.chain";
  const std::string vss = "!velocane.table, !velocane.scalar, !velocane.scalar, !vevo.chain";
  struct Case {
    std::string body;
    const char* error;
  };
  // The expected texts are compared whole. Operand and result numbers count from 0, so "operand
  // #1" is the right-hand side and "operand #2" of a plain binary operation is its chain.
  const Case invalid[] = {
      {BinaryOp("ge.vector.scalar", "%t, %s, %ch", ts, "binop2_id = 1 : i64"),
       "'velocane.ge.vector.scalar' op attribute 'binop2_id' failed to satisfy constraint: "
       "32-bit signless integer attribute"},
      {BinaryOp("pow.table.scalar", "%t, %s, %ch", ts, "binop2_id = 1 : ui32"),
       "'velocane.pow.table.scalar' op attribute 'binop2_id' failed to satisfy constraint: "
       "32-bit signless integer attribute"},
      {BinaryOp("lt.table.vector", "%t, %t, %ch", tt, "binop2_id = 1 : si32"),
       "'velocane.lt.table.vector' op attribute 'binop2_id' failed to satisfy constraint: "
       "32-bit signless integer attribute"},
      {BinaryOp("pow.table.scalar", "%t, %t, %ch", tt),
       "'velocane.pow.table.scalar' op operand #1 must be a scalar type, but got "
       "'!velocane.table'"},
      {BinaryOp("and.vector.scalar", "%t, %t, %ch", tt),
       "'velocane.and.vector.scalar' op operand #1 must be a scalar type, but got "
       "'!velocane.table'"},
      {BinaryOp("or.vector.vector", "%t, %s, %ch", ts),
       "'velocane.or.vector.vector' op operand #1 must be a table type, but got "
       "'!velocane.scalar'"},
      {BinaryOp("ne.table.table", "%t, %s, %ch", ts),
       "'velocane.ne.table.table' op operand #1 must be a table type, but got "
       "'!velocane.scalar'"},
      {BinaryOp("add.vector.scalar", "%s, %s, %ch", "!velocane.scalar, !velocane.scalar, !vevo.chain"),
       "'velocane.add.vector.scalar' op operand #0 must be a table type, but got "
       "'!velocane.scalar'"},
      {BinaryOp("rsub.vector.vector", "%t, %t, %t", "!velocane.table, !velocane.table, !velocane.table"),
       "'velocane.rsub.vector.vector' op operand #2 must be !vevo.chain type, but got "
       "'!velocane.table'"},
      {BinaryOp("truediv.table.table", "%t, %t, %ch", tt, "", "(!velocane.scalar, !vevo.chain)"),
       "'velocane.truediv.table.table' op result #0 must be a table type, but got "
       "'!velocane.scalar'"},
      {BinaryOp("gt.table.scalar", "%t, %s, %ch", ts, "", "(!velocane.table, !velocane.table)"),
       "'velocane.gt.table.scalar' op result #1 must be !vevo.chain type, but got "
       "'!velocane.table'"},
      // The attribute is checked first, then the operands in order: one error only.
      {BinaryOp("mod.vector.scalar", "%t, %t, %ch", tt, "binop2_id = 1 : i64"),
       "'velocane.mod.vector.scalar' op attribute 'binop2_id' failed to satisfy constraint: "
       "32-bit signless integer attribute"},
      {BinaryOp("xor.vector.scalar", "%t, %t, %t", "!velocane.table, !velocane.table, !velocane.table"),
       "'velocane.xor.vector.scalar' op operand #1 must be a scalar type, but got "
       "'!velocane.table'"},
      // The fused operations: both codes required, checked in order.
      {BinaryOp("binop2.vector", "%t, %t, %t, %ch", vvv),
       "'velocane.binop2.vector' op requires attribute 'op0'"},
      {BinaryOp("binop2.vector", "%t, %t, %t, %ch", vvv, "op0 = 1 : i32"),
       "'velocane.binop2.vector' op requires attribute 'op1'"},
      {BinaryOp("binop2.vector.scalar.scalar", "%t, %s, %s, %ch", vss,
                "op0 = 1 : i64, op1 = 2 : i32"),
       "'velocane.binop2.vector.scalar.scalar' op attribute 'op0' failed to satisfy constraint: "
       "32-bit signless integer attribute"},
      {BinaryOp("binop2.vector.scalar.scalar", "%t, %t, %s, %ch",
                "!velocane.table, !velocane.table, !velocane.scalar, !vevo.chain",
                "op0 = 1 : i32, op1 = 2 : i32"),
       "'velocane.binop2.vector.scalar.scalar' op operand #1 must be a scalar type, but got "
       "'!velocane.table'"},
      {BinaryOp("binop2.vector", "%t, %t, %s, %ch",
                "!velocane.table, !velocane.table, !velocane.scalar, !vevo.chain",
                "op0 = 1 : i32, op1 = 2 : i32"),
       "'velocane.binop2.vector' op operand #2 must be a table type, but got '!velocane.scalar'"},
      // A code that is no integer at all is refused before the operation exists.
      {BinaryOp("sub.vector.scalar", "%t, %s, %ch", ts, "binop2_id = \"five\""),
       "invalid properties {binop2_id = \"five\"} for op velocane.sub.vector.scalar: Invalid "
       "attribute `binop2_id` in property conversion: \"five\""},
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(ParseError(Fn(c.body)), c.error);
    // A single diagnostic shows that verification stops at the first violation. For example, the
    // mod row has both an i64 code and a table where a scalar belongs, yet only the attribute is
    // reported.
    EXPECT_EQ(diagnostics_.size(), 1u);
  }
  // Operand and result counts are MLIR's own checks, made first.
  EXPECT_THAT(ParseError(Fn(BinaryOp("sub.vector.scalar", "%t, %s", "!velocane.table, !velocane.scalar",
                                     "binop2_id = 1 : i64"))),
              HasSubstr("'velocane.sub.vector.scalar' op expected 3 operands, but found 2"));
  // Four operands on an operation that takes three: the count is fixed from both sides, since the
  // check above passes only two.
  EXPECT_THAT(ParseError(Fn(BinaryOp("sub.table.table", "%t, %t, %t, %ch",
                                     "!velocane.table, !velocane.table, !velocane.table, !vevo.chain"))),
              HasSubstr("'velocane.sub.table.table' op expected 3 operands, but found 4"));
  // Written by hand because BinaryOp always names two results; the text here has to agree with
  // itself on one result so that the operation's own count is what rejects it.
  EXPECT_THAT(ParseError(Fn(R"(%0 = "velocane.eq.table.scalar"(%t, %s, %ch) : ()" + ts +
                             ") -> !velocane.table")),
              HasSubstr("'velocane.eq.table.scalar' op expected 2 results"));
}

TEST_F(BinaryOpsTest, PropertiesFromAnAttribute) {
  mlir::Builder b(&context_);
  // Called by the conversion when it has something to report; the text then lands in diagnostics_,
  // where the test reads it.
  auto emit = [&] { return mlir::emitError(b.getUnknownLoc()); };
  sub_VecScalarOp::Properties props;
  // A known starting value, so that each call below shows whether it kept, replaced or cleared the
  // code.
  props.binop2_id = b.getI32IntegerAttr(3);

  // The comparison below expects an exact list, so earlier messages have to go first.
  diagnostics_.clear();
  EXPECT_TRUE(mlir::succeeded(
      sub_VecScalarOp::setPropertiesFromAttr(props, b.getDictionaryAttr({}), emit)));
  // A dictionary without the key succeeds and leaves the property as it was; it does not reset it
  // to the default.
  EXPECT_EQ(props.binop2_id, b.getI32IntegerAttr(3));

  EXPECT_TRUE(mlir::failed(sub_VecScalarOp::setPropertiesFromAttr(
      props, b.getDictionaryAttr({b.getNamedAttr("binop2_id", b.getStringAttr("x"))}), emit)));
  // The failure is about the container this time: an array is no dictionary, whatever it holds.
  EXPECT_TRUE(mlir::failed(sub_VecScalarOp::setPropertiesFromAttr(props, b.getArrayAttr({}), emit)));
  // The two failed calls leave one message each, in call order, and the successful one before them
  // leaves none.
  EXPECT_EQ(diagnostics_, (std::vector<std::string>{
                              "Invalid attribute `binop2_id` in property conversion: \"x\"",
                              "expected DictionaryAttr to set properties"}));
  // Both failures left the property at 3, so a refused conversion does not half-apply.
  EXPECT_EQ(props.binop2_id, b.getI32IntegerAttr(3));

  // Any integer width converts; the verifier then refuses it.
  EXPECT_TRUE(mlir::succeeded(sub_VecScalarOp::setPropertiesFromAttr(
      props, b.getDictionaryAttr({b.getNamedAttr("binop2_id", b.getI64IntegerAttr(9))}), emit)));
  EXPECT_EQ(props.binop2_id, b.getI64IntegerAttr(9));
  EXPECT_EQ(sub_VecScalarOp::getPropertiesAsAttr(&context_, props),
            b.getDictionaryAttr({b.getNamedAttr("binop2_id", b.getI64IntegerAttr(9))}));

  // The inherent-attribute view: present but null when unset, none for other names.
  sub_VecScalarOp::Properties empty;
  // The result has two levels: the optional says whether the name is an inherent attribute at all,
  // and the attribute inside says whether a value is set.
  std::optional<mlir::Attribute> inherent =
      sub_VecScalarOp::getInherentAttr(&context_, empty, "binop2_id");
  ASSERT_TRUE(inherent.has_value());
  EXPECT_FALSE(*inherent);
  EXPECT_FALSE(sub_VecScalarOp::getInherentAttr(&context_, empty, "binop2").has_value());
  // Unlike the dictionary conversion, this setter reports no failure: a value of the wrong kind
  // leaves the property null, so the i64 9 from above is lost.
  sub_VecScalarOp::setInherentAttr(props, "binop2_id", b.getStringAttr("x"));
  EXPECT_FALSE(props.binop2_id);
}


// The operations of @f, in order, parsed from `body` over two tables.
class BinaryOpsOfFnTest : public BinaryOpsTest {
 protected:
  std::vector<mlir::Operation*> Ops(const std::string& body) {
    // The second table %u lets a test tell the left operand from the right one; with %t in both
    // places, swapped accessors would go unnoticed.
    module_ = ParseOk("func.func @f(%t: !velocane.table, %u: !velocane.table, %s: !velocane.scalar, "
                      "%ch: !vevo.chain) {\n" + body + "\n  return\n}\n");
    std::vector<mlir::Operation*> ops;
    // A failed parse gives an empty list, which callers catch by checking the size before they
    // index.
    if (!module_) return ops;
    auto func = mlir::cast<mlir::func::FuncOp>(module_->getBody()->front());
    // The terminator is left out so that positions in the list match the lines of `body`. The
    // pointers are valid only while module_ holds this module.
    for (mlir::Operation& op : func.getBody().front().without_terminator()) ops.push_back(&op);
    return ops;
  }
};

TEST_F(BinaryOpsOfFnTest, InterfacesNameTheOperatorAndReadOperandsByPosition) {
  const std::vector<mlir::Operation*> ops = Ops(R"(
    %0:2 = "velocane.ge.table.scalar"(%t, %s, %ch) : (!velocane.table, !velocane.scalar, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %1:2 = "velocane.lt.vector.vector"(%t, %u, %ch) : (!velocane.table, !velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %2:2 = "velocane.xor.vector.vector"(%u, %t, %ch) : (!velocane.table, !velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %3:2 = "velocane.and.vector.scalar"(%t, %s, %ch) : (!velocane.table, !velocane.scalar, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %4:2 = "velocane.mod.vector.scalar"(%t, %s, %ch) : (!velocane.table, !velocane.scalar, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %5:2 = "velocane.add.table.table"(%t, %u, %ch) : (!velocane.table, !velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %6:2 = "velocane.lt.table.vector"(%t, %u, %ch) : (!velocane.table, !velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %7:2 = "velocane.binop2.vector"(%t, %u, %t, %ch) <{op0 = 0 : i32, op1 = 3 : i32}> : (!velocane.table, !velocane.table, !velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
  )");
  // Stops the test before the fixed indices below can run past the end of the list.
  ASSERT_EQ(ops.size(), 8u);

  auto ge = mlir::dyn_cast<BinopTableScalarInterface>(ops[0]);
  ASSERT_TRUE(ge);
  EXPECT_EQ(ge.getShortOpName(), "ge");
  EXPECT_EQ(mlir::cast<BinOpInterface>(ops[0]).getShortOpName(), "ge");
  // A kind interface converts to the general one, and the name must be the same by all three
  // routes: kind interface, cast from the operation, and conversion.
  EXPECT_EQ(static_cast<BinOpInterface>(ge).getShortOpName(), "ge");
  EXPECT_EQ(mlir::cast<BinopVecVecInterface>(ops[1]).getShortOpName(), "lt");
  EXPECT_EQ(mlir::cast<BinOpInterface>(ops[2]).getShortOpName(), "xor");
  EXPECT_EQ(mlir::cast<BinopVecScalarInterface>(ops[3]).getShortOpName(), "and");
  EXPECT_EQ(mlir::cast<BinOpInterface>(ops[4]).getShortOpName(), "mod");

  // Operands 0-2 and results 0-1, whatever the operand kinds.
  auto xor_op = mlir::cast<BinopVecVecInterface>(ops[2]);
  // This operation was written with %u first and %t second, so getTable must return %u: the
  // accessor goes by position, not by the argument's name.
  EXPECT_EQ(xor_op.getTable(), ops[2]->getOperand(0));
  EXPECT_EQ(xor_op.getRhs(), ops[2]->getOperand(1));
  // Guards the two checks above, which would prove nothing if both operands were the same value.
  EXPECT_NE(xor_op.getTable(), xor_op.getRhs());
  EXPECT_EQ(xor_op.getInChain(), ops[2]->getOperand(2));
  EXPECT_EQ(xor_op.getResult(), ops[2]->getResult(0));
  EXPECT_EQ(xor_op.getOutChain(), ops[2]->getResult(1));
  EXPECT_EQ(ge.getRhs(), ops[0]->getOperand(1));
  EXPECT_EQ(ge.getResult(), ops[0]->getResult(0));
  EXPECT_EQ(ge.getOutChain(), ops[0]->getResult(1));

  // One kind interface per interfaced operation, none for the others.
  EXPECT_TRUE(mlir::isa<BinopVecScalarInterface>(ops[4]));
  EXPECT_FALSE(mlir::isa<BinopVecVecInterface>(ops[4]));
  EXPECT_FALSE(mlir::isa<BinopTableScalarInterface>(ops[4]));
  // add.table.table, lt.table.vector and binop2.vector: having a binary operator's name does not
  // imply having the interface, so code that works through BinOpInterface does not see these.
  for (mlir::Operation* op : {ops[5], ops[6], ops[7]}) {
    SCOPED_TRACE(op->getName().getStringRef().str());
    EXPECT_FALSE(mlir::isa<BinOpInterface>(op));
    EXPECT_FALSE(KindInterfaceCode(op).has_value());
  }
}

TEST_F(BinaryOpsTest, Builders) {
  mlir::OpBuilder b(&context_);
  mlir::Location loc = b.getUnknownLoc();
  // Built in memory and held by the fixture, so the created operations live until the test ends.
  module_ = mlir::ModuleOp::create(loc);
  b.setInsertionPointToEnd(module_->getBody());
  // A cast with no inputs yields a value of any requested type, which supplies operands without a
  // function and its arguments.
  auto value_of = [&](mlir::Type type) {
    return b.create<mlir::UnrealizedConversionCastOp>(loc, mlir::TypeRange{type}, mlir::ValueRange{})
        .getResult(0);
  };
  auto table_type = TableType::get(&context_);
  auto chain_type = vevo::compiler::ChainType::get(&context_);
  mlir::Value table = value_of(table_type);
  mlir::Value other = value_of(table_type);
  mlir::Value scalar = value_of(ScalarType::get(&context_));
  mlir::Value chain = value_of(chain_type);

  // From the three values: table and chain results, no code stored.
  auto land = b.create<AndVectorVectorOp>(loc, table, other, chain);
  auto pow = b.create<pow_VecScalarOp>(loc, table, scalar, chain);
  // This builder takes no result types, so the table and chain types must be supplied by the
  // builder itself.
  EXPECT_EQ(land->getResultTypes(), (mlir::TypeRange{table_type, chain_type}));
  EXPECT_EQ(pow->getResultTypes(), (mlir::TypeRange{table_type, chain_type}));
  EXPECT_EQ(land->getOperands(), (mlir::ValueRange{table, other, chain}));
  EXPECT_FALSE(land->getPropertiesAsAttribute());
  EXPECT_FALSE(pow->getPropertiesAsAttribute());
  EXPECT_EQ(land.getBinop2Id(), kNoCode);
  // The code is read from the class default although nothing was stored.
  EXPECT_EQ(pow.getBinop2Id(), 4u);

  // A null attribute stores nothing; the unsigned forms always store.
  auto from_null = b.create<pow_VecScalarOp>(loc, table_type, chain_type, table, scalar,
                                             mlir::IntegerAttr(), chain);
  EXPECT_FALSE(from_null->getPropertiesAsAttribute());
  // 4 is already the default of this class, but the unsigned form stores it all the same, so the
  // result differs in properties from an operation built without a code.
  auto own_code = b.create<pow_VecScalarOp>(loc, table_type, chain_type, table, scalar, 4u, chain);
  auto all_bits = b.create<eq_VecVec_Op>(loc, mlir::TypeRange{table_type, chain_type}, table, other,
                                         kNoCode, chain);
  EXPECT_EQ(own_code->getPropertiesAsAttribute(),
            b.getDictionaryAttr({b.getNamedAttr("binop2_id", b.getI32IntegerAttr(4))}));
  // The unsigned 4294967295 is stored as a signless i32, which is the same attribute as -1;
  // reading it back gives kNoCode again.
  EXPECT_EQ(all_bits.getProperties().binop2_id, b.getI32IntegerAttr(-1));
  EXPECT_EQ(all_bits.getBinop2Id(), kNoCode);

  auto fused = b.create<Binop2ScalarScalar>(loc, table_type, chain_type, table, scalar, scalar, 0u,
                                            kNoCode, chain);
  EXPECT_EQ(fused.getOp0(), 0u);
  EXPECT_EQ(fused.getOp1(), kNoCode);
  // Replaces op1 alone: the pair goes from (0, kNoCode) to (0, 7).
  fused.setOp1(7);
  EXPECT_EQ(fused->getPropertiesAsAttribute(),
            b.getDictionaryAttr({b.getNamedAttr("op0", b.getI32IntegerAttr(0)),
                                 b.getNamedAttr("op1", b.getI32IntegerAttr(7))}));

  // Runs the verifier over what the builders made, since creating an operation through a builder
  // does not verify it.
  EXPECT_TRUE(mlir::succeeded(mlir::verify(*module_))) << diagnostics_.size();
}

TEST_F(BinaryOpsTest, FusedCodesReadUnsigned) {
  const std::string vvv = "!velocane.table, !velocane.table, !velocane.table, !vevo.chain";
  mlir::Operation* op =
      First(BinaryOp("binop2.vector", "%t, %t, %t, %ch", vvv, "op0 = -1 : i32, op1 = 13 : i32"));
  ASSERT_TRUE(op);
  // The same unsigned reading as for binop2_id: the i32 -1 comes back as 4294967295. Here the
  // attribute is required, so this value can only come from a stored code.
  EXPECT_EQ(mlir::cast<Binop2Vector>(op).getOp0(), kNoCode);
  EXPECT_EQ(mlir::cast<Binop2Vector>(op).getOp1(), 13u);
}

TEST_F(BinaryOpsOfFnTest, UnusedOperationsGoAndEqualOnesMerge) {
  // %a to %g are returned, so only merging can remove them, while %unused has no user and can go
  // as dead code. %a and %b store no code, %c and %d store 0, and %g differs from %e and %f only
  // in op1.
  const std::string text = R"(
    func.func @main(%t: !velocane.table, %s: !velocane.scalar, %ch: !vevo.chain) -> (!velocane.table, !velocane.table, !velocane.table, !velocane.table, !velocane.table, !velocane.table, !velocane.table) {
      %unused:2 = "velocane.pow.table.table"(%t, %t, %ch) : (!velocane.table, !velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %a:2 = "velocane.add.vector.scalar"(%t, %s, %ch) : (!velocane.table, !velocane.scalar, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %b:2 = "velocane.add.vector.scalar"(%t, %s, %ch) : (!velocane.table, !velocane.scalar, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %c:2 = "velocane.add.vector.scalar"(%t, %s, %ch) <{binop2_id = 0 : i32}> : (!velocane.table, !velocane.scalar, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %d:2 = "velocane.add.vector.scalar"(%t, %s, %ch) <{binop2_id = 0 : i32}> : (!velocane.table, !velocane.scalar, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %e:2 = "velocane.binop2.vector.scalar.scalar"(%t, %s, %s, %ch) <{op0 = 0 : i32, op1 = 3 : i32}> : (!velocane.table, !velocane.scalar, !velocane.scalar, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %f:2 = "velocane.binop2.vector.scalar.scalar"(%t, %s, %s, %ch) <{op0 = 0 : i32, op1 = 3 : i32}> : (!velocane.table, !velocane.scalar, !velocane.scalar, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %g:2 = "velocane.binop2.vector.scalar.scalar"(%t, %s, %s, %ch) <{op0 = 0 : i32, op1 = 5 : i32}> : (!velocane.table, !velocane.scalar, !velocane.scalar, !vevo.chain) -> (!velocane.table, !vevo.chain)
      return %a#0, %b#0, %c#0, %d#0, %e#0, %f#0, %g#0 : !velocane.table, !velocane.table, !velocane.table, !velocane.table, !velocane.table, !velocane.table, !velocane.table
    })";
  module_ = ParseOk(text);
  ASSERT_TRUE(module_);
  // Equal operations must match in name, operands and properties: %b merges into %a, %d into %c
  // and %f into %e. Seven returned operations become four.
  ASSERT_TRUE(mlir::succeeded(CanonicalizeAndCse(*module_)));
  auto func = mlir::cast<mlir::func::FuncOp>(module_->getBody()->front());
  std::vector<std::string> left;
  for (mlir::Operation& op : func.getBody().front().without_terminator()) {
    std::string entry = op.getName().getStringRef().str();
    // Null when no code is stored; the entry is then the bare operation name.
    if (mlir::Attribute props = op.getPropertiesAsAttribute()) {
      // The stream appends to `entry` and goes out of scope before the entry is pushed, so the
      // text is complete by then.
      llvm::raw_string_ostream os(entry);
      os << " " << props;
    }
    left.push_back(entry);
  }
  // The absent code and the explicit default stay apart.
  EXPECT_EQ(left, (std::vector<std::string>{
                      "velocane.add.vector.scalar",
                      "velocane.add.vector.scalar {binop2_id = 0 : i32}",
                      "velocane.binop2.vector.scalar.scalar {op0 = 0 : i32, op1 = 3 : i32}",
                      "velocane.binop2.vector.scalar.scalar {op0 = 0 : i32, op1 = 5 : i32}"}));
}

TEST_F(BinaryOpsOfFnTest, BytecodeKeepsAnAbsentCodeAbsent) {
  const std::vector<mlir::Operation*> ops = Ops(R"(
    %0:2 = "velocane.rpow.vector.vector"(%t, %u, %ch) : (!velocane.table, !velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %1:2 = "velocane.rpow.vector.vector"(%t, %u, %ch) <{binop2_id = 2 : i32}> : (!velocane.table, !velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %2:2 = "velocane.binop2.vector"(%t, %u, %t, %ch) <{op0 = 0 : i32, op1 = 3 : i32}> : (!velocane.table, !velocane.table, !velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
  )");
  ASSERT_EQ(ops.size(), 3u);
  std::string bytes;
  llvm::raw_string_ostream os(bytes);
  ASSERT_TRUE(mlir::succeeded(mlir::writeBytecodeToFile(*module_, os)));
  os.flush();
  // Read into a module of its own: assigning to module_ would destroy the originals that `ops`
  // still points to.
  mlir::OwningOpRef<mlir::ModuleOp> read = Parse(bytes);
  ASSERT_TRUE(read);
  auto func = mlir::cast<mlir::func::FuncOp>(read->getBody()->front());
  std::vector<mlir::Operation*> back;
  for (mlir::Operation& op : func.getBody().front().without_terminator()) back.push_back(&op);
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i]->getName(), ops[i]->getName());
    // For the first operation both sides are null, so this also catches a reader or writer that
    // fills in the default.
    EXPECT_EQ(back[i]->getPropertiesAsAttribute(), ops[i]->getPropertiesAsAttribute());
  }
  EXPECT_FALSE(back[0]->getPropertiesAsAttribute());
  // The default is worked out again after reading: 11 for rpow.vector.vector, although the bytes
  // carried no code for it.
  EXPECT_EQ(mlir::cast<rpow_VecVecOp>(back[0]).getBinop2Id(), 11u);
}

TEST_F(BinaryOpsTest, AModuleWithEveryFamilyEmitsBef) {
  // Each operation takes the chain of the one before it, from %a#1 through %c#1, and %d#1 is
  // returned, so the four are ordered by chain as well as by data. %a and %d carry stored codes
  // while %b and %c have none, so emission meets both forms.
  module_ = ParseOk(R"(
    func.func @main(%t: !velocane.table, %s: !velocane.scalar, %ch: !vevo.chain) -> (!velocane.table, !velocane.table, !velocane.table, !velocane.table, !vevo.chain) {
      %a:2 = "velocane.rtruediv.table.scalar"(%t, %s, %ch) <{binop2_id = 13 : i32}> : (!velocane.table, !velocane.scalar, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %b:2 = "velocane.ne.vector.vector"(%a#0, %t, %a#1) : (!velocane.table, !velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %c:2 = "velocane.or.vector.scalar"(%b#0, %s, %b#1) : (!velocane.table, !velocane.scalar, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %d:2 = "velocane.binop2.vector"(%a#0, %b#0, %c#0, %c#1) <{op0 = 0 : i32, op1 = 3 : i32}> : (!velocane.table, !velocane.table, !velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
      "vevo.return"(%a#0, %b#0, %c#0, %d#0, %d#1) : (!velocane.table, !velocane.table, !velocane.table, !velocane.table, !vevo.chain) -> ()
    })");
  ASSERT_TRUE(module_);
  // An empty buffer signals that the conversion failed; the message then shows the first
  // diagnostic, if there is one.
  EXPECT_FALSE(vevo::ConvertMLIRToBEF(*module_, /*disable_optional_sections=*/false).empty())
      << (diagnostics_.empty() ? "" : diagnostics_.front());
}

}  // namespace
}  // namespace velocane
