// Missing-value, duplicate and row-shift operations: kinds and verifier
// texts, the 32-bit `thresh`, the generic builders the rewrite patterns use,
// and that all eight are pure.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velocane/ir/tests/table_ops_test_util.h"

namespace velocane {
namespace {

// Checks which operand, attribute and result kinds the verifier accepts for operations that drop,
// compare, shift or repeat rows, and which diagnostic it gives for the rest. Statements assembled
// by Op go through ExpectVerify or ExpectFailures, while the builder test creates operations in
// the fixture's module and verifies that module once at its end. The last test optimises a
// function given as text and compares the names of the operations left in it. The fixture adds
// nothing to TableOpsTest beyond a suite name.
class MissingOpsTest : public testing::TableOpsTest {};

// The i32 suffix on thresh matters: an integer literal without a type parses as i64, which the
// verifier rejects. The literals true and false are 1-bit attributes already and need no suffix.
constexpr const char* kDropnaFlags = "<{ignore_index = false, is_any = true, thresh = 0 : i32}>";
constexpr const char* kDuplicateFlags =
    "<{ignore_index = true, keep_org_index_when_no_dup = false}>";

TEST_F(MissingOpsTest, EveryOperationVerifiesWithItsKinds) {
  // Where the result types are left out, Op supplies a table and a chain; unique spells out its
  // own because its first result is a Python object. The empty tuple %e fits dropna and repeat
  // alike, since a tuple of any combination of some element type may have no elements.
  const std::string valid[] = {
      Op("dropna", "%t, %tcn, %sc, %ch", kDropnaFlags),
      Op("dropna", "%t, %e, %sc, %ch", kDropnaFlags),
      Op("drop_duplicates", "%t, %e, %s, %ch", kDuplicateFlags),
      Op("duplicated", "%t, %e, %s, %ch"),
      Op("diff", "%t, %i64, %ch"),
      Op("shift", "%t, %i64, %ch"),
      Op("repeat", "%t, %e, %ch"),
      Op("repeat", "%t, %tsc, %ch"),
      Op("repeat.vector", "%t, %t, %ch"),
      Op("unique", "%t, %ch", "", "!velocane.pyobj, !vevo.chain"),
  };
  ExpectVerify(valid);
}

TEST_F(MissingOpsTest, VerifierTexts) {
  // Some entries break two rules at once, which fixes the order of the checks: with ignore_index
  // alone, both is_any and thresh are absent, and is_any is the one named. The tuple messages
  // depend on the element type: repeat refuses the tuple of column names that dropna accepts.
  const Failure invalid[] = {
      {Op("dropna", "%t, %e, %sc, %ch", "<{ignore_index = false, is_any = true}>"),
       "'velocane.dropna' op requires attribute 'thresh'"},
      {Op("dropna", "%t, %e, %sc, %ch", "<{ignore_index = false}>"),
       "'velocane.dropna' op requires attribute 'is_any'"},
      {Op("dropna", "%t, %e, %sc, %ch", "<{ignore_index = false, is_any = true, thresh = 0 : i64}>"),
       "'velocane.dropna' op attribute 'thresh' failed to satisfy constraint: 32-bit signless "
       "integer attribute"},
      {Op("dropna", "%t, %e, %sc, %ch", "<{ignore_index = false, is_any = 1 : i32, thresh = 0 : i32}>"),
       "'velocane.dropna' op attribute 'is_any' failed to satisfy constraint: 1-bit signless "
       "integer attribute"},
      {Op("dropna", "%t, %e, %i64, %ch", kDropnaFlags),
       "'velocane.dropna' op operand #2 must be a scalar type, but got 'i64'"},
      // A missing attribute is reported before an operand of the wrong kind.
      {Op("drop_duplicates", "%t, %e, %t, %ch", "<{ignore_index = true}>"),
       "'velocane.drop_duplicates' op requires attribute 'keep_org_index_when_no_dup'"},
      {Op("drop_duplicates", "%t, %e, %sc, %ch", kDuplicateFlags),
       "'velocane.drop_duplicates' op operand #2 must be !vevo.string type, but got "
       "'!velocane.scalar'"},
      {Op("duplicated", "%t, %tsc, %s, %ch"),
       "'velocane.duplicated' op operand #1 must be tuple with any combination of column name "
       "values, but got 'tuple<!velocane.scalar>'"},
      {Op("diff", "%t, %i32, %ch"),
       "'velocane.diff' op operand #1 must be 64-bit signless integer, but got 'i32'"},
      {Op("shift", "%t, %i32, %ch"),
       "'velocane.shift' op operand #1 must be 64-bit signless integer, but got 'i32'"},
      {Op("repeat", "%t, %tcn, %ch"),
       "'velocane.repeat' op operand #1 must be tuple with any combination of a scalar type "
       "values, but got 'tuple<!velocane.column_name, !velocane.column_name>'"},
      {Op("repeat.vector", "%t, %tt, %ch"),
       "'velocane.repeat.vector' op operand #1 must be a table type, but got "
       "'tuple<!velocane.table>'"},
      {Op("unique", "%t, %ch"),
       "'velocane.unique' op result #0 must be a python object type, but got '!velocane.table'"},
  };
  ExpectFailures(invalid);
}

TEST_F(MissingOpsTest, SettersAndBuildersStoreTheDeclaredKinds) {
  mlir::Value table = ValueOf(TableTy());
  mlir::Value chain = ValueOf(ChainTy());
  mlir::Value subset = ValueOf(builder_.getTupleType({}));
  mlir::Value axis = ValueOf(ScalarType::get(&context_));
  mlir::Value keep = ValueOf(StringTy());

  // The flags stand between the operands and the chain, so the chain is the last argument. The
  // starting values, true and 0, differ from what the setters write next.
  auto plain = builder_.create<DropnaOp>(Loc(), TableTy(), ChainTy(), table, subset, axis,
                                         /*ignore_index=*/true, /*is_any=*/true, /*thresh=*/0u,
                                         chain);
  plain.setThresh(7);
  plain.setIsAny(false);
  EXPECT_EQ(plain.getThresh(), 7u);
  // The value 7 alone would not show the stored width; the verifier wants a 32-bit signless
  // attribute, so the setter has to keep that type.
  EXPECT_TRUE(plain.getThreshAttr().getType().isSignlessInteger(32));
  // Zero extension reads a 1-bit value as 0 or 1, where sign extension would turn a set bit into
  // -1.
  EXPECT_EQ(plain.getIsAnyAttr().getValue().getZExtValue(), 0u);
  EXPECT_TRUE(plain.getIsAnyAttr().getType().isSignlessInteger(1));
  // Made after the setters, the adaptor must report 7 and false, not the builder's 0 and true;
  // ignore_index was left alone and stays true.
  DropnaOpAdaptor adaptor(plain);
  EXPECT_EQ(adaptor.getThresh(), 7u);
  EXPECT_FALSE(adaptor.getIsAny());
  EXPECT_TRUE(adaptor.getIgnoreIndex());

  // The rewrite patterns build both through the generic builder with named attributes.
  mlir::NamedAttribute dropna_flags[] = {
      builder_.getNamedAttr("ignore_index", builder_.getBoolAttr(false)),
      builder_.getNamedAttr("is_any", builder_.getBoolAttr(true)),
      builder_.getNamedAttr("thresh", builder_.getI32IntegerAttr(0))};
  // Operands are matched by position and flags by name, so here the chain directly follows the
  // other operands.
  auto generic = builder_.create<DropnaOp>(Loc(), mlir::TypeRange{TableTy(), ChainTy()},
                                           mlir::ValueRange{table, subset, axis, chain},
                                           dropna_flags);
  EXPECT_FALSE(generic.getIgnoreIndex());
  EXPECT_TRUE(generic.getIsAny());
  EXPECT_EQ(generic.getThresh(), 0u);

  mlir::NamedAttribute duplicate_flags[] = {
      builder_.getNamedAttr("ignore_index", builder_.getBoolAttr(true)),
      builder_.getNamedAttr("keep_org_index_when_no_dup", builder_.getBoolAttr(false))};
  // Takes its chain from the dropna above. Operand 2 is a string for this operation, where dropna
  // has a scalar.
  auto duplicates = builder_.create<DropDuplicatesOp>(
      Loc(), mlir::TypeRange{TableTy(), ChainTy()},
      mlir::ValueRange{table, subset, keep, generic.getOutChain()}, duplicate_flags);
  EXPECT_TRUE(duplicates.getIgnoreIndex());
  EXPECT_FALSE(duplicates.getKeepOrgIndexWhenNoDup());
  duplicates.setKeepOrgIndexWhenNoDup(true);
  EXPECT_TRUE(DropDuplicatesOpAdaptor(duplicates).getKeepOrgIndexWhenNoDup());

  // Runs after the setters, so an attribute they stored with the wrong width would fail here as
  // well.
  EXPECT_TRUE(mlir::succeeded(mlir::verify(Module()))) << diagnostics_.size();
}

TEST_F(MissingOpsTest, PureOperationsAreErasedAndMerged) {
  const std::string dropna = R"("velocane.dropna"(%t, %e, %sc, %ch) <{ignore_index = false, is_any = false, thresh = 1 : i32}> : (!velocane.table, tuple<>, !velocane.scalar, !vevo.chain) -> (!velocane.table, !vevo.chain))";
  // The unique and shift results are unused, so both operations can go. The two dropna statements
  // come from one string and are therefore equal in operands and flags, which lets the second be
  // replaced by the first.
  const std::string body = Op("unique", "%t, %ch", "", "!velocane.pyobj, !vevo.chain") + "\n" +
                           Op("shift", "%t, %i64, %ch") + "\n%a:2 = " + dropna +
                           "\n%b:2 = " + dropna;
  // Returning %a#0 and %b#0 keeps dropna alive; without these uses it would be erased too, and
  // merging could not be seen.
  EXPECT_EQ(OptimisedNames(Fn(body, "%a#0, %b#0 : !velocane.table, !velocane.table")),
            std::vector<std::string>{"velocane.dropna"});
}

}  // namespace
}  // namespace velocane
