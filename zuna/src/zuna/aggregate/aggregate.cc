#include "zuna/src/zuna/aggregate/aggregate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>
#include <type_traits>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/aggregate/numpy_sum.h"
#include "zuna/src/zuna/aggregate/pandas_moments.h"
#include "zuna/src/zuna/aggregate/time_reduction.h"
#include "zuna/src/zuna/common/pandas_dtype.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/groupby/groupby.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/type_dispatch.h"

namespace zuna {
namespace {

using ScalarResult = arrow::Result<std::shared_ptr<arrow::Scalar>>;

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

ScalarResult NullOfNullType() { return std::make_shared<arrow::NullScalar>(); }

ScalarResult NullDouble() { return arrow::MakeNullScalar(arrow::float64()); }

// The call gate's answer as one scalar ("quantile" answers an array of one element).
ScalarResult callAggregation(const std::string& name,
                             const std::shared_ptr<arrow::ChunkedArray>& column,
                             const arrow::compute::FunctionOptions& options) {
  if (column->type()->id() == arrow::Type::NA && !is_null_supporting_agg(name)) {
    return NullOfNullType();
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum out,
                        zuna::CallFunction(name, {arrow::Datum(column)}, &options, nullptr));
  if (name == "quantile") {
    if (out.kind() == arrow::Datum::ARRAY) return out.make_array()->GetScalar(0);
    if (out.kind() == arrow::Datum::CHUNKED_ARRAY) return out.chunked_array()->GetScalar(0);
    return arrow::Status::Invalid("quantile: unexpected datum: ", out.ToString());
  }
  if (!out.is_scalar()) return arrow::Status::Invalid(name, ": unexpected datum: ", out.ToString());
  return out.scalar();
}

// pandas counts booleans from the number of true values, without a compute call; refused
// (and left to the general path) for other names and for a column without valid values.
ScalarResult BooleanShortcut(const std::shared_ptr<arrow::ChunkedArray>& column,
                             const std::string& name) {
  if (!IsOneOf(name, {"sum", "mean", "count", "nunique"})) {
    return arrow::Status::Invalid("zuna boolean-agg optimizer is not available for func: ", name);
  }
  const int64_t valid = column->length() - column->null_count();
  if (valid == 0) return arrow::Status::Invalid("boolean column with full of nulls");
  const int64_t trues = GetMaskVectorTrueCount(arrow::Datum(column));
  if (name == "count") return std::make_shared<arrow::Int64Scalar>(valid);
  if (name == "sum") return std::make_shared<arrow::Int64Scalar>(trues);
  if (name == "mean") {
    return std::make_shared<arrow::DoubleScalar>(static_cast<double>(trues) /
                                                 static_cast<double>(valid));
  }
  return std::make_shared<arrow::Int64Scalar>(trues >= 1 && valid - trues >= 1 ? 2 : 1);
}

// The number of distinct values, nulls and NaN left out (pandas' nunique).
ScalarResult CountDistinct(const std::shared_ptr<arrow::ChunkedArray>& column) {
  ARROW_ASSIGN_OR_RAISE(auto unique, get_unique_elements(column, false));
  int64_t count = unique->length() - unique->null_count();
  if (arrow::is_floating(unique->type()->id())) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum nan, zuna::CallFunction("is_nan", {arrow::Datum(unique)}));
    count -= GetMaskVectorTrueCount(nan);
  }
  return std::make_shared<arrow::Int64Scalar>(count);
}

// The values of a column of C type T that are neither missing nor NaN, as `Wide` values.
template <typename Wide, typename T>
std::vector<Wide> PresentValues(const arrow::ChunkedArray& column) {
  using ArrowType = typename arrow::CTypeTraits<T>::ArrowType;
  std::vector<Wide> values;
  values.reserve(static_cast<size_t>(column.length() - column.null_count()));
  for (const auto& chunk : column.chunks()) {
    const auto& typed = static_cast<const arrow::NumericArray<ArrowType>&>(*chunk);
    const T* raw = typed.raw_values();
    for (int64_t i = 0; i < typed.length(); ++i) {
      if (typed.IsNull(i)) continue;
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(raw[i])) continue;
      }
      values.push_back(static_cast<Wide>(raw[i]));
    }
  }
  return values;
}

