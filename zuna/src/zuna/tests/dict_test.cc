/*
 * Checks that dictionary columns whose chunks differ in their dictionaries can be given one, cut
 * down to the values that occur, and split into index columns and restored. DictChunk builds
 * chunks from JSON, and ExpectUnified decodes input and result row by row, so a test states only
 * the dictionary it wants. The exchange tests need an order: ConvertDictionaryArraysToIndices
 * rewrites the vector in place and returns records, and RevertToDictionaryChunkedArray takes a
 * converted column with the type and dictionary of its record. Other tests fix which inputs are
 * refused and when the input pointer itself comes back.
 */
#include "zuna/dict.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using testing::ArrayFromJSON;

// `type` must be a dictionary type, since the cast is unchecked. FromArrays checks the index
// bounds, so tests that need an index outside the dictionary call the DictionaryArray constructor
// instead.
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
  // Full validation covers the index bounds as well, so it has to pass before the loop below looks
  // values up by index.
  ASSERT_TRUE(got->ValidateFull().ok()) << got->ValidateFull().ToString();
  ASSERT_EQ(got->num_chunks(), input->num_chunks());
  for (int k = 0; k < got->num_chunks(); ++k) {
    const auto& chunk = static_cast<const arrow::DictionaryArray&>(*got->chunk(k));
    // Every chunk must carry the whole wanted dictionary in the wanted order, even values its own
    // rows never use.
    EXPECT_TRUE(chunk.dictionary()->Equals(*want_dictionary))
        << "chunk " << k << ": " << chunk.dictionary()->ToString();
    const auto& before = static_cast<const arrow::DictionaryArray&>(*input->chunk(k));
    // The inner loop reads both chunks at the same row, so a length mismatch has to stop it here.
    ASSERT_EQ(chunk.length(), before.length());
    for (int64_t i = 0; i < chunk.length(); ++i) {
      ASSERT_EQ(chunk.IsNull(i), before.IsNull(i)) << "chunk " << k << " row " << i;
      // The index under a null may be any number, so looking it up could read outside the
      // dictionary.
      if (before.IsNull(i)) continue;
      // Indices are expected to change, so the decoded values are compared: 0 in ["b", "a"] and 1
      // in ["a", "b"] both mean "b".
      auto a = chunk.dictionary()->GetScalar(chunk.GetValueIndex(i));
      auto b = before.dictionary()->GetScalar(before.GetValueIndex(i));
      EXPECT_TRUE((*a)->Equals(**b)) << "chunk " << k << " row " << i;
    }
  }
}

TEST(UnifyDictionary, StringChunksGetOneSortedDictionary) {
  auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  auto column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[0, 1, null, 0]", R"(["b", "a"])"),
                         DictChunk(type, "[0, 1, 1]", R"(["c", "a"])")},
      type);
  // Both settings must give the same dictionary and the same indices.
  for (bool use_threads : {false, true}) {
    auto got = UnifyDictionaryChunkedArray(column, nullptr, use_threads);
    ASSERT_TRUE(got.ok()) << got.status().ToString();
    ExpectUnified(*got, column, ArrayFromJSON(arrow::utf8(), R"(["a", "b", "c"])"));
    // The input type is not ordered, but the sorted result is marked as ordered.
    EXPECT_TRUE((*got)->type()->Equals(arrow::dictionary(arrow::int32(), arrow::utf8(), true)));
    const auto& first = static_cast<const arrow::DictionaryArray&>(*(*got)->chunk(0));
    // In the sorted dictionary "b" moves from 0 to 1 and "a" from 1 to 0, so 0, 1, null, 0 becomes
    // 1, 0, null, 1.
    EXPECT_TRUE(first.indices()->Equals(ArrayFromJSON(arrow::int32(), "[1, 0, null, 1]")));
  }
}

TEST(UnifyDictionary, ShortCutsReturnTheInputItself) {
  auto type = arrow::dictionary(arrow::int8(), arrow::int64());
  // The dictionary is unsorted on purpose: the unforced call must still return it as it is, and
  // only the forced call below sorts it.
  auto one = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[0, 1, 2, 0]", "[30, 10, 20]")}, type);
  auto none = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, type);
  // Comparing the shared pointers shows that the input itself came back, not an equal column.
  EXPECT_EQ(*UnifyDictionaryChunkedArray(one, nullptr, true), one);
  UnifyDictionaryOptions force{/*ordered=*/true, /*force=*/true};
  // Even when forced, a column without chunks has nothing to rebuild.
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

