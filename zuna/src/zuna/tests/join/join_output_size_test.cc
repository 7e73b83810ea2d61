/*
 * Checks the row count CountJoinOutput gives for a join, from the columns of both sides, the
 * positions of their key columns and the join type. Small inputs with known group sizes give the
 * expected numbers.
 */
#include "zuna/src/zuna/join/join_output_size.h"

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/json/from_string.h>

namespace zuna::internal {
namespace {

using JT = arrow::acero::JoinType;

// Dereferencing an Arrow result that holds an error ends the process, so malformed JSON stops the
// run here instead of failing one expectation.
std::shared_ptr<arrow::ChunkedArray> Chunked(const std::shared_ptr<arrow::DataType>& type,
                                             const std::vector<std::string>& chunks) {
  arrow::ArrayVector arrays;
  for (const auto& json : chunks) arrays.push_back(*arrow::json::ArrayFromJSONString(type, json));
  return *arrow::ChunkedArray::Make(std::move(arrays), type);
}

// Left keys 1 x3, 2, null, 4; right keys 1 x2, null x2, 3: pairs 3*2 (key 1) + 1*2 (nulls).
TEST(CountJoinOutputTest, MultipliesGroupSizesAndAddsUnmatchedRows) {
  const std::vector<std::shared_ptr<arrow::ChunkedArray>> left = {
      Chunked(arrow::int64(), {"[1, 2, 1]", "[null, 1, 4]"})};
  const std::vector<std::shared_ptr<arrow::ChunkedArray>> right = {
      Chunked(arrow::int64(), {"[null, 1]", "[3, 1, null]"})};
  // The 8 pairs are the base. Left keys 2 and 4 have no partner, so LEFT_OUTER adds 2; right key 3
  // adds 1 for RIGHT_OUTER; FULL_OUTER adds all 3. The semi and anti cases expect the row count of
  // the side they keep, 6 left and 5 right, not the number of rows that pass.
  const std::pair<JT, int64_t> cases[] = {
      {JT::INNER, 8},       {JT::LEFT_OUTER, 10}, {JT::RIGHT_OUTER, 9}, {JT::FULL_OUTER, 11},
      {JT::LEFT_SEMI, 6},   {JT::RIGHT_ANTI, 5},
  };
  for (const auto& [type, rows] : cases) {
    SCOPED_TRACE(arrow::acero::ToString(type));
    auto counted = CountJoinOutput(left, right, {0}, {0}, type);
    ASSERT_TRUE(counted.ok()) << counted.status().ToString();
    EXPECT_EQ(*counted, rows);
  }
}

TEST(CountJoinOutputTest, GroupsByEveryKeyColumn) {
  const std::vector<std::shared_ptr<arrow::ChunkedArray>> left = {
      Chunked(arrow::int64(), {"[1, 1, 1]"}), Chunked(arrow::utf8(), {R"(["a", "b", "a"])"})};
  const std::vector<std::shared_ptr<arrow::ChunkedArray>> right = {
      Chunked(arrow::utf8(), {R"(["a", "a", "c"])"}), Chunked(arrow::int64(), {"[1, 1, 1]"})};
  // Key positions pair up by their place in the lists: left 0 with right 1, left 1 with right 0.
  // The group (1, "a") has two rows on each side, giving 2 * 2 = 4; counting by the number alone
  // would give 9.
  auto counted = CountJoinOutput(left, right, {0, 1}, {1, 0}, JT::INNER);
  ASSERT_TRUE(counted.ok()) << counted.status().ToString();
  EXPECT_EQ(*counted, 4);
}

}  // namespace
}  // namespace zuna::internal
