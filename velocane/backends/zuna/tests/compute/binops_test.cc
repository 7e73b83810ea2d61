/*
 * Exercises the binary operators at two levels: the kernels registered by name with the runtime,
 * and binopDatum, which computes one named operation on two operands. The registry test builds
 * each kernel name from an operator stem and an operand shape and looks it up. The value tests
 * feed zeros, infinities and NaN to binopDatum and count nulls, because a NaN result is stored as
 * a null while an infinity stays a value. The last tests pin refused operands and the exact names
 * that count as comparisons.
 */
#include "velocane/backends/zuna/compute/binops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <arrow/api.h>

#include "vevo_runtime/lib/runtime/host/kernel_registry.h"

namespace zunabe {
namespace {

std::shared_ptr<arrow::ChunkedArray> Doubles(const std::vector<double>& values) {
  arrow::DoubleBuilder builder;
  // EXPECT and not ASSERT: the fatal form returns without a value, which only a void function
  // allows.
  EXPECT_TRUE(builder.AppendValues(values).ok());
  return std::make_shared<arrow::ChunkedArray>(builder.Finish().ValueOrDie());
}

std::shared_ptr<arrow::ChunkedArray> Int64s(const std::vector<int64_t>& values) {
  arrow::Int64Builder builder;
  EXPECT_TRUE(builder.AppendValues(values).ok());
  return std::make_shared<arrow::ChunkedArray>(builder.Finish().ValueOrDie());
}

TEST(BinopKernels, RegistersAllNamesAndKeepsAnEarlierOne) {
  vevo::KernelRegistry registry;
  auto earlier = [](vevo::AsyncKernelFrame*) {};
  // Added before the registration, so that the lookup further down shows a taken name is left
  // alone. The plus turns the captureless lambda into a function pointer, which can be compared.
  registry.AddKernel("velocane.add.table.table", +earlier);
  RegisterZunaBinopKernels(registry);
  const std::vector<std::string> stems = {
      "add", "floordiv", "mod", "mul", "pow", "sub", "truediv", "radd", "rfloordiv", "rmod",
      "rmul", "rpow", "rsub", "rtruediv", "eq", "ge", "gt", "le", "lt", "ne", "and", "or", "xor"};
  const std::vector<std::string> shapes = {"vector.scalar", "vector.vector", "table.scalar",
                                           "table.vector", "table.table"};
  int found = 0;
  for (const auto& stem : stems) {
    for (const auto& shape : shapes) {
      const std::string name = "velocane." + stem + "." + shape;
      auto kernel = registry.GetKernel(name);
      ASSERT_TRUE(std::holds_alternative<vevo::AsyncKernelImplementation>(kernel)) << name;
      found += 1;
    }
  }
  // 23 stems times 5 shapes.
  EXPECT_EQ(found, 115);
  EXPECT_EQ(std::get<vevo::AsyncKernelImplementation>(registry.GetKernel("velocane.add.table.table")),
            +earlier);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(registry.GetKernel("velocane.not.table.table")));
}

TEST(BinopDatum, NaNResultsAreNullsAndInfinitiesValues) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    arrow::Datum left, right;
    int64_t nulls;
  };
  // "divide" gives NaN, inf and -inf, hence one null; a modulo by zero is NaN in all three rows.
  // "rsubtract" takes the left operand from the right one: inf - inf is NaN, while inf - 1 and inf
  // - 2 stay inf.
  const std::vector<Case> cases = {
      {"divide", Doubles({0.0, 1.0, -1.0}), Doubles({0.0, 0.0, 0.0}), 1},
      {"floordiv-unsafe", Int64s({0, 1, -1}), Int64s({0, 0, 0}), 1},
      {"modulo-unsafe", Int64s({0, 1, -1}), arrow::Datum(int64_t{0}), 3},
      {"add", Int64s({1, 2, 3}), arrow::Datum(std::nan("")), 3},
      {"rsubtract", Doubles({inf, 1.0, 2.0}), arrow::Datum(inf), 1},
  };
  for (const auto& c : cases) {
    auto result = binopDatum(c.name, c.left, c.right);
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.status().ToString();
    EXPECT_EQ((*result)->null_count(), c.nulls) << c.name;
    // Integer operands must end up as doubles too, since int64 has no infinity to hold 1 // 0.
    EXPECT_EQ((*result)->type()->id(), arrow::Type::DOUBLE) << c.name;
  }
  auto infinite = binopDatum("divide", Doubles({1.0}), Doubles({0.0}));
  ASSERT_TRUE(infinite.ok());
  EXPECT_EQ((*infinite)->null_count(), 0);
}

TEST(BinopDatum, RefusesOperandsOfTheWrongKindOrLength) {
  // A scalar is refused as the left operand; the cases above have it on the right only.
  EXPECT_FALSE(binopDatum("add", arrow::Datum(int64_t{1}), Int64s({1})).ok());
  auto unequal = binopDatum("add", Int64s({1, 2}), Int64s({1}));
  ASSERT_FALSE(unequal.ok());
  EXPECT_EQ(unequal.status().message(), "lengths of arguments are different");
}

TEST(BinopDatum, ComparisonNames) {
  for (const char* name : {"equal", "not_equal", "greater", "greater_equal", "less", "less_equal"}) {
    EXPECT_TRUE(is_comparison_op(name)) << name;
  }
  // The whole name has to match: neither the reflected form nor a trailing space is accepted.
  for (const char* name : {"and", "add", "requal", "equal ", ""}) {
    EXPECT_FALSE(is_comparison_op(name)) << name;
  }
}

}  // namespace
}  // namespace zunabe
