// The execute call: one program run from IR text to Python results.
#ifndef VELOCANE_PYTHON_EXECUTE_H_
#define VELOCANE_PYTHON_EXECUTE_H_

#include <pybind11/pybind11.h>

#include "velocane/lib/options.h"
#include "velocane/lib/velocane_core.h"
#include "velocane/python/options.h"

namespace velocane::python {

// Runs function `main` of `invocation.ir` on the backend named by `options.target` and returns
// one Python value per entry of `invocation.output_types`. `logger` may be null. Fixed
// failures raise RuntimeError ("size of input types and values mismatch", "backend not found",
// "failed to set backend options", "Failed to parse IR", "Compilation failed",
// "Execution failed"); a failed result raises the exception its error text names. Runs with
// the interpreter lock held throughout.
pybind11::list Execute(velocane::VelocaneContext& context, velocane::VelocaneCompileOptions& options,
                       const FunctionInvocation& invocation, ExecutionLogger* logger);

}  // namespace velocane::python

#endif  // VELOCANE_PYTHON_EXECUTE_H_
