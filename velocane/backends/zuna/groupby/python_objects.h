// Group-by aggregations that pandas answers with Python's own arithmetic on an object column:
// sums and products of Python numbers and booleans (no 64-bit bound; True + True is 2, a group
// of one True stays True, a group without values sums to the integer 0), every aggregation of
// Timestamps or Timedeltas held as objects but their counts, first and last (Python's
// comparisons and sums of times, which fail beside None as pandas fails), and every aggregation
// of mixed values but their counts, the std, sem and skew of texts and bytes held as objects
// (each read as a float), and their products (Python's: a group's one value). pandas' own
// group-by answers them, in the groups' order.
#ifndef VELOCANE_BACKENDS_ZUNA_GROUPBY_PYTHON_OBJECTS_H_
#define VELOCANE_BACKENDS_ZUNA_GROUPBY_PYTHON_OBJECTS_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/table/column.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/metadata/groupby.h"
#include "zuna/src/zuna/groupby/group_ids.h"

namespace zunabe::groupby {

// Whether pandas answers `func` of `column`'s groups with Python's arithmetic (above).
bool AnsweredByPandas(const Column& column, const std::string& func);

// The plan the engine runs beside pandas' answers: `plan` with every slot (target, function)
// that pandas answers counted instead, and pandas' answer of each such slot by its position
// among the aggregated columns (target-major, function-minor), one value per group in the
// groups' order, or one per row for a transform. pandas' exception, where it raises, is kept
// for the bridge to raise. `series`: the group-by selects one column (pandas' SeriesGroupBy, which
// infers the dtype of objects anew where a frame's refuses them).
// `markers`: the marker of a slot's missing values where pandas sets one the engine does not
// know (None for first and last of an object column, NaN for its min and max, whatever the
// column held).
struct AnsweredSlots {
  velocane::GroupByAggPlan engine_plan;
  std::vector<std::pair<size_t, std::shared_ptr<Column>>> answers;
  std::vector<std::pair<size_t, MissingMarker>> markers;
};
arrow::Result<AnsweredSlots> AnswerPythonObjectSlots(const std::shared_ptr<ZunaTable>& table,
                                                     const velocane::GroupByAggPlan& plan, bool transform,
                                                     bool series);

// Whether pandas' variance of floats held as objects (`values`, float64) raises OverflowError:
// it takes the mean in float64 (a missing value counting as 0, divided by the count of values),
// then squares each row's deviation from it (a missing row's too) with Python's `**`, which
// raises where a finite deviation squares past the largest float. `groups`: each row's group
// (a row of none takes no part); nullptr for one group of every row. A group of no more values
// than `ddof` has no degree of freedom left: NumPy's count is NaN, so is every deviation, and
// none overflows.
arrow::Result<bool> PythonVarianceOverflows(const std::shared_ptr<arrow::ChunkedArray>& values,
                                             const zuna::GroupIds* groups, int64_t ddof);

// The aggregated columns with pandas' answers in their slots' places; Invalid where an answer
// is not as long as the engine's column (pandas found other groups).
arrow::Status PlaceAnswers(const AnsweredSlots& slots, std::vector<std::shared_ptr<arrow::ChunkedArray>>& aggregated);

// The result table with the columns of the slots' `aggregated` arrays as pandas' answers came
// (dtype and marker), or marking their missing values by the slots' markers.
std::shared_ptr<ZunaTable> WithAnswerMarkers(const AnsweredSlots& slots,
                                             const std::vector<std::shared_ptr<arrow::ChunkedArray>>& aggregated,
                                             const std::shared_ptr<ZunaTable>& table);

}  // namespace zunabe::groupby

#endif  // VELOCANE_BACKENDS_ZUNA_GROUPBY_PYTHON_OBJECTS_H_
