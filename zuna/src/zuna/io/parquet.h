// Reading Parquet files into Arrow tables, and the "pandas" schema metadata of a projection.
//
// The read is a single-file Arrow dataset scan with threads on: batch read-ahead and batch size
// grow with the CPU pool so that a large file gives about one batch per pool thread. Its
// buffers, the table's and the decoders' scratch alike, come from the mapped pool
// (mapped_memory_pool.h): the scratch that the decoding threads free would otherwise stay
// resident in their caches of the default pool, up to half again the size of the data. The
// "pandas" document (the JSON that pyarrow stores beside a DataFrame's columns) decides which
// fields a read of chosen columns also needs: the stored index columns.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arrow/result.h>
#include <arrow/table.h>
#include <arrow/type.h>
#include <arrow/util/key_value_metadata.h>
#include <nlohmann/json.hpp>

namespace zuna {

struct ReadParquetOptions {
  // Field names to read, in this order; empty reads every column.
  std::vector<std::string> columns;
};

// The file at `path` (local file system), or the files below a directory as one data set (names
// beginning with "." or "_" left out, "key=value" directories as partition columns). With
// columns, the stored index columns of its "pandas" document are read too and the document is
// rewritten for the projection; without, the fields that the document lists (all fields when
// there is none). `options` may be null.
arrow::Result<std::shared_ptr<arrow::Table>> ReadParquet(const std::string& path,
                                                         const ReadParquetOptions* options);

// The file's physical schema, with its key-value metadata. `options` is not used.
arrow::Result<std::shared_ptr<arrow::Schema>> ReadParquetSchema(const std::string& path,
                                                                const ReadParquetOptions* options);

// The schema's "pandas" document (nothing when it has none), refused with "ValueError: invalid
// pandas metadata: <what>" unless it is a JSON object whose "index_columns" and "columns" are
// arrays and whose "column_indexes" is an array or null.
arrow::Result<std::optional<nlohmann::json>> PandasDocument(const arrow::Schema& schema);

// The text of a "pandas" document as Python's json module writes it: non-finite floats (a NaN
// label's name) bare, as NaN, Infinity and -Infinity, which PandasDocument reads back.
std::string DumpPandasDocument(nlohmann::json document);

// A copy of the schema's metadata whose "pandas" document lists only the fields `columns`
// names, in that order; null when the schema has no "pandas" entry. With `keep_index` (and an
// index other than a lone range) the field names of the stored index columns are appended to
// `columns` and "index_columns" kept; without it "index_columns" keeps only listed fields. A
// document that is not a JSON object with "index_columns" and "columns" arrays is
// "ValueError: invalid pandas metadata: <what>"; an index entry that is neither a field name
// nor a range descriptor "TypeError: Unknown index node!".
arrow::Result<std::shared_ptr<arrow::KeyValueMetadata>> ProjectTargetMetadata(
    const std::shared_ptr<arrow::Schema>& schema, std::vector<std::string>& columns,
    bool keep_index);

}  // namespace zuna
