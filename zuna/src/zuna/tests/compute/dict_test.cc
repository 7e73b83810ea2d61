/*
 * Exercises merging the per-chunk dictionaries of dictionary-encoded columns, dropping unused
 * entries, splitting a column into plain indices plus a dictionary and joining them again, and
 * encoding plain columns. DictChunk and EveryEntryColumn turn JSON text into input columns. The
 * call under test returns a new column or the input itself. ExpectUnified then decodes both sides
 * row by row, because a merge may renumber the indices but must keep the values. Many tests repeat
 * a call with threads on and off or at several pool capacities and expect one and the same result.
 */
#include "zuna/src/zuna/compute/dict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ArrayFromJSON;

// By default Arrow treats NaN as unequal to itself, so a correct dictionary that holds NaN would
// fail a plain comparison.
const arrow::EqualOptions kNaNsEqual = arrow::EqualOptions::Defaults().nans_equal(true);

// Builds one chunk from JSON through FromArrays, which checks the indices against the dictionary.
// Tests that need an index out of range, or garbage under a null, therefore call the
// DictionaryArray constructor directly.
std::shared_ptr<arrow::Array> DictChunk(const std::shared_ptr<arrow::DataType>& type,
                                        const std::string& indices, const std::string& values) {
  const auto& dict_type = static_cast<const arrow::DictionaryType&>(*type);
  auto chunk = arrow::DictionaryArray::FromArrays(
      type, ArrayFromJSON(dict_type.index_type(), indices),
      ArrayFromJSON(dict_type.value_type(), values));
  EXPECT_TRUE(chunk.ok()) << chunk.status().ToString();
  return *chunk;
}

// The values of every chunk decoded, and the dictionary each chunk carries.
void ExpectUnified(const std::shared_ptr<arrow::ChunkedArray>& got,
                   const std::shared_ptr<arrow::ChunkedArray>& input,
                   const std::shared_ptr<arrow::Array>& want_dictionary) {
  // An ASSERT in a void helper returns from the helper alone, so the calling test carries on after
  // a failure here.
  ASSERT_TRUE(got->ValidateFull().ok()) << got->ValidateFull().ToString();
  ASSERT_EQ(got->num_chunks(), input->num_chunks());
  for (int k = 0; k < got->num_chunks(); ++k) {
    const auto& chunk = static_cast<const arrow::DictionaryArray&>(*got->chunk(k));
    // The dictionary is compared with the expected one in order and in full, so a chunk that
    // carries just the entries it uses would fail.
    EXPECT_TRUE(chunk.dictionary()->Equals(*want_dictionary, kNaNsEqual))
        << "chunk " << k << ": " << chunk.dictionary()->ToString();
    const auto& before = static_cast<const arrow::DictionaryArray&>(*input->chunk(k));
    ASSERT_EQ(chunk.length(), before.length());
    for (int64_t i = 0; i < chunk.length(); ++i) {
      // IsNull looks at the validity of the index, not at the dictionary entry behind it. A row
      // that pointed to a null entry is valid before the merge and null after it, so columns with
      // null entries cannot be checked with this helper.
      ASSERT_EQ(chunk.IsNull(i), before.IsNull(i)) << "chunk " << k << " row " << i;
      if (before.IsNull(i)) continue;
      // Rows are compared by the value they decode to. With [b, a] merged into [a, b, c], index 0
      // becomes 1, yet both stand for "b".
      auto a = chunk.dictionary()->GetScalar(chunk.GetValueIndex(i));
      auto b = before.dictionary()->GetScalar(before.GetValueIndex(i));
      EXPECT_TRUE((*a)->Equals(**b, kNaNsEqual)) << "chunk " << k << " row " << i;
    }
  }
}

// Merges [b, a] and [c, a] into [a, b, c]. The shared "a" appears once, and the first chunk's
// indices 0 1 null 0 turn into 1 0 null 1.
TEST(UnifyDictionary, StringChunksGetOneSortedDictionary) {
  auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  auto column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[0, 1, null, 0]", R"(["b", "a"])"),
                         DictChunk(type, "[0, 1, 1]", R"(["c", "a"])")},
      type);
  for (bool use_threads : {false, true}) {
    auto got = UnifyDictionaryChunkedArray(column, nullptr, use_threads);
    ASSERT_TRUE(got.ok()) << got.status().ToString();
    ExpectUnified(*got, column, ArrayFromJSON(arrow::utf8(), R"(["a", "b", "c"])"));
    // The default record keeps the type's ordered flag.
    EXPECT_TRUE((*got)->type()->Equals(arrow::dictionary(arrow::int32(), arrow::utf8(), false)));
    const auto& first = static_cast<const arrow::DictionaryArray&>(*(*got)->chunk(0));
    EXPECT_TRUE(first.indices()->Equals(ArrayFromJSON(arrow::int32(), "[1, 0, null, 1]")));
  }
}

// These are shared pointer comparisons, so an equal copy would fail: a column that needs no merge
// must come back as the same object. That covers a single chunk, a column with no chunks even when
// forced, and slices of one array.
TEST(UnifyDictionary, ShortCutsReturnTheInputItself) {
  auto type = arrow::dictionary(arrow::int8(), arrow::int64());
  auto one = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[0, 1, 2, 0]", "[30, 10, 20]")}, type);
  auto none = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, type);
  EXPECT_EQ(*UnifyDictionaryChunkedArray(one, nullptr, true), one);
  // Force switches off the short cut for a single chunk, but a column without chunks has nothing
  // to sort and still comes back untouched.
  UnifyDictionaryOptions force{/*ordered=*/true, /*force=*/true};
  EXPECT_EQ(*UnifyDictionaryChunkedArray(none, &force, true), none);
  // Two slices of one array share the dictionary memory.
  auto whole = DictChunk(type, "[0, 1, 2, 0]", "[30, 10, 20]");
  auto sliced = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{whole->Slice(0, 2), whole->Slice(2)}, type);
  EXPECT_EQ(*UnifyDictionaryChunkedArray(sliced, nullptr, true), sliced);

  // Forced, one chunk is sorted: [30, 10, 20] -> [10, 20, 30], indices 0 1 2 0 -> 2 0 1 2.
  auto got = UnifyDictionaryChunkedArray(one, &force, false);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  const auto& chunk = static_cast<const arrow::DictionaryArray&>(*(*got)->chunk(0));
  EXPECT_TRUE(chunk.indices()->Equals(ArrayFromJSON(arrow::int8(), "[2, 0, 1, 2]")));
  ExpectUnified(*got, one, ArrayFromJSON(arrow::int64(), "[10, 20, 30]"));
}

