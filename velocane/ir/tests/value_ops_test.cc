// The value constructors: verification texts, the builders that supply
// result types, result names, and what CSE and canonicalisation do.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mlir/IR/Builders.h"
#include "velocane/ir/LumoOps.h"
#include "velocane/ir/VelocaneOps.h"
#include "velocane/ir/tests/ir_test_fixture.h"
#include "vevo_runtime/compiler/VevoTypes.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;

// The argument list that every test body built with Fn() can refer to by name. MLIR treats i32,
// si32 and ui32 as three distinct types, so the list holds a value of each to show that a
// constructor accepts one signedness and refuses the others. A body that uses a name absent from
// this list fails to parse.
constexpr const char* kArgs =
    "%i64: i64, %i32: i32, %si32: si32, %ui32: ui32, %ui64: ui64, %i8: i8, %f64: f64, "
    "%s: !vevo.string, %sc: !velocane.scalar, %el: !velocane.column_name_element, "
    "%cn: !velocane.column_name, %t: !velocane.table, %ch: !vevo.chain";

class ValueOpsTest : public testing::IrTest {
 protected:
  // Wraps one or more operation lines in a function over kArgs. It is also passed as the wrapper
  // to ExpectVerify and ExpectFailures, so their tables hold the bare operation text.
  static std::string Fn(const std::string& body) { return FuncText(kArgs, body); }
};

