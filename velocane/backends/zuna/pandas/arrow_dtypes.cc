/*
 * Tells pandas' Arrow-backed dtypes apart and decides which of them the import keeps. The checks
 * on Python dtypes share one step that unwraps the dtype object to an Arrow type, with null for
 * any other dtype, and then sort that type by its id. The check of a whole DataFrame stops at the
 * first type not held. Python objects are touched throughout, so callers must hold the GIL.
 */
#include "velocane/backends/zuna/pandas/arrow_dtypes.h"

#include <string>

#include <arrow/python/pyarrow.h>
#include <arrow/type.h>

namespace py = pybind11;

namespace zunabe {

std::shared_ptr<arrow::DataType> ArrowTypeOfDtype(const py::handle& dtype) {
  if (!py::isinstance(dtype, py::module_::import("pandas").attr("ArrowDtype"))) return nullptr;
  // Arrow's Python bridge must be imported before unwrap_data_type is used; a non-zero result
  // leaves a Python error set, which is rethrown here.
  if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
  auto type = arrow::py::unwrap_data_type(dtype.attr("pyarrow_dtype").ptr());
  return type.ok() ? *type : nullptr;
}

bool IsNullableArrowDtype(const arrow::DataType& type) {
  const auto id = type.id();
  // is_integer covers the unsigned widths too; half floats are left out, so IsHeldArrowDtype does
  // not hold them either.
  return arrow::is_integer(id) || id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE || id == arrow::Type::BOOL;
}

bool IsHeldArrowDtype(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION:
    case arrow::Type::DATE32:
    case arrow::Type::DATE64:
      return true;
    default:
      return IsNullableArrowDtype(type);
  }
}

bool HasArrowDtypeCategories(const py::handle& dtype) {
  if (!py::isinstance(dtype, py::module_::import("pandas").attr("CategoricalDtype"))) return false;
  const py::object categories = dtype.attr("categories");
  // A CategoricalDtype made without categories has None here, and so no dtype to look at.
  if (categories.is_none()) return false;
  const auto type = ArrowTypeOfDtype(categories.attr("dtype"));
  return type != nullptr && IsHeldArrowDtype(*type);
}

arrow::Status RefuseOtherArrowDtypes(const py::object& frame) {
  const py::module_ pandas = py::module_::import("pandas");
  if (!py::isinstance(frame, pandas.attr("DataFrame"))) return arrow::Status::OK();
  py::list dtypes = frame.attr("dtypes").attr("tolist")();
  const py::object index = frame.attr("index");
  const int levels = index.attr("nlevels").cast<int>();
  // A plain index counts as one level, so its dtype joins the same list and one loop checks
  // columns and index alike.
  for (int k = 0; k < levels; ++k) dtypes.append(index.attr("get_level_values")(k).attr("dtype"));
  for (const py::handle dtype : dtypes) {
    const auto type = ArrowTypeOfDtype(dtype);
    if (type != nullptr && !IsHeldArrowDtype(*type)) {
      return arrow::Status::NotImplemented("columns of dtype ", py::str(dtype).cast<std::string>(),
                                           " (pd.ArrowDtype) are not supported");
    }
  }
  return arrow::Status::OK();
}

}  // namespace zunabe
