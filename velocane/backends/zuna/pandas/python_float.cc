#include "velocane/backends/zuna/pandas/python_float.h"

#include <pybind11/pybind11.h>

#include <string_view>
#include <utility>

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/visit_data_inline.h>

#include "velocane/backends/zuna/pandas/python_error.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"

namespace zunabe {

arrow::Result<TextFloats> TextsAsFloats(const std::shared_ptr<arrow::ChunkedArray>& texts) {
  namespace py = pybind11;
  TextFloats out;
  arrow::DoubleBuilder builder(zuna::EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(texts->length()));
  ARROW_ASSIGN_OR_RAISE(auto large, zuna::CastChunkedArray(texts, arrow::large_utf8()));
  int64_t row = 0;
  for (const auto& chunk : large->chunks()) {
    const arrow::Status visited = arrow::VisitArraySpanInline<arrow::LargeStringType>(
        arrow::ArraySpan(*chunk->data()),
        [&](std::string_view text) -> arrow::Status {
          try {
            py::str unicode(text.data(), text.size());
            py::object number = py::reinterpret_steal<py::object>(PyFloat_FromString(unicode.ptr()));
            if (!number) throw py::error_already_set();
            builder.UnsafeAppend(PyFloat_AS_DOUBLE(number.ptr()));
          } catch (py::error_already_set& error) {
            out.refusal = FloatRefusal{row, CapturePythonErrorAsStatus(error)};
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
  std::shared_ptr<arrow::Array> values;
  ARROW_RETURN_NOT_OK(builder.Finish(&values));
  out.values = std::make_shared<arrow::ChunkedArray>(std::move(values));
  return out;
}

}  // namespace zunabe
