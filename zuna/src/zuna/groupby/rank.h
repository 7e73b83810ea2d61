// The rank of every value within its group, as pandas ranks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zuna {

// Each value's rank within its group, as pandas ranks: `method` "average", "min", "max",
// "first" or "dense"; `na_option` "keep" (nulls unranked), "top" or "bottom". Results are of
// `output_type`, null where the row belongs to no group.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByRank(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, const std::string& method,
    const std::string& na_option, bool ascending, bool dropna,
    const std::shared_ptr<arrow::DataType>& output_type, bool use_threads);

}  // namespace zuna
