// Texts read as numbers by Python's float(), as NumPy casts an object array to float.
#ifndef VELOCANE_BACKENDS_ZUNA_PANDAS_PYTHON_FLOAT_H_
#define VELOCANE_BACKENDS_ZUNA_PANDAS_PYTHON_FLOAT_H_

#include <cstdint>
#include <memory>
#include <optional>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/status.h>

namespace zunabe {

// The first text float() refuses: its row, and the exception it raised as a status that
// raises it again (see python_error.h).
struct FloatRefusal {
  int64_t row = 0;
  arrow::Status error;
};

struct TextFloats {
  std::shared_ptr<arrow::ChunkedArray> values;  // float64, null where the text is null
  std::optional<FloatRefusal> refusal;          // set: `values` is null
};

// float() of every text of a string column (utf8 or large_utf8; bytes of binary or
// large_binary), in row order, stopping at
// the first it refuses. Runs with the interpreter lock held, as every kernel does.
arrow::Result<TextFloats> TextsAsFloats(const std::shared_ptr<arrow::ChunkedArray>& texts);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_PANDAS_PYTHON_FLOAT_H_
