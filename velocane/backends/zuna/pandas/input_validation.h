// The check every reader makes of the Arrow table it takes in before anything uses it: a corrupt
// file (offsets or lengths out of bounds, invalid UTF-8) is refused with the reader's error
// instead of being read out of bounds later.
#pragma once

#include <string>

#include <arrow/status.h>
#include <arrow/table.h>

namespace zunabe::internal {

// Every buffer, offset and text of `table` checked, its chunks in parallel over the CPU pool; a
// fault is the IOError "<reader>: corrupt file <path>: column <name>: <what>".
arrow::Status ValidateFileTable(const char* reader, const std::string& path,
                                const arrow::Table& table);

// pandas' error for a path that names no file to read, as Python's open raises it:
// FileNotFoundError "[Errno 2] No such file or directory: '<path>'" for a missing path (or
// `missing_text` where the reader words it itself), IsADirectoryError "[Errno 21] Is a
// directory: '<path>'" for a directory unless `directory_allowed`; kept for the bridge to raise
// (python_error.h). Needs the interpreter lock.
arrow::Status CheckFileToRead(const std::string& path, bool directory_allowed,
                              const std::string& missing_text = "");

// The structure of a table that pyarrow converted from pandas (lengths and buffer sizes, not the
// values: pyarrow built them); a fault is a ValueError naming `operation`.
arrow::Status ValidateConvertedTable(const char* operation, const arrow::Table& table);

}  // namespace zunabe::internal
