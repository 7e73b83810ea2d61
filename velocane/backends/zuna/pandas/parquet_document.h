// The "pandas" document that a Parquet file written from a table carries, as pyarrow writes it
// for the same DataFrame, so that pandas.read_parquet and our readers restore labels, index
// levels and column-index names.
#ifndef VELOCANE_BACKENDS_ZUNA_PARQUET_DOCUMENT_H_
#define VELOCANE_BACKENDS_ZUNA_PARQUET_DOCUMENT_H_

#include <memory>
#include <string>

#include <arrow/result.h>
#include <arrow/type.h>

#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/column_name.h"

namespace zunabe {

// The text pyarrow gives a label as a field name: a string as it is, None as "None", a number
// as Python's str, a multi-level label as the str of the tuple of its levels' texts.
std::string LabelFieldName(const std::shared_ptr<velocane::ColumnName>& name);

// The document of `table` written as `schema`: the data columns are the first fields, followed
// by one field per index column when `index_fields` is set; with `range_index` the table's lone
// range index is described instead; with neither, no index is stored (nor are column-index levels).
arrow::Result<std::string> PandasParquetDocument(const ZunaTable& table, const arrow::Schema& schema,
                                                 bool index_fields, bool range_index);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_PARQUET_DOCUMENT_H_
