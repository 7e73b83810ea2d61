// Comparisons of columns of kinds that never hold one value: numbers or booleans against
// times or durations, times against durations, naive times against zoned ones. pandas
// answers == and != for every row, and refuses <, <=, > and >= in the words of the array
// that decides.
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_KINDS_APART_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_KINDS_APART_H_

#include <memory>
#include <optional>
#include <string>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/type_fwd.h>

namespace zunabe {

// pandas' array class of a column of another kind than categorical, by its module path
// ("pandas.core.arrays.datetimes.DatetimeArray"; "numpy.ndarray" for a column that is not
// nullable), as pandas' comparison errors name it.
std::string PandasArrayClassPath(const arrow::DataType& type, bool nullable);

// The comparison `name` ("equal", "less", ...) of the column `left` with the column `right`
// where their kinds are apart:
// - == and !=: false (true for !=) in every row, as bool; as boolean where `left` is a
//   nullable number column, missing where either side is (pandas' masked arrays).
// - orderings: TypeError "Invalid comparison between dtype=<the times' dtype> and <the
//   other's array class>", or, for a nullable number column against naive times or a
//   nullable float column against durations, NumPy's "ufunc ... did not contain a loop".
// Two pairs compare values after all: a nullable integer or boolean column against durations
// (their counts, as masked arrays do), and a nullable number column ordered with zoned times
// (Python's operator on each pair present: TypeError "'<' not supported between instances of
// 'int' and 'Timestamp'" where a pair is, else missing rows). Nothing where the kinds are not
// apart.
arrow::Result<std::optional<std::shared_ptr<arrow::ChunkedArray>>> CompareKindsApart(
    const std::string& name, const std::shared_ptr<arrow::ChunkedArray>& left, bool left_nullable,
    const std::shared_ptr<arrow::ChunkedArray>& right, bool right_nullable);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_KINDS_APART_H_
