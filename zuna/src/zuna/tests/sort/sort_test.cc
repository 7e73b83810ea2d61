/*
 * Tests the stable column sort and the pieces under it: SortColumns, which moves value columns
 * into key order, SortIndices, which gives the row numbers, the merging of sorted pieces, the
 * decoding of keys and dictionary encoding. Small cases compare with orders worked out by hand.
 * Random key sets from RandomKeySets are compared with Arrow's own sort, or a parallel run with a
 * serial one, at several thread pool sizes. Most value columns are plain row numbers, so a sorted
 * column reads directly as the permutation and shows any slip in stability.
 */
#include "zuna/src/zuna/sort/sort.h"

#include <cmath>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/tests/column_test_util.h"
#include "zuna/src/zuna/tests/partition_test_util.h"

namespace zuna {
namespace {

using arrow::compute::SortOrder;
using testing::ChunkedFromJSON;
using ArrayVector = std::vector<std::shared_ptr<arrow::Array>>;

// Nulls go where the placement says (0 front, 1 end) whatever the key's direction, and they tie
// with one another, so the next key orders them. In the second case the null rows 1 (x) and 5 (y)
// come out as 5, 1 because k1 descends.
TEST(SortColumnsTest, StableMultiKeyWithNullPlacement) {
  // Equal keys lie in different chunks: the value 2 is in rows 0 and 3, the value 1 in rows 2 and
  // 4. Ties must therefore be settled across chunk borders.
  auto k0 = ChunkedFromJSON(arrow::int64(), {"[2, null, 1]", "[2, 1, null]"});
  auto k1 = ChunkedFromJSON(arrow::utf8(), {R"(["b", "x", "a"])", R"(["a", "b", "y"])"});
  auto id = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2]", "[3, 4, 5]"});
  struct Case {
    std::vector<SortOrder> orders;
    int32_t null_placement;
    std::string want;
  };
  // First case traced: k0 = 1 holds rows 2 (a) and 4 (b), k0 = 2 holds rows 3 (a) and 0 (b), and
  // the nulls are rows 1 (x) and 5 (y), giving 2, 4, 3, 0, 1, 5.
  const std::vector<Case> cases = {
      {{SortOrder::Ascending, SortOrder::Ascending}, 1, "[2, 4, 3, 0, 1, 5]"},
      {{SortOrder::Ascending, SortOrder::Descending}, 1, "[4, 2, 0, 3, 5, 1]"},
      {{SortOrder::Descending, SortOrder::Ascending}, 0, "[1, 5, 3, 0, 2, 4]"},
  };
  for (const auto& c : cases) {
    SortOptions options;
    options.nullPlacement = c.null_placement;
    ASSERT_OK_AND_ASSIGN(auto sorted, SortColumns({id}, {k0, k1}, c.orders, &options));
    testing::ExpectSameValues(*sorted[0], *ChunkedFromJSON(arrow::int64(), {c.want}));
  }
  // Equal keys keep their input order.
  auto same = ChunkedFromJSON(arrow::int64(), {"[1, 1, 1, 1, 1, 1]"});
  // Descending must not be done by reversing an ascending result, which would turn the ties around
  // to 5, 4, 3, 2, 1, 0.
  ASSERT_OK_AND_ASSIGN(auto stable, SortColumns({id}, {same}, {SortOrder::Descending}, nullptr));
  testing::ExpectSameValues(*stable[0], *ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4, 5]"}));
}

// Dictionary keys are ordered by the position of their value in the dictionary, not by the text.
// That works across chunks only when the codes refer to one dictionary, so differing ones have to
// be brought together before the sort.
TEST(SortColumnsTest, DictionaryKeysSortByCategoryOrder) {
  // One dictionary in category order z, a: z sorts first.
  auto dict_type = arrow::dictionary(arrow::int32(), arrow::utf8());
  auto dictionary = testing::ArrayFromJSON(arrow::utf8(), R"(["z", "a"])");
  // The rows read a, z, null, z. With z ahead of a the order is 1, 3, 0 and then the null row 2;
  // by text it would be 0, 1, 3, 2.
  auto key = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{
      *arrow::DictionaryArray::FromArrays(dict_type, testing::ArrayFromJSON(arrow::int32(), "[1, 0]"), dictionary),
      *arrow::DictionaryArray::FromArrays(dict_type, testing::ArrayFromJSON(arrow::int32(), "[null, 0]"), dictionary)});
  auto id = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3]"});
  ASSERT_OK_AND_ASSIGN(auto sorted, SortColumns({id}, {key}, {SortOrder::Ascending}, nullptr));
  testing::ExpectSameValues(*sorted[0], *ChunkedFromJSON(arrow::int64(), {"[1, 3, 0, 2]"}));

  // Differing chunk dictionaries are merged first (a, b, c).
  auto mixed = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{
      *arrow::DictionaryArray::FromArrays(dict_type, testing::ArrayFromJSON(arrow::int32(), "[0, 1]"),
                                          testing::ArrayFromJSON(arrow::utf8(), R"(["c", "a"])")),
      *arrow::DictionaryArray::FromArrays(dict_type, testing::ArrayFromJSON(arrow::int32(), "[0]"),
                                          testing::ArrayFromJSON(arrow::utf8(), R"(["b"])"))});
  // The rows read c, a, b. Comparing the raw codes 0, 1, 0 would give 0, 2, 1; after the merge the
  // order is a, b, c, that is 1, 2, 0.
  ASSERT_OK_AND_ASSIGN(auto merged, SortColumns({ChunkedFromJSON(arrow::int64(), {"[0, 1, 2]"})}, {mixed},
                                                {SortOrder::Ascending}, nullptr));
  testing::ExpectSameValues(*merged[0], *ChunkedFromJSON(arrow::int64(), {"[1, 2, 0]"}));
}