// Both chunks have the dictionary [NaN, 2.5]. The merged one must hold a single NaN, which shows
// that the merge treats NaNs as one value although ordinary comparison does not.
TEST(UnifyDictionary, FloatNaNSortsLastAndEqualDictionariesInSeparateBuffersUnify) {
  auto type = arrow::dictionary(arrow::int16(), arrow::float64());
  auto column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[0, 1]", "[NaN, 2.5]"),
                         DictChunk(type, "[1, 0]", "[NaN, 2.5]")},
      type);
  // The dictionaries were built separately and contain NaN, which is unequal to itself under
  // default comparison, so they do not count as identical and the merge below really runs.
  EXPECT_FALSE(IsIdenticalDictionary(column));
  auto got = UnifyDictionaryChunkedArray(column, nullptr, true);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  const auto& chunk = static_cast<const arrow::DictionaryArray&>(*(*got)->chunk(0));
  EXPECT_EQ(chunk.dictionary()->length(), 2);
  // The printed forms are compared because a plain Equals would reject the NaN. NaN moves from
  // position 0 to 1, so the indices 0 1 become 1 0.
  EXPECT_EQ(chunk.dictionary()->ToString(), ArrayFromJSON(arrow::float64(), "[2.5, NaN]")->ToString());
  EXPECT_TRUE(chunk.indices()->Equals(ArrayFromJSON(arrow::int16(), "[1, 0]")));
}

// Booleans are merged without sorting. The first chunk brings true and the second adds false, so
// the result is [true, false], whereas a sorted merge would give [false, true].
TEST(UnifyDictionary, OtherValueTypesKeepTheirTypeAndFirstAppearanceOrder) {
  auto type = arrow::dictionary(arrow::int32(), arrow::boolean());
  auto column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[0, 0]", "[true]"),
                         DictChunk(type, "[0, 1]", "[false, true]")},
      type);
  auto got = UnifyDictionaryChunkedArray(column, nullptr, true);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  EXPECT_TRUE((*got)->type()->Equals(type));
  ExpectUnified(*got, column, ArrayFromJSON(arrow::boolean(), "[true, false]"));
}

TEST(UnifyDictionary, RefusesBadIndicesAndUnsupportedIndexTypes) {
  auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  // Null slots may hold anything (pandas writes -1); a valid out-of-range index is refused.
  auto indices = ArrayFromJSON(arrow::int32(), "[-1, 0]");
  auto with_null = ArrayFromJSON(arrow::int32(), "[null, 0]");
  // Joins the validity bitmap of one array to the values of the other: row 0 is null with -1
  // stored beneath it, and row 1 is a valid 0. JSON alone cannot put a chosen number under a null.
  auto garbage = arrow::ArrayData::Make(arrow::int32(), 2,
                                        {with_null->data()->buffers[0], indices->data()->buffers[1]},
                                        1);
  auto chunk = std::make_shared<arrow::DictionaryArray>(type, arrow::MakeArray(garbage),
                                                        ArrayFromJSON(arrow::utf8(), R"(["x"])"));
  auto column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{chunk, DictChunk(type, "[0]", R"(["y"])")}, type);
  auto got = UnifyDictionaryChunkedArray(column, nullptr, false);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  ExpectUnified(*got, column, ArrayFromJSON(arrow::utf8(), R"(["x", "y"])"));

  // Index 5 is valid but the dictionary has one entry. The constructor is used because FromArrays
  // would refuse this chunk before the call under test could see it.
  auto bad = std::make_shared<arrow::DictionaryArray>(
      type, ArrayFromJSON(arrow::int32(), "[5]"), ArrayFromJSON(arrow::utf8(), R"(["x"])"));
  auto bad_column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{bad, DictChunk(type, "[0]", R"(["y"])")}, type);
  EXPECT_TRUE(UnifyDictionaryChunkedArray(bad_column, nullptr, false).status().IsInvalid());

  auto unsigned_type = arrow::dictionary(arrow::uint16(), arrow::utf8());
  auto unsigned_column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(unsigned_type, "[0]", R"(["b"])")}, unsigned_type);
  // This internal function refuses uint16 by itself, while UnifyDictionaryChunkedArray accepts
  // unsigned indices, as UnsignedIndicesAreCheckedToo shows. The exact message is part of what is
  // checked.
  auto refused = internal::UnifyDictionaryZuna(unsigned_column, true, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), "unsupported dictionary index type");

  // 200 distinct values cannot be addressed by int8 indices.
  auto int8_type = arrow::dictionary(arrow::int8(), arrow::int64());
  std::string first = "[", second = "[";
  // The two dictionaries hold 0 to 99 and 100 to 199. Each alone fits int8, whose largest index is
  // 127, so the failure can come only from the merged size of 200.
  for (int i = 0; i < 100; ++i) {
    first += (i ? ", " : "") + std::to_string(i);
    second += (i ? ", " : "") + std::to_string(100 + i);
  }
  first += "]";
  second += "]";
  auto wide = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(int8_type, "[0]", first), DictChunk(int8_type, "[0]", second)},
      int8_type);
  EXPECT_FALSE(UnifyDictionaryChunkedArray(wide, nullptr, true).ok());
}

