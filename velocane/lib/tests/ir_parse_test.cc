#include "velocane/lib/ir_parse.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Parser/Parser.h"
#include "vevo_runtime/compiler/tests/mlir_test_context.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(TextNesting, EveryBracketCountsUpToTheLimit) {
  constexpr int kLimit = 40;
  for (const char* pair : {"{}", "[]", "()", "<>"}) {
    const std::string open(1, pair[0]);
    const std::string close(1, pair[1]);
    SCOPED_TRACE(pair);
    EXPECT_TRUE(CheckTextNesting(Repeat(open, kLimit) + Repeat(close, kLimit), kLimit).ok());
    // Closed brackets free their level again.
    EXPECT_TRUE(CheckTextNesting(Repeat(open + close, 3 * kLimit), kLimit).ok());
    EXPECT_FALSE(CheckTextNesting(Repeat(open, kLimit + 1), kLimit).ok());
  }
  // Kinds add up.
  EXPECT_FALSE(CheckTextNesting(Repeat("{", 20) + Repeat("[", 10) + Repeat("(", 6) + Repeat("<", 5), kLimit).ok());
}

TEST(TextNesting, WhatIsNoBracket) {
  constexpr int kLimit = 10;
  const std::string deep = Repeat("[", kLimit + 1);
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"\"" + deep + "\"", true},
      {"\"\\\"" + deep + "\"", true},   // an escaped quote does not end the string
      {"\"\\\\\"" + deep, false},       // an escaped backslash does
      {"// " + deep + "\n[]", true},
      {"// x\n" + deep, false},
      // Arrows and comparisons close nothing.
      {Repeat("<", kLimit) + "->" + "<", false},
      {Repeat("(", kLimit) + "d0 >= 0" + "(", false},
      {Repeat("(", kLimit - 1) + "d0 <= 0" + "(", true},
      // A closing bracket of another kind closes nothing.
      {Repeat("[", kLimit) + ")}>" + "[", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckTextNesting(c.text, kLimit).ok(), c.ok) << c.text;
}

TEST(TextNesting, TheErrorNamesTheLine) {
  Status status = CheckTextNesting("module {\n\"{\"\n" + Repeat("[", 5), 3);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message(), "the IR nests more than 3 levels deep (line 3)");
}

class ModuleNestingTest : public vevo::testing::MlirContextTest<mlir::func::FuncDialect> {
 protected:
  // A module whose function takes a tuple `levels` deep, spelt with one alias per level so
  // that the text itself stays flat.
  mlir::OwningOpRef<mlir::ModuleOp> ParseAliasedTuple(int levels) {
    std::string text = "!t1 = tuple<i32>\n";
    for (int i = 2; i <= levels; ++i) {
      text += "!t" + std::to_string(i) + " = tuple<!t" + std::to_string(i - 1) + ">\n";
    }
    text += "func.func private @f(!t" + std::to_string(levels) + ")\n";
    mlir::ParserConfig config(&context_, /*verifyAfterParse=*/false);
    auto module = mlir::parseSourceString<mlir::ModuleOp>(text, config);
    EXPECT_TRUE(CheckTextNesting(text, 3).ok());
    return module;
  }
};

TEST_F(ModuleNestingTest, AliasesCannotHideTheHeightOfAType) {
  // tuple levels, i32, the function type, its type attribute and the dictionary.
  constexpr int kLimit = 50;
  auto fits = ParseAliasedTuple(kLimit - 4);
  ASSERT_TRUE(fits);
  EXPECT_TRUE(CheckModuleNesting(*fits, kLimit).ok());
  auto too_high = ParseAliasedTuple(kLimit - 3);
  ASSERT_TRUE(too_high);
  Status status = CheckModuleNesting(*too_high, kLimit);
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.message(), HasSubstr("of 'func.func' nests more than 50 levels deep"));
}

TEST_F(ModuleNestingTest, AVeryDeepTypeIsRefusedWithoutDeepRecursion) {
  auto module = ParseAliasedTuple(20000);
  ASSERT_TRUE(module);
  EXPECT_FALSE(CheckModuleNesting(*module).ok());
}

TEST_F(ModuleNestingTest, SharedElementsAreMeasuredOnceAndCountedAtEveryUse) {
  // Each alias holds the previous one twice: 2^levels elements written out from a short text.
  auto parse = [&](int levels) {
    std::string text = "#a1 = [1, 1]\n";
    for (int i = 2; i <= levels; ++i) {
      const std::string previous = "#a" + std::to_string(i - 1);
      text += "#a" + std::to_string(i) + " = [" + previous + ", " + previous + "]\n";
    }
    text += "func.func private @f() attributes {x = #a" + std::to_string(levels) + "}\n";
    mlir::ParserConfig config(&context_, /*verifyAfterParse=*/false);
    return mlir::parseSourceString<mlir::ModuleOp>(text, config);
  };
  auto fits = parse(16);
  ASSERT_TRUE(fits);
  EXPECT_TRUE(CheckModuleNesting(*fits).ok());
  auto too_big = parse(60);
  ASSERT_TRUE(too_big);
  Status status = CheckModuleNesting(*too_big);
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(status.message(), HasSubstr("elements written out"));
}

}  // namespace
}  // namespace velocane
