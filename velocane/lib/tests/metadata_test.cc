/*
 * Pins how table metadata prints, compares, is copied with changes and is searched by column name.
 * The tests build their input with the helpers of test_names.h and read results back as text,
 * flags or positions. Where a result must share an object with its source, the raw pointers are
 * compared, since equal text would not show a copy. The tests share no state and can run in any
 * order.
 */
#include "velocane/lib/metadata/metadata.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velocane/lib/tests/test_names.h"

namespace velocane {
namespace {

using namespace velocane::testing;  // NOLINT

TEST(MetadataTest, TextOfATable) {
  // No index names are passed, yet the table gets one unnamed index column, printed as Null.
  const auto metadata = Meta(Names({N("a"), N("b")}));
  EXPECT_EQ(metadata->ToString(),
            "Metadata(dataColumns=[ColumnMetadata(name='a'), ColumnMetadata(name='b')],"
            "indexColumns=[ColumnMetadata(name=Null)],column_index_names=Null,"
            "isMultiLevelColumnIndex=0,isMultiLevelRowIndex=0)");
  EXPECT_EQ(ToStringColumnNames(metadata), "data=['a', 'b'],index=[Null]");

  // The label ['a', 'x'] has two levels, so two default level names are supplied, and the index
  // columns 'i' and 'j' make the row index multi-level. Both flags therefore print as 1.
  const auto two_level = Meta(Names({M({"a", "x"})}), Names({N("i"), N("j")}),
                              ColumnName::MakeDefaultColumnNames(2, false));
  EXPECT_TRUE(two_level->IsMultiLevelColumnIndex());
  EXPECT_EQ(two_level->ToString(),
            "Metadata(dataColumns=[ColumnMetadata(name=['a', 'x'])],"
            "indexColumns=[ColumnMetadata(name='i'), ColumnMetadata(name='j')],"
            "column_index_names=[Null, Null],isMultiLevelColumnIndex=1,isMultiLevelRowIndex=1)");

  // Built with the constructor because Meta without index names gives one Null index column, and
  // here the index list must be empty too.
  const Metadata empty({}, {}, ColumnName::None(), false);
  EXPECT_EQ(ToString(empty.dataColumns), "[]");
  EXPECT_EQ(ToStringColumnNames(std::make_shared<Metadata>(empty)), "data=[],index=[]");
}

TEST(MetadataTest, EqualsComparesNamesByPositionOnly) {
  const auto base = Meta(Names({N("a"), N("b")}));
  // Reuses the columns of base and differs in the row-index flag alone, which Equals must ignore.
  const auto row_flag = std::make_shared<Metadata>(base->dataColumns, base->indexColumns,
                                                   base->column_index_names, true);
  EXPECT_TRUE(base->Equals(row_flag));
  EXPECT_TRUE(base->Equals(base->WithAdditionalIndexMetadata(IndexMetadata{})));
  EXPECT_TRUE(base->Equals(base->WithAdditionalColumnMetadataVector({{"int64", "", "", 0, false}})));
  // A name made from a string scalar equals one made from plain text.
  EXPECT_TRUE(base->Equals(Meta(Names({N("a"), ColumnName::Single(Str("b"))}))));

  EXPECT_FALSE(base->Equals(Meta(Names({N("b"), N("a")}))));
  EXPECT_FALSE(base->Equals(Meta(Names({N("a")}))));
  EXPECT_FALSE(base->Equals(Meta(Names({N("a"), N("b")}), Names({N("i")}))));
  // The name of the column index does take part in the comparison, unlike the row flag and the
  // additional metadata above.
  EXPECT_FALSE(base->Equals(Meta(Names({N("a"), N("b")}), {}, ColumnName::Single("c"))));
  // Padding counts: 'b' and ['b', ''] are different names for Equals.
  EXPECT_FALSE(base->Equals(Meta(Names({N("a"), M({"b", ""})}))));
}

TEST(MetadataTest, DerivedCopiesKeepOnlyWhatTheyAreAskedFor) {
  IndexMetadata index;
  index.indexes.push_back({N("i"), -1, {0, 10, 2}});
  const std::vector<AdditionalColumnMetadata> columns = {{"timestamp[ns]", "ns", "UTC", 3, false}};

  const auto base = Meta(Names({N("a")}));
  const auto with_columns = base->WithAdditionalColumnMetadataVector(columns);
  ASSERT_TRUE(with_columns->additional_column_metadata_vector.has_value());
  EXPECT_EQ(with_columns->additional_column_metadata_vector->at(0).null_count, 3);
  EXPECT_FALSE(with_columns->additional_index_metadata.has_value());

  // Setting one kind of additional metadata drops the other, so the two cannot be built up by
  // chaining these calls. The reverse order is checked below.
  const auto with_index = with_columns->WithAdditionalIndexMetadata(index);
  EXPECT_FALSE(with_index->additional_column_metadata_vector.has_value());
  ASSERT_TRUE(with_index->additional_index_metadata.has_value());
  EXPECT_EQ(with_index->additional_index_metadata->indexes[0].range.step, 2);

  const auto back = with_index->WithAdditionalColumnMetadataVector(columns);
  EXPECT_FALSE(back->additional_index_metadata.has_value());

  // New data columns make the old per-column details stale, and the copy carries neither kind of
  // additional metadata.
  const auto renamed = back->WithDataColumns(Cols(Names({N("z")})));
  EXPECT_FALSE(renamed->additional_column_metadata_vector.has_value());
  EXPECT_FALSE(renamed->additional_index_metadata.has_value());
  EXPECT_EQ(renamed->indexColumns[0].get(), base->indexColumns[0].get());  // shared, not copied
  EXPECT_EQ(renamed->column_index_names.get(), base->column_index_names.get());
}

TEST(MetadataTest, ColumnListOperations) {
  const auto columns = Cols(Names({N("a"), M({"a", ""}), M({"b", "x"})}));
  EXPECT_EQ(ToString(Cols(Names({N("a")}))), "[ColumnMetadata(name='a')]");
  EXPECT_EQ(MakeColumnNameVector(columns)[1].get(), columns[1]->name.get());
  EXPECT_TRUE(HasMultiLevelColumnName(columns));
  EXPECT_FALSE(HasMultiLevelColumnName(Metadata::Columns{}));

  EXPECT_TRUE(IsUniqueColumnNames({}));
  // 'a' and ['a', ''] count as two names here, although the loose search below finds both for 'a'.
  EXPECT_TRUE(IsUniqueColumnNames(Cols(Names({N("a"), M({"a", ""})}))));
  EXPECT_FALSE(IsUniqueColumnNames(Cols(Names({N("a"), N("b"), ColumnName::Single(Str("a"))}))));

  EXPECT_TRUE(EqualsColumnMetadataVector({}, {}));
  EXPECT_FALSE(EqualsColumnMetadataVector(columns, Cols(Names({N("a")}))));

  // With the flag false, 'a' also matches the padded ['a', ''] at position 1; with true just the
  // identical name at 0 is left.
  EXPECT_EQ(FindColumnIndicesByName(columns, N("a"), false), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(FindColumnIndicesByName(columns, N("a"), true), (std::vector<int32_t>{0}));
  // The last flag has another meaning in this function: false reports a missing name as -1, true
  // as a KeyError.
  const auto missing = FindSingleColumnIndexByName(columns, N("z"), false);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, -1);
  const auto must = FindSingleColumnIndexByName(columns, N("z"), true);
  ASSERT_FALSE(must.has_value());
  EXPECT_EQ(must.error().message(), "KeyError: 'z'");
  EXPECT_EQ(Cols(Names({N("a")}))[0]->ToString(), "ColumnMetadata(name='a')");
}

}  // namespace
}  // namespace velocane