// The median as NumPy takes it: the mean of the middle value or two, in the column's float
// type (float64 for integers), so that a zero is never negative and two float32 values past
// half its range overflow.
template <typename T, typename Float>
ScalarResult MedianOfValues(std::vector<T> values) {
  if (values.empty()) return NullDouble();
  const size_t half = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half), values.end());
  Float median = Float{0} + static_cast<Float>(values[half]);
  if (values.size() % 2 == 0) {
    const T lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half));
    median = (Float{0} + static_cast<Float>(lower) + static_cast<Float>(values[half])) / Float{2};
  }
  if constexpr (std::is_same_v<Float, float>) return std::make_shared<arrow::FloatScalar>(median);
  return std::make_shared<arrow::DoubleScalar>(median);
}

// Integers narrower than 64 bits take the median of their values as int64: the same order and
// the same two middle values, each exact as a double.
template <typename T>
ScalarResult CalculateMedianImpl(const arrow::ChunkedArray& column) {
  ZUNA_LOG(4) << "CalculateMedianImpl started\n";
  using Wide = std::conditional_t<std::is_floating_point_v<T> || sizeof(T) == 8, T, int64_t>;
  using Float = std::conditional_t<std::is_same_v<T, float>, float, double>;
  ScalarResult median = MedianOfValues<Wide, Float>(PresentValues<Wide, T>(column));
  ZUNA_LOG(4) << "CalculateMedianImpl finished\n";
  return median;
}

// Every value of a float column, a missing one or NaN as `fill`.
template <typename T>
std::vector<T> FilledValues(const arrow::ChunkedArray& column, T fill) {
  using ArrowType = typename arrow::CTypeTraits<T>::ArrowType;
  std::vector<T> values;
  values.reserve(static_cast<size_t>(column.length()));
  for (const auto& chunk : column.chunks()) {
    const auto& typed = static_cast<const arrow::NumericArray<ArrowType>&>(*chunk);
    for (int64_t i = 0; i < typed.length(); ++i) {
      const T v = typed.Value(i);
      values.push_back(typed.IsNull(i) || std::isnan(v) ? fill : v);
    }
  }
  return values;
}

// The sum, mean or product of float32 values as NumPy computes them in float32 (pairwise sums,
// products in order, a mean's sum divided by the count); nullopt for other names. Without a
// value: null.
std::optional<ScalarResult> Float32Reduction(const arrow::ChunkedArray& column, const std::string& name) {
  if (column.type()->id() != arrow::Type::FLOAT || !IsOneOf(name, {"sum", "mean", "prod"})) return std::nullopt;
  const int64_t count = column.length() - column.null_count();
  if (count == 0) return ScalarResult(arrow::MakeNullScalar(arrow::float32()));
  const std::vector<float> values = FilledValues<float>(column, name == "prod" ? 1.f : 0.f);
  float result = 0.f;
  if (name == "prod") {
    result = SequentialProduct(values.data(), values.size());
  } else {
    result = PairwiseSum(values.data(), values.size());
    if (name == "mean") result /= static_cast<float>(count);
  }
  return ScalarResult(std::make_shared<arrow::FloatScalar>(result));
}

