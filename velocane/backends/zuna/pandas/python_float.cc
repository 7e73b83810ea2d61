/*
 * Converts a column of texts or bytes to float64 by calling Python's float() on each non-null
 * value. TextsAsFloats first casts to the 64-bit-offset type of the same kind, so one template
 * covers the four input types, and ValuesAsFloats then walks the chunks into a single builder. A
 * refused value comes back as a successful Result with `refusal` set; a failed Result means that
 * the cast, the builder or the visit failed.
 */
#include "velocane/backends/zuna/pandas/python_float.h"

#include <pybind11/pybind11.h>

#include <string_view>
#include <type_traits>
#include <utility>

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/visit_data_inline.h>

#include "velocane/backends/zuna/pandas/python_error.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"

namespace zunabe {

namespace {

// float() of each value of a large_utf8 or large_binary chunked array (Python's float takes
// bytes as it takes texts, and names them by their repr in its error).
template <typename LargeType>
arrow::Result<TextFloats> ValuesAsFloats(const std::shared_ptr<arrow::ChunkedArray>& values) {
  namespace py = pybind11;
  TextFloats out;
  arrow::DoubleBuilder builder(zuna::EngineMemoryPool());
  // Reserving a slot for each row, nulls included, is what permits the unchecked appends below.
  ARROW_RETURN_NOT_OK(builder.Reserve(values->length()));
  // Counts across chunks: with chunks of 3 and 2 rows, the second chunk's first value is row 3.
  int64_t row = 0;
  for (const auto& chunk : values->chunks()) {
    const arrow::Status visited = arrow::VisitArraySpanInline<LargeType>(
        arrow::ArraySpan(*chunk->data()),
        [&](std::string_view text) -> arrow::Status {
          try {
            py::object value;
            if constexpr (std::is_same_v<LargeType, arrow::LargeBinaryType>) {
              value = py::bytes(text.data(), text.size());
            } else {
              value = py::str(text.data(), text.size());
            }
            // Gives a new reference, or null with a Python error pending, which error_already_set
            // then takes over.
            py::object number = py::reinterpret_steal<py::object>(PyFloat_FromString(value.ptr()));
            if (!number) throw py::error_already_set();
            builder.UnsafeAppend(PyFloat_AS_DOUBLE(number.ptr()));
          } catch (py::error_already_set& error) {
            out.refusal = FloatRefusal{row, CapturePythonErrorAsStatus(error)};
            // This status just stops the visit; `refusal` is tested before `visited`, so it does
            // not reach the caller.
            return arrow::Status::Cancelled("refused");
          }
          ++row;
          return arrow::Status::OK();
        },
        [&]() {
          builder.UnsafeAppendNull();
          ++row;
          return arrow::Status::OK();
        });
    if (out.refusal.has_value()) return out;
    ARROW_RETURN_NOT_OK(visited);
  }
  std::shared_ptr<arrow::Array> floats;
  ARROW_RETURN_NOT_OK(builder.Finish(&floats));
  out.values = std::make_shared<arrow::ChunkedArray>(std::move(floats));
  return out;
}

}  // namespace

arrow::Result<TextFloats> TextsAsFloats(const std::shared_ptr<arrow::ChunkedArray>& texts) {
  if (arrow::is_binary(texts->type()->id())) {
    ARROW_ASSIGN_OR_RAISE(auto large, zuna::CastChunkedArray(texts, arrow::large_binary()));
    return ValuesAsFloats<arrow::LargeBinaryType>(large);
  }
  ARROW_ASSIGN_OR_RAISE(auto large, zuna::CastChunkedArray(texts, arrow::large_utf8()));
  return ValuesAsFloats<arrow::LargeStringType>(large);
}

}  // namespace zunabe
