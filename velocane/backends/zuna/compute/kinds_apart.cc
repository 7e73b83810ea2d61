/*
 * Answers a comparison of two columns whose types can never share a value, and returns an empty
 * optional for other pairs. Each Arrow type is sorted into a kind, and the kinds, the operator and
 * the left column's nullability pick the path: a real comparison of int64 counts, an error Status
 * in pandas' words, or one constant for every row. The paths that fill `out` go on to blank
 * missing rows; the rest return at once. Operand order matters, since a nullable number gets the
 * masked rules only on the left.
 */
#include "velocane/backends/zuna/compute/kinds_apart.h"

#include <cstdint>
#include <utility>

#include <arrow/api.h>

#include "velocane/backends/zuna/compute/binops.h"
#include "zuna/src/zuna/common/pandas_dtype.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/function.h"

namespace zunabe {
namespace {

enum class ApartKind { kNumber, kNaiveTime, kZonedTime, kDuration, kOther };

// Dates, decimals, texts and dictionaries fall to kOther, so a dictionary is judged by its values
// only if the caller passes its value type.
ApartKind ApartKindOf(const arrow::DataType& type) {
  const auto id = type.id();
  if (arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL) return ApartKind::kNumber;
  if (id == arrow::Type::DURATION) return ApartKind::kDuration;
  if (id != arrow::Type::TIMESTAMP) return ApartKind::kOther;
  const bool naive = static_cast<const arrow::TimestampType&>(type).timezone().empty();
  return naive ? ApartKind::kNaiveTime : ApartKind::kZonedTime;
}

bool IsTimeKind(ApartKind kind) {
  return kind == ApartKind::kNaiveTime || kind == ApartKind::kZonedTime || kind == ApartKind::kDuration;
}

// Equal kinds are not apart, so an integer beside a float, or two durations of different units,
// give false here.
bool KindsApart(ApartKind a, ApartKind b) {
  if (a == ApartKind::kOther || b == ApartKind::kOther || a == b) return false;
  return IsTimeKind(a) || IsTimeKind(b);
}

// pandas' array class of a column without its module ("DatetimeArray", "ndarray").
std::string ApartArrayClass(const arrow::DataType& type, bool nullable) {
  const std::string path = PandasArrayClassPath(type, nullable);
  return path.substr(path.rfind('.') + 1);
}

// The number's dtype is listed first because the caller has it on the left; naive and zoned times
// would both read DateTime64DType.
arrow::Status ApartNoLoop(const std::string& name, const arrow::DataType& number, ApartKind time) {
  return arrow::Status::Invalid("TypeError: ufunc '", name, "' did not contain a loop with signature matching ",
                                "types (<class 'numpy.dtypes.", NumpyDTypeClass(number), "'>, <class 'numpy.dtypes.",
                                time == ApartKind::kDuration ? "TimeDelta64DType" : "DateTime64DType", "'>) -> None");
}

// Any name but the first three gives ">=", so callers must have checked that the operator is an
// ordering.
const char* ApartSymbol(const std::string& name) {
  if (name == "less") return "<";
  if (name == "less_equal") return "<=";
  if (name == "greater") return ">";
  return ">=";
}

}  // namespace

// Times are settled before `nullable` is looked at, so a timestamp column gives DatetimeArray
// either way. The last line takes every remaining nullable type for text.
std::string PandasArrayClassPath(const arrow::DataType& type, bool nullable) {
  const auto id = type.id();
  if (id == arrow::Type::TIMESTAMP) return "pandas.core.arrays.datetimes.DatetimeArray";
  if (id == arrow::Type::DURATION) return "pandas.core.arrays.timedeltas.TimedeltaArray";
  if (!nullable) return "numpy.ndarray";
  if (arrow::is_integer(id)) return "pandas.core.arrays.integer.IntegerArray";
  if (arrow::is_floating(id)) return "pandas.core.arrays.floating.FloatingArray";
  if (id == arrow::Type::BOOL) return "pandas.core.arrays.boolean.BooleanArray";
  return "pandas.core.arrays.string_.StringArray";
}

arrow::Result<std::optional<std::shared_ptr<arrow::ChunkedArray>>> CompareKindsApart(
    const std::string& name, const std::shared_ptr<arrow::ChunkedArray>& left, bool left_nullable,
    const std::shared_ptr<arrow::ChunkedArray>& right, bool right_nullable) {
  const bool equality = name == "equal" || name == "not_equal";
  const bool ordering = name == "less" || name == "less_equal" || name == "greater" || name == "greater_equal";
  if (!equality && !ordering) return std::nullopt;
  // A categorical of times equals what its times equal.
  const auto& left_type = *left->type();
  // Under an ordering the dictionary type itself is judged, which gives kOther and so no answer. A
  // dictionary on the right is not unwrapped for any operator.
  const bool categories = equality && left_type.id() == arrow::Type::DICTIONARY;
  const ApartKind a = ApartKindOf(
      categories ? *static_cast<const arrow::DictionaryType&>(left_type).value_type() : left_type);
  const ApartKind b = ApartKindOf(*right->type());
  if (!KindsApart(a, b)) return std::nullopt;
  // A nullable number on the right does not count: timestamps == such a column give false even in
  // its missing rows.
  const bool masked = left_nullable && a == ApartKind::kNumber;
  arrow::Datum out;
  const auto left_id = left->type()->id();
  if (masked && !arrow::is_floating(left_id) && left_id != arrow::Type::UINT64 && b == ApartKind::kDuration) {
    // pandas' masked integers and booleans meet durations as NumPy's durations of their
    // counts: int64's least is NaT there, which equals and orders with nothing (NumPy has no
    // such loop for uint64, which equals nothing and does not order).
    ARROW_ASSIGN_OR_RAISE(auto x, zuna::CastChunkedArray(left, arrow::int64()));
    ARROW_ASSIGN_OR_RAISE(auto y, zuna::CastChunkedArray(right, arrow::int64()));
    ARROW_ASSIGN_OR_RAISE(out, zuna::CallFunction(name, {arrow::Datum(x), arrow::Datum(y)}));
    // Compared as a plain integer, INT64_MIN would be less than 5 and equal to itself. Its rows
    // are therefore overwritten with false, or with true for not_equal.
    ARROW_ASSIGN_OR_RAISE(auto nat, zuna::CallFunction("equal", {arrow::Datum(x), arrow::Datum(INT64_MIN)}));
    ARROW_ASSIGN_OR_RAISE(out, zuna::CallFunction("if_else", {nat, arrow::Datum(name == "not_equal"), out}));
  } else if (ordering && masked && b == ApartKind::kZonedTime) {
    // pandas hands the masked array's stored values, missing ones too, to Python's operator
    // against the Timestamp objects: the first pair refuses it (NaT naming itself).
    if (left->length() > 0) {
      // Only the left length was checked, so the columns must be equally long for row 0 to exist
      // on the right.
      ARROW_ASSIGN_OR_RAISE(auto first_time, right->GetScalar(0));
      const auto id = left->type()->id();
      return arrow::Status::Invalid("TypeError: '", ApartSymbol(name), "' not supported between instances of '",
                                    id == arrow::Type::BOOL ? "bool" : arrow::is_floating(id) ? "float" : "int",
                                    "' and '", first_time->is_valid ? "Timestamp" : "NaTType", "'");
    }
    ARROW_ASSIGN_OR_RAISE(auto none, arrow::MakeArrayOfNull(arrow::boolean(), 0));
    return std::make_shared<arrow::ChunkedArray>(std::move(none));
  } else if (ordering) {
    // Masked columns still here are numbers against naive times, or floats and uint64 against
    // durations.
    if (masked) return ApartNoLoop(name, *left->type(), b);
    const bool time_left = IsTimeKind(a);
    const auto& time = time_left ? *left->type() : *right->type();
    // With times on both sides the left gives the dtype and the right the class: naive times <
    // durations ends in "and TimedeltaArray". A number on the left is not nullable here, hence
    // "ndarray".
    const std::string other = time_left ? ApartArrayClass(*right->type(), right_nullable) : "ndarray";
    return arrow::Status::Invalid("TypeError: Invalid comparison between dtype=", zuna::PandasDtypeName(time),
                                  " and ", other);
  } else {
    // No value is read, so without masking a missing row gets the constant too.
    const auto fill = std::make_shared<arrow::BooleanScalar>(name == "not_equal");
    ARROW_ASSIGN_OR_RAISE(auto constant, arrow::MakeArrayFromScalar(*fill, left->length()));
    out = arrow::Datum(std::move(constant));
  }
  // For != of [1, missing] with two present naive times, the constant [true, true] becomes [true,
  // missing].
  if (masked && (left->null_count() > 0 || right->null_count() > 0)) {
    // Missing where either side is, as pandas' masked arrays answer.
    ARROW_ASSIGN_OR_RAISE(auto x, zuna::CallFunction("is_valid", {arrow::Datum(left)}));
    ARROW_ASSIGN_OR_RAISE(auto y, zuna::CallFunction("is_valid", {arrow::Datum(right)}));
    ARROW_ASSIGN_OR_RAISE(auto present, zuna::CallFunction("and", {x, y}));
    ARROW_ASSIGN_OR_RAISE(out, zuna::CallFunction("if_else", {present, out, arrow::MakeNullScalar(arrow::boolean())}));
  }
  if (out.is_chunked_array()) return out.chunked_array();
  return std::make_shared<arrow::ChunkedArray>(out.make_array());
}

}  // namespace zunabe
