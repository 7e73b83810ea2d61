/*
 * Reads integers and floats by the rules of Python's int() and float(), and writes scalars, texts
 * and bytes much as Python and pandas print them. Text beyond ASCII goes to the interpreter first,
 * where this thread holds its lock; the parsers here handle the rest and whatever the interpreter
 * refused. The column functions run the same per-value parsers chunk by chunk and stop at the
 * first value refused. Such a refusal is an Invalid status whose message starts with the name of
 * Python's exception, and the parsers quote the offending text through PythonRepr. Nothing is kept
 * between calls.
 */
#include "velocane/backends/zuna/table/python_numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <Python.h>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/table/unprintable_code_points.h"

namespace zunabe {
namespace {

// 2^63 is exact as a double, while the largest int64, 2^63 - 1, is not and would round up to it.
// FloatInt therefore refuses whole values at or above this bound.
constexpr double kTwoTo63 = 9223372036854775808.0;

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Python's own number of a text beyond ASCII (float() and int() take Unicode digits and
// blanks), where this thread holds the interpreter lock: the new reference `read` gives of the
// str, or null (not held, not UTF-8, or Python refused it: the ASCII rules then give Python's
// error).
PyObject* ReadByPython(std::string_view text, PyObject* (*read)(PyObject*)) {
  // The order matters: the lock is asked about only once the interpreter is known to be running.
  if (IsAscii(text) || Py_IsInitialized() == 0 || PyGILState_Check() == 0) return nullptr;
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
  PyObject* number = str != nullptr ? read(str) : nullptr;
  Py_XDECREF(str);
  // A failed decode or read leaves a Python exception set, which would surface in some later,
  // unrelated call. On success the caller owns `number` and has to release it.
  PyErr_Clear();
  return number;
}

PyObject* PythonFloatOf(PyObject* str) { return PyFloat_FromString(str); }
PyObject* PythonIntOf(PyObject* str) { return PyLong_FromUnicodeObject(str, 10); }

arrow::Status NoneIsNoInteger() {
  return arrow::Status::Invalid(
      "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'NoneType'");
}

arrow::Status TooLarge() { return arrow::Status::Invalid("OverflowError: Python int too large to convert to C long"); }

// upper_bound finds the first range that starts past the code point, so only the range before it
// can hold it; this needs ranges sorted by `first` that do not overlap. With ranges 10 to 20 and
// 30 to 40, 25 steps back to the first and fails, as 25 is past 20.
bool IsUnprintable(uint32_t code_point) {
  const auto* end = std::end(internal::kUnprintableCodePoints);
  const auto* range = std::upper_bound(std::begin(internal::kUnprintableCodePoints), end, code_point,
                                       [](uint32_t cp, const internal::CodePointRange& r) { return cp < r.first; });
  return range != std::begin(internal::kUnprintableCodePoints) && code_point <= (range - 1)->last;
}

// The code point that starts text[i] in UTF-8 and its length in bytes; a byte that starts no
// valid sequence is taken alone (length 1, nullopt).
std::pair<std::optional<uint32_t>, size_t> DecodeUtf8(std::string_view text, size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) return {byte, 1};
  // The lead byte gives the length. 0 stands for continuation bytes and for 0xc0 and 0xc1, which
  // could only start overlong forms. Bytes above 0xf4 come out as 3 here, so the next line has to
  // refuse them by themselves.
  const size_t length = byte >= 0xf0 && byte <= 0xf4 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc2 && byte < 0xe0 ? 2 : 0;
  if (length == 0 || byte > 0xf4 || i + length > text.size()) return {std::nullopt, 1};
  // The mask keeps the lead byte's payload: five bits for length 2, four for 3, three for 4. For
  // 0xc3 0xa9 this is 3, and the loop makes it 3 * 64 + 0x29 = 0xe9.
  uint32_t code_point = byte & (0xff >> (length + 1));
  for (size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xc0) != 0x80) return {std::nullopt, 1};
    code_point = (code_point << 6) | (next & 0x3f);
  }
  // The smallest code point that needs each length. A smaller one is an overlong form: 0xe0 0x80
  // 0x80 decodes to 0, below 0x800, and is refused.
  constexpr uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < kShortest[length] || code_point > 0x10ffff) return {std::nullopt, 1};
  return {code_point, length};
}

