// The freq of a DatetimeIndex level after row selections and alignments, by pandas' rules.
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_INDEX_FREQ_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_INDEX_FREQ_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/table/table.h"

namespace zunabe::index_freq {

// pandas' freq text ("D", "-2h", "W-SUN", "ME", ...) times `factor`: "D" by 2 is "2D", by -1
// "-1D". Empty for an empty freq or a factor of 0.
std::string Scaled(const std::string& freq, int64_t factor);

// The fixed length of a freq in nanoseconds ("D", "3h", "-90min", ...); none for a freq of
// calendar steps ("ME", "W-SUN", "B", ...).
std::optional<int64_t> TickNanoseconds(const std::string& freq);

// pandas' freq text of a fixed step of `nanoseconds` (> 0): "D", "36h", "90min", "s", "5ms".
std::string TickText(int64_t nanoseconds);

// The step of rows taken at `positions` (every one valid, negative ones counting from the end
// of `rows`) when they are evenly spaced: 1 for at most one row; none otherwise.
std::optional<int64_t> EvenStep(const arrow::ChunkedArray& positions, int64_t rows);

// The step of the rows a boolean mask keeps (a null keeps nothing), as EvenStep.
std::optional<int64_t> EvenStepOfMask(const arrow::ChunkedArray& mask);

// On `result`, rows taken from `source` at evenly spaced positions with `step`: a one-level
// DatetimeIndex with a freq keeps it scaled by the step, as pandas' take does.
void KeepScaled(const ZunaTable& source, std::optional<int64_t> step, ZunaTable& result);

// On `result`, rows selected from `source` in any order, each at most once, found again by
// their labels: as KeepScaled, with the step of their positions.
arrow::Status KeepOfSelectedRows(const ZunaTable& source, ZunaTable& result);

// The freq pandas gives the outer alignment of two one-level datetime indexes, `joined` being
// the sorted union it made; empty for none.
arrow::Result<std::string> OfOuterAlignment(const Column& left, const Column& right, const Column& joined);

}  // namespace zunabe::index_freq

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_INDEX_FREQ_H_
