/*
 * Tests the group-by engine from its parts up to the whole. Key grouping turns the rows of a slice
 * into distinct keys and one group id per row; the merge joins the keys of the slices and gives
 * each slice a map from its own ids to the global ones; the driver cuts the rows into slices, runs
 * both steps and aggregates the values. The parts are checked against small results written by
 * hand, the driver mostly against its own one-slice run and the general group-by. The last tests
 * cover option defaults, the choice of an algorithm and the detection of cancelled sums.
 */
#include "zuna/src/zuna/groupby/engine/groupby_zuna.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/groupby/groupby.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna::internal {
namespace {

namespace cp = arrow::compute;
using zuna::testing::ArrayFromJSON;
using zuna::testing::ChunkedFromJSON;
using zuna::testing::kCapacities;
using zuna::testing::ScopedPoolCapacity;

std::shared_ptr<arrow::ChunkedArray> Column(const std::shared_ptr<arrow::DataType>& type,
                                            const std::vector<std::string>& chunks) {
  return ChunkedFromJSON(type, chunks);
}

// The target is the position of the value column in the list passed to the group-by, not a column
// name, so a number past the end of that list is an error for the engine to report.
cp::Aggregate Agg(const std::string& function, int target,
                  std::shared_ptr<cp::FunctionOptions> options = nullptr) {
  return cp::Aggregate(function, std::move(options), arrow::FieldRef(arrow::FieldPath({target})));
}

// Sets the two options that most tests vary; the rest keep their defaults, among them parallel
// running and slice mode 10.
GroupByAggregateOptions Options(bool sort, bool dropna) {
  GroupByAggregateOptions options;
  options.sort = sort;
  options.dropna = dropna;
  return options;
}

// Fixed-range grouping attaches its used flags to the key array as a child, which a plain integer
// array does not have. The copy drops the child before the comparison and leaves the caller's
// array with its flags, so that a test can check them separately.
void ExpectArray(const std::shared_ptr<arrow::ArrayData>& got, const std::shared_ptr<arrow::DataType>& type,
                 const std::string& json) {
  auto want = ArrayFromJSON(type, json);
  auto plain = got->Copy();
  plain->child_data.clear();
  auto array = arrow::MakeArray(plain);
  EXPECT_TRUE(array->Equals(*want)) << array->ToString() << "\nwant " << want->ToString();
}

// Same values; floating-point entries within a relative 1e-9.
void ExpectSameArray(const std::shared_ptr<arrow::Array>& got, const std::shared_ptr<arrow::Array>& want,
                     const std::string& what) {
  // The type must match exactly, since the cast to double further down would hide a float32 result
  // where a float64 is wanted.
  ASSERT_TRUE(got->type()->Equals(*want->type())) << what << got->type()->ToString();
  ASSERT_EQ(got->length(), want->length()) << what;
  if (!arrow::is_floating(got->type_id())) {
    EXPECT_TRUE(got->Equals(*want)) << what << got->ToString() << "\nwant " << want->ToString();
    return;
  }
  // Both sides are cast to double so that one loop serves the floating-point types.
  auto a = std::static_pointer_cast<arrow::DoubleArray>(*cp::Cast(*got, arrow::float64()));
  auto b = std::static_pointer_cast<arrow::DoubleArray>(*cp::Cast(*want, arrow::float64()));
  for (int64_t i = 0; i < a->length(); ++i) {
    // A null has to face a null. This comes before the values are read, because the slot under a
    // null holds no meaningful number.
    ASSERT_EQ(a->IsNull(i), b->IsNull(i)) << what << " row " << i;
    if (a->IsNull(i)) continue;
    const double x = a->Value(i);
    const double y = b->Value(i);
    if (std::isnan(x) || std::isnan(y)) {
      // NaN equals nothing, itself included, so it is matched by kind: both sides NaN or neither.
      EXPECT_EQ(std::isnan(x), std::isnan(y)) << what << " row " << i;
    } else if (x != y) {  // (infinities equal)
      // The tolerance is relative above 1 and a fixed 1e-9 below it: for a wanted 500 it is 5e-7.
      // Equal infinities never get here, where their difference would be NaN and fail.
      EXPECT_NEAR(x, y, 1e-9 * std::max(1.0, std::abs(y))) << what << " row " << i;
    }
  }
}

using GroupResult = std::pair<arrow::ArrayVector, arrow::ArrayVector>;

// The first part of the pair holds the key columns, the second the aggregates. The sizes are
// asserted first, since the loops index both sides by the length of one.
void ExpectSameResult(const GroupResult& got, const GroupResult& want, const std::string& what) {
  ASSERT_EQ(got.first.size(), want.first.size());
  ASSERT_EQ(got.second.size(), want.second.size());
  for (size_t k = 0; k < got.first.size(); ++k) ExpectSameArray(got.first[k], want.first[k], what + " key ");
  for (size_t j = 0; j < got.second.size(); ++j) {
    ExpectSameArray(got.second[j], want.second[j], what + " aggregate " + std::to_string(j) + " ");
  }
}

// ---------------------------------------------------------------------------------------
// Key grouping.

TEST(GroupingKeys, Int32KeysWithNulls) {
  // Ids follow first appearance and run on across the chunks: 3 is group 0 and 1 is group 1. A
  // null key gets id -1 in both modes; dropna only decides whether a null entry is added at the
  // end of the keys and counted as a group.
  auto keys = Column(arrow::int32(), {"[3, 1]", "[3, null, 1]"});
  for (const bool dropna : {true, false}) {
    SCOPED_TRACE(dropna);
    ASSERT_OK_AND_ASSIGN(auto groups, groupingKeys({keys}, Options(false, dropna), {}));
    ExpectArray(groups.keys[0], arrow::int32(), dropna ? "[3, 1]" : "[3, 1, null]");
    ExpectArray(groups.grouper.ids, groups.grouper.ids->type, "[0, 1, 0, -1, 1]");
    EXPECT_EQ(groups.grouper.num_groups, dropna ? 2 : 3);
    EXPECT_TRUE(groups.grouper.has_null);
    // The null rank is the number of other groups seen before the first null, here 3 and 1, and it
    // is -1 when nulls are dropped. It preserves the place of the null group, which the key list
    // itself always puts last.
    EXPECT_EQ(groups.null_rank, dropna ? -1 : 2);
  }
}

TEST(GroupingKeys, FloatKeysZeroAndNaN) {
  // -0.0 and 0.0 are one key (the first kept); NaN is a null key.
  auto keys = Column(arrow::float64(), {"[-0.0, NaN, 0.0]", "[2.5, NaN, null]"});
  ASSERT_OK_AND_ASSIGN(auto kept, groupingKeys({keys}, Options(false, false), {}));
  ExpectArray(kept.keys[0], arrow::float64(), "[-0.0, 2.5, null]");
  ExpectArray(kept.grouper.ids, kept.grouper.ids->type, "[0, -1, 0, 1, -1, -1]");
  // The null key is last in the list although it appeared before 2.5. The rank of 1 records that
  // only the zero key came before it.
  EXPECT_EQ(kept.null_rank, 1);
  // Arrow's default comparison treats -0.0 and 0.0 as equal, so the check of the keys above cannot
  // tell which was kept; the sign bit can.
  EXPECT_TRUE(std::signbit(std::static_pointer_cast<arrow::DoubleArray>(arrow::MakeArray(kept.keys[0]))->Value(0)));
  ASSERT_OK_AND_ASSIGN(auto dropped, groupingKeys({keys}, Options(false, true), {}));
  ExpectArray(dropped.keys[0], arrow::float64(), "[-0.0, 2.5]");
  EXPECT_EQ(dropped.grouper.num_groups, 2);
}

TEST(GroupingKeys, StringAndFixedSizeKeys) {
  auto strings = Column(arrow::utf8(), {R"(["b", null, "a"])", R"(["b", ""])"});
  ASSERT_OK_AND_ASSIGN(auto groups, groupingKeys({strings}, Options(false, false), {}));
  ExpectArray(groups.keys[0], arrow::utf8(), R"(["b", "a", "", null])");
  // The empty string is a key of its own with id 2, apart from the null with id -1.
  ExpectArray(groups.grouper.ids, groups.grouper.ids->type, "[0, -1, 1, 0, 2]");
  // Keys of up to 15 bytes (kept in two words; the last one ends its buffer), and with a
  // longer key present.
  const std::string short_keys = R"("", "abcdefgh", "abcdefg", "abcdefghijklmno", "abcdefgh", "")";
  struct Case {
    std::string rows, keys;
  };
  // The first case ends with a 15-byte key, the longest of the short form. The second adds keys of
  // 16 and 26 bytes that start with those same 15 bytes, so short and long keys must be kept
  // apart.
  for (const Case& c : {Case{short_keys + R"(, "abcdefghijklmno")", R"("", "abcdefgh", "abcdefg", "abcdefghijklmno")"},
                        Case{short_keys + R"(, "abcdefghijklmnop", "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnop")",
                             R"("", "abcdefgh", "abcdefg", "abcdefghijklmno", "abcdefghijklmnop", )"
                             R"("abcdefghijklmnopqrstuvwxyz")"}}) {
    ASSERT_OK_AND_ASSIGN(auto by_length, groupingKeys({Column(arrow::utf8(), {"[" + c.rows + "]"})},
                                                      Options(false, true), {}));
    ExpectArray(by_length.keys[0], arrow::utf8(), "[" + c.keys + "]");
  }
  auto fixed = Column(arrow::fixed_size_binary(2), {R"(["ab", "cd", "ab"])"});
  ASSERT_OK_AND_ASSIGN(auto fixed_groups, groupingKeys({fixed}, Options(false, true), {}));
  ExpectArray(fixed_groups.keys[0], arrow::fixed_size_binary(2), R"(["ab", "cd"])");
}

TEST(GroupingKeys, TwoKeyNullModes) {
  // NaN in either key is a null component.
  auto k0 = Column(arrow::int32(), {"[1, 1, null, 1]", "[null, 7]"});
  auto k1 = Column(arrow::float64(), {"[NaN, 2, 2, 2]", "[null, 0.5]"});
  // With dropna, a row is left out if either component is null. Only (1, 2) and (7, 0.5) are
  // groups, and the other three rows get -1.
  ASSERT_OK_AND_ASSIGN(auto dropped, groupingKeys({k0, k1}, Options(false, true), {}));
  ExpectArray(dropped.keys[0], arrow::int32(), "[1, 7]");
  ExpectArray(dropped.keys[1], arrow::float64(), "[2, 0.5]");
  ExpectArray(dropped.grouper.ids, arrow::int64(), "[-1, 0, -1, 0, -1, 1]");
  EXPECT_TRUE(dropped.grouper.has_null);

  // With nulls kept, a null component is part of the key like a value: (1, null), (1, 2), (null,
  // 2), (null, null) and (7, 0.5) are five separate groups, numbered by first appearance.
  ASSERT_OK_AND_ASSIGN(auto kept, groupingKeys({k0, k1}, Options(false, false), {}));
  ExpectArray(kept.keys[0], arrow::int32(), "[1, 1, null, null, 7]");
  ExpectArray(kept.keys[1], arrow::float64(), "[null, 2, 2, null, 0.5]");
  ExpectArray(kept.grouper.ids, arrow::int64(), "[0, 1, 2, 1, 3, 4]");
  // Unlike a single key, a pair gives its null groups ordinary ids. No row has -1, so the flag is
  // false although the keys contain nulls.
  EXPECT_FALSE(kept.grouper.has_null);
  EXPECT_EQ(kept.grouper.num_groups, 5);

  // Both zeros must also be one key inside a pair, so the two rows share group 0.
  ASSERT_OK_AND_ASSIGN(auto plain, groupingKeys({Column(arrow::float32(), {"[-0.0, 0.0]"}),
                                                 Column(arrow::int64(), {"[5, 5]"})},
                                                Options(false, true), {}));
  ExpectArray(plain.grouper.ids, arrow::int64(), "[0, 0]");
}

// In mode 31 the groups are the whole range from the hint, both ends included, and the id is the
// key minus the lower end. For the range 5 to 8, key 7 gets id 2, and keys 6 and 8 are listed
// though no row has them.
TEST(GroupingKeys, FixedRange) {
  GroupByAggregateHint hint;
  hint.key_ranges[0] = {5, 8, true};
  auto options = Options(false, false);
  options.key_grouping_mode = 31;
  ASSERT_OK_AND_ASSIGN(auto kept, groupingKeys({Column(arrow::int32(), {"[5, 7]", "[5, null]"})}, options, hint));
  ExpectArray(kept.keys[0], arrow::int32(), "[5, 6, 7, 8, null]");
  // The child array flags which listed keys occurred: 5, 7 and the null. Without it, the unused
  // keys 6 and 8 could not be told from real groups.
  ExpectArray(kept.keys[0]->child_data[0], arrow::boolean(), "[true, false, true, false, true]");
  ExpectArray(kept.grouper.ids, arrow::int32(), "[0, 2, 0, -1]");
  // Four keys of the range and one null group, whether or not the keys occur.
  EXPECT_EQ(kept.grouper.num_groups, 5);
  EXPECT_TRUE(kept.grouper.has_null);

  options.dropna = true;
  ASSERT_OK_AND_ASSIGN(auto dropped, groupingKeys({Column(arrow::int64(), {"[5, 7, 5, null]"})}, options, hint));
  ExpectArray(dropped.keys[0], arrow::int64(), "[5, 6, 7, 8]");
  ExpectArray(dropped.keys[0]->child_data[0], arrow::boolean(), "[true, false, true, false]");

  // A forced fixed range fails on the key 9, for which there is no slot, instead of changing to
  // another way of grouping.
  auto outside = groupingKeys({Column(arrow::int32(), {"[5, 9]"})}, options, hint);
  EXPECT_TRUE(outside.status().IsInvalid()) << outside.status().ToString();
  auto no_range = groupingKeys({Column(arrow::int32(), {"[5]"})}, options, {});
  EXPECT_EQ(no_range.status().message(), "fixed-range grouping needs a key range");
}

// When the hint says that the keys are sorted, each change of key starts a new group. The run of
// 1s goes over the first chunk boundary and the run of 2s over the second, and neither may start a
// new group there: the ids are [0, 0, 0, 1, 1, 2].
TEST(GroupingKeys, SortedRuns) {
  GroupByAggregateHint hint;
  hint.keys_sorted = true;
  ASSERT_OK_AND_ASSIGN(auto runs, groupingKeys({Column(arrow::int32(), {"[1, 1]", "[1, 2]", "[2, 5]"})},
                                               Options(true, true), hint));
  ExpectArray(runs.keys[0], arrow::int32(), "[1, 2, 5]");
  ExpectArray(runs.grouper.ids, arrow::int32(), "[0, 0, 0, 1, 1, 2]");
  // Doubles: -0.0 and 0.0 one run, NaN a null key.
  ASSERT_OK_AND_ASSIGN(auto doubles, groupingKeys({Column(arrow::float64(), {"[-0.0, 0.0, 1, NaN, NaN]"})},
                                                  Options(true, false), hint));
  ExpectArray(doubles.keys[0], arrow::float64(), "[-0.0, 1, null]");
  // The NaNs at the end get -1 like other null keys, even though they form a run.
  ExpectArray(doubles.grouper.ids, doubles.grouper.ids->type, "[0, 0, 1, -1, -1]");
  // An empty int64 key gives the empty result of the other run paths.
  ASSERT_OK_AND_ASSIGN(auto empty, groupingKeys({Column(arrow::int64(), {})}, Options(true, true), hint));
  EXPECT_EQ(empty.keys[0]->length, 0);
  EXPECT_EQ(empty.grouper.ids->length, 0);
  EXPECT_EQ(empty.grouper.num_groups, 0);
  // A string key under the flag is hash-grouped.
  ASSERT_OK_AND_ASSIGN(auto strings, groupingKeys({Column(arrow::utf8(), {R"(["a", "a", "b"])"})},
                                                  Options(true, true), hint));
  ExpectArray(strings.keys[0], arrow::utf8(), R"(["a", "b"])");
}

// Zero keys and three keys give the same message, as only one or two are taken. A pair is checked
// by its combination of types, so int32 is refused here because of the uint64 beside it.
TEST(GroupingKeys, Refusals) {
  auto int32 = Column(arrow::int32(), {"[1]"});
  EXPECT_EQ(groupingKeys({int32, Column(arrow::uint64(), {"[1]"})}, {}, {}).status().message(),
            "Unsupported data type pairs: int32,uint64");
  EXPECT_EQ(groupingKeys({int32, int32, int32}, {}, {}).status().message(), "MultiKey is disabled");
  EXPECT_EQ(groupingKeys({}, {}, {}).status().message(), "MultiKey is disabled");
  EXPECT_EQ(groupingKeys({Column(arrow::boolean(), {"[true]"})}, {}, {}).status().message(),
            "GroupingKeysVisitor: not implemented for bool");
}

// ---------------------------------------------------------------------------------------
// Key-slice merge.

std::vector<KeyArrays> SlicesOf(const std::shared_ptr<arrow::DataType>& type,
                                const std::vector<std::string>& slices) {
  // Each JSON string becomes one slice with a single key column, in the form that key grouping
  // hands to the merge.
  std::vector<KeyArrays> out;
  for (const auto& json : slices) out.push_back({ArrayFromJSON(type, json)->data()});
  return out;
}

// The merge returns the joined keys and, for each slice, the global id of each of its local keys.
// Slice 2 holds [2, 5]: 2 is new and becomes 2, while 5 was first seen in slice 0 and maps to 0.
TEST(MergeKeySlices, OneKeyOrders) {
  const auto slices = SlicesOf(arrow::int64(), {"[5, 7]", "[7, null]", "[2, 5]", "[-3, null]"});
  // The second argument is the null rank of each slice, -1 where it has no null. In slice 1 the
  // null follows 7, so the merged rank is 2, after 5 and 7; the null of slice 3 comes later and
  // changes nothing.
  ASSERT_OK_AND_ASSIGN(auto first, mergeKeySlices(slices, {-1, 1, -1, 1}, Options(false, false), {}));
  ExpectArray(first.keys[0], arrow::int64(), "[5, 7, 2, -3, null]");
  ExpectArray(first.groupers[1].ids, arrow::int64(), "[1, 4]");
  ExpectArray(first.groupers[2].ids, arrow::int64(), "[2, 0]");
  ExpectArray(first.groupers[3].ids, arrow::int64(), "[3, 4]");
  EXPECT_EQ(first.groupers[0].num_groups, 5);
  EXPECT_EQ(first.null_rank, 2);  // after 5 and 7, before 2

  // With sort the ids follow the sorted keys, so 5 and 7 of slice 0 move from 0 and 1 to 2 and 3.
  // The null stays last.
  ASSERT_OK_AND_ASSIGN(auto sorted, mergeKeySlices(slices, {-1, 1, -1, 1}, Options(true, false), {}));
  ExpectArray(sorted.keys[0], arrow::int64(), "[-3, 2, 5, 7, null]");
  ExpectArray(sorted.groupers[0].ids, arrow::int64(), "[2, 3]");
  ExpectArray(sorted.groupers[1].ids, arrow::int64(), "[3, 4]");
  ExpectArray(sorted.groupers[3].ids, arrow::int64(), "[0, 4]");
}

// The order is by bytes, so the capital Z of "Zed" comes before each lower-case word. The slice
// with nothing but a null maps to the last group, 4. No null ranks are passed, as a sorted result
// puts the null last anyway.
TEST(MergeKeySlices, StringsSorted) {
  const auto slices = SlicesOf(arrow::utf8(), {R"(["pear", "apple"])", R"(["fig"])", R"([null])",
                                               R"(["apple", "Zed"])"});
  ASSERT_OK_AND_ASSIGN(auto sorted, mergeKeySlices(slices, {}, Options(true, false), {}));
  ExpectArray(sorted.keys[0], arrow::utf8(), R"(["Zed", "apple", "fig", "pear", null])");
  ExpectArray(sorted.groupers[0].ids, arrow::int64(), "[3, 1]");
  ExpectArray(sorted.groupers[2].ids, arrow::int64(), "[4]");
  ExpectArray(sorted.groupers[3].ids, arrow::int64(), "[1, 0]");
}

TEST(MergeKeySlices, ManyShortStringsSortedByBytes) {
  // Enough keys for every hash part; keys ordered only by their bytes: a prefix first, a NUL
  // inside, the empty key, non-ASCII and 15-byte keys.
  std::vector<std::string> keys = {"", "a", std::string("a\0", 2), std::string("a\0b", 3), "ab", "\xc3\xa9",
                                   std::string(15, 'z'), std::string(14, 'z'), "Z"};
  // 3001 is a prime that does not divide 7919, so the 3000 numbers are all different and come in
  // scattered order. No key is lost as a duplicate.
  for (int k = 0; k < 3000; ++k) keys.push_back("k" + std::to_string(k * 7919 % 3001));
  std::mt19937 random(3);
  std::vector<KeyArrays> slices;
  std::vector<std::vector<std::string>> slice_keys;
  for (int s = 0; s < 5; ++s) {
    std::vector<std::string> mine;
    for (const auto& key : keys) {
      // Each slice keeps about two thirds of the keys, so most keys occur in several slices and
      // have to be joined, while the slices still differ.
      if (random() % 3 != 0) mine.push_back(key);
    }
    std::shuffle(mine.begin(), mine.end(), random);
    arrow::StringBuilder builder;
    for (const auto& key : mine) ASSERT_TRUE(builder.Append(key).ok());
    // Only slice 2 has a null. It is added after the shuffle, so its local id is the number of the
    // slice's other keys, which the check at the end relies on.
    if (s == 2) {
      ASSERT_TRUE(builder.AppendNull().ok());
    }
    slices.push_back({(*builder.Finish())->data()});
    slice_keys.push_back(std::move(mine));
  }
  std::vector<std::string> all;
  for (const auto& mine : slice_keys) all.insert(all.end(), mine.begin(), mine.end());
  // std::string compares bytes as unsigned, so the non-ASCII key sorts after "z". This gives the
  // expected order without using the merge.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());

  ASSERT_OK_AND_ASSIGN(auto sorted, mergeKeySlices(slices, {}, Options(true, false), {}));
  const auto merged = std::static_pointer_cast<arrow::StringArray>(arrow::MakeArray(sorted.keys[0]));
  // One more than the distinct strings, for the null group at the end.
  ASSERT_EQ(merged->length(), static_cast<int64_t>(all.size()) + 1);
  for (size_t g = 0; g < all.size(); ++g) ASSERT_EQ(merged->GetView(static_cast<int64_t>(g)), all[g]) << g;
  EXPECT_TRUE(merged->IsNull(merged->length() - 1));
  for (size_t s = 0; s < slices.size(); ++s) {
    const int64_t* ids = sorted.groupers[s].ids->GetValues<int64_t>(1);
    for (size_t j = 0; j < slice_keys[s].size(); ++j) {
      // Follows each local key through its global id back to the expected list. This catches a map
      // that is wrong even where the merged keys are right.
      ASSERT_EQ(all[static_cast<size_t>(ids[j])], slice_keys[s][j]) << s << " " << j;
    }
    if (s == 2) {
      EXPECT_EQ(ids[slice_keys[s].size()], static_cast<int64_t>(all.size()));
    }
    EXPECT_EQ(sorted.groupers[s].num_groups, merged->length());
  }
}

// Pairs sort by the first key and then by the second, with nulls last in each: (3, 2), (3, null),
// (null, 1), (null, null). Slice 0 holds (null, 1) and (3, null), so its map is [2, 1].
TEST(MergeKeySlices, TwoKeysSortedNullsLastPerKey) {
  std::vector<KeyArrays> slices = {
      {ArrayFromJSON(arrow::int32(), "[null, 3]")->data(), ArrayFromJSON(arrow::float64(), "[1, null]")->data()},
      {ArrayFromJSON(arrow::int32(), "[3, null, 3]")->data(),
       ArrayFromJSON(arrow::float64(), "[2, null, null]")->data()},
  };
  ASSERT_OK_AND_ASSIGN(auto sorted, mergeKeySlices(slices, {}, Options(true, false), {}));
  ExpectArray(sorted.keys[0], arrow::int32(), "[3, 3, null, null]");
  ExpectArray(sorted.keys[1], arrow::float64(), "[2, null, 1, null]");
  ExpectArray(sorted.groupers[0].ids, arrow::int64(), "[2, 1]");
  ExpectArray(sorted.groupers[1].ids, arrow::int64(), "[0, 3, 1]");
}

// In a fixed range each slice lists the same keys, so local and global ids are equal and the maps
// are [0, 1, 2, 3]. What remains to be merged is the used flags: a key counts as used if any slice
// used it, so 10 comes from the first slice alone and 12 from both.
TEST(MergeKeySlices, FixedRangeAndRefusals) {
  GroupByAggregateHint hint;
  hint.key_ranges[0] = {10, 13, true};
  auto options = Options(true, true);
  options.key_grouping_mode = 31;
  std::vector<KeyArrays> slices;
  for (const char* used : {"[true, false, true, false]", "[false, false, true, false]"}) {
    // The copy receives the used flags as a child, the same form that the fixed-range grouping
    // returns.
    auto key = ArrayFromJSON(arrow::int32(), "[10, 11, 12, 13]")->data()->Copy();
    key->child_data.push_back(ArrayFromJSON(arrow::boolean(), used)->data());
    slices.push_back({key});
  }
  ASSERT_OK_AND_ASSIGN(auto merged, mergeKeySlices(slices, {}, options, hint));
  ExpectArray(merged.keys[0], arrow::int32(), "[10, 11, 12, 13]");
  ExpectArray(merged.keys[0]->child_data[0], arrow::boolean(), "[true, false, true, false]");
  ExpectArray(merged.groupers[1].ids, arrow::int32(), "[0, 1, 2, 3]");

  EXPECT_TRUE(mergeKeySlices({}, {}, {}, {}).status().IsInvalid());
  EXPECT_EQ(mergeKeySlices(SlicesOf(arrow::boolean(), {"[true]"}), {}, {}, {}).status().message(),
            "MergeKeySlicesVisitor: not implemented for bool");
}

// ---------------------------------------------------------------------------------------
// The driver.

TEST(SliceBoundaries, Geometry) {
  // The lengths are those of the slices in order. min_rows defaults to 1, so the cases that leave
  // it out have no lower limit beyond one row.
  struct Case {
    int64_t rows;
    int capacity;
    int64_t per_thread;
    std::vector<int64_t> lengths;
    int64_t min_rows = 1;
  };
  // The wanted number of slices is capacity times slices per thread, and leftover rows go one each
  // to the first slices: 10 rows in 4 slices give 3, 3, 2, 2. Seven rows cannot fill 4 * 2 = 8
  // slices and are cut into 4. With at least 1024 rows a slice, 10000 rows allow 10000 / 1024 = 9
  // slices of 1111, the first taking the one row left over.
  const std::vector<Case> cases = {
      {10, 4, 1, {3, 3, 2, 2}},
      {10, 4, 2, {2, 2, 1, 1, 1, 1, 1, 1}},
      {7, 4, 2, {2, 2, 2, 1}},
      {3, 4, 1, {1, 1, 1}},
      {31, 8, 4, {4, 4, 4, 4, 4, 4, 4, 3}},
      {0, 4, 1, {}},
      // No slice under min_rows rows, but one slice for fewer rows than that.
      {10000, 8, 4, {1112, 1111, 1111, 1111, 1111, 1111, 1111, 1111, 1111}, 1024},
      {1000, 8, 4, {1000}, 1024},
      {2048, 8, 4, {1024, 1024}, 1024},
  };
  for (const auto& c : cases) {
    const auto boundaries = SliceBoundaries(c.rows, c.capacity, c.per_thread, c.min_rows);
    std::vector<int64_t> lengths;
    // Writing i + 1 < size avoids size - 1, which would wrap around for an empty list.
    for (size_t i = 0; i + 1 < boundaries.size(); ++i) lengths.push_back(boundaries[i + 1] - boundaries[i]);
    EXPECT_EQ(lengths, c.lengths) << c.rows << " rows, capacity " << c.capacity;
    // The last boundary must be the row count, so that no row is left out. For zero rows there is
    // no slice, but the list still has to hold the boundary 0.
    EXPECT_EQ(boundaries.back(), c.rows);
  }
}

// Random columns: int64 keys, double keys with NaN, string keys, all with nulls; a double
// and an int64 value column with nulls.
struct RandomTable {
  std::shared_ptr<arrow::ChunkedArray> int_keys, double_keys, string_keys, doubles, ints;
};

RandomTable MakeRandomTable(int64_t n) {
  // The seed is fixed, and the standard defines the numbers this generator yields, so the table is
  // the same on each run. One draw per row feeds the columns, mostly through different bits.
  std::mt19937_64 rng(42);
  arrow::Int64Builder int_keys, ints;
  arrow::DoubleBuilder double_keys, doubles;
  arrow::StringBuilder string_keys;
  for (int64_t i = 0; i < n; ++i) {
    const auto r = rng();
    if (r % 13 == 0) {
      EXPECT_TRUE(int_keys.AppendNull().ok());
    } else {
      // Gives 37 keys from -10 to 26, so negative keys are covered as well.
      EXPECT_TRUE(int_keys.Append(static_cast<int64_t>(r % 37) - 10).ok());
    }
    // NaN and null are both missing keys to the engine, and both occur here so that they have to
    // end up in one group.
    if (r % 17 == 0) {
      EXPECT_TRUE(double_keys.Append(std::nan("")).ok());
    } else if (r % 19 == 0) {
      EXPECT_TRUE(double_keys.AppendNull().ok());
    } else {
      // Gives 23 keys from -3 to 8 in steps of a half. Such numbers are exact in float32 too, so
      // the narrowed keys used later form the same groups.
      EXPECT_TRUE(double_keys.Append(static_cast<double>((r >> 8) % 23) * 0.5 - 3).ok());
    }
    if ((r >> 16) % 11 == 0) {
      EXPECT_TRUE(string_keys.AppendNull().ok());
    } else {
      EXPECT_TRUE(string_keys.Append("k" + std::to_string((r >> 20) % 29)).ok());
    }
    // Both value columns are null in the same rows, about one in seven.
    if ((r >> 24) % 7 == 0) {
      EXPECT_TRUE(doubles.AppendNull().ok());
      EXPECT_TRUE(ints.AppendNull().ok());
    } else {
      EXPECT_TRUE(doubles.Append(static_cast<double>((r >> 28) % 1000) / 7.0).ok());
      EXPECT_TRUE(ints.Append(static_cast<int64_t>((r >> 28) % 1000) - 500).ok());
    }
  }
  // Two chunks, so that slices span chunk boundaries.
  auto chunked = [n](arrow::ArrayBuilder& builder) {
    std::shared_ptr<arrow::Array> array;
    EXPECT_TRUE(builder.Finish(&array).ok());
    // The cut is at a third of the rows, which for 997 rows is 332 and 665, so it falls away from
    // the evenly spaced slice boundaries.
    return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{array->Slice(0, n / 3), array->Slice(n / 3)});
  };
  return {chunked(int_keys), chunked(double_keys), chunked(string_keys), chunked(doubles), chunked(ints)};
}

