#include "zuna/src/zuna/aggregate/pandas_moments.h"

#include <cmath>
#include <type_traits>
#include <vector>

#include "zuna/src/zuna/aggregate/numpy_sum.h"
#include "zuna/src/zuna/compute/cast.h"

namespace zuna {
namespace {

// pandas takes values below 1e-14 in magnitude for rounding noise, and zero.
double ZeroOutFpErr(double value) { return std::abs(value) < 1e-14 ? 0.0 : value; }

// NumPy's power of a float64 scalar: the C library's pow, which the compiler must not turn into
// the (correctly rounded) product where the exponent is 2.
double ScalarPow(double base, double exponent) {
  volatile double kept = exponent;
  return std::pow(base, kept);
}

// The values (a missing one or NaN as 0, as pandas puts them) and which are present.
template <typename T>
arrow::Status Gather(const arrow::ChunkedArray& column, std::vector<T>* values, std::vector<uint8_t>* present) {
  using ArrowType = typename arrow::CTypeTraits<T>::ArrowType;
  for (const auto& chunk : column.chunks()) {
    const auto& typed = static_cast<const arrow::NumericArray<ArrowType>&>(*chunk);
    for (int64_t i = 0; i < typed.length(); ++i) {
      const bool valid = typed.IsValid(i) && !std::isnan(typed.Value(i));
      values->push_back(valid ? typed.Value(i) : T{0});
      present->push_back(valid ? 1 : 0);
    }
  }
  return arrow::Status::OK();
}

// `T` is the values' type (float32, or float64 for every other column), whose count pandas
// keeps in the same type; sums of deviations are float64.
template <typename T>
arrow::Result<std::shared_ptr<arrow::Scalar>> Moment(const arrow::ChunkedArray& column, bool kurtosis, bool of_block) {
  std::vector<T> values;
  std::vector<uint8_t> present;
  values.reserve(static_cast<size_t>(column.length()));
  present.reserve(static_cast<size_t>(column.length()));
  ARROW_RETURN_NOT_OK(Gather(column, &values, &present));
  int64_t valid = 0;
  for (uint8_t p : present) valid += p;
  const T count = static_cast<T>(valid);
  if (valid < (kurtosis ? 4 : 3)) return arrow::MakeNullScalar(arrow::float64());
  double sum = 0;
  if constexpr (std::is_same_v<T, float>) {
    // (float32 summed in float64 through NumPy's buffers)
    sum = BufferedSum(std::vector<double>(values.begin(), values.end()));
  } else {
    sum = PairwiseSum(values.data(), values.size());
  }
  const double mean = sum / static_cast<double>(count);
  std::vector<double> square(values.size()), higher(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const double adjusted = present[i] != 0 ? static_cast<double>(values[i]) - mean : 0.0;
    square[i] = adjusted * adjusted;
    higher[i] = kurtosis ? square[i] * square[i] : square[i] * adjusted;
  }
  const double m2 = PairwiseSum(square.data(), square.size());
  const double mp = PairwiseSum(higher.data(), higher.size());
  double result = 0;
  if (kurtosis) {
    const T adj = T{3} * static_cast<T>(std::pow(count - T{1}, T{2})) / ((count - T{2}) * (count - T{3}));
    const double numerator = ZeroOutFpErr(static_cast<double>(count * (count + T{1}) * (count - T{1})) * mp);
    const double squared = of_block ? m2 * m2 : ScalarPow(m2, 2.0);
    const double denominator = ZeroOutFpErr(static_cast<double>((count - T{2}) * (count - T{3})) * squared);
    if (denominator == 0) return arrow::MakeScalar(arrow::CTypeTraits<T>::type_singleton(), T{0});
    result = numerator / denominator - static_cast<double>(adj);
  } else {
    const double m2z = ZeroOutFpErr(m2), m3z = ZeroOutFpErr(mp);
    if (m2z == 0) return arrow::MakeScalar(arrow::CTypeTraits<T>::type_singleton(), T{0});
    const T factor = count * static_cast<T>(std::pow(count - T{1}, T{0.5})) / (count - T{2});
    result = static_cast<double>(factor) * (m3z / std::pow(m2z, 1.5));
  }
  return arrow::MakeScalar(arrow::CTypeTraits<T>::type_singleton(), static_cast<T>(result));
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Scalar>> PandasMoment(const arrow::ChunkedArray& column,
                                                           const std::string& name, bool of_block) {
  const bool kurtosis = name == "kurt";
  if (column.type()->id() == arrow::Type::FLOAT) return Moment<float>(column, kurtosis, of_block);
  if (column.type()->id() == arrow::Type::DOUBLE) return Moment<double>(column, kurtosis, of_block);
  auto whole = std::make_shared<arrow::ChunkedArray>(column.chunks(), column.type());
  ARROW_ASSIGN_OR_RAISE(auto doubles, CastChunkedArray(whole, arrow::float64()));
  return Moment<double>(*doubles, kurtosis, of_block);
}

}  // namespace zuna
