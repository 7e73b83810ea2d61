/*
 * Tests of grouping: aggregate, size, transform, rank, shift, corrwith, head and tail masks, and
 * distinct values. Small columns written as JSON have answers worked out by hand, while large
 * random columns are checked by running one request along two paths, or at two pool capacities,
 * and comparing the answers. An aggregate answer lists the key columns first and then one column
 * per aggregate, which is why the tests index results as they do. The later tests also call the
 * internal steps behind the aggregate (input check, target casts, part count, grouping in runs),
 * so that a path is known to have been taken.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/groupby/groupby.h"
#include "zuna/src/zuna/groupby/corrwith.h"
#include "zuna/src/zuna/groupby/head_tail.h"
#include "zuna/src/zuna/groupby/rank.h"
#include "zuna/src/zuna/groupby/shift.h"
#include "zuna/src/zuna/groupby/split_in_runs.h"
#include "zuna/src/zuna/tests/column_test_util.h"
#include "zuna/src/zuna/tests/partition_test_util.h"

namespace zuna {
namespace {

using testing::ChunkedFromJSON;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
namespace cp = arrow::compute;

// Seven rows in chunks of three and four: "b" at rows 0 and 3, null at 1 and 4, "a" at 2 and 6,
// "c" at 5. Three of the four groups span both chunks, and the first appearances (b, null, a, c)
// differ from the sorted order, so a mix-up of the two orders shows.
std::shared_ptr<arrow::ChunkedArray> Keys() {
  return ChunkedFromJSON(arrow::utf8(), {R"(["b", null, "a"])", R"(["b", null, "c", "a"])"});
}

// Lines up row for row with Keys(), so the sums are b = 1 + 4 = 5, null = 2 + 5 = 7, a = 3 + 10 =
// 13 and c = 6. All four differ, so a sum placed beside the wrong key cannot pass. A change here
// or in Keys() must be carried into the expected texts of the tests.
std::shared_ptr<arrow::ChunkedArray> Values() {
  return ChunkedFromJSON(arrow::int64(), {"[1, 2, 3]", "[4, 5, 6, 10]"});
}

// Sets just the two flags; the other fields keep their defaults until a test assigns them, as the
// chain tests do with `algo` and `split_run_bytes`.
GroupByAggregateOptions Options(bool dropna, bool sort) {
  GroupByAggregateOptions options;
  options.dropna = dropna;
  options.sort = sort;
  return options;
}

// Every entry point's answer, the same at every pool capacity.
Columns RunAll(bool dropna, bool sort) {
  // The same options go to aggregate, size and transform, and corrwith gets both flags as
  // arguments. Rank, shift and the head mask are given `dropna` but not `sort`.
  const auto options = Options(dropna, sort);
  std::vector<cp::Aggregate> aggregates = {{"hash_sum", nullptr, arrow::FieldRef(0), ""},
                                           {"hash_approximate_median", nullptr, arrow::FieldRef(0), ""}};
  Columns all;
  // A failed call is reported and adds no columns, while the calls after it still run. The
  // positions in `all` then move, so a caller has to compare sizes before comparing column by
  // column.
  auto append = [&](arrow::Result<Columns> result) {
    EXPECT_TRUE(result.ok()) << result.status().ToString();
    if (result.ok()) all.insert(all.end(), result->begin(), result->end());
  };
  // Has to stay the first call: the order test reads `first[0]` as the keys and `first[1]` as the
  // sums of this answer.
  append(GroupByAggregate({Values()}, {Keys()}, aggregates, &options));
  append(GroupBySize({Keys()}, &options));
  append(GroupByTransform({Values()}, {Keys()}, aggregates, &options));
  append(GroupByRank({Values()}, {Keys()}, "average", "keep", true, dropna, arrow::float64(), true));
  append(GroupByShift({Values()}, {Keys()}, 1, dropna, true));
  append(GroupByCorrwith({Keys()}, Values(), Values(), dropna, sort));
  // The mask comes back as a single column and not as a list of them, so it cannot go through
  // `append`.
  auto head = GroupByHeadMask({Keys()}, 1, dropna, true);
  EXPECT_TRUE(head.ok()) << head.status().ToString();
  if (head.ok()) all.push_back(*head);
  return all;
}

// Just the keys and sums are held against fixed texts. The other columns of RunAll, such as
// medians, ranks and shifts, are compared between capacity 1 and capacity 8, so a value that is
// wrong in the same way at both would not be noticed here.
TEST(GroupByTest, GroupOrderFollowsSortAndDropnaAtEveryCapacity) {
  struct Case {
    bool dropna;
    bool sort;
    std::string keys;
    std::string sums;
  };
  const std::vector<Case> cases = {
      {true, false, R"(["b", "a", "c"])", "[5, 13, 6]"},
      {false, false, R"(["b", null, "a", "c"])", "[5, 7, 13, 6]"},
      {true, true, R"(["a", "b", "c"])", "[13, 5, 6]"},
      {false, true, R"(["a", "b", "c", null])", "[13, 5, 6, 7]"},
  };
  for (const auto& c : cases) {
    // Prints the two flags as digits: "10" is dropna true with sort false.
    SCOPED_TRACE(std::to_string(c.dropna) + std::to_string(c.sort));
    Columns first;
    {
      // The inner block ends the life of this capacity before the one of 8 is set below, so the
      // two scopes don't nest.
      testing::ScopedPoolCapacity capacity(1);
      first = RunAll(c.dropna, c.sort);
    }
    ASSERT_FALSE(first.empty());
    testing::ExpectSameValues(*first[0], *ChunkedFromJSON(arrow::utf8(), {c.keys}));
    testing::ExpectSameValues(*first[1], *ChunkedFromJSON(arrow::int64(), {c.sums}));
    testing::ScopedPoolCapacity capacity(8);
    const Columns again = RunAll(c.dropna, c.sort);
    // Stops the test on a difference in size, because the loop below indexes `again` with the
    // positions of `first`.
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) testing::ExpectSameValues(*again[i], *first[i]);
  }
}

// With dropna false, NaN and null must fall into one group: rows 0 and 3 give 1.5 a size of 2,
// rows 1 and 2 give null a size of 2. Two separate groups would show as three keys with sizes 2, 1
// and 1. The null group comes last under sort.
TEST(GroupByTest, NanKeysCountAsNull) {
  const auto keys = ChunkedFromJSON(arrow::float64(), {"[1.5, NaN, null, 1.5]"});
  const auto options = Options(false, true);
  ASSERT_OK_AND_ASSIGN(auto sized, GroupBySize({keys}, &options));
  testing::ExpectSameValues(*sized[0], *ChunkedFromJSON(arrow::float64(), {"[1.5, null]"}));
  testing::ExpectSameValues(*sized[1], *ChunkedFromJSON(arrow::int64(), {"[2, 2]"}));
}

// Nulls in the values are skipped: key 7 keeps 4, 1 and 2, whose middle value is 2. Key 8 has
// nothing but a null, so its answer is null and not NaN or zero, and the group itself still
// appears.
TEST(GroupByTest, MedianAndQuantileAreExact) {
  // 1, 2, 4 and null: the median of the even count is the mean of the middle values.
  const auto keys = ChunkedFromJSON(arrow::int64(), {"[7, 7, 7, 7, 8]"});
  const auto values = ChunkedFromJSON(arrow::float64(), {"[4, 1, null, 2, null]"});
  std::vector<cp::Aggregate> aggregates = {{"hash_approximate_median", nullptr, arrow::FieldRef(0), ""},
                                           {"hash_tdigest", nullptr, arrow::FieldRef(0), ""}};
  const auto options = Options(true, true);
  ASSERT_OK_AND_ASSIGN(auto result, GroupByAggregate({values}, {keys}, aggregates, &options));
  testing::ExpectSameValues(*result[1], *ChunkedFromJSON(arrow::float64(), {"[2, null]"}));
  // Without options the quantile answer is one value per group, the median, wrapped in a list of
  // length one. For key 8 the list is present and holds a null, as "[null]" says; the list itself
  // is not null. Comparing printed texts also fixes the division into chunks.
  ASSERT_EQ(result[2]->type()->id(), arrow::Type::FIXED_SIZE_LIST);
  EXPECT_EQ(result[2]->ToString(), ChunkedFromJSON(arrow::fixed_size_list(arrow::float64(), 1),
                                                   {"[[2], [null]]"})->ToString());
}

// Key 1 is at rows 0, 2 and 3, key 2 at rows 1 and 5, and the null key at row 4 is false in every
// mask because dropna is true. A negative n leaves out rows from the other end: head -1 drops the
// last row of each group (3 and 5), and tail -2 drops the first two, which leaves row 3 of key 1
// and nothing of key 2.
TEST(GroupByTest, HeadAndTailMasksCountFromEitherEnd) {
  const auto keys = ChunkedFromJSON(arrow::int64(), {"[1, 2, 1, 1, null, 2]"});
  struct Case {
    bool head;
    int64_t n;
    std::string mask;
  };
  // The extreme values catch arithmetic on n that overflows: -INT64_MIN does not fit in int64, and
  // a group size or row position added to INT64_MAX would wrap. The expected masks are simply no
  // row for the smallest n and every row with a non-null key for the largest.
  for (const auto& c : std::vector<Case>{{true, 2, "[true, true, true, false, false, true]"},
                                         {true, -1, "[true, true, true, false, false, false]"},
                                         {false, 1, "[false, false, false, true, false, true]"},
                                         {false, -2, "[false, false, false, true, false, false]"},
                                         {true, INT64_MIN, "[false, false, false, false, false, false]"},
                                         {false, INT64_MIN, "[false, false, false, false, false, false]"},
                                         {false, INT64_MAX, "[true, true, true, true, false, true]"}}) {
    auto mask = c.head ? GroupByHeadMask({keys}, c.n, true, true) : GroupByTailMask({keys}, c.n, true, true);
    ASSERT_TRUE(mask.ok()) << mask.status().ToString();
    testing::ExpectSameValues(**mask, *ChunkedFromJSON(arrow::boolean(), {c.mask}));
  }
}

// Texts are compared exactly, so rewording a message in the library needs a change here.
// Aggregate, size and transform share one text for missing keys; the masks, rank, shift and
// corrwith share another.
TEST(GroupByTest, BadInputIsRefusedAndExtremeShiftsAreSafe) {
  const auto options = Options(true, true);
  const std::vector<cp::Aggregate> sum = {{"hash_sum", nullptr, arrow::FieldRef(0), ""}};
  EXPECT_EQ(GroupByAggregate({Values()}, {}, sum, &options).status().message(), "no key given");
  EXPECT_EQ(GroupBySize({}, &options).status().message(), "no key given");
  EXPECT_EQ(GroupByTransform({Values()}, {}, sum, &options).status().message(), "no key given");
  const std::string no_keys = "GroupBy keys must not be empty!";
  EXPECT_EQ(GroupByHeadMask({}, 1, true, true).status().message(), no_keys);
  EXPECT_EQ(GroupByTailMask({}, 1, true, true).status().message(), no_keys);
  EXPECT_EQ(GroupByRank({Values()}, {}, "min", "keep", true, true, arrow::float64(), true).status().message(),
            no_keys);
  EXPECT_EQ(GroupByShift({Values()}, {}, 1, true, true).status().message(), no_keys);
  EXPECT_EQ(GroupByCorrwith({}, Values(), Values(), true, true).status().message(), no_keys);

  // Index 3 with a single value column must come back as an error status, before the column is
  // looked up.
  const std::vector<cp::Aggregate> outside = {{"hash_sum", nullptr, arrow::FieldRef(3), ""}};
  EXPECT_EQ(GroupByAggregate({Values()}, {Keys()}, outside, &options).status().message(),
            "Aggregate.target is out of range");
  // Two rows against the seven of Keys(). For these calls the test asks for a refusal and leaves
  // the text open.
  const auto shorter = ChunkedFromJSON(arrow::int64(), {"[1, 2]"});
  EXPECT_FALSE(GroupByAggregate({shorter}, {Keys()}, sum, &options).ok());
  EXPECT_FALSE(GroupByCorrwith({Keys()}, Values(), shorter, true, true).ok());
  EXPECT_FALSE(GroupByShift({shorter}, {Keys()}, 1, true, true).ok());
  EXPECT_FALSE(GroupByRank({Values()}, {Keys()}, "mean", "keep", true, true, arrow::float64(), true).ok());

  // Shifts past every group leave only nulls.
  for (int64_t periods : {INT64_MIN, INT64_MAX}) {
    // Values() has no nulls of its own, so a null count equal to the length means that each of
    // them came from the shift. INT64_MIN matters because its sign cannot be flipped within int64.
    ASSERT_OK_AND_ASSIGN(auto shifted, GroupByShift({Values()}, {Keys()}, periods, false, true));
    EXPECT_EQ(shifted[0]->null_count(), shifted[0]->length());
  }
}

// ---------------------------------------------------------------------------------------
// The aggregate chain.

cp::Aggregate On(const std::string& function, int target) {
  return {function, nullptr, arrow::FieldRef(arrow::FieldPath({target})), ""};
}

// Each bad input goes both to the check alone and through GroupByAggregate, so the test also fails
// if the full call stops running the check or lets another error come first. The two length cases
// pass no aggregates, which shows that lengths are compared even when nothing is to be computed.
// In one of them the second key is the short one, so every key has to be looked at and not just
// the first.
TEST(GroupByChainTest, CheckInputTexts) {
  const auto shorter = ChunkedFromJSON(arrow::int64(), {"[1, 2]"});
  struct Case {
    Columns values, keys;
    std::vector<cp::Aggregate> aggregates;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{Values()}, {}, {On("hash_sum", 0)}, "no key given"},
      {{Values()}, {Keys(), shorter}, {}, "number of length of data array is different from that of key length"},
      {{shorter}, {Keys()}, {}, "number of length of data array is different from that of key length"},
      {{Values()}, {Keys()}, {{"hash_sum", nullptr, arrow::FieldRef("v"), ""}}, "Aggregate.target is not FieldPath"},
      {{Values()}, {Keys()}, {{"hash_sum", nullptr, arrow::FieldRef(arrow::FieldPath({0, 1})), ""}},
       "Aggregate.target is not a valid index"},
      {{Values()}, {Keys()}, {On("hash_sum", 1)}, "Aggregate.target is out of range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::checkInput(c.values, c.keys, c.aggregates).message(), c.message);
    const auto options = Options(true, true);
    EXPECT_EQ(GroupByAggregate(c.values, c.keys, c.aggregates, &options).status().message(), c.message);
  }
}

// The sum of a boolean column needs an int64 copy and the mean an int32 copy, while min reads the
// column as it is. The copies are appended behind the original, so the values become flags, int64,
// int32, and the targets 0, 0, 0, 0 become 1, 2, 1, 0. The second sum reuses copy 1; a copy per
// aggregate would make four columns.
TEST(GroupByChainTest, CastTargetsShareOneCopyPerType) {
  const auto flags = ChunkedFromJSON(arrow::boolean(), {"[true, false, true]"});
  ASSERT_OK_AND_ASSIGN(auto cast, internal::CastTargets({flags}, {On("hash_sum", 0), On("hash_mean", 0),
                                                                  On("hash_sum", 0), On("hash_min", 0)}));
  const auto& [values, aggregates] = cast;
  ASSERT_EQ(values.size(), 3u);
  EXPECT_TRUE(values[1]->type()->Equals(*arrow::int64()));
  EXPECT_TRUE(values[2]->type()->Equals(*arrow::int32()));
  std::vector<int> targets;
  for (const auto& aggregate : aggregates) targets.push_back(aggregate.target[0].field_path()->indices()[0]);
  EXPECT_EQ(targets, (std::vector<int>{1, 2, 1, 0}));
}

// When a split is forced, a key that doesn't allow it is an error and not a quiet change to
// another path. A boolean key alone cannot be split on. With an int64 key behind it there is a
// splittable key, but sort is true and the first key is still the boolean, so the call is refused
// with a different text.
TEST(GroupByChainTest, ForcedSplitRefusals) {
  auto options = Options(true, true);
  const auto flags = ChunkedFromJSON(arrow::boolean(), {"[true, false, true]"});
  const auto ints = ChunkedFromJSON(arrow::int64(), {"[1, 2, 3]"});
  for (const auto algo : {GroupByAggregateOptions::SplitAndZuna, GroupByAggregateOptions::SplitAndArrow}) {
    options.algo = algo;
    EXPECT_EQ(GroupByAggregate({ints}, {flags}, {On("hash_sum", 0)}, &options).status().message(),
              "No splittable key in groupby keys");
    EXPECT_EQ(GroupByAggregate({ints}, {flags, ints}, {On("hash_sum", 0)}, &options).status().message(),
              "sort flag is true, but Key[0] is not splittable");
  }
}

// The split path that moves a large input into its partitions a run of rows at a time gives
// the answer of the one copy: keys with nulls, string keys, values with nulls, every
// order and null rule, one run per few blocks or per block.
TEST(GroupByChainTest, SplitInRunsAgreesWithOneCopy) {
  const int64_t n = 100000;  // a few blocks of rows: runs of one block, and empty runs
  auto text = arrow::compute::Cast(testing::RandomColumn(arrow::int64(), n, 10000, 0.0, 3, 21), arrow::utf8());
  ASSERT_TRUE(text.ok());
  // A string key with nulls takes this path in one run too (its parts grouped at once).
  auto text_with_nulls =
      arrow::compute::Cast(testing::RandomColumn(arrow::int64(), n, 10000, 0.02, 3, 26), arrow::utf8());
  ASSERT_TRUE(text_with_nulls.ok());
  const Columns keys = {text->chunked_array(), text_with_nulls->chunked_array(),
                        testing::RandomColumn(arrow::int64(), n, 20000, 0.02, 3, 22),
                        testing::RandomColumn(arrow::float64(), n, 5000, 0.02, 3, 23)};
  const Columns values = {testing::RandomColumn(arrow::int64(), n, 1000, 0.1, 3, 24),
                          testing::RandomColumn(arrow::float64(), n, 1000, 0.1, 3, 25)};
  const std::vector<cp::Aggregate> aggregates = {On("hash_sum", 0), On("hash_mean", 1), On("hash_min", 1),
                                                 On("hash_max", 0), On("hash_sum", 1)};
  // Held for the whole test, so the reference answer and the answers in runs are computed at the
  // same capacity.
  testing::ScopedPoolCapacity pool(4);
  for (const auto& key : keys) {
    for (const bool dropna : {true, false}) {
      for (const bool sort : {true, false}) {
        SCOPED_TRACE(key->type()->ToString() + " dropna " + std::to_string(dropna) + " sort " + std::to_string(sort));
        auto options = Options(dropna, sort);
        options.algo = GroupByAggregateOptions::SplitAndZuna;
        // The reference, computed before `split_run_bytes` is touched. `options` is built anew for
        // each combination, so the run size set in the loop below doesn't leak into the next
        // reference.
        ASSERT_OK_AND_ASSIGN(auto whole, GroupByAggregate(values, {key}, aggregates, &options));
        for (const int64_t run_bytes : {int64_t{1}, int64_t{1} << 20}) {
          options.split_run_bytes = run_bytes;
          ASSERT_OK_AND_ASSIGN(auto runs, GroupByAggregate(values, {key}, aggregates, &options));
          ASSERT_EQ(runs.size(), whole.size());
          for (size_t c = 0; c < whole.size(); ++c) testing::ExpectSameValues(*runs[c], *whole[c]);
        }
        // The runs were taken, not the one copy.
        ASSERT_OK_AND_ASSIGN(auto parts, internal::GroupByAggregateSplitInRuns(values, {key}, aggregates, {0},
                                                                                options, GroupByAggregateHint{}));
        ASSERT_TRUE(parts.has_value());
        EXPECT_GE(parts->size(), 2u);
      }
    }
  }
}

// A string key alternating "a" and "b" over 100000 rows with the sum and mean of a value: 1.5
// for "b", NaN for "a" but where `special` gives a row its value. Returns the answer at capacity
// 1 (the rows in row order) after checking that runs of one byte give it at capacities 2, 4, 8.
Columns SumsInRunsAsInRowOrder(const std::function<std::optional<double>(int64_t)>& special) {
  // Even rows are "a" and odd rows "b", 50000 each. The callers give special values to even rows
  // only, so "b" keeps 1.5 throughout and its sum is 75000.
  const int64_t n = 100000;
  arrow::StringBuilder keys;
  arrow::DoubleBuilder values;
  for (int64_t i = 0; i < n; ++i) {
    const bool a = i % 2 == 0;
    EXPECT_TRUE(keys.Append(a ? "a" : "b").ok());
    // Fillers are NaN and not null, so they are stored as values that the sum and the mean have to
    // skip. A value from `special` wins over the filler for either key.
    EXPECT_TRUE(values.Append(special(i).value_or(a ? std::nan("") : 1.5)).ok());
  }
  const auto key = std::make_shared<arrow::ChunkedArray>(*keys.Finish());
  const auto value = std::make_shared<arrow::ChunkedArray>(*values.Finish());
  const std::vector<cp::Aggregate> aggregates = {On("hash_sum", 0), On("hash_mean", 0)};
  // Sorting puts "a" at index 0 and "b" at index 1 of each answer column, which the callers rely
  // on when they read single values.
  auto options = Options(true, true);
  options.algo = GroupByAggregateOptions::SplitAndZuna;
  Columns serial;
  {
    testing::ScopedPoolCapacity pool(1);
    auto result = GroupByAggregate({value}, {key}, aggregates, &options);
    // EXPECT with a plain return is used because the ASSERT macros return no value and so don't
    // compile in a function that returns one. The empty answer then fails the caller's size check
    // before anything is indexed.
    EXPECT_TRUE(result.ok()) << result.status().ToString();
    if (!result.ok()) return {};
    serial = *std::move(result);
  }
  options.split_run_bytes = 1;
  for (const int capacity : {2, 4, 8}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    testing::ScopedPoolCapacity pool(capacity);
    auto runs = GroupByAggregate({value}, {key}, aggregates, &options);
    EXPECT_TRUE(runs.ok()) << runs.status().ToString();
    if (!runs.ok() || runs->size() != serial.size()) continue;
    for (size_t c = 0; c < serial.size(); ++c) {
      // NaN is not equal to itself under the default comparison, and a NaN sum is the right answer
      // in one of the tests.
      EXPECT_TRUE((*runs)[c]->Equals(*serial[c], arrow::EqualOptions::Defaults().nans_equal(true)))
          << (*runs)[c]->ToString() << "\nvs\n" << serial[c]->ToString();
    }
  }
  return serial;
}

// Values that go past the float range and back within one run of rows: merged, that run's
// partial would hide the overflow that the rows meet in row order. The answer is the one of
// the rows in row order: NaN for the sum and the mean of "a", whatever the runs.
TEST(GroupByChainTest, SplitInRunsSumsNearOverflowAsInRowOrder) {
  // Rows 0, 60000 and 60002 are all "a". In row order the second 1.7e308 passes the largest
  // double, about 1.8e308. Compensated addition then carries an infinite correction, and the next
  // step adds infinity to minus infinity, which is NaN; plain addition would stay at infinity.
  // Adding rows 60000 and 60002 to each other first gives 0, and the total would be a finite
  // 1.7e308.
  const auto serial = SumsInRunsAsInRowOrder([](int64_t i) -> std::optional<double> {
    if (i == 0 || i == 60000) return 1.7e308;
    if (i == 60002) return -1.7e308;
    return std::nullopt;
  });
  ASSERT_EQ(serial.size(), 3u);
  const auto& sums = static_cast<const arrow::DoubleArray&>(*serial[1]->chunk(0));
  ASSERT_TRUE(std::isnan(sums.Value(0)));
  // "b" has to stay exact beside the NaN of "a", so whatever is done for the one group must not
  // spoil the other. 75000 and its steps of 1.5 are exact in a double.
  EXPECT_EQ(sums.Value(1), 1.5 * 50000);
}

// Values that cancel across runs of rows: 1e16 and three ones in the first run, -1e16 in a
// later one. pandas' row order gives 4 for "a" (the exact sum is 3); each run's partial alone
// does not cancel, their merge does, and the answer is the rows' in row order.
TEST(GroupByChainTest, SplitInRunsSumsCancellingAcrossRunsAsInRowOrder) {
  // Doubles near 1e16 are 2 apart, so plain addition loses each 1 and ends at 0. With a running
  // correction the sum goes 1e16, 1e16 (1 carried), 1e16 + 2, then 1e16 + 4 by rounding to even,
  // and -1e16 leaves 4. The result thus depends on the order of additions, which is what this
  // input is meant to reveal.
  const auto serial = SumsInRunsAsInRowOrder([](int64_t i) -> std::optional<double> {
    if (i == 0) return 1e16;
    if (i == 2 || i == 4 || i == 6) return 1.0;
    if (i == 60000) return -1e16;
    return std::nullopt;
  });
  ASSERT_EQ(serial.size(), 3u);
  EXPECT_EQ(static_cast<const arrow::DoubleArray&>(*serial[1]->chunk(0)).Value(0), 4.0);
  // The mean is 4 / 5: five rows of "a" hold a number, and its NaN rows count neither in the sum
  // nor in the divisor.
  EXPECT_EQ(static_cast<const arrow::DoubleArray&>(*serial[2]->chunk(0)).Value(0), 0.8);
}

// "id" and ten digits per number, null where the number is.
std::shared_ptr<arrow::ChunkedArray> IdTexts(const arrow::ChunkedArray& numbers) {
  // Chunks are converted one by one, so the texts keep the chunk layout of the numbers.
  arrow::ArrayVector chunks;
  for (const auto& chunk : numbers.chunks()) {
    arrow::StringBuilder builder;
    for (const auto v : static_cast<const arrow::Int64Array&>(*chunk)) {
      if (!v) {
        EXPECT_TRUE(builder.AppendNull().ok());
        continue;
      }
      // 42 becomes "id0000000042". The zeros make text order equal number order for non-negative
      // numbers of up to ten digits. The longest int64 takes 20 characters with its sign, so 32
      // bytes hold it with "id" and the closing zero.
      char text[32];
      std::snprintf(text, sizeof(text), "id%010lld", static_cast<long long>(*v));
      EXPECT_TRUE(builder.Append(text).ok());
    }
    chunks.push_back(*builder.Finish());
  }
  return std::make_shared<arrow::ChunkedArray>(chunks);
}

// A string key of many distinct values is cut into several parts per thread and grouped in
// runs: the answer is the one copy's at every capacity, in key order and in order of first
// appearance, nulls dropped or kept as one group. The keys share their first 8 bytes, which
// the range cuts compare first. Without nulls the one copy is the plain split; with nulls,
// which the plain split does not cut, the whole input grouped at once.
TEST(GroupByChainTest, ManyStringKeysInManyParts) {
  const int64_t n = 200000;
  const auto key = IdTexts(*testing::RandomColumn(arrow::int64(), n, 1000000, 0.0, 3, 31));
  const auto nullable = IdTexts(*testing::RandomColumn(arrow::int64(), n, 1000000, 0.05, 3, 35));
  // Guards the null cases below: without a null in this column they would pass while testing
  // nothing beyond the plain key.
  ASSERT_GT(nullable->null_count(), 0);
  const Columns values = {testing::RandomColumn(arrow::int64(), n, 1000, 0.1, 3, 32),
                          testing::RandomColumn(arrow::float64(), n, 1000, 0.1, 3, 33)};
  const std::vector<cp::Aggregate> aggregates = {On("hash_sum", 0), On("hash_mean", 1), On("hash_min", 1),
                                                 On("hash_max", 0)};
  auto few = arrow::compute::Cast(testing::RandomColumn(arrow::int64(), n, 100, 0.0, 3, 34), arrow::utf8());
  ASSERT_TRUE(few.ok());
  for (const int capacity : testing::kCapacities) {
    testing::ScopedPoolCapacity pool(capacity);
    // The part count depends on the key column: 4 parts per thread for the column drawn with 100,
    // 8 for those drawn with 1000000, with or without nulls. At capacity 4 that is 16 against 32.
    EXPECT_EQ(internal::SplitParts(*few->chunked_array(), capacity), 4 * capacity);
    EXPECT_EQ(internal::SplitParts(*key, capacity), 8 * capacity);
    EXPECT_EQ(internal::SplitParts(*nullable, capacity), 8 * capacity);
    for (const auto& [name, column, dropna, sort] :
         std::vector<std::tuple<std::string, std::shared_ptr<arrow::ChunkedArray>, bool, bool>>{
             {"no nulls", key, true, true},
             {"no nulls", key, true, false},
             {"nulls", nullable, true, true},
             {"nulls", nullable, true, false},
             {"nulls", nullable, false, true},
             {"nulls", nullable, false, false}}) {
      SCOPED_TRACE("capacity " + std::to_string(capacity) + " " + name + " dropna " + std::to_string(dropna) +
                   " sort " + std::to_string(sort));
      auto options = Options(dropna, sort);
      options.algo = GroupByAggregateOptions::SplitAndZuna;
      ASSERT_OK_AND_ASSIGN(auto whole, GroupByAggregate(values, {column}, aggregates, &options));
      options.split_run_bytes = int64_t{1} << 20;
      ASSERT_OK_AND_ASSIGN(auto runs, GroupByAggregate(values, {column}, aggregates, &options));
      ASSERT_EQ(runs.size(), whole.size());
      for (size_t c = 0; c < whole.size(); ++c) testing::ExpectSameValues(*runs[c], *whole[c]);
      // The two answers are compared at capacity 1 as well; the look at the parts themselves is
      // made from capacity 2 on.
      if (capacity < 2) continue;
      ASSERT_OK_AND_ASSIGN(auto parts, internal::GroupByAggregateSplitInRuns(values, {column}, aggregates, {0},
                                                                              options, GroupByAggregateHint{}));
      ASSERT_TRUE(parts.has_value());
      // More parts than threads shows that the input was cut finer than one part per thread. The
      // bound is looser than 8 per thread, so parts that end up without rows may be left out.
      EXPECT_GT(parts->size(), static_cast<size_t>(capacity));
    }
  }
}

// Rows 0 and 4 are (2, 5), rows 1 and 3 are (-1, null), rows 2 and 5 are (-1, 5). The values are
// powers of two, so a sum names its rows: 17 = 1 + 16, 10 = 2 + 8, 36 = 4 + 32. One null among its
// keys is enough to drop a row under dropna. The three key columns are chunked differently, 3 + 3,
// 4 + 2 and 6, so rows must be matched across chunk borders.
TEST(GroupByChainTest, ThreeInt32KeysWithNulls) {
  const auto k0 = ChunkedFromJSON(arrow::int32(), {"[2, -1, -1]", "[-1, 2, -1]"});
  const auto k1 = ChunkedFromJSON(arrow::int32(), {"[5, null, 5, null]", "[5, 5]"});
  const auto k2 = ChunkedFromJSON(arrow::int32(), {"[7, 7, 7, 7, 7, 7]"});
  const auto values = ChunkedFromJSON(arrow::int64(), {"[1, 2, 4, 8, 16, 32]"});
  struct Case {
    bool dropna, sort;
    std::string k0, k1, sums;
  };
  // pandas: a key's nulls after its values; without sort the order of first appearance.
  const std::vector<Case> cases = {
      {false, true, "[-1, -1, 2]", "[5, null, 5]", "[36, 10, 17]"},
      {true, true, "[-1, 2]", "[5, 5]", "[36, 17]"},
      {false, false, "[2, -1, -1]", "[5, null, 5]", "[17, 10, 36]"},
  };
  for (const int capacity : testing::kCapacities) {
    testing::ScopedPoolCapacity pool(capacity);
    for (const auto& c : cases) {
      const auto options = Options(c.dropna, c.sort);
      ASSERT_OK_AND_ASSIGN(auto result, GroupByAggregate({values}, {k0, k1, k2}, {On("hash_sum", 0)}, &options));
      ASSERT_EQ(result.size(), 4u);
      testing::ExpectSameValues(*result[0], *ChunkedFromJSON(arrow::int32(), {c.k0}));
      testing::ExpectSameValues(*result[1], *ChunkedFromJSON(arrow::int32(), {c.k1}));
      EXPECT_EQ(result[2]->length(), result[0]->length());
      testing::ExpectSameValues(*result[3], *ChunkedFromJSON(arrow::int64(), {c.sums}));
    }
  }
}

// With no rows to compute from, the types must still be those a caller expects. The sum of
// booleans is int64 and the sum of int32 stays int32. The columns come in the order of key and
// then aggregates, as with a filled input.
TEST(GroupByChainTest, KeysWithoutRowsGiveTypedEmptyAnswers) {
  const auto keys = ChunkedFromJSON(arrow::utf8(), {"[]"});
  const auto ints = ChunkedFromJSON(arrow::int32(), {"[]"});
  const auto flags = ChunkedFromJSON(arrow::boolean(), {"[]"});
  const auto options = Options(true, true);
  ASSERT_OK_AND_ASSIGN(auto result,
                       GroupByAggregate({ints, flags}, {keys},
                                        {On("hash_count", 0), On("hash_mean", 0), On("hash_sum", 1),
                                         On("hash_min", 0), On("hash_tdigest", 0), On("hash_sum", 0)},
                                        &options));
  const std::vector<std::shared_ptr<arrow::DataType>> types = {
      arrow::utf8(),  arrow::int64(), arrow::float64(), arrow::int64(),
      arrow::int32(), arrow::fixed_size_list(arrow::float64(), 1), arrow::int32()};
  ASSERT_EQ(result.size(), types.size());
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_TRUE(result[i]->type()->Equals(*types[i])) << i << " " << result[i]->type()->ToString();
    EXPECT_EQ(result[i]->length(), 0);
  }
  ASSERT_OK_AND_ASSIGN(auto sizes, GroupBySize({keys, ints}, &options));
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_TRUE(sizes[0]->type()->Equals(*arrow::utf8()));
  EXPECT_TRUE(sizes[1]->type()->Equals(*arrow::int32()));
  EXPECT_TRUE(sizes[2]->type()->Equals(*arrow::int64()));
}

// Without sort the order is that of first appearance with null in its place: 3, null, 1. With sort
// the null goes last: 1, 3, null.
TEST(UniqueElementsTest, MatchesPandasUnique) {
  const auto ints = ChunkedFromJSON(arrow::int64(), {"[3, null]", "[3, 1]"});
  struct Case {
    std::shared_ptr<arrow::ChunkedArray> column;
    bool sort;
    std::shared_ptr<arrow::ChunkedArray> want;
  };
  const auto dictionary = ChunkedFromJSON(arrow::dictionary(arrow::int32(), arrow::utf8()), {});
  // Indices 1, null, 1 into "b", "a", "c" use "a" alone, so "b" and "c" must not appear. The
  // answer is a plain text column, not a dictionary.
  auto used_a = arrow::DictionaryArray::FromArrays(
      arrow::dictionary(arrow::int32(), arrow::utf8()), testing::ArrayFromJSON(arrow::int32(), "[1, null, 1]"),
      testing::ArrayFromJSON(arrow::utf8(), R"(["b", "a", "c"])"));
  ASSERT_TRUE(used_a.ok());
  const auto categorical = std::make_shared<arrow::ChunkedArray>(*used_a);
  for (const auto& c : std::vector<Case>{
           {ints, false, ChunkedFromJSON(arrow::int64(), {"[3, null, 1]"})},
           {ints, true, ChunkedFromJSON(arrow::int64(), {"[1, 3, null]"})},
           {ChunkedFromJSON(arrow::boolean(), {"[true, null]", "[false, true]"}), false,
            ChunkedFromJSON(arrow::boolean(), {"[true, null, false]"})},
           {ChunkedFromJSON(arrow::boolean(), {"[true, null]", "[false, true]"}), true,
            ChunkedFromJSON(arrow::boolean(), {"[false, true, null]"})},
           {ChunkedFromJSON(arrow::boolean(), {"[null, null]"}), false, ChunkedFromJSON(arrow::boolean(), {"[null]"})},
           // Only the entries the rows use, one null for the null row.
           {categorical, false, ChunkedFromJSON(arrow::utf8(), {R"(["a", null])"})},
           {ChunkedFromJSON(arrow::int64(), {}), false, ChunkedFromJSON(arrow::int64(), {"[]"})},
           {ChunkedFromJSON(arrow::utf8(), {"[]"}), true, ChunkedFromJSON(arrow::utf8(), {"[]"})},
       }) {
    ASSERT_OK_AND_ASSIGN(auto got, get_unique_elements(c.column, c.sort));
    // The answer is one chunk whatever the input's chunks, including an input built from no chunk
    // texts at all, so a caller may read chunk 0 without asking.
    EXPECT_EQ(got->num_chunks(), 1);
    testing::ExpectSameValues(*got, *c.want);
  }
}

}  // namespace
}  // namespace zuna