TEST(GroupByAggregateZuna, SlicedEqualsOneSlice) {
  // 997 rows do not divide evenly by 2, 4 or 8, so the slices differ in length.
  const auto table = MakeRandomTable(997);
  const std::vector<cp::Aggregate> aggregates = {
      Agg("hash_sum", 0), Agg("hash_count", 1), Agg("hash_mean", 0),
      Agg("hash_variance", 1, std::make_shared<cp::VarianceOptions>(1)), Agg("hash_min", 0), Agg("hash_sum", 1)};
  const ChunkedArrays values = {table.doubles, table.ints};
  const auto as = [](const std::shared_ptr<arrow::ChunkedArray>& column, const std::shared_ptr<arrow::DataType>& type) {
    return cp::Cast(column, type).ValueOrDie().chunked_array();
  };
  const auto int32_keys = as(table.int_keys, arrow::int32());
  const auto float_keys = as(table.double_keys, arrow::float32());
  // Pairs of every mix of widths, in both orders.
  const std::vector<ChunkedArrays> key_sets = {{table.int_keys},
                                               {table.double_keys},
                                               {table.string_keys},
                                               {table.int_keys, table.double_keys},
                                               {table.double_keys, table.int_keys},
                                               {int32_keys, float_keys},
                                               {float_keys, int32_keys},
                                               {int32_keys, table.int_keys}};
  for (const auto& keys : key_sets) {
    for (const bool sort : {true, false}) {
      for (const bool dropna : {true, false}) {
        auto options = Options(sort, dropna);
        // Without parallel running the rows are grouped as one slice. That result is checked
        // against the general group-by first and then serves as the reference for the sliced runs.
        options.parallel = false;
        ASSERT_OK_AND_ASSIGN(auto want, GroupByAggregateZuna_(values, keys, aggregates, options, {}));
        // The Acero group-by gives the same groups and values (but for the sums of groups
        // without values, which it leaves null where pandas answers 0).
        ASSERT_OK_AND_ASSIGN(auto reference, GroupByAggregate(values, keys, aggregates, &options));
        for (size_t i = 0; i < reference.size(); ++i) {
          ASSERT_OK_AND_ASSIGN(auto whole, arrow::Concatenate(reference[i]->chunks()));
          // For a key column this subtraction wraps around, as the type is unsigned. The value is
          // read only in the branch for aggregates, where i is at least the number of keys.
          const size_t j = i - keys.size();
          if (i < keys.size()) {
            ExpectSameArray(want.first[i], whole, "reference key ");
          } else if (aggregates[j].function != "hash_sum") {
            ExpectSameArray(want.second[j], whole, "reference " + aggregates[j].function + " ");
          }
        }
        options.parallel = true;
        for (const int capacity : kCapacities) {
          ScopedPoolCapacity pool(capacity);
          for (const int mode : {10, 11}) {
            options.slice_mode = mode;
            const std::string what = keys[0]->type()->ToString() + " keys " + std::to_string(keys.size()) +
                                      " sort " + std::to_string(sort) + " dropna " + std::to_string(dropna) +
                                      " capacity " + std::to_string(capacity) + " mode " + std::to_string(mode);
            ASSERT_OK_AND_ASSIGN(auto got, GroupByAggregateZuna_(values, keys, aggregates, options, {}));
            // Group order is compared as well, so without sort the slices must still give the
            // order of first appearance. The sums may differ in the last digits, because slicing
            // changes the order of addition, and the comparison allows for that.
            ExpectSameResult(got, want, what);
          }
        }
      }
    }
  }
}

