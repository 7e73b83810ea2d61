// Scalars between Python and the system: the Python class `Scalar` and the conversions behind
// it.
//
// `scalar_to_py` gives the objects that pandas gives for one element of a column: NumPy scalars
// for numbers, pandas Timestamp, Timedelta and NaT for instants and durations, `datetime.time`
// and `datetime.date` for times of day and dates, NumPy nan or None for missing values. The
// Python modules involved are imported on first use and kept for the life of the process.
// Every function here is called with the interpreter lock held.
#ifndef VELOCANE_PYTHON_SCALAR_H_
#define VELOCANE_PYTHON_SCALAR_H_

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "velocane/lib/scalar.h"

namespace velocane::python {

// A new Python object for `scalar` (never null).
pybind11::object scalar_to_py(const std::shared_ptr<velocane::Scalar>& scalar);

// The time of day `value` units after midnight (a day or more keeps only its part below a day).
pybind11::object time64_value_to_py(int64_t value, const std::string& unit);
// The date `days` days after 1970-01-01.
pybind11::object date32_value_to_py(int32_t days);

// "ns", "us", "ms"; any other text is seconds.
velocane::Scalar::TimeUnit toUnit(std::string_view unit);

// velocane.pandas.utils._pd_version_under2 of the Python layer, read once.
bool getPdVersionUnder2();

// Whether `object` is pandas' NaT itself.
bool is_nat(pybind11::handle object);

// A Timestamp scalar in ns from a naive or UTC `datetime.datetime` (NaT gives an invalid one).
std::shared_ptr<velocane::Scalar> from_datetime(pybind11::handle object);
// A Timestamp scalar in the unit of a pandas Timestamp.
std::shared_ptr<velocane::Scalar> from_timestamp(pybind11::handle object);
// A Duration scalar in the unit of a pandas Timedelta.
std::shared_ptr<velocane::Scalar> from_timedelta(pybind11::handle object);
// A Binary scalar holding a copy of the bytes.
std::shared_ptr<velocane::Scalar> from_bytes(const pybind11::bytes& bytes);

// A Python str decoded from UTF-8 bytes; a decoding error is raised as the Python error.
pybind11::str DecodeUtf8(std::string_view bytes);

// Defines the class `Scalar` on `m`.
void BindScalar(pybind11::module_& m);

}  // namespace velocane::python

#endif  // VELOCANE_PYTHON_SCALAR_H_
