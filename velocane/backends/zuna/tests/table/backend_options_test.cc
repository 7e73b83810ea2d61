/*
 * Tests the process-wide backend options: their defaults, the texts that SetBackendOptions accepts
 * or refuses, and their use in MakeGroupByAggregateOptions. The setter returns true on failure, so
 * success is checked with EXPECT_FALSE throughout. Since the record is shared by the process, a
 * fixture restores it around the cases that change it, and the log test changes it only in a child
 * process.
 */
#include "velocane/backends/zuna/table/backend_options.h"

#include <arrow/type.h>
#include <gtest/gtest.h>

#include "lumo/lib/log.h"
#include "runa/platform/tests/child_process.h"
#include "velocane/backends/zuna/groupby/groupby.h"

namespace zunabe {
namespace {

using Map = std::unordered_map<std::string, std::string>;

TEST(BackendOptionsTest, Defaults) {
  const BackendOptions options;
  EXPECT_EQ(options.block_size, -1);
  EXPECT_EQ(options.groupby_algo, -1);
  EXPECT_EQ(options.dictionary_rebuild_ratio, 100);
  // Unlike groupby_algo, which uses -1 for unset, this field is an optional, so unset means that
  // it holds no value.
  EXPECT_FALSE(options.join_algo.has_value());
  EXPECT_EQ(options.join_min_chunks_factor, -1.0f);
  EXPECT_EQ(options.prof_hz, 0.0);
  EXPECT_EQ(options.thread_policy, BackendOptions::ThreadPolicy::None);
  ASSERT_NE(options.null_column_type, nullptr);
  EXPECT_TRUE(options.null_column_type->Equals(arrow::float64()));
}

// The record is process-wide: each case starts from the defaults.
class SetBackendOptionsTest : public ::testing::Test {
 protected:
  // GetBackendOptions returns a reference to the shared record, so this assignment resets all
  // fields at once. TearDown repeats it to keep values from reaching later tests in the same
  // process.
  void SetUp() override { GetBackendOptions() = BackendOptions(); }
  void TearDown() override { GetBackendOptions() = BackendOptions(); }
};

TEST_F(SetBackendOptionsTest, AcceptedTexts) {
  EXPECT_FALSE(SetBackendOptions({}));
  // Number parsing skips leading blanks and stops at the first character that doesn't fit, so "
  // 12abc" gives 12 and "0.5x" gives 0.5.
  EXPECT_FALSE(SetBackendOptions({{"block_size", " 12abc"},
                                  {"groupby.algo", "SplitAndArrow"},
                                  {"join.algo", "zuna"},
                                  {"join.min_chunks_factor", "0.5x"},
                                  {"prof.hz", "2.5e9"},
                                  {"thread_policy", "NumCoreBindCpu"}}));
  const BackendOptions& options = GetBackendOptions();
  EXPECT_EQ(options.block_size, 12);
  EXPECT_EQ(options.groupby_algo, 7);
  EXPECT_EQ(options.join_algo, 2);
  EXPECT_EQ(options.join_min_chunks_factor, 0.5f);
  EXPECT_EQ(options.prof_hz, static_cast<double>(2.5e9f));
  EXPECT_EQ(options.thread_policy, BackendOptions::ThreadPolicy::NumCoreBindCpu);

  const std::pair<std::string, int> algos[] = {{"NoCardEst", 0}, {"Zuna", 4}, {"Arrow", 5},
                                              {"SplitAndZuna", 6}, {"Auto", 8}};
  for (const auto& [text, value] : algos) {
    EXPECT_FALSE(SetBackendOptions({{"groupby.algo", text}}));
    EXPECT_EQ(GetBackendOptions().groupby_algo, value);
  }
  // The lowest int32 value is accepted; 2147483648, one above the highest, is refused in the next
  // test.
  EXPECT_FALSE(SetBackendOptions({{"block_size", "-2147483648"}}));
  EXPECT_EQ(GetBackendOptions().block_size, -2147483648);
}

TEST_F(SetBackendOptionsTest, RefusedTextsLeaveTheField) {
  // Two fields first get values other than their defaults, so the checks at the end can tell a
  // field left alone from one reset to its default.
  ASSERT_FALSE(SetBackendOptions({{"block_size", "7"}, {"join.min_chunks_factor", "2"}}));
  // Algorithm names are case sensitive, and the two keys differ in style: groupby.algo takes
  // "Zuna" while join.algo takes "zuna". A number needs at least one digit and must fit its type;
  // 1e40 is beyond the float range, and nan and inf are refused although they parse as floats.
  const Map refused[] = {
      {{"groupby.algo", "auto"}},          {{"groupby.algo", "zuna"}},
      {{"join.algo", "Arrow"}},            {{"block_size", ""}},
      {{"block_size", "abc"}},             {{"block_size", "2147483648"}},
      {{"block_size", "99999999999999999999999"}},
      {{"join.min_chunks_factor", "x"}},   {{"join.min_chunks_factor", "1e40"}},
      {{"join.min_chunks_factor", "nan"}}, {{"prof.hz", "inf"}},
      {{"thread_policy", "bindcore"}},
  };
  for (const auto& map : refused) {
    SCOPED_TRACE(map.begin()->first + "=" + map.begin()->second);
    EXPECT_TRUE(SetBackendOptions(map));
  }
  const BackendOptions& options = GetBackendOptions();
  EXPECT_EQ(options.block_size, 7);
  EXPECT_EQ(options.groupby_algo, -1);
  EXPECT_FALSE(options.join_algo.has_value());
  EXPECT_EQ(options.join_min_chunks_factor, 2.0f);
  EXPECT_EQ(options.prof_hz, 0.0);
  EXPECT_EQ(options.thread_policy, BackendOptions::ThreadPolicy::None);
}

TEST_F(SetBackendOptionsTest, GroupByOptionsTakeTheStoredAlgorithm) {
  zuna::GroupByAggregateOptions options = MakeGroupByAggregateOptions(false, true);
  EXPECT_FALSE(options.dropna);
  EXPECT_TRUE(options.sort);
  // The stored algorithm is still -1 here, and that maps to Auto.
  EXPECT_EQ(options.algo, zuna::GroupByAggregateOptions::Auto);
  ASSERT_FALSE(SetBackendOptions({{"groupby.algo", "Arrow"}}));
  EXPECT_EQ(MakeGroupByAggregateOptions(true, false).algo, zuna::GroupByAggregateOptions::Arrow);
}

TEST_F(SetBackendOptionsTest, UnknownKeys) {
  // Keys must match exactly: a trailing blank or another letter case makes a key unknown.
  for (const char* key : {"profile.hz", "block_size ", "Thread_Policy", ""}) {
    EXPECT_TRUE(SetBackendOptions({{key, "1"}})) << key;
  }
}

TEST_F(SetBackendOptionsTest, OneBadEntryAppliesNothing) {
  // The map is unordered, so the bad entry may be visited before or after the good ones. Applying
  // entries while they are being checked could leave block_size at 3; all entries have to be
  // validated before the first write.
  const Map refused[] = {
      {{"block_size", "3"}, {"nope", "1"}, {"thread_policy", "Auto"}},
      {{"block_size", "3"}, {"groupby.algo", "bad"}, {"thread_policy", "Auto"}},
      {{"block_size", "x"}, {"groupby.algo", "Zuna"}, {"thread_policy", "Auto"}},
  };
  for (const auto& map : refused) {
    EXPECT_TRUE(SetBackendOptions(map));
    EXPECT_EQ(GetBackendOptions().block_size, -1);
    EXPECT_EQ(GetBackendOptions().groupby_algo, -1);
    EXPECT_EQ(GetBackendOptions().thread_policy, BackendOptions::ThreadPolicy::None);
  }
}

// Runs in a child with the framework threshold at 4: the lines the setters write.
TEST(BackendOptionsLogTest, LinesAtLevelFour) {
  // The test runs twice. The parent starts this binary again for this one test with the log level
  // set, then searches the child's stderr; the child skips this block and makes the calls below.
  if (!runa::testing::IsChild()) {
    auto child = runa::testing::RunSelf("BackendOptionsLogTest.LinesAtLevelFour",
                                        {{"LUMO_LOG_LEVEL", "4"}});
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    // Logged names and values differ from the input: the key prof.hz is written as profile.hz,
    // floats appear in scientific form, and groupby.algo shows the number 8 for Auto, while
    // join.algo keeps its text.
    for (const char* line : {"profile.hz=5.000000e-01", "join.min_chunks_factor=2.500000e-01",
                             "block_size=12", "groupby.algo=8", "join.algo=arrow",
                             "operator() thread_policy=BindCore",
                             "operator() Invalid groupby.algo: auto",
                             "operator() illegal thread_policy=x",
                             "SetBackendOptions unknown option: profile.hz",
                             "velocane/backends/zuna/backend_options"}) {
      EXPECT_NE(child.err.find(line), std::string::npos) << line << "\n" << child.err;
    }
    return;
  }
  // A failed expectation here gives the child a nonzero exit code, which the parent's check on
  // exit_code reports.
  EXPECT_FALSE(SetBackendOptions({{"prof.hz", "0.5"}}));
  EXPECT_FALSE(SetBackendOptions({{"join.min_chunks_factor", "0.25"}}));
  EXPECT_FALSE(SetBackendOptions({{"block_size", "12"}}));
  EXPECT_FALSE(SetBackendOptions({{"groupby.algo", "Auto"}}));
  EXPECT_FALSE(SetBackendOptions({{"join.algo", "arrow"}}));
  EXPECT_FALSE(SetBackendOptions({{"thread_policy", "BindCore"}}));
  EXPECT_TRUE(SetBackendOptions({{"groupby.algo", "auto"}}));
  EXPECT_TRUE(SetBackendOptions({{"thread_policy", "x"}}));
  EXPECT_TRUE(SetBackendOptions({{"profile.hz", "1"}}));
}

}  // namespace
}  // namespace zunabe
