// The optimisation pipeline: pass order, per-pass switches and option
// strings, and the pass factories' names and option handling.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lumo/lib/log.h"
#include "mlir/Pass/PassManager.h"
#include "velocane/ir/tests/ir_test_fixture.h"
#include "velocane/passes/tests/log_capture.h"
#include "velocane/lib/backend.h"
#include "velocane/passes/passes.h"
#include "velocane/passes/velocane_passes.h"

namespace velocane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Fills the backend parameter that AddVelocanePass and SetCallState require while having nothing
// to report: each metadata lookup gives a null pointer.
class NoMetadataBackend : public PassBackendInterface {
 public:
  std::shared_ptr<Metadata> GetMetadata(runa::AsyncValue*) const override { return nullptr; }
};

using testing::LogCapture;

// The pass arguments at the top level of the pipeline text nested under
// "func.func(...)", without their options.
std::vector<std::string> NestedPassNames(const std::string& pipeline) {
  // Reads only the first "func.func(" group. Text without one gives an empty list, whereas an
  // empty group, "func.func()", gives a single empty name.
  std::vector<std::string> names;
  size_t start = pipeline.find("func.func(");
  if (start == std::string::npos) return names;
  std::string current;
  int depth = 0;
  // The 10 is the length of "func.func(", so scanning starts at the first pass name. Depth counts
  // open braces, and text inside them is dropped, including commas and parentheses that would
  // otherwise end a name. For example, "func.func(cse,pushdown{verbose=1},join)" gives cse,
  // pushdown, join: the name stops growing at the brace and is stored at the next comma.
  for (size_t i = start + 10; i < pipeline.size(); ++i) {
    char c = pipeline[i];
    if (c == '{') ++depth;
    else if (c == '}') --depth;
    else if (depth == 0 && (c == ',' || c == ')')) {
      names.push_back(current);
      current.clear();
      // The first closing parenthesis outside braces ends the group, so whatever follows in the
      // pipeline text is not taken for a pass name.
      if (c == ')') break;
    } else if (depth == 0) {
      current += c;
    }
  }
  return names;
}

// backend_ is declared before pm_ and so is destroyed after it, which keeps the backend alive as
// long as the passes that were added with it.
class PipelineTest : public testing::IrTest {
 protected:
  // Explicit nesting means the pass manager never inserts a nested manager by itself, so the
  // func.func group that NestedPassNames looks for has to come from AddVelocanePass.
  PipelineTest()
      : pm_(&context_, mlir::PassManager::getAnyOpAnchorName(),
            mlir::OpPassManager::Nesting::Explicit) {}

  // Adds to the fixture's one pass manager. A test that builds more than one pipeline needs a
  // separate manager for each, or the passes would pile up in the same text.
  mlir::LogicalResult Add(const VelocaneCompileOptions& options) {
    return AddVelocanePass(pm_, options, {}, backend_);
  }

  std::string PipelineText() {
    std::string text;
    llvm::raw_string_ostream os(text);
    pm_.printAsTextualPipeline(os);
    return text;
  }

  // Holds an entry for the named pass alone, so the other passes keep their default switches.
  static VelocaneCompileOptions With(const std::string& pass, bool enabled,
                                     const std::string& options = "") {
    VelocaneCompileOptions compile;
    compile.pass_options[pass] = PassOptions{enabled, options};
    return compile;
  }

  NoMetadataBackend backend_;
  mlir::PassManager pm_;
};

TEST_F(PipelineTest, DefaultOrderLeavesBinop2Out) {
  ASSERT_TRUE(mlir::succeeded(Add(VelocaneCompileOptions())));
  EXPECT_THAT(NestedPassNames(PipelineText()),
              ElementsAre("canonicalize", "cse", "groupby", "join", "mv_projection",
                          "add_projection_groupby_agg", "add_projection_groupby_select_agg",
                          "pushdown", "pattern_rewrite", "canonicalize", "cse"));
  // NestedPassNames strips options, so the default pattern list is checked against the raw text.
  EXPECT_THAT(PipelineText(), HasSubstr(std::string("pattern_rewrite{") +
                                        kDefaultPatternRewriteOptions + "}"));
}

TEST_F(PipelineTest, Binop2SwitchedOnComesBeforePushdown) {
  ASSERT_TRUE(mlir::succeeded(Add(With("binop2", true))));
  EXPECT_THAT(NestedPassNames(PipelineText()),
              ElementsAre("canonicalize", "cse", "groupby", "join", "mv_projection",
                          "add_projection_groupby_agg", "add_projection_groupby_select_agg",
                          "binop2", "pushdown", "pattern_rewrite", "canonicalize", "cse"));
}