TEST(GroupByAggregateZuna, OnePassSkipsNaNValuesAsTheKernelsDo) {
  // Sums and means alone take the one pass per slice; a count beside them the kernels. A NaN
  // that is a valid value (as a file or an Arrow function may give) is skipped by both, in a
  // column of fractions and in one of whole numbers, beside nulls and infinities.
  constexpr int64_t n = 7000;
  std::mt19937_64 rng(8);
  arrow::Int64Builder keys;
  arrow::DoubleBuilder fractions, whole;
  for (int64_t i = 0; i < n; ++i) {
    const auto r = rng();
    ASSERT_TRUE(keys.Append(static_cast<int64_t>(r % 9)).ok());
    for (auto* column : {&fractions, &whole}) {
      // The two columns draw from different bits, so their special values fall in different rows.
      // Of 64 draws, 0 gives a NaN, 1 to 3 a null, and 4 an infinity, but the last only after row
      // 5000, so the earlier rows hold finite numbers, NaNs and nulls alone.
      const auto draw = (r >> (column == &whole ? 8 : 20)) % 64;
      // The shift binds tighter than the &, so five bits are taken, giving whole numbers from -15
      // to 16. The other column divides a 24-bit number by 7e9, which leaves fractions that do not
      // add up exactly.
      const double value = column == &whole ? static_cast<double>(r >> 40 & 31) - 15.0 : static_cast<double>(r >> 40) / 7e9;
      if (draw == 0) {
        ASSERT_TRUE(column->Append(std::nan("")).ok());
      } else if (draw < 4) {
        ASSERT_TRUE(column->AppendNull().ok());
      } else if (draw == 4 && i > 5000) {
        ASSERT_TRUE(column->Append(r % 2 == 0 ? INFINITY : -INFINITY).ok());
      } else {
        ASSERT_TRUE(column->Append(value).ok());
      }
    }
  }
  std::shared_ptr<arrow::Array> k, f, w;
  ASSERT_TRUE(keys.Finish(&k).ok());
  ASSERT_TRUE(fractions.Finish(&f).ok());
  ASSERT_TRUE(whole.Finish(&w).ok());
  const ChunkedArrays values = {std::make_shared<arrow::ChunkedArray>(f), std::make_shared<arrow::ChunkedArray>(w)};
  const ChunkedArrays key_columns = {std::make_shared<arrow::ChunkedArray>(k)};
  const std::vector<cp::Aggregate> fused = {Agg("hash_sum", 0), Agg("hash_mean", 0), Agg("hash_sum", 1),
                                            Agg("hash_mean", 1)};
  auto by_kernels = fused;
  // The added count sends the same sums and means through the kernels, which gives a second result
  // to compare with.
  by_kernels.push_back(Agg("hash_count", 0));
  for (const int capacity : kCapacities) {
    ScopedPoolCapacity pool(capacity);
    auto options = Options(true, true);
    ASSERT_OK_AND_ASSIGN(auto got, GroupByAggregateZuna_(values, key_columns, fused, options, {}));
    ASSERT_OK_AND_ASSIGN(auto want, GroupByAggregateZuna_(values, key_columns, by_kernels, options, {}));
    // The count is last and is dropped here, since the comparison requires the same number of
    // aggregates on both sides.
    want.second.pop_back();
    ExpectSameResult(got, want, "capacity " + std::to_string(capacity) + " ");
  }
}

