#include "velocane/backends/zuna/compute/duration_division.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <arrow/api.h>

#include "zuna/src/zuna/compute/cast.h"

namespace zunabe {
namespace {

constexpr int64_t kNaT = std::numeric_limits<int64_t>::min();
// NumPy's names of the units, by arrow::TimeUnit.
constexpr const char* kUnitNames[] = {"s", "ms", "us", "ns"};

// A double as NumPy casts it to a timedelta count: truncated, NaT where it is not finite or
// leaves int64.
int64_t CountOf(double value) {
  constexpr double kLimit = 9223372036854775808.0;  // 2**63
  if (!std::isfinite(value) || value >= kLimit || value < -kLimit) return kNaT;
  return static_cast<int64_t>(value);
}

int64_t Quotient(int64_t x, int64_t y) { return y == 0 ? kNaT : x / y; }
int64_t Quotient(int64_t x, double y) { return CountOf(static_cast<double>(x) / y); }

// NumPy multiplies a timedelta by an integer in wrapping int64.
int64_t Product(int64_t q, int64_t y) {
  return static_cast<int64_t>(static_cast<uint64_t>(q) * static_cast<uint64_t>(y));
}
int64_t Product(int64_t q, double y) { return CountOf(static_cast<double>(q) * y); }

// pandas subtracts the product from the dividend with its overflow check (NaT on either side
// is left out): a difference past int64 is its OverflowError (one of -2**63 is NaT).
arrow::Result<int64_t> CheckedDifference(int64_t x, int64_t product) {
  int64_t out = 0;
  if (__builtin_sub_overflow(x, product, &out)) {
    return arrow::Status::Invalid("OverflowError: Overflow in int64 addition");
  }
  return out;
}

// One operand row by row: a scalar repeated, or one array.
template <typename T>
struct Operand {
  std::shared_ptr<arrow::Array> array;
  const T* values = nullptr;
  T scalar{};
  bool scalar_valid = false;

  bool Valid(int64_t i) const { return array ? array->IsValid(i) : scalar_valid; }
  T Value(int64_t i) const { return array ? values[i] : scalar; }
};

template <typename T, typename ArrowType>
arrow::Result<Operand<T>> OperandOf(const arrow::Datum& datum) {
  ARROW_ASSIGN_OR_RAISE(auto cast, zuna::CastTo(datum, arrow::TypeTraits<ArrowType>::type_singleton(), false, true));
  Operand<T> operand;
  if (cast.is_scalar()) {
    const auto& scalar = cast.template scalar_as<typename arrow::TypeTraits<ArrowType>::ScalarType>();
    operand.scalar_valid = scalar.is_valid;
    operand.scalar = scalar.value;
    return operand;
  }
  const auto& chunked = *cast.chunked_array();
  if (chunked.num_chunks() == 1) {
    operand.array = chunked.chunk(0);
  } else if (chunked.num_chunks() == 0) {
    ARROW_ASSIGN_OR_RAISE(operand.array, arrow::MakeEmptyArray(chunked.type()));
  } else {
    ARROW_ASSIGN_OR_RAISE(operand.array, arrow::Concatenate(chunked.chunks()));
  }
  operand.values = operand.array->data()->template GetValues<T>(1);
  return operand;
}

arrow::Result<arrow::Datum> DurationsOf(arrow::Int64Builder& builder, arrow::TimeUnit::type unit) {
  ARROW_ASSIGN_OR_RAISE(auto counts, builder.Finish());
  ARROW_ASSIGN_OR_RAISE(auto durations, counts->View(arrow::duration(unit)));
  return arrow::Datum(std::make_shared<arrow::ChunkedArray>(std::move(durations)));
}

template <typename Divisor>
arrow::Result<arrow::Datum> Divide(bool remainder, const Operand<int64_t>& x, const Operand<Divisor>& y,
                                   int64_t rows, arrow::TimeUnit::type unit) {
  arrow::Int64Builder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(rows));
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t count = x.Value(i);
    int64_t out = kNaT;
    if (x.Valid(i) && y.Valid(i) && count != kNaT) {
      out = Quotient(count, y.Value(i));
      if (remainder && out != kNaT) {
        const int64_t product = Product(out, y.Value(i));
        if (product != kNaT) {
          ARROW_ASSIGN_OR_RAISE(out, CheckedDifference(count, product));
        } else {
          out = kNaT;
        }
      }
    }
    if (out == kNaT) {
      builder.UnsafeAppendNull();
    } else {
      builder.UnsafeAppend(out);
    }
  }
  return DurationsOf(builder, unit);
}