// The sum, mean, var, std or sem of float64 values as pandas takes them from NumPy: missing
// values and NaN as 0, every sum pairwise over the whole column, a mean's sum divided by the
// count, a variance's squared deviations from that mean (0 where missing) summed and divided
// by count - ddof; nullopt for other names, and for a variance without a degree of freedom
// (the general path words those). Without a value: null. (Arrow's own sums add in other
// orders, which differ from pandas in the last digits.)
std::optional<ScalarResult> Float64Reduction(const arrow::ChunkedArray& column, const std::string& name, int ddof) {
  if (column.type()->id() != arrow::Type::DOUBLE || !IsOneOf(name, {"sum", "mean", "var", "std", "sem"})) {
    return std::nullopt;
  }
  const auto rows = static_cast<size_t>(column.length());
  // Hands the rows over in order, each missing value or NaN as 0 and every other value `x` as
  // `present(x)`; counts the values into `count` where given.
  auto pass = [&column](auto present, int64_t* count) {
    return [&column, present, count, c = 0, i = int64_t{0}](double* block, size_t k) mutable {
      for (size_t filled = 0; filled < k;) {
        const auto& chunk = static_cast<const arrow::DoubleArray&>(*column.chunk(c));
        if (i == chunk.length()) {
          ++c;
          i = 0;
          continue;
        }
        const auto take = std::min<int64_t>(static_cast<int64_t>(k - filled), chunk.length() - i);
        const double* raw = chunk.raw_values() + i;
        const uint8_t* validity = chunk.null_bitmap_data();
        const int64_t offset = chunk.offset() + i;
        int64_t kept = 0;
        for (int64_t j = 0; j < take; ++j) {
          const bool missing = (validity != nullptr && !arrow::bit_util::GetBit(validity, offset + j)) ||
                               std::isnan(raw[j]);
          block[filled + static_cast<size_t>(j)] = missing ? 0. : present(raw[j]);
          kept += missing ? 0 : 1;
        }
        if (count != nullptr) *count += kept;
        filled += static_cast<size_t>(take);
        i += take;
      }
    };
  };
  int64_t count = 0;
  auto values = pass([](double x) { return x; }, &count);
  const double sum = PairwiseSumOf<double>(rows, values);
  const bool moment = IsOneOf(name, {"var", "std", "sem"});
  if (moment && count <= ddof) return std::nullopt;
  if (count == 0) return ScalarResult(arrow::MakeNullScalar(arrow::float64()));
  const double mean = sum / static_cast<double>(count);
  if (!moment) return ScalarResult(std::make_shared<arrow::DoubleScalar>(name == "sum" ? sum : mean));
  auto squares = pass([mean](double x) { return (mean - x) * (mean - x); }, nullptr);
  const double var = PairwiseSumOf<double>(rows, squares) / static_cast<double>(count - ddof);
  double result = var;
  if (name == "std") result = std::sqrt(var);
  if (name == "sem") result = std::sqrt(var) / std::sqrt(static_cast<double>(count));
  return ScalarResult(std::make_shared<arrow::DoubleScalar>(result));
}

// Whether a column holds a value: a present one, NaN taken for missing.
bool HasValue(const arrow::ChunkedArray& column) {
  if (column.null_count() == column.length()) return false;
  const auto id = column.type()->id();
  if (id != arrow::Type::FLOAT && id != arrow::Type::DOUBLE) return true;
  for (const auto& chunk : column.chunks()) {
    for (int64_t i = 0; i < chunk->length(); ++i) {
      if (!chunk->IsValid(i)) continue;
      const double v = chunk->type_id() == arrow::Type::FLOAT
                           ? static_cast<double>(static_cast<const arrow::FloatArray&>(*chunk).Value(i))
                           : static_cast<const arrow::DoubleArray&>(*chunk).Value(i);
      if (!std::isnan(v)) return true;
    }
  }
  return false;
}

// The variance, deviation or standard error of a column without a value, as pandas takes it:
// missing without rows (pandas answers an empty column before NumPy's arithmetic); of rows all
// missing with a ddof below 0, NumPy's sum of no squares over -ddof, 0 (and the standard
// error 0 over the root of no count, missing). nullopt where a value is present, for other
// names and where a ddof of 0 or more leaves no degree of freedom (the general path's null).
std::optional<ScalarResult> MomentOfNoValue(const arrow::ChunkedArray& column, const std::string& name, int ddof) {
  if (!IsOneOf(name, {"var", "std", "sem"})) return std::nullopt;
  const auto id = column.type()->id();
  if (id != arrow::Type::NA && id != arrow::Type::BOOL && !arrow::is_integer(id) && id != arrow::Type::FLOAT &&
      id != arrow::Type::DOUBLE) {
    return std::nullopt;
  }
  if (column.length() > 0 && (ddof >= 0 || HasValue(column))) return std::nullopt;
  const auto type = id == arrow::Type::FLOAT ? arrow::float32() : arrow::float64();
  if (column.length() == 0 || name == "sem") return ScalarResult(arrow::MakeNullScalar(type));
  return arrow::MakeScalar(type, 0.0);
}

