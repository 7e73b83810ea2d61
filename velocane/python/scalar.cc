/*
 * Converts single values between Python and the core's `Scalar`. On the way in, the overloaded
 * constructor picks the kind through strict argument casters, while dates, durations and bytes
 * have factories of their own. On the way out, scalar_to_py branches on validity, then on the kind
 * and on whether a plain Python value is wanted. The pandas, NumPy and datetime objects are looked
 * up on first use and kept for the process. One cached pandas version flag decides in both
 * directions whether units other than nanoseconds are kept.
 */
#include "velocane/python/scalar.h"

#include <pybind11/gil_safe_call_once.h>

#include <cstring>
#include <limits>
#include <utility>

#include "velocane/backends/zuna/pandas/time_zones.h"
#include "velocane/python/exceptions.h"

namespace py = pybind11;
using namespace pybind11::literals;  // NOLINT

namespace velocane::python {
namespace {

// The constructor's argument kinds. Each accepts only the Python values of its kind, so that
// pybind11's second, converting pass cannot turn a value into another kind (a float into an
// integer, an integer too large for 64 bits into a truth value).
struct BoolArgument {
  bool value;
};
template <typename Int>
struct IntArgument {
  Int value;
};
struct FloatArgument {
  double value;
};

}  // namespace
}  // namespace velocane::python

namespace pybind11::detail {

// Python and NumPy booleans.
template <>
struct type_caster<velocane::python::BoolArgument> {
  // The macro declares a member `value` of the argument struct's type, which is why the number
  // itself is written to `value.value`.
  PYBIND11_TYPE_CASTER(velocane::python::BoolArgument, const_name("bool"));
  bool load(handle src, bool /*convert*/) {
    if (!src) return false;
    // Comparing type names recognises NumPy booleans without importing NumPy. NumPy 2 calls the
    // type numpy.bool, earlier releases numpy.bool_.
    const char* type_name = Py_TYPE(src.ptr())->tp_name;
    if (PyBool_Check(src.ptr()) == 0 && std::strcmp(type_name, "numpy.bool") != 0 &&
        std::strcmp(type_name, "numpy.bool_") != 0) {
      return false;
    }
    const int truth = PyObject_IsTrue(src.ptr());
    if (truth < 0) {
      // A caster reports refusal by returning false. A Python error left pending would disturb the
      // overloads tried next.
      PyErr_Clear();
      return false;
    }
    value.value = truth != 0;
    return true;
  }
};

// Integers (objects with __index__, not floats) within the range of Int.
template <typename Int>
struct type_caster<velocane::python::IntArgument<Int>> {
  PYBIND11_TYPE_CASTER(velocane::python::IntArgument<Int>, const_name("int"));
  bool load(handle src, bool /*convert*/) {
    // Python's True also has __index__ and would load as 1, so an overload for booleans has to be
    // registered ahead of one that uses this caster.
    if (!src || PyFloat_Check(src.ptr()) || PyIndex_Check(src.ptr()) == 0) return false;
    // PyNumber_Index returns a new reference, so it is taken over and not counted again.
    object index = reinterpret_steal<object>(PyNumber_Index(src.ptr()));
    if (!index) {
      PyErr_Clear();
      return false;
    }
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    // -1 is both a valid number and the error result, so it counts as a failure just when an
    // exception is pending. A value out of range, such as 2**63, sets `overflow` without raising.
    if (overflow != 0 || (number == -1 && PyErr_Occurred() != nullptr)) {
      PyErr_Clear();
      return false;
    }
    // Matters for types narrower than 64 bits: with int32_t, 2147483647 passes and 2147483648 is
    // refused.
    if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max()) return false;
    value.value = static_cast<Int>(number);
    return true;
  }
};

