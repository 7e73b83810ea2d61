/*
 * Exercises the group-by kernels through the steps the engine takes: look a kernel up by name and
 * type, aggregate each slice into a state, merge the states onto global groups, and finalize.
 * OneSlice runs the path without a merge, while CutIntoSlices and Merged run it with one, so most
 * expected results are checked both ways. The lookup is repeated with the state's type before
 * merging and finalizing, because a state need not have the type of its values. Further tests
 * cover the registry, null keys, offsets, the list state's layout, pool capacities and refused
 * input.
 */
#include "zuna/src/zuna/groupby/groupby_kernels.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api_aggregate.h>

#include "zuna/src/zuna/tests/child_process.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna::internal {
namespace {

using zuna::testing::ArrayFromJSON;
using Mappings = std::vector<ArrayMapping>;
using CountMode = arrow::compute::CountOptions::CountMode;
using FunctionOptionsPtr = std::shared_ptr<arrow::compute::FunctionOptions>;

// Builds the id array through JSON. A null key is written as the plain value -1, not as an Arrow
// null, and an empty vector gives a zero-length array.
std::shared_ptr<arrow::ArrayData> Ids(const std::vector<int64_t>& ids,
                                      const std::shared_ptr<arrow::DataType>& type =
                                          arrow::int64()) {
  std::string json = "[";
  for (size_t i = 0; i < ids.size(); ++i) json += (i ? "," : "") + std::to_string(ids[i]);
  return ArrayFromJSON(type, json + "]")->data();
}

// An empty mode gives a null options pointer, which lets the cases cover what hash_count does when
// it gets no options at all.
FunctionOptionsPtr CountOptionsOf(std::optional<CountMode> mode) {
  if (!mode) return nullptr;
  return std::make_shared<arrow::compute::CountOptions>(*mode);
}

// Pass only registered pairs: EXPECT_NE records the failure with its name and type but does not
// stop the caller.
std::shared_ptr<GroupByKernel> Kernel(const std::string& name,
                                      const std::shared_ptr<arrow::DataType>& type) {
  auto kernel = FindGroupByKernel(name, type);
  EXPECT_NE(kernel, nullptr) << name << " " << type->ToString();
  return kernel;
}

// The finalize step found by the state's type, as the engine finds it.
arrow::Result<std::shared_ptr<arrow::Array>> Finalize(const std::string& name,
                                                      std::shared_ptr<arrow::ArrayData> state,
                                                      const GroupByAggregateOptions& options) {
  // The state's type can differ from the type of the values. A sum over int8 comes out as int64
  // although the int8 entry has no finalize step, so the value type cannot be used for this
  // lookup.
  auto kernel = FindGroupByKernel(name, state->type);
  if (kernel == nullptr) return arrow::Status::NotImplemented("finalizer not found: ", name);
  // A kernel without a finalize step has a state that already is the result, so it is wrapped as
  // it stands.
  if (kernel->finalize) {
    ARROW_ASSIGN_OR_RAISE(state, kernel->finalize(state, options));
  }
  return arrow::MakeArray(state);
}

// Aggregate one slice, then finalize.
arrow::Result<std::shared_ptr<arrow::Array>> OneSlice(
    const std::string& name, const std::shared_ptr<arrow::DataType>& type,
    const Mappings& mappings, const GroupByAggregateOptions& options = {},
    const FunctionOptionsPtr& function_options = nullptr) {
  // The same options go to both steps, as the kernels may read them in either.
  ARROW_ASSIGN_OR_RAISE(auto state,
                        Kernel(name, type)->aggregate(mappings, function_options, options));
  return Finalize(name, std::move(state), options);
}

// Rows cut into slices, each numbering its groups in order of first appearance, with the
// merge groupers that map them back to the global groups.
struct Slices {
  // One entry per slice, each holding a single chunk. Entry s pairs with merge[s], whose ids give
  // the global group of each local group of slice s.
  std::vector<Mappings> mappings;
  std::vector<TargetGrouper> merge;
  int64_t num_groups = 0;
};

// `ids` are global ids, -1 for a null key, whose group (without dropna) is the last of
// `num_groups`. The null group of a slice is its last, as the engine makes it.
Slices CutIntoSlices(const std::shared_ptr<arrow::Array>& values,
                     const std::vector<int64_t>& ids, int64_t num_groups, bool dropna,
                     const std::vector<int64_t>& cuts) {
  Slices slices{{}, {}, num_groups};
  // Bounds are the start, the cuts and the end, so cuts {1, 4, 6} over 8 rows give 0, 1, 4, 6, 8
  // and four slices. Cuts must not decrease. A cut at 0 or at the row count makes an empty slice
  // with no groups.
  std::vector<int64_t> bounds = {0};
  bounds.insert(bounds.end(), cuts.begin(), cuts.end());
  bounds.push_back(static_cast<int64_t>(ids.size()));
  for (size_t s = 0; s + 1 < bounds.size(); ++s) {
    // The map starts afresh for each slice, so local numbers restart at 0 and the same key can
    // have different numbers in two slices.
    std::map<int64_t, int64_t> local_of;
    std::vector<int64_t> local_ids, to_global;
    bool has_null = false;
    for (int64_t row = bounds[s]; row < bounds[s + 1]; ++row) {
      // A null-key row keeps -1 and takes no local number. It only marks the slice as having a
      // null key.
      if (ids[row] < 0) {
        has_null = true;
        local_ids.push_back(-1);
        continue;
      }
      // emplace leaves an existing entry alone, so a repeated id gets its earlier number back and
      // to_global grows only for a new one. The index of an entry in to_global is thus its local
      // group.
      auto [it, added] = local_of.emplace(ids[row], static_cast<int64_t>(to_global.size()));
      if (added) to_global.push_back(ids[row]);
      local_ids.push_back(it->second);
    }
    // Added after the loop so that the null group has the highest local number. For ids 1, 0, -1
    // of four global groups the local ids are 0, 1, -1 and to_global is [1, 0, 3]. With dropna the
    // rows belong to no group and nothing is added.
    if (has_null && !dropna) to_global.push_back(num_groups - 1);
    const int64_t local_groups = static_cast<int64_t>(to_global.size());
    // The sliced values keep their offset into the whole column while the local ids start at
    // offset 0, so the kernels meet different offsets on the two sides.
    slices.mappings.push_back(
        {{values->Slice(bounds[s], bounds[s + 1] - bounds[s])->data(),
          {Ids(local_ids), local_groups, has_null}}});
    // has_null is false here because the null group now has an ordinary id, and no -1 remains in
    // the merge ids.
    slices.merge.push_back({Ids(to_global), num_groups, false});
  }
  return slices;
}

// Aggregate every slice, merge by the first state's type, then finalize.
arrow::Result<std::shared_ptr<arrow::Array>> Merged(
    const std::string& name, const std::shared_ptr<arrow::DataType>& type,
    const Slices& slices, const GroupByAggregateOptions& options = {},
    const FunctionOptionsPtr& function_options = nullptr) {
  Mappings states;
  for (size_t s = 0; s < slices.mappings.size(); ++s) {
    ARROW_ASSIGN_OR_RAISE(auto state, Kernel(name, type)->aggregate(
                                          slices.mappings[s], function_options, options));
    // The state's rows are the slice's local groups, so the merge grouper must have one id for
    // each of them.
    states.push_back({state, slices.merge[s]});
  }
  // The first state stands for all of them. There always is one, since even without cuts the
  // bounds enclose a single slice.
  auto merge = Kernel(name, states.front().values->type);
  ARROW_ASSIGN_OR_RAISE(auto merged, merge->merge(states, slices.num_groups, options));
  return Finalize(name, std::move(merged), options);
}

// The ASSERT lines leave only this helper, so a calling test goes on with its next case. The type
// is compared before the values, which keeps an int64 result from passing where a double is
// wanted.
void ExpectArray(const arrow::Result<std::shared_ptr<arrow::Array>>& got,
                 const std::shared_ptr<arrow::Array>& want, const std::string& what) {
  ASSERT_TRUE(got.ok()) << what << ": " << got.status().ToString();
  ASSERT_TRUE((*got)->type()->Equals(*want->type()))
      << what << ": " << (*got)->type()->ToString();
  // NaN counts as equal to NaN, since several cases expect one. Zeros of different sign count as
  // different, which the min and max cases on [-0.0, 0.0] rely on.
  const auto options =
      arrow::EqualOptions::Defaults().nans_equal(true).signed_zeros_equal(false).atol(1e-12);
  EXPECT_TRUE((*got)->ApproxEquals(*want, options))
      << what << ": " << (*got)->ToString() << "\nwant " << want->ToString();
}

// ---------------------------------------------------------------------------------------

TEST(GroupByKernelRegistry, LooksUpByNameAndTypeId) {
  // finalize tells whether the entry has a finalize step. It is not looked at when found is false.
  struct Case {
    const char* name;
    std::shared_ptr<arrow::DataType> type;
    bool found;
    bool finalize;
  };
  const std::vector<Case> cases = {
      {"hash_first", arrow::utf8(), true, false},
      {"hash_last", arrow::float32(), true, false},
      {"hash_max", arrow::int64(), true, false},
      {"hash_min", arrow::int32(), true, false},
      {"hash_mean", arrow::boolean(), true, true},
      {"hash_sum", arrow::int8(), true, false},
      {"hash_sum", arrow::boolean(), true, false},
      {"hash_count", arrow::utf8(), true, false},
      {"hash_stddev", arrow::float64(), true, true},
      {"hash_variance", arrow::boolean(), true, true},
      {"hash_list", arrow::int32(), true, true},
      {"hash_approximate_median", arrow::boolean(), true, true},
      {"hash_approximate_median", arrow::float32(), true, true},
      {"hash_count_distinct", arrow::int64(), true, true},
      {"hash_list", arrow::utf8(), false, false},
      {"hash_list", arrow::boolean(), false, false},
      {"hash_count_distinct", arrow::utf8(), false, false},
      {"hash_count_distinct", arrow::boolean(), false, false},
      // A separately made type object: only the type id counts.
      {"hash_sum", std::make_shared<arrow::Int32Type>(), true, false},
      {"hash_count", arrow::boolean(), false, false},
      {"hash_first", arrow::boolean(), false, false},
      {"hash_sum", arrow::int16(), false, false},
      {"hash_sum", arrow::utf8(), false, false},
      {"hash_mean", arrow::utf8(), false, false},
      {"hash_tdigest", arrow::float64(), false, false},
      {"hash_any", arrow::boolean(), false, false},
  };
  // In this table first, last, min, max, sum and count have states that are results already, while
  // mean, variance, stddev, list, median and count distinct need a last step.
  for (const auto& c : cases) {
    const auto kernel = FindGroupByKernel(c.name, c.type);
    ASSERT_EQ(kernel != nullptr, c.found) << c.name << " " << c.type->ToString();
    if (kernel) {
      EXPECT_EQ(static_cast<bool>(kernel->finalize), c.finalize) << c.name;
    }
  }
}

// Boolean columns arrive cast: to int64 for sums, to int32 for the moments.
TEST(GroupByKernelRegistry, BooleanEntriesTakeTheCastColumn) {
  // A mapping reads as values, then ids, number of groups and whether null keys occur. Here three
  // rows fall in group 0 of one group.
  const Mappings as_int64 = {
      {ArrayFromJSON(arrow::int64(), "[1, 0, 1]")->data(), {Ids({0, 0, 0}), 1, false}}};
  const Mappings as_int32 = {
      {ArrayFromJSON(arrow::int32(), "[1, 0, 1]")->data(), {Ids({0, 0, 0}), 1, false}}};
  ExpectArray(OneSlice("hash_sum", arrow::boolean(), as_int64),
              ArrayFromJSON(arrow::int64(), "[2]"), "sum");  // pandas: 2, int64
  // The sum entry for booleans takes int64 only, and the loop below shows the reverse for the
  // moments and the median: int32 is accepted and int64 refused.
  EXPECT_TRUE(OneSlice("hash_sum", arrow::boolean(), as_int32).status().IsInvalid());
  // pandas: Series([True, False, True]).groupby(...).median() is 1.0.
  ExpectArray(OneSlice("hash_approximate_median", arrow::boolean(), as_int32),
              ArrayFromJSON(arrow::float64(), "[1]"), "median");
  for (const char* name :
       {"hash_mean", "hash_variance", "hash_stddev", "hash_approximate_median"}) {
    EXPECT_TRUE(OneSlice(name, arrow::boolean(), as_int32).ok()) << name;
    EXPECT_TRUE(OneSlice(name, arrow::boolean(), as_int64).status().IsInvalid()) << name;
  }
}

// Run in a child process only: the first lookups of a fresh process.
TEST(GroupByKernelRegistryChild, ConcurrentFirstLookups) {
  if (!zuna::testing::IsChild()) GTEST_SKIP() << "helper of the concurrent lookup test";
  constexpr int kThreads = 16;
  // The vector has its full size before the threads start, and each thread writes only its own
  // slot, so the slots need no lock.
  std::vector<std::shared_ptr<GroupByKernel>> found(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&found, t] { found[t] = FindGroupByKernel("hash_sum", arrow::int64()); });
  }
  // All threads must be joined before the slots are read.
  for (auto& thread : threads) thread.join();
  for (const auto& kernel : found) {
    ASSERT_NE(kernel, nullptr);
    // Comparing the pointers, not the contents, shows that every thread got the entry of one
    // registry. Two registries built in a race would give different pointers.
    EXPECT_EQ(kernel, found.front());
  }
  EXPECT_EQ(FindGroupByKernel("hash_sum", arrow::int64()), found.front());
}