TEST(SortColumnsTest, IndicesAndEdgeCases) {
  auto key = ChunkedFromJSON(arrow::float64(), {"[3.0, NaN, 1.0]"});
  SortOptions options;
  // Adds the row numbers as one more uint64 column after the value columns, so one value column
  // gives a result of two.
  options.returnIndices = true;
  ASSERT_OK_AND_ASSIGN(auto sorted, SortColumns({key}, {key}, {SortOrder::Ascending}, &options));
  ASSERT_EQ(sorted.size(), 2u);
  // NaN in row 1 goes to the end like a null, after 1.0 (row 2) and 3.0 (row 0).
  testing::ExpectSameValues(*sorted[1], *ChunkedFromJSON(arrow::uint64(), {"[2, 0, 1]"}));

  // Without keys there is nothing to sort by: the very same column object comes back, as the
  // pointer comparison checks.
  ASSERT_OK_AND_ASSIGN(auto unchanged, SortColumns({key}, {}, {}, nullptr));
  EXPECT_EQ(unchanged[0], key);
  // Two refusals: a key without an order, and a value column of one row beside a key of three.
  EXPECT_FALSE(SortColumns({key}, {key}, {}, nullptr).ok());
  EXPECT_FALSE(SortColumns({ChunkedFromJSON(arrow::int64(), {"[1]"})}, {key}, {SortOrder::Ascending}, nullptr).ok());
}

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// Casts a whole column. A failed cast aborts the test program at the dereference, so use it for
// casts known to fit.
std::shared_ptr<arrow::ChunkedArray> WithValues(std::shared_ptr<arrow::ChunkedArray> column,
                                                const std::shared_ptr<arrow::DataType>& type) {
  return (*arrow::compute::Cast(column, type)).chunked_array();
}