TEST_F(PipelineTest, OverridesSwitchRowsAndIgnoreOtherNames) {
  VelocaneCompileOptions options = With("groupby", false);  // a fresh PassOptions
  // Arbitrary option text for join neither fails construction nor removes the pass.
  options.pass_options["join"] = PassOptions{true, "any text at all"};
  // Default-built entries for canonicalize and cse must leave both pairs in place, at the start
  // and at the end of the list.
  options.pass_options["canonicalize"] = PassOptions{};
  options.pass_options["cse"] = PassOptions{};
  options.pass_options["no_such_pass"] = PassOptions{true, "x"};
  ASSERT_TRUE(mlir::succeeded(Add(options)));
  EXPECT_THAT(NestedPassNames(PipelineText()),
              ElementsAre("canonicalize", "cse", "join", "mv_projection",
                          "add_projection_groupby_agg", "add_projection_groupby_select_agg",
                          "pushdown", "pattern_rewrite", "canonicalize", "cse"));
}

// The option key is "pat", while the pass prints as "pattern_rewrite". The closing brace right
// after the single pattern shows that nothing from the default list was kept.
TEST_F(PipelineTest, PatternOptionsReplaceTheDefaultListWhole) {
  ASSERT_TRUE(mlir::succeeded(Add(With("pat", true, "enable=SortResetIndexPat"))));
  EXPECT_THAT(PipelineText(), HasSubstr("pattern_rewrite{enable=SortResetIndexPat}"));

  // An empty option string counts as not given and brings the default list back. This needs its
  // own manager because pm_ already holds the first pipeline.
  mlir::PassManager with_empty(&context_, mlir::PassManager::getAnyOpAnchorName(),
                               mlir::OpPassManager::Nesting::Explicit);
  ASSERT_TRUE(mlir::succeeded(AddVelocanePass(with_empty, With("pat", true, ""), {}, backend_)));
  std::string text;
  llvm::raw_string_ostream os(text);
  with_empty.printAsTextualPipeline(os);
  EXPECT_THAT(text, HasSubstr(kDefaultPatternRewriteOptions));
}