// Starts this test binary again with only the child test selected, so no earlier test has touched
// the registry there. The skip keeps a child process from starting children of its own.
TEST(GroupByKernelRegistry, ConcurrentFirstLookupsShareOneRegistry) {
  if (zuna::testing::IsChild()) GTEST_SKIP();
  auto child = zuna::testing::RunSelf("GroupByKernelRegistryChild.ConcurrentFirstLookups", {});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  // An exit code of 0 is not enough, because a skipped test also ends with 0. The summary line
  // proves that the child test ran and passed.
  EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
}

// ---------------------------------------------------------------------------------------

// The group of a row: ids used as they stand, null-key rows dropped, or null-key rows in
// the last group; for 32- and 64-bit ids.
TEST(GroupByKernelVisit, GroupOfARow) {
  struct Case {
    bool has_null;
    bool dropna;
    std::vector<int64_t> ids;
    int64_t num_groups;
    const char* sums;
  };
  // The values are 1, 10 and 100. Ids 2, 1, 2 give group 2 the sum 1 + 100 = 101 and leave group 0
  // with the empty sum 0. In the last two cases the row with 10 has a null key: it is dropped, or
  // it goes to group 2, the last of three.
  const std::vector<Case> cases = {
      {false, true, {0, 1, 2}, 3, "[1, 10, 100]"},
      {false, false, {2, 1, 2}, 3, "[0, 10, 101]"},
      {true, true, {0, -1, 1}, 2, "[1, 100]"},
      {true, false, {0, -1, 1}, 3, "[1, 100, 10]"},
  };
  const auto values = ArrayFromJSON(arrow::int64(), "[1, 10, 100]")->data();
  // Both id widths must give the same sums for every case.
  for (const auto& id_type : {arrow::int32(), arrow::int64()}) {
    for (const auto& c : cases) {
      GroupByAggregateOptions options;
      options.dropna = c.dropna;
      const Mappings mappings = {{values, {Ids(c.ids, id_type), c.num_groups, c.has_null}}};
      ExpectArray(OneSlice("hash_sum", arrow::int64(), mappings, options),
                  ArrayFromJSON(arrow::int64(), c.sums),
                  id_type->ToString() + " has_null=" + std::to_string(c.has_null) +
                      " dropna=" + std::to_string(c.dropna));
    }
  }
}

