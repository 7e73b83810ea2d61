// A string column as the NumPy object array pandas holds for it: one str per distinct value,
// shared by the rows that hold it, and one marker object (NaN or None) for the null rows.
//
// The work splits at the interpreter lock. `PlanObjectColumn` needs no lock and runs on the
// CPU pool: it codes the rows by distinct value, counts each value's rows and finds the ASCII
// values. `MakeObjectColumn` runs under the lock: it creates each distinct value once (ASCII
// text copied straight into a compact string of its final size, other text through CPython's
// UTF-8 decoder, which refuses invalid bytes), gives each object at once the references of
// all its rows, and fills the array from the codes with one pointer store per row.
#ifndef VELOCANE_BACKENDS_ZUNA_PANDAS_TEXT_OBJECTS_H_
#define VELOCANE_BACKENDS_ZUNA_PANDAS_TEXT_OBJECTS_H_

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <pybind11/pybind11.h>

#include "velocane/backends/zuna/pandas/export_steps.h"
#include "zuna/src/zuna/groupby/string_codes.h"

namespace zunabe::internal {

struct ObjectColumnPlan {
  // The column whose buffers the distinct values view.
  std::shared_ptr<arrow::ChunkedArray> column;
  zuna::internal::StringCodes coded;
  // Per distinct value, 1 when all its bytes are ASCII.
  std::vector<uint8_t> ascii;
  int64_t nulls = 0;
};

// Whether `column` takes this road: utf8 or large_utf8 of no more rows than int32 codes
// address.
bool IsObjectColumnType(const arrow::ChunkedArray& column);

// Without the interpreter lock.
arrow::Result<ObjectColumnPlan> PlanObjectColumn(std::shared_ptr<arrow::ChunkedArray> column);

// Under the interpreter lock; `missing` marks the null rows. A Python failure (text that is
// not UTF-8, no memory) propagates as `py::error_already_set`, with nothing leaked.
pybind11::object MakeObjectColumn(const ObjectColumnPlan& plan, const pybind11::object& missing,
                                  ExportSteps& steps);

// The object array of a text column that looks all distinct (zuna's `LooksAllDistinct`): the
// texts of its rows are created in row order under the lock while a helper thread codes the
// column on the pool. If every value proves distinct they are the column's objects, one per
// row; otherwise they are dropped and the column is made from its codes as above.
arrow::Result<pybind11::object> MakeDistinctObjectColumn(
    const std::shared_ptr<arrow::ChunkedArray>& column, const pybind11::object& missing,
    ExportSteps& steps);

}  // namespace zunabe::internal

#endif  // VELOCANE_BACKENDS_ZUNA_PANDAS_TEXT_OBJECTS_H_