TEST(GroupByAggregateZuna, NullGroupPlace) {
  // Keys 2, null, 1, 2, NaN, 3, ...: with sort the null group is last, without sort it
  // keeps its place of first appearance.
  auto keys = Column(arrow::float64(), {"[2, null, 1, 2, NaN]", "[3, 1, null, 3, 2]"});
  // The null group adds 20 + 5 + 8 = 33 over null and NaN keys, key 2 has 1 + 4 + 100 = 105, key 1
  // has 3 + 7 = 10 and key 3 has 6 + 9 = 15. The sums move with their keys when the order changes,
  // so a null group placed without its sum would fail.
  auto values = Column(arrow::int64(), {"[1, 20, 3, 4, 5]", "[6, 7, 8, 9, 100]"});
  struct Case {
    bool sort;
    const char* keys;
    const char* sums;
  };
  for (const Case& c : {Case{true, "[1, 2, 3, null]", "[10, 105, 15, 33]"},
                        Case{false, "[2, null, 1, 3]", "[105, 33, 10, 15]"}}) {
    for (const int capacity : kCapacities) {
      ScopedPoolCapacity pool(capacity);
      ASSERT_OK_AND_ASSIGN(auto result,
                           GroupByAggregateZuna_({values}, {keys}, {Agg("hash_sum", 0)}, Options(c.sort, false), {}));
      EXPECT_TRUE(result.first[0]->Equals(*ArrayFromJSON(arrow::float64(), c.keys)))
          << capacity << " " << result.first[0]->ToString();
      EXPECT_TRUE(result.second[0]->Equals(*ArrayFromJSON(arrow::int64(), c.sums)))
          << capacity << " " << result.second[0]->ToString();
    }
  }
}