// Floor division of two counts; a zero divisor gives NumPy's 0.
int64_t FloorQuotient(int64_t x, int64_t y) {
  if (y == 0) return 0;
  int64_t q = x / y;
  if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
  return q;
}

// The int64 counts of durations in `unit` (NumPy's conversion to a finer unit wraps).
arrow::Result<arrow::Datum> CountsIn(const arrow::Datum& durations, arrow::TimeUnit::type unit) {
  ARROW_ASSIGN_OR_RAISE(auto converted, zuna::CastTo(durations, arrow::duration(unit), false, true));
  return zuna::CastTo(std::move(converted), arrow::int64(), false, true);
}

// How many counts of `fine` one of `coarse` holds.
int64_t UnitFactor(arrow::TimeUnit::type coarse, arrow::TimeUnit::type fine) {
  int64_t factor = 1;
  for (int u = coarse; u < fine; ++u) factor *= 1000;
  return factor;
}

// pandas' refusal of a count that leaves int64 in a finer unit (as_unit of the coarser side).
arrow::Status CheckFitsFinerUnit(int64_t count, arrow::TimeUnit::type coarse, arrow::TimeUnit::type fine) {
  static constexpr const char* kUnitWords[] = {"seconds", "milliseconds", "microseconds", "nanoseconds"};
  int64_t scaled = 0;
  if (!__builtin_mul_overflow(count, UnitFactor(coarse, fine), &scaled) && scaled != kNaT) {
    return arrow::Status::OK();
  }
  return arrow::Status::Invalid("OutOfBoundsTimedelta: Cannot convert ", count, " ", kUnitWords[coarse],
                                " to timedelta64[", kUnitNames[fine], "] without overflow");
}

// Two durations' counts row by row; `floating`: some row of either side is NaT, where pandas'
// floored quotient is float64.
struct TwoDurations {
  Operand<int64_t> x, y;
  int64_t rows = 0;
  bool floating = false;

  bool Present(int64_t i) const { return x.Valid(i) && y.Valid(i) && x.Value(i) != kNaT && y.Value(i) != kNaT; }

  static arrow::Result<TwoDurations> Of(const arrow::Datum& x_counts, const arrow::Datum& y_counts) {
    TwoDurations pair;
    pair.rows = x_counts.is_scalar() ? y_counts.length() : x_counts.length();
    ARROW_ASSIGN_OR_RAISE(pair.x, (OperandOf<int64_t, arrow::Int64Type>(x_counts)));
    ARROW_ASSIGN_OR_RAISE(pair.y, (OperandOf<int64_t, arrow::Int64Type>(y_counts)));
    for (int64_t i = 0; i < pair.rows && !pair.floating; ++i) pair.floating = !pair.Present(i);
    return pair;
  }
};

}  // namespace

