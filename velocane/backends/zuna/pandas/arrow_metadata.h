// Backend tables and metadata from the "pandas" document of an Arrow schema.
//
// pyarrow stores a DataFrame's labels beside its columns as JSON under the schema key "pandas":
// "columns" describes every field in field order ("name" the label as text, "field_name" the
// field), "index_columns" the index levels (a field name, or a range descriptor for a range
// index that has no field; stored index fields are the last fields), "column_indexes" the
// levels of the column index ("name", and "pandas_type", which says how labels of that level
// are written as text). A document that does not have this shape is refused with
// "ValueError: invalid pandas metadata: <what>"; nothing here throws. A column's "numpy_type"
// names pandas' nullable dtypes, which the columns keep.
#ifndef VELOCANE_BACKENDS_ZUNA_ARROW_METADATA_H_
#define VELOCANE_BACKENDS_ZUNA_ARROW_METADATA_H_

#include <memory>
#include <string>
#include <vector>

#include <arrow/result.h>
#include <arrow/table.h>
#include <arrow/type.h>

#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/metadata/metadata.h"

namespace zunabe {

// Per field of `schema`, whether its "pandas" document gives it one of pandas' nullable
// dtypes (a "numpy_type" of Int64, UInt8, Float64, boolean, string, ...); all false without a
// document or a readable entry.
std::vector<bool> NullableDtypeFields(const arrow::Schema& schema);

// Per field, whether its "pandas" document gives it NumPy's object dtype ("numpy_type"
// "object"); all false without a document.
std::vector<bool> ObjectDtypeFields(const arrow::Schema& schema);

// The table of `table`'s fields labelled and indexed as its "pandas" document says; without
// one, every field a data column (empty names "Unnamed: <i>") over the default index. Float
// NaN become nulls.
arrow::Result<std::shared_ptr<ZunaTable>> CreateFromArrowTable(
    const std::shared_ptr<arrow::Table>& table);

// `table`, read from a file, with the missing values of its object columns marked as pandas'
// readers give them: None from Parquet, Feather and JSON, NaN from CSV.
std::shared_ptr<ZunaTable> WithMissingAsRead(const std::shared_ptr<ZunaTable>& table,
                                             MissingMarker marker = MissingMarker::kNone);

// The metadata of the table `CreateFromArrowTable` makes, from the schema alone. Invalid
// "read_parquet: Schema does not have metadata for pandas. Report bug: <tracker>" without a
// "pandas" document.
arrow::Result<std::shared_ptr<velocane::Metadata>> GetMetadataFromArrowMetadata(
    const std::shared_ptr<arrow::Schema>& schema);

// `GetMetadataFromArrowMetadata` when the schema has a "pandas" document, else the metadata of
// plain fields ("Unnamed: <i>" for empty names, default index).
arrow::Result<std::shared_ptr<velocane::Metadata>> GetMetadataFromArrowSchema(
    const std::shared_ptr<arrow::Schema>& schema);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_ARROW_METADATA_H_
