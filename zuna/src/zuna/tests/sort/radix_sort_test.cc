/*
 * Checks the key-bit sort against Arrow's stable sort and pins the bit widths that keys are packed
 * into. Column draws seeded random keys through the small generators, PlanKeyBits turns a set of
 * keys with their directions and null placement into packed fields, and SortRowsByKeyBits turns
 * those into a row order. ArrowOrder sorts the same keys independently, and the two permutations
 * must match element for element, so a wrong order among ties fails too. A second test uses tiny
 * hand-written keys whose widths can be worked out by hand.
 */
#include "zuna/src/zuna/sort/radix_sort.h"

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zuna/src/zuna/sort/key_bits.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna::internal {
namespace {

using arrow::compute::SortOrder;
using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// Above the row count from which rows are partitioned by several slices.
constexpr int64_t kRows = 70000;

// Builds a one-chunk column of kRows rows. A null row does not call make, so the null share also
// shifts which random values the later rows get; the result depends on nothing but the seed and
// the arguments.
template <typename Builder, typename Value>
std::shared_ptr<arrow::ChunkedArray> Column(std::shared_ptr<arrow::DataType> type, double null_share, uint64_t seed,
                                            Value (*make)(std::mt19937_64&)) {
  std::mt19937_64 rng(seed);
  std::bernoulli_distribution is_null(null_share);
  Builder builder(type, arrow::default_memory_pool());
  for (int64_t i = 0; i < kRows; ++i) {
    if (is_null(rng)) {
      // EXPECT and not ASSERT, since ASSERT returns without a value and this function has one to
      // return.
      EXPECT_TRUE(builder.AppendNull().ok());
    } else {
      EXPECT_TRUE(builder.Append(make(rng)).ok());
    }
  }
  return std::make_shared<arrow::ChunkedArray>(*builder.Finish());
}

int64_t Extreme(std::mt19937_64& rng) {  // a few values spanning all of int64: many ties
  const int64_t values[] = {std::numeric_limits<int64_t>::min(), -1, 0, std::numeric_limits<int64_t>::max()};
  return values[rng() % 4];
}
// About one value in fifty is 7, so among nearly distinct 64-bit values some 1,400 rows tie and
// must stay in input order.
int64_t AnyInt64(std::mt19937_64& rng) { return static_cast<int64_t>(rng() % 50 == 0 ? 7 : rng()); }
// A third of the rows tie at 5; about half of the others are above the int64 maximum and would
// sort wrongly if compared as signed.
uint64_t AnyUInt64(std::mt19937_64& rng) { return rng() % 3 == 0 ? 5 : rng(); }
int8_t Small(std::mt19937_64& rng) { return static_cast<int8_t>(static_cast<int>(rng() % 11) - 5); }
// Eighths from -60 to 62.375, exact in a double, with both zeros mixed in. The two zeros must tie,
// or rows holding them would leave their input order.
double Real(std::mt19937_64& rng) {
  const uint64_t r = rng() % 1000;
  if (r < 20) return r % 2 ? -0.0 : 0.0;
  return (static_cast<double>(r) - 500) / 8;
}
double Whole(std::mt19937_64& rng) {  // whole numbers: read as int64
  const uint64_t r = rng() % 1000;
  // Still exact in a double, being below 2^53, and it stretches the span far beyond the -100 to 99
  // of the other values.
  if (r == 0) return -9.0e15;
  if (r < 10) return r % 2 ? -0.0 : 0.0;
  // The cast to signed comes before the subtraction: in unsigned arithmetic 20 - 100 would wrap to
  // a huge number.
  return static_cast<double>(static_cast<int64_t>(r % 200) - 100);
}
bool Flag(std::mt19937_64& rng) { return rng() % 2 == 0; }
// Whole seconds in nanoseconds: 5,000 distinct values, so about 14 rows share each one.
int64_t Moment(std::mt19937_64& rng) { return static_cast<int64_t>(rng() % 5000) * 1000000000; }

// Arrow's stable sort: the reference.
std::shared_ptr<arrow::Array> ArrowOrder(const ChunkedArrayVector& keys, const std::vector<SortOrder>& orders,
                                         bool nulls_first) {
  arrow::FieldVector fields;
  std::vector<arrow::compute::SortKey> sort_keys;
  for (size_t i = 0; i < keys.size(); ++i) {
    fields.push_back(arrow::field("k" + std::to_string(i), keys[i]->type()));
    sort_keys.emplace_back(arrow::FieldRef(static_cast<int>(i)), orders[i],
                           nulls_first ? arrow::compute::NullPlacement::AtStart
                                       : arrow::compute::NullPlacement::AtEnd);
  }
  auto table = arrow::Table::Make(arrow::schema(fields), keys);
  return *arrow::compute::SortIndices(arrow::Datum(table), arrow::compute::SortOptions(sort_keys));
}

// Keys of every kind, alone and together: one, two and three words, a key whose values
// need all 64 bits beside its nulls, ties of word 0 broken by the next words; in both
// orders and null placements, at every pool capacity.
TEST(SortRowsByKeyBitsTest, OrderIsArrowsStableSort) {
  const auto extreme = Column<arrow::Int64Builder>(arrow::int64(), 0.05, 1, Extreme);
  const auto wide = Column<arrow::Int64Builder>(arrow::int64(), 0.03, 2, AnyInt64);
  const auto unsigned_wide = Column<arrow::UInt64Builder>(arrow::uint64(), 0.0, 3, AnyUInt64);
  const auto small = Column<arrow::Int8Builder>(arrow::int8(), 0.1, 4, Small);
  const auto real = Column<arrow::DoubleBuilder>(arrow::float64(), 0.05, 5, Real);
  const auto flag = Column<arrow::BooleanBuilder>(arrow::boolean(), 0.2, 6, Flag);
  const auto whole = Column<arrow::DoubleBuilder>(arrow::float64(), 0.05, 8, Whole);
  const auto moment = Column<arrow::TimestampBuilder>(arrow::timestamp(arrow::TimeUnit::NANO), 0.02, 7, Moment);
  // The extreme key needs 64 bits plus one for its nulls, so together with wide it takes more than
  // 128 bits.
  const std::vector<ChunkedArrayVector> key_sets = {
      {real}, {moment}, {whole, real}, {extreme, wide}, {small, real}, {flag, unsigned_wide, small}, {extreme, flag, wide}};
  for (int capacity : testing::kCapacities) {
    testing::ScopedPoolCapacity pool(capacity);
    for (const auto& keys : key_sets) {
      for (int pattern = 0; pattern < 3; ++pattern) {
        std::vector<SortOrder> orders;
        std::vector<bool> descending;
        for (size_t i = 0; i < keys.size(); ++i) {
          // Pattern 0 is all ascending, 1 all descending, 2 alternates: of three keys the middle
          // one descends.
          const bool down = pattern == 1 || (pattern == 2 && i % 2 == 1);
          orders.push_back(down ? SortOrder::Descending : SortOrder::Ascending);
          descending.push_back(down);
        }
        for (bool nulls_first : {false, true}) {
          SCOPED_TRACE("capacity " + std::to_string(capacity) + " key 0 " + keys[0]->type()->ToString() + " keys " +
                       std::to_string(keys.size()) + " pattern " + std::to_string(pattern) + " nulls first " +
                       std::to_string(nulls_first));
          // Directions and null placement are part of the plan, so it is made anew for each
          // combination.
          ASSERT_OK_AND_ASSIGN(auto bits, PlanKeyBits(keys, descending, nulls_first, true));
          ASSERT_OK_AND_ASSIGN(auto order, SortRowsByKeyBits(bits, kRows, true));
          // The row numbers come as uint32 and Arrow's as uint64; Equals also compares types,
          // hence the cast.
          ASSERT_OK_AND_ASSIGN(auto got, arrow::compute::Cast(order, arrow::uint64()));
          const auto want = ArrowOrder(keys, orders, nulls_first);
          ASSERT_TRUE(got.make_array()->Equals(*want));
        }
      }
    }
  }
}

// A field is as wide as its count of codes needs: the span from smallest to largest value, plus
// one code if there are nulls or NaN.
TEST(SortRowsByKeyBitsTest, FieldWidthsAndKeysWithoutBits) {
  struct Case {
    std::shared_ptr<arrow::DataType> type;
    const char* json;
    std::vector<int> widths;
  };
  // Traced: 3 to 10 is eight codes, 3 bits; a null makes nine, 4 bits. One repeated value needs 0
  // bits but keeps its field. 0 to 100 and the null code are 102 codes, 7 bits. The full int64
  // range leaves no code free, so the null gets a 1-bit field ahead of the 64.
  const std::vector<Case> cases = {
      {arrow::int64(), "[3, 10, 7]", {3}},
      {arrow::int64(), "[3, null, 10]", {4}},  // eight values and the null code
      {arrow::int32(), "[5, 5, 5]", {0}},
      {arrow::float64(), "[1.5, NaN]", {1}},   // NaN takes the null code
      {arrow::float64(), "[1, 100, -0.0, NaN]", {7}},  // whole numbers: their int64 span
      {arrow::int64(), "[-9223372036854775808, null, 9223372036854775807]", {1, 64}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto key = testing::ChunkedFromJSON(c.type, {c.json});
    ASSERT_OK_AND_ASSIGN(auto bits, PlanKeyBits({key}, {false}, false, false));
    std::vector<int> widths;
    for (const auto& field : bits.fields) widths.push_back(field.bits);
    EXPECT_EQ(widths, c.widths);
  }
  // Constant keys: no word, the input order.
  auto constant = testing::ChunkedFromJSON(arrow::int32(), {"[4, 4, 4]"});
  // Descending on purpose: equal keys must keep their input order and not come out reversed.
  ASSERT_OK_AND_ASSIGN(auto bits, PlanKeyBits({constant}, {true}, false, false));
  EXPECT_EQ(bits.words, 0);
  ASSERT_OK_AND_ASSIGN(auto order, SortRowsByKeyBits(bits, 3, false));
  EXPECT_TRUE(order->Equals(*testing::ArrayFromJSON(arrow::uint32(), "[0, 1, 2]")));
  auto text = testing::ChunkedFromJSON(arrow::utf8(), {R"(["a"])"});
  // A string key is refused with a status the caller can test for.
  EXPECT_TRUE(PlanKeyBits({text}, {false}, false, false).status().IsNotImplemented());
}

}  // namespace
}  // namespace zuna::internal