TEST_F(ValueOpsTest, ConstructorsVerifyTheirKinds) {
  // These cases mark how loose the verifier is. Variadic constructors accept zero operands, and a
  // tuple result is checked for the kind of its elements but not for their number: three scalars
  // may yield tuple<>, and two column names may yield a tuple type of three.
  ExpectVerify({
      R"(%0 = "velocane.make_scalar.i64"(%i64) : (i64) -> !velocane.scalar)",
      R"(%0 = "velocane.make_null_scalar.f64"() : () -> !velocane.scalar)",
      R"(%0 = "velocane.make_column_name_element.from_vector"() : () -> !velocane.column_name_element)",
      R"(%0 = "velocane.make_column_name.from_vector"() : () -> !velocane.column_name)",
      R"(%0 = "velocane.make_column_name.from_vector"(%el, %el) : (!velocane.column_name_element, !velocane.column_name_element) -> !velocane.column_name)",
      R"(%0 = "velocane.make_tuple.scalar"(%sc, %sc, %sc) : (!velocane.scalar, !velocane.scalar, !velocane.scalar) -> tuple<>)",
      R"(%0 = "velocane.make_tuple.column_name"(%cn, %cn) : (!velocane.column_name, !velocane.column_name) -> tuple<!velocane.column_name, !velocane.column_name, !velocane.column_name>)",
      R"(%0 = "velocane.make_tuple.table"() : () -> tuple<>)",
      R"(%0 = "velocane.make_vector_or_scalar_of_str.from_vector"() : () -> !velocane.vector_or_scalar_of_str)",
      R"(%0:2 = "velocane.make_optional.table"(%t, %ch) : (!velocane.table, !vevo.chain) -> (!velocane.optional<!velocane.table>, !vevo.chain))",
      R"(%0 = "velocane.make_optional.string"(%s) : (!vevo.string) -> !velocane.optional<!vevo.string>)",
  }, Fn);

  // Each entry pairs a body with the full text of its diagnostic. The written signature agrees
  // with the argument types, so parsing gets past it and the operation's own verifier reports the
  // error. Operand numbers start at zero: with (%sc, %sc, %i64) the bad one is #2. Verification
  // stops at the first mismatch, so make_optional.table with swapped operands is reported for
  // operand #0 alone, although #1 is wrong as well.
  ExpectFailures({
      {R"(%0 = "velocane.make_scalar.i64"(%i32) : (i32) -> !velocane.scalar)",
       "'velocane.make_scalar.i64' op operand #0 must be 64-bit signless integer, but got 'i32'"},
      {R"(%0 = "velocane.make_scalar.ui64"(%i64) : (i64) -> !velocane.scalar)",
       "'velocane.make_scalar.ui64' op operand #0 must be 64-bit unsigned integer, but got 'i64'"},
      {R"(%0 = "velocane.make_scalar.i32"(%si32) : (si32) -> !velocane.scalar)",
       "'velocane.make_scalar.i32' op operand #0 must be 32-bit signless integer, but got 'si32'"},
      {R"(%0 = "velocane.make_scalar.i32"(%ui32) : (ui32) -> !velocane.scalar)",
       "'velocane.make_scalar.i32' op operand #0 must be 32-bit signless integer, but got 'ui32'"},
      {R"(%0 = "velocane.make_scalar.f64"(%f64) : (f64) -> !velocane.table)",
       "'velocane.make_scalar.f64' op result #0 must be a scalar type, but got '!velocane.table'"},
      {R"(%0 = "velocane.make_column_name_element.from_vector"(%sc, %sc, %i64) : (!velocane.scalar, !velocane.scalar, i64) -> !velocane.column_name_element)",
       "'velocane.make_column_name_element.from_vector' op operand #2 must be variadic of a "
       "scalar type, but got 'i64'"},
      {R"(%0 = "velocane.make_column_name.from_vector"(%sc) : (!velocane.scalar) -> !velocane.column_name)",
       "'velocane.make_column_name.from_vector' op operand #0 must be variadic of column name "
       "element, but got '!velocane.scalar'"},
      {R"(%0 = "velocane.make_column_name.from_scalar"(%sc) : (!velocane.scalar) -> !velocane.column_name)",
       "'velocane.make_column_name.from_scalar' op operand #0 must be column name element, but "
       "got '!velocane.scalar'"},
      {R"(%0 = "velocane.make_nullopt.string"() : () -> !velocane.optional<!velocane.table>)",
       "'velocane.make_nullopt.string' op result #0 must be optional type of !vevo.string type "
       "values, but got '!velocane.optional<!velocane.table>'"},
      {R"(%0 = "velocane.make_nullopt.table"() : () -> !velocane.optional<!vevo.string>)",
       "'velocane.make_nullopt.table' op result #0 must be optional type of a table type "
       "values, but got '!velocane.optional<!vevo.string>'"},
      {R"(%0:2 = "velocane.make_optional.table"(%ch, %t) : (!vevo.chain, !velocane.table) -> (!velocane.optional<!velocane.table>, !vevo.chain))",
       "'velocane.make_optional.table' op operand #0 must be a table type, but got "
       "'!vevo.chain'"},
      {R"(%0:2 = "velocane.make_optional.table"(%t, %ch) : (!velocane.table, !vevo.chain) -> (!velocane.optional<!velocane.table>, !velocane.table))",
       "'velocane.make_optional.table' op result #1 must be !vevo.chain type, but got "
       "'!velocane.table'"},
      {R"(%0 = "velocane.make_tuple.i1"(%i8) : (i8) -> tuple<>)",
       "'velocane.make_tuple.i1' op operand #0 must be variadic of 1-bit signless integer, but "
       "got 'i8'"},
      {R"(%0 = "velocane.make_tuple.str"(%s) : (!vevo.string) -> tuple<!velocane.scalar>)",
       "'velocane.make_tuple.str' op result #0 must be tuple with any combination of "
       "!vevo.string type values, but got 'tuple<!velocane.scalar>'"},
      {R"(%0 = "velocane.make_tuple.str"(%s) : (!vevo.string) -> !vevo.string)",
       "'velocane.make_tuple.str' op result #0 must be tuple with any combination of "
       "!vevo.string type values, but got '!vevo.string'"},
      {R"(%0 = "velocane.make_vector_or_scalar_of_column_name.from_scalar"(%cn) : (!velocane.column_name) -> !velocane.column_name)",
       "'velocane.make_vector_or_scalar_of_column_name.from_scalar' op result #0 must be vector "
       "or scalar of column name, but got '!velocane.column_name'"},
      {R"(%0 = "velocane.make_tuple_from_vector_or_scalar_of_column_name"(%cn) : (!velocane.column_name) -> tuple<>)",
       "'velocane.make_tuple_from_vector_or_scalar_of_column_name' op operand #0 must be vector "
       "or scalar of column name, but got '!velocane.column_name'"},
  }, Fn);
}

