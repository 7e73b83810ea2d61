// The readable IR printer. Table operations are stood in for by unlisted
// `vevo.*` operations (the vevo dialect accepts them), which print by the
// same rules as the dialect's own.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velocane/ir/tests/ir_test_fixture.h"
#include "velocane/passes/print.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;

// Parses small MLIR modules, prints them with the readable printer and compares the text,
// sometimes whole and sometimes by substring. Readable has to run before Func or OpAt, because
// those two walk the module it leaves in module_. The expected strings fix how values are
// numbered, which operations get a line of their own, which are folded into their user's operand
// list, and which marker text appears for IR the printer does not handle. Single operations and
// values are also printed on their own, to compare with their form inside the function.
class PrintTest : public testing::IrTest {
 protected:
  // Returns an empty string when parsing fails, so a text comparison fails instead of a null
  // module being read. Each call replaces module_, so operations and values taken from an earlier
  // call must not be used afterwards.
  std::string Readable(const std::string& text) {
    module_ = ParseOk(text);
    return module_ ? ToString(*module_) : "";
  }

  // Counts the module's top-level operations from 0 without a bounds check, and the cast requires
  // the one found to be a function.
  mlir::func::FuncOp Func(int i = 0) {
    auto it = module_->getBody()->begin();
    std::advance(it, i);
    return mlir::cast<mlir::func::FuncOp>(*it);
  }

  // The i-th operation of the first function's entry block.
  mlir::Operation* OpAt(int i) {
    // The count covers operations that print no line, such as constants and name builders, so an
    // index here is not a line number in the printed text.
    auto it = Func().getBody().front().begin();
    std::advance(it, i);
    return &*it;
  }

  // Owns the parsed IR. Every operation or value the helpers hand out points into it.
  mlir::OwningOpRef<mlir::ModuleOp> module_;
};

// Builds the names 'a' and 'b' as a vector-or-scalar of column names %names.
constexpr const char* kNamesAB = R"(
    %a = "lumo.get_string"() {value = "a"} : () -> !vevo.string
    %b = "lumo.get_string"() {value = "b"} : () -> !vevo.string
    %sa = "velocane.make_scalar.str"(%a) : (!vevo.string) -> !velocane.scalar
    %sb = "velocane.make_scalar.str"(%b) : (!vevo.string) -> !velocane.scalar
    %ea = "velocane.make_column_name_element.from_scalar"(%sa) : (!velocane.scalar) -> !velocane.column_name_element
    %eb = "velocane.make_column_name_element.from_scalar"(%sb) : (!velocane.scalar) -> !velocane.column_name_element
    %na = "velocane.make_column_name.from_scalar"(%ea) : (!velocane.column_name_element) -> !velocane.column_name
    %nb = "velocane.make_column_name.from_scalar"(%eb) : (!velocane.column_name_element) -> !velocane.column_name
    %names = "velocane.make_vector_or_scalar_of_column_name.from_vector"(%na, %nb) : (!velocane.column_name, !velocane.column_name) -> !velocane.vector_or_scalar_of_column_name
)";

// The names come from kNamesAB as nine operations, yet the printed function has only the project
// line and the return, since the whole name list is folded into the operand.
TEST_F(PrintTest, ProjectionExample) {
  std::string text = Readable(std::string(R"(
  func.func @main(%t: !velocane.table, %c: !vevo.chain) -> (!velocane.table, !vevo.chain) {)") +
                              kNamesAB + R"(
    %r:2 = "vevo.project"(%t, %names, %c) : (!velocane.table, !velocane.vector_or_scalar_of_column_name, !vevo.chain) -> (!velocane.table, !vevo.chain)
    return %r#0, %r#1 : !velocane.table, !vevo.chain
  })");
  // The two arguments take numbers 0 and 1, so the projected table is %t2. The chain shows in the
  // signature but is left out of operands, results and the return.
  EXPECT_EQ(text,
            "func @main(%arg0: !table, %arg1: !vevo.chain) {\n"
            "  %t2 = project(%arg0, ['a', 'b'])\n"
            "  return(%t2)\n"
            "}");
  // kNamesAB fills indexes 0 to 8, which puts the projection at 9 and the builder of column name
  // 'a' at 6.
  mlir::Operation* project = OpAt(9);
  // The right-hand side alone drops the result names and the equals sign. The numbering stays that
  // of the whole function, even when one operation or value is printed.
  EXPECT_EQ(ToStringRHS(project), "project(%arg0, ['a', 'b'])");
  EXPECT_EQ(ToString(project), "%t2 = project(%arg0, ['a', 'b'])");
  EXPECT_EQ(ToString(project->getResult(0)), "%t2");
  EXPECT_EQ(ToString(project->getOperand(1)), "['a', 'b']");
  EXPECT_EQ(ToString(Func().getArgument(1)), "%arg1");
  EXPECT_EQ(ToStringColumnName(OpAt(6)->getResult(0)), "'a'");
  // An operation that is not printed shows its full name only.
  EXPECT_EQ(ToString(OpAt(6)), "velocane.make_column_name.from_scalar");
  // The cast selects the operation overload, as a bare nullptr could also match other pointer-like
  // types. A null operation prints a marker.
  EXPECT_EQ(ToString(static_cast<mlir::Operation*>(nullptr)), "<<NULL OPERATION>>");
}