// Random key columns with duplicates: int32, uint64, int64, double (with -0.0 and NaN),
// utf8 and a dictionary; key 1 nullable.
std::vector<ChunkedArrayVector> RandomKeySets(int64_t n) {
  auto k1 = testing::RandomColumn(arrow::int64(), n, 7, 0.2, 3, 11);
  auto ints = testing::RandomColumn(arrow::int64(), n, 60, 0, 3, 12);
  // Moves the values up so that none is negative: Arrow's default cast to uint64 fails on a
  // negative number.
  auto positive = *arrow::compute::CallFunction("add", {ints, arrow::MakeScalar(int64_t{30})});
  auto doubles = testing::RandomColumn(arrow::float64(), n, 60, 0, 2, 13);
  // Some zeros negative, some values NaN.
  arrow::DoubleBuilder builder;
  // Counts rows across chunks, so the pattern does not depend on chunk borders: rows 0, 17, 34 and
  // so on become NaN, and a zero in another odd row becomes -0.0.
  int64_t row = 0;
  for (const auto& chunk : doubles->chunks()) {
    for (int64_t i = 0; i < chunk->length(); ++i, ++row) {
      const double v = static_cast<const arrow::DoubleArray&>(*chunk).Value(i);
      (void)builder.Append(row % 17 == 0 ? std::nan("") : (v == 0 && row % 2 ? -0.0 : v));
    }
  }
  // The rebuilt column is a single chunk, however the doubles were cut.
  auto with_nan = std::make_shared<arrow::ChunkedArray>(*builder.Finish());
  auto text = WithValues(ints, arrow::utf8());
  // Arrow numbers dictionary values in the order they first appear, so this key sorts differently
  // from the text key it is made from.
  auto dict = (*arrow::compute::CallFunction("dictionary_encode", {text})).chunked_array();
  // The nulls are in key 1. Key 0 is kept free of them because the engine of mode 2 refuses a null
  // there, and tests that use mode 2 rely on this.
  return {{WithValues(ints, arrow::int32()), k1},
          {WithValues(positive.chunked_array(), arrow::uint64()), k1},
          {ints, k1},
          {with_nan, k1},
          {text, k1},
          {dict, k1}};
}

// Arrow's own stable sort of the keys, the reference of both engines.
std::shared_ptr<arrow::Array> ArrowOrder(const ChunkedArrayVector& keys, const std::vector<SortOrder>& orders,
                                         int32_t placement) {
  arrow::FieldVector fields;
  std::vector<arrow::compute::SortKey> sort_keys;
  for (size_t i = 0; i < keys.size(); ++i) {
    fields.push_back(arrow::field("k" + std::to_string(i), keys[i]->type()));
    // One placement serves all keys: 0 puts nulls first, any other number puts them last.
    sort_keys.emplace_back("k" + std::to_string(i), orders[i],
                           placement == 0 ? arrow::compute::NullPlacement::AtStart : arrow::compute::NullPlacement::AtEnd);
  }
  auto table = arrow::Table::Make(arrow::schema(fields), keys);
  return *arrow::compute::SortIndices(arrow::Datum(table), arrow::compute::SortOptions(sort_keys));
}

