// Summaries of pandas' float sum steps over the slices of a group's values, joined in slice
// order: bit for bit pandas' steps over all the values wherever the join proves them, and
// proven on the values a user's columns hold.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/groupby/engine/joint_sum_steps.h"
#include "zuna/src/zuna/groupby/engine/sum_steps.h"
#include "zuna/src/zuna/tests/groupby/pandas_steps.h"

namespace zuna {
namespace {

using internal::groupby_detail::GroupSumSteps;
using internal::groupby_detail::JoinSumSteps;
using internal::groupby_detail::SumStepsBuilder;
using internal::groupby_detail::SumStepState;

// Compares the stored bytes, so 0.0 and -0.0 count as different and two NaNs of the same pattern
// as equal; == would answer the other way in both cases.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// Once `proven` turns false it stays false, and `state` then no longer stands for all the slices,
// so it may be compared only while `proven` holds.
struct Joined {
  bool proven = true;
  SumStepState state;
};

// Group 0's and the null group's values cut into `slices` slices of one builder each, in row
// order: the first slice's steps from 0, the others' summaries joined.
std::vector<Joined> JoinSlices(const std::vector<double>& values, const std::vector<double>& nulls, int slices) {
  // Index 0 is group 0 and index 1 the null group, the order in which Finish(2) lays them out.
  std::vector<Joined> joined(2);
  const auto n = static_cast<int64_t>(values.size());
  for (int s = 0; s < slices; ++s) {
    SumStepsBuilder builder;
    // Each slice ends where the next begins, so every row falls in exactly one slice and lengths
    // differ by at most one: 3000 rows in 17 slices give rows 176 to 351 to slice 1 and 352 to 528
    // to slice 2.
    for (int64_t i = n * s / slices; i < n * (s + 1) / slices; ++i) {
      builder.Add(0, 1, values[static_cast<size_t>(i)]);
      // The caller passes a third as many null-group values, so they lie in the first rows only.
      // With 2 slices the second one has none, which makes the join handle a group without values
      // in a slice.
      if (static_cast<size_t>(i) < nulls.size()) builder.Add(-1, 1, nulls[static_cast<size_t>(i)]);
      builder.Add(-2, 1, 1.0);  // a row of no group
    }
    auto steps = builder.Finish(2);
    // ADD_FAILURE is used because the ASSERT macros return without a value and so can't stand in a
    // function that returns one.
    if (!steps.ok()) {
      ADD_FAILURE() << steps.status().ToString();
      return joined;
    }
    for (int64_t g = 0; g < 2; ++g) {
      Joined& group = joined[static_cast<size_t>(g)];
      // Only the first slice really starts from a sum of 0, so its from_zero state is the true
      // state so far. A later slice starts from whatever the earlier ones left, so its summary has
      // to be applied to that state, in slice order.
      if (s == 0) {
        group.state = steps->from_zero[static_cast<size_t>(g)];
      } else if (group.proven) {
        // After one join without proof there is no known state to continue from, so the remaining
        // slices are passed over for this group.
        group.proven = JoinSumSteps(*steps, g, &group.state);
      }
    }
  }
  return joined;
}

// The generator is seeded on each call and the values are drawn in index order, so the same seed
// and function give the same column again within a run.
std::vector<double> Values(int64_t n, uint64_t seed, const std::function<double(std::mt19937_64&)>& value) {
  std::mt19937_64 rng(seed);
  std::vector<double> values(static_cast<size_t>(n));
  for (auto& v : values) v = value(rng);
  return values;
}

// Draws from [0, 1). The distribution object is new for each draw, so a value depends on the
// generator's state alone.
double Uniform(std::mt19937_64& rng) { return std::uniform_real_distribution<double>(0, 1)(rng); }

struct Case {
  std::string name;
  std::function<double(std::mt19937_64&)> value;
  bool proven;  // whether every join of long slices must prove its steps (else: where it does, bit for bit)
};

// The expected state comes from adding the whole column one value at a time. A joined state is
// compared only where its proof held, and the count at the end keeps the test from passing with
// hardly any state compared.
TEST(SumSteps, JoinedSlicesArePandasStepsBitForBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The columns differ in what makes a sum hard to reproduce. Quarters from 0 to 1.75 are exact in
  // binary while 0.1 is not; the powers of two run from 1 to 32. Values under 1e-310 are
  // subnormal, but their sum becomes normal after about 450 of them. Values averaging 5e305 pass
  // the largest double, about 1.8e308, after some 360 values, so the sum turns infinite midway.
  const std::vector<Case> cases = {
      {"decimals", [](auto& r) { return std::round(Uniform(r) * 1e8) / 1e6; }, true},
      {"decimals with NaN", [nan](auto& r) { return Uniform(r) < 0.05 ? nan : std::round(Uniform(r) * 1e8) / 1e6; },
       true},
      {"lognormal", [](auto& r) { return std::exp(2 * std::normal_distribution<double>(0, 1)(r)); }, true},
      {"negative small", [](auto& r) { return -Uniform(r) * 1e-3; }, true},
      {"around a thousand", [](auto& r) { return 1e3 + (Uniform(r) - 0.5) * 10; }, true},
      {"drifting both signs", [](auto& r) { return (Uniform(r) - 0.3) * 100; }, false},
      {"whole numbers with NaN", [nan](auto& r) { return Uniform(r) < 0.05 ? nan : std::floor(Uniform(r) * 1000); },
       true},
      {"quarters and tenths", [](auto& r) { return std::floor(Uniform(r) * 8) / 4 + (Uniform(r) < 0.1 ? 0.1 : 0); },
       false},
      {"powers of two among fractions",
       [](auto& r) { return Uniform(r) < 0.5 ? std::ldexp(1.0, static_cast<int>(Uniform(r) * 6)) : Uniform(r); },
       false},
      {"cancelling", [](auto& r) { return (Uniform(r) < 0.5 ? 1e16 : -1e16) + Uniform(r); }, false},
      {"with infinities", [](auto& r) { return Uniform(r) < 0.001 ? HUGE_VAL : Uniform(r); }, false},
      {"subnormal", [](auto& r) { return Uniform(r) * 1e-310; }, false},
      {"near overflow", [](auto& r) { return Uniform(r) * 1e306; }, false},
  };
  // 13 columns, 2 lengths, 3 cuts and 2 groups make 156 joined states, so more than 78 of them
  // must be proven.
  int proven = 0, joins = 0;
  for (const auto& c : cases) {
    for (const int64_t n : {int64_t{3000}, int64_t{200000}}) {
      // The two seeds differ so that the null group's values are not simply the beginning of group
      // 0's; a mix-up of the two groups then shows.
      const auto values = Values(n, 7, c.value);
      const auto nulls = Values(n / 3, 8, c.value);
      testing::PandasSteps want, want_null;
      for (double v : values) want.Add(v);
      for (double v : nulls) want_null.Add(v);
      for (const int slices : {2, 5, 17}) {
        const auto joined = JoinSlices(values, nulls, slices);
        const std::string where = c.name + ", " + std::to_string(n) + " values, " + std::to_string(slices) + " slices";
        for (size_t g = 0; g < 2; ++g) {
          const testing::PandasSteps& steps = g == 0 ? want : want_null;
          ++joins;
          // (slices of a few values may start small against the sum so far: not proven)
          if (c.proven && n / slices >= 1000) {
            // Proof is demanded for 3000 values in 2 slices (1500 each) and for 200000 in any of
            // the cuts (at least 11764 each), but not for 3000 in 5 or 17 slices (600 and 176).
            EXPECT_TRUE(joined[g].proven) << where << " group " << g;
          }
          if (!joined[g].proven) continue;
          ++proven;
          EXPECT_TRUE(SameBits(joined[g].state.sum, steps.sum))
              << where << " group " << g << ": " << joined[g].state.sum << " against " << steps.sum;
          // The compensation feeds into the step of the next value, so equal sums alone would not
          // show that the state can be carried on.
          EXPECT_TRUE(SameBits(joined[g].state.compensation, steps.compensation)) << where << " group " << g;
        }
      }
    }
  }
  // Most of the hostile columns still prove their steps; the rest are left to the values' runs.
  EXPECT_GT(proven, joins / 2);
}

// The summaries a joint pass over several columns makes are those of each column's values
// added one by one: for every hostile column, beside missing values, NaN, the null group and
// rows of no group, over blocks of rows.
TEST(SumSteps, JointColumnsSummarizeAsOneByOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::function<double(std::mt19937_64&)>> columns = {
      [](auto& r) { return std::round(Uniform(r) * 1e8) / 1e6; },
      [nan](auto& r) { return Uniform(r) < 0.05 ? nan : std::round(Uniform(r) * 1e8) / 1e6; },
      [](auto& r) { return std::exp(2 * std::normal_distribution<double>(0, 1)(r)); },
      [](auto& r) { return -Uniform(r) * 1e-3; },
      [](auto& r) { return Uniform(r) < 0.5 ? std::ldexp(1.0, static_cast<int>(Uniform(r) * 6)) : Uniform(r); },
      [](auto& r) { return Uniform(r) < 0.001 ? HUGE_VAL : Uniform(r); },
      [](auto& r) { return Uniform(r) * 1e-310; },
  };
  // 60000 is not a multiple of 2048: 29 full blocks are followed by one of 608 rows, so a short
  // last block is covered too.
  constexpr int64_t kRows = 60000, kGroups = 5, kBlock = 2048;
  std::mt19937_64 rng(3);
  // Slots: the groups', kGroups the null group's, kGroups + 1 none.
  std::vector<int32_t> slots(kRows);
  for (auto& slot : slots) slot = static_cast<int32_t>(rng() % (kGroups + 2));
  // Every run of m neighbouring columns is tried, so a column is summed alone, beside different
  // neighbours and at different places in the joint pass.
  for (int m = 1; m <= internal::groupby_detail::JointSumSteps::kColumns; ++m) {
    for (size_t first = 0; first + static_cast<size_t>(m) <= columns.size(); ++first) {
      std::vector<std::vector<double>> values;
      std::vector<std::shared_ptr<arrow::ArrayData>> data;
      for (int j = 0; j < m; ++j) {
        // The seed follows the column's place in the list, first + j, so a column holds the same
        // values in whichever run it appears.
        values.push_back(Values(kRows, 11 + first + static_cast<size_t>(j), columns[first + static_cast<size_t>(j)]));
        // Every third column with missing values.
        std::shared_ptr<arrow::Buffer> validity;
        int64_t nulls = 0;
        if (j % 3 == 1) {
          validity = *arrow::AllocateBitmap(kRows);
          for (int64_t i = 0; i < kRows; ++i) {
            const bool valid = rng() % 10 != 0;
            arrow::bit_util::SetBitTo(validity->mutable_data(), i, valid);
            nulls += valid ? 0 : 1;
          }
        }
        // Wrap does not own the memory, so `values` has to outlive `data`. Growing `values` moves
        // the inner vectors but leaves their heap storage in place, so pointers wrapped earlier
        // stay valid.
        data.push_back(arrow::ArrayData::Make(arrow::float64(), kRows,
                                              {validity, arrow::Buffer::Wrap(values.back())}, nulls));
      }
      std::vector<SumStepsBuilder> joint_builders(static_cast<size_t>(m)), one_by_one(static_cast<size_t>(m));
      {
        std::vector<SumStepsBuilder*> builders;
        // The joint pass writes through these pointers, so `joint_builders` must not be resized
        // while it runs.
        for (auto& b : joint_builders) builders.push_back(&b);
        internal::groupby_detail::JointSumSteps joint(builders);
        std::vector<const arrow::ArrayData*> chunks;
        for (const auto& d : data) chunks.push_back(d.get());
        for (int64_t begin = 0; begin < kRows; begin += kBlock) {
          // The chunks are passed whole together with the row to begin at, while the slots pointer
          // is itself moved to the block's first row.
          joint.AddSlots(chunks.data(), begin, std::min(kBlock, kRows - begin), slots.data() + begin, kGroups,
                         kGroups + 1);
        }
      }
      for (int j = 0; j < m; ++j) {
        for (int64_t i = 0; i < kRows; ++i) {
          // Missing rows are skipped here, but a NaN in a valid row goes to Add like other values.
          // A null validity buffer means that all rows are valid.
          if (data[static_cast<size_t>(j)]->buffers[0] != nullptr &&
              !arrow::bit_util::GetBit(data[static_cast<size_t>(j)]->buffers[0]->data(), i)) {
            continue;
          }
          const int32_t slot = slots[static_cast<size_t>(i)];
          // Translates the slot into Add's group numbers: 0 to 4 stay, 5 becomes -1 for the null
          // group and 6 becomes -2 for no group.
          one_by_one[static_cast<size_t>(j)].Add(slot < kGroups ? slot : slot == kGroups ? -1 : -2, kGroups + 1,
                                                 values[static_cast<size_t>(j)][static_cast<size_t>(i)]);
        }
      }
      for (int j = 0; j < m; ++j) {
        const std::string where = std::to_string(m) + " columns from " + std::to_string(first) + ", column " +
                                  std::to_string(j);
        auto got = joint_builders[static_cast<size_t>(j)].Finish(kGroups + 1);
        auto want = one_by_one[static_cast<size_t>(j)].Finish(kGroups + 1);
        ASSERT_TRUE(got.ok() && want.ok()) << where;
        EXPECT_EQ(got->firsts, want->firsts) << where;
        EXPECT_EQ(got->proven, want->proven) << where;
        for (size_t g = 0; g < want->from_zero.size(); ++g) {
          EXPECT_TRUE(SameBits(got->from_zero[g].sum, want->from_zero[g].sum)) << where << " group " << g;
          EXPECT_TRUE(SameBits(got->from_zero[g].compensation, want->from_zero[g].compensation)) << where;
        }
        // Stops the test when the counts differ, since the loop below indexes both lists by the
        // same k.
        ASSERT_EQ(got->stages.size(), want->stages.size()) << where;
        for (size_t k = 0; k < want->stages.size(); ++k) {
          const auto& a = got->stages[k];
          const auto& b = want->stages[k];
          EXPECT_TRUE(a.exponent == b.exponent && a.steps == b.steps && a.kept_count == b.kept_count &&
                      SameBits(a.sums[0], b.sums[0]) && SameBits(a.sums[1], b.sums[1]) &&
                      SameBits(a.compensations[0], b.compensations[0]) &&
                      SameBits(a.compensations[1], b.compensations[1]) && a.joined == b.joined &&
                      a.signs == b.signs)
              << where << " stage " << k;
        }
      }
    }
  }
}

// Finish returns an error when a value was added for a group outside its count: group 3 does not
// fit into 2 groups, and a null-group value does not fit into 0.
TEST(SumSteps, FinishRefusesGroupsItWasNotGiven) {
  SumStepsBuilder builder;
  builder.Add(3, 4, 1.5);
  EXPECT_FALSE(builder.Finish(2).ok());
  SumStepsBuilder with_null;
  with_null.Add(-1, 0, 1.5);
  EXPECT_FALSE(with_null.Finish(0).ok());
}

}  // namespace
}  // namespace zuna