TEST(UnifyDictionary, FloatNaNSortsLastAndEqualDictionariesInSeparateBuffersUnify) {
  auto type = arrow::dictionary(arrow::int16(), arrow::float64());
  auto column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[0, 1]", "[NaN, 2.5]"),
                         DictChunk(type, "[1, 0]", "[NaN, 2.5]")},
      type);
  // The contents are alike, but each chunk has a dictionary of its own in memory, so the shortcut
  // for shared dictionaries does not apply.
  EXPECT_FALSE(IsIdenticalDictionary(column));
  auto got = UnifyDictionaryChunkedArray(column, nullptr, true);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  const auto& chunk = static_cast<const arrow::DictionaryArray&>(*(*got)->chunk(0));
  // The NaN of both chunks must end up as one entry; kept apart, they would make the length 3.
  EXPECT_EQ(chunk.dictionary()->length(), 2);
  // Arrow's default comparison treats NaN as unequal to itself, so the printed text is compared.
  // ExpectUnified would fail here for the same reason.
  EXPECT_EQ(chunk.dictionary()->ToString(), ArrayFromJSON(arrow::float64(), "[2.5, NaN]")->ToString());
  // Row 0 held NaN, now at position 1, and row 1 held 2.5, now at position 0.
  EXPECT_TRUE(chunk.indices()->Equals(ArrayFromJSON(arrow::int16(), "[1, 0]")));
}

TEST(UnifyDictionary, OtherValueTypesKeepTheirTypeAndFirstAppearanceOrder) {
  auto type = arrow::dictionary(arrow::int32(), arrow::boolean());
  auto column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[0, 0]", "[true]"),
                         DictChunk(type, "[0, 1]", "[false, true]")},
      type);
  auto got = UnifyDictionaryChunkedArray(column, nullptr, true);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  // Unlike the string column above, this one keeps its type unchanged, with no ordered flag added.
  EXPECT_TRUE((*got)->type()->Equals(type));
  // The first chunk brings true and the second adds false. A sorted dictionary would start with
  // false.
  ExpectUnified(*got, column, ArrayFromJSON(arrow::boolean(), "[true, false]"));
}

TEST(UnifyDictionary, RefusesBadIndicesAndUnsupportedIndexTypes) {
  auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  // Null slots may hold anything (pandas writes -1); a valid out-of-range index is refused.
  auto indices = ArrayFromJSON(arrow::int32(), "[-1, 0]");
  auto with_null = ArrayFromJSON(arrow::int32(), "[null, 0]");
  // JSON cannot place a number under a null, so the validity bitmap of one array is joined to the
  // values of another. Slot 0 is then null with -1 beneath it; the last argument is the null
  // count.
  auto garbage = arrow::ArrayData::Make(arrow::int32(), 2,
                                        {with_null->data()->buffers[0], indices->data()->buffers[1]},
                                        1);
  auto chunk = std::make_shared<arrow::DictionaryArray>(type, arrow::MakeArray(garbage),
                                                        ArrayFromJSON(arrow::utf8(), R"(["x"])"));
  auto column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{chunk, DictChunk(type, "[0]", R"(["y"])")}, type);
  auto got = UnifyDictionaryChunkedArray(column, nullptr, false);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  // The -1 must not be looked up or turned into a valid row: row 0 stays null, and only "x" and
  // "y" are decoded.
  ExpectUnified(*got, column, ArrayFromJSON(arrow::utf8(), R"(["x", "y"])"));

  // The constructor accepts index 5 for a one-entry dictionary, so the bounds check has to happen
  // in the unification.
  auto bad = std::make_shared<arrow::DictionaryArray>(
      type, ArrayFromJSON(arrow::int32(), "[5]"), ArrayFromJSON(arrow::utf8(), R"(["x"])"));
  auto bad_column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{bad, DictChunk(type, "[0]", R"(["y"])")}, type);
  EXPECT_TRUE(UnifyDictionaryChunkedArray(bad_column, nullptr, false).status().IsInvalid());

  auto unsigned_type = arrow::dictionary(arrow::uint16(), arrow::utf8());
  auto unsigned_column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(unsigned_type, "[0]", R"(["b"])")}, unsigned_type);
  // The internal function is called directly because the public one does unify uint16 columns, as
  // UnsignedIndicesAreCheckedToo shows.
  auto refused = internal::UnifyDictionaryZuna(unsigned_column, true, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), "unsupported dictionary index type");

  // 200 distinct values cannot be addressed by int8 indices.
  auto int8_type = arrow::dictionary(arrow::int8(), arrow::int64());
  // The dictionaries hold 0 to 99 and 100 to 199. Each fits int8, whose largest index is 127, but
  // the 200 entries together do not. The rows use only index 0, so it is the size of the
  // dictionaries that counts.
  std::string first = "[", second = "[";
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
    // 200 and 255 lie under nulls and fit even uint8, so the same values serve all four types.
    // Only row 1 is valid, with index 0.
    auto values = ArrayFromJSON(index_type, "[200, 0, 255]");
    auto garbage = arrow::ArrayData::Make(
        index_type, 3, {with_null->data()->buffers[0], values->data()->buffers[1]}, 2);
    auto chunk = std::make_shared<arrow::DictionaryArray>(type, arrow::MakeArray(garbage),
                                                          ArrayFromJSON(arrow::utf8(), R"(["x"])"));
    auto column = std::make_shared<arrow::ChunkedArray>(
        arrow::ArrayVector{chunk, DictChunk(type, "[1, 0]", R"(["x", "y"])")}, type);
    for (bool use_threads : {false, true}) {
      auto got = UnifyDictionaryChunkedArray(column, nullptr, use_threads);
      ASSERT_TRUE(got.ok()) << got.status().ToString();
      // The unsigned index type and the unordered flag are both kept, unlike in the int32 string
      // case.
      EXPECT_TRUE((*got)->type()->Equals(type));
      ExpectUnified(*got, column, ArrayFromJSON(arrow::utf8(), R"(["x", "y"])"));
    }

    // Here 255 is a valid row and not hidden by a null, so it must be refused against a dictionary
    // of one entry.
    auto bad = std::make_shared<arrow::DictionaryArray>(type, ArrayFromJSON(index_type, "[0, 255]"),
                                                        ArrayFromJSON(arrow::utf8(), R"(["x"])"));
    auto bad_column = std::make_shared<arrow::ChunkedArray>(
        arrow::ArrayVector{bad, DictChunk(type, "[0]", R"(["y"])")}, type);
    auto refused = UnifyDictionaryChunkedArray(bad_column, nullptr, false);
    EXPECT_TRUE(refused.status().IsInvalid()) << refused.status().ToString();
  }
  // An index past the int64 range.
  auto type = arrow::dictionary(arrow::uint64(), arrow::utf8());
  // This is the largest uint64. Converted to int64 it would become -1, so the check must reject it
  // before or despite such a conversion.
  auto huge = std::make_shared<arrow::DictionaryArray>(
      type, ArrayFromJSON(arrow::uint64(), "[18446744073709551615]"),
      ArrayFromJSON(arrow::utf8(), R"(["x"])"));
  auto column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{huge, DictChunk(type, "[0]", R"(["y"])")}, type);
  EXPECT_TRUE(UnifyDictionaryChunkedArray(column, nullptr, false).status().IsInvalid());
}