// Compares three results for the same keys: Arrow called directly, SortIndices in mode 1 and
// SortIndices in mode 2. Arrays are compared whole, so ties must fall alike at every pool
// capacity.
TEST(SortIndicesTest, OwnEngineEqualsArrowEngine) {
  const auto key_sets = RandomKeySets(400);
  for (int capacity : {1, 2, 3, 4, 8}) {
    testing::ScopedPoolCapacity pool(capacity);
    for (const auto& key_set : key_sets) {
      // Key 0 is decoded before either side sees it, so a dictionary key is sorted by its codes in
      // the reference as well.
      ASSERT_OK_AND_ASSIGN(auto key0, internal::decodeArray(key_set[0]));
      for (auto o0 : {SortOrder::Ascending, SortOrder::Descending}) {
        for (auto o1 : {SortOrder::Ascending, SortOrder::Descending}) {
          for (int32_t placement : {0, 1}) {
            SortOptions own, arrow_only;
            // Mode 2 reports an error for keys it cannot sort and does not fall back; mode 0 may
            // choose, and so answers for the same keys.
            own.mode = 2;
            own.nullPlacement = arrow_only.nullPlacement = placement;
            arrow_only.mode = 1;
            const ChunkedArrayVector keys = {key0, key_set[1]};
            auto want = ArrowOrder(keys, {o0, o1}, placement);
            ASSERT_OK_AND_ASSIGN(auto local, internal::SortIndices(keys, {o0, o1}, &arrow_only));
            EXPECT_TRUE(local->Equals(*want));
            // The result is kept unchecked here, as an error is the expected outcome for the key
            // with NaN.
            auto got = internal::SortIndices(keys, {o0, o1}, &own);
            if (key0->type()->id() == arrow::Type::DOUBLE) {  // holds NaN: the Arrow engine answers
              EXPECT_TRUE(got.status().IsNotImplemented());
              own.mode = 0;
              got = internal::SortIndices(keys, {o0, o1}, &own);
            }
            // Also reached after the second try in mode 0, so the NaN key is held to the same
            // reference.
            ASSERT_TRUE(got.ok()) << got.status().ToString();
            EXPECT_TRUE((*got)->Equals(*want)) << key0->type()->ToString() << " capacity " << capacity;
          }
        }
      }
    }
  }
  // Every fixed-width key type of the local sort, nulls at both ends, both orders.
  auto small = testing::RandomColumn(arrow::int64(), 500, 40, 0.1, 1, 21);
  for (const auto& type : {arrow::int8(), arrow::int16(), arrow::uint8(), arrow::uint16(), arrow::uint32(),
                           arrow::float32(), arrow::float64(), arrow::date32(), arrow::date64(),
                           arrow::timestamp(arrow::TimeUnit::SECOND), arrow::duration(arrow::TimeUnit::MILLI)}) {
    // Moves the values above zero first, so that the casts to unsigned types below succeed.
    auto shifted = (*arrow::compute::CallFunction("add", {small, arrow::MakeScalar(int64_t{20})})).chunked_array();
    // The date types take a view, which keeps the stored number and changes its meaning: 25
    // becomes day 25 in date32 and millisecond 25 in date64. The other types are cast.
    auto key = type->id() == arrow::Type::DATE32
                   ? *WithValues(shifted, arrow::int32())->View(type)
                   : (type->id() == arrow::Type::DATE64 ? *shifted->View(type) : WithValues(shifted, type));
    for (auto order : {SortOrder::Ascending, SortOrder::Descending}) {
      for (int32_t placement : {0, 1}) {
        SortOptions local;
        local.mode = 1;
        local.nullPlacement = placement;
        ASSERT_OK_AND_ASSIGN(auto got, internal::SortIndices({key}, {order}, &local));
        EXPECT_TRUE(got->Equals(*ArrowOrder({key}, {order}, placement))) << type->ToString();
      }
    }
  }
  // Without NaN, -0.0 and 0.0 are one value in both engines: ties keep input order.
  auto zeros = ChunkedFromJSON(arrow::float64(), {"[0.0, -0.0, 1.0]", "[-0.0, 0.0, -1.0]"});
  // Run with one thread and with four, as ties could be kept in one case and lost in the other.
  for (int capacity : {1, 4}) {
    testing::ScopedPoolCapacity pool(capacity);
    SortOptions own;
    own.mode = 2;
    ASSERT_OK_AND_ASSIGN(auto order, internal::SortIndices({zeros}, {SortOrder::Ascending}, &own));
    // -1.0 in row 5 comes first and 1.0 in row 2 last. Between them the four zeros stay in rows 0,
    // 1, 3, 4; an order by raw bits would set the negative zeros, rows 1 and 3, apart.
    EXPECT_TRUE(order->Equals(*testing::ArrayFromJSON(arrow::uint64(), "[5, 0, 1, 3, 4, 2]")));
  }
}

