// Index and ordering operations: kinds and verifier texts, the sort builders
// without result types, the generic builder the rewrite patterns use, and
// that all nine are pure.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velocane/ir/tests/table_ops_test_util.h"

namespace velocane {
namespace {

// Adds nothing to the base fixture. Textual cases combine Op with the flag strings below; the
// builder test makes operations through builder_ and reads them back through the operations, their
// adaptors and attribute names.
class IndexOpsTest : public testing::TableOpsTest {};

// A complete set of flags, so a case that uses it can only fail on its operands.
constexpr const char* kSetIndexFlags =
    "<{as_axis = false, as_new = true, drop = false, to_append = false, verify_integrity = true}>";
// Complete for reset_index; leaving is_series out of it gives the missing-attribute case.
constexpr const char* kResetFlags = "<{allow_duplicates = false, drop = true, is_series = false}>";
// Shared by sort_index and sort_values, which take the same four flags.
constexpr const char* kSortFlags =
    "<{ignore_index = true, is_series = false, na_pos = true, stable = false}>";

// The two sorts take directions differently: sort_index as a vector or scalar of scalars,
// sort_values as a tuple of i1 that goes with the tuple of labels, and both of those tuples may be
// empty. In rename_specified two labels in %tcn go with none in %e and still verify.
TEST_F(IndexOpsTest, EveryOperationVerifiesWithItsKinds) {
  const std::string valid[] = {
      Op("set_index", "%t, %tsc, %t, %tcn, %ch", kSetIndexFlags),
      Op("set_index", "%t, %e, %t, %e, %ch", kSetIndexFlags),
      Op("reset_index", "%t, %ch", kResetFlags),
      Op("set_index_names", "%t, %tcn, %ch"),
      Op("set_index_names", "%t, %e, %ch"),
      Op("set_column_index_names", "%t, %cn, %ch"),
      Op("sort_index", "%t, %vsc, %ch", kSortFlags),
      Op("sort_values", "%t, %tcn, %ti1, %ch", kSortFlags),
      Op("sort_values", "%t, %e, %e, %ch", kSortFlags),
      Op("rename", "%t, %e, %ch"),
      // The lengths of the label tuples are the kernel's to compare.
      Op("rename_specified", "%t, %tcn, %e, %ch"),
      Op("to_frame", "%t, %cn, %ch", "<{to_rename = true}>"),
  };
  ExpectVerify(valid);
}

// Two cases leave out more than one flag and show which is named: set_index lacks as_new and drop
// and reports as_new, sort_values lacks ignore_index and stable and reports ignore_index.
// reset_index is given a scalar for its table twice; the operand is reported only once the flags
// are complete.
TEST_F(IndexOpsTest, VerifierTexts) {
  const Failure invalid[] = {
      // The first missing attribute alone is reported.
      {Op("set_index", "%t, %tsc, %t, %tcn, %ch",
          "<{as_axis = false, to_append = false, verify_integrity = true}>"),
       "'velocane.set_index' op requires attribute 'as_new'"},
      {Op("set_index", "%t, %tsc, %t, %tcn, %ch",
          "<{as_axis = false, as_new = true, drop = false, to_append = false, "
          "verify_integrity = 1 : i32}>"),
       "'velocane.set_index' op attribute 'verify_integrity' failed to satisfy constraint: 1-bit "
       "signless integer attribute"},
      // A missing attribute is reported before an operand of the wrong kind.
      {Op("reset_index", "%sc, %ch", "<{allow_duplicates = false, drop = true}>"),
       "'velocane.reset_index' op requires attribute 'is_series'"},
      {Op("reset_index", "%sc, %ch", kResetFlags),
       "'velocane.reset_index' op operand #0 must be a table type, but got '!velocane.scalar'"},
      {Op("sort_values", "%t, %tcn, %ti1, %ch", "<{is_series = false, na_pos = true}>"),
       "'velocane.sort_values' op requires attribute 'ignore_index'"},
      {Op("sort_values", "%t, %tcn, %ti64, %ch", kSortFlags),
       "'velocane.sort_values' op operand #2 must be tuple with any combination of 1-bit "
       "signless integer values, but got 'tuple<i64>'"},
      {Op("sort_index", "%t, %sc, %ch", kSortFlags),
       "'velocane.sort_index' op operand #1 must be vector or scalar of type-erased scalar, but "
       "got '!velocane.scalar'"},
      {Op("set_column_index_names", "%t, %tcn, %ch"),
       "'velocane.set_column_index_names' op operand #1 must be column name, but got "
       "'tuple<!velocane.column_name, !velocane.column_name>'"},
      {Op("to_frame", "%t, %tcn, %ch", "<{to_rename = false}>"),
       "'velocane.to_frame' op operand #1 must be column name, but got "
       "'tuple<!velocane.column_name, !velocane.column_name>'"},
      {Op("to_frame", "%t, %cn, %ch"), "'velocane.to_frame' op requires attribute 'to_rename'"},
      {Op("set_index", "%t, %tsc, %tt, %tcn, %ch", kSetIndexFlags),
       "'velocane.set_index' op operand #2 must be a table type, but got "
       "'tuple<!velocane.table>'"},
      {Op("rename_specified", "%t, %tcn, %vcn, %ch"),
       "'velocane.rename_specified' op operand #2 must be tuple with any combination of column "
       "name values, but got '!velocane.vector_or_scalar_of_column_name'"},
      {Op("rename", "%t, %tsc, %ch"),
       "'velocane.rename' op operand #1 must be tuple with any combination of column name "
       "values, but got 'tuple<!velocane.scalar>'"},
  };
  ExpectFailures(invalid);
}

// The sort builders take four bare bools in a row, which the compiler cannot tell apart, so their
// order is pinned here: ignore_index, is_series, na_pos, stable. The test goes on to the generic
// builder, a setter and the lookup of flags by name.
TEST_F(IndexOpsTest, SortBuildersTypeTheirResultsAndKeepTheFlagOrder) {
  mlir::Value table = ValueOf(TableTy());
  mlir::Value chain = ValueOf(ChainTy());
  // This tuple is empty while ascending has one i1; the different types keep operands 1 and 2
  // apart, and the module verifies though the lengths differ.
  mlir::Value by = ValueOf(builder_.getTupleType({}));
  mlir::Value ascending = ValueOf(builder_.getTupleType({builder_.getI1Type()}));
  mlir::Value directions = ValueOf(VectorOrScalarOfScalarType::get(&context_));

  auto values = builder_.create<SortValuesOp>(Loc(), table, by, ascending, true, false, true,
                                              false, chain);
  auto index = builder_.create<SortIndexOp>(Loc(), table, directions, true, false, true, false,
                                            values.getOutChain());
  for (mlir::Operation* op : {values.getOperation(), index.getOperation()}) {
    EXPECT_EQ(op->getResult(0).getType(), TableTy());
    EXPECT_EQ(op->getResult(1).getType(), ChainTy());
  }
  EXPECT_EQ(values->getOperand(2), ascending);
  // true and false alternate, so swapping two neighbouring flags in a builder or a getter changes
  // the list.
  const bool expected[] = {true, false, true, false};
  const bool from_values[] = {values.getIgnoreIndex(), values.getIsSeries(), values.getNaPos(),
                              values.getStable()};
  // Reads sort_index through its adaptor, while sort_values above was read through the operation,
  // so both kinds of accessor are compared with the same list.
  SortIndexOpAdaptor adaptor(index);
  const bool from_index[] = {adaptor.getIgnoreIndex(), adaptor.getIsSeries(), adaptor.getNaPos(),
                             adaptor.getStable()};
  EXPECT_THAT(from_values, ::testing::ElementsAreArray(expected));
  EXPECT_THAT(from_index, ::testing::ElementsAreArray(expected));

  // The rewrite patterns build sort_values from result types, operands and named flags.
  mlir::NamedAttribute flags[] = {
      builder_.getNamedAttr("ignore_index", builder_.getBoolAttr(false)),
      builder_.getNamedAttr("is_series", builder_.getBoolAttr(true)),
      builder_.getNamedAttr("na_pos", builder_.getBoolAttr(false)),
      builder_.getNamedAttr("stable", builder_.getBoolAttr(true))};
  auto generic = builder_.create<SortValuesOp>(
      Loc(), mlir::TypeRange{TableTy(), ChainTy()},
      mlir::ValueRange{table, by, ascending, chain}, flags);
  // Each flag is the opposite of what the first sort was given, so the values must come from the
  // named list.
  EXPECT_FALSE(generic.getIgnoreIndex());
  EXPECT_TRUE(generic.getIsSeries());
  EXPECT_FALSE(generic.getNaPos());
  EXPECT_TRUE(generic.getStable());
  // The named flags became the operation's own properties; one that was not recognised would be
  // left here as a discardable attribute.
  EXPECT_TRUE(generic->getDiscardableAttrDictionary().empty());
  generic.setStable(false);
  EXPECT_FALSE(SortValuesOpAdaptor(generic).getStable());

  auto rename = builder_.create<RenameSpecifiedOp>(Loc(), TableTy(), ChainTy(), table, by, by,
                                                   chain);
  // The three bools are allow_duplicates, drop and is_series in that order, so the lookups by name
  // below must find drop true and is_series false.
  auto reset = builder_.create<ResetIndexOp>(Loc(), TableTy(), ChainTy(), rename.getResult(),
                                             false, true, false, chain);
  // The reset-index patterns read its flags by name.
  EXPECT_EQ(reset->getAttr("drop"), builder_.getBoolAttr(true));
  // Attributes are unique within a context, so comparing the handles compares the values.
  EXPECT_EQ(reset->getAttr("is_series"), builder_.getBoolAttr(false));

  // One run covers the five operations built above, after the setter call.
  EXPECT_TRUE(mlir::succeeded(mlir::verify(Module()))) << diagnostics_.size();
}

// reset_index and to_frame have no users and go as dead code. The two sorts are the same text,
// flags included, and both tables are returned, so they merge: four operations leave one.
TEST_F(IndexOpsTest, PureOperationsAreErasedAndMerged) {
  const std::string sort = R"("velocane.sort_values"(%t, %tcn, %ti1, %ch) <{ignore_index = true, is_series = false, na_pos = true, stable = false}> : (!velocane.table, tuple<!velocane.column_name, !velocane.column_name>, tuple<i1, i1>, !vevo.chain) -> (!velocane.table, !vevo.chain))";
  const std::string body = Op("reset_index", "%t, %ch", kResetFlags) + "\n" +
                           Op("to_frame", "%t, %cn, %ch", "<{to_rename = true}>") + "\n" +
                           "%a:2 = " + sort + "\n%b:2 = " + sort;
  EXPECT_EQ(OptimisedNames(Fn(body, "%a#0, %b#0 : !velocane.table, !velocane.table")),
            std::vector<std::string>{"velocane.sort_values"});
}

}  // namespace
}  // namespace velocane
