// The call gate's own path for element-wise functions and "cast": the rows of the
// chunked arguments are cut into one slice per CPU pool thread, each slice runs Arrow's
// function as one pool task, and the slices' outputs are joined in slice order. Scalar
// arguments go to every slice unchanged.
//
// Calls that do not fit (no chunked argument, a plain array argument, chunked arguments of
// different lengths, an empty column) are answered NotImplemented
// ("executeScalarFunctionSliceParallel: <reason>"), which makes the gate run them on Arrow.
#pragma once

#include <string>
#include <vector>

#include <arrow/compute/exec.h>
#include <arrow/compute/function_options.h>
#include <arrow/datum.h>
#include <arrow/result.h>

namespace zuna::internal {

// Reached through zuna::CallFunction only, with a context whose use-threads option is on.
// "if_else" has two shortcuts whose results equal Arrow's: a null scalar against a string
// or binary column runs once over single-chunk inputs, and a slice whose condition is all
// true (or all false, without nulls) returns that side as it is.
arrow::Result<arrow::Datum> executeScalarFunctionSliceParallel(
    const std::string& name, const std::vector<arrow::Datum>& args,
    const arrow::compute::FunctionOptions* options, arrow::compute::ExecContext* ctx);

}  // namespace zuna::internal
