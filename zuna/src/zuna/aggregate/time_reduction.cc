#include "zuna/src/zuna/aggregate/time_reduction.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <arrow/api.h>

#include "zuna/src/zuna/aggregate/numpy_sum.h"
#include "zuna/src/zuna/common/pandas_dtype.h"

namespace zuna::internal {
namespace {

using ScalarPtr = std::shared_ptr<arrow::Scalar>;

// The counts as doubles, a missing one as 0, which of them are present and how many.
struct Ticks {
  std::vector<double> values;
  std::vector<uint8_t> present;
  int64_t count = 0;
};

Ticks ReadTicks(const arrow::ChunkedArray& column) {
  Ticks ticks;
  ticks.values.reserve(static_cast<size_t>(column.length()));
  ticks.present.reserve(static_cast<size_t>(column.length()));
  for (const auto& chunk : column.chunks()) {
    const auto* counts = chunk->data()->GetValues<int64_t>(1);
    for (int64_t i = 0; i < chunk->length(); ++i) {
      const bool valid = chunk->IsValid(i);
      ticks.values.push_back(valid ? static_cast<double>(counts[i]) : 0.);
      ticks.present.push_back(valid);
      ticks.count += valid;
    }
  }
  return ticks;
}

// A float64 count as NumPy casts it to a time: truncated toward zero, NaT where it is NaN or
// leaves int64 (whose smallest value is NaT itself).
ScalarPtr TimeOf(double ticks, const std::shared_ptr<arrow::DataType>& type) {
  constexpr double kLimit = 9223372036854775808.0;  // 2**63
  if (std::isnan(ticks) || ticks >= kLimit || ticks < -kLimit) return arrow::MakeNullScalar(type);
  const auto count = static_cast<int64_t>(ticks);
  if (count == std::numeric_limits<int64_t>::min()) return arrow::MakeNullScalar(type);
  return arrow::MakeScalar(type, count).ValueOrDie();
}

std::shared_ptr<arrow::DataType> DurationOf(const arrow::DataType& type) {
  const auto unit = type.id() == arrow::Type::TIMESTAMP
                        ? static_cast<const arrow::TimestampType&>(type).unit()
                        : static_cast<const arrow::DurationType&>(type).unit();
  return arrow::duration(unit);
}

// NumPy's variance as pandas takes it of times (nanops.nanvar): the counts as float64, the
// missing ones 0; the mean of their pairwise sum, then the pairwise sum of the squared
// deviations of the present ones over count - ddof. NaN without enough values, and without
// rows (pandas answers an empty column NaT before NumPy's arithmetic, which would divide a sum
// of no squares by -ddof where ddof is below 0).
double Variance(const Ticks& ticks, int32_t ddof) {
  if (ticks.count <= ddof || ticks.values.empty()) return std::numeric_limits<double>::quiet_NaN();
  const double mean = PairwiseSum(ticks.values.data(), ticks.values.size()) / static_cast<double>(ticks.count);
  std::vector<double> squares(ticks.values.size(), 0.);
  for (size_t i = 0; i < squares.size(); ++i) {
    if (!ticks.present[i]) continue;
    const double deviation = mean - ticks.values[i];
    squares[i] = deviation * deviation;
  }
  return PairwiseSum(squares.data(), squares.size()) / static_cast<double>(ticks.count - ddof);
}

}  // namespace

arrow::Result<std::optional<ScalarPtr>> ReduceTimes(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                    const std::string& name,
                                                    const AggregateOptions& options) {
  const auto& type = column->type();
  const bool timestamps = type->id() == arrow::Type::TIMESTAMP;
  const bool refused = name == "var" || name == "prod" || name == "skew" || name == "kurt" ||
                       name == "sem" || (timestamps && name == "sum");
  if (refused) {
    return arrow::Status::Invalid("TypeError: '", PandasArrayName(*type), "' with dtype ",
                                  PandasDtypeName(*type), " does not support reduction '", name, "'");
  }
  if (name != "sum" && name != "mean" && name != "std") return std::nullopt;
  const Ticks ticks = ReadTicks(*column);
  // A series' sum or std past int64 is pandas' error (NumPy compares it with int64's greatest
  // value in float64, so that 2**63 itself passes).
  const auto overflows = [&](double ticks_out) {
    return options.raise_on_time_overflow && std::fabs(ticks_out) > 9223372036854775807.0;
  };
  const arrow::Status overflow = arrow::Status::Invalid("ValueError: overflow in timedelta operation");
  if (name == "std") {
    const double std = std::sqrt(Variance(ticks, options.ddof));
    if (overflows(std)) return overflow;
    return std::optional<ScalarPtr>(TimeOf(std, DurationOf(*type)));
  }
  const double sum = BufferedSum(ticks.values);
  if (name == "mean") {
    if (ticks.count == 0) return std::optional<ScalarPtr>(arrow::MakeNullScalar(type));
    return std::optional<ScalarPtr>(TimeOf(sum / static_cast<double>(ticks.count), type));
  }
  if (overflows(sum)) return overflow;
  return std::optional<ScalarPtr>(TimeOf(sum, type));
}

}  // namespace zuna::internal