// Twelve bytes hold the longest escape used, \U with eight digits, and the closing zero.
void AppendEscape(std::string& out, const char* format, uint32_t value) {
  char escaped[12];
  std::snprintf(escaped, sizeof(escaped), format, value);
  out += escaped;
}

// Python's repr of a text, or of bytes with `bytes` (those past ASCII escaped, behind a b): a
// text's code points that Python does not print as \x, \u or \U escapes.
std::string Repr(std::string_view text, bool bytes) {
  // A text with a single quote and no double quote goes into double quotes and needs no escape for
  // it. With both kinds, single quotes surround the text and those inside get a backslash.
  const bool doubled = text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos;
  const char quote = doubled ? '"' : '\'';
  std::string out = bytes ? "b" : "";
  out += quote;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == quote) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (bytes || byte < 0x80) {
      // This also catches DEL (0x7f) and, for bytes, everything from 0x80 up.
      if (byte < 0x20 || byte >= 0x7f) {
        AppendEscape(out, "\\x%02x", byte);
      } else {
        out += c;
      }
    } else {
      const auto [code_point, length] = DecodeUtf8(text, i);
      if (!code_point) {
        AppendEscape(out, "\\x%02x", byte);
      } else if (!IsUnprintable(*code_point)) {
        out.append(text.substr(i, length));
      } else {
        AppendEscape(out, *code_point < 0x100 ? "\\x%02x" : *code_point < 0x10000 ? "\\u%04x" : "\\U%08x", *code_point);
      }
      // Steps over the whole sequence, then skips the single step at the end of the loop, which
      // would pass over the byte that follows.
      i += length;
      continue;
    }
    ++i;
  }
  out += quote;
  return out;
}

}  // namespace

// Python's own repr where this thread holds the interpreter lock (kernels run on the thread
// that called `execute`): it escapes the characters Python does not print, by its Unicode
// tables. Elsewhere, or for text that is not UTF-8, the ASCII rules alone.
namespace {

// pandas' text of a Timedelta: "1 days 00:00:00", "-1 days +23:59:59.999999999", the fraction
// to the finest unit that is not zero.
std::string PandasTimedeltaText(int64_t count, arrow::TimeUnit::type unit) {
  // Indexed by Arrow's TimeUnit, which counts from seconds (0) to nanoseconds (3), so the order of
  // the entries matters.
  static constexpr int64_t kPerSecond[] = {1, 1000, 1000000, 1000000000};
  const int64_t per_second = kPerSecond[unit];
  const int64_t per_day = 86400 * per_second;
  int64_t days = count / per_day;
  int64_t rest = count % per_day;
  // Division in C++ rounds toward zero, while pandas counts days downward and keeps the time of
  // day positive. A count of -1 nanosecond gives 0 days and rest -1, corrected here to -1 days and
  // 86399999999999, printed as -1 days +23:59:59.999999999.
  if (rest < 0) {
    rest += per_day;
    --days;
  }
  const int64_t seconds = rest / per_second;
  const int64_t nanos = (rest % per_second) * (1000000000 / per_second);
  char text[64];
  int n = std::snprintf(text, sizeof text, "%lld days %s%02lld:%02lld:%02lld", static_cast<long long>(days),
                        days < 0 ? "+" : "", static_cast<long long>(seconds / 3600),
                        static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  std::string out(text, n);
  // Nine, six or three digits, tested from the finest unit: 1500 nanoseconds give .000001500,
  // 1500000 give .001500 and 500000000 give .500.
  if (nanos % 1000 != 0) {
    n = std::snprintf(text, sizeof text, ".%09lld", static_cast<long long>(nanos));
  } else if (nanos % 1000000 != 0) {
    n = std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(nanos / 1000));
  } else if (nanos != 0) {
    n = std::snprintf(text, sizeof text, ".%03lld", static_cast<long long>(nanos / 1000000));
  } else {
    n = 0;
  }
  return out + std::string(text, n);
}

}  // namespace