// Unsigned indices go through the same checked transpose as signed ones: anything under a
// null, a valid index past the dictionary refused.
TEST(UnifyDictionary, UnsignedIndicesAreCheckedToo) {
  for (const auto& index_type : {arrow::uint8(), arrow::uint16(), arrow::uint32(), arrow::uint64()}) {
    SCOPED_TRACE(index_type->ToString());
    auto type = arrow::dictionary(index_type, arrow::utf8());
    auto with_null = ArrayFromJSON(index_type, "[null, 0, null]");
    // 200 and 255 lie under the nulls and are far past the one-entry dictionary. Both fit uint8,
    // so the same text serves the four index widths.
    auto values = ArrayFromJSON(index_type, "[200, 0, 255]");
    auto garbage = arrow::ArrayData::Make(
        index_type, 3, {with_null->data()->buffers[0], values->data()->buffers[1]}, 2);
    auto chunk = std::make_shared<arrow::DictionaryArray>(type, arrow::MakeArray(garbage),
                                                          ArrayFromJSON(arrow::utf8(), R"(["x"])"));
    // The second chunk has a different dictionary, which keeps the equal-dictionary short cut from
    // returning the input before the indices are looked at.
    auto column = std::make_shared<arrow::ChunkedArray>(
        arrow::ArrayVector{chunk, DictChunk(type, "[1, 0]", R"(["x", "y"])")}, type);
    for (bool use_threads : {false, true}) {
      auto got = UnifyDictionaryChunkedArray(column, nullptr, use_threads);
      ASSERT_TRUE(got.ok()) << got.status().ToString();
      EXPECT_TRUE((*got)->type()->Equals(type));
      ExpectUnified(*got, column, ArrayFromJSON(arrow::utf8(), R"(["x", "y"])"));
    }

    // Here 255 is a valid row, so the number that was ignored under a null above has to be
    // refused. The good index in row 0 shows that the check does not stop at the first row.
    auto bad = std::make_shared<arrow::DictionaryArray>(type, ArrayFromJSON(index_type, "[0, 255]"),
                                                        ArrayFromJSON(arrow::utf8(), R"(["x"])"));
    auto bad_column = std::make_shared<arrow::ChunkedArray>(
        arrow::ArrayVector{bad, DictChunk(type, "[0]", R"(["y"])")}, type);
    auto refused = UnifyDictionaryChunkedArray(bad_column, nullptr, false);
    EXPECT_TRUE(refused.status().IsInvalid()) << refused.status().ToString();
  }
  // An index past the int64 range.
  auto type = arrow::dictionary(arrow::uint64(), arrow::utf8());
  // The index is the largest uint64, which would read as -1 if it were converted to int64. It must
  // be refused either way, neither wrapped nor taken for a null marker.
  auto huge = std::make_shared<arrow::DictionaryArray>(
      type, ArrayFromJSON(arrow::uint64(), "[18446744073709551615]"),
      ArrayFromJSON(arrow::utf8(), R"(["x"])"));
  auto column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{huge, DictChunk(type, "[0]", R"(["y"])")}, type);
  EXPECT_TRUE(UnifyDictionaryChunkedArray(column, nullptr, false).status().IsInvalid());
}

// A plain column is an error for the single-column call but passes through the list call as the
// same object. In the result, position still identifies the column.
TEST(UnifyDictionary, ColumnListKeepsOrderAndOtherColumns) {
  auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  auto plain = testing::ChunkedFromJSON(arrow::int64(), {"[1]", "[2]"});
  auto dict = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[0]", R"(["z"])"), DictChunk(type, "[0]", R"(["a"])")},
      type);
  EXPECT_TRUE(UnifyDictionaryChunkedArray(plain, nullptr, true).status().IsInvalid());
  auto got = UnifyDictionaryChunkedArrays({plain, dict}, nullptr, true);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0], plain);
  ExpectUnified((*got)[1], dict, ArrayFromJSON(arrow::utf8(), R"(["a", "z"])"));
}

// Both chunks have [a, b, c, d], but the rows use just d in the first and b and d in the second.
// What stays is [b, d], common to both chunks, so use is counted over the whole column and not
// chunk by chunk.
TEST(RebuildDictionary, KeepsOnlyOccurringValuesSortedAndTheOrderedFlag) {
  auto type = arrow::dictionary(arrow::int32(), arrow::utf8(), /*ordered=*/false);
  auto column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[3, null]", R"(["a", "b", "c", "d"])"),
                         DictChunk(type, "[1, 3]", R"(["a", "b", "c", "d"])")},
      type);
  auto got = internal::RebuildDictionary(column, true);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  EXPECT_TRUE((*got)->type()->Equals(type));
  ExpectUnified(*got, column, ArrayFromJSON(arrow::utf8(), R"(["b", "d"])"));

  // Plain columns and columns without chunks are handed back as the same object, not refused.
  auto plain = testing::ChunkedFromJSON(arrow::int64(), {"[1]"});
  EXPECT_EQ(*internal::RebuildDictionary(plain, true), plain);
  auto empty = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, type);
  EXPECT_EQ(*internal::RebuildDictionary(empty, true), empty);
}

// Splits the dictionary columns of a list into index columns and records, then joins them again.
// The records carry position, type and dictionary, which is what the way back needs, since the
// index column keeps none of the dictionary information.
TEST(DictionaryExchange, RoundTripKeepsPositionsTypesAndNulls) {
  auto type = arrow::dictionary(arrow::int16(), arrow::utf8(), /*ordered=*/true);
  auto whole = DictChunk(type, "[1, null, 0, 1, 0]", R"(["b", "a"])");
  auto dict = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{whole->Slice(0, 2), whole->Slice(2)}, type);
  auto empty_type = arrow::dictionary(arrow::int8(), arrow::int64());
  auto empty = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, empty_type);
  auto ints = testing::ChunkedFromJSON(arrow::int64(), {"[1, 2]", "[3, 4, 5]"});
  auto strings = testing::ChunkedFromJSON(arrow::utf8(), {R"(["x", "y", "z", "u", "v"])"});
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns{ints, dict, strings, empty};
  // The conversion replaces entries of the vector in place, so the original pointers are saved
  // here for the comparison after the round trip.
  const auto before = columns;

  // Dictionary columns stand at positions 1 and 3, so two records come back, in column order. The
  // plain columns at 0 and 2 must remain the same objects.
  ASSERT_OK_AND_ASSIGN(auto records, internal::ConvertDictionaryArraysToIndices(columns));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].position, 1);
  EXPECT_EQ(records[1].position, 3);
  EXPECT_EQ(columns[0], ints);
  EXPECT_EQ(columns[2], strings);
  EXPECT_TRUE(records[0].type->Equals(type));
  EXPECT_TRUE(records[0].dictionary->Equals(*ArrayFromJSON(arrow::utf8(), R"(["b", "a"])")));
  // The two slices of [1, null, 0, 1, 0] become int16 chunks of two and three rows, with the null
  // kept and the numbers unchanged, since no merge takes place.
  testing::ExpectSameValues(
      *columns[1], *testing::ChunkedFromJSON(arrow::int16(), {"[1, null]", "[0, 1, 0]"}));
  // The index column shares the chunks' index buffers.
  EXPECT_EQ(columns[1]->chunk(1)->data()->buffers[1],
            static_cast<const arrow::DictionaryArray&>(*whole).indices()->data()->buffers[1]);
  // A dictionary column without chunks has no dictionary to hand over. It becomes an int8 column
  // without chunks, and its record holds a null dictionary.
  EXPECT_TRUE(columns[3]->type()->Equals(arrow::int8()));
  EXPECT_EQ(columns[3]->num_chunks(), 0);
  EXPECT_EQ(records[1].dictionary, nullptr);

  for (size_t r = 0; r < records.size(); ++r) {
    const auto& record = records[r];
    ASSERT_OK_AND_ASSIGN(auto reverted,
                         internal::RevertToDictionaryChunkedArray(columns[record.position],
                                                                  record.type, record.dictionary));
    ASSERT_TRUE(reverted->ValidateFull().ok()) << reverted->ValidateFull().ToString();
    EXPECT_TRUE(reverted->type()->Equals(before[record.position]->type()));
    EXPECT_TRUE(reverted->Equals(*before[record.position])) << reverted->ToString();
    // The record of the empty column has a null dictionary, so reading its data would crash if the
    // reverted column had a chunk. The loop relies on that column coming back without chunks.
    for (const auto& chunk : reverted->chunks()) {
      // This compares pointers, not contents: the chunks must share the record's dictionary data
      // instead of each holding a copy.
      EXPECT_EQ(chunk->data()->dictionary, record.dictionary->data());
    }
  }
  // No rows but a dictionary: one empty chunk carries the categories.
  const auto no_rows = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, arrow::int16());
  ASSERT_OK_AND_ASSIGN(auto categories, internal::RevertToDictionaryChunkedArray(no_rows, type, records[0].dictionary));
  ASSERT_EQ(categories->num_chunks(), 1);
  EXPECT_EQ(categories->length(), 0);
  EXPECT_EQ(categories->chunk(0)->data()->dictionary, records[0].dictionary->data());

  // With no dictionary column in the list there are no records, and the vector keeps its original
  // pointers.
  std::vector<std::shared_ptr<arrow::ChunkedArray>> plain{ints, strings};
  ASSERT_OK_AND_ASSIGN(auto none, internal::ConvertDictionaryArraysToIndices(plain));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(plain[0], ints);
  EXPECT_EQ(plain[1], strings);
}

