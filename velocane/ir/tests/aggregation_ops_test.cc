// The reductions, statistics and value counts: kinds and verifier texts, the
// property conversion of their attributes, builders and accessors, the text
// round trip, and what canonicalisation and CSE may do with them.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/tests/table_ops_test_util.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;

// Arguments of the function that Fn puts around each body. %x32, %n32 and %ss have near-miss types
// (f32, i32, a tuple of strings) and serve the failing cases; %e is the empty tuple.
constexpr const char* kArgs =
    "%t: !velocane.table, %ch: !vevo.chain, %s: !vevo.string, %f: !velocane.vector_or_scalar_of_str, "
    "%g: !velocane.aggregate_options, %q: !velocane.vector_or_scalar_of_scalar, %x: f64, %x32: f32, "
    "%n: i64, %n32: i32, %fs: tuple<!velocane.vector_or_scalar_of_str>, "
    "%cols: tuple<!velocane.column_name>, %ss: tuple<!vevo.string>, %e: tuple<>";

// Fn supplies the signature, so a case is just the text of one or more operations over the names
// in kArgs. It is handed to ExpectVerify and ExpectFailures as a function.
class AggregationOpsTest : public testing::TableOpsTest {
 protected:
  // Over the arguments of kArgs.
  static std::string Fn(const std::string& body) { return FuncText(kArgs, body); }
};

// One valid form of each operation, plus variants. Operations that return a table take a chain and
// return one; those that return a scalar have neither.
TEST_F(AggregationOpsTest, EveryOperationVerifiesWithItsKinds) {
  // The first two entries write axis once as a property and once in the ordinary attribute
  // dictionary; both spellings must verify.
  ExpectVerify({
      R"(%0:2 = "velocane.aggregate"(%t, %f, %g, %ch) <{axis = 0 : i32}> : (!velocane.table, !velocane.vector_or_scalar_of_str, !velocane.aggregate_options, !vevo.chain) -> (!velocane.table, !vevo.chain))",
      R"(%0:2 = "velocane.aggregate"(%t, %f, %g, %ch) {axis = 1 : i32} : (!velocane.table, !velocane.vector_or_scalar_of_str, !velocane.aggregate_options, !vevo.chain) -> (!velocane.table, !vevo.chain))",
      R"(%0:2 = "velocane.aggregate_specified"(%t, %fs, %cols, %cols, %ch) <{axis = 0 : i32}> : (!velocane.table, tuple<!velocane.vector_or_scalar_of_str>, tuple<!velocane.column_name>, tuple<!velocane.column_name>, !vevo.chain) -> (!velocane.table, !vevo.chain))",
      // Empty tuples pass every tuple kind; what they mean is the kernel's business.
      R"(%0:2 = "velocane.aggregate_specified"(%t, %e, %e, %e, %ch) <{axis = 0 : i32}> : (!velocane.table, tuple<>, tuple<>, tuple<>, !vevo.chain) -> (!velocane.table, !vevo.chain))",
      R"(%0 = "velocane.aggregate_column.scalar"(%t, %s, %g) : (!velocane.table, !vevo.string, !velocane.aggregate_options) -> !velocane.scalar)",
      R"(%0:2 = "velocane.describe"(%t, %ch) : (!velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain))",
      R"(%0:2 = "velocane.quantile"(%t, %q, %s, %ch) : (!velocane.table, !velocane.vector_or_scalar_of_scalar, !vevo.string, !vevo.chain) -> (!velocane.table, !vevo.chain))",
      R"(%0 = "velocane.quantile_scalar"(%t, %x, %s) : (!velocane.table, f64, !vevo.string) -> !velocane.scalar)",
      R"(%0:2 = "velocane.rolling_aggregate"(%t, %n, %n, %f, %ch) : (!velocane.table, i64, i64, !velocane.vector_or_scalar_of_str, !vevo.chain) -> (!velocane.table, !vevo.chain))",
      R"(%0 = "velocane.series_corr"(%t, %t, %s) <{min_periods = 1 : ui32}> : (!velocane.table, !velocane.table, !vevo.string) -> !velocane.scalar)",
      R"(%0:2 = "velocane.table_corr"(%t, %s, %ch) <{min_periods = 1 : ui32, numeric_only = false}> : (!velocane.table, !vevo.string, !vevo.chain) -> (!velocane.table, !vevo.chain))",
      R"(%0:2 = "velocane.value_counts"(%t, %ch) <{ascending = false, dropna = true, is_series = true, normalize = false, sort = true}> : (!velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain))",
  }, Fn);
}