// The mean of integers without missing values as NumPy takes it: each value converted to
// float64 and summed through NumPy's buffers, so that large values round as in pandas;
// nullopt for other columns and names.
std::optional<ScalarResult> IntegerMean(const arrow::ChunkedArray& column, const std::string& name) {
  if (name != "mean" || !arrow::is_integer(column.type()->id()) || column.null_count() > 0 || column.length() == 0) {
    return std::nullopt;
  }
  constexpr size_t kBuffer = 8192;
  std::vector<double> buffer(kBuffer);
  size_t filled = 0;
  double sum = 0;
  return internal::VisitNumericType(
      *column.type(),
      [&](auto tag) -> ScalarResult {
        using T = typename decltype(tag)::CType;
        using ArrowType = typename arrow::CTypeTraits<T>::ArrowType;
        for (const auto& chunk : column.chunks()) {
          const T* raw = static_cast<const arrow::NumericArray<ArrowType>&>(*chunk).raw_values();
          for (int64_t i = 0, n = chunk->length(); i < n;) {
            const auto take = static_cast<int64_t>(std::min<size_t>(kBuffer - filled, static_cast<size_t>(n - i)));
            for (int64_t k = 0; k < take; ++k) buffer[filled + static_cast<size_t>(k)] = static_cast<double>(raw[i + k]);
            filled += static_cast<size_t>(take);
            i += take;
            if (filled == kBuffer) {
              sum += PairwiseSum(buffer.data(), filled);
              filled = 0;
            }
          }
        }
        sum += PairwiseSum(buffer.data(), filled);
        return std::make_shared<arrow::DoubleScalar>(sum / static_cast<double>(column.length()));
      },
      [&]() -> ScalarResult { return arrow::Status::Invalid("mean: not a number type"); });
}

// A zero least or greatest float carries the sign that NumPy's vectorised reduction keeps
// (pandas puts an infinity in place of each missing value); other results stand.
template <typename T>
ScalarResult SignedZeroExtreme(const arrow::ChunkedArray& column, std::shared_ptr<arrow::Scalar> result,
                               bool greatest) {
  using ScalarType = typename arrow::CTypeTraits<T>::ScalarType;
  if (!result->is_valid || static_cast<const ScalarType&>(*result).value != 0) return result;
  // Zeros of one sign only: that zero. (Both signs are rare: only they need NumPy's order.)
  bool positive = false, negative = false;
  for (const auto& chunk : column.chunks()) {
    const auto& typed = static_cast<const arrow::NumericArray<typename arrow::CTypeTraits<T>::ArrowType>&>(*chunk);
    for (int64_t i = 0; i < typed.length(); ++i) {
      if (typed.Value(i) != 0 || typed.IsNull(i)) continue;
      (std::signbit(typed.Value(i)) ? negative : positive) = true;
    }
  }
  if (!(positive && negative)) return std::make_shared<ScalarType>(negative ? -T{0} : T{0});
  const T fill = greatest ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
  const std::vector<T> values = FilledValues<T>(column, fill);
  return std::make_shared<ScalarType>(NumPyExtreme(values.data(), values.size(), greatest));
}

// The least or greatest category present in an ordered categorical: a dictionary scalar of
// its type, with a null index where no value is present.
ScalarResult OrderedExtreme(const std::shared_ptr<arrow::ChunkedArray>& column, const std::string& name) {
  std::shared_ptr<arrow::ChunkedArray> unified = column;
  if (column->num_chunks() > 1 && !IsIdenticalDictionary(column)) {
    ARROW_ASSIGN_OR_RAISE(unified, UnifyDictionaryChunkedArray(column, nullptr, /*use_threads=*/false));
  }
  const auto& type = static_cast<const arrow::DictionaryType&>(*unified->type());
  std::shared_ptr<arrow::Array> dictionary;
  arrow::ArrayVector codes;
  for (const auto& chunk : unified->chunks()) {
    const auto& encoded = static_cast<const arrow::DictionaryArray&>(*chunk);
    dictionary = encoded.dictionary();
    codes.push_back(encoded.indices());
  }
  if (dictionary == nullptr) {
    ARROW_ASSIGN_OR_RAISE(dictionary, arrow::MakeEmptyArray(type.value_type()));
  }
  ARROW_ASSIGN_OR_RAISE(auto indices, arrow::ChunkedArray::Make(std::move(codes), type.index_type()));
  ARROW_ASSIGN_OR_RAISE(auto index, callAggregation(name, indices, arrow::compute::ScalarAggregateOptions(true, 1)));
  return std::make_shared<arrow::DictionaryScalar>(arrow::DictionaryScalar::ValueType{index, dictionary},
                                                   unified->type(), index->is_valid);
}

struct Step {
  std::shared_ptr<arrow::ChunkedArray> column;
  std::shared_ptr<arrow::DataType> cast_back;  // null: the result keeps its type
};

