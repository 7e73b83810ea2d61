/*
 * Runs column operations in pandas itself: a callback receives the operand as a Series, calls a
 * Python method on it, and its answer becomes the resulting column. The OnPandasSeries helpers
 * make that round trip, so the functions here differ mainly in the call they make and in how they
 * turn scalars into Python values. Scalars are converted inside the callbacks, so an exception
 * from a conversion takes the same road as one from the method. Python work outside a callback, as
 * in ObjectArrayText and the column form of PandasIsIn, has to catch its own exceptions.
 */
#include "velocane/backends/zuna/pandas/pandas_series_calls.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <pybind11/pybind11.h>

#include "velocane/backends/zuna/pandas/python_error.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"

namespace py = pybind11;

namespace zunabe::internal {
namespace {

// These two types have classes of their own in pandas and share NaT as their missing value, so the
// conversions below branch on them; dates and times of day count as ordinary values here.
bool IsPandasTime(arrow::Type::type id) { return id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION; }

// A fill as pandas holds it: a time or a duration as pandas' Timestamp or Timedelta (NaT where
// missing), else the Python value.
py::object PandasFillValue(const std::shared_ptr<arrow::Scalar>& value) {
  if (!IsPandasTime(value->type->id())) return PythonValueOf(value);
  py::module_ pandas = py::module_::import("pandas");
  // NaT stands for a missing timestamp and a missing duration alike, so validity is tested before
  // the class is chosen.
  if (!value->is_valid) return pandas.attr("NaT");
  return pandas.attr(value->type->id() == arrow::Type::TIMESTAMP ? "Timestamp" : "Timedelta")(PythonValueOf(value));
}

// An operand as pandas holds it: a time or duration as its Timestamp or Timedelta (in its unit,
// in its zone); another value as pyarrow gives it.
py::object PandasOperandOf(const std::shared_ptr<arrow::Scalar>& scalar) {
  const auto id = scalar->type->id();
  if (!IsPandasTime(id)) return PythonValueOf(scalar);
  // Both types carry an arrow::TimeUnit, but each has its own unit() accessor, hence the cast to
  // the matching type.
  const auto unit = id == arrow::Type::TIMESTAMP ? static_cast<const arrow::TimestampType&>(*scalar->type).unit()
                                                 : static_cast<const arrow::DurationType&>(*scalar->type).unit();
  // Indexed by arrow::TimeUnit, which counts from SECOND = 0 to NANO = 3; the order of the names
  // must follow that enum.
  static const char* kUnits[] = {"s", "ms", "us", "ns"};
  const char* unit_name = kUnits[static_cast<int>(unit)];
  py::module_ pandas = py::module_::import("pandas");
  if (id == arrow::Type::DURATION) {
    // The raw count goes to pandas with its unit, without a detour through a Python timedelta,
    // which holds no nanoseconds: 1500 with "ms" is 1.5 seconds.
    const int64_t count = static_cast<const arrow::DurationScalar&>(*scalar).value;
    return pandas.attr("Timedelta")(count, py::arg("unit") = unit_name);
  }
  const int64_t count = static_cast<const arrow::TimestampScalar&>(*scalar).value;
  py::object stamp = pandas.attr("Timestamp")(count, py::arg("unit") = unit_name);
  const auto& zone = static_cast<const arrow::TimestampType&>(*scalar->type).timezone();
  // Arrow counts zoned times from the epoch in UTC, so the naive stamp is first declared UTC and
  // then moved to its zone. Localizing it straight to the zone would read the count as a wall
  // clock: a count of 0 in a zone at +02:00 must show 02:00, not 00:00.
  if (!zone.empty()) stamp = stamp.attr("tz_localize")("UTC").attr("tz_convert")(zone);
  return stamp;
}

// The plain form leaves the switch and shares the final return, which also answers a value outside
// the enum.
py::object PandasScalar(const std::shared_ptr<arrow::Scalar>& value, PandasScalarForm form) {
  switch (form) {
    case PandasScalarForm::kFillValue:
      return PandasFillValue(value);
    case PandasScalarForm::kOperand:
      return PandasOperandOf(value);
    case PandasScalarForm::kPyArrowValue:
      break;
  }
  return PythonValueOf(value);
}

// A missing value to find or to write, as PandasReplace takes it.
py::object MissingOf(const arrow::DataType& type, bool to_find) {
  if (IsPandasTime(type.id())) return py::module_::import("pandas").attr("NaT");
  return to_find ? py::object(py::float_(std::numeric_limits<double>::quiet_NaN())) : py::object(py::none());
}

// pandas' categories of values of several types have no column here: refused with a
// NotImplementedError (`refusal`) rather than imported as one type. With `mixed_only`, only
// categories pandas infers as mixed (numbers beside booleans or texts, say) are refused.
void CheckCategoriesOfOneType(const py::object& series, const char* refusal, bool mixed_only = false) {
  // An answer that is no categorical passes at once, so callers can hand over whatever pandas
  // returned.
  if (std::string(py::str(series.attr("dtype").attr("name"))) != "category") return;
  const py::object categories = series.attr("cat").attr("categories");
  // Categories with a dtype of their own, such as int64 or datetime64, are of one type already;
  // object categories need a look at their values.
  if (std::string(py::str(categories.attr("dtype"))) != "object") return;
  const py::object infer = py::module_::import("pandas").attr("api").attr("types").attr("infer_dtype");
  const std::string kind = py::str(infer(categories, py::arg("skipna") = true));
  // The strict form lets only texts or an empty set of categories through. With `mixed_only`, the
  // kinds whose name starts with "mixed" are refused: categories 1 and "a" infer as
  // "mixed-integer" and fail both ways, while Python dates infer as "date" and fail only the
  // strict form.
  if (kind == "string" || kind == "empty" || (mixed_only && kind.rfind("mixed", 0) != 0)) return;
  PyErr_SetString(PyExc_NotImplementedError, refusal);
  // error_already_set takes over the Python error set just above, so the two statements belong
  // together.
  throw py::error_already_set();
}

// Validity is settled here because PandasOperandOf reads a time's count without looking at
// is_valid. `to_find` matters for nulls that are not times: NaN when searching, None when writing.
py::object PandasValueOf(const std::shared_ptr<arrow::Scalar>& scalar, bool to_find) {
  return scalar->is_valid ? PandasOperandOf(scalar) : MissingOf(*scalar->type, to_find);
}

// `call()`, an exception of pyarrow's raised again as its builtin class with its text (pandas
// lets pyarrow's ArrowInvalid, a ValueError, through), a builtin one without its frames.
py::object WithPyArrowErrorsBuiltin(const std::function<py::object()>& call) {
  try {
    return call();
  } catch (py::error_already_set& error) {
    // pyarrow's exception classes derive from ArrowException, most of them from a builtin class as
    // well, so this base has to be tested before the builtin ones.
    const py::object arrow_error = py::module_::import("pyarrow.lib").attr("ArrowException");
    if (!error.matches(arrow_error)) {
      // (a builtin one raised inside pyarrow, without pyarrow's frames)
      const py::object kind = error.type();
      // An exception class defined outside builtins, such as one of pandas' own, goes on
      // unchanged.
      if (std::string(py::str(kind.attr("__module__"))) != "builtins") throw;
      const std::string text = py::str(error.value());
      // The new exception is built from class and text alone, which is what drops the old
      // traceback.
      PyErr_SetString(kind.ptr(), text.c_str());
      throw py::error_already_set();
    }
    // The first builtin base that matches gives the new class: ArrowInvalid matches ValueError,
    // ArrowKeyError matches KeyError. A pyarrow exception with none of these bases is rethrown as
    // it is.
    for (PyObject* builtin : {PyExc_ValueError, PyExc_TypeError, PyExc_NotImplementedError, PyExc_IndexError,
                              PyExc_KeyError, PyExc_MemoryError}) {
      if (!error.matches(builtin)) continue;
      const std::string text = py::str(error.value());
      PyErr_SetString(builtin, text.c_str());
      throw py::error_already_set();
    }
    throw;
  }
}

}  // namespace

arrow::Result<std::shared_ptr<Column>> PandasReplace(const std::shared_ptr<Column>& column,
                                                     const std::shared_ptr<arrow::Scalar>& to_replace,
                                                     const std::shared_ptr<arrow::Scalar>& value, bool regex) {
  return OnPandasSeries(column, [&](const py::object& series) {
    py::object warnings = py::module_::import("warnings");
    py::object silenced = warnings.attr("catch_warnings")();
    // The context manager is entered by hand, as C++ has no with statement, so both the failing
    // and the normal path must call __exit__. Without it the ignore filter set below would stay in
    // force for the whole process.
    silenced.attr("__enter__")();
    py::object answer;
    try {
      warnings.attr("simplefilter")("ignore", py::module_::import("builtins").attr("FutureWarning"));
      // A null is written differently on the two sides: the value to find becomes NaN, the value
      // to write None, and both become NaT for times.
      answer = series.attr("replace")(PandasValueOf(to_replace, true), PandasValueOf(value, false),
                                      py::arg("regex") = regex);
    } catch (py::error_already_set&) {
      silenced.attr("__exit__")(py::none(), py::none(), py::none());
      throw;
    }
    silenced.attr("__exit__")(py::none(), py::none(), py::none());
    // The check comes after the filters are restored, so its exception needs no clean-up of its
    // own.
    CheckCategoriesOfOneType(answer,
                             "replace.scalar is not supported where it makes categories of values of several types");
    return answer;
  });
}

arrow::Result<std::shared_ptr<Column>> PandasMap(const std::shared_ptr<Column>& column,
                                                 const std::shared_ptr<Column>& keys,
                                                 const std::shared_ptr<Column>& values) {
  return OnPandasSeriesAndMapping(column, keys, values, [](const py::object& series, const py::object& mapping) {
    py::object answer = series.attr("map")(mapping);
    // Mapping a categorical can give a categorical of the mapped values: 1 to 10 and 2 to "x"
    // would make the categories 10 and "x", which are refused here.
    CheckCategoriesOfOneType(answer, "column_dict_map is not supported where it makes categories of values of several types");
    return answer;
  });
}

// The method is looked up by name at run time, so a name the Series lacks appears as a Python
// AttributeError, not as a compile error.
arrow::Result<std::shared_ptr<Column>> PandasSeriesCall(const std::shared_ptr<Column>& column,
                                                        const std::string& method) {
  return OnPandasSeries(column, [&](const py::object& series) { return series.attr(method.c_str())(); });
}

arrow::Result<std::shared_ptr<Column>> PandasAstypeCategory(const std::shared_ptr<Column>& column,
                                                            const std::string& refusal) {
  return OnPandasSeries(column, [&](const py::object& series) {
    py::object categorical = series.attr("astype")("category");
    // `mixed_only` lets object categories of one kind through, Python dates for instance, which
    // the strict check after replace and map would refuse.
    CheckCategoriesOfOneType(categorical, refusal.c_str(), /*mixed_only=*/true);
    return categorical;
  });
}

arrow::Result<std::shared_ptr<Column>> PandasSeriesCall(const std::shared_ptr<Column>& column,
                                                        const std::string& method, int64_t count) {
  return OnPandasSeries(column, [&](const py::object& series) { return series.attr(method.c_str())(count); });
}

arrow::Result<std::shared_ptr<Column>> PandasSeriesCall(const std::shared_ptr<Column>& column,
                                                        const std::string& method, const std::string& text) {
  return OnPandasSeries(column, [&](const py::object& series) { return series.attr(method.c_str())(text); });
}

arrow::Result<std::shared_ptr<Column>> PandasSeriesCall(const std::shared_ptr<Column>& column,
                                                        const std::string& method,
                                                        const std::shared_ptr<arrow::Scalar>& value,
                                                        PandasScalarForm form) {
  return OnPandasSeries(column, [&](const py::object& series) {
    // The conversion runs inside the callback because it makes Python objects and may raise, as
    // for a zone name pandas doesn't know.
    return series.attr(method.c_str())(PandasScalar(value, form));
  });
}

arrow::Result<std::shared_ptr<Column>> PandasSeriesPairCall(const std::shared_ptr<Column>& left,
                                                            const std::shared_ptr<Column>& right,
                                                            const std::string& method) {
  return OnPandasSeriesPair(left, right, [&](const py::object& a, const py::object& b) {
    return a.attr(method.c_str())(b);
  });
}

arrow::Result<std::shared_ptr<Column>> PandasIsIn(const std::shared_ptr<Column>& column,
                                                  const std::vector<PandasListValue>& values) {
  return OnPandasSeries(column, [&](const py::object& series) {
    py::list list;
    for (const auto& value : values) {
      // `value` is read only when no missing marker is named, so an entry with a marker may leave
      // it empty. The markers stay distinct because isin on object values can tell None, NaN and
      // NaT apart.
      if (value.missing == nullptr) {
        list.append(PandasOperandOf(value.value));
      } else if (std::string(value.missing) == "None") {
        list.append(py::none());
      } else if (std::string(value.missing) == "nan") {
        list.append(py::float_(std::numeric_limits<double>::quiet_NaN()));
      } else {
        // Other names are taken as attributes of the pandas module, which covers NaT and NA; an
        // unknown name raises AttributeError.
        list.append(py::module_::import("pandas").attr(value.missing));
      }
    }
    return WithPyArrowErrorsBuiltin([&] { return series.attr("isin")(list); });
  });
}

arrow::Result<std::shared_ptr<Column>> PandasIsIn(const std::shared_ptr<Column>& column,
                                                  const std::shared_ptr<Column>& set) {
  py::object other;
  try {
    ARROW_ASSIGN_OR_RAISE(py::object frame, to_pandas_columns({set}));
    // This is `frame.iloc[:, 0]`: the column is taken by position, so its label doesn't matter,
    // and the full slice yields a Series rather than a frame.
    other = frame.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()), 0)];
  } catch (const py::error_already_set& error) {
    // The set is converted before OnPandasSeries is entered, so an exception here has to be turned
    // into a status by hand.
    return CapturePythonErrorAsStatus(error);
  }
  return OnPandasSeries(column, [&](const py::object& series) {
    return WithPyArrowErrorsBuiltin([&] { return series.attr("isin")(other); });
  });
}