TEST(DictionaryExchange, RefusesDifferentDictionariesAndMismatchedRecords) {
  auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  auto same = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[0]", R"(["a"])")}, type);
  // The two dictionaries have the same entries in a different order, so index 0 means "a" in one
  // chunk and "b" in the other. A single record could not describe both.
  auto differing = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[0]", R"(["a", "b"])"),
                         DictChunk(type, "[0]", R"(["b", "a"])")},
      type);
  // The convertible column comes first on purpose. If columns were replaced one by one as they
  // were checked, this one would already be changed when the second is refused.
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns{same, differing};
  auto refused = internal::ConvertDictionaryArraysToIndices(columns);
  ASSERT_TRUE(refused.status().IsInvalid());
  EXPECT_EQ(refused.status().message(),
            "ConvertDictionaryArraysToIndices: chunks carry different dictionaries; unify first");
  EXPECT_EQ(columns[0], same);  // nothing converted
  EXPECT_EQ(columns[1], differing);

  auto dictionary = ArrayFromJSON(arrow::utf8(), R"(["a", "b"])");
  struct Case {
    const char* name;
    std::shared_ptr<arrow::ChunkedArray> indices;
    std::shared_ptr<arrow::DataType> type;
    std::shared_ptr<arrow::Array> dictionary;
  };
  // Each row breaks one condition. For example, index 2 is one past the two-entry dictionary and
  // sits in the second chunk behind a null, so the check has to reach later chunks and skip null
  // slots on the way.
  const Case cases[] = {
      {"index type", testing::ChunkedFromJSON(arrow::int64(), {"[0]"}), type, dictionary},
      {"value type", testing::ChunkedFromJSON(arrow::int32(), {"[0]"}), type,
       ArrayFromJSON(arrow::int64(), "[1]")},
      {"not a dictionary type", testing::ChunkedFromJSON(arrow::int32(), {"[0]"}), arrow::int32(),
       dictionary},
      {"index past the dictionary", testing::ChunkedFromJSON(arrow::int32(), {"[0]", "[null, 2]"}),
       type, dictionary},
      {"negative index", testing::ChunkedFromJSON(arrow::int32(), {"[-1]"}), type, dictionary},
      {"no dictionary", testing::ChunkedFromJSON(arrow::int32(), {"[0]"}), type, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(internal::RevertToDictionaryChunkedArray(c.indices, c.type, c.dictionary).ok());
  }
  // Nulls may hold anything; a null dictionary with only null indices is an empty one.
  ASSERT_OK_AND_ASSIGN(auto nulls, internal::RevertToDictionaryChunkedArray(
                                       testing::ChunkedFromJSON(arrow::int32(), {"[null]"}), type,
                                       nullptr));
  EXPECT_EQ(nulls->null_count(), 1);
}

// A column of `type` whose chunk k has the dictionary dictionaries[k] and one row per entry.
std::shared_ptr<arrow::ChunkedArray> EveryEntryColumn(const std::shared_ptr<arrow::DataType>& type,
                                                      const std::vector<std::string>& dictionaries) {
  // Row j gets index j, so ["b", "a"] yields the indices 0 1. Every dictionary entry is thus used
  // by a row, and ExpectUnified then checks the new place of each entry. An empty dictionary gives
  // a chunk without rows.
  const auto& dict_type = static_cast<const arrow::DictionaryType&>(*type);
  arrow::ArrayVector chunks;
  for (const auto& json : dictionaries) {
    auto dictionary = ArrayFromJSON(dict_type.value_type(), json);
    std::string indices = "[";
    for (int64_t j = 0; j < dictionary->length(); ++j) indices += (j ? ", " : "") + std::to_string(j);
    chunks.push_back(std::make_shared<arrow::DictionaryArray>(
        type, ArrayFromJSON(dict_type.index_type(), indices + "]"), dictionary));
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), type);
}

// Thread pool sizes the merge tests run through, from a single worker upwards and including 3,
// which is not a power of two. The result must not depend on how the work is divided.
const std::vector<int> kMergeCapacities = {1, 2, 3, 4, 8};

// The signed index widths. The narrowest, int8, addresses at most 128 entries, so expected
// dictionaries used with this list have to stay within that size.
const std::vector<std::shared_ptr<arrow::DataType>> kIndexTypes = {arrow::int8(), arrow::int16(),
                                                                   arrow::int32(), arrow::int64()};

