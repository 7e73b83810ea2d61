// Element-wise predicate and unary operations: kinds and verifier texts, and
// that all eight are pure.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velocane/ir/tests/table_ops_test_util.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;

// Cases are short Op texts over the base fixture's arguments; the fixture itself adds no helpers
// or state.
class ElementwiseOpsTest : public testing::TableOpsTest {};

// isin takes its values as a tuple of scalars, empty or not, while isin.vector is an operation of
// its own that takes a table in that place.
TEST_F(ElementwiseOpsTest, EveryOperationVerifiesWithItsKinds) {
  const std::string valid[] = {
      Op("isin", "%t, %e, %ch"),
      Op("isin", "%t, %tsc, %ch"),
      Op("isin.vector", "%t, %t, %ch"),
      // Attributes the operations do not declare are discardable ones.
      Op("isnull", "%t, %ch", "{note = 1 : i32}"),
      Op("between", "%t, %sc, %sc, %s, %ch"),
      Op("invert", "%t, %ch"),
      Op("negate", "%t, %ch"),
      Op("round", "%t, %i64, %ch"),
      Op("unary_op", "%t, %s, %ch"),
  };
  ExpectVerify(valid);
}

// Op's fourth argument replaces the usual table and chain result types, which is how the negate
// case gets a wrong result #0; its third is left empty there because no attributes are needed. The
// invert case has the right operand count and a table where the chain belongs, so the kind is
// reported, not the count.
TEST_F(ElementwiseOpsTest, VerifierTexts) {
  const Failure invalid[] = {
      {Op("isin", "%t, %tt, %ch"),
       "'velocane.isin' op operand #1 must be tuple with any combination of a scalar type "
       "values, but got 'tuple<!velocane.table>'"},
      {Op("isin.vector", "%t, %tsc, %ch"),
       "'velocane.isin.vector' op operand #1 must be a table type, but got "
       "'tuple<!velocane.scalar>'"},
      {Op("between", "%t, %sc, %sc, %sc, %ch"),
       "'velocane.between' op operand #3 must be !vevo.string type, but got '!velocane.scalar'"},
      {Op("between", "%t, %t, %sc, %s, %ch"),
       "'velocane.between' op operand #1 must be a scalar type, but got '!velocane.table'"},
      {Op("round", "%t, %i32, %ch"),
       "'velocane.round' op operand #1 must be 64-bit signless integer, but got 'i32'"},
      {Op("negate", "%t, %ch", "", "!velocane.pyobj, !vevo.chain"),
       "'velocane.negate' op result #0 must be a table type, but got '!velocane.pyobj'"},
      {Op("unary_op", "%t, %sc, %ch"),
       "'velocane.unary_op' op operand #1 must be !vevo.string type, but got '!velocane.scalar'"},
      {Op("invert", "%t, %t"),
       "'velocane.invert' op operand #1 must be !vevo.chain type, but got '!velocane.table'"},
  };
  ExpectFailures(invalid);
  EXPECT_THAT(ParseError(Fn(Op("isnull", "%t, %t, %ch"))),
              HasSubstr("'velocane.isnull' op expected 2 operands, but found 3"));
}

// negate and round have no users and are erased. The two isin operations share their operands and
// both table results are returned, so one must stand in for the other: four operations in, one
// name out.
TEST_F(ElementwiseOpsTest, PureOperationsAreErasedAndMerged) {
  const std::string isin = R"("velocane.isin"(%t, %tsc, %ch) : (!velocane.table, tuple<!velocane.scalar>, !vevo.chain) -> (!velocane.table, !vevo.chain))";
  const std::string body = Op("negate", "%t, %ch") + "\n" + Op("round", "%t, %i64, %ch") +
                           "\n%a:2 = " + isin + "\n%b:2 = " + isin;
  EXPECT_EQ(OptimisedNames(Fn(body, "%a#0, %b#0 : !velocane.table, !velocane.table")),
            std::vector<std::string>{"velocane.isin"});
}

}  // namespace
}  // namespace velocane
