#include "velocane/backends/zuna/pandas/input_validation.h"

namespace zunabe::internal {

arrow::Status ValidateFileTable(const char* reader, const std::string& path,
                                const arrow::Table& table) {
  if (arrow::Status valid = table.ValidateFull(); !valid.ok()) {
    return arrow::Status::IOError(reader, ": corrupt file ", path, ": ", valid.message());
  }
  return arrow::Status::OK();
}

arrow::Status ValidateConvertedTable(const char* operation, const arrow::Table& table) {
  if (arrow::Status valid = table.Validate(); !valid.ok()) {
    return arrow::Status::Invalid("ValueError: ", operation, ": invalid data from pyarrow: ",
                                  valid.message());
  }
  return arrow::Status::OK();
}

}  // namespace zunabe::internal
