/*
 * Checks that the grouper-based group-by yields the same groups, counts and sums with threads as
 * without, that serial runs number groups by first appearance, and that malformed calls are
 * refused. A successful call returns a struct array with one row per group, aggregates first and
 * the key fields, when asked for, after them. The variant with ids adds a uint32 array per
 * non-empty batch, whose values index rows of that struct. Threaded runs are not held to the
 * serial numbering, so they are compared by key text and repeated under several pool capacities.
 */
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/groupby/groupby_grouper.h"
#include "zuna/src/zuna/tests/column_test_util.h"
#include "zuna/src/zuna/tests/partition_test_util.h"

namespace zuna {
namespace {

using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;
namespace cp = arrow::compute;

std::vector<cp::Aggregate> CountAll() {
  // ALL counts null rows as well, so a group's count is its number of rows. The target is argument
  // column 0.
  return {{"hash_count", std::make_shared<cp::CountOptions>(cp::CountOptions::ALL), arrow::FieldRef(0), ""}};
}

// The cast is unchecked, so the datum must hold a struct array, as the group-by results here do.
std::shared_ptr<arrow::StructArray> AsStruct(const arrow::Datum& datum) {
  return std::static_pointer_cast<arrow::StructArray>(datum.make_array());
}

// Every row's group read through the id arrays, as "key -> count" of that group.
std::vector<std::string> RowGroups(const internal::GroupByAndGroupIds& result, int key_field) {
  const auto groups = AsStruct(result.first);
  std::vector<std::string> rows;
  for (const auto& ids : result.second) {
    const auto& typed = static_cast<const arrow::UInt32Array&>(*ids);
    for (int64_t r = 0; r < typed.length(); ++r) {
      // The id is a row number in the struct, so field 0 at that row is the count of the group
      // this input row fell in.
      const auto g = static_cast<int64_t>(typed.Value(r));
      rows.push_back(groups->field(key_field)->GetScalar(g).ValueOrDie()->ToString() + "->" +
                     groups->field(0)->GetScalar(g).ValueOrDie()->ToString());
    }
  }
  return rows;
}

TEST(GrouperGroupByTest, SerialGroupsFollowFirstAppearanceAndSkipEmptyBatches) {
  // The first chunk is empty and gets no id array, which is why two arrays come back for three
  // chunks.
  const auto keys = ChunkedFromJSON(arrow::utf8(), {"[]", R"(["b", null, "a"])", R"(["b", "a"])"});
  ASSERT_OK_AND_ASSIGN(auto result, internal::ComputeGroupByAggregateAndGroupId({keys}, {keys}, CountAll(), false,
                                                                                true, nullptr));
  const auto groups = AsStruct(result.first);
  EXPECT_EQ(groups->type()->ToString(), "struct<hash_count: int64, key_0: string>");
  EXPECT_TRUE(groups->field(0)->Equals(ArrayFromJSON(arrow::int64(), "[2, 1, 2]")));
  EXPECT_TRUE(groups->field(1)->Equals(ArrayFromJSON(arrow::utf8(), R"(["b", null, "a"])")));
  ASSERT_EQ(result.second.size(), 2u);
  // The first batch numbers b as 0, null as 1 and a as 2. The second batch reuses those numbers,
  // so b and a read 0 and 2, and the counts are 2, 1, 2.
  EXPECT_TRUE(result.second[0]->Equals(ArrayFromJSON(arrow::uint32(), "[0, 1, 2]")));
  EXPECT_TRUE(result.second[1]->Equals(ArrayFromJSON(arrow::uint32(), "[0, 2]")));

  ASSERT_OK_AND_ASSIGN(auto plain,
                       internal::ComputeGroupByAggregate({keys}, {keys}, CountAll(), false, true, nullptr));
  EXPECT_TRUE(plain.Equals(result.first));

  // Batches also end at the context's chunk size.
  cp::ExecContext small;
  // The three-row chunk is cut into 2 + 1 rows and the two-row chunk stays whole, which makes
  // three id arrays.
  small.set_exec_chunksize(2);
  ASSERT_OK_AND_ASSIGN(auto cut, internal::ComputeGroupByAggregateAndGroupId({keys}, {keys}, CountAll(), false,
                                                                             false, &small));
  EXPECT_EQ(cut.second.size(), 3u);
  // Passing false as the fifth argument leaves the key fields out, so the count is the only field.
  EXPECT_EQ(AsStruct(cut.first)->num_fields(), 1);
  EXPECT_TRUE(AsStruct(cut.first)->field(0)->Equals(ArrayFromJSON(arrow::int64(), "[2, 1, 2]")));
}

TEST(GrouperGroupByTest, ThreadedRunsGroupLikeSerialAtEveryCapacity) {
  const auto keys = testing::RandomColumn(arrow::int64(), 4000, 37, 0.1, 64, 7);
  const auto values = testing::RandomColumn(arrow::float64(), 4000, 50, 0.2, 16, 8);
  const std::vector<cp::Aggregate> aggregates = {
      CountAll()[0], {"hash_sum", nullptr, arrow::FieldRef(1), ""}};
  ASSERT_OK_AND_ASSIGN(auto serial, internal::ComputeGroupByAggregateAndGroupId({keys, values}, {keys}, aggregates,
                                                                                false, true, nullptr));
  // The key is field 2 because the count and the sum take fields 0 and 1.
  const auto want = RowGroups(serial, 2);
  // Sums per key, to compare whatever the numbering.
  auto sums = [](const arrow::Datum& datum) {
    std::map<std::string, std::string> by_key;
    const auto groups = AsStruct(datum);
    for (int64_t g = 0; g < groups->length(); ++g) {
      by_key[groups->field(2)->GetScalar(g).ValueOrDie()->ToString()] =
          groups->field(1)->GetScalar(g).ValueOrDie()->ToString();
    }
    return by_key;
  };
  for (int capacity : testing::kCapacities) {
    testing::ScopedPoolCapacity pool(capacity);
    ASSERT_OK_AND_ASSIGN(auto threaded, internal::ComputeGroupByAggregateAndGroupId(
                                            {keys, values}, {keys}, aggregates, true, true, nullptr));
    EXPECT_EQ(AsStruct(threaded.first)->length(), AsStruct(serial.first)->length()) << capacity;
    // This compares key and count row by row, so it holds when threads number the groups
    // differently but fails if the id arrays come back out of row order.
    EXPECT_EQ(RowGroups(threaded, 2), want) << capacity;
    // Integer-valued doubles: the sums are exact in any order.
    EXPECT_EQ(sums(threaded.first), sums(serial.first)) << capacity;
  }
}

TEST(GrouperGroupByTest, ThreadedFirstAndLastFollowTheRowsAtEveryCapacity) {
  // One group over many one-row batches (missing values between), so that every state takes some.
  std::vector<std::string> chunks;
  // Rows 0, 3, ..., 63 are null, so the first present value is 1 and the last is 62.
  for (int i = 0; i < 64; ++i) chunks.push_back(i % 3 == 0 ? "[null]" : "[" + std::to_string(i) + "]");
  const auto values = ChunkedFromJSON(arrow::int64(), chunks);
  const auto keys = ChunkedFromJSON(arrow::int64(), std::vector<std::string>(64, "[7]"));
  const std::vector<cp::Aggregate> aggregates = {{"hash_first", nullptr, arrow::FieldRef(0), ""},
                                                 {"hash_last", nullptr, arrow::FieldRef(1), ""}};
  for (int capacity : testing::kCapacities) {
    testing::ScopedPoolCapacity pool(capacity);
    // Repeating the run gives the threads more chances to take the batches in different orders.
    for (int run = 0; run < 20; ++run) {
      ASSERT_OK_AND_ASSIGN(auto grouped, internal::ComputeGroupByAggregate({values, values}, {keys}, aggregates,
                                                                           true, false, nullptr));
      const auto groups = AsStruct(grouped);
      ASSERT_EQ(groups->length(), 1);
      EXPECT_TRUE(groups->field(0)->Equals(ArrayFromJSON(arrow::int64(), "[1]"))) << capacity;
      EXPECT_TRUE(groups->field(1)->Equals(ArrayFromJSON(arrow::int64(), "[62]"))) << capacity;
    }
  }
}

TEST(GrouperGroupByTest, RefusesMalformedCalls) {
  const auto keys = ChunkedFromJSON(arrow::int64(), {"[1, 2, 1]"});
  std::vector<cp::Aggregate> two = {CountAll()[0], CountAll()[0]};
  EXPECT_EQ(internal::ComputeGroupByAggregate({keys}, {keys}, two, false, false, nullptr).status().message(),
            "2 aggregate functions were specified but 1 arguments were provided.");
  EXPECT_EQ(internal::ComputeGroupByAggregate({}, {keys}, {}, false, false, nullptr).status().message(),
            "grouper group-by needs a column");
  const auto shorter = ChunkedFromJSON(arrow::int64(), {"[1, 2]"});
  EXPECT_FALSE(internal::ComputeGroupByAggregate({shorter}, {keys}, CountAll(), false, false, nullptr).ok());

  // Keys alone: the struct holds only the key fields.
  ASSERT_OK_AND_ASSIGN(auto only_keys, internal::ComputeGroupByAggregate({}, {keys}, two, true, true, nullptr));
  EXPECT_EQ(only_keys.type()->ToString(), "struct<key_0: int64>");
  EXPECT_EQ(only_keys.length(), 2);
}

}  // namespace
}  // namespace zuna
