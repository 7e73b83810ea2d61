/*
 * Exercises SortColumns, which reorders payload columns by separate key columns, and
 * DictionaryEncode, whose categories must come out sorted. The sort tests use row ids as payload,
 * so the expected arrays read directly as the resulting row order. Inputs are often split into
 * chunks, since neither the order nor the categories may depend on where a chunk ends.
 */
#include "zuna/src/zuna/sort.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <gtest/gtest.h>

#include "zuna/src/zuna/dict.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using arrow::compute::SortOrder;
using testing::ChunkedFromJSON;

// The rows as key pairs are 0 (2,b), 1 (null,x), 2 (1,a), 3 (2,a), 4 (1,b) and 5 (null,y). The
// second key decides within equal first keys, and also between the two nulls: x comes before y
// ascending and after it descending.
TEST(SortColumnsTest, StableMultiKeyWithNullPlacement) {
  auto k0 = ChunkedFromJSON(arrow::int64(), {"[2, null, 1]", "[2, 1, null]"});
  auto k1 = ChunkedFromJSON(arrow::utf8(), {R"(["b", "x", "a"])", R"(["a", "b", "y"])"});
  auto id = ChunkedFromJSON(arrow::int64(), {"[0, 1, 2]", "[3, 4, 5]"});
  struct Case {
    std::vector<SortOrder> orders;
    // In these cases 1 puts nulls after the values and 0 puts them before.
    int32_t null_placement;
    std::string want;
  };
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
  // A descending sort made by reversing an ascending one would return 5 to 0 here, so direction
  // must not disturb ties.
  ASSERT_OK_AND_ASSIGN(auto stable, SortColumns({id}, {same}, {SortOrder::Descending}, nullptr));
  testing::ExpectSameValues(*stable[0], *ChunkedFromJSON(arrow::int64(), {"[0, 1, 2, 3, 4, 5]"}));
}

TEST(SortColumnsTest, DictionaryKeysSortByCategoryOrder) {
  // One dictionary in category order z, a: z sorts first.
  auto dict_type = arrow::dictionary(arrow::int32(), arrow::utf8());
  // The codes 1, 0, null, 0 stand for a, z, null, z. Sorting by code puts the z rows 1 and 3
  // first, then row 0, then the null; sorting by text would put row 0 first.
  auto dictionary = testing::ArrayFromJSON(arrow::utf8(), R"(["z", "a"])");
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
  // Code 0 means c in the first chunk and b in the second, so raw codes cannot be compared. The
  // rows hold c, a, b, and the sorted order is therefore 1, 2, 0.
  ASSERT_OK_AND_ASSIGN(auto merged, SortColumns({ChunkedFromJSON(arrow::int64(), {"[0, 1, 2]"})}, {mixed},
                                                {SortOrder::Ascending}, nullptr));
  testing::ExpectSameValues(*merged[0], *ChunkedFromJSON(arrow::int64(), {"[1, 2, 0]"}));
}

TEST(SortColumnsTest, IndicesAndEdgeCases) {
  auto key = ChunkedFromJSON(arrow::float64(), {"[3.0, NaN, 1.0]"});
  SortOptions options;
  options.returnIndices = true;
  ASSERT_OK_AND_ASSIGN(auto sorted, SortColumns({key}, {key}, {SortOrder::Ascending}, &options));
  ASSERT_EQ(sorted.size(), 2u);
  // The row indices are appended after the payload columns as uint64. Ascending, 1.0 is row 2 and
  // 3.0 is row 0, with NaN placed last.
  testing::ExpectSameValues(*sorted[1], *ChunkedFromJSON(arrow::uint64(), {"[2, 0, 1]"}));

  ASSERT_OK_AND_ASSIGN(auto unchanged, SortColumns({key}, {}, {}, nullptr));
  // Without keys there is nothing to reorder, and the very same column pointer comes back.
  EXPECT_EQ(unchanged[0], key);
  // Each key needs its own order; a missing one is an error and not a default.
  EXPECT_FALSE(SortColumns({key}, {key}, {}, nullptr).ok());
  // The payload has one row and the key three, which must be refused.
  EXPECT_FALSE(SortColumns({ChunkedFromJSON(arrow::int64(), {"[1]"})}, {key}, {SortOrder::Ascending}, nullptr).ok());
}

TEST(DictionaryEncodeTest, SortedCategoriesWhateverTheChunking) {
  auto column = ChunkedFromJSON(arrow::utf8(), {R"(["b", null])", R"(["a", "b"])"});
  for (bool use_threads : {false, true}) {
    ASSERT_OK_AND_ASSIGN(auto encoded, DictionaryEncode(column, use_threads));
    ASSERT_EQ(encoded->type()->id(), arrow::Type::DICTIONARY);
    // The categories are sorted, yet the type does not carry the ordered flag.
    EXPECT_FALSE(static_cast<const arrow::DictionaryType&>(*encoded->type()).ordered());
    EXPECT_TRUE(IsIdenticalDictionary(encoded));
    const auto& first = static_cast<const arrow::DictionaryArray&>(*encoded->chunk(0));
    // The null row is not a category. Looking at the first chunk is enough because the check above
    // requires the chunks to agree on their dictionary.
    EXPECT_TRUE(first.dictionary()->Equals(*testing::ArrayFromJSON(arrow::utf8(), R"(["a", "b"])")));
    ASSERT_OK_AND_ASSIGN(auto decoded, arrow::compute::Cast(encoded, arrow::utf8()));
    testing::ExpectSameValues(*decoded.chunked_array(), *column);
  }
  // One chunk gets sorted categories too.
  ASSERT_OK_AND_ASSIGN(auto single, DictionaryEncode(ChunkedFromJSON(arrow::int64(), {"[3, 1, 3]"}), false));
  // Order of first appearance would give 3, 1, so this tells sorting apart from plain encoding.
  EXPECT_TRUE(static_cast<const arrow::DictionaryArray&>(*single->chunk(0))
                  .dictionary()->Equals(*testing::ArrayFromJSON(arrow::int64(), "[1, 3]")));

  ASSERT_OK_AND_ASSIGN(auto nulls, DictionaryEncode(ChunkedFromJSON(arrow::null(), {"[null, null]"}), true));
  // A column of null type keeps null as its dictionary value type, and its rows still count as
  // nulls after encoding.
  EXPECT_TRUE(nulls->type()->Equals(*arrow::dictionary(arrow::int32(), arrow::null())));
  EXPECT_EQ(nulls->null_count(), 2);
  EXPECT_EQ(nulls->num_chunks(), 1);
}

}  // namespace
}  // namespace zuna