arrow::Result<std::shared_ptr<Column>> PandasWhere(const std::shared_ptr<Column>& values,
                                                   const std::shared_ptr<Column>& condition,
                                                   const std::shared_ptr<arrow::Scalar>& other) {
  return OnPandasSeriesPair(values, condition, [&](const py::object& series, const py::object& cond) {
    // A null `other` goes in as NaT for a time and None otherwise; a valid time keeps its unit and
    // zone.
    return series.attr("where")(cond, PandasValueOf(other, false));
  });
}

arrow::Result<std::shared_ptr<Column>> PandasWhere(const std::shared_ptr<Column>& values,
                                                   const std::shared_ptr<Column>& condition,
                                                   const std::shared_ptr<Column>& other) {
  return OnPandasSeriesTriple(values, condition, other,
                              [](const py::object& series, const py::object& cond, const py::object& taken) {
                                return series.attr("where")(cond, taken);
                              });
}

arrow::Result<std::shared_ptr<Column>> PandasSetWhereNot(const std::shared_ptr<Column>& values,
                                                         const std::shared_ptr<Column>& keep,
                                                         const std::shared_ptr<arrow::Scalar>& other) {
  return OnPandasSeriesPair(values, keep, [&](const py::object& series, const py::object& kept) {
    // The assignment below works in place, so it is made on a copy and leaves the Series handed in
    // unchanged.
    py::object written = series.attr("copy")();
    // `keep` marks the rows to leave alone, hence the inversion: with keep true, false, true only
    // the middle row is written.
    written.attr("loc").attr("__setitem__")(kept.attr("__invert__")(), PandasValueOf(other, false));
    return written;
  });
}