// Pairs a faulty operation with the diagnostic it must give. Most cases break one thing; those
// that break two pin down which check comes first.
TEST_F(AggregationOpsTest, VerifierTexts) {
  // Two cases show the order of the attribute checks. value_counts with an i32 ascending and no
  // dropna reports the missing dropna, not the wrong kind. table_corr without any attribute
  // reports min_periods, which sorts before numeric_only.
  ExpectFailures({
      // Attributes: presence of all, in name order, before the kind of any.
      {R"(%0:2 = "velocane.aggregate"(%t, %f, %g, %ch) : (!velocane.table, !velocane.vector_or_scalar_of_str, !velocane.aggregate_options, !vevo.chain) -> (!velocane.table, !vevo.chain))",
       "'velocane.aggregate' op requires attribute 'axis'"},
      {R"(%0:2 = "velocane.aggregate"(%t, %f, %g, %ch) <{axis = 0 : i64}> : (!velocane.table, !velocane.vector_or_scalar_of_str, !velocane.aggregate_options, !vevo.chain) -> (!velocane.table, !vevo.chain))",
       "'velocane.aggregate' op attribute 'axis' failed to satisfy constraint: 32-bit signless "
       "integer attribute"},
      // In the ordinary dictionary the kind is checked while parsing.
      {R"(%0:2 = "velocane.aggregate_specified"(%t, %e, %e, %e, %ch) {axis = "0"} : (!velocane.table, tuple<>, tuple<>, tuple<>, !vevo.chain) -> (!velocane.table, !vevo.chain))",
       "'velocane.aggregate_specified' op attribute 'axis' failed to satisfy constraint: 32-bit "
       "signless integer attribute"},
      {R"(%0 = "velocane.series_corr"(%t, %t, %s) <{min_periods = 1 : i32}> : (!velocane.table, !velocane.table, !vevo.string) -> !velocane.scalar)",
       "'velocane.series_corr' op attribute 'min_periods' failed to satisfy constraint: 32-bit "
       "unsigned integer attribute"},
      {R"(%0:2 = "velocane.table_corr"(%t, %s, %ch) : (!velocane.table, !vevo.string, !vevo.chain) -> (!velocane.table, !vevo.chain))",
       "'velocane.table_corr' op requires attribute 'min_periods'"},
      {R"(%0:2 = "velocane.table_corr"(%t, %s, %ch) <{min_periods = 1 : ui32, numeric_only = 1 : i32}> : (!velocane.table, !vevo.string, !vevo.chain) -> (!velocane.table, !vevo.chain))",
       "'velocane.table_corr' op attribute 'numeric_only' failed to satisfy constraint: 1-bit "
       "signless integer attribute"},
      {R"(%0:2 = "velocane.value_counts"(%t, %ch) <{ascending = 1 : i32, is_series = true, normalize = false, sort = true}> : (!velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain))",
       "'velocane.value_counts' op requires attribute 'dropna'"},
      {R"(%0:2 = "velocane.value_counts"(%t, %ch) <{ascending = false, dropna = true, is_series = true, normalize = false}> : (!velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain))",
       "'velocane.value_counts' op requires attribute 'sort'"},
      // Operands and results by position.
      {R"(%0:2 = "velocane.describe"(%s, %ch) : (!vevo.string, !vevo.chain) -> (!velocane.table, !vevo.chain))",
       "'velocane.describe' op operand #0 must be a table type, but got '!vevo.string'"},
      {R"(%0:2 = "velocane.describe"(%t, %ch) : (!velocane.table, !vevo.chain) -> (!velocane.table, !velocane.table))",
       "'velocane.describe' op result #1 must be !vevo.chain type, but got '!velocane.table'"},
      {R"(%0:2 = "velocane.aggregate_specified"(%t, %e, %ss, %e, %ch) <{axis = 0 : i32}> : (!velocane.table, tuple<>, tuple<!vevo.string>, tuple<>, !vevo.chain) -> (!velocane.table, !vevo.chain))",
       "'velocane.aggregate_specified' op operand #2 must be tuple with any combination of "
       "column name values, but got 'tuple<!vevo.string>'"},
      {R"(%0:2 = "velocane.rolling_aggregate"(%t, %n32, %n, %f, %ch) : (!velocane.table, i32, i64, !velocane.vector_or_scalar_of_str, !vevo.chain) -> (!velocane.table, !vevo.chain))",
       "'velocane.rolling_aggregate' op operand #1 must be 64-bit signless integer, but got "
       "'i32'"},
      // The two quantile forms take their quantiles in different kinds.
      {R"(%0:2 = "velocane.quantile"(%t, %x, %s, %ch) : (!velocane.table, f64, !vevo.string, !vevo.chain) -> (!velocane.table, !vevo.chain))",
       "'velocane.quantile' op operand #1 must be vector or scalar of type-erased scalar, but got "
       "'f64'"},
      {R"(%0 = "velocane.quantile_scalar"(%t, %q, %s) : (!velocane.table, !velocane.vector_or_scalar_of_scalar, !vevo.string) -> !velocane.scalar)",
       "'velocane.quantile_scalar' op operand #1 must be 64-bit float, but got "
       "'!velocane.vector_or_scalar_of_scalar'"},
      {R"(%0 = "velocane.quantile_scalar"(%t, %x32, %s) : (!velocane.table, f32, !vevo.string) -> !velocane.scalar)",
       "'velocane.quantile_scalar' op operand #1 must be 64-bit float, but got 'f32'"},
      {R"(%0 = "velocane.aggregate_column.scalar"(%t, %s, %g) : (!velocane.table, !vevo.string, !velocane.aggregate_options) -> !velocane.table)",
       "'velocane.aggregate_column.scalar' op result #0 must be a scalar type, but got "
       "'!velocane.table'"},
  }, Fn);
  // The scalar reductions take no chain: a fourth operand fails MLIR's count.
  EXPECT_THAT(
      ParseError(Fn(R"(%0 = "velocane.series_corr"(%t, %t, %s, %ch) <{min_periods = 1 : ui32}> : (!velocane.table, !velocane.table, !vevo.string, !vevo.chain) -> !velocane.scalar)")),
      HasSubstr("'velocane.series_corr' op expected 3 operands, but found 4"));
}

