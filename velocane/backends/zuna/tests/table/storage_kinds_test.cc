/*
 * Checks how the pyarrow_storage flag passes from the tables an operation reads to the table it
 * gives back. The flag is one field, but texts, numbers and categoricals are matched each among
 * their own kind, so a flagged column of one kind says nothing about another. WithStorageKindsOf
 * looks for a namesake first and falls back on what the inputs' columns of that kind agree on.
 * WithArrowAnswersOf and WithNewColumnsOfNumpyStorage then cover numbers computed from texts and
 * columns newly written to a table. The helpers below build columns with a chosen flag and
 * nullability.
 */
#include "velocane/backends/zuna/table/storage_kinds.h"

#include <gtest/gtest.h>

#include "velocane/backends/zuna/tests/test_util.h"

namespace zunabe {
namespace {

using Read = std::vector<const ZunaTable*>;

using testing::Chunked;
using testing::Name;

// The flag is set after Make, which is not given it. Each column has two rows, so columns from
// this helper fit together in one table.
std::shared_ptr<Column> Texts(const char* name, bool pyarrow_storage, bool nullable = true) {
  auto column = ChunkedArrayColumn::Make(Name(name), Chunked(arrow::large_utf8(), {R"(["a", null])"}), nullable);
  column->pyarrow_storage = pyarrow_storage;
  return column;
}

TEST(WithStorageKindsOfTest, TakesTheStorageOfTheNamesakeElseOfAllTheInputsTexts) {
  auto input = ZunaTable::Make({Texts("a", true), Texts("b", false), testing::Int64Col("n", "[1, 2]")});
  // A namesake of each storage, one of a column without texts, and a new name.
  auto output = ZunaTable::Make({Texts("a", false), Texts("b", false), Texts("n", false), Texts("new", false)},
                                {Texts("a", false)}, Name("x"), false, -1);
  // Read holds bare pointers, so the shared pointers in the test must keep the input tables alive
  // during the call.
  auto kept = WithStorageKindsOf(Read{input.get()}, output);
  EXPECT_TRUE(kept->data_columns[0]->pyarrow_storage);
  EXPECT_FALSE(kept->data_columns[1]->pyarrow_storage);
  EXPECT_FALSE(kept->data_columns[2]->pyarrow_storage);
  EXPECT_FALSE(kept->data_columns[3]->pyarrow_storage);  // (the inputs' texts are of both storages)
  // Index columns are matched by name as well: the index "a" takes the flag of the input's data
  // column "a".
  EXPECT_TRUE(kept->index_columns[0]->pyarrow_storage);
  // The output's own columns are copied, not changed.
  EXPECT_FALSE(output->data_columns[0]->pyarrow_storage);

  auto stored = ZunaTable::Make({Texts("a", true)});
  // The null entry among the inputs is passed over. The remaining table's only text column is
  // flagged, so the new name takes the flag too.
  auto made = WithStorageKindsOf(Read{stored.get(), nullptr}, ZunaTable::Make({Texts("new", false)}));
  EXPECT_TRUE(made->data_columns[0]->pyarrow_storage);
}

TEST(WithStorageKindsOfTest, MarksNullableTextsOnlyAndCategoricalsOfThem) {
  auto stored = ZunaTable::Make({Texts("a", true)});
  auto objects = ZunaTable::Make({Texts("a", false, /*nullable=*/false)});
  // Pointers are compared: with nothing to flag, the very same table comes back, not a copy.
  EXPECT_EQ(WithStorageKindsOf(Read{stored.get()}, objects), objects);
  auto categories = ChunkedArrayColumn::MakeEmpty(Name("a"), arrow::dictionary(arrow::int8(), arrow::utf8()));
  ASSERT_TRUE(categories.ok());
  auto categorical = ChunkedArrayColumn::Make(Name("a"), (*categories)->data, /*nullable_dtype=*/true);
  auto kept = WithStorageKindsOf(Read{stored.get()}, ZunaTable::Make({categorical}));
  EXPECT_TRUE(kept->data_columns[0]->pyarrow_storage);
}

std::shared_ptr<Column> Numbers(const char* name, bool arrow_dtype, bool nullable = true) {
  auto column = ChunkedArrayColumn::Make(Name(name), Chunked(arrow::int64(), {"[1, null]"}), nullable);
  column->pyarrow_storage = arrow_dtype;
  return column;
}

TEST(WithStorageKindsOfTest, KeepsArrowValuesApartFromArrowTexts) {
  // Arrow texts alone flag no numbers, nor Arrow numbers texts; numbers of NumPy's dtype never.
  auto texts = ZunaTable::Make({Texts("a", true)});
  EXPECT_FALSE(WithStorageKindsOf(Read{texts.get()}, ZunaTable::Make({Numbers("a", false)}))->data_columns[0]->pyarrow_storage);
  auto numbers = ZunaTable::Make({Numbers("n", true), Numbers("m", false)});
  // Three output columns are called "n", and only the nullable numbers may take the flag of the
  // input's "n". The non-nullable numbers are refused by their dtype, and the texts because the
  // input has no texts to follow.
  auto output = ZunaTable::Make({Numbers("n", false), Numbers("m", false), Numbers("new", false),
                                 Numbers("n", false, /*nullable=*/false), Texts("n", false)});
  auto kept = WithStorageKindsOf(Read{numbers.get()}, output);
  EXPECT_TRUE(kept->data_columns[0]->pyarrow_storage);
  EXPECT_FALSE(kept->data_columns[1]->pyarrow_storage);
  EXPECT_FALSE(kept->data_columns[2]->pyarrow_storage);  // (the inputs' numbers are of both storages)
  EXPECT_FALSE(kept->data_columns[3]->pyarrow_storage);
  EXPECT_FALSE(kept->data_columns[4]->pyarrow_storage);
}

// Unlike in the helpers above, nullable is false by default here, as Arrow categories are told
// apart from nullable ones.
std::shared_ptr<Column> Categorical(const char* name, bool arrow_categories, bool nullable = false) {
  auto empty = ChunkedArrayColumn::MakeEmpty(Name(name), arrow::dictionary(arrow::int8(), arrow::int64()));
  EXPECT_TRUE(empty.ok());
  auto column = ChunkedArrayColumn::Make(Name(name), (*empty)->data, nullable);
  column->pyarrow_storage = arrow_categories;
  return column;
}

TEST(WithStorageKindsOfTest, KeepsArrowCategoriesApartFromArrowValuesAndNullableCategories) {
  // A categorical of Arrow categories flags its namesake categorical, not one of nullable
  // categories, nor numbers; Arrow numbers flag no categorical.
  auto categorical = ZunaTable::Make({Categorical("c", true)});
  auto output = ZunaTable::Make({Categorical("c", false), Categorical("c", false, /*nullable=*/true),
                                 Numbers("c", false), Categorical("new", false)});
  auto kept = WithStorageKindsOf(Read{categorical.get()}, output);
  EXPECT_TRUE(kept->data_columns[0]->pyarrow_storage);
  EXPECT_TRUE(HoldsArrowCategories(*kept->data_columns[0]));
  EXPECT_FALSE(kept->data_columns[1]->pyarrow_storage);
  EXPECT_FALSE(kept->data_columns[2]->pyarrow_storage);
  // No namesake exists, but the input's only categorical is flagged, so the new one follows it.
  EXPECT_TRUE(kept->data_columns[3]->pyarrow_storage);
  auto numbers = ZunaTable::Make({Numbers("c", true)});
  EXPECT_FALSE(WithStorageKindsOf(Read{numbers.get()}, ZunaTable::Make({Categorical("c", false)}))
                   ->data_columns[0]->pyarrow_storage);
}

// Here flagged texts do mark numbers, which WithStorageKindsOf refuses to do. Of the four output
// columns only "a" qualifies: "b" is not nullable, "c" holds texts and "i" is an index column.
TEST(WithArrowAnswersOfTest, FlagsNullableNumbersOfDataWhereTextsOfArrowStorageAreRead) {
  auto stored = ZunaTable::Make({Texts("a", true)});
  auto answers = ZunaTable::Make({Numbers("a", false), Numbers("b", false, /*nullable=*/false), Texts("c", false)},
                                 {Numbers("i", false)}, Name("x"), false, -1);
  auto flagged = WithArrowAnswersOf(Read{stored.get()}, answers);
  EXPECT_TRUE(flagged->data_columns[0]->pyarrow_storage);
  EXPECT_FALSE(flagged->data_columns[1]->pyarrow_storage);
  EXPECT_FALSE(flagged->data_columns[2]->pyarrow_storage);
  EXPECT_FALSE(flagged->index_columns[0]->pyarrow_storage);
  auto python = ZunaTable::Make({Texts("a", false)});
  // Without texts of Arrow storage among the inputs, the output table itself is returned.
  EXPECT_EQ(WithArrowAnswersOf(Read{python.get()}, answers), answers);
}

// The rule goes by name: "a" exists in the input and keeps its flag, while the data column "new"
// loses it. The last check shows that the change is made on a copy, leaving the output's own
// column flagged.
TEST(WithNewColumnsOfNumpyStorageTest, ClearsTheFlagOfDataColumnsTheInputLacks) {
  auto input = ZunaTable::Make({Texts("a", true, /*nullable=*/false)});
  auto output = ZunaTable::Make({Texts("a", true, false), Texts("new", true, false)}, {Texts("new", true, false)},
                                Name("x"), false, -1);
  auto cleared = WithNewColumnsOfNumpyStorage(*input, output);
  EXPECT_TRUE(cleared->data_columns[0]->pyarrow_storage);
  EXPECT_FALSE(cleared->data_columns[1]->pyarrow_storage);
  EXPECT_TRUE(cleared->index_columns[0]->pyarrow_storage);  // (index levels are no written column)
  EXPECT_TRUE(output->data_columns[1]->pyarrow_storage);
}

}  // namespace
}  // namespace zunabe
