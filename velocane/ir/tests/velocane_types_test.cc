// Parsing and printing of the `velocane` dialect's types, and the dialect's
// refusals (unknown mnemonics, attributes, unregistered operations).
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mlir/AsmParser/AsmParser.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/Parser/Parser.h"
#include "velocane/ir/VelocaneDialect.h"
#include "velocane/ir/VelocaneTypes.h"
#include "vevo_runtime/compiler/VevoDialect.h"
#include "vevo_runtime/compiler/VevoTypes.h"
#include "vevo_runtime/compiler/tests/mlir_test_context.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Both dialects are needed in the context: the cases nest !vevo.string inside velocane types, and
// a type of a dialect that is not there would not parse.
class VelocaneTypesTest : public vevo::testing::MlirContextTest<vevo::compiler::VEVODialect, VelocaneDialect> {
 protected:
  // Gives a null type when the text is refused; the reason then lands in diagnostics_, which the
  // tests read.
  mlir::Type Parse(llvm::StringRef text) { return mlir::parseType(text, &context_); }
};

TEST_F(VelocaneTypesTest, EveryTypeParsesToItsClassAndPrintsBack) {
  mlir::MLIRContext* ctx = &context_;
  mlir::Type string_type = vevo::compiler::StringType::get(ctx);
  mlir::Type table = TableType::get(ctx);
  struct Case {
    const char* text;
    mlir::Type expected;
    const char* name;  // MLIR's name of the type kind
  };
  // The optional cases show that its element can be a type of another dialect, a builtin integer
  // or another optional. Each expected type is built through the C++ getter, independently of the
  // parser.
  const Case cases[] = {
      {"!velocane.column_name", ColumnNameType::get(ctx), "velocane.column_name"},
      {"!velocane.column_name_element", ColumnNameElementType::get(ctx),
       "velocane.column_name_element"},
      {"!velocane.optional<!vevo.string>", OptionalType::get(ctx, string_type),
       "velocane.optional"},
      {"!velocane.optional<!velocane.table>", OptionalType::get(ctx, table), "velocane.optional"},
      {"!velocane.optional<!velocane.optional<!velocane.table>>",
       OptionalType::get(ctx, OptionalType::get(ctx, table)), "velocane.optional"},
      {"!velocane.optional<i64>", OptionalType::get(ctx, mlir::IntegerType::get(ctx, 64)),
       "velocane.optional"},
      {"!velocane.table", table, "velocane.table"},
      {"!velocane.scalar", ScalarType::get(ctx), "velocane.scalar"},
      {"!velocane.vector_or_scalar_of_column_name", VectorOrScalarOfColumnNameType::get(ctx),
       "velocane.vector_or_scalar_of_column_name"},
      {"!velocane.vector_or_scalar_of_scalar", VectorOrScalarOfScalarType::get(ctx),
       "velocane.vector_or_scalar_of_scalar"},
      {"!velocane.vector_or_scalar_of_str", VectorOrScalarOfStrType::get(ctx),
       "velocane.vector_or_scalar_of_str"},
      {"!velocane.metadata", MetadataType::get(ctx), "velocane.metadata"},
      {"!velocane.shape", ShapeType::get(ctx), "velocane.shape"},
      {"!velocane.read_csv_options", ReadCSVOptionsType::get(ctx), "velocane.read_csv_options"},
      {"!velocane.aggregate_options", AggregateOptionsType::get(ctx), "velocane.aggregate_options"},
      {"!velocane.write_parquet_options", WriteParquetOptionsType::get(ctx),
       "velocane.write_parquet_options"},
      {"!velocane.pyobj", PyObjType::get(ctx), "velocane.pyobj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    mlir::Type type = Parse(c.text);
    // The checks that follow call methods on the type, so a null result must stop the test first.
    ASSERT_TRUE(type) << (diagnostics_.empty() ? "" : diagnostics_.back());
    // Types are uniqued per context, so this comparison holds only if the parser asked for the
    // same class with the same parameters.
    EXPECT_EQ(type, c.expected);
    EXPECT_EQ(Print(type), c.text);
    // This name identifies the kind without parameters, so all four optional cases expect plain
    // "velocane.optional".
    EXPECT_EQ(type.getAbstractType().getName(), c.name);
  }
  EXPECT_THAT(diagnostics_, IsEmpty());
}

// Parsing the same text twice must give the same storage, whereas a different element type must
// give a different type.
TEST_F(VelocaneTypesTest, OptionalTypesAreUniquedByElementType) {
  mlir::Type first = Parse("!velocane.optional<!vevo.string>");
  mlir::Type second = Parse("!velocane.optional<!vevo.string>");
  mlir::Type of_table = Parse("!velocane.optional<!velocane.table>");
  ASSERT_TRUE(first && of_table);
  EXPECT_EQ(first.getAsOpaquePointer(), second.getAsOpaquePointer());
  EXPECT_NE(first, of_table);
  auto optional = mlir::dyn_cast<OptionalType>(first);
  ASSERT_TRUE(optional);
  // getType() on an optional returns its element type, not the optional itself.
  EXPECT_TRUE(mlir::isa<vevo::compiler::StringType>(optional.getType()));
  EXPECT_TRUE(mlir::isa<TableType>(mlir::cast<OptionalType>(of_table).getType()));
}

TEST_F(VelocaneTypesTest, ParseErrorsUseTheFrameworkWording) {
  struct Case {
    const char* text;
    std::vector<std::string> diagnostics;
  };
  // The expected texts are compared whole, including the double space in "unknown  type". For a
  // bad element inside an optional, two diagnostics are expected in order: first the inner type's
  // error, then the outer parameter's.
  const Case cases[] = {
      // Mnemonics are matched exactly and whole.
      {"!velocane.Table", {"unknown  type `Table` in dialect `velocane`"}},
      {"!velocane.tables", {"unknown  type `tables` in dialect `velocane`"}},
      {"!velocane.optional", {"expected '<'"}},
      {"!velocane.optional<i64, i32>", {"expected '>'"}},
      {"!velocane.optional<!velocane.nope>",
       {"unknown  type `nope` in dialect `velocane`",
        "failed to parse OptionalType parameter 'type' which is to be a `::mlir::Type`"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The fixture keeps collecting diagnostics, so without this the second case would also see
    // those of the first.
    diagnostics_.clear();
    EXPECT_FALSE(Parse(c.text));
    EXPECT_EQ(diagnostics_, c.diagnostics);
  }
}

TEST_F(VelocaneTypesTest, DialectHasNoAttributesAndNoUnknownOperations) {
  EXPECT_FALSE(mlir::parseAttribute("#velocane.table", &context_));
  ASSERT_EQ(diagnostics_.size(), 1u);
  EXPECT_THAT(diagnostics_[0], HasSubstr("dialect 'velocane' provides no attribute parsing hook"));

  // Cleared so that the count of one below refers to the second refusal alone.
  diagnostics_.clear();
  // The result type is valid on purpose, which leaves the unknown operation name as the one thing
  // to refuse.
  auto module = mlir::parseSourceString<mlir::ModuleOp>(
      R"("velocane.no_such_op"() : () -> !velocane.table)", &context_);
  EXPECT_FALSE(module);
  ASSERT_EQ(diagnostics_.size(), 1u);
  EXPECT_THAT(diagnostics_[0], HasSubstr("unregistered operation 'velocane.no_such_op'"));
}

TEST_F(VelocaneTypesTest, TypesRoundTripThroughAGenericModule) {
  // The operation name is unknown too, but it belongs to the vevo dialect, and the test relies on
  // that being accepted, unlike in velocane. This lets the types appear as results without any
  // real operation constraining them.
  const char* kText =
      "\"builtin.module\"() ({\n"
      "  %0:2 = \"vevo.unlisted\"() : () -> (!velocane.optional<!vevo.string>, "
      "!velocane.vector_or_scalar_of_str)\n"
      "}) : () -> ()\n";
  auto module = mlir::parseSourceString<mlir::ModuleOp>(kText, &context_);
  ASSERT_TRUE(module);
  std::string printed;
  llvm::raw_string_ostream os(printed);
  // The generic form prints the result types in full after the arrow, so the search text can match
  // them exactly as they were written.
  module->print(os, mlir::OpPrintingFlags().printGenericOpForm());
  EXPECT_THAT(printed, HasSubstr("(!velocane.optional<!vevo.string>, "
                                 "!velocane.vector_or_scalar_of_str)"));
  EXPECT_THAT(diagnostics_, IsEmpty());
}

}  // namespace
}  // namespace velocane