// A property dictionary can fail at two stages: while it is converted to the operation's
// properties, or later in the verifier. The wording of the error shows which stage rejected it.
TEST_F(AggregationOpsTest, PropertiesDictionaryConversion) {
  // The properties text is spliced into an aggregate operation, and error is a part of the
  // expected message.
  struct Case {
    const char* properties;
    const char* error;
  };
  // A string is not an integer attribute, so the conversion itself rejects "x". The literal true
  // is an integer attribute of one bit, so it passes the conversion and fails only at the
  // verifier's 32-bit check.
  const Case invalid[] = {
      // MLIR 19's generated conversion leaves a missing key to the verifier.
      {"<{}>", "'velocane.aggregate' op requires attribute 'axis'"},
      {R"(<{axis = "x"}>)", "Invalid attribute `axis` in property conversion: \"x\""},
      // Width is not looked at while converting.
      {"<{axis = true}>",
       "'velocane.aggregate' op attribute 'axis' failed to satisfy constraint: 32-bit signless "
       "integer attribute"},
  };
  for (const Case& c : invalid) {
    // Names the case in a failure message, as the cases share one assertion.
    SCOPED_TRACE(c.properties);
    // In the generic form the properties stand between the operand list and the colon before the
    // types.
    const std::string body = std::string(R"(%0:2 = "velocane.aggregate"(%t, %f, %g, %ch) )") +
                             c.properties +
                             R"( : (!velocane.table, !velocane.vector_or_scalar_of_str, !velocane.aggregate_options, !vevo.chain) -> (!velocane.table, !vevo.chain))";
    EXPECT_THAT(ParseError(Fn(body)), HasSubstr(c.error));
  }
}