// Steps 1 to 3 of a reduction: booleans for "all" and "any", int64 counts of time types and
// of booleans for a median, product or moment (pandas multiplies booleans as int64).
arrow::Result<Step> PrepareColumn(std::shared_ptr<arrow::ChunkedArray> column,
                                  const std::string& name) {
  Step step{std::move(column), nullptr};
  const auto id = step.column->type()->id();
  if (id != arrow::Type::BOOL && IsOneOf(name, {"all", "any"})) {
    ARROW_ASSIGN_OR_RAISE(step.column, CastChunkedArray(step.column, arrow::boolean()));
  } else if (id == arrow::Type::BOOL && IsOneOf(name, {"median", "prod", "sem", "std", "var"})) {
    ARROW_ASSIGN_OR_RAISE(step.column, CastChunkedArray(step.column, arrow::int64()));
  } else if (id == arrow::Type::TIMESTAMP && IsOneOf(name, {"mean", "median"})) {
    step.cast_back = step.column->type();
    ARROW_ASSIGN_OR_RAISE(step.column, CastChunkedArray(step.column, arrow::int64()));
  } else if (id == arrow::Type::DURATION) {
    if (!is_agg_with_fixed_return_type(name)) step.cast_back = step.column->type();
    ARROW_ASSIGN_OR_RAISE(step.column, CastChunkedArray(step.column, arrow::int64()));
  }
  return step;
}

ScalarResult ReduceByName(const std::shared_ptr<arrow::ChunkedArray>& column,
                          const std::string& name, const AggregateOptions& options) {
  using arrow::compute::CountOptions;
  using arrow::compute::QuantileOptions;
  using arrow::compute::ScalarAggregateOptions;
  using arrow::compute::VarianceOptions;
  if (name == "count") return callAggregation("count", column, CountOptions(CountOptions::ONLY_VALID));
  if (name == "nunique" || name == "count_distinct") return CountDistinct(column);
  if (name == "median") return CalculateMedian(column);
  if (column->type()->id() == arrow::Type::NA && !IsOneOf(name, {"size", "quantile"})) {
    return NullOfNullType();
  }
  if (name == "sem") {
    // The standard error of the mean: the deviation over the square root of the count.
    ARROW_ASSIGN_OR_RAISE(auto deviation, callAggregation("stddev", column, VarianceOptions(options.ddof, true, 0)));
    if (!deviation->is_valid) return NullDouble();
    const int64_t valid = column->length() - column->null_count();
    const double value = static_cast<const arrow::DoubleScalar&>(*deviation).value;
    return std::make_shared<arrow::DoubleScalar>(value / std::sqrt(static_cast<double>(valid)));
  }
  if (IsOneOf(name, {"std", "stddev", "var", "variance"})) {
    const bool std_dev = name[0] == 's';
    return callAggregation(std_dev ? "stddev" : "variance", column,
                           VarianceOptions(options.ddof, true, 0));
  }
  if (name == "quantile") {
    return callAggregation("quantile", column,
                           QuantileOptions(0.5, QuantileOptions::LINEAR, true, 0));
  }
  return callAggregation(name == "prod" ? "product" : name, column, ScalarAggregateOptions(true, 1));
}

// The sum (0) or product (1) of no values: pandas 2 keeps the column's kind (int64 for
// booleans and signed integers, uint64 for unsigned ones, float32 for float32).
std::shared_ptr<arrow::Scalar> EmptyReduction(const arrow::DataType& type, bool typed, int value) {
  if (typed) {
    if (type.id() == arrow::Type::BOOL || arrow::is_signed_integer(type.id())) {
      return std::make_shared<arrow::Int64Scalar>(value);
    }
    if (arrow::is_unsigned_integer(type.id())) return std::make_shared<arrow::UInt64Scalar>(value);
    if (type.id() == arrow::Type::FLOAT) return std::make_shared<arrow::FloatScalar>(static_cast<float>(value));
  }
  return std::make_shared<arrow::DoubleScalar>(value);
}