arrow::Result<arrow::Datum> DurationRemainder(const arrow::Datum& x_durations, const arrow::Datum& y_durations) {
  const auto x_unit = static_cast<const arrow::DurationType&>(*x_durations.type()).unit();
  const auto y_unit = static_cast<const arrow::DurationType&>(*y_durations.type()).unit();
  const arrow::TimeUnit::type unit = std::max(x_unit, y_unit);
  ARROW_ASSIGN_OR_RAISE(const auto x_counts, CountsIn(x_durations, unit));
  ARROW_ASSIGN_OR_RAISE(const auto y_counts, CountsIn(y_durations, unit));
  ARROW_ASSIGN_OR_RAISE(const auto pair, TwoDurations::Of(x_counts, y_counts));
  const auto& [x, y, rows, floating] = pair;
  // pandas multiplies the quotient by the divisor in the divisor's unit (the quotient in float64
  // where it is, its NaN rows NaT), then subtracts: the side of the coarser unit is converted to
  // the finer first, refused where a value leaves int64 (the product negated, as pandas adds it).
  ARROW_ASSIGN_OR_RAISE(auto y_own, (OperandOf<int64_t, arrow::Int64Type>(y_durations)));
  std::vector<int64_t> products(static_cast<size_t>(rows));
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t divisor = y_own.Value(i);
    if (!pair.Present(i)) {
      products[static_cast<size_t>(i)] = kNaT;
    } else {
      const int64_t q = FloorQuotient(x.Value(i), y.Value(i));
      products[static_cast<size_t>(i)] = floating ? CountOf(static_cast<double>(q) * static_cast<double>(divisor))
                                                  : Product(q, divisor);
    }
  }
  const int64_t factor = UnitFactor(std::min(x_unit, y_unit), unit);
  if (factor > 1 && y_unit < x_unit) {
    for (int64_t i = 0; i < rows; ++i) {
      int64_t& product = products[static_cast<size_t>(i)];
      if (product == kNaT) continue;
      ARROW_RETURN_NOT_OK(CheckFitsFinerUnit(-product, y_unit, x_unit));
      product *= factor;
    }
  } else if (factor > 1) {
    ARROW_ASSIGN_OR_RAISE(auto x_own, (OperandOf<int64_t, arrow::Int64Type>(x_durations)));
    for (int64_t i = 0; i < rows; ++i) {
      if (!x_own.Valid(i) || x_own.Value(i) == kNaT) continue;
      ARROW_RETURN_NOT_OK(CheckFitsFinerUnit(x_own.Value(i), x_unit, y_unit));
    }
  }
  arrow::Int64Builder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(rows));
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t product = products[static_cast<size_t>(i)];
    if (product == kNaT || !x.Valid(i) || x.Value(i) == kNaT) {
      builder.UnsafeAppendNull();
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(const int64_t difference, CheckedDifference(x.Value(i), product));
    if (difference == kNaT) {
      builder.UnsafeAppendNull();
    } else {
      builder.UnsafeAppend(difference);
    }
  }
  return DurationsOf(builder, unit);
}

arrow::Result<arrow::Datum> DurationFloorQuotient(const arrow::Datum& x_counts, const arrow::Datum& y_counts) {
  ARROW_ASSIGN_OR_RAISE(const auto pair, TwoDurations::Of(x_counts, y_counts));
  const auto& [x, y, rows, floating] = pair;
  std::shared_ptr<arrow::Array> quotients;
  if (floating) {
    arrow::DoubleBuilder builder;
    ARROW_RETURN_NOT_OK(builder.Reserve(rows));
    for (int64_t i = 0; i < rows; ++i) {
      if (pair.Present(i)) {
        builder.UnsafeAppend(static_cast<double>(FloorQuotient(x.Value(i), y.Value(i))));
      } else {
        builder.UnsafeAppendNull();
      }
    }
    ARROW_RETURN_NOT_OK(builder.Finish(&quotients));
  } else {
    arrow::Int64Builder builder;
    ARROW_RETURN_NOT_OK(builder.Reserve(rows));
    for (int64_t i = 0; i < rows; ++i) builder.UnsafeAppend(FloorQuotient(x.Value(i), y.Value(i)));
    ARROW_RETURN_NOT_OK(builder.Finish(&quotients));
  }
  return arrow::Datum(std::make_shared<arrow::ChunkedArray>(std::move(quotients)));
}

arrow::Result<arrow::Datum> DivideDurationByNumber(const std::string& working, const arrow::Datum& counts,
                                                   const arrow::Datum& divisor, arrow::TimeUnit::type unit) {
  const auto id = divisor.type()->id();
  if (id == arrow::Type::BOOL) {
    return arrow::Status::Invalid("TypeError: ufunc '", working == "truediv-unsafe" ? "divide" : "floor_divide",
                                  "' cannot use operands with types dtype('<m8[", kUnitNames[unit],
                                  "]') and dtype('bool')");
  }
  const bool remainder = working == "modulo-unsafe";
  const int64_t rows = counts.is_scalar() ? divisor.length() : counts.length();
  ARROW_ASSIGN_OR_RAISE(auto x, (OperandOf<int64_t, arrow::Int64Type>(counts)));
  if (arrow::is_floating(id)) {
    ARROW_ASSIGN_OR_RAISE(auto y, (OperandOf<double, arrow::DoubleType>(divisor)));
    return Divide(remainder, x, y, rows, unit);
  }
  ARROW_ASSIGN_OR_RAISE(auto y, (OperandOf<int64_t, arrow::Int64Type>(divisor)));
  return Divide(remainder, x, y, rows, unit);
}

}  // namespace zunabe