// Builds operations from plain C++ values and reads them back three ways: through the accessors,
// through the stored attributes' types and through the printed text. The setters must keep the
// attribute kind, otherwise the verifier at the end would reject the module.
TEST_F(AggregationOpsTest, BuildersAndAccessorsUseTheAttributeKinds) {
  mlir::OpBuilder& b = builder_;
  mlir::Location loc = Loc();
  mlir::Type table_type = TableTy();
  mlir::Type chain_type = ChainTy();
  auto scalar_type = ScalarType::get(&context_);
  // The operands need only the right types, since nothing here is executed.
  mlir::Value table = ValueOf(table_type);
  mlir::Value chain = ValueOf(chain_type);
  mlir::Value text = ValueOf(StringTy());
  mlir::Value funcs = ValueOf(VectorOrScalarOfStrType::get(&context_));
  mlir::Value options = ValueOf(AggregateOptionsType::get(&context_));

  // The builder takes the axis as a plain unsigned number and wraps it in the attribute. Arguments
  // follow the operation's own order: result types first, then the operands and attributes, with
  // the chain last.
  auto aggregate = b.create<AggregateOp>(loc, table_type, chain_type, table, funcs, options,
                                         /*axis=*/1u, chain);
  EXPECT_EQ(aggregate.getAxis(), 1u);
  // Sets all 32 bits, to show that the accessor zero-extends: it gives 4294967295, not a negative
  // number.
  aggregate.setAxis(0xffffffffu);
  EXPECT_EQ(aggregate.getAxis(), 0xffffffffu);
  // Checked after the setter, so it covers the attribute that setAxis made. The type is signless,
  // while the min_periods attributes below are unsigned; the two kinds are not interchangeable for
  // the verifier.
  EXPECT_TRUE(aggregate.getProperties().axis.getType().isSignlessInteger(32));

  // Has no chain among its operands or results, unlike the table form built next.
  auto series = b.create<CorrSeriesOp>(loc, scalar_type, table, table, text, /*min_periods=*/3u);
  EXPECT_EQ(series.getMinPeriods(), 3u);
  EXPECT_TRUE(series.getProperties().min_periods.getType().isUnsignedInteger(32));

  // Takes the chain that the aggregate returned, so the operations form one sequence, as they
  // would in a real program.
  auto frame = b.create<CorrTableOp>(loc, table_type, chain_type, table, text, 2u,
                                     /*numeric_only=*/true, aggregate.getOutChain());
  EXPECT_EQ(frame.getMinPeriods(), 2u);
  EXPECT_TRUE(frame.getNumericOnly());
  // Both attributes move away from the values given to the builder, so the later checks on the
  // adaptor and the printed text cannot pass on stale ones.
  frame.setMinPeriods(5u);
  frame.setNumericOnly(false);
  EXPECT_EQ(frame.getMinPeriods(), 5u);
  EXPECT_FALSE(frame.getNumericOnly());
  // The setters take a plain number and a plain bool, so they must rebuild the attributes with the
  // right types: ui32 and i1.
  EXPECT_TRUE(frame.getProperties().min_periods.getType().isUnsignedInteger(32));
  EXPECT_TRUE(frame.getProperties().numeric_only.getType().isSignlessInteger(1));

  // Five bools in a row, in alphabetical order of their names. The compiler cannot notice a
  // swapped pair, so the argument comments matter here.
  auto counts = b.create<ValueCounts>(loc, table_type, chain_type, table, /*ascending=*/false,
                                      /*dropna=*/true, /*is_series=*/true, /*normalize=*/false,
                                      /*sort=*/true, frame.getOutChain());
  // Reading each flag by name catches a builder that stores a true flag in the place of a false
  // one.
  EXPECT_FALSE(counts.getAscending());
  EXPECT_TRUE(counts.getDropna());
  EXPECT_TRUE(counts.getIsSeries());
  EXPECT_FALSE(counts.getNormalize());
  EXPECT_TRUE(counts.getSort());
  // Until now normalize was false, so a setter without effect would show.
  counts.setNormalize(true);
  EXPECT_TRUE(counts.getNormalize());

  // The adaptor reads the same properties.
  EXPECT_EQ(CorrTableOpAdaptor(frame).getMinPeriods(), 5u);

  // Covers the four operations together, after the setters have run. On failure the number of
  // diagnostics is printed.
  EXPECT_TRUE(mlir::succeeded(mlir::verify(Module()))) << diagnostics_.size();
  const std::string printed = Print(Module());
  // The printed value names come from the names of the operation's results, not from numbers.
  EXPECT_THAT(printed, HasSubstr("%result, %outChain = \"velocane.aggregate\""));
  // A signless attribute prints as a signed number, so the 0xffffffff set above appears as -1.
  EXPECT_THAT(printed, HasSubstr("<{axis = -1 : i32}>"));
  // An unsigned attribute keeps its ui32 suffix in the text; without it the number would be read
  // back with another type.
  EXPECT_THAT(printed, HasSubstr("<{min_periods = 3 : ui32}>"));
  EXPECT_THAT(printed, HasSubstr("<{min_periods = 5 : ui32, numeric_only = false}>"));
}

