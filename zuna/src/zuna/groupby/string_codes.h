// A string column as codes of its distinct values, by parallel hashing: every row slice codes
// its rows against a hash table of its own, then the slices' distinct values are merged in
// hash partitions, one table per partition, and the rows' codes rewritten once.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "zuna/src/zuna/common/pool_vector.h"

namespace zuna::internal {

struct StringCodes {
  // Each distinct value once, viewing the column's buffers (valid while the column lives), in
  // an order that depends on the slicing.
  std::vector<std::string_view> distinct;
  // Per row, the position of its value in `distinct`; `distinct.size()` for a null row.
  PoolVector<int32_t> codes;
  // Per distinct value, the number of rows holding it.
  std::vector<int32_t> counts;
  // Set when every value is distinct and `distinct[k]` is the value of the k-th non-null row.
  bool in_row_order = false;
};

// `column` (utf8 or large_utf8) coded as above. Other types, and columns of more rows than
// int32 codes address, are refused. `use_threads` spreads the work over the CPU pool.
arrow::Result<StringCodes> EncodeStrings(const std::shared_ptr<arrow::ChunkedArray>& column,
                                         bool use_threads);

// Whether `column` (utf8 or large_utf8) looks like a column of distinct values: of at least
// 32768 rows, of which 4096 sampled at pseudo-random positions repeat no value.
bool LooksAllDistinct(const std::shared_ptr<arrow::ChunkedArray>& column);

}  // namespace zuna::internal
