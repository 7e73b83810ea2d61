// Dictionary columns through a join: unified per column, carried as their indices and
// turned back afterwards; a dictionary key pair over one common dictionary.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna::internal {

// A dictionary column replaced by its indices, with what turns it back.
struct DictionaryColumn {
  size_t position = 0;
  std::shared_ptr<arrow::DataType> type;
  std::shared_ptr<arrow::Array> dictionary;  // null for a column without chunks
};

// Every dictionary column with one dictionary for all its chunks (see
// UnifyDictionaryChunkedArray), keeping its type's ordered flag as pandas keeps a
// categorical's; other columns unchanged.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> UnifyDictionariesKeepingOrdered(
    std::vector<std::shared_ptr<arrow::ChunkedArray>> columns);

// The indices of a dictionary column, typed with its index type.
std::shared_ptr<arrow::ChunkedArray> IndicesOf(const arrow::ChunkedArray& column);

// Every dictionary column of `columns` (chunks sharing one dictionary) replaced by its
// indices; the replaced columns in order.
std::vector<DictionaryColumn> ReplaceDictionariesByIndices(
    std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns);

// The output at each record's position turned back into a dictionary column over the
// record's dictionary; a null index stays null.
arrow::Status RevertDictionaries(const std::vector<DictionaryColumn>& replaced,
                                 std::vector<std::shared_ptr<arrow::ChunkedArray>>& outputs);

// Two dictionary keys of one index and value type as their indices into one dictionary
// common to both, so that equal values have equal indices.
arrow::Status CommonDictionaryIndices(std::shared_ptr<arrow::ChunkedArray>& leftKey,
                                      std::shared_ptr<arrow::ChunkedArray>& rightKey);

}  // namespace zuna::internal