arrow::Result<std::shared_ptr<Column>> PandasWallClocks(const std::shared_ptr<Column>& column) {
  return OnPandasSeries(column, [](const py::object& series) {
    // Localizing to None drops the zone and keeps the local reading: 12:00+02:00 becomes 12:00,
    // where tz_convert(None) would give 10:00.
    return series.attr("dt").attr("tz_localize")(py::none());
  });
}

arrow::Result<std::shared_ptr<Column>> PandasFloats(const std::shared_ptr<Column>& column) {
  return OnPandasSeries(column, [](const py::object& series) {
    const py::object floats =
        series.attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = py::float_(NAN));
    // to_numpy returns a bare array, so it is wrapped in a Series again, with a default index.
    return py::module_::import("pandas").attr("Series")(floats);
  });
}

arrow::Result<std::string> ObjectArrayText(const std::vector<std::optional<std::string_view>>& texts, bool series,
                                           bool missing_as_zero) {
  // No OnPandasSeries helper is involved here, so the lock is taken directly. It is declared
  // outside the try block so that it is still held while the handler reads and releases the Python
  // error.
  py::gil_scoped_acquire gil;
  try {
    py::list items;
    for (const auto& text : texts) {
      if (text.has_value()) {
        items.append(py::str(text->data(), text->size()));
      } else if (missing_as_zero) {
        items.append(py::int_(0));
      } else {
        items.append(py::float_(std::numeric_limits<double>::quiet_NaN()));
      }
    }
    // The object dtype keeps texts and numbers apart. Left to itself, NumPy would turn "a" beside
    // NaN into two strings and print the missing one in quotes.
    py::object array = py::module_::import("numpy").attr("array")(items, py::arg("dtype") = "object");
    // Three texts become an array of shape (1, 3), whose text has the second pair of brackets:
    // [['a' 'b' 'c']] rather than ['a' 'b' 'c'].
    if (!series) array = array.attr("reshape")(1, -1);
    return std::string(py::str(array));
  } catch (const py::error_already_set& error) {
    return arrow::Status::Invalid("TypeError: ", error.what());
  }
}

}  // namespace zunabe::internal
