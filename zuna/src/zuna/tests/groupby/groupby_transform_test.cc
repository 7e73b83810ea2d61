/*
 * Checks the group-by transform, which gives each input row the aggregate of its group instead of
 * one row per group. The first tests take the building blocks one by one: turning negative ids
 * into nulls or the last group, taking values through a slice-to-global mapping, and scattering
 * partition results back by row lists. The later ones run the whole transform over the algorithms
 * and pool capacities and compare it with results worked out by hand or added up step by step in
 * the test. Expected values are in input row order, so a result with the right groups in the wrong
 * places fails.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/groupby/groupby.h"
#include "zuna/src/zuna/groupby/groupby_transform.h"
#include "zuna/src/zuna/groupby/engine/groupby_zuna.h"
#include "zuna/src/zuna/tests/column_test_util.h"
#include "zuna/src/zuna/tests/groupby/pandas_steps.h"

namespace zuna {
namespace {

using testing::ArrayFromJSON;
using testing::ChunkedFromJSON;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
namespace cp = arrow::compute;

// NaNs compare as equal here, since some value columns hold them. The ASSERT leaves only this
// helper on a failed result, not the calling test, so a caller that goes on to use the result has
// to test ok() itself.
void ExpectArray(const arrow::Result<std::shared_ptr<arrow::Array>>& got, const std::shared_ptr<arrow::Array>& want) {
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  EXPECT_TRUE((*got)->Equals(*want, arrow::EqualOptions().nans_equal(true)))
      << (*got)->ToString() << "\nvs\n" << want->ToString();
}

// The id -1 marks a row with a null key. Under dropna it becomes a null index, so a later take
// gives null; otherwise it becomes the last of the given number of groups, here 3 - 1 = 2, because
// the null group is placed last.
TEST(GroupByTransformTest, ConvertNegativeIndexInBothDropnaModes) {
  for (const auto& type : {arrow::int32(), arrow::int64()}) {
    SCOPED_TRACE(type->ToString());
    auto converted = internal::ConvertNegativeIndex(ArrayFromJSON(type, "[0, -1, 1]"), 3, true);
    ExpectArray(converted, ArrayFromJSON(type, "[0, null, 1]"));
    if (converted.ok()) {
      // Equal values alone would not show a stale cached null count, so the count is read as well.
      EXPECT_EQ((*converted)->null_count(), 1);
    }
    // Rewritten in place: the ids must own their buffer, as a grouper's do.
    auto ids = ArrayFromJSON(type, "[0, -1, 1, -1]");
    ExpectArray(internal::ConvertNegativeIndex(ids, 3, false), ArrayFromJSON(type, "[0, 2, 1, 2]"));
  }
}

// The general path of the broadcast: the slice ids through the mapping, then the values.
std::shared_ptr<arrow::Array> TwoTakes(const std::shared_ptr<arrow::Array>& values, std::shared_ptr<arrow::Array> ids,
                                       const std::shared_ptr<arrow::Array>& mapping, bool dropna) {
  // The mapping has one entry per slice group, so its length is the group count. The conversion
  // must come before the mapping, because -1 stands for the last group of the slice and not for a
  // global one.
  auto converted = internal::ConvertNegativeIndex(ids, mapping->length(), dropna);
  EXPECT_TRUE(converted.ok());
  auto global = cp::Take(mapping, *converted);
  EXPECT_TRUE(global.ok());
  auto taken = cp::Take(values, *global);
  EXPECT_TRUE(taken.ok());
  return taken->make_array();
}

// With values [10, 20, 30], mapping [1, 0, 2] and ids [1, -1, 0, 2, -1, 1], id 1 goes to global
// group 0 and gives 10, and id 0 goes to group 1 and gives 20. The -1 rows are null under dropna,
// so the result is [10, null, 20, 30, null, 10]; without dropna they go through slice group 2 to
// 30.
TEST(GroupByTransformTest, TwoLevelTakeEqualsTheGeneralPath) {
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    std::string values;
  };
  // Slice group 2 and global group 2 are the null groups (the merge maps the one onto the
  // other); global group 1's value is null in the second case.
  const std::vector<Case> cases = {{arrow::int32(), "[10, 20, 30]"},
                                   {arrow::float64(), "[1.5, null, NaN]"},
                                   {arrow::int64(), "[7, 8, null]"},
                                   {arrow::float32(), "[0.5, 1.5, 2.5]"}};
  for (const auto& index_type : {arrow::int32(), arrow::int64()}) {
    for (const auto& c : cases) {
      for (const bool dropna : {true, false}) {
        for (const bool has_null : {true, false}) {
          SCOPED_TRACE(index_type->ToString() + " " + c.values + " " + std::to_string(dropna) +
                       std::to_string(has_null));
          // The has_null flag has to agree with the ids, so the list for false holds no -1.
          const std::string ids = has_null ? "[1, -1, 0, 2, -1, 1]" : "[1, 0, 0, 2, 1]";
          const auto mapping = ArrayFromJSON(index_type, "[1, 0, 2]");
          const auto values = ArrayFromJSON(c.type, c.values);
          // Each call gets ids parsed afresh, since the conversion rewrites its ids in place and
          // shared ones would reach the second call already changed.
          auto fused = internal::TakeArrayWithTwoLevels(values, ArrayFromJSON(index_type, ids), mapping, has_null,
                                                        dropna);
          ExpectArray(fused, TwoTakes(values, ArrayFromJSON(index_type, ids), mapping, dropna));
          // Buffer 0 is the validity bitmap. A result without nulls must carry none at all, rather
          // than a bitmap with all bits set.
          if (fused.ok() && (*fused)->null_count() == 0) {
            EXPECT_EQ((*fused)->data()->buffers[0], nullptr);
          }
        }
      }
    }
  }
  // The one-element array serves as both ids and mapping, so the value type is the only thing
  // wrong in the first call. The second call has a valid value type but mixes int32 ids with an
  // int64 mapping, and the two index types must match.
  const auto ids32 = ArrayFromJSON(arrow::int32(), "[0]");
  EXPECT_EQ(internal::TakeArrayWithTwoLevels(ArrayFromJSON(arrow::utf8(), R"(["x"])"), ids32, ids32, false, true)
                .status()
                .message(),
            "Unsupporeted DataType of Array : string");
  EXPECT_EQ(internal::TakeArrayWithTwoLevels(ArrayFromJSON(arrow::int64(), "[1]"), ids32,
                                             ArrayFromJSON(arrow::int64(), "[0]"), false, true)
                .status()
                .message(),
            "Unsupporeted DataTypes of INDEX : int32,int64");
}

// Each partition lists, for each of its groups, the input rows that belong to it, and the
// aggregates stand in the same group order. Partition 0 writes 10 to rows 0 and 3 and its null sum
// to row 6; partition 2 writes 30 to row 1 and 40 to rows 2 and 4. Row 5 is in no list and is null
// through the bitmap alone, which gives [10, 30, 40, 10, 40, null, null].
TEST(GroupByTransformTest, ScatterOfThreePartitionsWithANullKeyRow) {
  // Rows 0..6; row 5 has a null key and belongs to no group. Partition 1 has no group.
  const auto lists = arrow::list(arrow::int64());
  // Partition 2 has its row lists in two chunks but its sums in one, so groups have to be matched
  // by their position in the column and not chunk by chunk.
  const Columns rows = {ChunkedFromJSON(lists, {"[[0, 3], [6]]"}), ChunkedFromJSON(lists, {"[]"}),
                        ChunkedFromJSON(lists, {"[[1]]", "[[2, 4]]"})};
  const Columns sums = {ChunkedFromJSON(arrow::int64(), {"[10, null]"}), ChunkedFromJSON(arrow::int64(), {"[]"}),
                        ChunkedFromJSON(arrow::int64(), {"[30, 40]"})};
  const Columns names = {ChunkedFromJSON(arrow::utf8(), {R"(["a", "b"])"}), ChunkedFromJSON(arrow::utf8(), {"[]"}),
                         ChunkedFromJSON(arrow::utf8(), {R"(["c"])", R"(["d"])"})};
  // Sets bits 0 to 6 and clears bit 5, the row with the null key. It is a function so that each
  // scatter below gets a bitmap of its own.
  auto validity = [] {
    auto bitmap = *arrow::AllocateBitmap(7);
    arrow::bit_util::SetBitsTo(bitmap->mutable_data(), 0, 7, true);
    arrow::bit_util::ClearBit(bitmap->mutable_data(), 5);
    return std::shared_ptr<arrow::Buffer>(std::move(bitmap));
  };
  const auto want_sums = ArrayFromJSON(arrow::int64(), "[10, 30, 40, 10, 40, null, null]");
  for (const bool parallel : {false, true}) {
    ExpectArray(internal::ScatterToArray(sums, rows, validity(), 7, parallel), want_sums);
    // The direct scatter handles a numeric column and refuses strings, which is why the string
    // column goes through the general function below.
    EXPECT_EQ(internal::ScatterToArray(names, rows, validity(), 7, parallel).status().message(),
              "Unsupporeted DataType of Array : string");
    // The input is ordered by partition and then by aggregate, while the result is ordered by
    // aggregate: three partitions of two columns come back as two columns of seven rows.
    auto general = internal::ScatterAggregateResults({{sums[0], names[0]}, {sums[1], names[1]}, {sums[2], names[2]}},
                                                     rows, validity(), 7, parallel);
    ASSERT_TRUE(general.ok()) << general.status().ToString();
    ASSERT_EQ(general->size(), 2u);
    testing::ExpectSameValues(*(*general)[0], arrow::ChunkedArray(want_sums));
    testing::ExpectSameValues(*(*general)[1],
                              *ChunkedFromJSON(arrow::utf8(), {R"(["a", "c", "d", "a", "d", null, "b"])"}));
  }
}

// Every algorithm and capacity gives each row its group's aggregate; a row of a missing key
// is null under dropna and holds the null group's aggregate without it.
TEST(GroupByTransformTest, EveryPathBroadcastsInInputOrder) {
  // NaN counts as a null key, so rows 1, 4 and 9 share the missing key. Its sum is 2 + 5 + 10 =
  // 17, key 1 has 1 + 4 + 8 = 13, key 2 has 3 + 7 = 10 and key 3 has 6 + 9 = 15. The keys come in
  // chunks of 4 and 6 rows and the values in one, so chunk boundaries do not line up.
  const auto keys = ChunkedFromJSON(arrow::float64(), {"[1, NaN, 2, 1]", "[null, 3, 2, 1, 3, null]"});
  const auto ints = ChunkedFromJSON(arrow::int64(), {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]"});
  const std::vector<cp::Aggregate> aggregates = {{"hash_sum", nullptr, arrow::FieldRef(0), ""},
                                                 {"hash_min", nullptr, arrow::FieldRef(0), ""}};
  struct Want {
    bool dropna;
    std::string sums;
    std::string mins;
  };
  const std::vector<Want> wants = {
      {true, "[13, null, 10, 13, null, 15, 10, 13, 15, null]", "[1, null, 3, 1, null, 6, 3, 1, 6, null]"},
      {false, "[13, 17, 10, 13, 17, 15, 10, 13, 15, 17]", "[1, 2, 3, 1, 2, 6, 3, 1, 6, 2]"},
  };
  for (const auto algo : {GroupByAggregateOptions::Zuna, GroupByAggregateOptions::Arrow,
                          GroupByAggregateOptions::SplitAndZuna, GroupByAggregateOptions::SplitAndArrow}) {
    for (const int capacity : testing::kCapacities) {
      testing::ScopedPoolCapacity pinned(capacity);
      for (const auto& want : wants) {
        SCOPED_TRACE(internal::ToString(algo) + " " + std::to_string(capacity) + " " + std::to_string(want.dropna));
        GroupByAggregateOptions options;
        options.algo = algo;
        options.dropna = want.dropna;
        auto got = GroupByTransform({ints}, {keys}, aggregates, &options);
        ASSERT_TRUE(got.ok()) << got.status().ToString();
        ASSERT_EQ(got->size(), 2u);
        testing::ExpectSameValues(*(*got)[0], *ChunkedFromJSON(arrow::int64(), {want.sums}));
        testing::ExpectSameValues(*(*got)[1], *ChunkedFromJSON(arrow::int64(), {want.mins}));
        // One aggregate: the split's direct scatter.
        auto sums = GroupByTransform({ints}, {keys}, {aggregates[0]}, &options);
        ASSERT_TRUE(sums.ok()) << sums.status().ToString();
        testing::ExpectSameValues(*(*sums)[0], *ChunkedFromJSON(arrow::int64(), {want.sums}));
      }
    }
  }
}

// Equal keys stand together here, and no run crosses the chunk boundary between keys 3 and 4. The
// last run holds 10, 11 and a null value: the mean skips the null, 21 / 2 = 10.5, but the row with
// the null value still receives it.
TEST(GroupByTransformTest, SortedKeySplitsIntoRunsOfRows) {
  const auto keys = ChunkedFromJSON(arrow::int64(), {"[1, 1, 2, 2, 2, 3]", "[4, 4, 5, 6, 6, 6]"});
  const auto values = ChunkedFromJSON(arrow::float64(), {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, null]"});
  const auto want = ChunkedFromJSON(arrow::float64(), {"[1.5, 1.5, 4, 4, 4, 6, 7.5, 7.5, 9, 10.5, 10.5, 10.5]"});
  for (const auto algo : {GroupByAggregateOptions::SplitAndZuna, GroupByAggregateOptions::SplitAndArrow}) {
    for (const int capacity : testing::kCapacities) {
      SCOPED_TRACE(internal::ToString(algo) + " " + std::to_string(capacity));
      testing::ScopedPoolCapacity pinned(capacity);
      GroupByAggregateOptions options;
      options.algo = algo;
      auto got = GroupByTransform({values}, {keys}, {{"hash_mean", nullptr, arrow::FieldRef(0), ""}}, &options);
      ASSERT_TRUE(got.ok()) << got.status().ToString();
      testing::ExpectSameValues(*(*got)[0], *want);
    }
  }
}

// When each key is null and dropna is on, there is no group to take a type from, yet the columns
// must still have the type of their aggregate. The count is null as well and not 0, because the
// rows belong to no group.
TEST(GroupByTransformTest, KeysWithoutGroupsGiveNullsOfEachAggregatesType) {
  const auto values = ChunkedFromJSON(arrow::int32(), {"[1, 2, 3]"});
  const std::vector<cp::Aggregate> aggregates = {{"hash_count", nullptr, arrow::FieldRef(0), ""},
                                                 {"hash_mean", nullptr, arrow::FieldRef(0), ""},
                                                 {"hash_sum", nullptr, arrow::FieldRef(0), ""}};
  GroupByAggregateOptions options;
  auto all_null = GroupByTransform({values}, {ChunkedFromJSON(arrow::null(), {"[null, null, null]"})}, aggregates,
                                   &options);
  ASSERT_TRUE(all_null.ok()) << all_null.status().ToString();
  ASSERT_EQ(all_null->size(), 3u);
  EXPECT_TRUE((*all_null)[0]->type()->Equals(arrow::int64()));
  EXPECT_TRUE((*all_null)[1]->type()->Equals(arrow::float64()));
  for (const auto& column : *all_null) EXPECT_EQ(column->null_count(), 3);
  // With nulls kept, the null keys are one group.
  options.dropna = false;
  auto one_group = GroupByTransform({values}, {ChunkedFromJSON(arrow::null(), {"[null, null, null]"})},
                                    {aggregates[2]}, &options);
  ASSERT_TRUE(one_group.ok()) << one_group.status().ToString();
  EXPECT_EQ((*one_group)[0]->null_count(), 0);
  // dropna is still false from the step above. Zero rows give three empty columns, and the count
  // column keeps its int64 type.
  auto empty = GroupByTransform({ChunkedFromJSON(arrow::int32(), {"[]"})}, {ChunkedFromJSON(arrow::int64(), {"[]"})},
                                aggregates, &options);
  ASSERT_TRUE(empty.ok()) << empty.status().ToString();
  ASSERT_EQ(empty->size(), 3u);
  EXPECT_EQ((*empty)[0]->length(), 0);
  EXPECT_TRUE((*empty)[0]->type()->Equals(arrow::int64()));
}


// The sliced transform's float sums and means (of doubles, and of int64s past 2^53) over a key
// with nulls, either dropna: pandas' steps in row order, bit for bit, at every capacity.
TEST(GroupByTransformTest, SlicedFloatSumsAsPandasSteps) {
  const int64_t n = 60000;
  arrow::Int64Builder keys, integers;
  arrow::DoubleBuilder values;
  std::vector<int64_t> key_of(static_cast<size_t>(n));
  // The expected steps per key, with -1 standing for the null key. Rows are added in input order,
  // which matters because floating-point sums depend on the order of addition.
  std::map<int64_t, testing::PandasSteps> doubles, wide;
  for (int64_t i = 0; i < n; ++i) {
    // 7919 is 37 * 214 + 1, so the key is simply i % 37 and the 37 groups take turns row by row.
    // Rows 5, 42, 79 and so on get the null key, and each group is spread over the whole input and
    // so over the slices.
    const int64_t k = (i * 7919) % 37;
    key_of[static_cast<size_t>(i)] = k == 5 ? -1 : k;
    ASSERT_TRUE((k == 5 ? keys.AppendNull() : keys.Append(k)).ok());
    // values over some orders of magnitude whose sums round, a few missing
    const double v = static_cast<double>((i * 104729) % 1000003) / 7.0 * (1.0 + static_cast<double>(i % 13) * 1e3);
    const bool missing = i % 17 == 0;
    ASSERT_TRUE((missing ? values.AppendNull() : values.Append(v)).ok());
    // A missing value is not added, so it affects neither the sum nor the count that the mean
    // divides by.
    if (!missing) doubles[key_of[static_cast<size_t>(i)]].Add(v);
    // Near 2^60 neighbouring doubles are 128 or 256 apart, so the conversion to double already
    // rounds. Eight such values reach the int64 limit of 2^63 while a group has over 1600, so the
    // expected mean is built from the values as doubles.
    const int64_t w = (int64_t{1} << 60) + i * 1000003 * (i % 2 == 0 ? 1 : -1);
    ASSERT_TRUE(integers.Append(w).ok());
    wide[key_of[static_cast<size_t>(i)]].Add(static_cast<double>(w));
  }
  const Columns key = {std::make_shared<arrow::ChunkedArray>(*keys.Finish())};
  const Columns value = {std::make_shared<arrow::ChunkedArray>(*values.Finish()),
                         std::make_shared<arrow::ChunkedArray>(*integers.Finish())};
  const std::vector<cp::Aggregate> aggregates = {{"hash_sum", nullptr, arrow::FieldRef(0), ""},
                                                 {"hash_mean", nullptr, arrow::FieldRef(0), ""},
                                                 {"hash_mean", nullptr, arrow::FieldRef(1), ""}};
  // Aggregate 0 is the sum of the doubles, 1 their mean and 2 the mean of the wide integers. Key
  // -1 finds the null group's steps.
  const auto want = [&](size_t j, int64_t k) {
    const testing::PandasSteps& steps = j == 2 ? wide[k] : doubles[k];
    return j == 0 ? steps.sum : steps.sum / static_cast<double>(steps.count);
  };
  for (const bool dropna : {true, false}) {
    GroupByAggregateOptions options;
    options.dropna = dropna;
    for (const int capacity : {1, 2, 4, 8}) {
      SCOPED_TRACE("dropna " + std::to_string(dropna) + " capacity " + std::to_string(capacity));
      testing::ScopedPoolCapacity pool(capacity);
      // Calls the engine's transform directly, so the choice of an algorithm plays no part in what
      // is tested.
      auto got = internal::GroupByTransformZuna_(value, key, aggregates, options, GroupByAggregateHint{});
      ASSERT_TRUE(got.ok()) << got.status().ToString();
      ASSERT_EQ(got->size(), aggregates.size());
      for (size_t j = 0; j < aggregates.size(); ++j) {
        auto column = arrow::Concatenate((*got)[j]);
        ASSERT_TRUE(column.ok());
        const auto& rows = static_cast<const arrow::DoubleArray&>(**column);
        ASSERT_EQ(rows.length(), n);
        // Differing rows are counted and reported once per aggregate; a check per row could print
        // up to 60000 failures.
        int64_t differing = 0;
        for (int64_t i = 0; i < n; ++i) {
          const int64_t k = key_of[static_cast<size_t>(i)];
          if (k < 0 && dropna) {
            differing += rows.IsNull(i) ? 0 : 1;
          } else {
            const double expected = want(j, k), value_i = rows.Value(i);
            // Comparing the bytes demands the same bits, so a last-digit difference fails, and so
            // would 0.0 against -0.0, which == would let pass.
            differing += !rows.IsNull(i) && std::memcmp(&expected, &value_i, sizeof(double)) == 0 ? 0 : 1;
          }
        }
        EXPECT_EQ(differing, 0) << "aggregate " << j;
      }
    }
  }
}

}  // namespace
}  // namespace zuna
