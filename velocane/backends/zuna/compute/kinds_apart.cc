#include "velocane/backends/zuna/compute/kinds_apart.h"

#include <utility>

#include <arrow/api.h>

#include "velocane/backends/zuna/compute/binops.h"
#include "zuna/src/zuna/common/pandas_dtype.h"
#include "zuna/src/zuna/compute/function.h"

namespace zunabe {
namespace {

enum class Kind { kNumber, kNaiveTime, kZonedTime, kDuration, kOther };

Kind KindOf(const arrow::DataType& type) {
  const auto id = type.id();
  if (arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL) return Kind::kNumber;
  if (id == arrow::Type::DURATION) return Kind::kDuration;
  if (id != arrow::Type::TIMESTAMP) return Kind::kOther;
  return static_cast<const arrow::TimestampType&>(type).timezone().empty() ? Kind::kNaiveTime : Kind::kZonedTime;
}

bool IsTime(Kind kind) { return kind == Kind::kNaiveTime || kind == Kind::kZonedTime || kind == Kind::kDuration; }

bool Apart(Kind a, Kind b) {
  if (a == Kind::kOther || b == Kind::kOther || a == b) return false;
  return IsTime(a) || IsTime(b);
}

// pandas' name of the array class of a column, as its comparison errors print it.
std::string ArrayClass(const arrow::DataType& type, bool nullable) {
  const auto id = type.id();
  if (id == arrow::Type::TIMESTAMP) return "DatetimeArray";
  if (id == arrow::Type::DURATION) return "TimedeltaArray";
  if (!nullable) return "ndarray";
  if (arrow::is_integer(id)) return "IntegerArray";
  if (arrow::is_floating(id)) return "FloatingArray";
  return "BooleanArray";
}

arrow::Status NoLoop(const std::string& name, const arrow::DataType& number, Kind time) {
  return arrow::Status::Invalid("TypeError: ufunc '", name, "' did not contain a loop with signature matching ",
                                "types (<class 'numpy.dtypes.", NumpyDTypeClass(number), "'>, <class 'numpy.dtypes.",
                                time == Kind::kDuration ? "TimeDelta64DType" : "DateTime64DType", "'>) -> None");
}

}  // namespace

arrow::Result<std::optional<std::shared_ptr<arrow::ChunkedArray>>> CompareKindsApart(
    const std::string& name, const std::shared_ptr<arrow::ChunkedArray>& left, bool left_nullable,
    const std::shared_ptr<arrow::ChunkedArray>& right, bool right_nullable) {
  const bool equality = name == "equal" || name == "not_equal";
  const bool ordering = name == "less" || name == "less_equal" || name == "greater" || name == "greater_equal";
  if (!equality && !ordering) return std::nullopt;
  const Kind a = KindOf(*left->type());
  const Kind b = KindOf(*right->type());
  if (!Apart(a, b)) return std::nullopt;
  const bool masked = left_nullable && a == Kind::kNumber;
  const bool counts = masked && !arrow::is_floating(left->type()->id()) && b == Kind::kDuration;
  if (counts) return std::nullopt;
  if (ordering) {
    if (masked) {
      if (b == Kind::kZonedTime) return std::nullopt;
      return NoLoop(name, *left->type(), b);
    }
    const bool time_left = IsTime(a);
    const auto& time = time_left ? *left->type() : *right->type();
    const std::string other = time_left ? ArrayClass(*right->type(), right_nullable) : "ndarray";
    return arrow::Status::Invalid("TypeError: Invalid comparison between dtype=", zuna::PandasDtypeName(time),
                                  " and ", other);
  }
  const auto fill = std::make_shared<arrow::BooleanScalar>(name == "not_equal");
  ARROW_ASSIGN_OR_RAISE(auto constant, arrow::MakeArrayFromScalar(*fill, left->length()));
  arrow::Datum out(std::move(constant));
  if (masked && left->null_count() > 0) {
    ARROW_ASSIGN_OR_RAISE(auto present, zuna::CallFunction("is_valid", {arrow::Datum(left)}));
    ARROW_ASSIGN_OR_RAISE(out, zuna::CallFunction("if_else", {present, out, arrow::MakeNullScalar(arrow::boolean())}));
  }
  if (out.is_chunked_array()) return out.chunked_array();
  return std::make_shared<arrow::ChunkedArray>(out.make_array());
}

}  // namespace zunabe