// Floats; in the converting pass also other numbers with __float__ that are not integers.
template <>
struct type_caster<velocane::python::FloatArgument> {
  PYBIND11_TYPE_CASTER(velocane::python::FloatArgument, const_name("float"));
  bool load(handle src, bool convert) {
    if (!src) return false;
    if (PyFloat_Check(src.ptr()) == 0) {
      PyNumberMethods* number = Py_TYPE(src.ptr())->tp_as_number;
      // A Decimal is refused in the first pass and loads in the converting one. Integers are
      // refused in both, so 2**70, which fits no integer overload, ends in a TypeError and not in
      // a rounded float.
      if (!convert || PyIndex_Check(src.ptr()) != 0 || number == nullptr || number->nb_float == nullptr) {
        return false;
      }
    }
    const double d = PyFloat_AsDouble(src.ptr());
    // -1.0 is a valid value as well as the error result, so the pending exception decides.
    if (d == -1.0 && PyErr_Occurred() != nullptr) {
      PyErr_Clear();
      return false;
    }
    value.value = d;
    return true;
  }
};

}  // namespace pybind11::detail

namespace velocane::python {
namespace {

// A module or attribute looked up once per process. A failed lookup stores nothing, so the
// next call tries again.
#define VELOCANE_CACHED_OBJECT(getter, expression)                                     \
  const py::object& getter() {                                                         \
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<py::object> storage;    \
    return storage.call_once_and_store_result([]() -> py::object { return expression; }) \
        .get_stored();                                                                 \
  }

// Nothing is imported until a getter is first called. Getters build on one another, so asking for
// the Timestamp class imports pandas if needed. pybind11 does not destroy the stored objects at
// exit, when the interpreter may already be gone.
VELOCANE_CACHED_OBJECT(Pandas, py::module_::import("pandas"))
VELOCANE_CACHED_OBJECT(NumPy, py::module_::import("numpy"))
VELOCANE_CACHED_OBJECT(DatetimeModule, py::module_::import("datetime"))
VELOCANE_CACHED_OBJECT(DatetimeClass, DatetimeModule().attr("datetime"))
VELOCANE_CACHED_OBJECT(Utc, DatetimeModule().attr("timezone").attr("utc"))
VELOCANE_CACHED_OBJECT(PandasTimestamp, Pandas().attr("Timestamp"))
VELOCANE_CACHED_OBJECT(PandasTimedelta, Pandas().attr("Timedelta"))

#undef VELOCANE_CACHED_OBJECT

py::object NumPyScalar(const char* type, py::object value) { return NumPy().attr(type)(std::move(value)); }

py::object NumPyNan() { return NumPy().attr("nan"); }

// The cast is unchecked: the caller must have matched `scalar.type()` to T first, as the switch
// below does.
template <typename T>
const T& As(const velocane::Scalar& scalar) {
  return static_cast<const T&>(scalar);
}

// For numbers and booleans, `python_native` chooses between a plain Python value and a NumPy
// scalar that keeps the width: an I8 of 5 becomes 5 or numpy.int8(5). The other kinds ignore the
// flag here.
py::object ValidScalarToPy(const velocane::Scalar& scalar) {
  using Type = velocane::Scalar::Type;
  switch (scalar.type()) {
    case Type::String:
      return DecodeUtf8(As<velocane::StringScalar>(scalar).value);
    case Type::I64:
      if (scalar.python_native) return py::int_(As<velocane::I64Scalar>(scalar).value);
      return NumPyScalar("int64", py::int_(As<velocane::I64Scalar>(scalar).value));
    case Type::I32:
      if (scalar.python_native) return py::int_(As<velocane::I32Scalar>(scalar).value);
      return NumPyScalar("int32", py::int_(As<velocane::I32Scalar>(scalar).value));
    case Type::I16:
      if (scalar.python_native) return py::int_(As<velocane::I16Scalar>(scalar).value);
      return NumPyScalar("int16", py::int_(As<velocane::I16Scalar>(scalar).value));
    case Type::I8:
      if (scalar.python_native) return py::int_(As<velocane::I8Scalar>(scalar).value);
      return NumPyScalar("int8", py::int_(As<velocane::I8Scalar>(scalar).value));
    case Type::UI64:
      if (scalar.python_native) return py::int_(As<velocane::UI64Scalar>(scalar).value);
      return NumPyScalar("uint64", py::int_(As<velocane::UI64Scalar>(scalar).value));
    case Type::UI32:
      if (scalar.python_native) return py::int_(As<velocane::UI32Scalar>(scalar).value);
      return NumPyScalar("uint32", py::int_(As<velocane::UI32Scalar>(scalar).value));
    case Type::UI16:
      if (scalar.python_native) return py::int_(As<velocane::UI16Scalar>(scalar).value);
      return NumPyScalar("uint16", py::int_(As<velocane::UI16Scalar>(scalar).value));
    case Type::UI8:
      if (scalar.python_native) return py::int_(As<velocane::UI8Scalar>(scalar).value);
      return NumPyScalar("uint8", py::int_(As<velocane::UI8Scalar>(scalar).value));
    case Type::F32:
      if (scalar.python_native) return py::float_(As<velocane::F32Scalar>(scalar).value);
      return NumPyScalar("float32", py::float_(As<velocane::F32Scalar>(scalar).value));
    case Type::F64:
      if (scalar.python_native) return py::float_(As<velocane::F64Scalar>(scalar).value);
      return NumPyScalar("float64", py::float_(As<velocane::F64Scalar>(scalar).value));
    case Type::Bool:
      if (scalar.python_native) return py::bool_(As<velocane::BoolScalar>(scalar).value);
      return NumPyScalar("bool_", py::bool_(As<velocane::BoolScalar>(scalar).value));
    case Type::Time64: {
      const auto& time = As<velocane::Time64Scalar>(scalar);
      return time64_value_to_py(time.value, velocane::Scalar::ToUnitStr(time.unit));
    }
    case Type::Timestamp: {
      const auto& timestamp = As<velocane::TimestampScalar>(scalar);
      py::object instant =
          PandasTimestamp()(timestamp.value, "unit"_a = velocane::Scalar::ToUnitStr(timestamp.unit));
      if (timestamp.timezone.empty()) return instant;
      // The count is an instant in UTC, so it is first marked as UTC and then converted.
      // Localising straight to the zone would take it for local time and shift the instant. Count
      // 0 in a zone two hours ahead reads 02:00 on 1970-01-01.
      return instant.attr("tz_localize")("UTC").attr("tz_convert")(
          zunabe::PandasZone(timestamp.timezone, timestamp.zoneinfo));
    }
    case Type::Duration: {
      const auto& duration = As<velocane::DurationScalar>(scalar);
      const std::string unit = velocane::Scalar::ToUnitStr(duration.unit);
      if (getPdVersionUnder2()) return PandasTimedelta()(duration.value, "unit"_a = unit);
      // (through NumPy's duration, so that a coarser unit keeps spans past the nanosecond range)
      return PandasTimedelta()(NumPy().attr("timedelta64")(duration.value, unit));
    }
    case Type::Binary: {
      const std::string& bytes = As<velocane::BinaryScalar>(scalar).value;
      // The length is passed along, so zero bytes inside the data are kept.
      return py::bytes(bytes.data(), bytes.size());
    }
    case Type::Date32:
      return date32_value_to_py(As<velocane::Date32Scalar>(scalar).value);
    case Type::Null:
      return py::none();
  }
  // The switch has no default, so a compiler can warn when a new kind lacks a case.
  throw std::runtime_error("scalar of unknown kind");
}

// Picks the missing-value marker. `python_native` is tested first, so a native timestamp gives NA
// and not NaT. Kinds without a case of their own, among them integers, booleans, dates and times
// of day, give NaN.
py::object InvalidScalarToPy(const velocane::Scalar& scalar) {
  using Type = velocane::Scalar::Type;
  if (scalar.python_native) return Pandas().attr("NA");
  switch (scalar.type()) {
    case Type::Timestamp:
    case Type::Duration:
      return Pandas().attr("NaT");
    case Type::Null:
    case Type::String:
    case Type::Binary:
      return py::none();
    default:
      return NumPyNan();
  }
}

// Steps shared by from_timestamp and from_timedelta: the count of `object` in its own unit
// (also beyond the nanosecond range, which a coarser unit reaches).
template <typename T>
std::shared_ptr<velocane::Scalar> FromPandasTemporal(py::handle object, const py::object& cls,
                                                     const char* refusal) {
  // NaT is an instance of neither pandas.Timestamp nor pandas.Timedelta, so it is refused here
  // with a TypeError.
  if (!py::isinstance(object, cls)) throw py::type_error(refusal);
  if (getPdVersionUnder2()) {
    // Before pandas 2 these objects count in nanoseconds throughout, so `value` needs no unit
    // lookup.
    return std::make_shared<T>(py::cast<int64_t>(object.attr("value")), velocane::Scalar::TimeUnit::NS);
  }
  const std::string unit = py::cast<std::string>(py::str(object.attr("unit")));
  // `asm8` is the NumPy value in the object's own unit, and viewing it as i8 reads the raw count.
  // Two seconds after the epoch in unit "s" gives 2, where `value` would give 2000000000.
  const int64_t count = py::cast<int64_t>(object.attr("asm8").attr("view")("i8"));
  return std::make_shared<T>(count, toUnit(unit));
}

}  // namespace

// Decoding is strict, so malformed bytes raise UnicodeDecodeError. The view needs no terminating
// zero, because its size is passed.
py::str DecodeUtf8(std::string_view bytes) {
  PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(text);
}

py::object scalar_to_py(const std::shared_ptr<velocane::Scalar>& scalar) {
  // Both lookups come before the null test, so a missing package raises here whatever the scalar
  // holds.
  Pandas();
  NumPy();
  if (scalar == nullptr) return py::none();
  return scalar->is_valid ? ValidScalarToPy(*scalar) : InvalidScalarToPy(*scalar);
}

// Adds the duration to the earliest datetime, which lies at midnight, and takes the time of day,
// because datetime.time has no addition. In seconds, 90061 leaves 3661 after the whole day and
// gives 01:01:01. Parts below a microsecond are dropped, since datetime.time cannot hold them.
py::object time64_value_to_py(int64_t value, const std::string& unit) {
  // Only the part below a day counts; taken here so that no count overflows the sum below. A
  // count before midnight is no time of day.
  const velocane::Scalar::TimeUnit time_unit = toUnit(unit);
  // This has to come before the remainder: `%` keeps the sign in C++, so -1 would stay -1 and the
  // sum would fall before the earliest datetime.
  if (value < 0) ThrowForErrorText(velocane::CheckTimeOfDay(value, time_unit).message());
  const int64_t below_a_day = value % velocane::DayCount(time_unit);
  py::object duration = PandasTimedelta()(below_a_day, "unit"_a = unit);
  return DatetimeClass().attr("min").attr("__add__")(duration).attr("time")();
}

// Counts days from 1970-01-01 and returns a datetime.date: 1 gives 1970-01-02 and -1 gives
// 1969-12-31.
py::object date32_value_to_py(int32_t days) {
  py::object duration = PandasTimedelta()(days, "unit"_a = "d");
  py::object epoch = DatetimeModule().attr("date")(1970, 1, 1);
  return epoch.attr("__add__")(duration);
}

// Does not raise: "s" and any text other than the three tested give seconds, so the caller must
// pass a known unit.
velocane::Scalar::TimeUnit toUnit(std::string_view unit) {
  if (unit == "ns") return velocane::Scalar::TimeUnit::NS;
  if (unit == "us") return velocane::Scalar::TimeUnit::US;
  if (unit == "ms") return velocane::Scalar::TimeUnit::MS;
  return velocane::Scalar::TimeUnit::S;
}

// The flag is read from Python once; changing it there after the first successful call has no
// effect here.
bool getPdVersionUnder2() {
  PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<bool> storage;
  return storage
      .call_once_and_store_result([] {
        // Importing the submodule by its full name also binds velocane.pandas.utils as attributes.
        py::object flag = py::module_::import("velocane.pandas.utils").attr("_pd_version_under2");
        return py::cast<bool>(flag);
      })
      .get_stored();
}

// NaT is a single object that does not compare equal to itself, so identity is the test to use.
bool is_nat(py::handle object) { return object.is(Pandas().attr("NaT")); }

std::shared_ptr<velocane::Scalar> from_datetime(py::handle object) {
  if (!py::isinstance(object, DatetimeClass())) throw py::type_error("obj is not datetime");
  // pandas makes NaT an instance of datetime, so it passes the class check above and must be
  // caught before its attributes are used.
  if (is_nat(object)) {
    return std::make_shared<velocane::TimestampScalar>(0, velocane::Scalar::TimeUnit::NS, false);
  }
  py::object tzinfo = object.attr("tzinfo");
  // An identity test: datetime.timezone.utc passes, while a zone object of another class is
  // refused even if it also stands for UTC.
  if (!tzinfo.is_none() && !tzinfo.is(Utc())) {
    throw py::type_error("datetime to scalar conversion is not supported for timezone-aware input");
  }
  py::object timestamp = PandasTimestamp()(object.attr("__str__")());
  // `value` is in nanoseconds whatever unit pandas chose while parsing the text, which fits the
  // fixed NS below.
  const int64_t value = py::cast<int64_t>(timestamp.attr("value"));
  return std::make_shared<velocane::TimestampScalar>(value, velocane::Scalar::TimeUnit::NS);
}

// A pandas.Timestamp is also a datetime, so from_datetime accepts it too, but stores nanoseconds.
// From pandas 2 on, this route keeps the object's own unit.
std::shared_ptr<velocane::Scalar> from_timestamp(py::handle object) {
  return FromPandasTemporal<velocane::TimestampScalar>(object, PandasTimestamp(), "obj is not pandas.Timestamp");
}

std::shared_ptr<velocane::Scalar> from_timedelta(py::handle object) {
  return FromPandasTemporal<velocane::DurationScalar>(object, PandasTimedelta(), "obj is not pandas.Timedelta");
}

std::shared_ptr<velocane::Scalar> from_bytes(const py::bytes& bytes) {
  return std::make_shared<velocane::BinaryScalar>(static_cast<std::string>(bytes));
}

// pybind11 tries the constructors in the order given, first without conversion and then with it.
// Booleans therefore stand ahead of integers: True becomes a Bool scalar, 5 an I64 and 5.0 an F64.
void BindScalar(py::module_& m) {
  using velocane::Scalar;
  py::class_<Scalar, std::shared_ptr<Scalar>>(m, "Scalar")
      .def(py::init([](py::none) { return Scalar::Null(); }))
      .def(py::init([](const std::string& text) -> std::shared_ptr<Scalar> {
        // pybind11's std::string argument also accepts bytes, so Scalar(b"x") is a string scalar;
        // `from_bytes` is the way to a binary one.
        return std::make_shared<velocane::StringScalar>(text);
      }))
      .def(py::init([](BoolArgument value) -> std::shared_ptr<Scalar> {
        return std::make_shared<velocane::BoolScalar>(value.value);
      }))
      .def(py::init([](IntArgument<int64_t> value) -> std::shared_ptr<Scalar> {
        return std::make_shared<velocane::I64Scalar>(value.value);
      }))
      .def(py::init([](IntArgument<int32_t> value) -> std::shared_ptr<Scalar> {
        return std::make_shared<velocane::I32Scalar>(value.value);
      }))
      .def(py::init([](FloatArgument value) -> std::shared_ptr<Scalar> {
        return std::make_shared<velocane::F64Scalar>(value.value);
      }))
      .def("__str__", [](const Scalar& scalar) { return DecodeUtf8(scalar.ToString()); })
      .def("to_pandas", [](const std::shared_ptr<Scalar>& scalar) { return scalar_to_py(scalar); })
      .def_static("from_datetime", [](py::object object) { return from_datetime(object); })
      .def_static("from_timestamp", [](py::object object) { return from_timestamp(object); })
      .def_static("from_timedelta", [](py::object object) { return from_timedelta(object); })
      .def_static("from_bytes", [](const py::bytes& bytes) { return from_bytes(bytes); });
}

}  // namespace velocane::python
