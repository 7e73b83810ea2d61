// Stream assignment of the operations of one function body.
#include "vevo_runtime/compiler/bef/stream_analysis.h"

#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vevo_runtime/compiler/bef/tests/bef_test_support.h"

namespace vevo::compiler {
namespace {

// Costs from an integer attribute "cost"; none without it.
class AttributeCostModel : public StreamAnalysis::CostModelInterface {
 public:
  std::optional<int64_t> GetOperationCost(mlir::Operation* op) const override {
    if (auto cost = op->getAttrOfType<mlir::IntegerAttr>("cost")) return cost.getInt();
    return std::nullopt;
  }
};

class StreamAnalysisTest : public vevo::testing::BefTest {
 protected:
  // Parses `text` and analyses its function @main.
  void Analyze(llvm::StringRef text, const StreamAnalysis::CostModelInterface* model = nullptr) {
    module_ = Parse(text);
    ASSERT_TRUE(module_);
    main_ = module_->lookupSymbol<mlir::func::FuncOp>("main");
    ASSERT_TRUE(main_);
    analysis_.emplace(main_, model);
  }

  // The stream id of the operation named "vevo.<name>".
  int32_t StreamOf(llvm::StringRef name) {
    mlir::Operation* found = nullptr;
    for (mlir::Operation& op : main_.getBody().front())
      if (op.getName().getStringRef() == ("vevo." + name).str()) found = &op;
    EXPECT_NE(found, nullptr) << name.str();
    return found ? analysis_->GetStream(found).id() : -100;
  }

  int32_t RootStream() { return analysis_->GetRootStream().id(); }

  mlir::OwningOpRef<mlir::ModuleOp> module_;
  mlir::func::FuncOp main_;
  std::optional<StreamAnalysis> analysis_;
};

TEST_F(StreamAnalysisTest, StraightChainIsOneStream) {
  Analyze(R"(
    func.func @main() {
      %a = "vevo.a"() : () -> i32
      %b = "vevo.b"(%a) : (i32) -> i32
      %c = "vevo.c"(%b) : (i32) -> i32
      "vevo.return"(%c) : (i32) -> ()
    })");
  EXPECT_EQ(StreamOf("a"), RootStream());
  EXPECT_EQ(StreamOf("b"), RootStream());
  EXPECT_EQ(StreamOf("c"), RootStream());
  EXPECT_EQ(StreamOf("return"), RootStream());
  const Stream& root = analysis_->GetRootStream();
  EXPECT_EQ(root.parent_id(), -1);
  EXPECT_EQ(root.ops().size(), 4u);
  // Root (1) and four operations of cost 1.
  EXPECT_EQ(root.cost(), 5);
}

TEST_F(StreamAnalysisTest, IndependentChainsBecomeSiblingStreams) {
  Analyze(R"(
    func.func @main() {
      %a = "vevo.a"() : () -> i32
      %b = "vevo.b"() : () -> i32
      %a2 = "vevo.a2"(%a) : (i32) -> i32
      %b2 = "vevo.b2"(%b) : (i32) -> i32
      %r = "vevo.join"(%a2, %b2) : (i32, i32) -> i32
      "vevo.return"(%r) : (i32) -> ()
    })");
  // The chain through the first operand of the join continues the root.
  EXPECT_EQ(StreamOf("a"), RootStream());
  EXPECT_EQ(StreamOf("a2"), RootStream());
  EXPECT_EQ(StreamOf("join"), RootStream());
  EXPECT_EQ(StreamOf("return"), RootStream());
  int32_t side = StreamOf("b");
  EXPECT_NE(side, RootStream());
  EXPECT_EQ(StreamOf("b2"), side);

  const Stream& root = analysis_->GetRootStream();
  llvm::ArrayRef<const Stream*> children = root.GetChildStreams(nullptr);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0]->id(), side);
  EXPECT_EQ(children[0]->parent_id(), RootStream());
  EXPECT_EQ(children[0]->parent_op(), nullptr);
}