// The range 0 to 10 allows eleven keys but only 5 and 9 occur, and the final result must list just
// those and the null: 1 + 4 = 5, 2 + 5 + 6 = 13 and 3.
TEST(GroupByAggregateZuna, FixedRangeFromHint) {
  GroupByAggregateHint hint;
  hint.key_ranges[0] = {0, 10, true};
  auto in_range = Column(arrow::int32(), {"[5, 9, null]", "[5, 9, 9]"});
  auto outside = Column(arrow::int32(), {"[5, 99, null]", "[5, 99, 99]"});
  auto values = Column(arrow::int64(), {"[1, 2, 3]", "[4, 5, 6]"});
  for (const int capacity : kCapacities) {
    ScopedPoolCapacity pool(capacity);
    for (const bool sort : {true, false}) {
      ASSERT_OK_AND_ASSIGN(auto fixed,
                           GroupByAggregateZuna_({values}, {in_range}, {Agg("hash_sum", 0)}, Options(sort, false),
                                                 hint));
      EXPECT_TRUE(fixed.first[0]->Equals(*ArrayFromJSON(arrow::int32(), "[5, 9, null]"))) << fixed.first[0]->ToString();
      EXPECT_TRUE(fixed.second[0]->Equals(*ArrayFromJSON(arrow::int64(), "[5, 13, 3]")));
      // A key outside the range: hash grouping, the same groups.
      ASSERT_OK_AND_ASSIGN(auto hashed,
                           GroupByAggregateZuna_({values}, {outside}, {Agg("hash_sum", 0)}, Options(true, true), hint));
      EXPECT_TRUE(hashed.first[0]->Equals(*ArrayFromJSON(arrow::int32(), "[5, 99]"))) << hashed.first[0]->ToString();
      EXPECT_TRUE(hashed.second[0]->Equals(*ArrayFromJSON(arrow::int64(), "[5, 13]")));
    }
  }
  // Mode 31 insists on the fixed range, so an empty hint is refused rather than answered by hash
  // grouping.
  auto options = Options(true, true);
  options.key_grouping_mode = 31;
  EXPECT_EQ(GroupByAggregateZuna_({values}, {in_range}, {Agg("hash_sum", 0)}, options, {}).status().message(),
            "fixed-range grouping needs a key range");
}

