// The records Python fills and hands to `execute`: the context, the compile options with their
// per-pass overrides, the invocation, the execution logger and the three option records that
// travel through a program as values.
#ifndef VELOCANE_PYTHON_OPTIONS_H_
#define VELOCANE_PYTHON_OPTIONS_H_

#include <pybind11/pybind11.h>

#include <string>

namespace velocane::python {

// What `execute` runs. The list fields hold the Python list objects themselves (not copies), so
// appending to a list read from a field changes the invocation.
struct FunctionInvocation {
  std::string ir;                // MLIR text of a module whose function `main` is run
  pybind11::list input_types;    // one type string per input
  pybind11::list input_values;   // one value per input, by position
  pybind11::list output_types;   // one type string per result of `main`
};

// The IR at three stages of one `execute` call; written only by `execute`.
struct ExecutionLogger {
  std::string optimized_ir;         // MLIR text after the compile step
  std::string input_pretty_ir;      // readable form as parsed
  std::string optimized_pretty_ir;  // readable form after the compile step
};

// Defines `VelocaneContext`, `PassOptions`, `VelocaneCompileOptions`, `FunctionInvocation` and
// `ExecutionLogger` on `m`, in this order.
void BindCompileRecords(pybind11::module_& m);

// Defines `ReadCSVOptions`, `AggregateOptions` and `WriteParquetOptions` on `m`, in this order.
void BindOptionRecords(pybind11::module_& m);

}  // namespace velocane::python

#endif  // VELOCANE_PYTHON_OPTIONS_H_
