// Wide columns stacked into long ones (pandas' melt).
#pragma once

#include <memory>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/type.h>

namespace zuna {

// The identifier columns repeated once per value column, then the variable column (entry i of
// `variables` over the rows of value column i), then the value columns stacked, all in the
// value columns' common type (value columns whose types differ are cast; no common type is
// the error of ReduceDataTypes, "can not concatenate ..."). `variables` must hold one entry
// per value column, else Invalid "size mismatch"; columns of different lengths are Invalid
// "Melt: columns must have the same length". Without value columns the results are empty:
// the identifiers' own types, `empty_variable_type` and `empty_value_type`; so are outputs of
// columns without chunks. Chunks are shared with the input where no cast is needed.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Melt(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& id_columns,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& value_columns,
    const std::shared_ptr<arrow::Array>& variables,
    const std::shared_ptr<arrow::DataType>& empty_variable_type,
    const std::shared_ptr<arrow::DataType>& empty_value_type);

}  // namespace zuna