// The same key with a null is refused in mode 2 and sorted with default options. The messages are
// compared word for word, so changing their text breaks this test.
TEST(SortIndicesTest, EngineChoiceAndErrors) {
  auto key = ChunkedFromJSON(arrow::int64(), {"[3, null, 1]"});
  SortOptions own;
  own.mode = 2;
  EXPECT_EQ(internal::SortIndices({key}, {SortOrder::Ascending}, &own).status().message(),
            "SortIndicesZuna: keys[0] has null");
  // Null options mean the defaults: the null row goes last, so 1 (row 2), 3 (row 0), null (row 1).
  ASSERT_OK_AND_ASSIGN(auto order, internal::SortIndices({key}, {SortOrder::Ascending}, nullptr));
  EXPECT_TRUE(order->Equals(*testing::ArrayFromJSON(arrow::uint64(), "[2, 0, 1]")));
  // float is refused in mode 2, although mode 1 sorts it in the test above.
  auto floats = ChunkedFromJSON(arrow::float32(), {"[2, 1]"});
  EXPECT_EQ(internal::SortIndices({floats}, {SortOrder::Ascending}, &own).status().message(),
            "SortIndicesZuna: Unsupported key[0] type: float");
  EXPECT_EQ(internal::SortIndices({key, key}, {SortOrder::Ascending}, nullptr).status().message(),
            "orders is less than keys");
  // An empty key list is an error. The vector type is spelled out because bare braces could also
  // match the overload that takes one array.
  EXPECT_TRUE(internal::SortIndices(ChunkedArrayVector{}, {}, nullptr).status().IsInvalid());
  // A key without chunks is valid and gives an empty array that still has the uint64 type.
  ASSERT_OK_AND_ASSIGN(auto none, internal::SortIndices({ChunkedFromJSON(arrow::int64(), {})},
                                                        {SortOrder::Ascending}, nullptr));
  EXPECT_TRUE(none->type()->Equals(arrow::uint64()));
  EXPECT_EQ(none->length(), 0);
  // One array, a sliced chunk: positions count from the slice's first row.
  auto sliced = testing::ArrayFromJSON(arrow::int32(), "[9, 9, 5, 4, 6]")->Slice(2);
  // The slice holds 5, 4, 6, so descending gives 2, 0, 1. Counted from the parent array it would
  // be 4, 2, 3.
  ASSERT_OK_AND_ASSIGN(order, internal::SortIndices(sliced, SortOrder::Descending, &own));
  EXPECT_TRUE(order->Equals(*testing::ArrayFromJSON(arrow::uint64(), "[2, 0, 1]")));
}

