/*
 * Turns faults in an incoming file, path or Arrow table into a status worded for the caller. Two
 * functions check a table already in memory, one read from a file and one converted by pyarrow.
 * The third looks only at the path, sets a Python exception and captures it into the status it
 * returns. They share no state, and each stops at a fault it finds.
 */
#include "velocane/backends/zuna/pandas/input_validation.h"

#include <pybind11/pybind11.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <arrow/array.h>

#include "velocane/backends/zuna/pandas/python_error.h"
#include "zuna/src/zuna/common/parallel.h"

namespace zunabe::internal {

arrow::Status ValidateFileTable(const char* reader, const std::string& path,
                                const arrow::Table& table) {
  // The structural check runs first, so the full check below starts only on chunks whose layout
  // has already passed.
  if (arrow::Status valid = table.Validate(); !valid.ok()) {
    return arrow::Status::IOError(reader, ": corrupt file ", path, ": ", valid.message());
  }
  // The full check reads every offset and text: one pool task per chunk.
  struct Piece {
    // Chunks of all columns go into one flat list, so each keeps its column index for the error to
    // name the column.
    int column;
    std::shared_ptr<arrow::Array> chunk;
  };
  std::vector<Piece> pieces;
  for (int c = 0; c < table.num_columns(); ++c) {
    for (const auto& chunk : table.column(c)->chunks()) pieces.push_back({c, chunk});
  }
  return zuna::internal::ParallelFor(static_cast<int>(pieces.size()), [&](int i) -> arrow::Status {
    const Piece& piece = pieces[static_cast<size_t>(i)];
    if (arrow::Status valid = piece.chunk->ValidateFull(); !valid.ok()) {
      return arrow::Status::IOError(reader, ": corrupt file ", path, ": column ",
                                    table.field(piece.column)->name(), ": ", valid.message());
    }
    return arrow::Status::OK();
  });
}

arrow::Status CheckFileToRead(const std::string& path, bool directory_allowed, const std::string& missing_text) {
  std::error_code error;
  // The overload with an error code reports failure through `status` instead of throwing.
  const auto status = std::filesystem::status(path, error);
  int code = 0;
  if (!std::filesystem::exists(status)) {
    if (!missing_text.empty()) {
      PyErr_SetString(PyExc_FileNotFoundError, missing_text.c_str());
      return CapturePythonErrorAsStatus(pybind11::error_already_set());
    }
    code = ENOENT;
  } else if (std::filesystem::is_directory(status) && !directory_allowed) {
    code = EISDIR;
  }
  if (code == 0) return arrow::Status::OK();
  // PyErr_SetFromErrnoWithFilename reads errno and picks the subclass of OSError from it, so
  // nothing may run between these two lines.
  errno = code;
  PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
  return CapturePythonErrorAsStatus(pybind11::error_already_set());
}

arrow::Status ValidateConvertedTable(const char* operation, const arrow::Table& table) {
  if (arrow::Status valid = table.Validate(); !valid.ok()) {
    return arrow::Status::Invalid("ValueError: ", operation, ": invalid data from pyarrow: ",
                                  valid.message());
  }
  return arrow::Status::OK();
}

}  // namespace zunabe::internal