TEST(UnifyDictionary, ColumnListKeepsOrderAndOtherColumns) {
  auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  auto plain = testing::ChunkedFromJSON(arrow::int64(), {"[1]", "[2]"});
  auto dict = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[0]", R"(["z"])"), DictChunk(type, "[0]", R"(["a"])")},
      type);
  // The plain column has two chunks as well, but it has no dictionary and must pass through as the
  // same pointer.
  auto got = UnifyDictionaryChunkedArrays({plain, dict}, nullptr, true);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0], plain);
  ExpectUnified((*got)[1], dict, ArrayFromJSON(arrow::utf8(), R"(["a", "z"])"));
}

TEST(RebuildDictionary, KeepsOnlyOccurringValuesSortedAndTheOrderedFlag) {
  auto type = arrow::dictionary(arrow::int32(), arrow::utf8(), /*ordered=*/false);
  // The valid rows use indices 3, 1 and 3, which are "d", "b" and "d". The values "a" and "c"
  // occur nowhere and have to go, leaving "b" and "d".
  auto column = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[3, null]", R"(["a", "b", "c", "d"])"),
                         DictChunk(type, "[1, 3]", R"(["a", "b", "c", "d"])")},
      type);
  auto got = internal::RebuildDictionary(column, true);
  ASSERT_TRUE(got.ok()) << got.status().ToString();
  // The result is sorted, yet the type stays unordered, where UnifyDictionaryChunkedArray marks
  // its sorted strings as ordered.
  EXPECT_TRUE((*got)->type()->Equals(type));
  ExpectUnified(*got, column, ArrayFromJSON(arrow::utf8(), R"(["b", "d"])"));

  auto plain = testing::ChunkedFromJSON(arrow::int64(), {"[1]"});
  // A column that is not a dictionary, like one without chunks below, comes back as the same
  // pointer.
  EXPECT_EQ(*internal::RebuildDictionary(plain, true), plain);
  auto empty = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, type);
  EXPECT_EQ(*internal::RebuildDictionary(empty, true), empty);
}

