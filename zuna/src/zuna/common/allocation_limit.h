// The check every kernel makes before it allocates an output whose size comes from the data
// (repeat counts, list lengths, categories, group sizes, widths): an output that the machine
// cannot hold is refused at once with numpy's MemoryError, instead of filling memory until the
// process is killed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/status.h>
#include <arrow/type.h>

namespace zuna {

// The most bytes one output may take: the machine's physical memory and swap together (what a
// single allocation may get under the kernel's overcommit heuristic, read once), or the
// process' address-space limit (RLIMIT_AS, read at each call) when that is lower.
int64_t AllocationLimit();

// OK when `count` elements of `width` bytes fit in AllocationLimit(); else the OutOfMemory
// status "MemoryError: Unable to allocate 8.00 TiB for an array with shape (1099511627776,) and
// data type float64", as numpy words it (`dtype` names the elements). A product beyond int64 is
// refused the same way.
arrow::Status CheckAllocation(int64_t count, int64_t width, const std::string& dtype);

// The same check for `rows` output rows shaped like the rows of `columns` (one array of shape
// (rows,) for one column, (rows, columns) for several); `extra_width` adds bytes per row that
// the caller allocates beside them (row positions, say).
arrow::Status CheckOutputRows(int64_t rows,
                              const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns,
                              int64_t extra_width = 0);

namespace internal {

// The check for an array of shape (rows,) when `columns` is 0, else (rows, columns), taking
// `width` bytes per row, with `extra_width` bytes per row allocated beside it (checked, not
// named in the text).
arrow::Status CheckShape(int64_t rows, int64_t columns, int64_t width, const std::string& dtype,
                         int64_t extra_width = 0);

// At least the bytes per row that a column of these values takes: the type's width, and for
// strings and binaries their offsets and mean length. Never above the true figure, so that the
// check refuses nothing that fits.
int64_t BytesPerRow(const arrow::ChunkedArray& column);

// numpy's name of the dtype pandas gives `type` ("float64", "bool", "datetime64[ns]",
// "object" for text and anything without its own dtype).
std::string NumpyTypeName(const arrow::DataType& type);

// numpy's text of a byte count: "512 bytes", "8.00 TiB", "1000. MiB".
std::string SizeText(double bytes);

}  // namespace internal
}  // namespace zuna
