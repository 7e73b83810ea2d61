#include "velocane/backends/zuna/pandas/object_import.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/decimal.h>

#include "velocane/backends/zuna/table/object_column.h"

namespace py = pybind11;

namespace zunabe::internal {
namespace {

enum class Kind : uint8_t { kNone, kNA, kBool, kInt, kFloat, kComplex, kStr, kBytes, kTimestamp, kTimedelta, kDatetime,
                           kDecimal, kDecimalNaN };

// One member of the union: a kind of value, and for times the unit and zone.
struct Member {
  Kind kind;
  std::string unit;
  std::string zone;

  bool operator==(const Member& other) const {
    return kind == other.kind && unit == other.unit && zone == other.zone;
  }
};

// The Python objects the values are told apart by, looked up once per column.
struct Classes {
  py::object na = py::module_::import("pandas").attr("NA");
  py::object nat = py::module_::import("pandas").attr("NaT");
  py::object timestamp = py::module_::import("pandas").attr("Timestamp");
  py::object timedelta = py::module_::import("pandas").attr("Timedelta");
  py::object np_bool = py::module_::import("numpy").attr("bool_");
  py::object np_integer = py::module_::import("numpy").attr("integer");
  py::object np_floating = py::module_::import("numpy").attr("floating");
  py::object np_complex = py::module_::import("numpy").attr("complexfloating");
  py::object zone_text = py::module_::import("pyarrow").attr("lib").attr("tzinfo_to_string");
  py::object datetime = py::module_::import("datetime").attr("datetime");
  py::object np_generic = py::module_::import("numpy").attr("generic");
  py::object np_uint64 = py::module_::import("numpy").attr("uint64");
  py::object decimal = py::module_::import("decimal").attr("Decimal");
};

bool IsInstance(PyObject* value, const py::object& type) {
  const int is = PyObject_IsInstance(value, type.ptr());
  if (is < 0) throw py::error_already_set();
  return is == 1;
}

// The member of a time value: its unit, and its zone's text where it has one.
Member TimeMember(Kind kind, PyObject* value, const Classes& classes) {
  py::handle object(value);
  Member member{kind, object.attr("unit").cast<std::string>(), ""};
  if (kind == Kind::kTimestamp) {
    py::object zone = object.attr("tz");
    if (!zone.is_none()) member.zone = classes.zone_text(zone).cast<std::string>();
  }
  return member;
}

bool IsDecimalNaN(PyObject* value) {
  py::object is_nan = py::handle(value).attr("is_nan")();
  return is_nan.ptr() == Py_True;
}

// The member a value belongs to, or false for a value of a kind no member holds.
bool MemberOf(PyObject* value, const Classes& classes, Member* member) {
  if (value == Py_None) {
    *member = {Kind::kNone};
  } else if (PyBool_Check(value)) {
    *member = {Kind::kBool};
  } else if (PyLong_Check(value)) {
    *member = {Kind::kInt};
  } else if (PyFloat_Check(value)) {
    *member = {Kind::kFloat};
  } else if (PyComplex_Check(value)) {
    *member = {Kind::kComplex};
  } else if (PyUnicode_Check(value)) {
    *member = {Kind::kStr};
  } else if (PyBytes_Check(value)) {
    *member = {Kind::kBytes};
  } else if (value == classes.na.ptr()) {
    *member = {Kind::kNA};
  } else if (value == classes.nat.ptr()) {
    // NaT is a missing time of the naive nanosecond member.
    *member = {Kind::kTimestamp, "ns", ""};
  } else if (IsInstance(value, classes.timestamp)) {
    *member = TimeMember(Kind::kTimestamp, value, classes);
  } else if (IsInstance(value, classes.datetime)) {
    // Python's datetime (pandas keeps them where zoned times stand beside naive ones): a time
    // in microseconds that the export gives back as a datetime.
    py::object zone = py::handle(value).attr("tzinfo");
    *member = {Kind::kDatetime, "us", zone.is_none() ? "" : classes.zone_text(zone).cast<std::string>()};
  } else if (IsInstance(value, classes.timedelta)) {
    *member = TimeMember(Kind::kTimedelta, value, classes);
  } else if (IsInstance(value, classes.np_bool)) {
    *member = {Kind::kBool};
  } else if (IsInstance(value, classes.np_integer)) {
    *member = {Kind::kInt};
  } else if (IsInstance(value, classes.np_floating)) {
    *member = {Kind::kFloat};
  } else if (IsInstance(value, classes.np_complex)) {
    *member = {Kind::kComplex};
  } else if (IsInstance(value, classes.decimal)) {
    // (pandas takes a Decimal NaN for a missing value)
    *member = {IsDecimalNaN(value) ? Kind::kDecimalNaN : Kind::kDecimal};
  } else {
    return false;
  }
  return true;
}

const char* MemberName(const Member& member) {
  switch (member.kind) {
    case Kind::kNone: return "None";
    case Kind::kNA: return kNAMember;
    case Kind::kBool: return "bool";
    case Kind::kInt: return kIntMember;
    case Kind::kFloat: return "float";
    case Kind::kComplex: return kComplexMember;
    case Kind::kStr: return "str";
    case Kind::kBytes: return "bytes";
    case Kind::kTimestamp: return "Timestamp";
    case Kind::kTimedelta: return "Timedelta";
    case Kind::kDatetime: return kDatetimeMember;
    case Kind::kDecimal: return kDecimalMember;
    case Kind::kDecimalNaN: return kDecimalNaNMember;
  }
  return "";
}

bool IsNaNObject(PyObject* value) {
  const double v = PyFloat_AsDouble(value);
  if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return std::isnan(v);
}

arrow::TimeUnit::type UnitOf(const std::string& unit) {
  if (unit == "s") return arrow::TimeUnit::SECOND;
  if (unit == "ms") return arrow::TimeUnit::MILLI;
  if (unit == "us") return arrow::TimeUnit::MICRO;
  return arrow::TimeUnit::NANO;
}

// Whether a Python integer (a NumPy one included) fits int64.
bool FitsInt64(PyObject* value) {
  PyObject* index = PyNumber_Index(value);
  if (index == nullptr) throw py::error_already_set();
  int overflow = 0;
  PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  return overflow == 0;
}

// A Python integer (a NumPy one included) as a new reference to a Python int.
py::object AsPythonInt(PyObject* value) {
  PyObject* index = PyNumber_Index(value);
  if (index == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(index);
}

// The integer member: int64 when every value fits, else uint64 (none negative), else decimals
// of 38 digits.
arrow::Result<std::shared_ptr<arrow::Array>> IntMember(const std::vector<PyObject*>& values,
                                                       const std::vector<int64_t>& rows, int64_t length,
                                                       const std::string& label) {
  std::vector<py::object> ints;
  ints.reserve(rows.size());
  bool fits_int64 = true;
  bool fits_uint64 = true;
  for (int64_t row : rows) {
    ints.push_back(AsPythonInt(values[row]));
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(ints.back().ptr(), &overflow);
    if (overflow == 0) {
      fits_uint64 = fits_uint64 && value >= 0;  // (uint64 holds no negative value)
      continue;
    }
    fits_int64 = false;
    // Past uint64 too: 2**64 and more, or below int64.
    if (overflow < 0 || (PyLong_AsUnsignedLongLong(ints.back().ptr()) == static_cast<unsigned long long>(-1) &&
                         PyErr_Occurred() != nullptr)) {
      PyErr_Clear();
      fits_uint64 = false;
    }
  }
  auto fill = [&](auto& builder, auto&& append) -> arrow::Result<std::shared_ptr<arrow::Array>> {
    ARROW_RETURN_NOT_OK(builder.Reserve(length));
    size_t next = 0;
    for (int64_t row = 0; row < length; ++row) {
      if (next < rows.size() && rows[next] == row) {
        ARROW_RETURN_NOT_OK(append(builder, ints[next]));
        ++next;
      } else {
        ARROW_RETURN_NOT_OK(builder.AppendNull());
      }
    }
    return builder.Finish();
  };
  if (fits_int64) {
    arrow::Int64Builder builder;
    return fill(builder, [](arrow::Int64Builder& b, const py::object& v) {
      return b.Append(PyLong_AsLongLong(v.ptr()));
    });
  }
  if (fits_uint64) {
    arrow::UInt64Builder builder;
    return fill(builder, [](arrow::UInt64Builder& b, const py::object& v) {
      return b.Append(PyLong_AsUnsignedLongLong(v.ptr()));
    });
  }
  constexpr int32_t kDigits = 38;
  arrow::Decimal128Builder builder(arrow::decimal128(kDigits, 0));
  return fill(builder, [&](arrow::Decimal128Builder& b, const py::object& v) -> arrow::Status {
    const std::string text = py::str(v).cast<std::string>();
    const size_t digits = text.size() - (text[0] == '-' ? 1 : 0);
    if (digits > static_cast<size_t>(kDigits)) {
      return arrow::Status::NotImplemented("from_pandas: the object column ", label, " holds the integer ",
                                           text, ", of more than ", kDigits, " digits");
    }
    ARROW_ASSIGN_OR_RAISE(auto decimal, arrow::Decimal128::FromString(text));
    return b.Append(decimal);
  });
}

// The member array of `member` over all rows: its values at `rows`, null elsewhere.
arrow::Result<std::shared_ptr<arrow::Array>> MemberArray(const Member& member,
                                                         const std::vector<PyObject*>& values,
                                                         const std::vector<int64_t>& rows,
                                                         const std::string& label) {
  const auto length = static_cast<int64_t>(values.size());
  auto build = [&](auto& builder, auto&& append) -> arrow::Result<std::shared_ptr<arrow::Array>> {
    ARROW_RETURN_NOT_OK(builder.Reserve(length));
    size_t next = 0;
    for (int64_t row = 0; row < length; ++row) {
      if (next < rows.size() && rows[next] == row) {
        ARROW_RETURN_NOT_OK(append(builder, values[row]));
        ++next;
      } else {
        ARROW_RETURN_NOT_OK(builder.AppendNull());
      }
    }
    return builder.Finish();
  };
  switch (member.kind) {
    case Kind::kNone:
    case Kind::kNA:
    case Kind::kDecimalNaN:
      return arrow::MakeArrayOfNull(arrow::null(), length);
    case Kind::kInt:
      return IntMember(values, rows, length, label);
    case Kind::kBool: {
      arrow::BooleanBuilder builder;
      return build(builder, [](arrow::BooleanBuilder& b, PyObject* v) -> arrow::Status {
        const int truth = PyObject_IsTrue(v);
        if (truth < 0) throw py::error_already_set();
        return b.Append(truth == 1);
      });
    }
    case Kind::kFloat: {
      // NaN is the float member's missing value; the export gives NaN back for it.
      arrow::DoubleBuilder builder;
      return build(builder, [](arrow::DoubleBuilder& b, PyObject* v) -> arrow::Status {
        const double x = PyFloat_AsDouble(v);
        if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return std::isnan(x) ? b.AppendNull() : b.Append(x);
      });
    }
    case Kind::kComplex: {
      // (Arrow has no complex numbers: the real and the imaginary part)
      auto parts = std::make_shared<arrow::DoubleBuilder>();
      arrow::FixedSizeListBuilder builder(arrow::default_memory_pool(), parts, 2);
      return build(builder, [&](arrow::FixedSizeListBuilder& b, PyObject* v) -> arrow::Status {
        const Py_complex z = PyComplex_AsCComplex(v);
        if (z.real == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        ARROW_RETURN_NOT_OK(b.Append());
        ARROW_RETURN_NOT_OK(parts->Append(z.real));
        return parts->Append(z.imag);
      });
    }
    case Kind::kStr: {
      arrow::StringBuilder builder;
      return build(builder, [](arrow::StringBuilder& b, PyObject* v) -> arrow::Status {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(v, &size);
        if (text == nullptr) throw py::error_already_set();
        return b.Append(std::string_view(text, static_cast<size_t>(size)));
      });
    }
    case Kind::kDecimal: {
      // (pyarrow's decimals hold one scale and no NaN or infinity: the text holds each exactly)
      arrow::StringBuilder builder;
      return build(builder, [](arrow::StringBuilder& b, PyObject* v) -> arrow::Status {
        return b.Append(py::str(v).cast<std::string>());
      });
    }
    case Kind::kBytes: {
      arrow::BinaryBuilder builder;
      return build(builder, [](arrow::BinaryBuilder& b, PyObject* v) {
        return b.Append(std::string_view(PyBytes_AS_STRING(v), static_cast<size_t>(PyBytes_GET_SIZE(v))));
      });
    }
    case Kind::kTimestamp:
    case Kind::kTimedelta:
    case Kind::kDatetime: {
      const auto unit = UnitOf(member.unit);
      auto type = member.kind == Kind::kTimedelta ? arrow::duration(unit) : arrow::timestamp(unit, member.zone);
      py::object nat = py::module_::import("pandas").attr("NaT");
      py::object timestamp = py::module_::import("pandas").attr("Timestamp");
      // Times are int64 counts of their unit: built as int64, then given their type.
      arrow::Int64Builder builder;
      ARROW_ASSIGN_OR_RAISE(auto counts, build(builder, [&](arrow::Int64Builder& b, PyObject* v) {
        if (v == nat.ptr()) return b.AppendNull();
        py::object time = member.kind == Kind::kDatetime ? timestamp(py::handle(v)) : py::reinterpret_borrow<py::object>(v);
        return b.Append(time.attr("asm8").attr("view")("i8").cast<int64_t>());
      }));
      auto data = counts->data()->Copy();
      data->type = std::move(type);
      return arrow::MakeArray(std::move(data));
    }
  }
  return arrow::Status::Invalid("from_pandas: unknown member");
}

}  // namespace

arrow::Result<ObjectColumnImport> ImportObjectColumn(const py::handle& values, const std::string& label) {
  const Classes classes;
  py::array array = py::array::ensure(values, py::array::c_style);
  if (!array || array.ndim() != 1 || array.dtype().kind() != 'O') {
    return arrow::Status::Invalid("from_pandas: the values of ", label, " are not a flat object array");
  }
  auto* const* objects = static_cast<PyObject* const*>(array.data());
  const std::vector<PyObject*> rows(objects, objects + array.size());

  std::vector<Member> members;
  std::vector<int8_t> codes(rows.size());
  // The members that hold a value (not a missing one), and whether an integer is past int64.
  std::vector<bool> valued;
  bool big_integer = false;
  // Rows of each kind of missing value, and of float values.
  int64_t nones = 0, nans = 0, nas = 0, nats = 0, floats = 0;
  // Values of no member (lists, dicts, ...): pyarrow's column, beside the marker of its missing
  // values where they are of one kind.
  bool others = false;
  // The type of the numbers' and booleans' values while all are NumPy scalars of one type.
  PyTypeObject* numpy_type = nullptr;
  bool numpy_only = true;
  for (size_t row = 0; row < rows.size(); ++row) {
    Member member;
    if (!MemberOf(rows[row], classes, &member)) {
      others = true;
      continue;
    }
    bool missing = false;
    switch (member.kind) {
      case Kind::kNone: ++nones; missing = true; break;
      case Kind::kNA: ++nas; missing = true; break;
      case Kind::kFloat: missing = IsNaNObject(rows[row]); missing ? ++nans : ++floats; break;
      case Kind::kDecimalNaN: missing = true; break;
      case Kind::kStr: case Kind::kBytes: break;
      case Kind::kInt: big_integer = big_integer || !FitsInt64(rows[row]); break;
      case Kind::kTimestamp: missing = rows[row] == classes.nat.ptr(); nats += missing; break;
      default: break;
    }
    size_t code = 0;
    while (code < members.size() && !(members[code] == member)) ++code;
    if (code == members.size()) {
      if (members.size() == static_cast<size_t>(std::numeric_limits<int8_t>::max())) return ObjectColumnImport{};
      members.push_back(member);
      valued.push_back(false);
    }
    if (!missing) valued[code] = true;
    codes[row] = static_cast<int8_t>(code);
    if (!missing && numpy_only && (member.kind == Kind::kInt || member.kind == Kind::kFloat || member.kind == Kind::kBool)) {
      PyTypeObject* type = Py_TYPE(rows[row]);
      // (Python's own numbers are told apart by their exact type, without a lookup)
      const bool numpy = type != &PyLong_Type && type != &PyFloat_Type && type != &PyBool_Type &&
                         (type == numpy_type || IsInstance(rows[row], classes.np_generic));
      numpy_only = numpy && (numpy_type == nullptr || numpy_type == type);
      numpy_type = type;
    }
  }
  // Values of one kind with one kind of missing value (None, NaN, NA or NaT) are pyarrow's
  // column of that type, which the operations take as such; the column carries the marker, so
  // that the export gives back the values as they were. Missing values of several kinds (None
  // beside NaN) and None among floats (whose missing marker is NaN) stay as they were, as
  // pandas keeps them (and fails on them where Python does).
  const int missing_kinds = (nones > 0) + (nans > 0) + (nas > 0) + (nats > 0);
  if (others) {
    const bool one_kind = missing_kinds == 1 && floats == 0;
    return ObjectColumnImport{nullptr, !one_kind        ? MissingMarker::kOfType
                                       : nones > 0      ? MissingMarker::kNone
                                       : nans > 0       ? MissingMarker::kNaN
                                       : nas > 0        ? MissingMarker::kNA
                                                        : MissingMarker::kNaT};
  }
  const auto kinds = std::count(valued.begin(), valued.end(), true);
  const bool none_among_floats = nones > 0 && floats > 0;
  // (pyarrow converts no complex number, and converts decimals to one scale)
  const bool own_objects = std::any_of(members.begin(), members.end(), [](const Member& m) {
    return m.kind == Kind::kComplex || m.kind == Kind::kDecimal || m.kind == Kind::kDecimalNaN;
  });
  // (NumPy's uint64 scalars past int64 are pyarrow's uint64 column, as they are)
  const bool numpy_uint64 = numpy_only && numpy_type == reinterpret_cast<PyTypeObject*>(classes.np_uint64.ptr());
  if ((!big_integer || numpy_uint64) && !own_objects && kinds <= 1 && missing_kinds <= 1 && !none_among_floats) {
    ObjectColumnImport plain{nullptr, nones > 0 ? MissingMarker::kNone
                                      : nans > 0 ? MissingMarker::kNaN
                                      : nas > 0  ? MissingMarker::kNA
                                      : nats > 0 ? MissingMarker::kNaT
                                                 : MissingMarker::kOfType,
                            numpy_only && numpy_type != nullptr};
    // pyarrow cuts times to microseconds: times (and durations) are built here, in their unit.
    const auto timed = std::find(valued.begin(), valued.end(), true) - valued.begin();
    if (kinds == 1 && (members[static_cast<size_t>(timed)].kind == Kind::kTimestamp ||
                       members[static_cast<size_t>(timed)].kind == Kind::kTimedelta)) {
      std::vector<int64_t> time_rows;
      for (size_t row = 0; row < rows.size(); ++row) {
        if (codes[row] == static_cast<int8_t>(timed)) time_rows.push_back(static_cast<int64_t>(row));
      }
      ARROW_ASSIGN_OR_RAISE(auto times, MemberArray(members[static_cast<size_t>(timed)], rows, time_rows, label));
      plain.column = std::make_shared<arrow::ChunkedArray>(std::move(times));
    }
    return plain;
  }

  arrow::ArrayVector children;
  std::vector<std::string> names;
  std::vector<int8_t> type_codes;
  for (size_t code = 0; code < members.size(); ++code) {
    std::vector<int64_t> member_rows;
    for (size_t row = 0; row < rows.size(); ++row) {
      if (codes[row] == static_cast<int8_t>(code)) member_rows.push_back(static_cast<int64_t>(row));
    }
    ARROW_ASSIGN_OR_RAISE(auto child, MemberArray(members[code], rows, member_rows, label));
    children.push_back(std::move(child));
    names.push_back(MemberName(members[code]));
    type_codes.push_back(static_cast<int8_t>(code));
  }
  arrow::Int8Builder code_builder;
  ARROW_RETURN_NOT_OK(code_builder.AppendValues(codes));
  ARROW_ASSIGN_OR_RAISE(auto code_array, code_builder.Finish());
  ARROW_ASSIGN_OR_RAISE(auto mixed, arrow::SparseUnionArray::Make(*code_array, children, names, type_codes));
  return ObjectColumnImport{std::make_shared<arrow::ChunkedArray>(std::move(mixed)), MissingMarker::kOfType};
}

}  // namespace zunabe::internal