// Values and ids are each read at their own offset; null values reach no kernel; two
// chunks of one slice feed one state in row order.
TEST(GroupByKernelVisit, SlicedChunksWithNulls) {
  // After slicing, the values are 1, null, 10, 100 and the ids 0, 1, 0, 1. The 99 and both 7s of
  // the ids lie outside the slices, and an id of 7 would be refused with only two groups.
  const auto values = ArrayFromJSON(arrow::int64(), "[99, 1, null, 10, 100, 7]")->Slice(1, 4);
  const auto ids = Ids({7, 7, 0, 1, 0, 1})->Slice(2, 4);
  const auto second = ArrayFromJSON(arrow::int64(), "[null, 5]");
  // The second chunk adds null to group 1 and 5 to group 0, with int32 ids next to the int64 ids
  // of the first. Group 0 thus sees 1, 10, 5 with sum 16 and count 3, and group 1 sees only 100.
  const Mappings mappings = {{values->data(), {ids, 2, false}},
                             {second->data(), {Ids({1, 0}, arrow::int32()), 2, false}}};
  ExpectArray(OneSlice("hash_sum", arrow::int64(), mappings),
              ArrayFromJSON(arrow::int64(), "[16, 100]"), "sum");
  ExpectArray(OneSlice("hash_first", arrow::int64(), mappings),
              ArrayFromJSON(arrow::int64(), "[1, 100]"), "first");
  ExpectArray(OneSlice("hash_last", arrow::int64(), mappings),
              ArrayFromJSON(arrow::int64(), "[5, 100]"), "last");
  ExpectArray(OneSlice("hash_count", arrow::int64(), mappings),
              ArrayFromJSON(arrow::int64(), "[3, 1]"), "count");
}

// Longer than a bitmap word, at odd offsets: blocks all valid, all null and mixed.
TEST(GroupByKernelVisit, BitmapBlocksAtOffsets) {
  arrow::Int64Builder builder;
  for (int64_t i = 0; i < 300; ++i) {
    // Rows 0 to 69 are valid, 70 to 139 null, 140 to 209 mixed with every third row null, and 210
    // to 299 null again. Each run is longer than 64 bits, so it can fill a whole word whatever the
    // offset.
    const bool valid = i < 70 || (i >= 140 && i < 210 && i % 3 != 0);
    ASSERT_TRUE((valid ? builder.Append(i) : builder.AppendNull()).ok());
  }
  const auto all = *builder.Finish();
  // A few more ids than rows, so that a slice of 290 fits at an offset of its own.
  std::vector<int64_t> ids(310);
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<int64_t>(i % 4);
  // Values start at offset 5 and ids at offset 3. Row i therefore holds the value i + 5 and
  // belongs to group (i + 3) % 4, which is how the expected sums are built below.
  const auto values = all->Slice(5, 290);
  const Mappings mappings = {{values->data(), {Ids(ids)->Slice(3, 290), 4, false}}};
  std::vector<int64_t> sums(4, 0), nulls(4, 0);
  for (int64_t i = 0; i < 290; ++i) {
    if (values->IsValid(i)) {
      sums[(i + 3) % 4] += i + 5;
    } else {
      nulls[(i + 3) % 4] += 1;
    }
  }
  // Writes exactly four entries, one for each group of this test.
  auto as_json = [](const std::vector<int64_t>& v) {
    return "[" + std::to_string(v[0]) + "," + std::to_string(v[1]) + "," +
           std::to_string(v[2]) + "," + std::to_string(v[3]) + "]";
  };
  ExpectArray(OneSlice("hash_sum", arrow::int64(), mappings),
              ArrayFromJSON(arrow::int64(), as_json(sums)), "sum");
  // Counting only nulls checks the other side of the bitmap walk, as the sums see only the valid
  // rows.
  ExpectArray(OneSlice("hash_count", arrow::int64(), mappings,
                       {}, CountOptionsOf(arrow::compute::CountOptions::ONLY_NULL)),
              ArrayFromJSON(arrow::int64(), as_json(nulls)), "count nulls");
}

// ---------------------------------------------------------------------------------------

