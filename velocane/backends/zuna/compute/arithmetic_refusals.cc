/*
 * Decides whether an arithmetic operator must fail with a pandas-style TypeError because times,
 * durations, categoricals or NaT take part, and words that error. `RefuseTimeArithmetic` splits
 * the operator name into a stem and a reflected flag, sorts both operand types into coarse kinds,
 * and runs through its cases in a fixed order, where the first match decides. An OK status means
 * only that no refusal applies; nothing is computed here. `ZonedTimesWithNumbersOfNoRows`
 * recognises the one empty case whose refusal would need a first row to word. Apart from types,
 * the code looks at a scalar's validity, at row counts and at the first row of zoned times.
 */
#include "velocane/backends/zuna/compute/arithmetic_refusals.h"

#include <string_view>

#include <arrow/api.h>

#include "zuna/src/zuna/common/pandas_dtype.h"

namespace zunabe {
namespace {

// Units and time zones are lost in this sorting, so helpers that need them take the Arrow type as
// well.
enum class Kind { kInteger, kFloat, kBool, kNone, kText, kTimestamp, kDuration, kCategorical, kOther };

// Dates, decimals and binary values match none of the tests and end as `kOther`.
Kind KindOf(const arrow::DataType& type) {
  const auto id = type.id();
  if (arrow::is_integer(id)) return Kind::kInteger;
  if (arrow::is_floating(id)) return Kind::kFloat;
  if (id == arrow::Type::BOOL) return Kind::kBool;
  if (id == arrow::Type::NA) return Kind::kNone;
  if (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING) return Kind::kText;
  if (id == arrow::Type::TIMESTAMP) return Kind::kTimestamp;
  if (id == arrow::Type::DURATION) return Kind::kDuration;
  if (id == arrow::Type::DICTIONARY) return Kind::kCategorical;
  return Kind::kOther;
}

// Python's name of a scalar's type, or pandas' name of a column's array.
std::string NameOf(Kind kind, bool scalar) {
  switch (kind) {
    case Kind::kInteger: return scalar ? "int" : "ndarray";
    case Kind::kFloat: return scalar ? "float" : "ndarray";
    case Kind::kBool: return scalar ? "bool" : "ndarray";
    case Kind::kNone: return "NoneType";
    case Kind::kText: return scalar ? "str" : "ndarray";
    case Kind::kTimestamp: return scalar ? "Timestamp" : "DatetimeArray";
    case Kind::kDuration: return scalar ? "Timedelta" : "TimedeltaArray";
    case Kind::kCategorical: return "Categorical";
    case Kind::kOther: return "object";
  }
  return "object";
}

// The operator without its reflection: "add", "sub", "mul", "truediv", "floordiv", "mod", "pow".
std::string Stem(std::string_view name) {
  // The reflection mark goes first, then everything from the hyphen: "rsubtract" gives "sub" and
  // "rfloordiv-unsafe" gives "floordiv". A leading r is always read as the mark, so no operator
  // may have a name of its own that starts with r.
  if (name.starts_with('r')) name.remove_prefix(1);
  name = name.substr(0, name.find('-'));
  if (name == "subtract") return "sub";
  if (name == "multiply") return "mul";
  if (name == "divide" || name == "truediv") return "truediv";
  if (name == "modulo") return "mod";
  if (name == "power") return "pow";
  return std::string(name);
}

// Any stem not listed is worded as a power, so a new operator needs a line here and in
// `NumpyName`.
std::string Symbol(const std::string& stem) {
  if (stem == "add") return "+";
  if (stem == "sub") return "-";
  if (stem == "mul") return "*";
  if (stem == "truediv") return "/";
  if (stem == "floordiv") return "//";
  if (stem == "mod") return "%";
  return "** or pow()";
}

std::string NumpyName(const std::string& stem) {
  if (stem == "add") return "add";
  if (stem == "sub") return "subtract";
  if (stem == "mul") return "multiply";
  if (stem == "truediv") return "divide";
  if (stem == "floordiv") return "floor_divide";
  if (stem == "mod") return "remainder";
  return "power";
}

// The Python exception type travels as a prefix of the text, since the status code is Invalid for
// each refusal.
arrow::Status Refused(const std::string& text) { return arrow::Status::Invalid("TypeError: ", text); }

arrow::Status Unsupported(const std::string& symbol, const std::string& left, const std::string& right) {
  return Refused("unsupported operand type(s) for " + symbol + ": '" + left + "' and '" + right + "'");
}

// The method name is put together from its parts: a reflected "mod" reads "__rmod__".
arrow::Status NoIndexOp(const std::string& stem, bool reflected, const std::string& array) {
  return Refused("cannot perform __" + std::string(reflected ? "r" : "") + stem +
                 "__ with this index type: " + array);
}

arrow::Status IntegersRefused(const std::string& array) {
  return Refused("Addition/subtraction of integers and integer-arrays with " + array +
                 " is no longer supported.  Instead of adding/subtracting `n`, use `n * obj.freq`");
}

// Casts without a check, so callers must know that the type is a timestamp.
bool Zoned(const arrow::DataType& type) {
  return !static_cast<const arrow::TimestampType&>(type).timezone().empty();
}

// True for each arithmetic stem except "add" and "sub".
bool Scales(const std::string& stem) {
  return stem == "mul" || stem == "truediv" || stem == "floordiv" || stem == "mod" || stem == "pow";
}

// No operator passes: each path returns a refusal. Numeric and boolean columns get NumPy's
// wording; other operands are named in the order written, so a reflected add with an integer
// scalar reads 'int' and 'Categorical'.
arrow::Status RefuseCategorical(const std::string& stem, bool reflected, Kind other, bool other_scalar, bool nat) {
  if (!other_scalar && (other == Kind::kInteger || other == Kind::kFloat || other == Kind::kBool)) {
    return Refused("Object with dtype category cannot perform the numpy op " + NumpyName(stem));
  }
  const std::string name = nat ? "NaTType" : NameOf(other, other_scalar);
  return reflected ? Unsupported(Symbol(stem), name, "Categorical") : Unsupported(Symbol(stem), "Categorical", name);
}

// The caller lets NaT through before this point, so a timestamp scalar here is a real time. What
// passes includes times plus or minus durations, and the difference of times that are both zoned
// or both naive.
arrow::Status RefuseTimestamps(const std::string& stem, bool reflected, const arrow::DataType& column,
                               const arrow::Datum& other, Kind kind, bool scalar) {
  if (Scales(stem)) return NoIndexOp(stem, reflected, "DatetimeArray");
  const std::string name = NameOf(kind, scalar);
  if (kind == Kind::kInteger) {
    if (reflected && stem == "sub" && !scalar) return Refused("cannot subtract DatetimeArray from ndarray");
    return IntegersRefused("DatetimeArray");
  }
  if (stem == "add" && kind == Kind::kTimestamp) return Refused("cannot add DatetimeArray and " + name);
  // The test of `kind` has to come first, because `Zoned` would cast another type wrongly. Only
  // the presence of a zone counts: two different zones pass.
  if (stem == "sub" && kind == Kind::kTimestamp && Zoned(column) != Zoned(*other.type())) {
    return Refused("Cannot subtract tz-naive and tz-aware datetime-like objects");
  }
  // This is a duration minus times; the wording differs between a scalar and a column of
  // durations.
  if (stem == "sub" && reflected && kind == Kind::kDuration) {
    return scalar ? Refused("bad operand type for unary -: 'DatetimeArray'")
                  : Refused("cannot subtract a datelike from a TimedeltaArray");
  }
  if (scalar && (kind == Kind::kFloat || kind == Kind::kBool || kind == Kind::kNone || kind == Kind::kText)) {
    // Only a reflected add names the scalar first. A reflected subtraction of 1.5 still reads
    // 'DatetimeArray' and 'float'.
    if (stem == "add" && reflected) return Unsupported("+", name, "DatetimeArray");
    return Unsupported(Symbol(stem), "DatetimeArray", name);
  }
  return arrow::Status::OK();
}

// NumPy's name of a duration's dtype ("<m8[s]").
std::string NumpyDurationName(const arrow::DataType& type) {
  // Indexed by `arrow::TimeUnit`, whose values run from seconds to nanoseconds, so the order of
  // the names must stay.
  static constexpr const char* kUnits[] = {"s", "ms", "us", "ns"};
  const auto unit = type.id() == arrow::Type::DURATION ? static_cast<const arrow::DurationType&>(type).unit()
                                                       : arrow::TimeUnit::NANO;
  return std::string("<m8[") + kUnits[unit] + "]";
}

arrow::Status NoUfuncLoop(const std::string& ufunc, const std::string& a, const std::string& b) {
  return Refused("ufunc '" + ufunc + "' cannot use operands with types dtype('" + a + "') and dtype('" + b + "')");
}

arrow::Status RefuseDurations(const std::string& stem, bool reflected, const arrow::DataType& column,
                              const arrow::DataType& other, Kind kind, bool scalar, bool nat) {
  if (stem == "pow") return NoIndexOp(stem, reflected, "TimedeltaArray");
  if (nat) {
    // NaT is a duration to add or subtract (OK here), and divides or multiplies nothing.
    if (stem == "add" || stem == "sub") return arrow::Status::OK();
    // Covers the reflected remainder too, which is worded as a division.
    if (reflected && stem != "mul") return Refused("Cannot divide NaTType by TimedeltaArray");
    return Unsupported(stem == "mod" ? "//" : Symbol(stem), "numpy.ndarray", "NaTType");
  }
  const std::string name = NameOf(kind, scalar);
  if (stem == "add" || stem == "sub") {
    // Integers are refused before the scalar test below because they have a text of their own,
    // whichever side they stand on.
    if (kind == Kind::kInteger) return IntegersRefused("TimedeltaArray");
    if (stem == "sub" && !reflected && kind == Kind::kTimestamp) {
      return Refused("cannot subtract a datelike from a TimedeltaArray");
    }
    if (scalar && (kind == Kind::kFloat || kind == Kind::kBool || kind == Kind::kNone)) {
      // pandas adds the negation for a reflected subtraction, and words it so.
      if (stem == "add" && reflected) return Unsupported("+", name, "TimedeltaArray");
      return Unsupported(reflected ? "+" : Symbol(stem), "TimedeltaArray", name);
    }
    // Passes durations with durations, durations plus times, and times minus durations, which
    // arrives here as the reflected subtraction.
    return arrow::Status::OK();
  }
  // mul, truediv, floordiv, mod
  if (reflected && stem != "mul" && scalar && kind != Kind::kDuration) {
    // Returning here for scalars means that the numeric test further down meets columns only. One
    // divided by durations reads "Cannot divide int by TimedeltaArray".
    return Refused("Cannot divide " + name + " by TimedeltaArray");
  }
  // A remainder shares "floor_divide" with the floor division, since NumPy fails in that step.
  const std::string ufunc = stem == "mul" ? "multiply" : stem == "truediv" ? "divide" : "floor_divide";
  if (reflected && stem != "mul" && (kind == Kind::kInteger || kind == Kind::kFloat || kind == Kind::kBool)) {
    // Numbers divided by durations: NumPy has no loop (a remainder is a floor division first).
    return NoUfuncLoop(ufunc, zuna::PandasDtypeName(other), NumpyDurationName(column));
  }
  // None has no NumPy number type, so it is named as the object dtype 'O'.
  if (kind == Kind::kNone) {
    return Refused("ufunc '" + ufunc + "' cannot use operands with types dtype('" + NumpyDurationName(column) +
                   "') and dtype('O')");
  }
  if (stem == "mul" && kind == Kind::kDuration) {
    // (pandas hands NumPy another column first, a scalar second)
    const arrow::DataType& first = scalar ? column : other;
    const arrow::DataType& second = scalar ? other : column;
    return Refused("ufunc 'multiply' cannot use operands with types dtype('" + NumpyDurationName(first) +
                   "') and dtype('" + NumpyDurationName(second) + "')");
  }
  if (scalar && kind == Kind::kTimestamp) {
    return Unsupported(stem == "mod" ? "//" : Symbol(stem), "numpy.ndarray", "Timestamp");
  }
  // Left to pass are, among others, durations multiplied or divided by numbers, and durations
  // divided by durations.
  return arrow::Status::OK();
}

// NaT with numbers or booleans: NumPy's arrays refuse it, except where pandas hands a
// reflected product or quotient of numbers to NaT itself, which answers (OK here).
arrow::Status RefuseNaT(const std::string& stem, bool reflected, const arrow::DataType& column, Kind kind) {
  // Both directions share one text here, so `reflected` plays no part for addition and
  // subtraction.
  if (stem == "add" || stem == "sub") {
    return Refused(std::string(stem == "add" ? "Cannot add NaT to" : "Cannot subtract NaT from") +
                   " ndarray with dtype " + zuna::PandasDtypeName(column));
  }
  if (!reflected) return Unsupported(Symbol(stem), "numpy.ndarray", "NaTType");
  // Only reflected mul, truediv and floordiv of integers or floats pass. A reflected remainder of
  // integers is refused as 'NaTType' and 'int', and booleans are refused for each operator.
  const bool answered = kind != Kind::kBool && (stem == "mul" || stem == "truediv" || stem == "floordiv");
  if (answered) return arrow::Status::OK();
  return Unsupported(Symbol(stem), "NaTType", NameOf(kind, true));
}

// NumPy's name of a times or durations dtype in its ufunc errors ("<M8[ns]", "<m8[s]").
std::string NumpyTimeName(const arrow::DataType& type) {
  // The type must be a timestamp or a duration, as anything else is cast as a duration.
  static constexpr const char* kUnits[] = {"s", "ms", "us", "ns"};
  if (type.id() == arrow::Type::TIMESTAMP) {
    return std::string("<M8[") + kUnits[static_cast<const arrow::TimestampType&>(type).unit()] + "]";
  }
  return std::string("<m8[") + kUnits[static_cast<const arrow::DurationType&>(type).unit()] + "]";
}

// Whether the first row of a column of times is NaT.
bool FirstIsNaT(const arrow::Datum& times) {
  // Leading chunks can be empty, so the first row is looked for in the first chunk that has one.
  // The argument must hold a column, not a scalar.
  const auto& column = *times.chunked_array();
  for (const auto& chunk : column.chunks()) {
    if (chunk->length() > 0) return chunk->IsNull(0);
  }
  return false;
}

// A column of numbers plus or minus a column of times or durations, either side first. Integers
// refuse both, floats meet NumPy's ufunc refusal (zoned times: Python's operator on the first
// row, a Timestamp or NaT; no rows, no refusal), and nothing subtracts times from numbers.
// Booleans add and subtract as 1 and 0 nanoseconds where pandas lets them (OK here).
arrow::Status RefuseNumbersWithTimes(const std::string& stem, bool reflected, const arrow::Datum& left_values,
                                     const arrow::Datum& right_values) {
  // The scaling operators are left to the later tests of `RefuseTimeArithmetic`.
  if (stem != "add" && stem != "sub") return arrow::Status::OK();
  const arrow::DataType& left = *left_values.type();
  const arrow::DataType& right = *right_values.type();
  const Kind a = KindOf(left);
  const Kind b = KindOf(right);
  // Exactly one side is a time or a duration, which the caller has established; the other side is
  // then the number.
  const bool time_left = a == Kind::kTimestamp || a == Kind::kDuration;
  const arrow::DataType& time = time_left ? left : right;
  const arrow::DataType& number = time_left ? right : left;
  const Kind kind = time_left ? b : a;
  const bool times = time.id() == arrow::Type::TIMESTAMP;
  const std::string array = times ? "DatetimeArray" : "TimedeltaArray";
  // The operator as written: a reflected form swaps the operands back.
  const bool number_first = time_left == reflected;
  // For "rsubtract" with times on the left, the expression written is numbers minus times, and
  // both flags are true. This stands before the integer rule so that integer columns get this text
  // too.
  if (stem == "sub" && number_first && times) return Refused("cannot subtract DatetimeArray from ndarray");
  if (kind == Kind::kInteger) return IntegersRefused(array);
  const std::string numpy = zuna::PandasDtypeName(number);
  if (times && Zoned(time) && (kind == Kind::kFloat || kind == Kind::kBool)) {
    const arrow::Datum& time_values = time_left ? left_values : right_values;
    // The wording below needs a first row. Without one the answer is OK, and
    // `ZonedTimesWithNumbersOfNoRows` reports that case.
    if (time_values.length() == 0) return arrow::Status::OK();
    const std::string value = kind == Kind::kFloat ? "float" : "bool";
    const std::string stamp = FirstIsNaT(time_values) ? "NaTType" : "Timestamp";
    return number_first ? Unsupported(Symbol(stem), value, stamp) : Unsupported(Symbol(stem), stamp, value);
  }
  if (kind != Kind::kFloat) return arrow::Status::OK();
  // Times were refused above, so only durations get here. The subtraction is worded as an addition
  // whose first operand is the negated durations: float64 minus nanosecond durations names
  // '<m8[ns]' and then 'float64'.
  if (number_first && stem == "sub") return NoUfuncLoop("add", NumpyTimeName(time), numpy);  // -durations + numbers
  const std::string ufunc = stem == "add" ? "add" : "subtract";
  return number_first ? NoUfuncLoop(ufunc, numpy, NumpyTimeName(time)) : NoUfuncLoop(ufunc, NumpyTimeName(time), numpy);
}

}  // namespace

// The order of the tests matters, as several can match one pair of operands and each has its own
// wording. `column` is the operand whose method is called and `other` may be a column or a scalar;
// under a reflected name the expression written is `other` op `column`.
arrow::Status RefuseTimeArithmetic(const std::string& name, const arrow::Datum& column, const arrow::Datum& other) {
  const bool reflected = name.starts_with('r');
  const std::string stem = Stem(name);
  const Kind mine = KindOf(*column.type());
  const Kind theirs = KindOf(*other.type());
  const bool scalar = other.is_scalar();
  // Only a null timestamp scalar counts as NaT; a null duration scalar is handled as a duration.
  const bool nat = scalar && theirs == Kind::kTimestamp && !other.scalar()->is_valid;
  const bool number = mine == Kind::kInteger || mine == Kind::kFloat || mine == Kind::kBool;
  const bool time = mine == Kind::kTimestamp || mine == Kind::kDuration;
  const bool other_number = theirs == Kind::kInteger || theirs == Kind::kFloat || theirs == Kind::kBool;
  const bool other_time = theirs == Kind::kTimestamp || theirs == Kind::kDuration;
  // An OK from this helper does not end the check: multiplying times by numbers passes it and is
  // refused further down.
  if (!scalar && ((number && other_time) || (time && other_number))) {
    ARROW_RETURN_NOT_OK(RefuseNumbersWithTimes(stem, reflected, column, other));
  }
  if (reflected && !scalar) {
    // A reflected operator of two columns is the other column's own operator: times refuse to
    // scale and durations to be raised to a power by their forward method (durations take the
    // remainder of times by a floor division, which the times refuse reflected).
    if (theirs == Kind::kTimestamp && Scales(stem)) return NoIndexOp(stem, false, "DatetimeArray");
    if (theirs == Kind::kDuration && stem == "pow") return NoIndexOp(stem, false, "TimedeltaArray");
    if (theirs == Kind::kDuration && stem == "mod" && mine == Kind::kTimestamp) {
      return NoIndexOp("floordiv", true, "DatetimeArray");
    }
  }
  if (mine == Kind::kCategorical) return RefuseCategorical(stem, reflected, theirs, scalar, nat);
  if (number && nat) return RefuseNaT(stem, reflected, *column.type(), mine);
  // Numbers are refused by NumPy's text, times and durations go on to their own rules below, and
  // the remaining kinds pass.
  if (!scalar && theirs == Kind::kCategorical) {
    if (mine == Kind::kInteger || mine == Kind::kFloat || mine == Kind::kBool) {
      return Refused("Object with dtype category cannot perform the numpy op " + NumpyName(stem));
    }
    if (mine != Kind::kTimestamp && mine != Kind::kDuration) return arrow::Status::OK();
  }
  // Has to stand before `RefuseTimestamps`, which would take NaT for a timestamp and refuse the
  // addition.
  if (mine == Kind::kTimestamp && nat && !Scales(stem)) return arrow::Status::OK();  // NaT adds and subtracts
  if (mine == Kind::kTimestamp) return RefuseTimestamps(stem, reflected, *column.type(), other, theirs, scalar);
  // Stands before the next test so that durations to the power of times name TimedeltaArray, not
  // DatetimeArray.
  if (mine == Kind::kDuration && stem == "pow") return NoIndexOp(stem, reflected, "TimedeltaArray");
  if (!scalar && theirs == Kind::kTimestamp && Scales(stem)) {
    // pandas hands the operation to the timestamps, which refuse it the other way round.
    return NoIndexOp(stem, !reflected, "DatetimeArray");
  }
  if (mine == Kind::kDuration) return RefuseDurations(stem, reflected, *column.type(), *other.type(), theirs, scalar, nat);
  // Numbers with numbers, and text columns with most operands, end here without a refusal.
  return arrow::Status::OK();
}

// True for empty columns of zoned times and of floats or booleans under add or subtract, the
// combination that `RefuseNumbersWithTimes` lets pass for want of a row. Integers do not count, as
// they are refused whatever the length.
bool ZonedTimesWithNumbersOfNoRows(const std::string& name, const arrow::Datum& left, const arrow::Datum& right) {
  const std::string stem = Stem(name);
  if ((stem != "add" && stem != "sub") || left.is_scalar() || right.is_scalar() || left.length() != 0 ||
      right.length() != 0) {
    return false;
  }
  const bool time_left = left.type()->id() == arrow::Type::TIMESTAMP;
  const arrow::DataType& time = time_left ? *left.type() : *right.type();
  const Kind number = KindOf(time_left ? *right.type() : *left.type());
  // The type test guards the cast inside `Zoned`. If neither side holds times, `time` is simply
  // the right type and the answer is false.
  if (time.id() != arrow::Type::TIMESTAMP || !Zoned(time) || (number != Kind::kFloat && number != Kind::kBool)) {
    return false;
  }
  const bool number_first = time_left == name.starts_with('r');
  // Numbers minus times are refused even without rows, so they are left out: with the times on the
  // left, "radd" gives true and "rsubtract" false.
  return !(stem == "sub" && number_first);
}

}  // namespace zunabe
