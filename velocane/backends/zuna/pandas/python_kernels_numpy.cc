// NumPy export of tables ("velocane.to_numpy", "velocane.unique") and "velocane.to_frame".
//
// Numeric columns are written straight into the memory of a new NumPy array by the parallel
// typed copy (numpy_copy.h); every other type goes through pyarrow's to_numpy. The frame export
// checks every column's length and type before it allocates anything.
#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/python/pyarrow.h>

#include "lumo/lib/log.h"
#include "velocane/lib/column_name_compare.h"
#include "vevo_runtime/lib/runtime/support/tuple_error_info.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/dtype_name.h"
#include "velocane/backends/zuna/table/error_wording.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/pandas/numpy_copy.h"
#include "velocane/backends/zuna/pandas/pandas_frame.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/pandas/time_zones.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/compute/type_reduction.h"
#include "zuna/src/zuna/groupby/groupby.h"

namespace {
// The source these lines name, fixed so that it does not depend on the build's paths.
constexpr const char* kNumpyKernelsLog = "velocane/backends/zuna/python_kernels_numpy.cc";
}  // namespace

namespace py = pybind11;

namespace zunabe {
namespace {

bool IsStringLike(const arrow::DataType& type) {
  const auto id = type.id();
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING ||
         id == arrow::Type::STRING_VIEW;
}

// A new NumPy array of `Dst` with `shape` and `strides` (bytes) filled from `columns`, column c
// from element c * rows on. The caller has checked every column's type and length.
template <typename Dst>
arrow::Result<py::object> FillArray(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
                                    std::vector<py::ssize_t> shape, std::vector<py::ssize_t> strides) {
  py::array_t<Dst> array(std::move(shape), std::move(strides));
  Dst* data = array.mutable_data();
  const int64_t rows = columns.empty() ? 0 : columns.front()->length();
  for (size_t c = 0; c < columns.size(); ++c) {
    arrow::Status copied;
    internal::VisitNumericType(columns[c]->type()->id(), [&](auto src) {
      using Src = decltype(src);
      if constexpr (internal::PromotesTo<Src, Dst>()) {
        copied = internal::concatTo<Src, Dst>(data + static_cast<int64_t>(c) * rows, columns[c]);
      } else {
        // The caller's common type promotes every column; no other pair is compiled.
        copied = arrow::Status::NotImplemented("to_numpy(frame): Unsupported column dtype: ",
                                               columns[c]->type()->name());
      }
    });
    ARROW_RETURN_NOT_OK(copied);
  }
  return py::object(std::move(array));
}

// Half floats as float32 values: their 16-bit words are never copied as numbers.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DecodeHalfFloat(
    std::shared_ptr<arrow::ChunkedArray> column) {
  if (column->type()->id() != arrow::Type::HALF_FLOAT) return column;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, arrow::compute::Cast(column, arrow::float32()));
  return cast.chunked_array();
}

// pyarrow's to_numpy of `column`; missing strings become NaN, as in pandas' object arrays.
py::object PyarrowToNumpy(const std::shared_ptr<arrow::ChunkedArray>& column) {
  LUMO_LOG_AT(kNumpyKernelsLog, 4) << "toNumpy: fallback to pyarrow to_numpy: " << column->type()->ToString() << "\n";
  if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
  PyObject* wrapped = arrow::py::wrap_chunked_array(RespellFixedOffsets(column, /*pytz=*/false));
  if (wrapped == nullptr) throw py::error_already_set();
  py::object values = py::reinterpret_steal<py::object>(wrapped).attr("to_numpy")();
  if (IsStringLike(*column->type()) && column->null_count() > 0) {
    values = values.attr("copy")();
    values[py::module_::import("pandas").attr("isna")(values)] =
        py::float_(std::numeric_limits<double>::quiet_NaN());
  }
  return values;
}

// One column as a one-dimensional array: integers with nulls as float64 with NaN, other
// numbers in their own type, a categorical as its values, everything else through pyarrow.
arrow::Result<py::object> toNumpy(std::shared_ptr<arrow::ChunkedArray> column) {
  if (column->type()->id() == arrow::Type::DICTIONARY) {
    // A categorical gives its values (pyarrow would put a category where a value is missing).
    const auto& value_type = static_cast<const arrow::DictionaryType&>(*column->type()).value_type();
    ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded, arrow::compute::Cast(column, value_type));
    return toNumpy(decoded.chunked_array());
  }
  const auto id = column->type()->id();
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(column->length())};
  arrow::Result<py::object> result;
  const bool numeric = internal::VisitNumericType(id, [&](auto src) {
    using Src = decltype(src);
    if (std::is_integral_v<Src> && column->null_count() > 0) {
      result = FillArray<double>({column}, shape, {sizeof(double)});
    } else {
      result = FillArray<Src>({column}, shape, {sizeof(Src)});
    }
  });
  if (numeric) return result;
  if (id == arrow::Type::TIMESTAMP && !static_cast<const arrow::TimestampType&>(*column->type()).timezone().empty()) {
    // pandas gives a zoned time as a Timestamp object that keeps its zone.
    ARROW_ASSIGN_OR_RAISE(py::object values, ToPandasValues(column));
    return py::module_::import("numpy").attr("asarray")(values, py::arg("dtype") = "object");
  }
  return PyarrowToNumpy(column);
}