// The value 20 occurs in both dictionaries and gets index 1 in both results. The first chunk's 30,
// 10, 20 map to 2, 0, 1, and the second chunk's 20, 40 map to 1, 3.
TEST(SortedMerge, WorkedExampleAtEveryCapacity) {
  auto type = arrow::dictionary(arrow::int8(), arrow::int32());
  auto column = EveryEntryColumn(type, {"[30, 10, 20]", "[20, 40]"});
  for (int capacity : kMergeCapacities) {
    // Declared inside the loop, so it lives for one pass and ends before the next capacity is set.
    testing::ScopedPoolCapacity pinned(capacity);
    for (bool use_threads : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "capacity " << capacity << " threads " << use_threads);
      ASSERT_OK_AND_ASSIGN(auto got, UnifyDictionaryChunkedArray(column, nullptr, use_threads));
      ExpectUnified(got, column, ArrayFromJSON(arrow::int32(), "[10, 20, 30, 40]"));
      const auto& first = static_cast<const arrow::DictionaryArray&>(*got->chunk(0));
      const auto& second = static_cast<const arrow::DictionaryArray&>(*got->chunk(1));
      EXPECT_TRUE(first.indices()->Equals(ArrayFromJSON(arrow::int8(), "[2, 0, 1]")));
      EXPECT_TRUE(second.indices()->Equals(ArrayFromJSON(arrow::int8(), "[1, 3]")));
    }
  }
}

// Every value type, at every index width and capacity: the sorted distinct values, every row
// still its value (the transpose maps), -0.0 and 0.0 one entry (the first met), NaN last.
TEST(SortedMerge, EveryValueTypeAndIndexWidth) {
  struct Case {
    std::shared_ptr<arrow::DataType> value_type;
    std::vector<std::string> dictionaries;
    std::string want;
  };
  const std::string strings[] = {R"(["b", "", "ab"])", R"(["a", "Z", "\u00e9"])", R"(["z", "ab", "a"])"};
  // Strings sort by their bytes, not by language rules: "Z" (0x5A) comes before "a" (0x61), and
  // "é", which starts with 0xC3 in UTF-8, comes after "z". The empty string is an ordinary entry
  // and sorts first.
  const std::string sorted_strings = R"(["", "Z", "a", "ab", "b", "z", "\u00e9"])";
  // The extremes catch wrong comparisons. Subtracting the smallest and largest int64 would
  // overflow, and 2147483648 or 9223372036854775808 read as signed would sort before 0. The third
  // double dictionary holds both 0.0 and -0.0, so two entries of one chunk must map to the same
  // result.
  const Case cases[] = {
      {arrow::int32(), {"[5, -3, 7]", "[7, 0, -3, 9]", "[]", "[100, -2147483648]"},
       "[-2147483648, -3, 0, 5, 7, 9, 100]"},
      {arrow::int64(), {"[9223372036854775807, 1]", "[-9223372036854775808, 1]"},
       "[-9223372036854775808, 1, 9223372036854775807]"},
      {arrow::uint32(), {"[4294967295, 0]", "[2147483648, 5]"}, "[0, 5, 2147483648, 4294967295]"},
      {arrow::uint64(), {"[18446744073709551615, 1]", "[9223372036854775808]"},
       "[1, 9223372036854775808, 18446744073709551615]"},
      {arrow::float32(), {"[NaN, 2.5, -0.0]", "[0.0, NaN, 1.0, -Inf]", "[Inf]"},
       "[-Inf, -0.0, 1.0, 2.5, Inf, NaN]"},
      {arrow::float64(), {"[3.5, -1e300]", "[NaN]", "[-1e300, 0.0, NaN, -0.0]"},
       "[-1e300, 0.0, 3.5, NaN]"},
      {arrow::utf8(), {strings[0], strings[1], strings[2]}, sorted_strings},
      {arrow::large_utf8(), {strings[0], strings[1], strings[2]}, sorted_strings},
  };
  for (const auto& c : cases) {
    for (const auto& index_type : kIndexTypes) {
      auto column = EveryEntryColumn(arrow::dictionary(index_type, c.value_type), c.dictionaries);
      auto want = ArrayFromJSON(c.value_type, c.want);
      for (int capacity : kMergeCapacities) {
        testing::ScopedPoolCapacity pinned(capacity);
        SCOPED_TRACE(column->type()->ToString() + " capacity " + std::to_string(capacity));
        ASSERT_OK_AND_ASSIGN(auto got, UnifyDictionaryChunkedArray(column, nullptr, true));
        ExpectUnified(got, column, want);
        EXPECT_TRUE(got->type()->Equals(arrow::dictionary(index_type, c.value_type)));
        // Arrow's default equality treats -0.0 and 0.0 as the same, so ExpectUnified cannot tell
        // which zero was kept and the sign is read separately. In both expected lists the zero
        // stands at position 1, after one negative value.
        if (arrow::is_floating(c.value_type->id())) {
          // The zero kept is the one met first: -0.0 of chunk 0 for float, 0.0 for double.
          auto zero = static_cast<const arrow::DictionaryArray&>(*got->chunk(0)).dictionary()->GetScalar(1);
          const double value = c.value_type->id() == arrow::Type::FLOAT
                                   ? static_cast<const arrow::FloatScalar&>(**zero).value
                                   : static_cast<const arrow::DoubleScalar&>(**zero).value;
          EXPECT_EQ(std::signbit(value), c.value_type->id() == arrow::Type::FLOAT);
        }
      }
    }
  }
}