std::string PythonStrOfScalar(const arrow::Scalar& value) {
  const auto id = value.type->id();
  // A null scalar is answered before the switch, whose cases read the value. Outside the two time
  // types the text is Arrow's own for a null.
  if (!value.is_valid) return id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION ? "NaT" : value.ToString();
  switch (id) {
    case arrow::Type::DURATION:
      return PandasTimedeltaText(static_cast<const arrow::DurationScalar&>(value).value,
                                 static_cast<const arrow::DurationType&>(*value.type).unit());
    case arrow::Type::TIMESTAMP: {
      // pandas' Timestamp: no fraction for whole seconds, else microseconds, or nanoseconds
      // where they count.
      std::string text = value.ToString();
      const auto dot = text.find('.');
      // With a time zone Arrow's text is returned as it stands, because the steps below take
      // everything after the point to be digits.
      if (dot == std::string::npos || !static_cast<const arrow::TimestampType&>(*value.type).timezone().empty()) {
        return text;
      }
      std::string fraction = text.substr(dot + 1);
      // Padded to nine digits so that the last three are the nanoseconds whatever the unit: 500
      // becomes 500000000 and is cut to 500000, while 123456789 keeps all nine.
      fraction.resize(9, '0');
      if (fraction.find_first_not_of('0') == std::string::npos) return text.substr(0, dot);
      return text.substr(0, dot + 1) + (fraction.substr(6) == "000" ? fraction.substr(0, 6) : fraction);
    }
    case arrow::Type::BOOL:
      return static_cast<const arrow::BooleanScalar&>(value).value ? "True" : "False";
    case arrow::Type::STRING:
      return static_cast<const arrow::StringScalar&>(value).ToString();
    case arrow::Type::DOUBLE: {
      const double v = static_cast<const arrow::DoubleScalar&>(value).value;
      // NaN and the infinities are answered first, since the step for whole numbers below would
      // turn inf into inf.0.
      if (std::isnan(v)) return "nan";
      if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
      char text[32];
      // Without a precision, to_chars gives the shortest text that reads back as the same double.
      // 2.0 comes out as 2, and the .0 is added afterwards.
      const auto end = std::to_chars(text, text + sizeof text, v).ptr;
      std::string out(text, end);
      if (out.find_first_of(".e") == std::string::npos) out += ".0";
      return out;
    }
    default:
      return value.ToString();
  }
}

std::string PythonRepr(std::string_view text) {
  if (!IsAscii(text) && Py_IsInitialized() != 0 && PyGILState_Check() != 0) {
    PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
    PyObject* repr = str != nullptr ? PyObject_Repr(str) : nullptr;
    const char* utf8 = repr != nullptr ? PyUnicode_AsUTF8(repr) : nullptr;
    std::optional<std::string> out;
    // Copied before the references are released, because the characters behind `utf8` belong to
    // `repr`.
    if (utf8 != nullptr) out = std::string(utf8);
    Py_XDECREF(repr);
    Py_XDECREF(str);
    if (out.has_value()) return *std::move(out);
    // A failed decode or repr has left an exception set; it is cleared, and Repr gives the text.
    PyErr_Clear();
  }
  return Repr(text, false);
}

std::string PythonBytesRepr(std::string_view bytes) { return Repr(bytes, true); }