// A wrong number of operands is caught by MLIR's operand count traits, before the type constraints
// of the operation are looked at. A substring is enough here because the message also carries the
// operation name.
TEST_F(ValueOpsTest, OperandCountsAreCheckedByTheFramework) {
  EXPECT_THAT(ParseError(Fn(R"(%0 = "velocane.make_null_scalar.f64"(%f64) : (f64) -> !velocane.scalar)")),
              HasSubstr("requires zero operands"));
  EXPECT_THAT(ParseError(Fn(R"(%0 = "velocane.make_scalar.i64"() : () -> !velocane.scalar)")),
              HasSubstr("requires a single operand"));
}

// Builds a chain of constructors in C++, each fed by the one before: integer, scalar, column name
// element, column name, vector or scalar of column names, tuple. Calls that pass no result type
// exercise the custom builders, while the others name the type explicitly just to supply inputs.
TEST_F(ValueOpsTest, CustomBuildersSupplyTheirResultTypes) {
  mlir::OpBuilder b(&context_);
  mlir::Location loc = b.getUnknownLoc();
  // The owning reference destroys the module, and with it every operation built below, when the
  // test ends.
  mlir::OwningOpRef<mlir::ModuleOp> module = mlir::ModuleOp::create(loc);
  // Without an insertion point the builder would create operations that belong to no block, and
  // the verification and printing at the end would not see them.
  b.setInsertionPointToEnd(module->getBody());

  mlir::Value i64 = b.create<lumo::ConstantI64Op>(loc, b.getI64Type(), uint64_t{1});
  // No result type is passed, so the scalar type checked on the next line can come only from the
  // builder.
  auto scalar = b.create<MakeScalarIntOp>(loc, mlir::ValueRange{i64});
  EXPECT_TRUE(mlir::isa<ScalarType>(scalar.getType()));

  mlir::Value s =
      b.create<lumo::GetStringOp>(loc, vevo::compiler::StringType::get(&context_), "a");
  // The overload without operands must still give the vector-or-scalar type, here with an operand
  // count of 0 against 2 for the call after it.
  auto no_strings = b.create<MakeVectorOrScalarOfStrFromVectorOp>(loc);
  auto two_strings = b.create<MakeVectorOrScalarOfStrFromVectorOp>(loc, mlir::ValueRange{s, s});
  EXPECT_TRUE(mlir::isa<VectorOrScalarOfStrType>(no_strings.getType()));
  EXPECT_EQ(no_strings->getNumOperands(), 0u);
  EXPECT_EQ(two_strings->getNumOperands(), 2u);

  // The element type is given explicitly here, and the scalar operation converts to its single
  // result value when passed as the operand.
  mlir::Value element = b.create<MakeColumnNameElementFromScalarOp>(
      loc, ColumnNameElementType::get(&context_), scalar);
  mlir::Value name =
      b.create<MakeColumnNameFromScalarOp>(loc, ColumnNameType::get(&context_), element);
  mlir::Value names = b.create<MakeVectorOrScalarOfColumnNameFromVectorOp>(
      loc, VectorOrScalarOfColumnNameType::get(&context_), mlir::ValueRange{name});
  // The builder gives the empty tuple type even though the input was made from one name: the
  // length is not known from the operand's type, so the static type does not state it.
  auto tuple = b.create<MakeTupleFromVectorOrScalarOfColumnNameOp>(loc, mlir::ValueRange{names});
  EXPECT_EQ(tuple.getType(), b.getTupleType({}));

  // The builder must fill in the element type too: an optional of a table, not merely some
  // optional. Types are uniqued in the context, so equality with a freshly requested type is
  // exact.
  auto nullopt = b.create<MakeNulloptOfTable>(loc);
  EXPECT_EQ(nullopt.getType(), OptionalType::get(&context_, TableType::get(&context_)));

  // A conversion cast with no inputs can produce a value of any requested type. That yields a
  // chain, and below it a table, without the operations that normally create them.
  mlir::Value chain = b.create<mlir::UnrealizedConversionCastOp>(
                           loc, mlir::TypeRange{vevo::compiler::ChainType::get(&context_)},
                           mlir::ValueRange{})
                          .getResult(0);
  mlir::Value table = b.create<mlir::UnrealizedConversionCastOp>(
                           loc, mlir::TypeRange{TableType::get(&context_)}, mlir::ValueRange{})
                          .getResult(0);
  // The table comes first and the chain second, and the results follow the same order: the
  // optional, then the outgoing chain. The checks below pin both orders, since swapped operands
  // would fail verification.
  auto optional = b.create<MakeOptionalOfTable>(loc, table, chain);
  EXPECT_EQ(optional.getResult().getType(), nullopt.getType());
  EXPECT_EQ(optional.getOutChain().getType(), chain.getType());
  EXPECT_EQ(optional->getOperand(0), table);
  EXPECT_EQ(optional->getOperand(1), chain);

  // Builders do not verify what they create, so the whole module is verified once at the end. This
  // covers the constraints of each operation built above.
  EXPECT_TRUE(mlir::succeeded(mlir::verify(*module))) << diagnostics_.size();
  // The two results of the chained constructor print under their names.
  EXPECT_THAT(Print(*module), HasSubstr("%result, %outChain = \"velocane.make_optional.table\""));
}