// One group's result, the rows in one slice and cut into two slices that are merged.
// Expected values from pandas 2.3 (Series.groupby(...).<how>()) unless noted.
TEST(GroupByKernelValues, OneGroup) {
  // The defaults describe the usual case: sum mode 21, no count options, and a second run with the
  // rows cut in two. The want type is listed apart from the value type because they often differ,
  // as with int32 sums that come out as int64.
  struct Case {
    const char* name;
    std::shared_ptr<arrow::DataType> type;
    const char* values;
    std::shared_ptr<arrow::DataType> want_type;
    const char* want;
    int32_t sum_mode = 21;
    std::optional<CountMode> count_mode = std::nullopt;
    bool cut = true;  // false where cutting changes the rounding
  };
  const auto f64 = arrow::float64();
  const auto i64 = arrow::int64();
  // 0.1 has no exact double, so ten additions collect rounding error. The two sum modes are
  // expected to end at different doubles.
  const auto tenth = "[0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1]";
  // NaN counts as missing in the aggregate steps, so only 1 and 3 remain: sum 4, mean 2, variance
  // (1 + 1) / (2 - 1) = 2.
  const auto with_nan = "[NaN, 1, NaN, 3]";
  // In [1e16, 1, 1] neighbouring doubles are 2 apart, so plain addition loses each 1 and stays at
  // 1e16, while mode 21 returns 1e16 + 2. Cut after the first row, plain addition would join the
  // ones to 2 first and give the larger sum, hence no cut there. The int64 mean of
  // 9007199254740992, 1, 1 is 3002399751580331.33, and the nearest double ends in .5. Variance
  // divides by one less than the count, so a single value gives null.
  const std::vector<Case> cases = {
      {"hash_sum", f64, tenth, f64, "[1.0]"},
      // Plain left-to-right double additions (no pandas counterpart).
      {"hash_sum", f64, tenth, f64, "[0.9999999999999999]", 0, std::nullopt, false},
      {"hash_sum", f64, "[1e16, 1, 1]", f64, "[1.0000000000000002e16]"},
      {"hash_sum", f64, "[1e16, 1, 1]", f64, "[1e16]", 0, std::nullopt, false},
      {"hash_sum", f64, "[Inf, 1]", f64, "[Inf]"},
      {"hash_sum", f64, "[Inf, 1]", f64, "[Inf]", 22},
      {"hash_sum", f64, "[Inf, 1]", f64, "[Inf]", 0},
      {"hash_sum", f64, "[1.7e308, 1.7e308, 1]", f64, "[NaN]", 21, std::nullopt, false},
      {"hash_sum", arrow::float32(), "[16777216, 1, 1]", arrow::float32(), "[16777218]"},
      {"hash_sum", arrow::int32(), "[2147483647, 1]", i64, "[2147483648]"},
      {"hash_sum", arrow::int8(), "[100, 100]", i64, "[200]"},
      {"hash_sum", f64, with_nan, f64, "[4]"},
      {"hash_sum", f64, "[NaN, null]", f64, "[0]"},
      {"hash_mean", f64, with_nan, f64, "[2]"},
      {"hash_mean", f64, "[NaN, null]", f64, "[null]"},
      {"hash_mean", f64, "[Inf, 1]", f64, "[Inf]"},
      {"hash_mean", i64, "[9007199254740992, 1, 1]", f64, "[3002399751580331.5]"},
      {"hash_mean", arrow::float32(), "[1, 3]", arrow::float32(), "[2]"},
      // The exact errors of the additions travel with the sums: cut anywhere, the same sum.
      {"hash_sum", f64, "[1e16, 1, 1, -1e16]", f64, "[2]"},
      {"hash_sum", f64, "[1e16, 1, 1, 1, -1e16, 1]", f64, "[4]"},
      {"hash_mean", f64, "[1e16, 1, 1, -1e16]", f64, "[0.5]"},
      {"hash_sum", arrow::float32(), "[3e38, 3e38]", arrow::float32(), "[Inf]"},
      // pandas converts each integer to a double before it sums them.
      {"hash_mean", i64, "[4611686018427387905, -4611686018427387904]", f64, "[0]"},
      {"hash_variance", f64, with_nan, f64, "[2]"},
      {"hash_stddev", f64, with_nan, f64, "[1.4142135623730951]"},
      {"hash_variance", i64, "[1, 3]", f64, "[2]"},
      {"hash_stddev", arrow::int32(), "[1, 3]", f64, "[1.4142135623730951]"},
      // pandas keeps a float32 variance in float32 steps.
      {"hash_variance", arrow::float32(), "[1, 2, 3, 4]", arrow::float32(), "[1.6666666]"},
      {"hash_stddev", arrow::float32(), "[1, 2, 3, 4]", f64, "[1.2909944487358056]"},
      {"hash_stddev", arrow::int32(), "[1, 2, 3, 4]", f64, "[1.2909944487358056]"},
      {"hash_variance", i64, "[5]", f64, "[null]"},
      {"hash_stddev", f64, "[NaN, 5, null]", f64, "[null]"},
      {"hash_variance", f64, "[Inf, 1]", f64, "[NaN]"},
      {"hash_min", f64, with_nan, f64, "[1]"},
      {"hash_max", f64, with_nan, f64, "[3]"},
      {"hash_first", f64, with_nan, f64, "[1]"},
      {"hash_last", f64, with_nan, f64, "[3]"},
      {"hash_min", f64, "[NaN]", f64, "[null]"},
      {"hash_first", arrow::float32(), "[NaN]", arrow::float32(), "[null]"},
      {"hash_max", f64, "[-0.0, 0.0]", f64, "[-0.0]"},
      {"hash_min", f64, "[-0.0, 0.0]", f64, "[-0.0]"},
      {"hash_min", i64, "[-9223372036854775808, 9223372036854775807]", i64,
       "[-9223372036854775808]"},
      {"hash_max", i64, "[-9223372036854775808, 9223372036854775807]", i64,
       "[9223372036854775807]"},
      {"hash_first", arrow::int32(), "[3, null, 5]", arrow::int32(), "[3]"},
      {"hash_last", arrow::int32(), "[3, null, 5]", arrow::int32(), "[5]"},
      {"hash_min", arrow::int32(), "[3, null, 5]", arrow::int32(), "[3]"},
      {"hash_max", arrow::int32(), "[3, null, 5]", arrow::int32(), "[5]"},
      {"hash_count", f64, with_nan, i64, "[2]"},
      {"hash_count", f64, with_nan, i64, "[2]", 21, arrow::compute::CountOptions::ONLY_VALID},
      // pandas: isna().groupby(...).sum() and size().
      {"hash_count", f64, "[NaN, 1, null, 3]", i64, "[2]", 21,
       arrow::compute::CountOptions::ONLY_NULL},
      {"hash_count", f64, "[NaN, 1, null, 3]", i64, "[4]", 21,
       arrow::compute::CountOptions::ALL},
      {"hash_count", arrow::int32(), "[1, null, 3]", i64, "[1]", 21,
       arrow::compute::CountOptions::ONLY_NULL},
      {"hash_count", arrow::utf8(), R"(["a", null, ""])", i64, "[2]"},
      {"hash_approximate_median", arrow::int32(), "[3, 1, 2]", f64, "[2]"},
      {"hash_approximate_median", arrow::int32(), "[4, 1, 3, 2]", f64, "[2.5]"},
      {"hash_approximate_median", arrow::int32(), "[1, 2]", f64, "[1.5]"},
      {"hash_approximate_median", arrow::int32(), "[7]", f64, "[7]"},
      {"hash_approximate_median", arrow::int32(), "[1, null, 3]", f64, "[2]"},
      {"hash_approximate_median", arrow::int32(), "[2147483647, 2147483647]", f64,
       "[2147483647]"},
      {"hash_approximate_median", arrow::int32(), "[null, null]", f64, "[null]"},
      {"hash_approximate_median", i64, "[]", f64, "[null]"},
      {"hash_approximate_median", i64, "[6, 2, 9, 4, 4, 1]", f64, "[4]"},
      {"hash_approximate_median", i64, "[9007199254740993, 9007199254740993, 1]", f64,
       "[9007199254740992]"},
      {"hash_approximate_median", i64, "[9223372036854775807, 9223372036854775807]", f64,
       "[9223372036854775807]"},
      {"hash_approximate_median", f64, with_nan, f64, "[2]"},
      {"hash_approximate_median", f64, "[NaN, 5, NaN, 1, 2, NaN]", f64, "[2]"},
      {"hash_approximate_median", f64, "[NaN, null]", f64, "[null]"},
      {"hash_approximate_median", f64, "[-Inf, Inf]", f64, "[NaN]"},
      {"hash_approximate_median", f64, "[-Inf, 1, Inf]", f64, "[1]"},
      {"hash_approximate_median", arrow::float32(), "[0.5, NaN, 4, 1]", f64, "[1]"},
      {"hash_count_distinct", arrow::int32(), "[1, 1, 2, null]", i64, "[2]"},
      {"hash_count_distinct", arrow::int32(), "[null]", i64, "[0]"},
      {"hash_count_distinct", arrow::int32(), "[5]", i64, "[1]"},
      {"hash_count_distinct", i64, "[]", i64, "[0]"},
      {"hash_count_distinct", i64, "[3, 1, 3, 2, 1, 3]", i64, "[3]"},
      {"hash_count_distinct", f64, "[-0.0, 0.0]", i64, "[1]"},
      {"hash_count_distinct", f64, "[NaN, 1, NaN, 1, 2]", i64, "[2]"},
      {"hash_count_distinct", f64, "[NaN]", i64, "[0]"},
      {"hash_count_distinct", arrow::float32(), "[NaN, Inf, -Inf, Inf]", i64, "[2]"},
      // agg(list) keeps a group's values in row order, missing ones included.
      {"hash_list", i64, "[1, null, 3]", arrow::list(i64), "[[1, null, 3]]"},
      {"hash_list", f64, "[NaN, 1, null]", arrow::list(f64), "[[NaN, 1, null]]"},
      {"hash_list", arrow::int32(), "[]", arrow::list(arrow::int32()), "[[]]"},
  };
  for (const auto& c : cases) {
    const auto values = ArrayFromJSON(c.type, c.values);
    ASSERT_NE(values, nullptr) << c.values;
    // Every row is in group 0. For the "[]" cases the ids are empty while the group count stays 1,
    // which checks the result of a group without rows.
    const std::vector<int64_t> ids(values->length(), 0);
    GroupByAggregateOptions options;
    options.sum_mode = c.sum_mode;
    const auto want = ArrayFromJSON(c.want_type, c.want);
    const auto fn_options = CountOptionsOf(c.count_mode);
    const std::string what = std::string(c.name) + " " + c.type->ToString() + " " + c.values +
                             " mode " + std::to_string(c.sum_mode);
    // has_null is false because none of these rows has a null key. Missing values are a separate
    // matter.
    const Mappings one = {{values->data(), {Ids(ids), 1, false}}};
    ExpectArray(OneSlice(c.name, c.type, one, options, fn_options), want, what);
    if (!c.cut) continue;
    // A single row is cut at 1 / 2 = 0, which puts an empty slice before it. With no rows at all
    // both slices have no groups, and the merge must still return group 0 with its empty result.
    const auto slices = CutIntoSlices(values, ids, 1, true, {values->length() / 2});
    ExpectArray(Merged(c.name, c.type, slices, options, fn_options), want, what + " merged");
  }
}