TEST_F(PipelineTest, RejectedPassOptionsFailTheConstruction) {
  struct Case {
    const char* pass;
    const char* options;
    const char* log;
  };
  // The first three rows are a key with no value, a value that is not a number, and an empty item
  // between commas. The last row is a key the pattern pass does not know. The logged name is the
  // key from pass_options, hence 'pat' and not "pattern_rewrite".
  const Case cases[] = {
      {"pushdown", "verbose", "Failed to create pass('pushdown')\n"},
      {"pushdown", "verbose=x", "Failed to create pass('pushdown')\n"},
      {"pushdown", "a=1,,b=2", "Failed to create pass('pushdown')\n"},
      {"pat", "no_such_option=1", "Failed to create pass('pat')\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pass) + ": " + c.options);
    mlir::PassManager pm(&context_, mlir::PassManager::getAnyOpAnchorName(),
                         mlir::OpPassManager::Nesting::Explicit);
    // A new capture for each case keeps a message from an earlier case from satisfying this check.
    LogCapture log;
    EXPECT_TRUE(mlir::failed(AddVelocanePass(pm, With(c.pass, true, c.options), {}, backend_)));
    EXPECT_THAT(log.text(), HasSubstr(c.log));
  }
  LogCapture log;
  ASSERT_TRUE(mlir::succeeded(Add(With("pushdown", true, "verbose=2,merge=true,proj=on"))));
  EXPECT_THAT(log.text(), Not(HasSubstr("Failed")));
}

// The block starts with four operations. The two make_scalar operations have the same operand and
// merge into one, and the unused string is dropped, leaving one make_scalar and the return. The
// count of 2 includes that return.
TEST_F(PipelineTest, DefaultPipelineRunsAndOnlyCleansUp) {
  auto module = ParseOk(R"(
    func.func @main(%x: f64) -> !velocane.scalar {
      %0 = "velocane.make_scalar.f64"(%x) : (f64) -> !velocane.scalar
      %1 = "velocane.make_scalar.f64"(%x) : (f64) -> !velocane.scalar
      %unused = "lumo.get_string"() {value = "u"} : () -> !vevo.string
      return %1 : !velocane.scalar
    })");
  ASSERT_TRUE(module);
  ASSERT_TRUE(mlir::succeeded(Add(VelocaneCompileOptions())));
  ASSERT_TRUE(mlir::succeeded(pm_.run(*module)));
  auto func = mlir::cast<mlir::func::FuncOp>(module->getBody()->front());
  EXPECT_EQ(std::distance(func.getBody().front().begin(), func.getBody().front().end()), 2);
}

TEST(PassFactoriesTest, NamesArgumentsAndDescriptions) {
  struct Case {
    std::unique_ptr<mlir::Pass> pass;
    const char* name;
    const char* argument;
    const char* description_start;
  };
  // Row order matters: the checks after the loop pick passes by position, with pushdown at index 6
  // and binop2 at index 0. A row inserted above pushdown shifts that index.
  Case cases[] = {
      {CreateBinop2Pass(), "Binop2Pass", "binop2", "When the binary operator is executed"},
      {CreateMultiGroupbyPass(), "MultiGroupbyPass", "groupby",
       "If there are some df.groupby([key_cols])[col].agg('func')"},
      {CreateExchangeJoinPass(), "ExchangeJoinPass", "join",
       "Reorder joins to reduce the size of intermediate table."},
      {CreateMoveProjectionPass(), "MoveProjectionPass", "mv_projection",
       "When projecting some columns from a DataFrame"},
      {CreateAddProjectionGroupbyAggPass(), "AddProjectionGroupbyAggPass",
       "add_projection_groupby_agg", "Add projection before groupby_agg if columns"},
      {CreateAddProjectionGroupbySelectAggPass(), "AddProjectionGroupbySelectAggPass",
       "add_projection_groupby_select_agg", "Add projection before groupby_select_agg;"},
      {CreatePushdownPass(""), "PushdownPass", "pushdown", "pushdown pass"},
      {CreatePatternRewritePass(), "PatternRewritePass", "pattern_rewrite",
       "Created by Table-driven Declarative Rewrite Rule"},
  };
  for (Case& c : cases) {
    ASSERT_TRUE(c.pass) << c.name;
    EXPECT_EQ(c.pass->getName(), c.name);
    EXPECT_EQ(c.pass->getArgument(), c.argument);
    EXPECT_TRUE(c.pass->getDescription().starts_with(c.description_start)) << c.name;
  }
  // Only the pushdown pass is tied to func.func.
  EXPECT_EQ(cases[6].pass->getOpName(), std::optional<llvm::StringRef>("func.func"));
  // An empty op name means the pass is not bound to one operation type.
  EXPECT_EQ(cases[0].pass->getOpName(), std::nullopt);
}

TEST(PassFactoriesTest, PushdownOptionsAndCallState) {
  LogCapture log;
  EXPECT_TRUE(CreatePushdownPass(""));
  // A negative number, an upper-case boolean and an unknown key are all accepted.
  EXPECT_TRUE(CreatePushdownPass("verbose=-3,merge=TRUE,proj=source,other=1"));
  EXPECT_FALSE(CreatePushdownPass("verbose"));
  // Trailing characters after the digits are rejected, not ignored, and 99999999999 is refused
  // because it exceeds the 32-bit maximum of 2147483647.
  EXPECT_FALSE(CreatePushdownPass("verbose=1x"));
  EXPECT_FALSE(CreatePushdownPass("verbose=99999999999"));
  // The capture spans all the calls above, but the newline directly after "verbose" ties this
  // match to the bare key, since the other rejected strings continue with "=".
  EXPECT_THAT(log.text(), HasSubstr("Failed to parse options: verbose\n"));

  // Each pass below is a temporary that lives until its full statement ends, long enough for
  // SetCallState to use the reference.
  NoMetadataBackend backend;
  // The passes that read the real inputs take the call state; the others refuse it.
  EXPECT_TRUE(SetCallState(*CreatePushdownPass("proj=off"), {}, backend));
  EXPECT_TRUE(SetCallState(*CreateMultiGroupbyPass(), {}, backend));
  EXPECT_TRUE(SetCallState(*CreateExchangeJoinPass(), {}, backend));
  EXPECT_FALSE(SetCallState(*CreateMoveProjectionPass(), {}, backend));
  EXPECT_FALSE(SetCallState(*CreatePatternRewritePass(), {}, backend));
}

}  // namespace
}  // namespace velocane