TEST(GroupByAggregateZuna, EdgesAndRefusals) {
  auto keys = Column(arrow::int64(), {"[1, 2, 1, 3, 2, 1, 1, 2, 3, 1]"});
  auto values = Column(arrow::int64(), {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]"});
  {
    // A capacity above 1 is needed for the refusal below, because only a sliced run reads the
    // slice mode.
    ScopedPoolCapacity pool(4);
    auto options = Options(true, true);
    options.slice_mode = 12;
    EXPECT_EQ(GroupByAggregateZuna_({values}, {keys}, {Agg("hash_sum", 0)}, options, {}).status().message(),
              "Undefined options");
    // Zero rows take the one-slice path.
    ASSERT_OK_AND_ASSIGN(auto empty, GroupByAggregateZuna_({values->Slice(0, 0)}, {keys->Slice(0, 0)},
                                                           {Agg("hash_sum", 0)}, Options(true, true), {}));
    EXPECT_EQ(empty.first[0]->length(), 0);
    EXPECT_EQ(empty.second[0]->length(), 0);
    // No aggregates: the keys alone.
    ASSERT_OK_AND_ASSIGN(auto only_keys, GroupByAggregateZuna_({}, {keys}, {}, Options(true, true), {}));
    EXPECT_TRUE(only_keys.first[0]->Equals(*ArrayFromJSON(arrow::int64(), "[1, 2, 3]")));
    EXPECT_TRUE(only_keys.second.empty());
  }
  {
    // Capacity 1: the one-slice path, where the slice mode is not read.
    ScopedPoolCapacity pool(1);
    auto options = Options(true, true);
    options.slice_mode = 12;
    EXPECT_TRUE(GroupByAggregateZuna_({values}, {keys}, {Agg("hash_sum", 0)}, options, {}).ok());
  }
  // A function the engine does not support is refused for the whole request.
  EXPECT_EQ(GroupByAggregateZuna_({values}, {keys}, {Agg("hash_tdigest", 0)}, {}, {}).status().message(),
            "groupby zuna is not available");
  // Options of the wrong kind for a function are refused by kind. The variance options below are
  // of the right kind, but their ddof of 0 is refused while 1 is accepted.
  EXPECT_EQ(GroupByAggregateZuna_({values}, {keys},
                                  {Agg("hash_count", 0, std::make_shared<cp::VarianceOptions>())}, {}, {})
                .status()
                .message(),
            "FunctionOption is not CountOptions");
  EXPECT_EQ(GroupByAggregateZuna_({values}, {keys},
                                  {Agg("hash_variance", 0, std::make_shared<cp::VarianceOptions>(0))}, {}, {})
                .status()
                .message(),
            "Unsupported VarianceOptions");
  EXPECT_TRUE(GroupByAggregateZuna_({values}, {keys},
                                    {Agg("hash_variance", 0, std::make_shared<cp::VarianceOptions>(1))}, {}, {})
                  .ok());
  // There is one value column, so position 3 does not exist.
  EXPECT_TRUE(GroupByAggregateZuna_({values}, {keys}, {Agg("hash_sum", 3)}, {}, {}).status().IsInvalid());
  // One row in group 0, one group, no null ids: the smallest grouping that fits the one-row slices
  // below.
  const TargetGrouper grouper{ArrayFromJSON(arrow::int32(), "[0]")->data(), 1, false};
  EXPECT_EQ(aggregateTargetSlice(values->Slice(0, 1), grouper, "hash_tdigest", nullptr, {}).status().message(),
            "Aggregator not found: hash_tdigest");
  GroupByAggregateOptions no_binary;
  no_binary.allow_binary_key = false;
  // With binary keys switched off, the lookup finds no minimum for a string column either, so the
  // option covers values as well as keys.
  EXPECT_EQ(aggregateTargetSlice(Column(arrow::utf8(), {R"(["a"])"}), grouper, "hash_min", nullptr, no_binary)
                .status()
                .message(),
            "Aggregator not found: hash_min");
}

// This check decides from types and functions whether the engine can take a request. String and
// fixed-size binary keys are accepted alone but the string is not in a pair, three keys are too
// many, and int16 is refused both as key and as value.
TEST(GroupByAggregateZuna, Availability) {
  auto int64 = Column(arrow::int64(), {"[1]"});
  auto utf8 = Column(arrow::utf8(), {R"(["a"])"});
  auto fixed = Column(arrow::fixed_size_binary(12), {R"(["abcdefghijkl"])"});
  GroupByAggregateOptions no_binary;
  no_binary.allow_binary_key = false;
  const std::vector<cp::Aggregate> sum = {Agg("hash_sum", 0)};
  EXPECT_TRUE(IsGroupByZunaAvailable({int64}, {utf8}, sum, {}));
  EXPECT_TRUE(IsGroupByZunaAvailable({int64}, {fixed}, sum, {}));
  EXPECT_FALSE(IsGroupByZunaAvailable({int64}, {utf8}, sum, no_binary));
  EXPECT_FALSE(IsGroupByZunaAvailable({int64}, {int64, utf8}, sum, {}));
  EXPECT_FALSE(IsGroupByZunaAvailable({int64}, {int64, int64, int64}, sum, {}));
  EXPECT_FALSE(IsGroupByZunaAvailable({int64}, {Column(arrow::int16(), {"[1]"})}, sum, {}));
  EXPECT_FALSE(IsGroupByZunaAvailable({Column(arrow::int16(), {"[1]"})}, {int64}, sum, {}));
  const auto count_options = std::make_shared<cp::CountOptions>();
  const auto variance_options = std::make_shared<cp::VarianceOptions>();
  // A sum with options is turned down here. A count with options of another kind passes this
  // check, and the engine refuses it only when it runs.
  EXPECT_FALSE(IsGroupByZunaAvailable({int64}, {int64}, {Agg("hash_sum", 0, count_options)}, {}));
  EXPECT_TRUE(IsGroupByZunaAvailable({int64}, {int64}, {Agg("hash_count", 0, variance_options)}, {}));
  EXPECT_EQ(checkFunctionOptionsType("hash_stddev", std::make_shared<cp::CountOptions>()).message(),
            "FunctionOption is not VarianceOptions");
}

TEST(GroupByAggregateZuna, RunsInsideAPoolTask) {
  // With two threads, the task below holds one of them while the engine works. If the engine
  // blocked that thread waiting for work that needs both, the test would hang.
  ScopedPoolCapacity pool(2);
  const auto table = MakeRandomTable(200);
  auto future = arrow::internal::GetCpuThreadPool()->Submit([&] {
    return GroupByAggregateZuna_({table.doubles}, {table.int_keys}, {Agg("hash_sum", 0)}, Options(true, true), {});
  });
  ASSERT_TRUE(future.ok());
  // Waits for the task to finish. The task refers to the table by reference, so the table has to
  // outlive it.
  auto result = future->result();
  ASSERT_TRUE(result.ok()) << result.status().ToString();
  auto options = Options(true, true);
  options.parallel = false;
  ASSERT_OK_AND_ASSIGN(auto want,
                       GroupByAggregateZuna_({table.doubles}, {table.int_keys}, {Agg("hash_sum", 0)}, options, {}));
  ExpectSameResult(*result, want, "pool task");
}

// ---------------------------------------------------------------------------------------
// Options and algorithm choice.

TEST(GroupByOptions, DefaultsAndNames) {
  // Other code and saved settings may depend on these numbers, so a changed default should show up
  // here.
  const GroupByAggregateOptions options;
  EXPECT_TRUE(options.dropna);
  EXPECT_TRUE(options.sort);
  EXPECT_EQ(options.algo, GroupByAggregateOptions::Auto);
  EXPECT_TRUE(options.parallel);
  EXPECT_EQ(options.slices_per_thread, 1);
  EXPECT_EQ(options.slice_mode, 10);
  EXPECT_EQ(options.sum_mode, 21);
  EXPECT_EQ(options.key_grouping_mode, 30);
  EXPECT_TRUE(options.allow_binary_key);
  EXPECT_FALSE(options.split_options.splitByNextKey);
  EXPECT_FALSE(options.split_options.disableSortedSplit);
  EXPECT_TRUE(options.split_options.argSplitOptions.parallel);
  EXPECT_EQ(options.split_options.argSplitOptions.histogramOptions.maxNumBuckets, 256);
  EXPECT_EQ(options.split_options.argSplitOptions.histogramOptions.startNumBits, -1);
  EXPECT_EQ(options.split_options.argSplitOptions.histogramOptions.minNumBits, 8);
  // The values are enum numbers, including some that name no algorithm: 1, 3 and 9 must give
  // "Invalid" rather than fail.
  const std::vector<std::pair<int, std::string>> names = {
      {0, "NoCardinalityEstimate"}, {1, "Invalid"}, {3, "Invalid"}, {4, "Zuna"}, {5, "Arrow"},
      {6, "SplitAndZuna"}, {7, "SplitAndArrow"}, {8, "Auto"}, {9, "Invalid"}};
  for (const auto& [value, name] : names) {
    EXPECT_EQ(ToString(static_cast<GroupByAggregateOptions::Algo>(value)), name);
  }
}

// Two numbers name a slice mode; the engine refuses every other one.
TEST(GroupByOptions, ToSliceModeRefusesUnnamedNumbers) {
  for (const int32_t named : {10, 11}) {
    ASSERT_OK_AND_ASSIGN(const auto mode, ToSliceMode(named));
    EXPECT_EQ(mode, named);
  }
  // 21 and 30 are the defaults of the sum and key grouping modes, so a number meant for another
  // option is refused too, as is the negative of a valid mode.
  for (const int32_t other : {0, 9, 12, 21, 30, -10}) {
    const auto mode = ToSliceMode(other);
    EXPECT_TRUE(mode.status().IsNotImplemented()) << other;
    EXPECT_EQ(mode.status().message(), "Undefined options") << other;
  }
}

TEST(GroupByOptions, ResolveGroupByAlgorithm) {
  using Algo = GroupByAggregateOptions::Algo;
  auto keys = Column(arrow::int64(), {"[1, 2, 3]"});
  auto values = Column(arrow::int64(), {"[1, 2, 3]"});
  const std::vector<cp::Aggregate> sum = {Agg("hash_sum", 0)};
  const std::vector<cp::Aggregate> tdigest = {Agg("hash_tdigest", 0)};
  GroupByAggregateOptions options;
  EXPECT_EQ(ResolveGroupByAlgorithm({values}, {keys}, sum, options, false), Algo::Zuna);
  // The engine has no tdigest, so the automatic choice goes to Arrow.
  EXPECT_EQ(ResolveGroupByAlgorithm({values}, {keys}, tdigest, options, false), Algo::Arrow);
  // A named algorithm is kept as it is, even where the engine cannot compute the aggregate; the
  // refusal is left to the run.
  for (const int forced : {4, 5, 6, 7}) {
    options.algo = static_cast<Algo>(forced);
    EXPECT_EQ(ResolveGroupByAlgorithm({values}, {keys}, tdigest, options, false), forced);
  }
  // Numbers that name no algorithm, and 0, are treated like the automatic choice.
  for (const int other : {0, 1, 2, 3, 9}) {
    options.algo = static_cast<Algo>(other);
    EXPECT_EQ(ResolveGroupByAlgorithm({values}, {keys}, sum, options, false), Algo::Zuna);
  }
}

TEST(GroupByOptions, ResolveGroupByAlgorithmOfManyNumericKeys) {
  // Many groups: a key of a small integer range (nulls among them) is grouped by the engine's
  // dense table; a wide range or keys with fractions are split first.
  using Algo = GroupByAggregateOptions::Algo;
  constexpr int64_t kRows = 300000;
  std::mt19937_64 rng(5);
  arrow::Int64Builder dense, wide;
  arrow::DoubleBuilder fractions;
  for (int64_t i = 0; i < kRows; ++i) {
    // Up to 100000 distinct keys over 300000 rows, about three rows a group. The wide column has
    // the same groups spread over a range a thousand times larger, so the range alone makes the
    // difference between those two.
    const auto key = static_cast<int64_t>(rng() % 100000);
    ASSERT_TRUE((i % 20 == 0 ? dense.AppendNull() : dense.Append(key)).ok());
    ASSERT_TRUE(wide.Append(key * 1000).ok());
    ASSERT_TRUE(fractions.Append(static_cast<double>(key) + 0.5).ok());
  }
  const std::vector<cp::Aggregate> sum = {Agg("hash_sum", 0)};
  const GroupByAggregateOptions options;
  const auto resolve = [&](arrow::ArrayBuilder& builder) {
    // (the keys summed as their own values)
    auto keys = std::make_shared<arrow::ChunkedArray>(*builder.Finish());
    return ResolveGroupByAlgorithm({keys}, {keys}, sum, options, false);
  };
  EXPECT_EQ(resolve(dense), Algo::Zuna);
  EXPECT_EQ(resolve(wide), Algo::SplitAndZuna);
  EXPECT_EQ(resolve(fractions), Algo::SplitAndZuna);
}

TEST(GroupByZuna, SumsCancelledByTheirKeptErrors) {
  // (sum, kept error) of one group: an error past 2^-30 of the sum marks values that cancelled;
  // a group without values, an infinite sum and small errors do not.
  struct Case {
    double sum;
    double error;
    bool cancelled;
  };
  // For a sum of 1e8 the limit is 1e8 / 2^30, about 0.09: an error of 1 is past it and 1e-9 is
  // not. For a sum of 0 the limit is 0, so any real error counts, but -0.0 does not. The last case
  // has a huge error, yet its limit is near 2.8e291.
  const std::vector<Case> cases = {{0, 2, true},      {1024, -24, true}, {1e8, 1, true},
                                   {1e8, 1e-9, false}, {0, -0.0, false},  {1.5, 0, false},
                                   {INFINITY, 0, false}, {-3e300, 1e280, false}};
  for (const auto& c : cases) {
    const auto buffer = [](double v) { return arrow::Buffer::FromVector(std::vector<double>{v}); };
    // The sum keeps its error in the third buffer. The mean has its count there, 3 in this case,
    // and the error in the fourth, so the function name decides where the error is read.
    const auto sum = arrow::ArrayData::Make(arrow::float64(), 1, {nullptr, buffer(c.sum), buffer(c.error)}, 0);
    const auto mean = arrow::ArrayData::Make(
        arrow::float64(), 1,
        {nullptr, buffer(c.sum), arrow::Buffer::FromVector(std::vector<int64_t>{3}), buffer(c.error)}, 0);
    EXPECT_EQ(SumsCancelled("hash_sum", *sum), c.cancelled) << c.sum << " " << c.error;
    EXPECT_EQ(SumsCancelled("hash_mean", *mean), c.cancelled) << c.sum << " " << c.error;
    // The same data under a function that keeps no error must not be read as a cancelled sum.
    EXPECT_FALSE(SumsCancelled("hash_min", *sum));
  }
}

}  // namespace
}  // namespace zuna::internal
