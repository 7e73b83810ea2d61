// A column of pandas' object dtype that holds values of several types (numbers beside texts,
// counts beside timestamps, booleans beside NaN): a sparse union with one member per value
// type. The export to pandas turns it into an object array of Python values, a missing member
// value into the frame's missing marker and a NaN of a float member into NaN; other
// operations refuse it.
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_OBJECT_COLUMN_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_OBJECT_COLUMN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/datum.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/table/column.h"

namespace zunabe {

// Members of an imported object column whose values need their name to be given back as
// pandas held them: pandas' NA (a null member), Python integers (int64, uint64, or decimals
// of scale 0 for integers past 64 bits) and Python datetimes.
inline constexpr char kNAMember[] = "NA";
inline constexpr char kIntMember[] = "int";
// Python's datetime.datetime values (a timestamp member), given back as datetimes.
inline constexpr char kDatetimeMember[] = "datetime";
// Python's complex numbers: each the list of its real and imaginary part.
inline constexpr char kComplexMember[] = "complex";
// Python's decimal.Decimal values: each its text, which gives back its digits and exponent.
inline constexpr char kDecimalMember[] = "Decimal";
// Decimal('NaN'), a missing value to pandas: a null member of its own.
inline constexpr char kDecimalNaNMember[] = "Decimal NaN";

// Row i of `others` (a scalar, or a column as long as `values`) where `take_other` is true, of
// `values` elsewhere; a missing mask entry takes `values`. `names`: the two members' names,
// where the export needs them (kIntMember for decimals that are Python integers).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MixedValues(
    const std::shared_ptr<arrow::ChunkedArray>& values, const arrow::Datum& take_other,
    const arrow::Datum& others, const std::vector<std::string>& names = {});

// Row i of members[codes[i]]; every member is as long as `codes`.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MixedRows(
    const std::vector<std::shared_ptr<arrow::Array>>& members, const std::vector<int8_t>& codes);

// `values` as an object column with NaN where a value is missing, as pandas holds booleans
// that a difference leaves missing. With `as_nan` (booleans, as long as `values`) only the rows
// it marks are NaN and the other missing values None, as pandas explodes an empty list against
// a missing list or element.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MissingAsNaN(
    const std::shared_ptr<arrow::ChunkedArray>& values,
    const std::shared_ptr<arrow::ChunkedArray>& as_nan = nullptr);

// The columns as object columns of one union type, a member per distinct value type in order
// of first appearance (the members of a mixed column each count as one), so that they stack
// into pandas' object column of their values. An integer column with missing values enters as
// float64, the dtype pandas gives it. `markers[i]`, where given, marks the missing values of a
// plain column i (None, NaN, NA or NaT: a member of their own), which keep it in the union.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> AsOneMixedType(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const std::vector<MissingMarker>& markers = {});

// A mixed column whose rows of member `member` that hold a missing value are `marker`'s missing
// value (a member of their own), as a plain column's marked missing values stay among mixed
// values; the column itself for kOfType.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MarkMissingOfMember(
    const std::shared_ptr<arrow::ChunkedArray>& mixed, int member, MissingMarker marker);

// The rows of a mixed column at `positions` (int64, a missing position a missing row: NaN, as
// pandas fills the rows a merge or a reindexing adds).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> TakeMixedRows(const std::shared_ptr<arrow::ChunkedArray>& mixed,
                                                                  const std::shared_ptr<arrow::ChunkedArray>& positions);

bool IsMixedValues(const arrow::DataType& type);

// A mixed column of numbers only (integers and floats of at most 64 bits; None or NaN for a
// missing value) as float64, as pandas infers the dtype of such objects; nullptr where another
// value (a boolean, a text, pandas' NA, ...) is among them.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MixedNumbersAsFloat64(const arrow::ChunkedArray& mixed);

// The member a plain column's values take in a mixed column, named as the import of pandas'
// object columns names them.
std::string MemberNameOf(const arrow::DataType& type);

// Whether pandas holds the values as Python objects that it answers value by value: mixed
// values, and bytes (pandas has no dtype of its own for them).
bool HoldsPythonObjects(const arrow::DataType& type);

// Per row of a mixed column, the member that holds a missing value (-1 where the row holds a
// value), so that keys tell None, NaN, NA and NaT apart as Python's objects do.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MissingMembers(const arrow::ChunkedArray& column);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_OBJECT_COLUMN_H_
