// Column names and table metadata for Python: the classes `Metadata`, `ColumnMetadata`,
// `AdditionalColumnMetadata`, `IndexMetadata`, `IndexMetadataIndex`, `IndexMetadataIndexRange`,
// `ColumnName`, `VectorOrScalarOfColumnNames` and `Shape`, the submodule `metadata`, and the
// conversions between column names and Python values.
//
// A multi-level name reads back as a list (one entry per level) and a tuple label as a tuple;
// scalar elements read back through `scalar_to_py`. Every function here is called with the
// interpreter lock held.
#ifndef VELOCANE_PYTHON_METADATA_H_
#define VELOCANE_PYTHON_METADATA_H_

#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "velocane/lib/column_name.h"

namespace velocane::python {

// One name element from a `Scalar` (shared, not copied) or a list of such elements, nested to
// any depth. Anything else raises TypeError "obj is not Scalar or list of Scalars".
velocane::ColumnName::Level from_column_name_element(pybind11::handle object);

// A single-level name as the Python value of its element, a multi-level name as a list.
pybind11::object column_name_to_py(const std::shared_ptr<velocane::ColumnName>& name);
// A scalar element through `scalar_to_py`, a nested element as a tuple.
pybind11::object column_name_element_to_py(const velocane::ColumnName::Level& element);
pybind11::tuple column_name_elements_to_py(const std::vector<velocane::ColumnName::Level>& elements);

// Defines, in order, `Metadata`, `ColumnMetadata`, `AdditionalColumnMetadata`,
// `IndexMetadata`, `IndexMetadataIndex`, `IndexMetadataIndexRange`, `ColumnName`, the
// submodule `metadata`, `VectorOrScalarOfColumnNames` and `Shape` on `m`.
void BindMetadata(pybind11::module_& m);

}  // namespace velocane::python

#endif  // VELOCANE_PYTHON_METADATA_H_
