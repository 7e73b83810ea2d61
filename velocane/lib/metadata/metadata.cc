/*
 * Implements comparison, printing and modified copies of immutable table metadata, plus helpers
 * that work on a list of columns. Since the members are const, a change means building a new
 * `Metadata` around the same column pointers. Equality of tables goes through the list comparison,
 * then the column comparison, and ends in `ColumnNameEquals`. Lookups by name unwrap the columns
 * into their names and hand over to the overloads that work on names.
 */
#include "velocane/lib/metadata/metadata.h"

#include "velocane/lib/column_name_compare.h"

namespace velocane {
namespace {

// Gives bare names, "a, b" for two columns and an empty text for none; the caller adds the
// brackets.
std::string JoinNames(const std::vector<std::shared_ptr<ColumnMetadata>>& columns) {
  std::string text;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) text += ", ";
    text += columns[i]->name->ToString();
  }
  return text;
}

}  // namespace

// `other` is dereferenced unchecked, so it must not be null.
bool ColumnMetadata::Equals(const std::shared_ptr<ColumnMetadata>& other) const {
  return ColumnNameEquals(*name, *other->name, -1);
}

std::string ColumnMetadata::ToString() const {
  return "ColumnMetadata(name=" + name->ToString() + ")";
}

// Delegates to the full constructor with both optional parts empty.
Metadata::Metadata(const Columns& dataColumns, const Columns& indexColumns,
                   const std::shared_ptr<ColumnName>& column_index_names,
                   bool isMultiLevelRowIndex)
    : Metadata(dataColumns, indexColumns, column_index_names, isMultiLevelRowIndex, std::nullopt,
               std::nullopt) {}

Metadata::Metadata(
    const Columns& dataColumns, const Columns& indexColumns,
    const std::shared_ptr<ColumnName>& column_index_names, bool isMultiLevelRowIndex,
    std::optional<std::vector<AdditionalColumnMetadata>> additional_column_metadata_vector,
    std::optional<IndexMetadata> additional_index_metadata)
    : dataColumns(dataColumns),
      indexColumns(indexColumns),
      column_index_names(column_index_names),
      isMultiLevelRowIndex(isMultiLevelRowIndex),
      additional_column_metadata_vector(std::move(additional_column_metadata_vector)),
      additional_index_metadata(std::move(additional_index_metadata)) {}

// Goes through the four-argument constructor, so a caller that still needs optional parts must
// attach them again afterwards.
std::shared_ptr<Metadata> Metadata::WithDataColumns(const Columns& columns) const {
  return std::make_shared<Metadata>(columns, indexColumns, column_index_names,
                                    isMultiLevelRowIndex);
}

std::shared_ptr<Metadata> Metadata::WithAdditionalIndexMetadata(const IndexMetadata& index) const {
  // The `std::nullopt` discards any column facts this object holds. Chaining the two
  // `WithAdditional...` calls therefore keeps just the later part; holding both takes the
  // six-argument constructor.
  return std::make_shared<Metadata>(dataColumns, indexColumns, column_index_names,
                                    isMultiLevelRowIndex, std::nullopt, index);
}

std::shared_ptr<Metadata> Metadata::WithAdditionalColumnMetadataVector(
    const std::vector<AdditionalColumnMetadata>& columns) const {
  // The length of `columns` is not compared with `dataColumns`; keeping them in step is up to the
  // caller.
  return std::make_shared<Metadata>(dataColumns, indexColumns, column_index_names,
                                    isMultiLevelRowIndex, columns, std::nullopt);
}

bool Metadata::IsMultiLevelColumnIndex() const { return !column_index_names->IsSingleLevel(); }

bool Metadata::Equals(const std::shared_ptr<Metadata>& other) const {
  return EqualsColumnMetadataVector(dataColumns, other->dataColumns) &&
         EqualsColumnMetadataVector(indexColumns, other->indexColumns) &&
         ColumnNameEquals(*column_index_names, *other->column_index_names, -1);
}

std::string Metadata::ToString() const {
  // The qualifier is needed: inside this method a plain `ToString` finds the member, which hides
  // the free function taking a list.
  return "Metadata(dataColumns=" + velocane::ToString(dataColumns) +
         ",indexColumns=" + velocane::ToString(indexColumns) +
         ",column_index_names=" + column_index_names->ToString() +
         ",isMultiLevelColumnIndex=" + (IsMultiLevelColumnIndex() ? "1" : "0") +
         ",isMultiLevelRowIndex=" + (isMultiLevelRowIndex ? "1" : "0") + ")";
}

// An empty list prints as "[]".
std::string ToString(const std::vector<std::shared_ptr<ColumnMetadata>>& columns) {
  std::string text = "[";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) text += ", ";
    text += columns[i]->ToString();
  }
  return text + "]";
}

// Keeps the order and length of `columns`, so name i belongs to column i. The names are shared,
// not cloned.
std::vector<std::shared_ptr<ColumnName>> MakeColumnNameVector(
    const std::vector<std::shared_ptr<ColumnMetadata>>& columns) {
  std::vector<std::shared_ptr<ColumnName>> names;
  names.reserve(columns.size());
  for (const auto& column : columns) names.push_back(column->name);
  return names;
}

bool HasMultiLevelColumnName(const std::vector<std::shared_ptr<ColumnMetadata>>& columns) {
  for (const auto& column : columns) {
    if (!column->name->IsSingleLevel()) return true;
  }
  return false;
}

// Positions found among the names are valid for `columns` too, because `MakeColumnNameVector`
// keeps the order. The call resolves to the overload on names, so it does not recurse.
std::vector<int32_t> FindColumnIndicesByName(
    const std::vector<std::shared_ptr<ColumnMetadata>>& columns,
    std::shared_ptr<ColumnName> searched, bool all_levels) {
  return FindColumnIndicesByName(MakeColumnNameVector(columns), std::move(searched), all_levels);
}

Result<int> FindSingleColumnIndexByName(const std::vector<std::shared_ptr<ColumnMetadata>>& columns,
                                        std::shared_ptr<ColumnName> searched, bool must_exist) {
  return FindSingleColumnIndexByName(MakeColumnNameVector(columns), std::move(searched),
                                     must_exist);
}

// Compares each pair once, starting at i + 1 so that no column meets itself: 4 columns take up to
// 6 comparisons. Lists of zero or one column count as unique.
bool IsUniqueColumnNames(const std::vector<std::shared_ptr<ColumnMetadata>>& columns) {
  for (size_t i = 0; i < columns.size(); ++i) {
    for (size_t j = i + 1; j < columns.size(); ++j) {
      if (columns[i]->Equals(columns[j])) return false;
    }
  }
  return true;
}

bool EqualsColumnMetadataVector(const std::vector<std::shared_ptr<ColumnMetadata>>& a,
                                const std::vector<std::shared_ptr<ColumnMetadata>>& b) {
  // Must come first: the loop indexes `b` by the length of `a`. Order matters as well, so [x, y]
  // does not equal [y, x].
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!a[i]->Equals(b[i])) return false;
  }
  return true;
}

std::string ToStringColumnNames(std::shared_ptr<Metadata> metadata) {
  return "data=[" + JoinNames(metadata->dataColumns) + "],index=[" +
         JoinNames(metadata->indexColumns) + "]";
}

}  // namespace velocane
