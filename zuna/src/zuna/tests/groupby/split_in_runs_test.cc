// The split in runs' float sums, means, variances and standard deviations, bit for bit as
// pandas' steps over each group's rows in row order give them, however the runs cut a group's
// rows.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/groupby/groupby.h"
#include "zuna/src/zuna/groupby/split_in_runs.h"
#include "zuna/src/zuna/tests/column_test_util.h"
#include "zuna/src/zuna/tests/groupby/pandas_steps.h"

namespace zuna {
namespace {

namespace cp = arrow::compute;
using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

cp::Aggregate On(const std::string& function, int target) {
  return {function, nullptr, arrow::FieldRef(arrow::FieldPath({target})), ""};
}


bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// The group-by's answer where `options` take the split in runs, after checking that they do.
arrow::Result<Columns> InRuns(const Columns& values, const Columns& keys, const std::vector<cp::Aggregate>& aggregates,
                              const GroupByAggregateOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto parts, internal::GroupByAggregateSplitInRuns(values, keys, aggregates, {0}, options,
                                                                          GroupByAggregateHint{}));
  if (!parts.has_value()) return arrow::Status::Invalid("the split in runs was not taken");
  return GroupByAggregate(values, keys, aggregates, &options);
}

// Rows in `chunks` chunks of `groups` keys (1% null) with values whose sums round: positive
// doubles over some orders of magnitude, 5% null and 5% NaN, and int64 values of both signs
// past 2^52 for a mean, which cancel.
struct Frame {
  std::vector<int64_t> key;  // -1: a null key
  std::vector<double> value;
  std::vector<bool> value_valid;
  std::vector<int64_t> big;
  Columns keys_int, keys_text, keys_float, keys_pair, values;
};

Frame MakeFrame(int64_t n, int64_t groups, int chunks) {
  std::mt19937_64 rng(17);
  std::uniform_int_distribution<int64_t> pick(0, groups - 1), wide(int64_t{1} << 52, int64_t{1} << 62);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> unit;
  Frame f;
  for (int64_t i = 0; i < n; ++i) {
    f.key.push_back(unit(rng) < 0.01 ? -1 : pick(rng));
    f.value.push_back(unit(rng) < 0.05 ? std::nan("") : std::exp(2 * normal(rng)));
    f.value_valid.push_back(unit(rng) >= 0.05);
    f.big.push_back(unit(rng) < 0.5 ? wide(rng) : -wide(rng));
  }
  arrow::ArrayVector ki, ks, kf, kp, vd, vb;
  for (int c = 0; c < chunks; ++c) {
    arrow::Int64Builder ib, bb;
    arrow::Int32Builder pb;
    arrow::StringBuilder sb;
    arrow::DoubleBuilder db, fb;
    for (int64_t i = n * c / chunks; i < n * (c + 1) / chunks; ++i) {
      const auto u = static_cast<size_t>(i);
      if (f.key[u] < 0) {
        EXPECT_TRUE(ib.AppendNull().ok() && sb.AppendNull().ok() && pb.AppendNull().ok());
        // a NaN key is as missing as a null one
        EXPECT_TRUE((i % 2 == 0 ? fb.AppendNull() : fb.Append(std::nan(""))).ok());
      } else {
        EXPECT_TRUE(ib.Append(f.key[u]).ok() && sb.Append("k" + std::to_string(f.key[u])).ok());
        EXPECT_TRUE(fb.Append(static_cast<double>(f.key[u]) * 0.5).ok() &&
                    pb.Append(static_cast<int32_t>(f.key[u] % 3)).ok());
      }
      EXPECT_TRUE((f.value_valid[u] ? db.Append(f.value[u]) : db.AppendNull()).ok());
      EXPECT_TRUE(bb.Append(f.big[u]).ok());
    }
    ki.push_back(*ib.Finish());
    ks.push_back(*sb.Finish());
    kf.push_back(*fb.Finish());
    kp.push_back(*pb.Finish());
    vd.push_back(*db.Finish());
    vb.push_back(*bb.Finish());
  }
  f.keys_int = {std::make_shared<arrow::ChunkedArray>(ki)};
  f.keys_text = {std::make_shared<arrow::ChunkedArray>(ks)};
  f.keys_float = {std::make_shared<arrow::ChunkedArray>(kf)};
  f.keys_pair = {std::make_shared<arrow::ChunkedArray>(kp), f.keys_int[0]};
  f.values = {std::make_shared<arrow::ChunkedArray>(vd), std::make_shared<arrow::ChunkedArray>(vb)};
  return f;
}

// Each group's sum and mean of the doubles and mean of the int64s, keyed by the group's key
// (-1 for the null group).
struct Want {
  testing::PandasSteps value, big;
};

std::map<int64_t, Want> PandasAnswer(const Frame& f, bool dropna) {
  std::map<int64_t, Want> want;
  for (size_t i = 0; i < f.key.size(); ++i) {
    if (f.key[i] < 0 && dropna) continue;
    auto& w = want[f.key[i]];
    if (f.value_valid[i]) w.value.Add(f.value[i]);
    w.big.Add(static_cast<double>(f.big[i]));
  }
  return want;
}

int64_t KeyOf(const arrow::Array& keys, int64_t i) {
  if (keys.IsNull(i)) return -1;
  if (keys.type_id() == arrow::Type::INT64) return static_cast<const arrow::Int64Array&>(keys).Value(i);
  return std::stoll(static_cast<const arrow::StringArray&>(keys).GetString(i).substr(1));
}

// The groups whose sum, mean or int64 mean differ from pandas' in any bit.
int64_t DifferingGroups(const Columns& got, const std::map<int64_t, Want>& want) {
  EXPECT_EQ(got.size(), 4u);
  if (got.size() != 4) return -1;
  int64_t differing = 0, groups = 0;
  auto keys = *arrow::Concatenate(got[0]->chunks());
  auto sums = std::static_pointer_cast<arrow::DoubleArray>(*arrow::Concatenate(got[1]->chunks()));
  auto means = std::static_pointer_cast<arrow::DoubleArray>(*arrow::Concatenate(got[2]->chunks()));
  auto bigs = std::static_pointer_cast<arrow::DoubleArray>(*arrow::Concatenate(got[3]->chunks()));
  for (int64_t i = 0; i < keys->length(); ++i, ++groups) {
    const auto it = want.find(KeyOf(*keys, i));
    if (it == want.end()) {
      ++differing;
      continue;
    }
    const Want& w = it->second;
    // A mean without values is null.
    const auto mean_is = [i](const arrow::DoubleArray& got, const testing::PandasSteps& steps) {
      if (steps.count == 0) return got.IsNull(i);
      return !got.IsNull(i) && SameBits(got.Value(i), steps.sum / static_cast<double>(steps.count));
    };
    const bool same = !sums->IsNull(i) && SameBits(sums->Value(i), w.value.sum) && mean_is(*means, w.value) &&
                      mean_is(*bigs, w.big);
    differing += same ? 0 : 1;
  }
  EXPECT_EQ(groups, static_cast<int64_t>(want.size()));
  return differing;
}

// Groups of ~100 rows that every run cuts, of an int and of a text key, nulls dropped or kept,
// in key order or not: pandas' bits at every capacity, and the runs taken.
TEST(SplitInRunsTest, FloatSumsAndMeansContinueFromRunToRun) {
  const Frame f = MakeFrame(200000, 2000, 7);
  const std::vector<cp::Aggregate> aggregates = {On("hash_sum", 0), On("hash_mean", 0), On("hash_mean", 1)};
  for (const bool text : {false, true}) {
    for (const bool dropna : {true, false}) {
      const auto want = PandasAnswer(f, dropna);
      for (const bool sort : {true, false}) {
        GroupByAggregateOptions options;
        options.dropna = dropna;
        options.sort = sort;
        options.algo = GroupByAggregateOptions::SplitAndZuna;
        options.split_run_bytes = int64_t{1} << 19;
        const Columns& keys = text ? f.keys_text : f.keys_int;
        for (const int capacity : {2, 4, 8}) {
          SCOPED_TRACE(std::string(text ? "text" : "int") + " dropna " + std::to_string(dropna) + " sort " +
                       std::to_string(sort) + " capacity " + std::to_string(capacity));
          testing::ScopedPoolCapacity pool(capacity);
          auto got = InRuns(f.values, keys, aggregates, options);
          ASSERT_TRUE(got.ok()) << got.status().ToString();
          EXPECT_EQ(DifferingGroups(*got, want), 0);
        }
      }
    }
  }
}

// Float keys with NaN and null, and pairs of keys: the runs give what one run gives, which takes
// each part's rows whole in row order.
TEST(SplitInRunsTest, FloatAndPairKeysAsInOneRun) {
  const Frame f = MakeFrame(200000, 2000, 5);
  const std::vector<cp::Aggregate> aggregates = {On("hash_sum", 0), On("hash_mean", 0), On("hash_mean", 1),
                                                 On("hash_min", 0), On("hash_count", 1)};
  for (const auto* keys : {&f.keys_float, &f.keys_pair}) {
    for (const bool dropna : {true, false}) {
      for (const bool sort : {true, false}) {
        GroupByAggregateOptions options;
        options.dropna = dropna;
        options.sort = sort;
        options.algo = GroupByAggregateOptions::SplitAndZuna;
        for (const int capacity : {2, 8}) {
          SCOPED_TRACE(std::to_string(keys->size()) + " keys dropna " + std::to_string(dropna) + " sort " +
                       std::to_string(sort) + " capacity " + std::to_string(capacity));
          testing::ScopedPoolCapacity pool(capacity);
          options.split_run_bytes = int64_t{1} << 40;
          auto whole = GroupByAggregate(f.values, *keys, aggregates, &options);
          ASSERT_TRUE(whole.ok()) << whole.status().ToString();
          options.split_run_bytes = int64_t{1} << 19;
          auto runs = InRuns(f.values, *keys, aggregates, options);
          ASSERT_TRUE(runs.ok()) << runs.status().ToString();
          ASSERT_EQ(runs->size(), whole->size());
          for (size_t c = 0; c < whole->size(); ++c) testing::ExpectSameValues(*(*runs)[c], *(*whole)[c]);
        }
      }
    }
  }
}

// Values whose moments merged from run to run differ from pandas' in the last bits: 1e8 plus
// noise (10% null, 2% NaN), int64 values near 1e12 (5% null) that pandas converts to float64,
// and an int32 column, in 60 groups that every run cuts, 3 groups of a few rows, group 70 of one
// row (no variance) and group 71 of rows in four runs without float or int64 values. Enough rows
// that a mean beside them does not send the request to one thread (WithRowOrderSums).
struct MomentFrame {
  Columns keys_int, keys_text, values;
};

MomentFrame MakeMomentFrame(int64_t n) {
  std::mt19937_64 rng(29);
  std::uniform_int_distribution<int64_t> pick(0, 59), rare(60, 62), ticks(-999, 999);
  std::normal_distribution<double> noise(0.0, 1e-3);
  std::uniform_real_distribution<double> unit;
  arrow::Int64Builder key, big;
  arrow::StringBuilder text;
  arrow::DoubleBuilder value;
  arrow::Int32Builder small;
  for (int64_t i = 0; i < n; ++i) {
    const double u = unit(rng);
    const bool single = i == n / 2, valueless = i % (n / 4) == 1;
    const int64_t k = single ? 70 : valueless ? 71 : u < 0.01 ? -1 : (u < 0.0105 ? rare(rng) : pick(rng));
    EXPECT_TRUE((k < 0 ? key.AppendNull() : key.Append(k)).ok());
    EXPECT_TRUE((k < 0 ? text.AppendNull() : text.Append("k" + std::to_string(k))).ok());
    const double v = single ? 0.5 : valueless ? 0.0 : unit(rng);
    EXPECT_TRUE((v < 0.1 ? value.AppendNull() : value.Append(v < 0.12 ? std::nan("") : 1e8 + noise(rng))).ok());
    EXPECT_TRUE((valueless || unit(rng) < 0.05 ? big.AppendNull() : big.Append(1000000000000 + ticks(rng))).ok());
    EXPECT_TRUE(small.Append(static_cast<int32_t>(ticks(rng))).ok());
  }
  MomentFrame f;
  f.keys_int = {std::make_shared<arrow::ChunkedArray>(*key.Finish())};
  f.keys_text = {std::make_shared<arrow::ChunkedArray>(*text.Finish())};
  f.values = {std::make_shared<arrow::ChunkedArray>(*value.Finish()),
              std::make_shared<arrow::ChunkedArray>(*big.Finish()),
              std::make_shared<arrow::ChunkedArray>(*small.Finish())};
  return f;
}

cp::Aggregate WithDdof(const std::string& function, int target, int ddof) {
  return {function, std::make_shared<cp::VarianceOptions>(ddof, true, 0), arrow::FieldRef(arrow::FieldPath({target})),
          ""};
}

// Variances and standard deviations (the standard error's too, with its count) of floats,
// converted int64s with nulls and int32s, beside a mean of the same column: the runs give the
// serial one-slice answer bit for bit, for every key, null rule, order and capacity.
TEST(SplitInRunsTest, VariancesContinueFromRunToRun) {
  const MomentFrame f = MakeMomentFrame(140000);
  const std::vector<cp::Aggregate> aggregates = {
      On("hash_variance", 0), On("hash_mean", 0),   WithDdof("hash_stddev", 0, 1), On("hash_count", 0),
      On("hash_variance", 1), On("hash_stddev", 1), On("hash_mean", 1),            On("hash_stddev", 2)};
  for (const auto* keys : {&f.keys_int, &f.keys_text}) {
    for (const bool dropna : {true, false}) {
      for (const bool sort : {true, false}) {
        GroupByAggregateOptions options;
        options.dropna = dropna;
        options.sort = sort;
        options.algo = GroupByAggregateOptions::Zuna;
        options.parallel = false;
        auto serial = GroupByAggregate(f.values, *keys, aggregates, &options);
        ASSERT_TRUE(serial.ok()) << serial.status().ToString();
        options.algo = GroupByAggregateOptions::SplitAndZuna;
        options.parallel = true;
        options.split_run_bytes = int64_t{1} << 18;
        for (const int capacity : {2, 8}) {
          SCOPED_TRACE((*keys)[0]->type()->ToString() + " dropna " + std::to_string(dropna) + " sort " +
                       std::to_string(sort) + " capacity " + std::to_string(capacity));
          testing::ScopedPoolCapacity pool(capacity);
          auto runs = InRuns(f.values, *keys, aggregates, options);
          ASSERT_TRUE(runs.ok()) << runs.status().ToString();
          ASSERT_EQ(runs->size(), serial->size());
          for (size_t c = 0; c < serial->size(); ++c) testing::ExpectSameValues(*(*runs)[c], *(*serial)[c]);
        }
      }
    }
  }
}

// A degree of freedom other than 1 is refused as the one-slice engine refuses it, never
// answered as if it were 1.
TEST(SplitInRunsTest, OtherDegreesOfFreedomRefusedAsInOneSlice) {
  const MomentFrame f = MakeMomentFrame(40000);
  for (const int ddof : {0, 2}) {
    for (const auto* function : {"hash_variance", "hash_stddev"}) {
      SCOPED_TRACE(std::string(function) + " ddof " + std::to_string(ddof));
      const std::vector<cp::Aggregate> aggregates = {WithDdof(function, 0, ddof), On("hash_sum", 0)};
      GroupByAggregateOptions options;
      options.algo = GroupByAggregateOptions::Zuna;
      options.parallel = false;
      const auto serial = GroupByAggregate(f.values, f.keys_int, aggregates, &options);
      ASSERT_FALSE(serial.ok());
      options.algo = GroupByAggregateOptions::SplitAndZuna;
      options.parallel = true;
      options.split_run_bytes = int64_t{1} << 16;
      testing::ScopedPoolCapacity pool(4);
      const auto runs = internal::GroupByAggregateSplitInRuns(f.values, f.keys_int, aggregates, {0}, options,
                                                              GroupByAggregateHint{});
      ASSERT_FALSE(runs.ok());
      EXPECT_EQ(runs.status().ToString(), serial.status().ToString());
    }
  }
}

}  // namespace
}  // namespace zuna
