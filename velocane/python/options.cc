/*
 * Gives Python access to the records that describe a run and to the option records used as program
 * values. Most attributes read and write the C++ member directly. The exceptions are the pass
 * overrides, which go through a checking setter, and the logger's texts, which Python can read but
 * not assign.
 */
#include "velocane/python/options.h"

#include <pybind11/stl.h>

#include <unordered_map>

#include "velocane/lib/options.h"
#include "velocane/lib/velocane_core.h"

namespace py = pybind11;

namespace velocane::python {

void BindCompileRecords(py::module_& m) {
  py::class_<velocane::VelocaneContext>(m, "VelocaneContext").def(py::init<>());

  py::class_<velocane::PassOptions>(m, "PassOptions")
      .def(py::init<>())
      .def_readwrite("enabled", &velocane::PassOptions::enabled)
      .def_readwrite("options", &velocane::PassOptions::options);

  using velocane::VelocaneCompileOptions;
  // Reading `pass_options` returns a copy as a new dict, so changing an entry of that dict has no
  // effect on the options. To change an override, assign a whole dict.
  py::class_<VelocaneCompileOptions>(m, "VelocaneCompileOptions")
      .def(py::init<>())
      .def_readwrite("target", &VelocaneCompileOptions::target)
      .def_readwrite("_pd_version_under2", &VelocaneCompileOptions::_pd_version_under2)
      .def_property(
          "pass_options", [](const VelocaneCompileOptions& options) { return options.pass_options; },
          // Converted whole; every value must be a PassOptions (None included is refused).
          [](VelocaneCompileOptions& options, const py::dict& dict) {
            // Filled on the side and moved in at the end, so a refused key or value leaves the
            // earlier overrides as they were.
            std::unordered_map<std::string, velocane::PassOptions> pass_options;
            for (auto [key, value] : dict) {
              // The cast to std::string below takes both str and bytes. The keys "a" and b"a"
              // therefore end up as one entry, and the later one in dict order wins.
              if (!py::isinstance<py::str>(key) && !py::isinstance<py::bytes>(key)) {
                throw py::type_error("pass_options: keys must be str");
              }
              if (!py::isinstance<velocane::PassOptions>(value)) {
                throw py::type_error("pass_options: values must be PassOptions");
              }
              // Stores a copy: later changes to the Python `PassOptions` object do not reach these
              // options.
              pass_options[py::cast<std::string>(key)] = py::cast<velocane::PassOptions>(value);
            }
            options.pass_options = std::move(pass_options);
          });

  // The list attributes accept real lists; assigning a tuple raises TypeError, since pybind11 does
  // not convert one for a `py::list` member.
  py::class_<FunctionInvocation>(m, "FunctionInvocation")
      .def(py::init<>())
      .def_readwrite("ir", &FunctionInvocation::ir)
      .def_readwrite("input_types", &FunctionInvocation::input_types)
      .def_readwrite("input_values", &FunctionInvocation::input_values)
      .def_readwrite("output_types", &FunctionInvocation::output_types);

  py::class_<ExecutionLogger>(m, "ExecutionLogger")
      .def(py::init<>())
      .def_readonly("input_pretty_ir", &ExecutionLogger::input_pretty_ir)
      .def_readonly("optimized_ir", &ExecutionLogger::optimized_ir)
      .def_readonly("optimized_pretty_ir", &ExecutionLogger::optimized_pretty_ir);
}

void BindOptionRecords(py::module_& m) {
  using velocane::ReadCSVOptions;
  // Column types are given one call at a time through `set_column_type`; there is no attribute to
  // read them back.
  py::class_<ReadCSVOptions>(m, "ReadCSVOptions")
      .def(py::init<>())
      .def_readwrite("names", &ReadCSVOptions::names)
      .def_readwrite("index_col", &ReadCSVOptions::index_col)
      .def_readwrite("include_columns", &ReadCSVOptions::include_columns)
      .def_readwrite("default_dtype", &ReadCSVOptions::default_dtype)
      .def_readwrite("delimiter", &ReadCSVOptions::delimiter)
      .def_readwrite("skiprows", &ReadCSVOptions::skiprows)
      .def_readwrite("autogenerate_column_names", &ReadCSVOptions::autogenerate_column_names)
      .def_readwrite("comment", &ReadCSVOptions::comment)
      .def("set_column_type", &ReadCSVOptions::set_column_type);

  py::class_<velocane::AggregateOptions>(m, "AggregateOptions")
      .def(py::init<>())
      .def_readwrite("ddof", &velocane::AggregateOptions::ddof);

  using velocane::WriteParquetOptions;
  py::class_<WriteParquetOptions>(m, "WriteParquetOptions")
      .def(py::init<>())
      .def_readwrite("preserve_index", &WriteParquetOptions::preserve_index)
      .def_readwrite("keep_range", &WriteParquetOptions::keep_range)
      .def_readwrite("compression", &WriteParquetOptions::compression)
      .def_readwrite("metadata", &WriteParquetOptions::metadata);
}

}  // namespace velocane::python