// The pieces are index arrays already in ascending key order, and merging only arranges them. With
// two orders, the counts group neighbouring pieces by key 0: the first order arranges the groups,
// the second the pieces inside each group.
TEST(SortIndicesTest, MergeAndDecode) {
  ArrayVector pieces = {testing::ArrayFromJSON(arrow::uint64(), "[0]"), testing::ArrayFromJSON(arrow::uint64(), "[1]"),
                        testing::ArrayFromJSON(arrow::uint64(), "[2]")};
  struct Case {
    std::vector<SortOrder> orders;
    // Empty for a single order. With two orders they must add up to the number of pieces.
    std::vector<uint64_t> counts;
    std::string want;
  };
  const auto up = SortOrder::Ascending, down = SortOrder::Descending;
  // Counts 2, 1 make the groups (0, 1) and (2). Up then down turns the first group around: 1, 0,
  // 2. Down then up swaps the groups and leaves their insides alone: 2, 0, 1.
  for (const auto& c : std::vector<Case>{{{up}, {}, "[0, 1, 2]"},
                                         {{down}, {}, "[2, 1, 0]"},
                                         {{up, up}, {2, 1}, "[0, 1, 2]"},
                                         {{up, down}, {2, 1}, "[1, 0, 2]"},
                                         {{down, up}, {2, 1}, "[2, 0, 1]"},
                                         {{down, down}, {2, 1}, "[2, 1, 0]"}}) {
    ASSERT_OK_AND_ASSIGN(auto merged, internal::MergeLocalResults(pieces, c.orders, c.counts));
    testing::ExpectSameValues(*merged, *ChunkedFromJSON(arrow::uint64(), {c.want}));
  }
  // Counts of 1 and 1 cover two of the three pieces, which is refused, as is a merge of no pieces.
  EXPECT_TRUE(internal::MergeLocalResults(pieces, {up, up}, {1, 1}).status().IsInvalid());
  EXPECT_TRUE(internal::MergeLocalResults({}, {up}, {}).status().IsInvalid());

  auto dict_type = arrow::dictionary(arrow::int32(), arrow::utf8());
  auto dict = std::make_shared<arrow::ChunkedArray>(*arrow::DictionaryArray::FromArrays(
      dict_type, testing::ArrayFromJSON(arrow::int32(), "[0, 1]"), testing::ArrayFromJSON(arrow::utf8(), R"(["b", "a"])")));
  // Decoding gives the codes 0, 1 and not the texts b, a, so a sort on them follows the dictionary
  // order.
  ASSERT_OK_AND_ASSIGN(auto codes, internal::decodeArray(dict));
  testing::ExpectSameValues(*codes, *ChunkedFromJSON(arrow::int32(), {"[0, 1]"}));
  // A dictionary column without chunks decodes to the null type, not to the index type, so code
  // after it cannot count on integers.
  ASSERT_OK_AND_ASSIGN(auto empty, internal::decodeArray(std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, dict_type)));
  EXPECT_TRUE(empty->type()->Equals(arrow::null()));
  auto stamps = ChunkedFromJSON(arrow::timestamp(arrow::TimeUnit::MICRO), {"[5, -3]"});
  // A timestamp becomes its int64 count in its own unit, sign kept.
  ASSERT_OK_AND_ASSIGN(auto counts, internal::decodeArray(stamps));
  testing::ExpectSameValues(*counts, *ChunkedFromJSON(arrow::int64(), {"[5, -3]"}));
  auto ints = ChunkedFromJSON(arrow::int32(), {"[1]"});
  ASSERT_OK_AND_ASSIGN(auto same, internal::decodeArray(ints));
  // A plain integer column passes through as the same object, without a copy.
  EXPECT_EQ(same, ints);
}