namespace {


// The blanks Python strips from ASCII text: space, tab to carriage return, and the separators 0x1c
// to 0x1f, which C's isspace leaves out in its default locale.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

// int(text) in base 10: an optional sign, then digits with single underscores between them.
arrow::Result<int64_t> ParseInt(std::string_view text) {
  // The call returns -1 both for a number outside 64 bits and for a real -1, so the flag has to
  // tell them apart. The number is released before either return.
  if (PyObject* number = ReadByPython(text, PythonIntOf)) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number, &overflow);
    Py_DECREF(number);
    if (overflow != 0) return TooLarge();
    return static_cast<int64_t>(value);
  }
  std::string_view body = text;
  while (!body.empty() && IsBlank(body.front())) body.remove_prefix(1);
  while (!body.empty() && IsBlank(body.back())) body.remove_suffix(1);
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // Underscores at the ends are refused here, so the loop may read body[i - 1] without testing for
  // the first character. An empty body, as after a lone sign, is refused too.
  bool valid = !body.empty() && body.front() != '_' && body.back() != '_';
  uint64_t magnitude = 0;
  bool overflow = false;
  for (size_t i = 0; valid && i < body.size(); ++i) {
    const char c = body[i];
    if (c == '_') {
      valid = body[i - 1] != '_';
      continue;
    }
    if (c < '0' || c > '9') {
      valid = false;
      break;
    }
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests whether magnitude * 10 + digit would pass UINT64_MAX before computing it. After an
    // overflow the loop goes on without adding, so a long number with a bad character at its end
    // is reported as an invalid literal and not as too large.
    overflow = overflow || magnitude > (UINT64_MAX - digit) / 10;
    if (!overflow) magnitude = magnitude * 10 + digit;
  }
  if (!valid) {
    return arrow::Status::Invalid("ValueError: invalid literal for int() with base 10: ", PythonRepr(text));
  }
  // The negative side reaches one further: -9223372036854775808 is accepted, 9223372036854775808
  // is not.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (overflow || magnitude > limit) return TooLarge();
  // Negated while still unsigned. For a magnitude of 2^63 a signed negation would overflow, while
  // 0 - 2^63 wraps to 2^63, which the cast turns into the lowest int64.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// The length of a run of digits with single underscores between them at the start of `text`
// (0 when none starts there or the run is badly formed).
size_t DigitRun(std::string_view text) {
  // The run stops before an underscore that has no digit on both sides: 1_000 gives 5, 1__2 gives
  // 1 and _1 gives 0. PythonFloat notices what is left over when it compares its position with the
  // end of the text.
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] >= '0' && text[i] <= '9') {
      ++i;
    } else if (text[i] == '_' && i > 0 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      ++i;
    } else {
      break;
    }
  }
  return i;
}

// `lower` has to be in lower case already. Only A to Z are folded, whatever the locale.
bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

