// Assignment and conditional replacement operations: kinds and verifier
// texts (in properties and in the attribute dictionary), the plain-flag
// builder of setitem, and the write on operand 0 that keeps the two assigning
// operations from being erased or merged.
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mlir/Interfaces/SideEffectInterfaces.h"
#include "velocane/ir/tests/table_ops_test_util.h"

namespace velocane {
namespace {

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class AssignOpsTest : public testing::TableOpsTest {};

// Both flags are required by loc_setter_with_scalar, so a valid case has to spell out both.
constexpr const char* kLocFlags = "<{from_non_indexed_arraylike = true, is_series = false}>";

TEST_F(AssignOpsTest, EveryOperationVerifiesWithItsKinds) {
  // Operand names stand for types. As the expected texts further down show, %sc is a scalar, %cn a
  // single column name, %vsc a vector or scalar of scalars, %tcn a tuple of two column names and
  // %tsc a tuple of one scalar.
  const std::string valid[] = {
      Op("assign.scalar", "%t, %vcn, %vsc, %ch"),
      Op("setitem", "%t, %vcn, %t, %ch", "<{ignore_index = true}>"),
      Op("loc_setter_with_scalar", "%t, %t, %sc, %cn, %ch", kLocFlags),
      Op("if_else_assignment_with_vector", "%t, %t, %t, %vcn, %ch"),
      Op("mask_assignment_with_vector", "%t, %t, %t, %vcn, %ch"),
      Op("where.scalar", "%t, %t, %sc, %sc, %ch", "<{cond_is_series = false}>"),
      Op("where.table", "%t, %t, %t, %sc, %ch", "<{cond_is_series = true}>"),
      Op("fillna_scalar", "%t, %sc, %e, %e, %ch"),
      // The lengths of labels and dtype names are the kernel's to compare.
      Op("fillna_scalar", "%t, %sc, %tcn, %tstr, %ch"),
      Op("replace.scalar", "%t, %sc, %sc, %ch", "<{regex = false}>"),
  };
  ExpectVerify(valid);
}

TEST_F(AssignOpsTest, VerifierTexts) {
  // Shared by two cases below: the wrong kind gives the same text as a property and in the
  // dictionary, although it is found at different stages.
  constexpr const char* kIgnoreIndexKind =
      "'velocane.setitem' op attribute 'ignore_index' failed to satisfy constraint: 1-bit "
      "signless integer attribute";
  // Most cases change one operand or attribute of a form that is valid above, so the expected text
  // can point at a single cause.
  const Failure invalid[] = {
      {Op("setitem", "%t, %vcn, %t, %ch"), "'velocane.setitem' op requires attribute 'ignore_index'"},
      {Op("setitem", "%t, %vcn, %t, %ch", "<{ignore_index = 1 : i32}>"), kIgnoreIndexKind},
      {Op("setitem", "%t, %vcn, %t, %ch", "{ignore_index = 1 : i32}"), kIgnoreIndexKind},
      {Op("loc_setter_with_scalar", "%t, %t, %sc, %cn, %ch"),
       "'velocane.loc_setter_with_scalar' op requires attribute 'from_non_indexed_arraylike'"},
      // Presence before kind in the verifier...
      {Op("loc_setter_with_scalar", "%t, %t, %sc, %cn, %ch",
          "<{from_non_indexed_arraylike = 1 : i32}>"),
       "'velocane.loc_setter_with_scalar' op requires attribute 'is_series'"},
      // ...while the attribute dictionary is checked for kinds as it is parsed.
      {Op("loc_setter_with_scalar", "%t, %t, %sc, %cn, %ch",
          "{from_non_indexed_arraylike = 1 : i32}"),
       "'velocane.loc_setter_with_scalar' op attribute 'from_non_indexed_arraylike' failed to "
       "satisfy constraint: 1-bit signless integer attribute"},
      {Op("where.table", "%t, %t, %sc, %sc, %ch", "<{cond_is_series = true}>"),
       "'velocane.where.table' op operand #2 must be a table type, but got '!velocane.scalar'"},
      {Op("where.scalar", "%t, %t, %t, %sc, %ch", "<{cond_is_series = true}>"),
       "'velocane.where.scalar' op operand #2 must be a scalar type, but got '!velocane.table'"},
      {Op("where.scalar", "%t, %t, %sc, %sc, %ch"),
       "'velocane.where.scalar' op requires attribute 'cond_is_series'"},
      {Op("assign.scalar", "%t, %tcn, %vsc, %ch"),
       "'velocane.assign.scalar' op operand #1 must be vector or scalar of column name, but got "
       "'tuple<!velocane.column_name, !velocane.column_name>'"},
      {Op("assign.scalar", "%t, %vcn, %sc, %ch"),
       "'velocane.assign.scalar' op operand #2 must be vector or scalar of type-erased scalar, "
       "but got '!velocane.scalar'"},
      {Op("setitem", "%sc, %vcn, %t, %ch", "<{ignore_index = true}>"),
       "'velocane.setitem' op operand #0 must be a table type, but got '!velocane.scalar'"},
      {Op("mask_assignment_with_vector", "%t, %t, %t, %cn, %ch"),
       "'velocane.mask_assignment_with_vector' op operand #3 must be vector or scalar of column "
       "name, but got '!velocane.column_name'"},
      {Op("fillna_scalar", "%t, %sc, %e, %tsc, %ch"),
       "'velocane.fillna_scalar' op operand #3 must be tuple with any combination of "
       "!vevo.string type values, but got 'tuple<!velocane.scalar>'"},
      {Op("replace.scalar", "%t, %sc, %sc, %ch", "<{regex = 0 : i64}>"),
       "'velocane.replace.scalar' op attribute 'regex' failed to satisfy constraint: 1-bit "
       "signless integer attribute"},
  };
  ExpectFailures(invalid);

  // Only the attribute dictionary fails before the verifier runs.
  mlir::ParserConfig unverified(&context_, /*verifyAfterParse=*/false);
  // An i32 is still an integer attribute, so the property conversion lets it through and, with
  // verification off, the parse succeeds.
  EXPECT_TRUE(mlir::parseSourceString<mlir::ModuleOp>(
      Fn(Op("setitem", "%t, %vcn, %t, %ch", "<{ignore_index = 1 : i32}>")), unverified));
  // The same value in the dictionary is rejected by the parser itself, so switching off the
  // verifier does not help.
  EXPECT_FALSE(mlir::parseSourceString<mlir::ModuleOp>(
      Fn(Op("setitem", "%t, %vcn, %t, %ch", "{ignore_index = 1 : i32}")), unverified));
}

// The effects an operation declares: (is a write, on operand 0, on the default resource).
std::vector<std::tuple<bool, bool, bool>> Effects(mlir::Operation* op) {
  // One entry for each declared effect, in the order the operation reports them. An operation
  // without the effect interface also gives an empty list, so an empty result alone does not prove
  // that it is pure.
  std::vector<std::tuple<bool, bool, bool>> found;
  auto iface = mlir::dyn_cast<mlir::MemoryEffectOpInterface>(op);
  if (!iface) return found;
  llvm::SmallVector<mlir::MemoryEffects::EffectInstance> effects;
  iface.getEffects(effects);
  for (const auto& effect : effects) {
    // An effect that is tied to no value has a null value here, so its second member is false.
    found.emplace_back(mlir::isa<mlir::MemoryEffects::Write>(effect.getEffect()),
                       effect.getValue() == op->getOperand(0),
                       effect.getResource() == mlir::SideEffects::DefaultResource::get());
  }
  return found;
}

TEST_F(AssignOpsTest, AssigningOperationsWriteOperandZeroOnly) {
  mlir::Value table = ValueOf(TableTy());
  mlir::Value chain = ValueOf(ChainTy());
  mlir::Value labels = ValueOf(VectorOrScalarOfColumnNameType::get(&context_));
  mlir::Value scalars = ValueOf(VectorOrScalarOfScalarType::get(&context_));
  mlir::Value scalar = ValueOf(ScalarType::get(&context_));

  // The builder takes a plain bool for ignore_index; it starts false so that the setter below has
  // something to change.
  auto setitem = builder_.create<SetitemOp>(Loc(), TableTy(), ChainTy(), table, labels, table,
                                            /*ignore_index=*/false, chain);
  EXPECT_FALSE(setitem.getIgnoreIndex());
  EXPECT_FALSE(SetitemOpAdaptor(setitem).getIgnoreIndex());
  // The flag must be stored as a one-bit integer, the kind the verifier asks for.
  EXPECT_TRUE(setitem.getIgnoreIndexAttr().getType().isInteger(1));
  setitem.setIgnoreIndex(true);
  EXPECT_TRUE(setitem.getIgnoreIndex());
  // A new adaptor is made after the change, so it reads the current properties.
  EXPECT_TRUE(SetitemOpAdaptor(setitem).getIgnoreIndex());

  // Works on the table and chain that setitem returned, so operand 0 is here the result of another
  // operation.
  auto assign = builder_.create<AssignScalarOp>(Loc(), TableTy(), ChainTy(), setitem.getResult(),
                                                labels, scalars, setitem.getOutChain());
  auto where = builder_.create<WhereScalarOp>(Loc(), TableTy(), ChainTy(), table, table, scalar,
                                              scalar, true, chain);
  // The two flags get different values, so a builder that swapped them would fail the checks
  // below.
  auto loc_setter = builder_.create<LocSetterWithScalarOp>(
      Loc(), TableTy(), ChainTy(), table, table, scalar,
      ValueOf(ColumnNameType::get(&context_)), /*from_non_indexed_arraylike=*/true,
      /*is_series=*/false, chain);
  EXPECT_TRUE(loc_setter.getFromNonIndexedArraylike());
  EXPECT_FALSE(loc_setter.getIsSeries());
  EXPECT_TRUE(mlir::succeeded(mlir::verify(Module()))) << diagnostics_.size();

  using Effect = std::tuple<bool, bool, bool>;
  // Comparing with a list of one entry also rules out further effects, such as a read or a write
  // on another operand.
  EXPECT_EQ(Effects(setitem), std::vector<Effect>{Effect(true, true, true)});
  EXPECT_EQ(Effects(assign), std::vector<Effect>{Effect(true, true, true)});
  // An operation that writes must not be moved to a place where it might run when the original
  // would not.
  EXPECT_FALSE(mlir::isSpeculatable(setitem));
  EXPECT_FALSE(mlir::isSpeculatable(assign));
  EXPECT_TRUE(Effects(where).empty());
  // Purity needs both no memory effects and leave to run speculatively, so this says more than the
  // empty list above.
  EXPECT_TRUE(mlir::isPure(where));
}

// Seven operations go in and five stay. Both copies of assign.scalar and setitem survive although
// they are equal and unused, because each declares a write.
TEST_F(AssignOpsTest, AssigningOperationsStayWherePureOnesGoOrMerge) {
  // Written out in full because the two copies need result names, %a and %b, that the return can
  // refer to.
  const std::string where = R"("velocane.where.scalar"(%t, %t, %sc, %sc, %ch) <{cond_is_series = true}> : (!velocane.table, !velocane.table, !velocane.scalar, !velocane.scalar, !vevo.chain) -> (!velocane.table, !vevo.chain))";
  const std::string body = Op("assign.scalar", "%t, %vcn, %vsc, %ch") + "\n" +
                           Op("assign.scalar", "%t, %vcn, %vsc, %ch") + "\n" +
                           Op("setitem", "%t, %vcn, %t, %ch", "<{ignore_index = true}>") + "\n" +
                           Op("setitem", "%t, %vcn, %t, %ch", "<{ignore_index = true}>") + "\n" +
                           Op("replace.scalar", "%t, %sc, %sc, %ch", "<{regex = false}>") +
                           "\n%a:2 = " + where + "\n%b:2 = " + where;
  // The unused replace.scalar is erased. Both where.scalar results are returned, so one of them
  // can go only by being merged into the other.
  EXPECT_EQ(OptimisedNames(Fn(body, "%a#0, %b#0 : !velocane.table, !velocane.table")),
            (std::vector<std::string>{"velocane.assign.scalar", "velocane.assign.scalar",
                                      "velocane.setitem", "velocane.setitem",
                                      "velocane.where.scalar"}));
}

}  // namespace
}  // namespace velocane
