// Column conversion and apply operations: kinds and verifier texts, the flag
// of column_dict_map, and that all five are pure.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velocane/ir/tests/table_ops_test_util.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;

// The fixture adds nothing to the shared base. Most tests write an operation as text with Op, over
// argument names such as %t and %ch, and Fn wraps it in a function to be parsed; MapAsTakeFlag
// builds its operation with builder_ instead.
class ConversionOpsTest : public testing::TableOpsTest {};

// %tcn holds two column names and %tstr one string, so the second cast pairs two labels with one
// dtype name and still verifies; the first passes empty tuples for both.
TEST_F(ConversionOpsTest, EveryOperationVerifiesWithItsKinds) {
  const std::string valid[] = {
      Op("cast", "%t, %e, %e, %ch"),
      // The lengths of labels and dtype names are the kernel's to compare.
      Op("cast", "%t, %tcn, %tstr, %ch"),
      Op("cat_categories", "%t, %ch"),
      Op("column_dict_map", "%t, %t, %ch", "<{map_as_take = true}>"),
      // The method name is judged by the kernel only.
      Op("column_wise_apply", "%t, %s, %tcn, %tsc, %ch"),
      Op("apply_row", "%t, %p, %ch"),
  };
  ExpectVerify(valid);
}

// Operands are counted from 0 with the table first, so in column_wise_apply the string is #1 and
// the scalar tuple #3. Both column_dict_map entries have good operands, which leaves the flag as
// the sole cause: once absent, once an i32 where an i1 is required.
TEST_F(ConversionOpsTest, VerifierTexts) {
  const Failure invalid[] = {
      {Op("column_dict_map", "%t, %t, %ch"),
       "'velocane.column_dict_map' op requires attribute 'map_as_take'"},
      {Op("column_dict_map", "%t, %t, %ch", "<{map_as_take = 1 : i32}>"),
       "'velocane.column_dict_map' op attribute 'map_as_take' failed to satisfy constraint: 1-bit "
       "signless integer attribute"},
      {Op("column_wise_apply", "%t, %s, %tcn, %tcn, %ch"),
       "'velocane.column_wise_apply' op operand #3 must be tuple with any combination of a "
       "scalar type values, but got 'tuple<!velocane.column_name, !velocane.column_name>'"},
      {Op("column_wise_apply", "%t, %sc, %tcn, %tsc, %ch"),
       "'velocane.column_wise_apply' op operand #1 must be !vevo.string type, but got "
       "'!velocane.scalar'"},
      {Op("apply_row", "%t, %t, %ch"),
       "'velocane.apply_row' op operand #1 must be a python object type, but got "
       "'!velocane.table'"},
      {Op("cast", "%t, %e, %tsc, %ch"),
       "'velocane.cast' op operand #2 must be tuple with any combination of !vevo.string type "
       "values, but got 'tuple<!velocane.scalar>'"},
  };
  ExpectFailures(invalid);
  // A properties value of another attribute kind fails while it is converted.
  EXPECT_THAT(ParseError(Fn(Op("column_dict_map", "%t, %t, %ch", "<{map_as_take = \"x\"}>"))),
              HasSubstr("Invalid attribute `map_as_take` in property conversion: \"x\""));
  // The count includes the chain: a table and a chain are expected, and the extra table makes
  // three.
  EXPECT_THAT(ParseError(Fn(Op("cat_categories", "%t, %t, %ch"))),
              HasSubstr("'velocane.cat_categories' op expected 2 operands, but found 3"));
}

TEST_F(ConversionOpsTest, MapAsTakeFlag) {
  mlir::Value table = ValueOf(TableTy());
  auto map = builder_.create<ColDictMapOp>(Loc(), TableTy(), ChainTy(), table, table,
                                           /*map_as_take=*/false, ValueOf(ChainTy()));
  EXPECT_FALSE(map.getMapAsTake());
  map.setMapAsTake(true);
  EXPECT_TRUE(ColDictMapOpAdaptor(map).getMapAsTake());
  // The builder and the setter take a plain bool, but the stored attribute must be an i1 for the
  // verifier to accept it.
  EXPECT_TRUE(map.getMapAsTakeAttr().getType().isSignlessInteger(1));
  EXPECT_TRUE(mlir::succeeded(mlir::verify(Module()))) << diagnostics_.size();
}

TEST_F(ConversionOpsTest, PureOperationsAreErasedAndMerged) {
  const std::string cast = R"("velocane.cast"(%t, %tcn, %tstr, %ch) : (!velocane.table, tuple<!velocane.column_name, !velocane.column_name>, tuple<!vevo.string>, !vevo.chain) -> (!velocane.table, !vevo.chain))";
  // apply_row has no user, so it is dropped as dead. The casts have equal operands, the chain
  // included, and both table results are returned, so only merging can bring them down to one:
  // three operations go in and one name comes out.
  const std::string body = Op("apply_row", "%t, %p, %ch") + "\n%a:2 = " + cast + "\n%b:2 = " + cast;
  EXPECT_EQ(OptimisedNames(Fn(body, "%a#0, %b#0 : !velocane.table, !velocane.table")),
            std::vector<std::string>{"velocane.cast"});
}

}  // namespace
}  // namespace velocane