// Many chunks of small random dictionaries against a reference (sorted distinct values).
TEST(SortedMerge, ManyChunksEqualAReference) {
  // A fixed seed makes the inputs the same on each run. The unsigned state wraps around by design,
  // and the shift takes the number from the higher bits, which vary better than the low ones in
  // this kind of generator.
  uint64_t state = 42;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % 100);
  };
  std::vector<std::string> ints, texts;
  std::set<int64_t> values;
  std::set<std::string> words;
  for (int k = 0; k < 40; ++k) {
    std::set<int> chunk;
    // Sizes run from 0 to 6, so chunk 0 and each seventh after it are empty. The set drops
    // repeated draws, hence the loop until the size is reached. Odd chunks hold values from 0 to
    // 99 and even chunks their negatives.
    const int size = k % 7;  // some empty
    while (static_cast<int>(chunk.size()) < size) chunk.insert(next() * (k % 2 ? 1 : -1));
    std::vector<int> shuffled(chunk.begin(), chunk.end());
    // The set yields ascending values. Reversing them gives descending dictionaries, so chunks
    // with two or more entries are not already in sorted order.
    std::reverse(shuffled.begin(), shuffled.end());
    std::string a = "[", b = "[";
    for (size_t j = 0; j < shuffled.size(); ++j) {
      a += (j ? ", " : "") + std::to_string(shuffled[j]);
      b += (j ? ", \"w" : "\"w") + std::to_string(shuffled[j]) + "\"";
      // The sets collect the expected result alongside: they remove duplicates and iterate in
      // ascending order. The words follow byte order, not numeric order, so "w10" comes before
      // "w9" and the two expected arrays are arranged differently.
      values.insert(shuffled[j]);
      words.insert("w" + std::to_string(shuffled[j]));
    }
    ints.push_back(a + "]");
    texts.push_back(b + "]");
  }
  arrow::Int64Builder want_ints;
  for (auto v : values) ASSERT_TRUE(want_ints.Append(v).ok());
  arrow::StringBuilder want_words;
  for (const auto& w : words) ASSERT_TRUE(want_words.Append(w).ok());
  std::shared_ptr<arrow::Array> want_int_array, want_word_array;
  ASSERT_TRUE(want_ints.Finish(&want_int_array).ok());
  ASSERT_TRUE(want_words.Finish(&want_word_array).ok());
  // The union has to fit int8, the narrowest index type below. The chunk sizes add up to 115, so
  // even without duplicates it stays under 128.
  ASSERT_LE(values.size(), 128u);
  for (const auto& index_type : kIndexTypes) {
    auto int_column = EveryEntryColumn(arrow::dictionary(index_type, arrow::int64()), ints);
    auto word_column = EveryEntryColumn(arrow::dictionary(index_type, arrow::utf8()), texts);
    for (int capacity : kMergeCapacities) {
      testing::ScopedPoolCapacity pinned(capacity);
      SCOPED_TRACE(index_type->ToString() + " capacity " + std::to_string(capacity));
      ASSERT_OK_AND_ASSIGN(auto got_ints, UnifyDictionaryChunkedArray(int_column, nullptr, true));
      ExpectUnified(got_ints, int_column, want_int_array);
      ASSERT_OK_AND_ASSIGN(auto got_words, UnifyDictionaryChunkedArray(word_column, nullptr, true));
      ExpectUnified(got_words, word_column, want_word_array);
    }
  }
}

TEST(SortedMerge, OneValueChunksAndEmptyDictionaries) {
  auto type = arrow::dictionary(arrow::int16(), arrow::int64());
  std::vector<std::string> single;
  // The 64 chunks have one value each, cycling through 0, 1 and 2. There are far more chunks than
  // distinct values, and the result still has three entries.
  for (int k = 0; k < 64; ++k) single.push_back("[" + std::to_string(k % 3) + "]");
  auto many = EveryEntryColumn(type, single);
  // All empty, and an empty first dictionary before non-empty ones.
  auto empty = EveryEntryColumn(type, {"[]", "[]"});
  // The first chunk adds nothing, so the merge must neither stop there nor lose the values 7 and 5
  // that follow.
  auto empty_first = EveryEntryColumn(type, {"[]", "[7, 5]", "[5]"});
  for (int capacity : kMergeCapacities) {
    testing::ScopedPoolCapacity pinned(capacity);
    SCOPED_TRACE(capacity);
    ASSERT_OK_AND_ASSIGN(auto got, UnifyDictionaryChunkedArray(many, nullptr, true));
    ExpectUnified(got, many, ArrayFromJSON(arrow::int64(), "[0, 1, 2]"));
    // Two empty dictionaries are equal, so without force the column could be returned as it is.
    // Force makes the merge itself deal with zero entries, and the unset ordered field leaves the
    // type's flag alone.
    UnifyDictionaryOptions force{.ordered = std::nullopt, .force = true};
    ASSERT_OK_AND_ASSIGN(got, UnifyDictionaryChunkedArray(empty, &force, true));
    ExpectUnified(got, empty, ArrayFromJSON(arrow::int64(), "[]"));
    ASSERT_OK_AND_ASSIGN(got, UnifyDictionaryChunkedArray(empty_first, nullptr, true));
    ExpectUnified(got, empty_first, ArrayFromJSON(arrow::int64(), "[5, 7]"));
  }
}

TEST(SortedMerge, RefusesAUnionTheIndexTypeCannotAddress) {
  auto type = arrow::dictionary(arrow::int8(), arrow::int32());
  auto values = [](int from, int to) {
    std::string json = "[";
    for (int v = from; v < to; ++v) json += (v > from ? ", " : "") + std::to_string(v);
    return json + "]";
  };
  // Works at the exact limit of int8: 0 to 63 and 64 to 127 make 128 entries, with 127 as the last
  // index.
  auto fits = EveryEntryColumn(type, {values(0, 64), values(64, 128)});
  // Each dictionary has 65 values and they share 64, so the union is 65 + 65 - 1 = 129, one too
  // many. Adding the lengths gives 130, so the case is over the limit with or without the
  // duplicate.
  auto too_long = EveryEntryColumn(type, {values(0, 65), values(64, 129)});
  // The union is again 129, but split unevenly into 1 and 128 entries. The second chunk alone
  // still uses indices 0 to 127, so the input itself is valid.
  auto one_too_long_partition = EveryEntryColumn(type, {"[0]", values(1, 129)});
  for (int capacity : kMergeCapacities) {
    testing::ScopedPoolCapacity pinned(capacity);
    SCOPED_TRACE(capacity);
    ASSERT_OK_AND_ASSIGN(auto got, UnifyDictionaryChunkedArray(fits, nullptr, true));
    EXPECT_EQ(static_cast<const arrow::DictionaryArray&>(*got->chunk(1)).dictionary()->length(), 128);
    for (const auto& column : {too_long, one_too_long_partition}) {
      auto refused = UnifyDictionaryChunkedArray(column, nullptr, true);
      ASSERT_TRUE(refused.status().IsInvalid()) << refused.status().ToString();
      // The same message is expected at each capacity, so the way the work is split must not
      // change which error the caller sees.
      EXPECT_EQ(refused.status().message(), "unified dictionary does not fit the index type int8");
    }
  }
}