// pandas 2.3 on the "string" dtype: values ["b", NA, "ab", "abc", "", NA] by keys
// [0, 0, 0, 0, 1, 2].
TEST(GroupByKernelValues, Strings) {
  const auto values = ArrayFromJSON(arrow::utf8(), R"(["b", null, "ab", "abc", "", null])");
  const std::vector<int64_t> ids = {0, 0, 0, 0, 1, 2};
  // Group 0 holds b, null, ab and abc, so min is ab, max is b and the count is 3. Group 2 holds
  // only a null: the picks give null and the count gives 0.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"hash_first", R"(["b", "", null])"},
      {"hash_last", R"(["abc", "", null])"},
      {"hash_min", R"(["ab", "", null])"},
      {"hash_max", R"(["b", "", null])"},
      {"hash_count", "[3, 1, 0]"},
  };
  const Mappings one = {{values->data(), {Ids(ids), 3, false}}};
  for (const auto& [name, want_json] : cases) {
    // The count is the one kernel here whose result is not a string column.
    const auto want = ArrayFromJSON(
        std::string(name) == "hash_count" ? arrow::int64() : arrow::utf8(), want_json);
    ExpectArray(OneSlice(name, arrow::utf8(), one), want, name);
    // Cuts 0 and 6 leave one slice empty. The cuts between them split group 0 at each of its rows
    // and also leave groups that only one slice reaches.
    for (int64_t cut = 0; cut <= 6; ++cut) {
      ExpectArray(Merged(name, arrow::utf8(), CutIntoSlices(values, ids, 3, true, {cut})), want,
                  std::string(name) + " cut at " + std::to_string(cut));
    }
  }
}

// Every kernel: states of slices merged (the null group last, merge ids without has_null)
// give the one-slice result, with and without dropna.
TEST(GroupByKernelValues, MergedSlicesEqualOneSlice) {
  // Groups: 1 [5, NaN], 0 [null, 6], null key [7, 3], 2 [2, 4].
  const std::vector<int64_t> global = {1, 0, -1, 1, 2, -1, 0, 2};
  // The floating-point columns have NaN where the integer columns have 1, so missing values of
  // both kinds pass through the merge. The string column has letters in the same rows.
  const std::map<arrow::Type::type, std::string> values_of = {
      {arrow::Type::INT8, "[5, null, 7, 1, 2, 3, 6, 4]"},
      {arrow::Type::INT32, "[5, null, 7, 1, 2, 3, 6, 4]"},
      {arrow::Type::INT64, "[5, null, 7, 1, 2, 3, 6, 4]"},
      {arrow::Type::FLOAT, "[5, null, 7, NaN, 2, 3, 6, 4]"},
      {arrow::Type::DOUBLE, "[5, null, 7, NaN, 2, 3, 6, 4]"},
      {arrow::Type::STRING, R"(["e", null, "g", "a", "b", "c", "f", "d"])"},
  };
  const std::vector<std::shared_ptr<arrow::DataType>> numeric = {
      arrow::int32(), arrow::int64(), arrow::float32(), arrow::float64()};
  // Collects 54 pairs: five kernels over four numeric types and utf8, seven over the numeric types
  // only, and the int8 sum.
  std::vector<std::pair<std::string, std::shared_ptr<arrow::DataType>>> kernels;
  for (const char* name : {"hash_first", "hash_last", "hash_min", "hash_max", "hash_count"}) {
    for (const auto& type : numeric) kernels.emplace_back(name, type);
    kernels.emplace_back(name, arrow::utf8());
  }
  for (const char* name : {"hash_mean", "hash_sum", "hash_variance", "hash_stddev", "hash_list",
                           "hash_approximate_median", "hash_count_distinct"}) {
    for (const auto& type : numeric) kernels.emplace_back(name, type);
  }
  kernels.emplace_back("hash_sum", arrow::int8());

  for (bool dropna : {true, false}) {
    GroupByAggregateOptions options;
    options.dropna = dropna;
    // The null key needs a group of its own only when it is kept. It is then group 3, the last of
    // four.
    const int64_t num_groups = dropna ? 3 : 4;
    for (const auto& [name, type] : kernels) {
      const auto values = ArrayFromJSON(type, values_of.at(type->id()));
      // The ids keep their -1 in both runs. has_null together with dropna decides whether those
      // rows are skipped or go to the last group.
      const Mappings one = {{values->data(), {Ids(global), num_groups, true}}};
      for (const auto& mode : std::vector<std::optional<CountMode>>{
               std::nullopt, arrow::compute::CountOptions::ONLY_NULL,
               arrow::compute::CountOptions::ALL}) {
        // The count modes concern hash_count alone, so each other kernel runs once, without
        // function options.
        if (mode && name != "hash_count") continue;
        const auto fn_options = CountOptionsOf(mode);
        const std::string what = name + " " + type->ToString() +
                                 " dropna=" + std::to_string(dropna) +
                                 " mode=" + std::to_string(mode ? *mode : -1);
        // The one-slice result is the reference, so this test shows that cutting changes nothing.
        // The values themselves are checked by the tests above.
        ASSERT_OK_AND_ASSIGN(auto want, OneSlice(name, type, one, options, fn_options));
        // The cut after row 3 gives local groups that map to 1, 0 and, when kept, 3 in the first
        // slice, and to 1, 2, 0 and 3 in the second. The same key has different local numbers on
        // the two sides, so a merge that ignored the ids would fail.
        ExpectArray(Merged(name, type, CutIntoSlices(values, global, num_groups, dropna, {3}),
                           options, fn_options),
                    want, what);
        // Here the first and last slices have no null key and the middle two have one, so states
        // with and without a null group are merged together.
        ExpectArray(
            Merged(name, type, CutIntoSlices(values, global, num_groups, dropna, {1, 4, 6}),
                   options, fn_options),
            want, what + " four slices");
      }
    }
  }
}

