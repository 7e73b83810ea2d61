#include "velocane/backends/zuna/pandas/object_fill.h"

#include <arrow/status.h>

#include "zuna/src/zuna/common/parallel.h"

namespace zunabe::internal {

void FillObjectsByCode(_object** out, const int32_t* codes, int64_t rows, _object* const* by_code) {
  const auto fill = [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) out[i] = by_code[codes[i]];
  };
  const bool use_threads = rows >= 65536;
  const zuna::internal::RowSlices slices = zuna::internal::MakeRowSlices(rows, use_threads);
  const arrow::Status filled =
      zuna::internal::ForEachRowSlice(slices, use_threads, [&](int, int64_t begin, int64_t end) {
        fill(begin, end);
        return arrow::Status::OK();
      });
  // The pool refused work: every task it took has ended, so the rows are filled here.
  if (!filled.ok()) fill(0, rows);
}

}  // namespace zunabe::internal
