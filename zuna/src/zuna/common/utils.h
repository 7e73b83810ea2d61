// Small shared helpers: a fixed-width text rendering of columns for debugging, a
// wall-clock reading for elapsed-time traces, removal and restoration of repeated columns
// in a column list, and type tests by type id.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/type.h>

namespace zuna::internal {

// The columns side by side: a header of type names, then one line per row, each cell
// right-aligned in 8 characters (blank past a shorter column's end); with `show_index`,
// a row-number column first. Dictionary cells show the decoded value.
template <typename Columns>
std::string _ToString(const Columns& columns, bool show_index);

std::string ToString(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
                     bool show_index);
std::string ToString(const std::shared_ptr<arrow::ChunkedArray>& column, bool show_index);
std::string ToString(const std::vector<std::shared_ptr<arrow::Array>>& columns,
                     bool show_index);

// `title`, ": \n", the rendering and "\n" on standard output.
void debug_print(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
                 const std::string title);
void debug_print(const std::shared_ptr<arrow::ChunkedArray>& column, const std::string title);

// One trace line per column (and per chunk with `per_chunk`) at log level 4.
void LogChunkedArrayVector(const std::string title,
                           const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
                           bool per_chunk);

// The local-time seconds of the wall clock with microseconds as the fraction; for
// differences over short spans (it falls back by 60 at a minute boundary).
double get_dtime();

// Each distinct column object (by identity, not contents) once, in order of first
// appearance; index_map[i] is the position of column i in the result.
std::vector<std::shared_ptr<arrow::ChunkedArray>> RemoveDuplicatedChunkedArrays(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    std::vector<uint64_t>& index_map);

// Entry i is unique[index_map[i]]: the inverse of RemoveDuplicatedChunkedArrays. An index
// not below unique.size() is Invalid.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> ReduplicateChunkedArrays(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& unique,
    const std::vector<uint64_t>& index_map);

bool is_null(std::shared_ptr<arrow::DataType> type);
bool is_boolean(std::shared_ptr<arrow::DataType> type);
// float and double; half float is not.
bool is_floatingpoint(std::shared_ptr<arrow::DataType> type);

}  // namespace zuna::internal
