/*
 * Matches repeats by shared pointer and notes, for each input position, where its column stands in
 * the shortened list. The second function follows those positions, so whatever is computed per
 * distinct column must keep that list's order.
 */
#include "zuna/src/zuna/common/repeated_columns.h"

namespace zuna::internal {

std::vector<std::shared_ptr<arrow::ChunkedArray>> RemoveDuplicatedChunkedArrays(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
    std::vector<uint64_t>& index_map) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> unique;
  index_map.resize(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    // Linear search over the distinct columns found so far: for {a, b, a} the list grows to {a, b}
    // and index_map becomes {0, 1, 0}.
    size_t at = 0;
    while (at < unique.size() && unique[at] != columns[i]) ++at;
    if (at == unique.size()) unique.push_back(columns[i]);
    index_map[i] = at;
  }
  return unique;
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> ReduplicateChunkedArrays(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& unique,
    const std::vector<uint64_t>& index_map) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  columns.reserve(index_map.size());
  for (uint64_t index : index_map) {
    if (index >= unique.size()) {
      return arrow::Status::Invalid("ReduplicateChunkedArrays: index ", index,
                                    " is out of range for ", unique.size(), " columns");
    }
    columns.push_back(unique[index]);
  }
  return columns;
}

}  // namespace zuna::internal