// pandas reduces float32 values to a float32: a double result of a float32 column is rounded,
// and a mean whose float32 sum overflows is infinite.
ScalarResult InFloat32Where(const arrow::ChunkedArray& input, const std::string& name,
                            std::shared_ptr<arrow::Scalar> result) {
  if (input.type()->id() != arrow::Type::FLOAT || result->type->id() != arrow::Type::DOUBLE) return result;
  if (name == "mean" && result->is_valid) {
    const double mean = static_cast<const arrow::DoubleScalar&>(*result).value;
    const auto count = static_cast<double>(input.length() - input.null_count());
    if (std::abs(mean * count) > static_cast<double>(std::numeric_limits<float>::max())) {
      return std::make_shared<arrow::FloatScalar>(std::copysign(std::numeric_limits<float>::infinity(), mean));
    }
  }
  return result->CastTo(arrow::float32());
}

// The deviation or standard error of float32 values as pandas takes them: the variance (in
// double) rounded to float32, its root and the division by the count's root in float32, so
// that a variance past float32's range makes them infinite.
ScalarResult Float32Deviation(const std::shared_ptr<arrow::ChunkedArray>& column, const std::string& name,
                              const AggregateOptions& options) {
  ARROW_ASSIGN_OR_RAISE(auto variance, callAggregation("variance", column,
                                                       arrow::compute::VarianceOptions(options.ddof, true, 0)));
  if (!variance->is_valid) return arrow::MakeNullScalar(arrow::float32());
  float deviation = std::sqrt(static_cast<float>(static_cast<const arrow::DoubleScalar&>(*variance).value));
  if (name == "sem") deviation /= std::sqrt(static_cast<float>(column->length() - column->null_count()));
  return std::make_shared<arrow::FloatScalar>(deviation);
}

ScalarResult aggregateColumnBy(const std::shared_ptr<arrow::ChunkedArray>& input,
                               const std::string& name, const AggregateOptions& options) {
  if (input->type()->id() == arrow::Type::BOOL) {
    auto shortcut = BooleanShortcut(input, name);
    if (shortcut.ok()) return shortcut;
  }
  const auto id = input->type()->id();
  if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) {
    ARROW_ASSIGN_OR_RAISE(auto reduced, internal::ReduceTimes(input, name, options));
    if (reduced.has_value()) return *std::move(reduced);
  }
  if (id == arrow::Type::DICTIONARY && (options.error_on_non_numeric || IsOneOf(name, {"min", "max"}))) {
    ARROW_RETURN_NOT_OK(CheckCategoricalReduction(*input->type(), name));
    if (IsOneOf(name, {"min", "max"})) return OrderedExtreme(input, name);
  }
  ARROW_ASSIGN_OR_RAISE(Step step, PrepareColumn(input, name));
  if (is_numeric_only_agg(name) && !check_is_numeric(step.column->type(), true, true)) {
    if (!options.error_on_non_numeric) return NullOfNullType();
    return arrow::Status::Invalid("TypeError: dtype ", step.column->type()->name(),
                                  " does not support reduction '", name, "'");
  }
  if (auto none = MomentOfNoValue(*step.column, name, options.ddof); none.has_value()) return *std::move(none);
  if (step.column->type()->id() == arrow::Type::FLOAT && IsOneOf(name, {"std", "sem"})) {
    return Float32Deviation(step.column, name, options);
  }
  // pandas takes the moments of integers (which hold no missing value) in float64, each value
  // converted first.
  std::shared_ptr<arrow::ChunkedArray> as_float64 = step.column;
  if (arrow::is_integer(step.column->type()->id()) && step.column->null_count() == 0 &&
      IsOneOf(name, {"var", "std", "sem"})) {
    ARROW_ASSIGN_OR_RAISE(as_float64, CastChunkedArray(step.column, arrow::float64()));
  }
  std::shared_ptr<arrow::Scalar> result;
  if (auto float32 = Float32Reduction(*step.column, name); float32.has_value()) {
    ARROW_ASSIGN_OR_RAISE(result, *std::move(float32));
  } else if (auto float64 = Float64Reduction(*as_float64, name, options.ddof); float64.has_value()) {
    ARROW_ASSIGN_OR_RAISE(result, *std::move(float64));
  } else if (auto mean = IntegerMean(*step.column, name); mean.has_value()) {
    ARROW_ASSIGN_OR_RAISE(result, *std::move(mean));
  } else if (IsOneOf(name, {"skew", "kurt"}) && step.column->type()->id() != arrow::Type::NA) {
    ARROW_ASSIGN_OR_RAISE(result, PandasMoment(*step.column, name, options.moments_of_block));
  } else {
    ARROW_ASSIGN_OR_RAISE(result, ReduceByName(step.column, name, options));
  }
  if (IsOneOf(name, {"min", "max"}) && step.column->type()->id() == arrow::Type::DOUBLE) {
    ARROW_ASSIGN_OR_RAISE(result, SignedZeroExtreme<double>(*step.column, std::move(result), name == "max"));
  } else if (IsOneOf(name, {"min", "max"}) && step.column->type()->id() == arrow::Type::FLOAT) {
    ARROW_ASSIGN_OR_RAISE(result, SignedZeroExtreme<float>(*step.column, std::move(result), name == "max"));
  }
  if (step.cast_back != nullptr) {
    // Means and medians of int64 counts are doubles: truncated to counts first.
    if (arrow::is_floating(result->type->id())) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum counts, CastTo(arrow::Datum(result), arrow::int64(), false, true));
      result = counts.scalar();
    }
    ARROW_ASSIGN_OR_RAISE(arrow::Datum back, CastTo(arrow::Datum(result), step.cast_back, false, true));
    if (!back.is_scalar()) return arrow::Status::Invalid(name, ": unexpected datum: ", back.ToString());
    result = back.scalar();
  }
  if (result->is_valid) return InFloat32Where(*input, name, std::move(result));
  if (name == "sum") return EmptyReduction(*step.column->type(), options.typed_empty_sum, 0);
  if (name == "prod") return EmptyReduction(*step.column->type(), options.typed_empty_sum, 1);
  if (name == "all") return std::make_shared<arrow::BooleanScalar>(true);
  if (name == "any") return std::make_shared<arrow::BooleanScalar>(false);
  return InFloat32Where(*input, name, std::move(result));  // a missing float32 stays float32
}

}  // namespace