// A categorical's distinct values in order of first appearance under its own categories,
// the unused ones kept, as pandas' Categorical.unique gives them.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UniqueCategorical(const std::shared_ptr<arrow::ChunkedArray>& column) {
  ARROW_ASSIGN_OR_RAISE(auto unified, zuna::UnifyDictionaryChunkedArray(column, nullptr, /*use_threads=*/true));
  if (unified->num_chunks() == 0) return unified;
  if (unified->length() == 0) {  // an empty chunk that still carries the categories
    return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{unified->chunk(0)->Slice(0, 0)}, unified->type());
  }
  ARROW_ASSIGN_OR_RAISE(auto distinct, zuna::get_unique_elements(unified, /*sort=*/false));
  const auto& type = static_cast<const arrow::DictionaryType&>(*unified->type());
  const auto dictionary = static_cast<const arrow::DictionaryArray&>(*unified->chunk(0)).dictionary();
  arrow::compute::SetLookupOptions lookup(dictionary);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum positions, arrow::compute::CallFunction("index_in", {distinct}, &lookup));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum indices, arrow::compute::Cast(positions, type.index_type()));
  arrow::ArrayVector chunks;
  for (const auto& chunk : indices.chunked_array()->chunks()) {
    ARROW_ASSIGN_OR_RAISE(auto codes, arrow::DictionaryArray::FromArrays(unified->type(), chunk, dictionary));
    chunks.push_back(std::move(codes));
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), unified->type());
}

// pandas' unique of a Series gives its own array type where the Series holds one.
bool UniqueAsPandasArray(const arrow::DataType& type) {
  const auto id = type.id();
  return id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION || id == arrow::Type::EXTENSION;
}

// Several numeric columns as one column-major (rows, columns) array of their common type;
// `dtypes`: pandas' names of their dtypes, for the refusal of columns without one.
arrow::Result<py::object> FrameToNumpy(std::vector<std::shared_ptr<arrow::ChunkedArray>> columns,
                                       const std::vector<std::string>& dtypes) {
  const int64_t rows = columns.front()->length();
  std::shared_ptr<arrow::DataType> reduced = columns.front()->type();
  bool has_nulls = false;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i]->length() != rows) {
      return arrow::Status::Invalid("to_numpy(frame): column ", i, " has ", columns[i]->length(),
                                    " rows, expected ", rows);
    }
    if (i > 0) {
      auto common = zuna::ReduceDataTypes({reduced, columns[i]->type()});
      if (!common.ok()) {
        return arrow::Status::NotImplemented("to_numpy(frame): Unsupported reduced dtype: no common type of ",
                                             i == 1 ? dtypes[0] : PandasDtypeName(*reduced), " and ", dtypes[i]);
      }
      reduced = *std::move(common);
    }
    has_nulls = has_nulls || columns[i]->null_count() > 0;
  }
  if (reduced->id() == arrow::Type::HALF_FLOAT) reduced = arrow::float32();
  if (has_nulls && !arrow::is_floating(reduced->id())) reduced = arrow::float64();
  if (!internal::VisitNumericType(reduced->id(), [](auto) {})) {
    return arrow::Status::NotImplemented("to_numpy(frame): Unsupported reduced dtype: ", PandasDtypeName(*reduced));
  }
  for (auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(column, DecodeHalfFloat(std::move(column)));
    if (!internal::VisitNumericType(column->type()->id(), [](auto) {})) {
      return arrow::Status::NotImplemented("to_numpy(frame): Unsupported column dtype: ",
                                           PandasDtypeName(*column->type()));
    }
  }
  arrow::Result<py::object> result;
  internal::VisitNumericType(reduced->id(), [&](auto dst) {
    using Dst = decltype(dst);
    const auto width = static_cast<py::ssize_t>(sizeof(Dst));
    result = FillArray<Dst>(columns,
                            {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns.size())},
                            {width, width * static_cast<py::ssize_t>(rows)});
  });
  return result;
}

llvm::Error KernelError(std::string text) {
  return llvm::make_error<vevo::TupleErrorInfo>(std::move(text));
}

// A kernel body's result, with Python exceptions and failed statuses as kernel errors.
template <typename Fn>
llvm::Expected<std::pair<py::object, runa::Chain>> PythonResult(Fn&& body) {
  try {
    arrow::Result<py::object> result = body();
    if (!result.ok()) return TranslateError(result.status());
    return std::make_pair(*std::move(result), runa::Chain());
  } catch (const py::error_already_set& error) {
    return PythonErrorToKernelError(error);
  }
}

}  // namespace

