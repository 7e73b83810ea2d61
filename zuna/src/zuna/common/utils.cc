/*
 * Renders columns as a text table for a string or standard output, and writes their shapes to the
 * log. The ToString overloads and debug_print end in the _ToString template, which finds the
 * longest column and then asks CellText for one cell at a time, row by row. LogChunkedArrayVector
 * does not use that path: it writes lengths and types, no values.
 */
#include "zuna/src/zuna/common/utils.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>

#include <arrow/scalar.h>

#include "zuna/src/zuna/common/logging.h"

namespace zuna::internal {
namespace {

constexpr int kCellWidth = 8;

int64_t Length(const arrow::ChunkedArray& column) { return column.length(); }
int64_t Length(const arrow::Array& column) { return column.length(); }

// The text of a cell, or nothing when the row lies past the column's end.
template <typename Column>
std::optional<std::string> CellText(const Column& column, int64_t row) {
  if (row >= Length(column)) return std::nullopt;
  auto scalar = column.GetScalar(row);
  // A cell that cannot be read comes out blank, like one past the end, so one bad cell does not
  // stop the rendering.
  if (!scalar.ok()) return std::nullopt;
  // A null dictionary cell skips the decoding and, like one whose decoding fails, shows the
  // scalar's own text.
  if ((*scalar)->type->id() == arrow::Type::DICTIONARY && (*scalar)->is_valid) {
    auto decoded = static_cast<const arrow::DictionaryScalar&>(**scalar).GetEncodedValue();
    if (decoded.ok()) return (*decoded)->ToString();
  }
  return (*scalar)->ToString();
}

}  // namespace

template <typename Columns>
std::string _ToString(const Columns& columns, bool show_index) {
  if (columns.empty()) return "";
  std::ostringstream out;
  // Four blanks match the three-character row number and its space below; from row 1000 on the
  // number outgrows its field and shifts the line.
  if (show_index) out << std::setw(4) << "";
  int64_t rows = 0;
  for (const auto& column : columns) {
    // setw holds for the next item only and does not cut, so it is repeated per cell, and a name
    // such as timestamp[ns], 13 characters long, pushes the rest of the header to the right.
    out << std::setw(kCellWidth) << column->type()->ToString();
    rows = std::max(rows, Length(*column));
  }
  out << "\n";
  for (int64_t row = 0; row < rows; ++row) {
    // The break goes before each row but the first, so the text ends without one and debug_print
    // adds its own.
    if (row > 0) out << "\n";
    if (show_index) out << std::setw(3) << row << " ";
    for (const auto& column : columns) {
      out << std::setw(kCellWidth) << CellText(*column, row).value_or("");
    }
  }
  return out.str();
}

// The template's body is in this source file, so other files can link only against the
// instantiations listed here; another container type needs a line of its own.
template std::string _ToString(const std::vector<std::shared_ptr<arrow::ChunkedArray>>&, bool);
template std::string _ToString(const std::vector<std::shared_ptr<arrow::Array>>&, bool);

std::string ToString(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
                     bool show_index) {
  return _ToString(columns, show_index);
}

std::string ToString(const std::shared_ptr<arrow::ChunkedArray>& column, bool show_index) {
  return _ToString(std::vector<std::shared_ptr<arrow::ChunkedArray>>{column}, show_index);
}

std::string ToString(const std::vector<std::shared_ptr<arrow::Array>>& columns,
                     bool show_index) {
  return _ToString(columns, show_index);
}

void debug_print(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
                 const std::string title) {
  std::cout << title << ": \n" << ToString(columns, /*show_index=*/false) << "\n";
}

void debug_print(const std::shared_ptr<arrow::ChunkedArray>& column, const std::string title) {
  debug_print(std::vector<std::shared_ptr<arrow::ChunkedArray>>{column}, title);
}

void LogChunkedArrayVector(const std::string title,
                           const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
                           bool per_chunk) {
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& column = *columns[i];
    ZUNA_LOG(4) << title << i << ":" << " num_chunks=" << column.num_chunks()
                << " length=" << column.length() << " type=" << column.type()->ToString()
                << "\n";
    if (!per_chunk) continue;
    for (int j = 0; j < column.num_chunks(); ++j) {
      ZUNA_LOG(4) << title << i << ":  chunk[" << j << "]" << " length="
                  << column.chunk(j)->length() << " type=" << column.chunk(j)->type()->ToString()
                  << "\n";
    }
  }
}

}  // namespace zuna::internal
