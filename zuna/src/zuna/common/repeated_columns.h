// Removal and restoration of repeated columns in a column list, so that work done per
// column is done once for a column that stands in the list several times.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna::internal {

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

}  // namespace zuna::internal