// Narrow values (int8 and int32 sums, int32 means, int32 and float32 moments) answer exactly
// as the wide kernel over the same values widened: a slice of a longer array (its validity at
// an offset), null keys dropped or kept. A value of another type is refused.
TEST(GroupByKernelValues, NarrowValuesAnswerAsWideOnes) {
  const auto ints = ArrayFromJSON(arrow::int32(), "[9, 9, 9, 5, null, 7, -3, 2, 3, 6, 4, 100, null, 1, 2]");
  const auto floats = ArrayFromJSON(arrow::float32(), "[9, 9, 9, 5, null, 7, NaN, 2.5, 3, 6, 4, 1e30, null, 1, 2]");
  // Twelve ids for the twelve rows left after the slice at 3. The rows with 7 and 4 have null
  // keys, so they are either dropped or form group 2.
  const std::vector<int64_t> ids = {0, 1, -1, 0, 1, 0, 1, -1, 0, 1, 0, 1};
  struct Case {
    const char* name;
    std::shared_ptr<arrow::Array> values;
    std::shared_ptr<arrow::DataType> narrow;
  };
  const auto int8s = ArrayFromJSON(arrow::int8(), "[9, 9, 9, 5, null, 7, -3, 2, 3, 6, 4, 100, null, 1, 2]");
  // narrow is the type used for the lookup, and it differs from the type of the values in the two
  // boolean cases.
  const std::vector<Case> cases = {
      {"hash_sum", int8s, arrow::int8()},
      {"hash_sum", ints, arrow::int32()},
      {"hash_mean", ints, arrow::int32()},
      {"hash_mean", ints, arrow::boolean()},  // booleans arrive as int32
      {"hash_variance", ints, arrow::int32()},
      {"hash_stddev", ints, arrow::boolean()},
      {"hash_skew", ints, arrow::int32()},
      {"hash_stddev", floats, arrow::float32()},
      {"hash_skew", floats, arrow::float32()},
  };
  for (bool dropna : {true, false}) {
    GroupByAggregateOptions options;
    options.dropna = dropna;
    for (const auto& c : cases) {
      const std::string what = std::string(c.name) + " " + c.narrow->ToString() + " dropna=" + std::to_string(dropna);
      // The three leading 9s must not reach a result. They would if the values or their validity
      // bits were read from the start of the buffer.
      const auto sliced = c.values->Slice(3);
      const auto wide_type = c.values->type_id() == arrow::Type::FLOAT ? arrow::float64() : arrow::int64();
      // The cast keeps nulls as nulls, so both kernels see the same missing rows.
      ASSERT_OK_AND_ASSIGN(auto widened, arrow::compute::Cast(*sliced, wide_type));
      const TargetGrouper grouper{Ids(ids), dropna ? 2 : 3, true};
      ASSERT_OK_AND_ASSIGN(auto want, OneSlice(c.name, wide_type, {{widened->data(), grouper}}, options));
      ASSERT_OK_AND_ASSIGN(auto got, OneSlice(c.name, c.narrow, {{sliced->data(), grouper}}, options));
      // Equals allows no tolerance and also compares types, so the narrow kernel must return the
      // wide kernel's type and the same values, not just close ones.
      EXPECT_TRUE(got->Equals(*want, arrow::EqualOptions::Defaults().nans_equal(true)))
          << what << ": " << got->ToString() << "\nwant " << want->ToString();
    }
  }
  // The int32 entries must refuse int64 values. Reading 8-byte values as 4-byte ones would give
  // wrong numbers without an error.
  const auto wrong = ArrayFromJSON(arrow::int64(), "[1, 2]");
  for (const char* name : {"hash_sum", "hash_mean", "hash_variance", "hash_skew"}) {
    EXPECT_TRUE(Kernel(name, arrow::int32())->aggregate({{wrong->data(), {Ids({0, 0}), 1, false}}}, nullptr, {})
                    .status()
                    .IsInvalid())
        << name;
  }
}

// A NaN in a state is a result: first, last, min and max keep it where a merged slice holds
// it, while their aggregate steps skip NaN as missing.
TEST(GroupByKernelValues, PicksMergeNaNOfAState) {
  for (const auto& type : {arrow::float32(), arrow::float64()}) {
    // The NaN stands first for first, and last for last, since those picks depend on position. For
    // min and max a 1 follows the NaN, and the merge must not replace it.
    const auto nan_first = ArrayFromJSON(type, "[NaN, 1]");
    const auto nan_last = ArrayFromJSON(type, "[1, NaN]");
    const TargetGrouper one_group{Ids({0}), 1, false};
    const std::vector<std::pair<const char*, std::shared_ptr<arrow::Array>>> cases = {
        {"hash_first", nan_first}, {"hash_min", nan_first}, {"hash_max", nan_first}, {"hash_last", nan_last}};
    for (const auto& [name, values] : cases) {
      const std::string what = std::string(name) + " " + type->ToString();
      const auto kernel = Kernel(name, type);
      // Each one-row slice serves as a state of one group, which works because the state of these
      // kernels has the type of the values.
      const Mappings states = {{values->Slice(0, 1)->data(), one_group}, {values->Slice(1, 1)->data(), one_group}};
      ASSERT_OK_AND_ASSIGN(auto merged, kernel->merge(states, 1, {}));
      ExpectArray(arrow::MakeArray(merged), ArrayFromJSON(type, "[NaN]"), what + " merged");
      // The same two values as input rows give 1, as the aggregate step passes over the NaN.
      ASSERT_OK_AND_ASSIGN(auto aggregated, kernel->aggregate({{values->data(), {Ids({0, 0}), 1, false}}}, nullptr, {}));
      ExpectArray(arrow::MakeArray(aggregated), ArrayFromJSON(type, "[1]"), what + " aggregated");
    }
  }
}