// float(text): [sign] (digits [. [digits]] | . digits) [(e|E) [sign] digits], or inf,
// infinity, nan; an exponent past the range gives an infinity or zero, as Python's does.
arrow::Result<double> PythonFloat(std::string_view text) {
  if (PyObject* number = ReadByPython(text, PythonFloatOf)) {
    const double value = PyFloat_AS_DOUBLE(number);
    Py_DECREF(number);
    return value;
  }
  std::string_view body = text;
  while (!body.empty() && IsBlank(body.front())) body.remove_prefix(1);
  while (!body.empty() && IsBlank(body.back())) body.remove_suffix(1);
  // Quotes `text` and not `body`, so the message shows the blanks and the sign as given.
  const auto refuse = [&] {
    return arrow::Status::Invalid("ValueError: could not convert string to float: ", PythonRepr(text));
  };
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (EqualsIgnoringCase(body, "inf") || EqualsIgnoringCase(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (EqualsIgnoringCase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // `at` moves through the grammar and has to reach the end of the body. For 1_0.5e3 it is 3 after
  // the first run, 5 after the fraction and 7, the full length, after the exponent. Digits on one
  // side of the point are enough, so "5." and ".5" pass while a lone point is refused.
  size_t at = DigitRun(body);
  bool digits = at > 0;
  if (at < body.size() && body[at] == '.') {
    const size_t fraction = DigitRun(body.substr(at + 1));
    digits = digits || fraction > 0;
    at += 1 + fraction;
  }
  if (!digits) return refuse();
  if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
    size_t exponent = at + 1;
    if (exponent < body.size() && (body[exponent] == '+' || body[exponent] == '-')) ++exponent;
    const size_t run = DigitRun(body.substr(exponent));
    if (run == 0) return refuse();
    at = exponent + run;
  }
  if (at != body.size()) return refuse();
  // strtod would stop at an underscore, so they are dropped: 1_0.5e3 is read as 10.5e3, which is
  // 10500. The grammar has to be checked before this, as strtod also takes forms that Python
  // refuses, such as hexadecimal, and ignores trailing characters.
  std::string plain;
  plain.reserve(body.size());
  for (const char c : body) {
    if (c != '_') plain += c;
  }
  const double value = std::strtod(plain.c_str(), nullptr);  // ERANGE gives an infinity or zero
  // Applying the sign to the finished value keeps the negative zero of -0.
  return negative ? -value : value;
}

namespace {

// Truncates toward zero, 2.7 to 2 and -2.7 to -2. The checks have to come before the cast, because
// C++ leaves the cast of NaN, an infinity or a value outside int64 undefined. -2^63 passes, as it
// is an int64 itself.
arrow::Result<int64_t> FloatInt(double value) {
  if (std::isnan(value)) return arrow::Status::Invalid("ValueError: cannot convert float NaN to integer");
  if (std::isinf(value)) return arrow::Status::Invalid("OverflowError: cannot convert float infinity to integer");
  const double whole = std::trunc(value);
  if (whole >= kTwoTo63 || whole < -kTwoTo63) return TooLarge();
  return static_cast<int64_t>(whole);
}

// int() of every value of one chunk of floats or texts (a missing float is NaN).
// (each value checked against `bounds` too, when given)
template <typename ArrayType>
arrow::Status AppendInts(const arrow::Array& chunk, const IntegerBounds* bounds, arrow::Int64Builder& out) {
  // Values are appended without a capacity check, so `out` needs room reserved for the whole
  // chunk, as ReadInts does.
  const auto& values = static_cast<const ArrayType&>(chunk);
  for (int64_t i = 0; i < values.length(); ++i) {
    arrow::Result<int64_t> value;
    if constexpr (std::is_same_v<ArrayType, arrow::StringArray> || std::is_same_v<ArrayType, arrow::LargeStringArray>) {
      // A missing text is None to Python and gives a TypeError, while a missing float goes on as
      // NaN and gives a ValueError.
      if (values.IsNull(i)) return NoneIsNoInteger();
      value = ParseInt(values.GetView(i));
    } else {
      value = FloatInt(values.IsNull(i) ? std::nan("") : static_cast<double>(values.Value(i)));
    }
    ARROW_RETURN_NOT_OK(value.status());
    // The upper bound is compared as unsigned, so it can lie above the int64 range. Only values
    // from 0 up are cast for this: -5 would turn into a huge number and fail bounds of -128 to
    // 127, which it meets.
    if (bounds != nullptr &&
        (*value < bounds->low || (*value >= 0 && static_cast<uint64_t>(*value) > bounds->high))) {
      return arrow::Status::Invalid("OverflowError: Python integer ", *value, " out of bounds for ",
                                    bounds->dtype);
    }
    out.UnsafeAppend(*value);
  }
  return arrow::Status::OK();
}

// Makes one int64 chunk per input chunk, in the same order. The type is tested inside the loop, so
// a column without chunks gives an empty int64 column whatever its type.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ReadInts(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                             const IntegerBounds* bounds) {
  const auto id = column->type()->id();
  arrow::ArrayVector chunks;
  for (const auto& chunk : column->chunks()) {
    arrow::Int64Builder builder;
    ARROW_RETURN_NOT_OK(builder.Reserve(chunk->length()));
    switch (id) {
      case arrow::Type::FLOAT:
        ARROW_RETURN_NOT_OK(AppendInts<arrow::FloatArray>(*chunk, bounds, builder));
        break;
      case arrow::Type::DOUBLE:
        ARROW_RETURN_NOT_OK(AppendInts<arrow::DoubleArray>(*chunk, bounds, builder));
        break;
      case arrow::Type::STRING:
        ARROW_RETURN_NOT_OK(AppendInts<arrow::StringArray>(*chunk, bounds, builder));
        break;
      case arrow::Type::LARGE_STRING:
        ARROW_RETURN_NOT_OK(AppendInts<arrow::LargeStringArray>(*chunk, bounds, builder));
        break;
      default:
        return arrow::Status::Invalid("IndexError: arrays used as indices must be of integer (or boolean) type");
    }
    ARROW_ASSIGN_OR_RAISE(auto ints, builder.Finish());
    chunks.push_back(std::move(ints));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), arrow::int64());
}

}  // namespace