// Three spellings must give equal operations: properties, the attribute dictionary, and the
// printer's own output parsed again. A changed attribute is compared last, to show that the
// comparison looks at attributes at all.
TEST_F(AggregationOpsTest, PrintedTextAndBothAttributeFormsParseToEqualOperations) {
  // The text covers a signless, an unsigned and several one-bit attributes. 4294967295 is the
  // largest ui32, so a parser or printer that treated it as signed would show up.
  const std::string properties = Fn(R"(
    %0:2 = "velocane.aggregate"(%t, %f, %g, %ch) <{axis = 1 : i32}> : (!velocane.table, !velocane.vector_or_scalar_of_str, !velocane.aggregate_options, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %1 = "velocane.series_corr"(%t, %t, %s) <{min_periods = 4294967295 : ui32}> : (!velocane.table, !velocane.table, !vevo.string) -> !velocane.scalar
    %2:2 = "velocane.value_counts"(%t, %0#1) <{ascending = false, dropna = true, is_series = false, normalize = true, sort = true}> : (!velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain))");
  // The same operations with plain dictionaries. The keys of value_counts are in reverse order,
  // which must make no difference.
  const std::string dictionary = Fn(R"(
    %0:2 = "velocane.aggregate"(%t, %f, %g, %ch) {axis = 1 : i32} : (!velocane.table, !velocane.vector_or_scalar_of_str, !velocane.aggregate_options, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %1 = "velocane.series_corr"(%t, %t, %s) {min_periods = 4294967295 : ui32} : (!velocane.table, !velocane.table, !vevo.string) -> !velocane.scalar
    %2:2 = "velocane.value_counts"(%t, %0#1) {sort = true, normalize = true, is_series = false, dropna = true, ascending = false} : (!velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain))");
  auto from_properties = ParseOk(properties);
  auto from_dictionary = ParseOk(dictionary);
  // Stops here when a parse failed, since the modules are dereferenced below.
  ASSERT_TRUE(from_properties && from_dictionary);
  // Closes the round trip from text to module, back to text and to a second module.
  auto reparsed = ParseOk(Print(*from_properties));
  ASSERT_TRUE(reparsed);
  EXPECT_TRUE(Equivalent(*from_properties, *from_dictionary));
  EXPECT_TRUE(Equivalent(*from_properties, *reparsed));
  // A different attribute value is a different operation.
  auto other = ParseOk(std::string(properties).replace(properties.find("axis = 1"), 8, "axis = 0"));
  ASSERT_TRUE(other);
  // The replacement swaps the eight characters "axis = 1" for "axis = 0" in a copy of the text, so
  // the two modules differ in that one attribute.
  EXPECT_FALSE(Equivalent(*from_properties, *other));
}

// Six operations go in and four stay. Pure operations may be merged when equal and erased when
// unused; value_counts may be neither, even though no result of either copy is used here.
TEST_F(AggregationOpsTest, PureReductionsGoValueCountsStays) {
  // Writes its own signature instead of using Fn because it has to return chosen results: both
  // describes are used, so only merging can remove one. The aggregates differ in axis, so they
  // cannot merge, and %c can vanish only as dead code.
  const std::string text = R"(
    func.func @main(%t: !velocane.table, %f: !velocane.vector_or_scalar_of_str, %g: !velocane.aggregate_options, %ch: !vevo.chain) -> (!velocane.table, !velocane.table, !vevo.chain) {
      %a:2 = "velocane.describe"(%t, %ch) : (!velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %b:2 = "velocane.describe"(%t, %ch) : (!velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %c:2 = "velocane.aggregate"(%t, %f, %g, %ch) <{axis = 0 : i32}> : (!velocane.table, !velocane.vector_or_scalar_of_str, !velocane.aggregate_options, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %d:2 = "velocane.aggregate"(%t, %f, %g, %ch) <{axis = 1 : i32}> : (!velocane.table, !velocane.vector_or_scalar_of_str, !velocane.aggregate_options, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %e:2 = "velocane.value_counts"(%t, %ch) <{ascending = false, dropna = true, is_series = true, normalize = false, sort = true}> : (!velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
      %g2:2 = "velocane.value_counts"(%t, %ch) <{ascending = false, dropna = true, is_series = true, normalize = false, sort = true}> : (!velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
      return %a#0, %b#0, %d#1 : !velocane.table, !velocane.table, !vevo.chain
    })";
  // The two describes merge; the aggregate with no used result goes, the one
  // whose chain is used stays; neither value count goes or merges.
  EXPECT_EQ(OptimisedNames(text),
            (std::vector<std::string>{"velocane.describe", "velocane.aggregate",
                                      "velocane.value_counts", "velocane.value_counts"}));
}

}  // namespace
}  // namespace velocane
