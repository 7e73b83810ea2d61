// The call gate: the one way kernels run a compute function by its registry name.
//
// With threads allowed, element-wise functions (and "cast") first go to the library's
// slice-parallel execution and scalar aggregates ("skew", "kurt", "size" included) to its
// chunk-parallel aggregation. An own path that does not handle a call answers
// NotImplemented; the gate then logs the fallback (level 4) and runs the same call on
// Arrow, so callers never see an own path's refusal. Every other function goes to Arrow.
//
// Inside namespace zuna, write `zuna::CallFunction`: argument-dependent lookup also finds
// arrow::compute::CallFunction, which has the same parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <arrow/compute/api.h>
#include <arrow/datum.h>
#include <arrow/result.h>

namespace zuna {

// `options` null means the function's default options. `ctx` null means a context on
// Arrow's default pool and global registry, with threads on and contiguous output
// preallocation off.
arrow::Result<arrow::Datum> CallFunction(const std::string& name,
                                         const std::vector<arrow::Datum>& args,
                                         const arrow::compute::FunctionOptions* options,
                                         arrow::compute::ExecContext* ctx = nullptr);

// CallFunction with the function's default options.
arrow::Result<arrow::Datum> CallFunction(const std::string& name, std::vector<arrow::Datum> args,
                                         arrow::compute::ExecContext* ctx = nullptr);

// The number of valid true entries of a boolean array or chunked array; -1 for anything
// else (a scalar, another type, an empty Datum).
int64_t GetMaskVectorTrueCount(const arrow::Datum& mask);

}  // namespace zuna