// Sends floats to FloatInt and texts to ParseInt, as ReadInts does, so a float64 or string scalar
// gives the same number or error as a row of a column. Types without a case, such as timestamps,
// are refused with a TypeError.
arrow::Result<int64_t> PythonInt(const arrow::Scalar& value) {
  const auto id = value.type->id();
  if (!value.is_valid) {
    if (arrow::is_floating(id)) return FloatInt(std::nan(""));
    return NoneIsNoInteger();
  }
  switch (id) {
    case arrow::Type::BOOL:
      return static_cast<const arrow::BooleanScalar&>(value).value ? 1 : 0;
    case arrow::Type::HALF_FLOAT:
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE: {
      // Every half and single float is exact as a double, so widening changes no value before the
      // truncation.
      ARROW_ASSIGN_OR_RAISE(auto wide, value.CastTo(arrow::float64()));
      return FloatInt(static_cast<const arrow::DoubleScalar&>(*wide).value);
    }
    case arrow::Type::STRING:
      return ParseInt(static_cast<const arrow::StringScalar&>(value).view());
    case arrow::Type::LARGE_STRING:
      return ParseInt(static_cast<const arrow::LargeStringScalar&>(value).view());
    default:
      break;
  }
  if (arrow::is_integer(id)) {
    auto wide = value.CastTo(arrow::int64());
    if (!wide.ok()) return TooLarge();
    return static_cast<const arrow::Int64Scalar&>(**wide).value;
  }
  return arrow::Status::Invalid("TypeError: int() argument must be a string, a bytes-like object or a real number, not '",
                                value.type->ToString(), "'");
}

// An integer column is returned itself, in its own width and with its missing values, so the
// result need not be int64. Booleans become 0 and 1 by a cast that keeps missing values, while
// floats and texts are read one by one and a missing one is an error.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PythonInts(const std::shared_ptr<arrow::ChunkedArray>& column) {
  const auto id = column->type()->id();
  if (arrow::is_integer(id)) return column;
  if (id == arrow::Type::BOOL) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum numbers, arrow::compute::Cast(column, arrow::int64()));
    return numbers.chunked_array();
  }
  if (id == arrow::Type::NA) {
    // A column of Arrow's null type holds nothing but missing values, so a single row is enough to
    // refuse it.
    if (column->length() > 0) return NoneIsNoInteger();
    return arrow::ChunkedArray::MakeEmpty(arrow::int64());
  }
  return ReadInts(column, nullptr);
}

// Passes the column straight to ReadInts, without the branches PythonInts has for integers and
// booleans: the types read against the bounds are floats and texts.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PythonIntsWithin(
    const std::shared_ptr<arrow::ChunkedArray>& column, const IntegerBounds& bounds) {
  // (a column of nulls only has no value to check: refused unless empty)
  if (column->type()->id() == arrow::Type::NA) return PythonInts(column);
  return ReadInts(column, &bounds);
}

// A missing text stays missing here, where the integer functions refuse it. A text that
// PythonFloat refuses ends the whole column with its error; otherwise the result has the same
// chunks as `texts`.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PythonFloats(const std::shared_ptr<arrow::ChunkedArray>& texts) {
  const auto id = texts->type()->id();
  if (id == arrow::Type::NA) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum floats, arrow::compute::Cast(texts, arrow::float64()));
    return floats.chunked_array();
  }
  // The casts to StringArray and LargeStringArray below rest on this check.
  if (id != arrow::Type::STRING && id != arrow::Type::LARGE_STRING) {
    return arrow::Status::Invalid("PythonFloats: texts expected, not ", texts->type()->ToString());
  }
  arrow::ArrayVector chunks;
  for (const auto& chunk : texts->chunks()) {
    arrow::DoubleBuilder builder;
    ARROW_RETURN_NOT_OK(builder.Reserve(chunk->length()));
    for (int64_t i = 0; i < chunk->length(); ++i) {
      if (chunk->IsNull(i)) {
        builder.UnsafeAppendNull();
        continue;
      }
      const std::string_view text = id == arrow::Type::STRING
                                        ? static_cast<const arrow::StringArray&>(*chunk).GetView(i)
                                        : static_cast<const arrow::LargeStringArray&>(*chunk).GetView(i);
      ARROW_ASSIGN_OR_RAISE(const double value, PythonFloat(text));
      builder.UnsafeAppend(value);
    }
    ARROW_ASSIGN_OR_RAISE(auto floats, builder.Finish());
    chunks.push_back(std::move(floats));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), arrow::float64());
}

}  // namespace zunabe