// Every path of the column sort (partitioned, null split, index path) gives the stable
// order of the Arrow engine over all rows; NaN of a float key sorts with the nulls.
TEST(SortColumnsTest, PathsAgreeAtEveryCapacity) {
  const int64_t n = 300;
  arrow::Int64Builder id_builder;
  for (int64_t i = 0; i < n; ++i) ASSERT_TRUE(id_builder.Append(i).ok());
  auto ids = std::make_shared<arrow::ChunkedArray>(*id_builder.Finish());
  auto key_sets = RandomKeySets(n);
  // A key 0 with nulls and NaN together, and a sorted one.
  auto nan_null = ChunkedFromJSON(arrow::float64(), {"[2, NaN, null, 1, -0.0, 0.0, NaN, null, 2, 1]"});
  // The second key has ten distinct values, so with it no two rows tie and the expected order
  // below is fully determined.
  std::vector<ChunkedArrayVector> small = {{nan_null, ChunkedFromJSON(arrow::int64(), {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]"})}};
  for (int capacity : {1, 2, 3, 4, 8}) {
    testing::ScopedPoolCapacity pool(capacity);
    for (const auto& key_set : key_sets) {
      for (auto o0 : {SortOrder::Ascending, SortOrder::Descending}) {
        for (auto o1 : {SortOrder::Ascending, SortOrder::Descending}) {
          for (int32_t placement : {0, 1}) {
            // The two runs differ in the parallel flag alone, so a mismatch points to the way the
            // work is divided.
            SortOptions parallel, serial;
            parallel.nullPlacement = serial.nullPlacement = placement;
            serial.parallel = false;
            // Each set runs with both keys and with key 0 alone, where many ties are left for
            // stability to settle.
            for (const auto& keys : {key_set, ChunkedArrayVector{key_set[0]}}) {
              SCOPED_TRACE(key_set[0]->type()->ToString() + " keys " + std::to_string(keys.size()) + " orders " +
                           std::to_string(static_cast<int>(o0)) + std::to_string(static_cast<int>(o1)) +
                           " placement " + std::to_string(placement) + " capacity " + std::to_string(capacity));
              // With a single key the second order is left over; more orders than keys are
              // accepted, fewer are not.
              ASSERT_OK_AND_ASSIGN(auto want, SortColumns({ids}, keys, {o0, o1}, &serial));
              // Key 0 also travels as a value column, so a column may be both sorted and sorted
              // by. The ids are what is compared.
              ASSERT_OK_AND_ASSIGN(auto got, SortColumns({ids, keys[0]}, keys, {o0, o1}, &parallel));
              testing::ExpectSameValues(*got[0], *want[0]);
            }
          }
        }
      }
    }
    // NaN and nulls share the null placement and keep their input order.
    const ChunkedArrayVector ten = {ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4, 5, 6, 7, 8, 9]"})};
    // Equal values keep their rows: 2 in 0 and 8, 1 in 3 and 9, the zeros in 4 and 5. NaN (1, 6)
    // and null (2, 7) then come mixed as 1, 2, 6, 7, which shows that they are one group of ties.
    ASSERT_OK_AND_ASSIGN(auto last, SortColumns(ten, {nan_null}, {SortOrder::Descending}, nullptr));
    testing::ExpectSameValues(*last[0], *ChunkedFromJSON(arrow::int64(), {"[0, 8, 3, 9, 4, 5, 1, 2, 6, 7]"}));
    SortOptions first;
    first.nullPlacement = 0;
    ASSERT_OK_AND_ASSIGN(auto front, SortColumns(ten, {nan_null}, {SortOrder::Ascending}, &first));
    testing::ExpectSameValues(*front[0], *ChunkedFromJSON(arrow::int64(), {"[1, 2, 6, 7, 4, 5, 3, 9, 0, 8]"}));
    // The descending second key reverses every group of ties, the one of NaN and nulls included:
    // 7, 6, 2, 1, then 5, 4, then 9, 3 and 8, 0.
    ASSERT_OK_AND_ASSIGN(auto by_two, SortColumns(ten, {nan_null, small[0][1]},
                                                  {SortOrder::Ascending, SortOrder::Descending}, &first));
    testing::ExpectSameValues(*by_two[0], *ChunkedFromJSON(arrow::int64(), {"[7, 6, 2, 1, 5, 4, 9, 3, 8, 0]"}));
  }
}

// First, inputs of zero and one row must still give the index column that was asked for. Then
// sorts run as tasks of the pool they would use themselves; if they waited for other tasks there,
// this test could hang.
TEST(SortColumnsTest, IndicesForFewRowsAndSortsInsidePoolTasks) {
  SortOptions options;
  options.returnIndices = true;
  for (const char* json : {"[]", "[7]"}) {
    auto key = ChunkedFromJSON(arrow::int64(), {json});
    ASSERT_OK_AND_ASSIGN(auto sorted, SortColumns({key}, {key}, {SortOrder::Ascending}, &options));
    ASSERT_EQ(sorted.size(), 2u);
    // Nothing has to move, so the key comes back as the same object.
    EXPECT_EQ(sorted[0], key);
    EXPECT_TRUE(sorted[1]->type()->Equals(arrow::uint64()));
    EXPECT_EQ(sorted[1]->length(), key->length());
  }
  // From inside a pool task nothing waits on the pool.
  testing::ScopedPoolCapacity pool(2);
  auto key = testing::RandomColumn(arrow::int64(), 2000, 100, 0.1, 4, 5);
  // Computed outside the pool tasks, as the reference for them.
  ASSERT_OK_AND_ASSIGN(auto want, SortColumns({key}, {key}, {SortOrder::Ascending}, nullptr));
  auto* executor = arrow::internal::GetCpuThreadPool();
  std::vector<arrow::Future<ChunkedArrayVector>> futures;
  // Four tasks for two threads: both threads can be inside a sort at once, with none left to run
  // work that a sort would wait for.
  for (int i = 0; i < 4; ++i) {
    // The column is captured by value, so the task shares its ownership.
    futures.push_back(*executor->Submit([key] {
      return SortColumns({key}, {key}, {SortOrder::Ascending}, nullptr).ValueOrDie();
    }));
  }
  for (auto& future : futures) {
    // Waits for the task to finish; this is done from the test's thread and so takes no thread
    // from the pool.
    ASSERT_OK_AND_ASSIGN(auto got, future.result());
    testing::ExpectSameValues(*got[0], *want[0]);
  }
}

// Categories come out sorted and shared by the chunks, with or without threads. Nulls stay null
// and do not become a category.
TEST(DictionaryEncodeTest, SortedCategoriesWhateverTheChunking) {
  // The first chunk holds b but not a, so categories numbered by first appearance would be b, a.
  auto column = ChunkedFromJSON(arrow::utf8(), {R"(["b", null])", R"(["a", "b"])"});
  for (bool use_threads : {false, true}) {
    ASSERT_OK_AND_ASSIGN(auto encoded, DictionaryEncode(column, use_threads));
    ASSERT_EQ(encoded->type()->id(), arrow::Type::DICTIONARY);
    // The type's ordered flag stays false even though the categories are sorted.
    EXPECT_FALSE(static_cast<const arrow::DictionaryType&>(*encoded->type()).ordered());
    // With identical dictionaries in the chunks, looking at the dictionary of chunk 0 is enough
    // below.
    EXPECT_TRUE(IsIdenticalDictionary(encoded));
    const auto& first = static_cast<const arrow::DictionaryArray&>(*encoded->chunk(0));
    EXPECT_TRUE(first.dictionary()->Equals(*testing::ArrayFromJSON(arrow::utf8(), R"(["a", "b"])")));
    // Casting back must give the input again, which checks the codes as well as the categories.
    ASSERT_OK_AND_ASSIGN(auto decoded, arrow::compute::Cast(encoded, arrow::utf8()));
    testing::ExpectSameValues(*decoded.chunked_array(), *column);
  }
  // One chunk gets sorted categories too.
  ASSERT_OK_AND_ASSIGN(auto single, DictionaryEncode(ChunkedFromJSON(arrow::int64(), {"[3, 1, 3]"}), false));
  EXPECT_TRUE(static_cast<const arrow::DictionaryArray&>(*single->chunk(0))
                  .dictionary()->Equals(*testing::ArrayFromJSON(arrow::int64(), "[1, 3]")));

  // A column of the null type has no values to sort, yet it becomes a dictionary type with null
  // values, in one chunk whose two rows still count as null.
  ASSERT_OK_AND_ASSIGN(auto nulls, DictionaryEncode(ChunkedFromJSON(arrow::null(), {"[null, null]"}), true));
  EXPECT_TRUE(nulls->type()->Equals(*arrow::dictionary(arrow::int32(), arrow::null())));
  EXPECT_EQ(nulls->null_count(), 2);
  EXPECT_EQ(nulls->num_chunks(), 1);
}

}  // namespace
}  // namespace zuna