TEST_F(StreamAnalysisTest, ThresholdFoldsSmallSiblings) {
  AttributeCostModel model;
  Analyze(R"(
    func.func @main() attributes {vevo.cost_threshold = 10 : i64} {
      %a = "vevo.a"() {cost = 6 : i64} : () -> i32
      %b = "vevo.b"() {cost = 7 : i64} : () -> i32
      %d = "vevo.d"() {cost = 4 : i64} : () -> i32
      %c = "vevo.c"() {cost = 20 : i64} : () -> i32
      "vevo.return"(%c) : (i32) -> ()
    })",
          &model);
  // b joins a while a's stream costs less than 10; d finds that stream full
  // (13), stays small and is finally folded into the continued stream.
  EXPECT_EQ(StreamOf("a"), StreamOf("b"));
  EXPECT_NE(StreamOf("a"), RootStream());
  EXPECT_EQ(StreamOf("c"), RootStream());
  EXPECT_EQ(StreamOf("d"), RootStream());
}

TEST_F(StreamAnalysisTest, ThresholdIsTheCostOfOperationsWithoutOne) {
  Analyze(R"(
    func.func @main() attributes {vevo.cost_threshold = 10 : i64} {
      %a = "vevo.a"() : () -> i32
      %b = "vevo.b"() : () -> i32
      "vevo.return"(%a, %b) : (i32, i32) -> ()
    })");
  // a and b cost 10 each, so neither is small: b keeps a stream of its own.
  EXPECT_EQ(StreamOf("a"), RootStream());
  EXPECT_NE(StreamOf("b"), RootStream());
}

TEST_F(StreamAnalysisTest, ReturnStreamIsPreferredOverAMoreExpensiveSibling) {
  AttributeCostModel model;
  Analyze(R"(
    func.func @main() {
      %x = "vevo.x"() {cost = 50 : i64} : () -> i32
      "vevo.return"() : () -> ()
    })",
          &model);
  EXPECT_EQ(StreamOf("return"), RootStream());
  EXPECT_NE(StreamOf("x"), RootStream());
}

constexpr const char* kInterDependent = R"(
  module attributes {vevo.merge_inter_dependent_streams = %s} {
    func.func @main() {
      %a = "vevo.a"() : () -> i32
      %b = "vevo.b"() : () -> %s
      %c = "vevo.c"(%a, %b) : (i32, %s) -> i32
      "vevo.return"(%c) : (i32) -> ()
    }
  })";

std::string InterDependent(const char* merge, const char* b_type) {
  std::string text = kInterDependent;
  for (const char* value : {merge, b_type, b_type}) text.replace(text.find("%s"), 2, value);
  return text;
}

TEST_F(StreamAnalysisTest, InterDependentStreamsMergeOnlyWhenAsked) {
  // b feeds c off the critical path: its stream depends on c's.
  Analyze(InterDependent("false", "i32"));
  EXPECT_NE(StreamOf("b"), RootStream());
  // The module's option applies to the function's block.
  Analyze(InterDependent("true", "i32"));
  EXPECT_EQ(StreamOf("b"), RootStream());
  // A chain operand orders, but is no data dependency.
  Analyze(InterDependent("true", "!vevo.chain"));
  EXPECT_NE(StreamOf("b"), RootStream());
}

TEST_F(StreamAnalysisTest, SameModuleGivesTheSameStreams) {
  const char* text = R"(
    module attributes {vevo.merge_inter_dependent_streams = true} {
      func.func @main(%x: i32) {
        %a = "vevo.a"(%x) : (i32) -> i32
        %b = "vevo.b"(%x) : (i32) -> i32
        %c = "vevo.c"(%x) : (i32) -> i32
        %d = "vevo.d"(%a, %b, %c) : (i32, i32, i32) -> i32
        %e = "vevo.e"(%b, %c) : (i32, i32) -> i32
        %f = "vevo.f"(%c, %a) : (i32, i32) -> i32
        "vevo.return"(%d, %e, %f) : (i32, i32, i32) -> ()
      }
    })";
  std::vector<std::vector<int32_t>> runs;
  for (int run = 0; run < 3; ++run) {
    Analyze(text);
    std::vector<int32_t> ids = {RootStream()};
    for (mlir::Operation& op : main_.getBody().front()) ids.push_back(analysis_->GetStream(&op).id());
    runs.push_back(ids);
  }
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

}  // namespace
}  // namespace vevo::compiler