TEST_F(ValueOpsTest, CseMergesEqualConstructorsAndCanonicalizeDropsUnused) {
  // %0 and %1 have the same operation and operand, so they can merge. %2 and %3 share the operand
  // %s but differ in operation name, so they must stay apart. %4 has no users and must disappear.
  // All of this depends on the constructors being declared free of side effects.
  auto module = ParseOk(R"(
    func.func @main(%x: f64, %s: !vevo.string) -> (!velocane.scalar, !velocane.scalar, !velocane.scalar, !velocane.scalar) {
      %0 = "velocane.make_scalar.f64"(%x) : (f64) -> !velocane.scalar
      %1 = "velocane.make_scalar.f64"(%x) : (f64) -> !velocane.scalar
      %2 = "velocane.make_scalar.str"(%s) : (!vevo.string) -> !velocane.scalar
      %3 = "velocane.make_scalar.binary"(%s) : (!vevo.string) -> !velocane.scalar
      %4 = "velocane.make_null_scalar.null"() : () -> !velocane.scalar
      return %0, %1, %2, %3 : !velocane.scalar, !velocane.scalar, !velocane.scalar, !velocane.scalar
    })");
  ASSERT_TRUE(module);
  ASSERT_TRUE(mlir::succeeded(CanonicalizeAndCse(*module)));

  // The function is the first operation in the module body. It is looked up after the passes have
  // run, so the walk below sees the rewritten body.
  auto func = mlir::cast<mlir::func::FuncOp>(module->getBody()->front());
  std::vector<std::string> names;
  // The terminator is left out, so the list holds just the constructors that survived, in block
  // order. Five went in and three remain: one f64 merged away and the unused null scalar removed.
  for (mlir::Operation& op : func.getBody().front().without_terminator())
    names.push_back(op.getName().getStringRef().str());
  EXPECT_EQ(names, (std::vector<std::string>{"velocane.make_scalar.f64", "velocane.make_scalar.str",
                                             "velocane.make_scalar.binary"}));
  mlir::Operation* ret = func.getBody().front().getTerminator();
  // Merging redirects the uses as well: the first two returned values are now one and the same
  // value, while the string and binary scalars remain different values.
  EXPECT_EQ(ret->getOperand(0), ret->getOperand(1));
  EXPECT_NE(ret->getOperand(2), ret->getOperand(3));
}

}  // namespace
}  // namespace velocane
