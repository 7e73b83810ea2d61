// Columns as text, for debugging: a fixed-width rendering, printed to standard output or
// written as trace lines. The trace lines name utils.cc as their source, so the name stays.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>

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

}  // namespace zuna::internal