// A null dictionary entry is no category: dropped, its rows null, on both unification paths
// and in the rebuild.
TEST(UnifyDictionary, NullEntriesAreDroppedAndTheirRowsBecomeNull) {
  auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  auto column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[0, 1, 2, null, 1]", R"(["b", null, "a"])"),
                         DictChunk(type, "[1, 0]", R"(["c", null])")},
      type);
  // The first chunk decodes to b, null, a, null, null. The second null came from a null index and
  // the others from the null entry, and after the merge they look alike: 1 null 0 null null.
  // ExpectUnified would reject this change of validity, so the indices are compared directly.
  for (bool use_threads : {false, true}) {
    ASSERT_OK_AND_ASSIGN(auto got, UnifyDictionaryChunkedArray(column, nullptr, use_threads));
    ASSERT_TRUE(got->ValidateFull().ok());
    const auto& first = static_cast<const arrow::DictionaryArray&>(*got->chunk(0));
    EXPECT_TRUE(first.dictionary()->Equals(ArrayFromJSON(arrow::utf8(), R"(["a", "b", "c"])")));
    EXPECT_TRUE(first.indices()->Equals(ArrayFromJSON(arrow::int32(), "[1, null, 0, null, null]")));
    EXPECT_TRUE(static_cast<const arrow::DictionaryArray&>(*got->chunk(1))
                    .indices()->Equals(ArrayFromJSON(arrow::int32(), "[null, 2]")));
  }

  // Booleans take the path that keeps first-appearance order, which has to drop null entries as
  // well. The result is [true, false], and the row that pointed to the null entry becomes null.
  auto bool_type = arrow::dictionary(arrow::int32(), arrow::boolean());
  auto bools = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(bool_type, "[0, 1]", "[true, null]"),
                         DictChunk(bool_type, "[0]", "[false]")},
      bool_type);
  ASSERT_OK_AND_ASSIGN(auto got, UnifyDictionaryChunkedArray(bools, nullptr, true));
  ASSERT_TRUE(got->ValidateFull().ok());
  const auto& first = static_cast<const arrow::DictionaryArray&>(*got->chunk(0));
  EXPECT_TRUE(first.dictionary()->Equals(ArrayFromJSON(arrow::boolean(), "[true, false]")));
  EXPECT_TRUE(first.indices()->Equals(ArrayFromJSON(arrow::int32(), "[0, null]")));

  // Two entries go for different reasons: the null is no category, and "a" is not used by a row.
  // Only "b" is left, and 0 1 0 becomes 0 null 0.
  auto one = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[0, 1, 0]", R"(["b", null, "a"])")}, type);
  ASSERT_OK_AND_ASSIGN(auto rebuilt, internal::RebuildDictionary(one, true));
  const auto& chunk = static_cast<const arrow::DictionaryArray&>(*rebuilt->chunk(0));
  EXPECT_TRUE(chunk.dictionary()->Equals(ArrayFromJSON(arrow::utf8(), R"(["b"])")));
  EXPECT_TRUE(chunk.indices()->Equals(ArrayFromJSON(arrow::int32(), "[0, null, 0]")));
}

TEST(UnifyDictionary, OrderedFlagOnTheDefaultAndExplicitPaths) {
  struct Case {
    const char* name;
    bool input;
    std::optional<UnifyDictionaryOptions> options;  // none: a null pointer
    bool want;
  };
  // Without a pointer, or with the ordered field unset, the flag of the input type is kept; a set
  // field wins in both directions. The last row shows that force does not alter this.
  const Case cases[] = {
      {"null pointer keeps false", false, std::nullopt, false},
      {"null pointer keeps true", true, std::nullopt, true},
      {"default record keeps true", true, UnifyDictionaryOptions{}, true},
      {"explicit true", false, UnifyDictionaryOptions{.ordered = true}, true},
      {"explicit false", true, UnifyDictionaryOptions{.ordered = false}, false},
      {"encoder's record", true, UnifyDictionaryOptions{.ordered = false, .force = true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto type = arrow::dictionary(arrow::int32(), arrow::utf8(), c.input);
    // The dictionaries differ, so a merge has to run and the result type is built anew instead of
    // coming from a returned input.
    auto column = EveryEntryColumn(type, {R"(["b", "a"])", R"(["c"])"});
    ASSERT_OK_AND_ASSIGN(auto got, UnifyDictionaryChunkedArray(
                                       column, c.options ? &*c.options : nullptr, true));
    EXPECT_EQ(static_cast<const arrow::DictionaryType&>(*got->type()).ordered(), c.want);
  }
}

// Chunks that share one dictionary keep it in its order (pandas' categories); only the
// forced unification sorts them.
TEST(UnifyDictionary, EqualDictionariesKeepTheirCategoryOrder) {
  auto type = arrow::dictionary(arrow::int8(), arrow::utf8(), /*ordered=*/true);
  // The chunks have separately built dictionaries with equal contents. Getting the same column
  // object back shows that equal contents are enough for the short cut, not just shared memory.
  auto column = EveryEntryColumn(type, {R"(["b", "a"])", R"(["b", "a"])"});
  EXPECT_EQ(*UnifyDictionaryChunkedArray(column, nullptr, true), column);

  // The rows use a, b, a, so "c" is dropped and the rest keeps its order [b, a] instead of being
  // sorted. The indices 2 0 2 null become 1 0 1 null.
  auto one = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[2, 0, 2, null]", R"(["b", "c", "a"])")}, type);
  ASSERT_OK_AND_ASSIGN(auto rebuilt, internal::RebuildDictionary(one, true));
  EXPECT_TRUE(rebuilt->type()->Equals(type));
  const auto& chunk = static_cast<const arrow::DictionaryArray&>(*rebuilt->chunk(0));
  EXPECT_TRUE(chunk.dictionary()->Equals(ArrayFromJSON(arrow::utf8(), R"(["b", "a"])")));
  EXPECT_TRUE(chunk.indices()->Equals(ArrayFromJSON(arrow::int8(), "[1, 0, 1, null]")));
  // Differing dictionaries are merged sorted before the unused entries go.
  auto differing = EveryEntryColumn(type, {R"(["b", "c"])", R"(["a"])"});
  ASSERT_OK_AND_ASSIGN(rebuilt, internal::RebuildDictionary(differing, true));
  EXPECT_TRUE(rebuilt->type()->Equals(type));
  ExpectUnified(rebuilt, differing, ArrayFromJSON(arrow::utf8(), R"(["a", "b", "c"])"));
}

// Fixes what is stored in index slots under nulls, so the output does not carry over arbitrary
// numbers. The input has 77 beneath the null in row 1, which must come out as 0.
TEST(UnifyDictionary, SlotsUnderNullsAreWrittenZero) {
  auto type = arrow::dictionary(arrow::int16(), arrow::int64());
  auto with_null = ArrayFromJSON(arrow::int16(), "[0, null, 1]");
  auto garbage = ArrayFromJSON(arrow::int16(), "[0, 77, 1]");
  auto indices = arrow::ArrayData::Make(arrow::int16(), 3,
                                        {with_null->data()->buffers[0], garbage->data()->buffers[1]}, 1);
  auto chunk = std::make_shared<arrow::DictionaryArray>(type, arrow::MakeArray(indices),
                                                        ArrayFromJSON(arrow::int64(), "[9, 8]"));
  auto column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{chunk->Slice(0), DictChunk(type, "[0]", "[7]")}, type);
  for (bool use_threads : {false, true}) {
    ASSERT_OK_AND_ASSIGN(auto got, UnifyDictionaryChunkedArray(column, nullptr, use_threads));
    const auto& first = static_cast<const arrow::DictionaryArray&>(*got->chunk(0));
    // Reads the raw index buffer, since Array::Equals ignores what lies under a null. The merged
    // dictionary is [7, 8, 9], so 9 becomes 2 and 8 becomes 1.
    const auto* values = first.indices()->data()->GetValues<int16_t>(1);
    EXPECT_EQ(values[0], 2);
    EXPECT_EQ(values[1], 0);
    EXPECT_EQ(values[2], 1);
  }
}

// The distinct values 3, 1, 2 are encoded into the sorted dictionary [1, 2, 3], and the rows 3 1 3
// 2 become 2 0 2 1. Each output chunk must carry the whole dictionary, not just the values of its
// own rows.
TEST(DictionaryEncodeTest, SlicedEncodingAtEveryCapacity) {
  auto column = testing::ChunkedFromJSON(arrow::int64(), {"[3, 1]", "[3, 2]"});
  for (int capacity : kMergeCapacities) {
    testing::ScopedPoolCapacity pinned(capacity);
    for (bool use_threads : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "capacity " << capacity << " threads " << use_threads);
      ASSERT_OK_AND_ASSIGN(auto got, DictionaryEncode(column, use_threads));
      ASSERT_TRUE(got->ValidateFull().ok());
      EXPECT_TRUE(got->type()->Equals(arrow::dictionary(arrow::int32(), arrow::int64())));
      // The index arrays are gathered into one chunked column, so they can be checked as a single
      // run of rows.
      arrow::ArrayVector indices;
      for (const auto& chunk : got->chunks()) {
        indices.push_back(static_cast<const arrow::DictionaryArray&>(*chunk).indices());
        EXPECT_TRUE(static_cast<const arrow::DictionaryArray&>(*chunk).dictionary()->Equals(
            ArrayFromJSON(arrow::int64(), "[1, 2, 3]")));
      }
      testing::ExpectSameValues(arrow::ChunkedArray(indices, arrow::int32()),
                                *testing::ChunkedFromJSON(arrow::int32(), {"[2, 0, 2, 1]"}));
    }
  }
}

