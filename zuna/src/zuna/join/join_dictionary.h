// Dictionary columns through a join: unified per column keeping their ordered flag, and a
// dictionary key pair over one common dictionary.
#pragma once

#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna::internal {

// Every dictionary column with one dictionary for all its chunks (see
// UnifyDictionaryChunkedArray), keeping its type's ordered flag as pandas keeps a
// categorical's; other columns unchanged.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> UnifyDictionariesKeepingOrdered(
    std::vector<std::shared_ptr<arrow::ChunkedArray>> columns);

// Two dictionary keys of one index and value type as their indices into one dictionary
// common to both, so that equal values have equal indices.
arrow::Status CommonDictionaryIndices(std::shared_ptr<arrow::ChunkedArray>& leftKey,
                                      std::shared_ptr<arrow::ChunkedArray>& rightKey);

}  // namespace zuna::internal
