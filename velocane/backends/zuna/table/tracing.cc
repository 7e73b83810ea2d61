/*
 * Formats a table's size and per-column facts as short texts for trace scopes. The per-column
 * texts share one joining helper, so their entries follow column order and line up with each
 * other.
 */
#include "velocane/backends/zuna/table/tracing.h"

#include <arrow/chunked_array.h>
#include <arrow/type.h>

namespace zunabe {
namespace tracing {
namespace {

// `text(column)` of each column, joined by ",".
template <typename Text>
std::string JoinColumnTexts(const std::vector<std::shared_ptr<Column>>& columns, Text text) {
  // No columns give an empty text, and one column gives no comma.
  std::string joined;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) joined += ",";
    joined += text(*columns[i]);
  }
  return joined;
}

}  // namespace

std::string Shape(std::shared_ptr<ZunaTable> table) {
  return std::to_string(table->num_rows) + "," + std::to_string(table->data_columns.size());
}

std::string DataTypes(std::shared_ptr<ZunaTable> table) {
  return JoinColumnTexts(table->data_columns, [](const Column& column) { return column.Type()->ToString(); });
}

std::string NumChunks(std::shared_ptr<ZunaTable> table) {
  return JoinColumnTexts(table->data_columns, [](const Column& column) {
    // Chunks exist only in a `ChunkedArrayColumn`; any other column reports 0 and is not
    // materialised just for a trace.
    const auto* chunked = dynamic_cast<const ChunkedArrayColumn*>(&column);
    return std::to_string(chunked == nullptr ? 0 : chunked->data->num_chunks());
  });
}

std::string NullCounts(std::shared_ptr<ZunaTable> table) { return NullCounts(table->data_columns); }

std::string NullCounts(const std::vector<std::shared_ptr<Column>>& columns) {
  return JoinColumnTexts(columns, [](const Column& column) { return std::to_string(column.NullCount()); });
}

}  // namespace tracing
}  // namespace zunabe