TEST(DictionaryExchange, RoundTripKeepsPositionsTypesAndNulls) {
  // The ordered flag is set so that losing it on the way would show in the type comparison.
  auto type = arrow::dictionary(arrow::int16(), arrow::utf8(), /*ordered=*/true);
  auto whole = DictChunk(type, "[1, null, 0, 1, 0]", R"(["b", "a"])");
  // The second chunk starts at row 2 of the shared array, so its offset must survive the
  // conversion.
  auto dict = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{whole->Slice(0, 2), whole->Slice(2)}, type);
  auto empty_type = arrow::dictionary(arrow::int8(), arrow::int64());
  auto empty = std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{}, empty_type);
  auto ints = testing::ChunkedFromJSON(arrow::int64(), {"[1, 2]", "[3, 4, 5]"});
  auto strings = testing::ChunkedFromJSON(arrow::utf8(), {R"(["x", "y", "z", "u", "v"])"});
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns{ints, dict, strings, empty};
  // The conversion replaces entries of `columns`, so the original pointers are kept here for the
  // comparison after the way back.
  const auto before = columns;

  ASSERT_OK_AND_ASSIGN(auto records, internal::ConvertDictionaryArraysToIndices(columns));
  ASSERT_EQ(records.size(), 2u);
  // Each record names the place of its column in the list: of the four columns, the second and
  // fourth are dictionaries.
  EXPECT_EQ(records[0].position, 1);
  EXPECT_EQ(records[1].position, 3);
  EXPECT_EQ(columns[0], ints);
  EXPECT_EQ(columns[2], strings);
  EXPECT_TRUE(records[0].type->Equals(type));
  EXPECT_TRUE(records[0].dictionary->Equals(*ArrayFromJSON(arrow::utf8(), R"(["b", "a"])")));
  // The indices are not renumbered: 1, null and 0, 1, 0 are the original ones, still in two
  // chunks.
  testing::ExpectSameValues(
      *columns[1], *testing::ChunkedFromJSON(arrow::int16(), {"[1, null]", "[0, 1, 0]"}));
  // The index column shares the chunks' index buffers.
  EXPECT_EQ(columns[1]->chunk(1)->data()->buffers[1],
            static_cast<const arrow::DictionaryArray&>(*whole).indices()->data()->buffers[1]);
  EXPECT_TRUE(columns[3]->type()->Equals(arrow::int8()));
  EXPECT_EQ(columns[3]->num_chunks(), 0);
  // Without a chunk there is no dictionary to take, so the record holds a null pointer, and the
  // type alone restores the column.
  EXPECT_EQ(records[1].dictionary, nullptr);

  for (size_t r = 0; r < records.size(); ++r) {
    const auto& record = records[r];
    // A record fits only the column at its own position, because the indices mean nothing without
    // that dictionary.
    ASSERT_OK_AND_ASSIGN(auto reverted,
                         internal::RevertToDictionaryChunkedArray(columns[record.position],
                                                                  record.type, record.dictionary));
    ASSERT_TRUE(reverted->ValidateFull().ok()) << reverted->ValidateFull().ToString();
    EXPECT_TRUE(reverted->type()->Equals(before[record.position]->type()));
    EXPECT_TRUE(reverted->Equals(*before[record.position])) << reverted->ToString();
    for (const auto& chunk : reverted->chunks()) {
      // Every restored chunk must share the record's dictionary, not a copy. The empty column has
      // no chunks, so its null dictionary is never dereferenced here.
      EXPECT_EQ(chunk->data()->dictionary, record.dictionary->data());
    }
  }

  std::vector<std::shared_ptr<arrow::ChunkedArray>> plain{ints, strings};
  // Without dictionary columns there are no records, and the list keeps its pointers.
  ASSERT_OK_AND_ASSIGN(auto none, internal::ConvertDictionaryArraysToIndices(plain));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(plain[0], ints);
  EXPECT_EQ(plain[1], strings);
}

TEST(DictionaryExchange, RefusesDifferentDictionariesAndMismatchedRecords) {
  auto type = arrow::dictionary(arrow::int32(), arrow::utf8());
  // This column could be converted and stands before the one that is refused, so a conversion done
  // entry by entry would leave the list half changed.
  auto same = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[0]", R"(["a"])")}, type);
  // Both dictionaries hold the same two values, but index 0 means "a" in one and "b" in the other,
  // so a single record could not describe both chunks.
  auto differing = std::make_shared<arrow::ChunkedArray>(
      arrow::ArrayVector{DictChunk(type, "[0]", R"(["a", "b"])"),
                         DictChunk(type, "[0]", R"(["b", "a"])")},
      type);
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
  // Most cases break one requirement each. Index 2 is just past a dictionary of two entries and
  // sits in the second chunk behind a null, so the check has to cover all chunks and rows. Without
  // a dictionary, even index 0 points at nothing.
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

}  // namespace
}  // namespace zuna