TEST(DictionaryEncodeTest, EmptyNullTypedAndCategoricalColumns) {
  // No chunks and two empty chunks must give the same shape: one empty chunk with an empty
  // dictionary. A consumer can then read a dictionary from chunk 0 even when there are no rows.
  for (const auto& empty : {testing::ChunkedFromJSON(arrow::int64(), {}),
                            testing::ChunkedFromJSON(arrow::int64(), {"[]", "[]"})}) {
    ASSERT_OK_AND_ASSIGN(auto got, DictionaryEncode(empty, true));
    ASSERT_TRUE(got->ValidateFull().ok());
    EXPECT_TRUE(got->type()->Equals(arrow::dictionary(arrow::int32(), arrow::int64(), false)));
    ASSERT_EQ(got->num_chunks(), 1);
    EXPECT_EQ(got->length(), 0);
    EXPECT_EQ(static_cast<const arrow::DictionaryArray&>(*got->chunk(0)).dictionary()->length(), 0);
  }
  // A column of null type has no values to encode. Its 2 + 0 + 3 rows end up in one chunk with
  // five nulls, and the value type stays null.
  ASSERT_OK_AND_ASSIGN(auto nulls, DictionaryEncode(testing::ChunkedFromJSON(
                                                        arrow::null(), {"[null, null]", "[]", "[null, null, null]"}),
                                                    true));
  ASSERT_EQ(nulls->num_chunks(), 1);
  EXPECT_EQ(nulls->null_count(), 5);
  EXPECT_TRUE(nulls->type()->Equals(arrow::dictionary(arrow::int32(), arrow::null(), false)));

  // Encoding a column that is already a dictionary returns the same object, so its int8 index,
  // ordered flag and unsorted category order survive.
  auto type = arrow::dictionary(arrow::int8(), arrow::utf8(), /*ordered=*/true);
  auto categorical = EveryEntryColumn(type, {R"(["b", "a"])", R"(["b", "a"])"});
  EXPECT_EQ(*DictionaryEncode(categorical, true), categorical);
}

// Code running as a pool task runs its inner work serially and finishes.
TEST(DictionaryEncodeTest, FinishesInsideAPoolTask) {
  // The submitted task occupies one of the two workers while it asks for threads itself. If the
  // inner work waited for tasks on the same pool, a full pool could block forever, so finishing at
  // all is the main thing tested.
  testing::ScopedPoolCapacity pinned(2);
  auto column = testing::ChunkedFromJSON(arrow::utf8(), {R"(["b", "a", null])", R"(["c", "a"])"});
  auto differing = EveryEntryColumn(arrow::dictionary(arrow::int32(), arrow::utf8()),
                                    {R"(["b", "a"])", R"(["c"])"});
  // Errors travel back as a Status, because the ASSERT macros cannot return from a lambda with a
  // result type. The lambda refers to the local columns, and the status call below waits for the
  // task before they go out of scope.
  auto future = arrow::internal::GetCpuThreadPool()->Submit([&]() -> arrow::Status {
    ARROW_ASSIGN_OR_RAISE(auto encoded, DictionaryEncode(column, true));
    ARROW_RETURN_NOT_OK(encoded->ValidateFull());
    ARROW_ASSIGN_OR_RAISE(auto unified, UnifyDictionaryChunkedArray(differing, nullptr, true));
    return unified->ValidateFull();
  });
  ASSERT_TRUE(future.ok());
  EXPECT_TRUE(future->status().ok()) << future->status().ToString();
}

}  // namespace
}  // namespace zuna
