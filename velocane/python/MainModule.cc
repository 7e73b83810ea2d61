// The extension module velocane_ext. Its entry, PyInit_velocane_ext, is compiled into the library
// velocane_python (module.cc) with the bindings it fills the module with, which spares this
// target a compile of the pybind11 headers of its own; the module's link asks for the entry.