// The list state: every row of the slice has an element slot, null values are null
// elements, dropped null-key rows lie past the last group and never reach the list array.
TEST(GroupByKernelList, StateLayout) {
  const auto kernel = Kernel("hash_list", arrow::int64());
  const auto values = ArrayFromJSON(arrow::int64(), "[1, 2, null, 3]");
  // The elements are stored group by group, in row order within a group. Ids 0, 1, 0, 0 turn the
  // rows 1, 2, null, 3 into 1, null, 3, 2, so the null stands at element 1.
  ASSERT_OK_AND_ASSIGN(auto state,
                       kernel->aggregate({{values->data(), {Ids({0, 1, 0, 0}), 2, false}}},
                                         nullptr, {}));
  ASSERT_EQ(state->child_data.size(), 1u);
  const auto elements = arrow::MakeArray(state->child_data[0]);
  EXPECT_EQ(elements->length(), 4);
  EXPECT_TRUE(elements->IsNull(1)) << elements->ToString();
  ASSERT_OK_AND_ASSIGN(auto list, kernel->finalize(state, {}));
  ExpectArray(arrow::MakeArray(list),
              ArrayFromJSON(arrow::list(arrow::int64()), "[[1, null, 3], [2]]"), "list");

  // Keys [a, null, a]: dropna leaves the null key's row past the lists.
  const auto three = ArrayFromJSON(arrow::int64(), "[1, 2, 3]");
  // The rows of group 0 come first, giving the elements 1, 3 and then the dropped 2.
  ASSERT_OK_AND_ASSIGN(state, kernel->aggregate({{three->data(), {Ids({0, -1, 0}), 1, true}}},
                                                nullptr, {}));
  // The child still has all three rows. The offset after the last group is 2, so the third element
  // belongs to no list.
  EXPECT_EQ(state->child_data[0]->length, 3);
  EXPECT_EQ(state->child_data[0]->buffers[0], nullptr);  // no nulls, no bitmap
  EXPECT_EQ(state->GetValues<int32_t>(1)[1], 2);
  ASSERT_OK_AND_ASSIGN(list, kernel->finalize(state, {}));
  const auto lists = std::static_pointer_cast<arrow::ListArray>(arrow::MakeArray(list));
  // Finalizing cuts the child down to the two elements the lists cover, so the dropped value is
  // not in the finished array.
  EXPECT_EQ(lists->values()->length(), 2);
  EXPECT_EQ(lists->null_count(), 0);
  ExpectArray(lists, ArrayFromJSON(arrow::list(arrow::int64()), "[[1, 3]]"), "dropna");
  // With the null key kept there are two groups, and the element 2 now lies inside the last of
  // them.
  const GroupByAggregateOptions keep_nulls{.dropna = false};
  ASSERT_OK_AND_ASSIGN(state, kernel->aggregate({{three->data(), {Ids({0, -1, 0}), 2, true}}},
                                                nullptr, keep_nulls));
  ASSERT_OK_AND_ASSIGN(list, kernel->finalize(state, {}));
  ExpectArray(arrow::MakeArray(list), ArrayFromJSON(arrow::list(arrow::int64()), "[[1, 3], [2]]"),
              "null group last");

  // A merged group no slice reaches is an empty list; no groups at all, one offset.
  const Mappings one_slice = {{state, {Ids({2, 0}), 3, false}}};
  ASSERT_OK_AND_ASSIGN(auto merged, kernel->merge(one_slice, 3, {}));
  ASSERT_OK_AND_ASSIGN(list, kernel->finalize(merged, {}));
  ExpectArray(arrow::MakeArray(list),
              ArrayFromJSON(arrow::list(arrow::int64()), "[[2], [], [1, 3]]"), "unreached");
  // With no states the group count has to come from the argument. The result has no lists, yet the
  // offsets buffer holds one int32, hence 4 bytes.
  ASSERT_OK_AND_ASSIGN(merged, kernel->merge({}, 0, {}));
  ASSERT_OK_AND_ASSIGN(list, kernel->finalize(merged, {}));
  EXPECT_EQ(list->length, 0);
  EXPECT_EQ(list->buffers[1]->size(), 4);
}

// Many groups of uneven sizes with nulls and NaN, cut into slices: the merged list, median
// and count distinct equal the one-slice serial results at every pool capacity, and the
// medians and counts equal those of the sorted non-missing values.
TEST(GroupByKernelList, MergeAndFinalizeAtEveryPoolCapacity) {
  constexpr int64_t kRows = 3000, kGroups = 97;
  std::vector<int64_t> ids(kRows);
  arrow::DoubleBuilder builder;
  std::vector<std::vector<double>> present(kGroups);
  uint64_t seed = 12345;
  for (int64_t i = 0; i < kRows; ++i) {
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same rows on every
    // run and platform. The shift leaves 31 bits, so r is never negative.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto r = static_cast<int64_t>(seed >> 33);
    // About one row in seven has a null key. The others fall in groups 0 to 96.
    ids[i] = (r % 7 == 0) ? -1 : (r % (kGroups * (1 + i % 3))) % kGroups;
    // Nulls and NaN are both missing for the median and the count, so neither goes into present.
    if (r % 11 == 0) {
      ASSERT_TRUE(builder.AppendNull().ok());
    } else if (r % 13 == 0) {
      ASSERT_TRUE(builder.Append(NAN).ok());
    } else {
      // The values are multiples of 0.25 from 0 to 12.25. They are exact in double and repeat
      // often, which gives the distinct counts something to remove.
      const double v = static_cast<double>(r % 50) / 4;
      ASSERT_TRUE(builder.Append(v).ok());
      // Rows with a null key are left out because the runs below drop them.
      if (ids[i] >= 0) present[ids[i]].push_back(v);
    }
  }
  const auto values = *builder.Finish();
  std::string medians = "[", counts = "[";
  for (int64_t g = 0; g < kGroups; ++g) {
    auto& v = present[g];
    // Sorting serves both results: the median reads the middle, and std::unique removes only
    // neighbouring duplicates.
    std::sort(v.begin(), v.end());
    const size_t k = v.size();
    // An even count averages the two middle values, and an empty group gives null. Such a median
    // is a multiple of 0.125, so the six decimals of to_string write it exactly.
    medians += (g ? "," : "") +
               (k == 0 ? std::string("null")
                       : std::to_string(k % 2 ? v[k / 2] : (v[k / 2 - 1] + v[k / 2]) / 2));
    // This must come after the median, because std::unique moves elements and leaves the tail
    // unspecified.
    counts += (g ? "," : "") +
              std::to_string(std::unique(v.begin(), v.end()) - v.begin());
  }
  const auto want_median = ArrayFromJSON(arrow::float64(), medians + "]");
  const auto want_count = ArrayFromJSON(arrow::int64(), counts + "]");
  const Mappings one = {{values->data(), {Ids(ids), kGroups, true}}};
  // The serial run supplies the expected lists, for which nothing is computed independently. Its
  // medians and counts are first checked against the values worked out above.
  const GroupByAggregateOptions serial{.parallel = false};
  ASSERT_OK_AND_ASSIGN(auto want_list, OneSlice("hash_list", arrow::float64(), one, serial));
  ExpectArray(OneSlice("hash_approximate_median", arrow::float64(), one, serial), want_median,
              "median");
  ExpectArray(OneSlice("hash_count_distinct", arrow::float64(), one, serial), want_count,
              "count distinct");

  // The five slices differ much in size, and the cuts at 1700 and 1701 leave one of them with a
  // single row.
  const auto slices = CutIntoSlices(values, ids, kGroups, true, {500, 1700, 1701, 2900});
  for (int capacity : {1, 2, 4, 8}) {
    zuna::testing::ScopedPoolCapacity pinned(capacity);
    const std::string what = " capacity " + std::to_string(capacity);
    // The expected lists are in row order, so the merge has to join the slices in their order
    // however many threads take part.
    ExpectArray(Merged("hash_list", arrow::float64(), slices), want_list, "list" + what);
    ExpectArray(Merged("hash_approximate_median", arrow::float64(), slices), want_median,
                "median" + what);
    ExpectArray(Merged("hash_count_distinct", arrow::float64(), slices), want_count,
                "count distinct" + what);
  }
}

