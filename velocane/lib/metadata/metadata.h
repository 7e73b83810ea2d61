// The table metadata model: a table without its data.
//
// `Metadata` and `ColumnMetadata` are immutable and shared by `std::shared_ptr`; derived
// metadata share the unchanged `ColumnMetadata` objects and names of their source.
#ifndef VELOCANE_LIB_METADATA_METADATA_H_
#define VELOCANE_LIB_METADATA_METADATA_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velocane/lib/column_name.h"
#include "velocane/lib/metadata/status.h"

namespace velocane {

// One column: its label, never null.
class ColumnMetadata {
 public:
  explicit ColumnMetadata(std::shared_ptr<ColumnName> name) : name(std::move(name)) {}

  // Same level count and every level equal.
  bool Equals(const std::shared_ptr<ColumnMetadata>& other) const;
  // "ColumnMetadata(name=<name>)".
  std::string ToString() const;

  const std::shared_ptr<ColumnName> name;
};

// Facts about one data column, filled by the backend.
struct AdditionalColumnMetadata {
  std::string dtype;
  std::string unit;      // of a timestamp or duration column
  std::string timezone;  // of a timestamp column
  int64_t null_count = 0;
  bool is_ordered_categorical_column = false;
};

// Facts about the row index, one entry per level.
struct IndexMetadata {
  struct Index {
    struct Range {
      int64_t start = 0;
      int64_t stop = 0;
      int64_t step = 0;
    };
    std::shared_ptr<ColumnName> name;
    // The level's column position; negative for a range index without a stored column.
    int32_t pos = -1;
    Range range;
    // pandas' frequency of a DatetimeIndex level ("D", "2h", ...); empty for none.
    std::string freq;
  };
  std::vector<Index> indexes;
};

class Metadata {
 public:
  using Columns = std::vector<std::shared_ptr<ColumnMetadata>>;

  Metadata(const Columns& dataColumns, const Columns& indexColumns,
           const std::shared_ptr<ColumnName>& column_index_names, bool isMultiLevelRowIndex);
  Metadata(const Columns& dataColumns, const Columns& indexColumns,
           const std::shared_ptr<ColumnName>& column_index_names, bool isMultiLevelRowIndex,
           std::optional<std::vector<AdditionalColumnMetadata>> additional_column_metadata_vector,
           std::optional<IndexMetadata> additional_index_metadata);

  // This metadata's index, column-index names and row-index flag over `dataColumns`; no
  // optional parts.
  std::shared_ptr<Metadata> WithDataColumns(const Columns& dataColumns) const;
  // The four base parts with only the given optional part.
  std::shared_ptr<Metadata> WithAdditionalIndexMetadata(const IndexMetadata& index) const;
  std::shared_ptr<Metadata> WithAdditionalColumnMetadataVector(
      const std::vector<AdditionalColumnMetadata>& columns) const;

  // Whether `column_index_names` is in vector form.
  bool IsMultiLevelColumnIndex() const;
  // Names of data columns, index columns and column-index levels, by position; the row-index
  // flag and the optional parts take no part.
  bool Equals(const std::shared_ptr<Metadata>& other) const;
  // "Metadata(dataColumns=[...],indexColumns=[...],column_index_names=...,
  // isMultiLevelColumnIndex=0|1,isMultiLevelRowIndex=0|1)".
  std::string ToString() const;

  const Columns dataColumns;
  const Columns indexColumns;
  const std::shared_ptr<ColumnName> column_index_names;
  const bool isMultiLevelRowIndex;
  const std::optional<std::vector<AdditionalColumnMetadata>> additional_column_metadata_vector;
  const std::optional<IndexMetadata> additional_index_metadata;
};

// Over a list of column metadata.
std::string ToString(const std::vector<std::shared_ptr<ColumnMetadata>>& columns);
std::vector<std::shared_ptr<ColumnName>> MakeColumnNameVector(
    const std::vector<std::shared_ptr<ColumnMetadata>>& columns);
bool HasMultiLevelColumnName(const std::vector<std::shared_ptr<ColumnMetadata>>& columns);
std::vector<int32_t> FindColumnIndicesByName(
    const std::vector<std::shared_ptr<ColumnMetadata>>& columns,
    std::shared_ptr<ColumnName> searched, bool all_levels);
Result<int> FindSingleColumnIndexByName(const std::vector<std::shared_ptr<ColumnMetadata>>& columns,
                                        std::shared_ptr<ColumnName> searched, bool must_exist);
bool IsUniqueColumnNames(const std::vector<std::shared_ptr<ColumnMetadata>>& columns);
bool EqualsColumnMetadataVector(const std::vector<std::shared_ptr<ColumnMetadata>>& a,
                                const std::vector<std::shared_ptr<ColumnMetadata>>& b);

// "data=[<names>],index=[<names>]", names joined by ", ".
std::string ToStringColumnNames(std::shared_ptr<Metadata> metadata);

}  // namespace velocane

#endif  // VELOCANE_LIB_METADATA_METADATA_H_
