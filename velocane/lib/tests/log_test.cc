// The level-4 log lines of the table model (framework log). The threshold is read once per process, so each
// case runs this binary again as a child with LUMO_LOG_LEVEL set.
#include "lumo/lib/log.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runa/platform/tests/child_process.h"
#include "velocane/lib/basic_kernels.h"
#include "velocane/lib/column_name_compare.h"
#include "velocane/lib/metadata/join.h"
#include "velocane/lib/tests/test_names.h"

namespace velocane {
namespace {

using namespace velocane::testing;  // NOLINT

// The child's standard error.
std::string RunChild(const std::string& level) {
  // The child is limited to LogChild.Lines, so LogTest.LevelFourLines does not run again inside it
  // and start further children.
  runa::testing::ChildOutput child = runa::testing::RunSelf("LogChild.Lines", {{"LUMO_LOG_LEVEL", level}});
  EXPECT_EQ(child.exit_code, 0) << child.out << child.err;
  return child.err;
}

// Makes the calls whose log lines LogTest.LevelFourLines looks for and drops their results. The
// right key 'z' is absent from the right table, which leads JoinMetadata into its two
// invalid-parameter lines.
TEST(LogChild, Lines) {
  // GTEST_SKIP returns from the body, so an ordinary run of the binary makes none of the calls
  // below.
  if (!runa::testing::IsChild()) GTEST_SKIP() << "runs in a child process";
  (void)internal::visitScalar(std::make_shared<I8Scalar>(1), [](const auto&) { return Status::OK(); });
  // The literal is split because a hex escape takes in every hex digit after it: "\x01b" would be
  // the single character 0x1b.
  const auto left = Meta(Names({N("a\x01" "b"), N("k")}));
  const auto right = Meta(Names({N("k")}));
  (void)JoinMetadata(left, right, "inner", {}, Names({N("k")}), Names({N("z")}), false, false, "_x", "_y");
  (void)MakeJoinPlan(left, right, JoinType::Inner, Names({N("k")}), Names({N("k")}), "_x", "_y", false);
  (void)make_tuple_i1(std::vector<bool>{true});
  (void)make_tuple_str(std::vector<std::string>{"a"});
  (void)make_vector_or_scalar_from_scalar(std::string("a"));
  (void)make_vector_or_scalar_from_vector<std::string>(std::vector<std::string>{"a"});
}

TEST(LogTest, LevelFourLines) {
  const std::string lines = RunChild("4");
  for (const std::string expected : {
           "visitScalar not implemented type: int8\n",
           "JoinMetadata left=data=['a\\x01b', 'k'],index=[Null]\n",
           "JoinMetadata right=data=['k'],index=[Null]\n",
           "JoinMetadata on=[]\n",
           "JoinMetadata leftOn=['k']\n",
           "JoinMetadata rightOn=['z']\n",
           "CheckJoinParams right keys not found in right table\n",
           "JoinMetadata invalid join params\n",
           "MakeJoinPlan name='a\\x01b' keyPos=-1\n",
           "MakeJoinPlan name='k' keyPos=0\n",
           "make_tuple_i1\n",
           "make_tuple_str\n",
           "make_vector_or_scalar_from_scalar\n",
           "make_vector_or_scalar_from_vector\n",
       }) {
    // Looks for presence alone; order, repeats and extra lines do not matter here.
    EXPECT_NE(lines.find(expected), std::string::npos) << expected << "in:\n" << lines;
  }
  // One level lower the whole error stream must be empty, so any other output there fails too.
  EXPECT_EQ(RunChild("3"), "");
}

}  // namespace
}  // namespace velocane
