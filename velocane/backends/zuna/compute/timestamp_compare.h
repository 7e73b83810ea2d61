// A timestamp column against a timestamp scalar as pandas compares them: the exact instants
// whatever the two units (a scalar finer than the column or beyond its range is no value of
// it, and orders by where it falls), and a zoned with a naive one never equal, never ordered.
#ifndef VELOCANE_BACKENDS_ZUNA_COMPUTE_TIMESTAMP_COMPARE_H_
#define VELOCANE_BACKENDS_ZUNA_COMPUTE_TIMESTAMP_COMPARE_H_

#include <optional>
#include <string>

#include <arrow/datum.h>
#include <arrow/result.h>

namespace zunabe {

// `name` is a comparison function ("equal", "less", ...). The answer holds missing rows where
// the column does; nothing where the pair is not a timestamp column and a valid timestamp
// scalar. Ordering a zoned with a naive timestamp is pandas' TypeError.
arrow::Result<std::optional<arrow::Datum>> CompareTimestampScalar(const std::string& name,
                                                                  const arrow::Datum& column,
                                                                  const arrow::Datum& scalar);

// `name` as above, between a zoned and a naive timestamp where either side is a column or the
// scalar is missing: never equal (missing rows included); ordering two columns is pandas'
// TypeError, and a missing scalar orders with nothing. Nothing for any other pair.
arrow::Result<std::optional<arrow::Datum>> CompareZonedWithNaive(const std::string& name,
                                                                 const arrow::Datum& left,
                                                                 const arrow::Datum& right);

// `name` between two timestamp columns (or two duration columns) of two units, exactly, as
// pandas compares them: a value of the finer unit falls between two values of the coarser one,
// so that values beyond the finer unit's range compare too. Nothing for any other pair.
arrow::Result<std::optional<arrow::Datum>> CompareAcrossUnits(const std::string& name, const arrow::Datum& left,
                                                             const arrow::Datum& right);

// `value` in the zone of `other` where both are zoned timestamps of two zones (the same
// instants: pandas compares zoned times by their instants); otherwise `value` as it is.
arrow::Result<arrow::Datum> InZoneOf(arrow::Datum value, const arrow::Datum& other);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_COMPUTE_TIMESTAMP_COMPARE_H_