TEST_F(PrintTest, NumberingSkipsChainsAndCountsArguments) {
  // With no arguments the first table result gets 0. The chain beside it takes no number, and an
  // operation without printed results has no left-hand side.
  EXPECT_EQ(Readable(R"(
  func.func @f() {
    %x:2 = "vevo.make"() : () -> (!velocane.table, !vevo.chain)
    "vevo.sink"(%x#0, %x#1) : (!velocane.table, !vevo.chain) -> ()
    return
  })"),
            "func @f() {\n  %t0 = make()\n  sink(%t0)\n  return()\n}");

  // A chain argument does use up a number, unlike a chain result. So the results start at 2: the
  // table is %t2, the chain is skipped, the metadata is %v3 and the next table is %t4. Tables get
  // the prefix t, other values v.
  EXPECT_EQ(Readable(R"(
  func.func @g(%t: !velocane.table, %c: !vevo.chain) {
    %x:3 = "vevo.two"(%t, %c) : (!velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain, !velocane.metadata)
    %y:2 = "vevo.one"(%x#0, %x#1) : (!velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
    return
  })"),
            "func @g(%arg0: !table, %arg1: !vevo.chain) {\n"
            "  %t2, %v3 = two(%arg0)\n"
            "  %t4 = one(%t2)\n"
            "  return()\n"
            "}");
}

TEST_F(PrintTest, ScalarsAndConstantsInline) {
  // The values sit at the edges of their types: 5000000000 does not fit in 32 bits, and the two
  // unsigned maxima would print as -1 if read as signed.
  std::string text = Readable(R"(
  func.func @f(%t: !velocane.table, %si: i64, %s: !vevo.string) {
    %m1 = "lumo.constant.i64"() {value = -1 : i64} : () -> i64
    %big = "lumo.constant.i64"() {value = 5000000000 : i64} : () -> i64
    %m7 = "lumo.constant.i32"() {value = -7 : i32} : () -> i32
    %yes = "lumo.constant.i1"() {value = true} : () -> i1
    %max = "lumo.constant.ui64"() {value = 18446744073709551615 : ui64} : () -> ui64
    %umax = "lumo.constant.ui32"() {value = 4294967295 : ui32} : () -> ui32
    %f = "lumo.constant.f64"() {value = 1.5 : f64} : () -> f64
    %f32 = "lumo.constant.f32"() {value = 1.5 : f32} : () -> f32
    %q = "lumo.get_string"() {value = "it's"} : () -> !vevo.string
    %s1 = "velocane.make_scalar.i64"(%m1) : (i64) -> !velocane.scalar
    %s2 = "velocane.make_scalar.timestamp_ns"(%big) : (i64) -> !velocane.scalar
    %s3 = "velocane.make_scalar.ui64"(%max) : (ui64) -> !velocane.scalar
    %s4 = "velocane.make_scalar.f64"(%f) : (f64) -> !velocane.scalar
    %s5 = "velocane.make_scalar.str"(%q) : (!vevo.string) -> !velocane.scalar
    %s6 = "velocane.make_null_scalar.null"() : () -> !velocane.scalar
    %s7 = "velocane.make_scalar.f32"(%f32) : (f32) -> !velocane.scalar
    %s8 = "velocane.make_scalar.i64"(%si) : (i64) -> !velocane.scalar
    "vevo.use"(%t, %m7, %yes, %umax, %big, %s) : (!velocane.table, i32, i1, ui32, i64, !vevo.string) -> ()
    "vevo.use"(%s1, %s2, %s3, %s4, %s5, %s6, %s7, %s8) : (!velocane.scalar, !velocane.scalar, !velocane.scalar, !velocane.scalar, !velocane.scalar, !velocane.scalar, !velocane.scalar, !velocane.scalar) -> ()
    return
  })");
  // Integer and string constants vanish into their users, while the float constants keep lines %v3
  // and %v4 even though the f64 scalar also prints its value inline. A scalar made from an
  // argument prints as the argument, so %s8 becomes %arg1. The quote inside 'it's' is not escaped,
  // and true prints as 1.
  EXPECT_EQ(text,
            "func @f(%arg0: !table, %arg1: i64, %arg2: !vevo.string) {\n"
            "  %v3 = constant.f64()\n"
            "  %v4 = constant.f32()\n"
            "  use(%arg0, -7, 1, 4294967295, 5000000000, %arg2)\n"
            "  use(-1, 5000000000, 18446744073709551615, 1.500000e+00, 'it's', None, "
            "<<UNSUPPORTED SCALAR: velocane.make_scalar.f32>>, %arg1)\n"
            "  return()\n"
            "}");
}

TEST_F(PrintTest, FloatSpecialValues) {
  // NaN and the infinities are given as hexadecimal bit patterns, the form MLIR's float literals
  // have for values without a decimal spelling.
  std::string text = Readable(R"(
  func.func @f() {
    %n = "lumo.constant.f64"() {value = 0x7FF8000000000000 : f64} : () -> f64
    %p = "lumo.constant.f64"() {value = 0x7FF0000000000000 : f64} : () -> f64
    %m = "lumo.constant.f64"() {value = 0xFFF0000000000000 : f64} : () -> f64
    %a = "lumo.constant.f64"() {value = -0.000125 : f64} : () -> f64
    %sn = "velocane.make_scalar.f64"(%n) : (f64) -> !velocane.scalar
    %sp = "velocane.make_scalar.f64"(%p) : (f64) -> !velocane.scalar
    %sm = "velocane.make_scalar.f64"(%m) : (f64) -> !velocane.scalar
    %sa = "velocane.make_scalar.f64"(%a) : (f64) -> !velocane.scalar
    "vevo.use"(%sn, %sp, %sm, %sa) : (!velocane.scalar, !velocane.scalar, !velocane.scalar, !velocane.scalar) -> ()
    return
  })");
  // Finite values use scientific notation with six digits after the point, so -0.000125 becomes
  // -1.250000e-04. Only the use line is matched, since the constants print lines of their own too.
  EXPECT_THAT(text, HasSubstr("use(nan, INF, -INF, -1.250000e-04)"));
}

TEST_F(PrintTest, NamesTuplesAndStrings) {
  std::string text = Readable(std::string(R"(
  func.func @f(%t: !velocane.table, %s: !vevo.string, %sc: !velocane.scalar) {)") +
                              kNamesAB + R"(
    %k = "lumo.constant.i64"() {value = 3 : i64} : () -> i64
    %sk = "velocane.make_scalar.i64"(%k) : (i64) -> !velocane.scalar
    %pair = "velocane.make_column_name_element.from_vector"(%sa, %sk) : (!velocane.scalar, !velocane.scalar) -> !velocane.column_name_element
    %tuple_label = "velocane.make_column_name.from_scalar"(%pair) : (!velocane.column_name_element) -> !velocane.column_name
    %two_level = "velocane.make_column_name.from_vector"(%ea, %eb) : (!velocane.column_name_element, !velocane.column_name_element) -> !velocane.column_name
    %one = "velocane.make_vector_or_scalar_of_column_name.from_scalar"(%na) : (!velocane.column_name) -> !velocane.vector_or_scalar_of_column_name
    %vs1 = "velocane.make_vector_or_scalar_of_str.from_scalar"(%a) : (!vevo.string) -> !velocane.vector_or_scalar_of_str
    %vs2 = "velocane.make_vector_or_scalar_of_str.from_vector"(%a, %s) : (!vevo.string, !vevo.string) -> !velocane.vector_or_scalar_of_str
    %tup = "velocane.make_tuple.str"(%a, %b) : (!vevo.string, !vevo.string) -> tuple<>
    %argel = "velocane.make_column_name_element.from_scalar"(%sc) : (!velocane.scalar) -> !velocane.column_name_element
    %argname = "velocane.make_column_name.from_scalar"(%argel) : (!velocane.column_name_element) -> !velocane.column_name
    "vevo.use"(%tuple_label, %two_level, %one, %names) : (!velocane.column_name, !velocane.column_name, !velocane.vector_or_scalar_of_column_name, !velocane.vector_or_scalar_of_column_name) -> ()
    "vevo.use"(%vs1, %vs2, %tup, %argname) : (!velocane.vector_or_scalar_of_str, !velocane.vector_or_scalar_of_str, tuple<>, !velocane.column_name) -> ()
    return
  })");
  // An element built from a vector is a tuple label and prints in parentheses, ('a', 3). A column
  // name built from several elements has no readable form and gives a marker. A list made from one
  // name prints without brackets, one made from a vector with them.
  EXPECT_THAT(text, HasSubstr("  use(('a', 3), <<UNSUPPORTED COLUMN_NAME: !velocane.column_name>>, "
                              "'a', ['a', 'b'])\n"));
  // Constants and arguments can mix inside one list, as in ['a', %arg1]. A string tuple prints in
  // brackets like a vector, and %arg2 shows through both the element and the column name wrapped
  // around it.
  EXPECT_THAT(text, HasSubstr("  use('a', ['a', %arg1], ['a', 'b'], %arg2)\n"));
}

TEST_F(PrintTest, OperationsWithoutALineAndPlaceholders) {
  std::string text = Readable(R"(
  func.func @f(%t: !velocane.table, %c: !vevo.chain, %m: !velocane.metadata, %p: !velocane.pyobj, %o: !velocane.read_csv_options, %g: !velocane.aggregate_options, %w: !velocane.write_parquet_options) {
    %x:2 = "vevo.iloc"(%t, %c) : (!velocane.table, !vevo.chain) -> (!velocane.scalar, !vevo.chain)
    %opt:2 = "velocane.make_optional.table"(%t, %c) : (!velocane.table, !vevo.chain) -> (!velocane.optional<!velocane.table>, !vevo.chain)
    "vevo.use"(%x#0, %opt#0) : (!velocane.scalar, !velocane.optional<!velocane.table>) -> ()
    return
  })");
  // The seven arguments take 0 to 6. The operation returning a scalar gets neither a line nor a
  // number, so the optional is %v7, and the scalar's use prints a marker naming its operation. The
  // optional has the prefix v although it holds a table.
  EXPECT_EQ(text,
            "func @f(%arg0: !table, %arg1: !vevo.chain, %arg2: !metadata, %arg3: !pyobj, "
            "%arg4: !read_csv_options, %arg5: !aggregate_options, %arg6: !write_parquet_options) {\n"
            "  %v7 = make_optional.table(%arg0)\n"
            "  use(<<UNSUPPORTED SCALAR: vevo.iloc>>, %v7)\n"
            "  return()\n"
            "}");
}

TEST_F(PrintTest, ModulesFunctionsAndNestedRegions) {
  std::string text = Readable(R"(
  func.func @one() {
    return
  }
  func.func @two(%t: !velocane.table) {
    "vevo.region"() ({
      %x:2 = "vevo.inner"(%t) : (!velocane.table) -> (!velocane.table, !vevo.chain)
      "vevo.yield"(%x#0) : (!velocane.table) -> ()
    }) : () -> ()
    return
  }
  func.func @three() {
    "vevo.br"() [^bb1] : () -> ()
  ^bb1:
    return
  })");
  // Functions follow one another with no separator. A region's body is not printed, only the
  // operation that holds it, and a function with more than one block is replaced as a whole by a
  // marker.
  EXPECT_EQ(text,
            "func @one() {\n  return()\n}"
            "func @two(%arg0: !table) {\n  region()\n  return()\n}"
            "<<UNSUPPORTED FUNCTION>>\n");

  // Goes from the second function's first operation into its region and takes the first operation
  // there.
  mlir::Operation* inner = &Func(1).getBody().front().front().getRegion(0).front().front();
  EXPECT_EQ(ToString(inner), "<<UNSUPPORTED OPERATION>>");
  EXPECT_EQ(ToString(inner->getResult(0)), "<<UNSUPPORTED VALUE>>");
  // A printer over the function has no name for it either.
  IRPrinter printer(Func(1));
  // This call must come before the next check: asking for the text of an unnamed value is what
  // records a name for it. The second result was never asked for, so it still has none.
  EXPECT_EQ(printer.ToString(inner->getResult(0)), "<<UNKNOWN VALUE: !velocane.table>>");
  EXPECT_TRUE(printer.hasValueName(inner->getResult(0)));  // remembered
  EXPECT_FALSE(printer.hasValueName(inner->getResult(1)));
}

}  // namespace
}  // namespace velocane
