// The size of a join's output before any row of it is made: keys repeated on both sides
// multiply (a key on m left rows and n right rows gives m x n rows), and an output that the
// machine cannot hold is refused with MemoryError instead of filling memory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/acero/options.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna::internal {

// The rows of the join of `left` and `right` on the key columns at the given positions (keys
// equal as the join matches them, nulls with nulls), for the inner and outer types; a side
// alone for semi and anti joins. One hash pass over both sides' keys.
arrow::Result<int64_t> CountJoinOutput(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& left,
                                       const std::vector<std::shared_ptr<arrow::ChunkedArray>>& right,
                                       const std::vector<uint32_t>& left_keys,
                                       const std::vector<uint32_t>& right_keys,
                                       arrow::acero::JoinType join_type);

// OK when the output of every column of both sides fits in memory: at once when the rows of
// the two sides multiplied fit, else by the counted output.
arrow::Status CheckJoinOutput(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& left,
                              const std::vector<std::shared_ptr<arrow::ChunkedArray>>& right,
                              const std::vector<uint32_t>& left_keys,
                              const std::vector<uint32_t>& right_keys,
                              arrow::acero::JoinType join_type);

}  // namespace zuna::internal
