// The Parquet and Feather readers. Parquet is read natively with the interpreter lock released;
// Feather through pyarrow with the lock held. Both rebuild labels and index from the file's
// "pandas" document (arrow_metadata.h).
#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/python/pyarrow.h>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/pandas/arrow_metadata.h"
#include "velocane/backends/zuna/table/column_name_utils.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/pandas/input_validation.h"
#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/pandas/time_zones.h"
#include "zuna/src/zuna/io/parquet.h"

namespace {
// The source these lines name, fixed so that it does not depend on the build's paths.
constexpr const char* kParquetKernelsLog = "velocane/backends/zuna/python_kernels_parquet.cc";
}  // namespace

namespace py = pybind11;

namespace zunabe {
namespace {

using Names = std::vector<std::shared_ptr<velocane::ColumnName>>;

// Paths that pandas would open as URLs or through fsspec are refused. Needs the interpreter
// lock.
arrow::Status CheckLocalPath(const char* reader, const std::string& path) {
  try {
    if (internal::PandasOpensRemotely(path)) {
      return arrow::Status::IOError(reader, ": only local file paths are supported: ", path);
    }
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
  return arrow::Status::OK();
}

// The field names of the requested labels, each a single-level string.
arrow::Result<std::vector<std::string>> RequestedFields(const char* reader, const Names& names) {
  std::vector<std::string> fields;
  fields.reserve(names.size());
  for (const auto& name : names) {
    std::optional<std::string> field = StringLabel(name);
    if (!field) {
      return arrow::Status::Invalid("TypeError: ", reader, ": column names must be strings: ",
                                    name == nullptr ? "None" : name->ToString());
    }
    fields.push_back(*std::move(field));
  }
  return fields;
}

// `table` with its lists held as NumPy arrays, as pandas reads them from a Parquet or Feather
// file (the columns are the reader's own, changed in place).
std::shared_ptr<ZunaTable> WithListsAsArrays(std::shared_ptr<ZunaTable> table) {
  for (const auto* columns : {&table->data_columns, &table->index_columns}) {
    for (const auto& column : *columns) {
      const auto id = column->Type()->id();
      if (id == arrow::Type::LIST || id == arrow::Type::LARGE_LIST) column->numpy_scalars = true;
    }
  }
  return table;
}

// Runs without the interpreter lock.
arrow::Result<std::shared_ptr<ZunaTable>> ReadParquetTable(const std::string& path,
                                                           const Names& columns) {
  zuna::ReadParquetOptions options;
  ARROW_ASSIGN_OR_RAISE(options.columns, RequestedFields("read_parquet", columns));
  auto file = zuna::ReadParquet(path, &options);
  if (!file.ok() && file.status().IsInvalid() && file.status().message().find("FieldRef") != std::string::npos) {
    // a column asked for that the file lacks or holds twice: pyarrow's ArrowInvalid, a ValueError
    return arrow::Status::Invalid("ValueError: ", file.status().message());
  }
  ARROW_ASSIGN_OR_RAISE(auto table, std::move(file));
  ARROW_RETURN_NOT_OK(internal::ValidateFileTable("read_parquet", path, *table));
  table = RespellFixedOffsets(table, /*pytz=*/true);
  ARROW_ASSIGN_OR_RAISE(auto read, CreateFromArrowTable(table));
  return WithListsAsArrays(WithMissingAsRead(read));
}

// pyarrow.feather.read_table(path, columns=...) with the document rewritten for the projection.
// Python failures are kept for the bridge to raise.
arrow::Result<std::shared_ptr<ZunaTable>> ReadFeatherTable(const std::string& path,
                                                           const Names& columns) {
  ARROW_RETURN_NOT_OK(CheckLocalPath("read_feather", path));
  ARROW_RETURN_NOT_OK(internal::CheckFileToRead(path, /*directory_allowed=*/false));
  ARROW_ASSIGN_OR_RAISE(std::vector<std::string> fields, RequestedFields("read_feather", columns));
  std::shared_ptr<arrow::Table> table;
  try {
    py::object feather = py::module_::import("pyarrow.feather");
    py::object requested = fields.empty() ? py::object(py::none()) : py::object(py::cast(fields));
    py::object read = feather.attr("read_table")(path, py::arg("columns") = requested);
    if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
    ARROW_ASSIGN_OR_RAISE(table, arrow::py::unwrap_table(read.ptr()));
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
  ARROW_RETURN_NOT_OK(internal::ValidateFileTable("read_feather", path, *table));
  if (!fields.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto metadata,
                          zuna::ProjectTargetMetadata(table->schema(), fields, /*keep_index=*/false));
    if (metadata != nullptr) table = table->ReplaceSchemaMetadata(metadata);
  }
  table = RespellFixedOffsets(table, /*pytz=*/true);
  ARROW_ASSIGN_OR_RAISE(auto read, CreateFromArrowTable(table));
  return WithListsAsArrays(WithMissingAsRead(read));
}

arrow::Result<std::shared_ptr<velocane::Metadata>> ReadFeatherMetadata(const std::string& path) {
  ARROW_RETURN_NOT_OK(CheckLocalPath("read_feather_metadata", path));
  ARROW_RETURN_NOT_OK(internal::CheckFileToRead(path, /*directory_allowed=*/false));
  std::shared_ptr<arrow::Schema> schema;
  try {
    py::object reader = py::module_::import("pyarrow.ipc").attr("open_file")(path);
    py::object py_schema = reader.attr("schema");
    if (arrow::py::import_pyarrow() != 0) throw py::error_already_set();
    ARROW_ASSIGN_OR_RAISE(schema, arrow::py::unwrap_schema(py_schema.ptr()));
  } catch (const py::error_already_set& error) {
    return CapturePythonErrorAsStatus(error);
  }
  return GetMetadataFromArrowSchema(RespellFixedOffsets(schema, /*pytz=*/true));
}

template <typename T>
llvm::Expected<T> KernelResult(arrow::Result<T> result) {
  if (!result.ok()) return TranslateError(result.status());
  return *std::move(result);
}

}  // namespace

llvm::Expected<TableHandle> read_parquet(const std::string& path, const Names& columns) {
  LUMO_LOG_AT(kParquetKernelsLog, 4) << "read_parquet: filename=" << path << "\n";
  if (arrow::Status local = CheckLocalPath("read_parquet", path); !local.ok()) {
    return TranslateError(local);
  }
  // A directory is read as a data set of its files.
  if (arrow::Status file = internal::CheckFileToRead(path, /*directory_allowed=*/true); !file.ok()) {
    return TranslateError(file);
  }
  arrow::Result<std::shared_ptr<ZunaTable>> table;
  {
    py::gil_scoped_release release;
    table = ReadParquetTable(path, columns);
  }
  if (!table.ok()) return TranslateError(table.status());
  return TableHandle{*std::move(table)};
}

llvm::Expected<std::shared_ptr<velocane::Metadata>> read_parquet_metadata(const std::string& path,
                                                                          const Names&) {
  LUMO_LOG_AT(kParquetKernelsLog, 4) << "read_parquet_metadata: filename=" << path << "\n";
  if (arrow::Status local = CheckLocalPath("read_parquet_metadata", path); !local.ok()) {
    return TranslateError(local);
  }
  if (arrow::Status file = internal::CheckFileToRead(path, /*directory_allowed=*/true); !file.ok()) {
    return TranslateError(file);
  }
  arrow::Result<std::shared_ptr<velocane::Metadata>> metadata;
  {
    py::gil_scoped_release release;
    metadata = [&]() -> arrow::Result<std::shared_ptr<velocane::Metadata>> {
      ARROW_ASSIGN_OR_RAISE(auto schema, zuna::ReadParquetSchema(path, nullptr));
      return GetMetadataFromArrowSchema(RespellFixedOffsets(schema, /*pytz=*/true));
    }();
  }
  return KernelResult(std::move(metadata));
}

llvm::Expected<TableHandle> read_parquet_with_metadata(const std::string& path,
                                                       const Names& columns,
                                                       const velocane::Metadata&) {
  return read_parquet(path, columns);
}

llvm::Expected<TableHandle> read_feather(const std::string& path, const Names& columns) {
  LUMO_LOG_AT(kParquetKernelsLog, 4) << "read_feather: filename=" << path << "\n";
  auto table = ReadFeatherTable(path, columns);
  if (!table.ok()) return TranslateError(table.status());
  return TableHandle{*std::move(table)};
}

llvm::Expected<std::shared_ptr<velocane::Metadata>> read_feather_metadata(const std::string& path,
                                                                          const Names&) {
  LUMO_LOG_AT(kParquetKernelsLog, 4) << "read_feather_metadata: filename=" << path << "\n";
  return KernelResult(ReadFeatherMetadata(path));
}

llvm::Expected<TableHandle> read_feather_with_metadata(const std::string& path,
                                                       const Names& columns,
                                                       const velocane::Metadata&) {
  return read_feather(path, columns);
}

}  // namespace zunabe
