/*
 * Carries column names and table metadata between Python and the core's classes. Incoming names
 * are built from `Scalar` objects and nested lists by one recursive function; outgoing names pass
 * through a pair of functions that call each other, one per element and one per nested group. Both
 * directions hold a recursion guard at each nested group. The bound constructors and factories
 * check their pointer arguments for None before a core object is built, so the readers further
 * down dereference names without testing them again.
 */
#include "velocane/python/metadata.h"

#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <utility>

#include "velocane/lib/metadata/metadata.h"
#include "velocane/lib/metadata/projection.h"
#include "velocane/lib/shape.h"
#include "velocane/python/none_check.h"
#include "velocane/python/scalar.h"

namespace py = pybind11;

namespace velocane::python {
namespace {

using velocane::AdditionalColumnMetadata;
using velocane::ColumnMetadata;
using velocane::ColumnName;
using velocane::IndexMetadata;
using velocane::Metadata;
using ColumnNames = velocane::VectorOrScalarOf<std::shared_ptr<ColumnName>>;

// Bounds the recursion over nested lists and tuple labels by the interpreter's own limit: a
// nesting too deep raises RecursionError instead of exhausting the native stack.
class RecursionGuard {
 public:
  // A failed enter must not be paired with a leave. Throwing from the constructor ensures this,
  // since the destructor does not run for an object that was never completed.
  RecursionGuard() {
    if (Py_EnterRecursiveCall(" while converting a column name") != 0) throw py::error_already_set();
  }
  ~RecursionGuard() { Py_LeaveRecursiveCall(); }
  // A copy would leave twice for one enter and upset the interpreter's depth count.
  RecursionGuard(const RecursionGuard&) = delete;
  RecursionGuard& operator=(const RecursionGuard&) = delete;
};

}  // namespace

// Works depth first: a `Scalar` ends the recursion and a list becomes a vector of its converted
// items. For scalars a, b and c, the list [a, [b, c]] gives a level with two members, the second
// of them a vector of two. An empty list gives an empty vector.
ColumnName::Level from_column_name_element(py::handle object) {
  if (py::isinstance<velocane::Scalar>(object)) {
    return ColumnName::Level(py::cast<std::shared_ptr<velocane::Scalar>>(object));
  }
  // Subclasses of list pass this test but tuples do not. A nested label reads back as a tuple, so
  // it has to be turned into a list before it can be passed in again.
  if (PyList_Check(object.ptr()) != 0) {
    RecursionGuard guard;
    std::vector<ColumnName::Level> members;
    py::list list = py::reinterpret_borrow<py::list>(object);
    // The size is just a hint for the allocation; the loop asks the list for its size again at
    // each step.
    members.reserve(list.size());
    // Indexing rather than iterating: the list may change while its items are converted.
    for (size_t i = 0; i < list.size(); ++i) members.push_back(from_column_name_element(list[i]));
    return ColumnName::Level(std::move(members));
  }
  throw py::type_error("obj is not Scalar or list of Scalars");
}

// Alternative 0 of the variant is a scalar and alternative 1 a nested vector. The nested case goes
// back to column_name_elements_to_py, which holds the recursion guard.
py::object column_name_element_to_py(const ColumnName::Level& element) {
  if (element.index() == 0) return scalar_to_py(std::get<0>(element));
  return column_name_elements_to_py(std::get<1>(element));
}

// Each level of nesting passes through here once, so one guard in this function bounds the whole
// mutual recursion. An empty vector gives an empty tuple.
py::tuple column_name_elements_to_py(const std::vector<ColumnName::Level>& elements) {
  RecursionGuard guard;
  py::tuple tuple(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) tuple[i] = column_name_element_to_py(elements[i]);
  return tuple;
}

// `name` must not be null. A name in scalar form gives its element bare, so a label of b and c
// reads as (b, c), while a name with the levels a and (b, c) reads as [a, (b, c)]. A scalar form
// without values falls through to the list and gives [].
py::object column_name_to_py(const std::shared_ptr<ColumnName>& name) {
  const auto& levels = name->levels();
  if (levels.is_scalar && !levels.values.empty()) return column_name_element_to_py(levels.values.front());
  py::list list;
  for (const ColumnName::Level& level : levels.values) list.append(column_name_element_to_py(level));
  return list;
}

// Signatures here may use classes that are registered further down, such as `ColumnMetadata` in
// the constructor of `Metadata`, because pybind11 looks argument types up when a call is made.
void BindMetadata(py::module_& m) {
  py::class_<Metadata, std::shared_ptr<Metadata>>(m, "Metadata")
      .def(py::init([](const Metadata::Columns& data_columns, const Metadata::Columns& index_columns,
                       const std::shared_ptr<ColumnName>& column_index_names, bool multi_level_row_index) {
        // The checks run in argument order, so with several None arguments the error names the
        // first one. A vector of shared pointers can hold null entries, hence the check of the
        // items and not just of the list.
        RequireEach(data_columns, "data column");
        RequireEach(index_columns, "index column");
        Require(column_index_names, "column index names");
        return std::make_shared<Metadata>(data_columns, index_columns, column_index_names,
                                          multi_level_row_index);
      }))
      .def_property_readonly("column_names",
                             [](const Metadata& metadata) {
                               py::list names;
                               for (const auto& column : metadata.dataColumns) {
                                 names.append(column_name_to_py(column->name));
                               }
                               return names;
                             })
      .def_property_readonly("column_index_names",
                             [](const Metadata& metadata) -> py::object {
                               const auto& names = metadata.column_index_names;
                               // column_name_to_py gives a scalar-form name without a list around
                               // it. The wrapping lets callers index the result by level: a single
                               // name k reads as [k], and the two levels a and b as [a, b].
                               if (names->IsSingleLevel()) {
                                 py::list list;
                                 list.append(column_name_to_py(names));
                                 return list;
                               }
                               return column_name_to_py(names);
                             })
      .def_property_readonly("is_multi_level_column_index", &Metadata::IsMultiLevelColumnIndex)
      .def_property_readonly("is_multilevel_row_index",
                             [](const Metadata& metadata) { return metadata.isMultiLevelRowIndex; })
      .def_property_readonly(
          "additional_column_metadata_vector",
          [](const Metadata& metadata) -> std::optional<std::vector<std::shared_ptr<AdditionalColumnMetadata>>> {
            // None tells "no additional metadata" apart from an empty list.
            if (!metadata.additional_column_metadata_vector) return std::nullopt;
            std::vector<std::shared_ptr<AdditionalColumnMetadata>> copies;
            for (const auto& column : *metadata.additional_column_metadata_vector) {
              // Python gets copies with owners of their own, so they stay valid after the
              // `Metadata` is gone. Two reads of the property give different objects.
              copies.push_back(std::make_shared<AdditionalColumnMetadata>(column));
            }
            return copies;
          })
      .def_property_readonly("additional_index_metadata",
                             [](const Metadata& metadata) { return metadata.additional_index_metadata; })
      .def("with_additional_index_metadata",
           [](const Metadata& metadata, const IndexMetadata* index) {
             // The pointer is dereferenced after RequireObject has refused None, never before.
             return metadata.WithAdditionalIndexMetadata(*RequireObject(index, "index metadata"));
           })
      .def("__str__", &Metadata::ToString);

  py::class_<ColumnMetadata, std::shared_ptr<ColumnMetadata>>(m, "ColumnMetadata")
      .def(py::init([](const std::shared_ptr<ColumnName>& name) {
        return std::make_shared<ColumnMetadata>(Require(name, "column name"));
      }));

  py::class_<AdditionalColumnMetadata, std::shared_ptr<AdditionalColumnMetadata>>(m, "AdditionalColumnMetadata")
      .def_readonly("dtype", &AdditionalColumnMetadata::dtype)
      .def_readonly("unit", &AdditionalColumnMetadata::unit)
      .def_readonly("timezone", &AdditionalColumnMetadata::timezone)
      .def_readonly("is_ordered_categorical_column", &AdditionalColumnMetadata::is_ordered_categorical_column)
      .def_readonly("null_count", &AdditionalColumnMetadata::null_count);

  py::class_<IndexMetadata>(m, "IndexMetadata")
      .def(py::init([](const std::vector<const IndexMetadata::Index*>& indexes) {
        IndexMetadata metadata;
        // The index records are copied in, so the Python objects passed here need not outlive the
        // call.
        for (const IndexMetadata::Index* index : indexes) metadata.indexes.push_back(*RequireObject(index, "index"));
        return metadata;
      }))
      .def_readonly("indexes", &IndexMetadata::indexes);

  // `is_range_index` tests the sign of `pos`: -1 reads as true and 0 as false. A range must be
  // passed in both cases, because None is refused.
  py::class_<IndexMetadata::Index>(m, "IndexMetadataIndex")
      .def(py::init([](const std::shared_ptr<ColumnName>& name, int32_t pos, const IndexMetadata::Index::Range* range,
                       std::string freq) {
             // A braced list is evaluated from left to right, so a None name is reported ahead of
             // a None range.
             return IndexMetadata::Index{Require(name, "index name"), pos, *RequireObject(range, "index range"),
                                         std::move(freq)};
           }),
           py::arg("name"), py::arg("pos"), py::arg("range"), py::arg("freq") = "")
      .def_readonly("freq", &IndexMetadata::Index::freq)
      .def_property_readonly("name", [](const IndexMetadata::Index& index) { return column_name_to_py(index.name); })
      .def_readonly("pos", &IndexMetadata::Index::pos)
      .def_readonly("range", &IndexMetadata::Index::range)
      .def_property_readonly("is_range_index", [](const IndexMetadata::Index& index) { return index.pos < 0; });

  py::class_<IndexMetadata::Index::Range>(m, "IndexMetadataIndexRange")
      .def(py::init([](int64_t start, int64_t stop, int64_t step) {
        return IndexMetadata::Index::Range{start, stop, step};
      }))
      .def_readonly("start", &IndexMetadata::Index::Range::start)
      .def_readonly("stop", &IndexMetadata::Index::Range::stop)
      .def_readonly("step", &IndexMetadata::Index::Range::step);

  py::class_<ColumnName, std::shared_ptr<ColumnName>>(m, "ColumnName")
      .def_static("none", &ColumnName::None)
      .def_static("Single",
                  [](const std::shared_ptr<velocane::Scalar>& scalar) {
                    return ColumnName::Single(Require(scalar, "scalar"));
                  })
      .def_static("SingleFromScalars",
                  [](py::object object) {
                    // A list becomes one nested label here, not several levels:
                    // SingleFromScalars([a, b]) reads back as the tuple (a, b), whereas
                    // MultiFromScalars([a, b]) reads back as the list [a, b].
                    return std::make_shared<ColumnName>(
                        velocane::VectorOrScalarOf<ColumnName::Level>(from_column_name_element(object)));
                  })
      .def_static("MultiFromScalars", [](const std::vector<py::object>& objects) {
        std::vector<ColumnName::Level> levels;
        levels.reserve(objects.size());
        // Iterating is fine here, unlike for the list in from_column_name_element: `objects` is a
        // separate vector that owns a reference to each item.
        for (const py::object& object : objects) levels.push_back(from_column_name_element(object));
        return std::make_shared<ColumnName>(velocane::VectorOrScalarOf<ColumnName::Level>(std::move(levels)));
      });

  py::module_ metadata = m.def_submodule("metadata");
  metadata.def("project", [](const std::shared_ptr<Metadata>& input, const ColumnNames& names, bool skip_missing) {
    // pybind11 itself refuses None for an argument bound by reference, such as `names`. A shared
    // pointer accepts None, so `input` needs its own check.
    Require(input, "metadata");
    return velocane::ProjectMetadata(input, names, skip_missing);
  });

  // Two named factories instead of constructors keep a single name apart from a vector that holds
  // one name.
  py::class_<ColumnNames>(m, "VectorOrScalarOfColumnNames")
      .def_static("make_scalar",
                  [](const std::shared_ptr<ColumnName>& name) { return ColumnNames(Require(name, "column name")); })
      .def_static("make_vector", [](const std::vector<std::shared_ptr<ColumnName>>& names) {
        RequireEach(names, "column name");
        return ColumnNames(names);
      });

  // No constructor is bound, so Python can read a `Shape` it is given but cannot create one.
  py::class_<velocane::Shape>(m, "Shape")
      .def_readonly("x", &velocane::Shape::x)
      .def_readonly("y", &velocane::Shape::y);
}

}  // namespace velocane::python
