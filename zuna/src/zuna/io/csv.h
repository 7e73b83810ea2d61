// Reading CSV files into Arrow tables.
//
// Arrow's multi-threaded CSV reader with what the library adds: a block size chosen from the
// file size, the pool capacity and the column count; column types forced before the read
// (one type for all, categorical columns, every non-numeric column as text); one retry with
// quoted line breaks allowed when Arrow asks for it; re-chunking into 8 chunks per pool
// thread; one shared sorted dictionary per dictionary column.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <arrow/chunked_array.h>
#include <arrow/csv/options.h>
#include <arrow/csv/writer.h>
#include <arrow/dataset/file_base.h>
#include <arrow/io/interfaces.h>
#include <arrow/result.h>
#include <arrow/table.h>

namespace zuna {

struct ReadCSVOptions {
  // Every column inferred as neither int64, float64 nor boolean, and without an entry in
  // `convert_options.column_types`, is read as utf8.
  bool other_types_as_string = false;
  // Bytes per read block; 0 or less chooses one from the file (ComputeCsvBlockSize).
  int32_t block_size = 1 << 20;
  // Re-chunk into 8 chunks per pool thread when the read gave more.
  bool rechunk = true;
  // The type of every column without an entry in the column types.
  std::shared_ptr<arrow::DataType> default_type;
  // A comment marker. Arrow's reader has none: a non-empty marker is refused with
  // NotImplemented so that callers read the file another way.
  std::string comment;
  // Handed to Arrow whole. A `column_types` entry of dictionary type over null values is a
  // categorical marker: the column is read as a dictionary of its index type over utf8
  // (categories read from text are text, as in pandas).
  arrow::csv::ConvertOptions convert_options = arrow::csv::ConvertOptions::Defaults();
  arrow::csv::ParseOptions parse_options = arrow::csv::ParseOptions::Defaults();
  // `block_size` is replaced by the reader.
  arrow::csv::ReadOptions read_options = arrow::csv::ReadOptions::Defaults();
  // Called on the calling thread before each block of the table read; its first error stops
  // the read (no further block is read) and is what the read returns. Empty: not called.
  std::function<arrow::Status()> interrupt_check;
};

// The schema Arrow infers from the file's first block with these options (categorical
// markers left to inference).
arrow::Result<std::shared_ptr<arrow::Schema>> ReadCsvSchema(
    const arrow::dataset::FileSource& source, const ReadCSVOptions& options);
// The same for a path on the local file system.
arrow::Result<std::shared_ptr<arrow::Schema>> ReadCsvSchema(const std::string& path,
                                                            const ReadCSVOptions& options);

// The file as a table. `schema` may be null; when given it is the one `ReadCsvSchema` infers
// for the same file and options. A read that fails asking for 'newlines_in_values' is retried
// once from the start with it set. Files that pandas reads otherwise than Arrow are refused: a
// quoted field still open at the end (Invalid) and a NUL byte anywhere (NotImplemented).
arrow::Result<std::shared_ptr<arrow::Table>> ReadCsv(const arrow::dataset::FileSource& source,
                                                     ReadCSVOptions options,
                                                     std::shared_ptr<arrow::Schema> schema);
arrow::Result<std::shared_ptr<arrow::Table>> ReadCsv(const std::string& path,
                                                     ReadCSVOptions options,
                                                     std::shared_ptr<arrow::Schema> schema);

// ---- Writing ----------------------------------------------------------------------------

struct WriteCSVOptions {
  // Arrow's defaults.
  WriteCSVOptions() = default;
  WriteCSVOptions(char delimiter, const std::string& null_string, bool include_header,
                  const arrow::csv::QuotingStyle& quoting_style);

  // When 0 or more, a column of row numbers from this value, with an empty header, is written
  // in front of the table (the default index); negative writes none.
  int32_t row_number_start = -1;
  arrow::csv::WriteOptions write_options = arrow::csv::WriteOptions::Defaults();
};

// The table as CSV text into `stream`, which stays the caller's.
arrow::Status WriteCSV(const std::shared_ptr<arrow::Table>& table, arrow::io::OutputStream* stream,
                       WriteCSVOptions options);
// The table into the file at `path`, created or truncated and closed before returning (a
// failed close is "IOError: <message>"). Under quoting style None a value that needs quotes
// makes the file be written again from the start with quoting Needed.
arrow::Status WriteCSV(const std::shared_ptr<arrow::Table>& table, const std::string& path,
                       WriteCSVOptions options);

namespace internal {

// `table` with the row-number column in front when `start` is 0 or more.
arrow::Result<std::shared_ptr<arrow::Table>> prepare_table_for_tocsv(
    const std::shared_ptr<arrow::Table>& table, int32_t start);

inline constexpr int32_t kMinCsvBlockSize = 1 << 20;
inline constexpr int64_t kCsvBlockBytesPerField = 16384;

// The automatic block size: the largest of ceil(file_size / (8 * capacity)),
// 16384 * num_fields and 1 MiB, computed in 64 bits and clamped to the int32 range.
int32_t ComputeCsvBlockSize(int64_t file_size, int capacity, int num_fields);

// The read proper on an opened file; needs the schema.
arrow::Result<std::shared_ptr<arrow::Table>> ReadCsvImpl(
    const std::shared_ptr<arrow::io::RandomAccessFile>& file, ReadCSVOptions options,
    const std::shared_ptr<arrow::Schema>& schema);

// `column` as n contiguous chunks of nearly equal length (the first L mod n one row longer),
// built on the CPU pool; n < 1 returns the column.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> rechunkConcat(
    const std::shared_ptr<arrow::ChunkedArray>& column, int n);

}  // namespace internal
}  // namespace zuna