llvm::Expected<std::pair<py::object, runa::Chain>> to_numpy(const TableHandle& handle) {
  LUMO_LOG_AT(kNumpyKernelsLog, 4) << "to_numpy\n";
  const auto& columns = handle.table->data_columns;
  const auto n = static_cast<int32_t>(columns.size());
  return PythonResult([&]() -> arrow::Result<py::object> {
    if (n == 0) {
      // pandas' array of a frame without columns: (rows, 0) of float64.
      return py::object(py::array_t<double>(std::vector<py::ssize_t>{handle.table->num_rows, 0}));
    }
    if (n == 1 && columns.front()->IsObjectDtype()) {
      ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns({columns.front()}));
      return py::object(frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)]
                            .attr("to_numpy")());
    }
    if (n == 1) {
      ARROW_ASSIGN_OR_RAISE(auto column, columns.front()->ToChunkedArray());
      return toNumpy(std::move(column));
    }
    // pandas interleaves columns among which a nullable dtype is as objects, pd.NA where a
    // value is missing: its own array of the frame.
    if (std::any_of(columns.begin(), columns.end(), [](const auto& column) { return column->IsNullableDtype(); })) {
      ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns(columns));
      return py::object(frame.attr("to_numpy")());
    }
    ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(columns));
    std::vector<std::string> dtypes;
    for (const auto& column : columns) {
      if (IsMixedValues(*column->Type())) {
        return arrow::Status::NotImplemented("to_numpy is not supported for the object column ",
                                             column->name->ToString(), " of values of several types");
      }
      dtypes.push_back(PandasDtypeNameOf(*column));
    }
    return FrameToNumpy(std::move(arrays), dtypes);
  });
}

llvm::Expected<std::pair<py::object, runa::Chain>> unique(const TableHandle& handle) {
  LUMO_LOG_AT(kNumpyKernelsLog, 4) << "unique\n";
  const auto& columns = handle.table->data_columns;
  if (columns.size() != 1) {
    return KernelError("unique: Unexpected number of data columns: " +
                       std::to_string(columns.size()));
  }
  return PythonResult([&]() -> arrow::Result<py::object> {
    ARROW_ASSIGN_OR_RAISE(auto column, columns.front()->ToChunkedArray());
    if (column->type()->id() == arrow::Type::DICTIONARY) {
      ARROW_ASSIGN_OR_RAISE(auto values, UniqueCategorical(column));
      return ToPandasValues(values);
    }
    ARROW_ASSIGN_OR_RAISE(auto values, columns.front()->unique(/*sort=*/false));
    if (HoldsArrowDtype(*columns.front()) && arrow::is_floating(column->type()->id())) {
      // pandas' unique of pd.ArrowDtype is Arrow's, whose hashing tells 0.0 from -0.0 and keeps
      // a NaN (no missing value there)
      ARROW_ASSIGN_OR_RAISE(auto distinct, arrow::compute::Unique(column));
      values = std::make_shared<arrow::ChunkedArray>(std::move(distinct));
    }
    if (columns.front()->IsNullableDtype() || columns.front()->IsObjectDtype() || columns.front()->zoneinfo ||
        HoldsArrowDtype(*columns.front())) {
      // A nullable dtype gives its own array (IntegerArray, BooleanArray, StringArray, ...),
      // pd.ArrowDtype its ArrowExtensionArray, an object column its objects, a zone of
      // zoneinfo's its zone.
      ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns({WithValuesOf(*columns.front(), values)}));
      return py::object(frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)]
                            .attr("_values"));
    }
    if (UniqueAsPandasArray(*values->type())) return ToPandasValues(values);
    return toNumpy(std::move(values));
  });
}

llvm::Expected<std::pair<TableHandle, runa::Chain>> to_frame(const TableHandle& handle,
                                                             const std::shared_ptr<velocane::ColumnName>& name,
                                                             vevo::Attribute<bool> to_rename) {
  LUMO_LOG_AT(kNumpyKernelsLog, 4) << "to_frame\n";
  const auto& table = handle.table;
  if (table->data_columns.size() != 1) {
    return KernelError("to_frame: Unexpected number of data columns: " +
                       std::to_string(table->data_columns.size()));
  }
  const auto& column = table->data_columns.front();
  std::shared_ptr<velocane::ColumnName> label = *to_rename ? name : column->name;
  if (!*to_rename && (label == nullptr || label == velocane::ColumnName::None())) {
    // pandas names the column of an unnamed series 0.
    label = velocane::ColumnName::Single(std::make_shared<velocane::I64Scalar>(0, true));
  }
  // A series has no column labels of its own to name: pandas' frame of it names none.
  auto names = velocane::ColumnName::MakeDefaultColumnNames(std::max(label->LevelCount(), 1), !label->IsSingleLevel());
  return NewHandleWithChain(ZunaTable::Make({column->Rename(std::move(label))}, table->index_columns, names,
                                            table->is_multi_level_row_index, table->num_rows));
}

}  // namespace zunabe