// ---------------------------------------------------------------------------------------

// Bad mappings are refused before any row is read or written.
TEST(GroupByKernelErrors, BadMappingsAreInvalid) {
  const auto values = ArrayFromJSON(arrow::int64(), "[1, 2, 3]")->data();
  const auto sum = Kernel("hash_sum", arrow::int64());
  const GroupByAggregateOptions keep_nulls{.dropna = false};
  struct Case {
    const char* what;
    Mappings mappings;
    GroupByAggregateOptions options;
  };
  // Three groups allow ids 0 to 2, so 3 is refused, and -1 is refused unless has_null is set. A
  // null group is the last one, number num_groups - 1, which would be -1 when there are no groups.
  // In the last case the first mapping sets one group, and a later one may not claim two.
  const std::vector<Case> cases = {
      {"no mapping", {}, {}},
      {"id past the groups", {{values, {Ids({0, 3, 1}), 3, false}}}, {}},
      {"negative id without null key", {{values, {Ids({0, -1, 1}), 3, false}}}, {}},
      {"null group of no groups", {{values, {Ids({-1, -1, -1}), 0, true}}}, keep_nulls},
      {"negative group count", {{values, {Ids({0, 0, 0}), -1, false}}}, {}},
      {"ids shorter than values", {{values, {Ids({0, 0}), 1, false}}}, {}},
      {"int16 ids", {{values, {Ids({0, 0, 0}, arrow::int16()), 1, false}}}, {}},
      {"no ids", {{values, {nullptr, 1, false}}}, {}},
      {"values of another type",
       {{ArrayFromJSON(arrow::float64(), "[1, 2, 3]")->data(), {Ids({0, 0, 0}), 1, false}}},
       {}},
      {"a later mapping past the first's groups",
       {{values, {Ids({0, 0, 0}), 1, false}}, {values, {Ids({0, 1, 0}), 2, false}}},
       {}},
  };
  for (const auto& c : cases) {
    auto result = sum->aggregate(c.mappings, nullptr, c.options);
    EXPECT_TRUE(result.status().IsInvalid()) << c.what << ": " << result.status().ToString();
  }

  // The state has three rows for a merge of two groups, so its id 2 has no place in the result.
  const Mappings state = {{values, {Ids({0, 1, 2}), 2, false}}};
  EXPECT_TRUE(sum->merge(state, 2, {}).status().IsInvalid()) << "merge id past the groups";

  const Mappings one = {{values, {Ids({0, 0, 0}), 1, false}}};
  // The options arrive as the base type, so the kernel has to check which kind they are before
  // using them. The message is compared in full.
  auto count = Kernel("hash_count", arrow::int64())
                   ->aggregate(one, std::make_shared<arrow::compute::VarianceOptions>(), {});
  ASSERT_TRUE(count.status().IsInvalid());
  EXPECT_EQ(count.status().message(), "FunctionOption is not CountOptions");

  // Lists longer than int32 offsets can count are refused before anything is written.
  const std::string too_long = "hash_list: a group's list exceeds 2147483647 values";
  // Two chunks of 2^30 rows make 2147483648 values, one more than an int32 offset can hold. The
  // chunks have no buffers, so a kernel that read a value would crash. Each has just one id, and
  // the expected message shows that the size is checked before the ids' length.
  const auto huge = arrow::ArrayData::Make(arrow::int32(), int64_t{1} << 30,
                                           {nullptr, nullptr}, 0);
  for (const char* name : {"hash_list", "hash_approximate_median", "hash_count_distinct"}) {
    auto result = Kernel(name, arrow::int32())
                      ->aggregate({{huge, {Ids({0}), 1, false}}, {huge, {Ids({0}), 1, false}}},
                                  nullptr, {});
    ASSERT_TRUE(result.status().IsInvalid()) << name;
    EXPECT_EQ(result.status().message(), too_long);
  }
  // The same limit in the merge: each state has one list of 2^30 elements, given by the offsets 0
  // and 2^30, and both map to group 0. Again there is no value buffer behind the elements.
  const auto big_state = arrow::ArrayData::Make(
      arrow::int32(), 1, {nullptr, arrow::Buffer::FromVector(std::vector<int32_t>{0, 1 << 30})},
      {arrow::ArrayData::Make(arrow::int32(), int64_t{1} << 30, {nullptr, nullptr}, 0)}, 0);
  auto merged = Kernel("hash_list", arrow::int32())
                    ->merge({{big_state, {Ids({0}), 1, false}},
                             {big_state, {Ids({0}), 1, false}}},
                            1, {});
  ASSERT_TRUE(merged.status().IsInvalid());
  EXPECT_EQ(merged.status().message(), too_long);

  // No list state: a plain array, offsets that fall or pass the elements.
  const auto elements = ArrayFromJSON(arrow::int32(), "[1, 2]")->data();
  // n + 1 offsets describe n groups, so the count is taken before the vector is moved into the
  // buffer.
  const auto list_state = [&](std::vector<int32_t> offsets) {
    const auto groups = static_cast<int64_t>(offsets.size()) - 1;
    return arrow::ArrayData::Make(arrow::int32(), groups,
                                  {nullptr, arrow::Buffer::FromVector(std::move(offsets))},
                                  {elements}, 0);
  };
  // The offsets 0, 2, 1 fall, 0, 3 pass the two elements, and 1, 2 do not start at 0. The plain
  // array has no child data at all.
  for (const auto& bad : {ArrayFromJSON(arrow::int32(), "[1, 2]")->data(),
                          list_state({0, 2, 1}), list_state({0, 3}), list_state({1, 2})}) {
    for (const char* name : {"hash_list", "hash_approximate_median", "hash_count_distinct"}) {
      const auto kernel = Kernel(name, arrow::int32());
      EXPECT_TRUE(kernel->finalize(bad, {}).status().IsInvalid()) << name;
      // Each row of the bad state gets the valid id 0, so the refusal must come from the state and
      // not from the ids.
      EXPECT_TRUE(kernel->merge({{bad, {Ids(std::vector<int64_t>(bad->length, 0)), 1, false}}},
                                1, {})
                      .status()
                      .IsInvalid())
          << name;
    }
  }

  // A float64 array is no mean or variance state.
  const auto plain = ArrayFromJSON(arrow::float64(), "[1, 2]")->data();
  EXPECT_TRUE(Kernel("hash_mean", arrow::float64())->finalize(plain, {}).status().IsInvalid());
  EXPECT_TRUE(Kernel("hash_variance", arrow::float64())
                  ->merge({{plain, {Ids({0, 1}), 2, false}}}, 2, {})
                  .status()
                  .IsInvalid());
}

}  // namespace
}  // namespace zuna::internal
