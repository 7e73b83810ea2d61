// The options record of a call by name checked against the class the function documents:
// Arrow's kernels cast the record they are given to their own class without a check, so a
// record of another class is read as garbage.
#pragma once

#include <string>

#include <arrow/compute/function_options.h>
#include <arrow/compute/registry.h>
#include <arrow/status.h>

namespace zuna::internal {

// OK for null options, for a function that documents no options class or is not registered
// (the call itself reports that), and for a record of the documented class; else a TypeError
// naming both classes.
arrow::Status CheckOptionsClass(const std::string& name,
                                const arrow::compute::FunctionOptions* options,
                                const arrow::compute::FunctionRegistry* registry);

}  // namespace zuna::internal