arrow::Status CheckCategoricalReduction(const arrow::DataType& type, const std::string& name) {
  if (type.id() != arrow::Type::DICTIONARY) return arrow::Status::OK();
  if (IsOneOf(name, {"min", "max"})) {
    if (static_cast<const arrow::DictionaryType&>(type).ordered()) return arrow::Status::OK();
    return arrow::Status::Invalid("TypeError: Categorical is not ordered for operation ", name,
                                  "\nyou can use .as_ordered() to change the Categorical to an ordered one\n");
  }
  if (is_numeric_only_agg(name) || IsOneOf(name, {"all", "any", "prod", "sem"})) {
    return arrow::Status::Invalid("TypeError: 'Categorical' with dtype category does not support reduction '",
                                  name, "'");
  }
  return arrow::Status::OK();
}

bool is_numeric_only_agg(const std::string& name) {
  return IsOneOf(name, {"sum", "mean", "var", "std", "median", "quantile", "skew", "kurt"});
}

bool is_agg_with_fixed_return_type(const std::string& name) {
  return IsOneOf(name, {"count", "size", "any", "all", "nunique", "count_distinct"});
}

bool is_null_supporting_agg(const std::string& name) {
  return !IsOneOf(name, {"median", "approximate_median", "quantile", "tdigest"});
}

arrow::Result<std::vector<std::shared_ptr<arrow::Scalar>>> AggregateColumn(
    std::shared_ptr<arrow::ChunkedArray> column, const std::vector<std::string>& names,
    const AggregateOptions* options) {
  const AggregateOptions defaults;
  const AggregateOptions& opts = options != nullptr ? *options : defaults;
  std::vector<std::shared_ptr<arrow::Scalar>> scalars;
  scalars.reserve(names.size());
  for (const std::string& name : names) {
    ARROW_ASSIGN_OR_RAISE(auto scalar, aggregateColumnBy(column, name, opts));
    scalars.push_back(std::move(scalar));
  }
  return scalars;
}

ScalarResult CalculateMedian(const std::shared_ptr<arrow::ChunkedArray>& column) {
  if (column->length() == 0 || column->type()->id() == arrow::Type::NA ||
      column->null_count() == column->length()) {
    return NullDouble();
  }
  // Arrow's quantile skips nulls and NaN.
  const auto with_arrow = [&] {
    using arrow::compute::QuantileOptions;
    return callAggregation("quantile", column, QuantileOptions(0.5, QuantileOptions::LINEAR, true, 0));
  };
  return internal::VisitNumericType(
      *column->type(),
      [&](auto tag) { return CalculateMedianImpl<typename decltype(tag)::CType>(*column); }, with_arrow);
}

}  // namespace zuna
