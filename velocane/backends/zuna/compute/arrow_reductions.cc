#include "velocane/backends/zuna/compute/arrow_reductions.h"

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/config.h>

namespace zunabe {
namespace arrow_reductions {
namespace {

namespace cp = arrow::compute;

bool IsTemporal(arrow::Type::type id) {
  return id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION || id == arrow::Type::DATE32 ||
         id == arrow::Type::DATE64 || id == arrow::Type::TIME32 || id == arrow::Type::TIME64;
}

bool IsNumber(arrow::Type::type id) { return arrow::is_integer(id) || arrow::is_floating(id); }

// The values pandas hands pyarrow for `name`: truths of numbers and durations (their
// comparison with 0), the integers of durations for their least, greatest and sum, and of times
// for their statistics.
std::shared_ptr<arrow::DataType> InputOf(const arrow::DataType& type, const std::string& name) {
  const auto id = type.id();
  if ((name == "any" || name == "all") && (IsNumber(id) || id == arrow::Type::DURATION || arrow::is_decimal(id))) {
    return arrow::boolean();
  }
  if ((name == "min" || name == "max" || name == "sum") && id == arrow::Type::DURATION) return arrow::int64();
  if ((name == "median" || name == "mean" || name == "std" || name == "sem") && IsTemporal(id)) {
    return type.bit_width() == 32 ? arrow::int32() : arrow::int64();
  }
  return type.GetSharedPtr();
}

// pyarrow's function of pandas' reduction (none for the kurtosis, which pandas looks up as
// pc.kurt).
std::string FunctionOf(const std::string& name) {
  if (name == "median") return "quantile";
  if (name == "prod") return "product";
  if (name == "std" || name == "sem") return "stddev";
  if (name == "var") return "variance";
  return name;
}

bool IsText(arrow::Type::type id) { return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING; }

std::string DtypeName(const Column& column) { return column.Type()->ToString() + "[pyarrow]"; }

arrow::Result<std::shared_ptr<arrow::Scalar>> Cast(const std::shared_ptr<arrow::Scalar>& scalar,
                                                   const std::shared_ptr<arrow::DataType>& to) {
  ARROW_ASSIGN_OR_RAISE(auto cast, cp::Cast(arrow::Datum(scalar), to, cp::CastOptions::Unsafe()));
  return cast.scalar();
}

// Texts joined in order, missing ones skipped (pyarrow's binary_join of the valid texts).
arrow::Result<std::shared_ptr<arrow::Scalar>> JoinedTexts(const arrow::ChunkedArray& values) {
  std::string joined;
  for (const auto& chunk : values.chunks()) {
    for (int64_t i = 0; i < chunk->length(); ++i) {
      if (chunk->IsNull(i)) continue;
      if (chunk->type_id() == arrow::Type::LARGE_STRING) {
        joined += static_cast<const arrow::LargeStringArray&>(*chunk).GetView(i);
      } else {
        joined += static_cast<const arrow::StringArray&>(*chunk).GetView(i);
      }
    }
  }
  return std::make_shared<arrow::StringScalar>(std::move(joined));
}

// Each row's texts of `columns` joined in order, missing ones skipped.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> JoinedRows(const std::vector<arrow::Datum>& columns) {
  std::vector<std::shared_ptr<arrow::StringArray>> texts;
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto utf8, cp::Cast(column, arrow::utf8()));
    ARROW_ASSIGN_OR_RAISE(auto whole, arrow::Concatenate(utf8.chunked_array()->chunks()));
    texts.push_back(std::static_pointer_cast<arrow::StringArray>(std::move(whole)));
  }
  const int64_t rows = columns.front().length();
  arrow::StringBuilder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(rows));
  std::string row;
  for (int64_t i = 0; i < rows; ++i) {
    row.clear();
    for (const auto& column : texts) {
      if (column->IsValid(i)) row += column->GetView(i);
    }
    ARROW_RETURN_NOT_OK(builder.Append(row));
  }
  ARROW_ASSIGN_OR_RAISE(auto joined, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(joined));
}

// The mean of the valid int64 ticks of `values`, summed exactly, truncated toward zero.
int64_t ExactTicksMean(const arrow::ChunkedArray& values) {
  __int128 sum = 0;
  int64_t count = 0;
  for (const auto& chunk : values.chunks()) {
    const auto& ticks = static_cast<const arrow::Int64Array&>(*chunk);
    for (int64_t i = 0; i < ticks.length(); ++i) {
      if (ticks.IsNull(i)) continue;
      sum += ticks.Value(i);
      ++count;
    }
  }
  return count == 0 ? 0 : static_cast<int64_t>(sum / count);
}

}  // namespace

arrow::Status CheckKernel(const Column& column, const std::string& name) {
  static const std::set<std::string> kByPyarrow = {"any",  "all", "min", "max", "sum", "mean", "median",
                                                   "prod", "std", "var", "sem", "skew", "kurt"};
  if (kByPyarrow.count(name) == 0) return arrow::Status::OK();
  const auto& type = *column.Type();
  if (name == "kurt") {
    return arrow::Status::Invalid("TypeError: 'ArrowExtensionArray' with dtype ", DtypeName(column),
                                  " does not support reduction 'kurt'");
  }
  // (pandas joins texts itself)
  if (name == "sum" && IsText(type.id())) return arrow::Status::OK();
  ARROW_ASSIGN_OR_RAISE(auto function, cp::GetFunctionRegistry()->GetFunction(FunctionOf(name)));
  std::vector<arrow::TypeHolder> inputs = {InputOf(type, name)};
  if (function->DispatchBest(&inputs).ok()) return arrow::Status::OK();
  return arrow::Status::Invalid("TypeError: 'ArrowExtensionArray' with dtype ", DtypeName(column),
                                " does not support reduction '", name, "' with pyarrow version ",
                                arrow::GetBuildInfo().version_string, ". '", name,
                                "' may be supported by upgrading pyarrow.");
}

bool AnswersByArrow(const Column& column, const std::string& name) {
  const auto id = column.Type()->id();
  if (IsText(id)) return name == "sum" || name == "min" || name == "max";
  if (name == "var" || name == "skew") return IsNumber(id);
  // (Arrow adds durations as integers, wrapping past int64; their least or greatest of no value
  // stays a missing integer; of floats, the first of equal values, -0.0 or 0.0, is kept)
  if (name == "min" || name == "max") return id == arrow::Type::DURATION || arrow::is_floating(id);
  // (of floats, a NaN is a value that Arrow's sum and mean meet: they are NaN)
  if (name == "sum") return id == arrow::Type::DURATION || arrow::is_floating(id);
  if (name == "prod") return arrow::is_floating(id);
  // (Arrow's hashing tells 0.0 from -0.0 and counts a NaN, which is no missing value there)
  if (name == "nunique") return arrow::is_floating(id);
  const bool dated = id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION || id == arrow::Type::DATE32 ||
                     id == arrow::Type::DATE64;
  if (name == "median") return IsNumber(id) || dated;
  // (a time's mean of no value is pyarrow's missing double; integers past 2^53 round as
  // pyarrow's mean rounds them)
  if (name == "mean") return dated || IsNumber(id);
  if (name == "std" || name == "sem") return IsNumber(id) || id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION;
  return false;
}

arrow::Result<std::shared_ptr<arrow::Scalar>> Reduce(const Column& column, const std::string& name, int32_t ddof) {
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  const auto& type = column.Type();
  if (IsText(type->id())) {
    if (name == "sum") return JoinedTexts(*values);
    ARROW_ASSIGN_OR_RAISE(auto least, cp::CallFunction(name, std::vector<arrow::Datum>{values}));
    return least.scalar();
  }
  if (name == "nunique") {
    const cp::CountOptions valid(cp::CountOptions::ONLY_VALID);
    ARROW_ASSIGN_OR_RAISE(auto distinct, cp::CallFunction("count_distinct", {values}, &valid));
    return distinct.scalar();
  }
  ARROW_ASSIGN_OR_RAISE(auto data, cp::Cast(arrow::Datum(values), InputOf(*type, name), cp::CastOptions::Unsafe()));
  if (name == "sum") {
    const cp::ScalarAggregateOptions options(/*skip_nulls=*/true, /*min_count=*/0);
    ARROW_ASSIGN_OR_RAISE(auto sum, cp::CallFunction("sum", {data}, &options));
    // (Arrow adds floats in double)
    if (arrow::is_floating(type->id())) return sum.scalar();
    return Cast(sum.scalar(), type);
  }
  if (name == "prod") {
    // (Arrow multiplies floats in double)
    const cp::ScalarAggregateOptions options(/*skip_nulls=*/true, /*min_count=*/0);
    ARROW_ASSIGN_OR_RAISE(auto product, cp::CallFunction("product", {data}, &options));
    return product.scalar();
  }
  if (name == "min" || name == "max") {
    const cp::ScalarAggregateOptions options(/*skip_nulls=*/true, /*min_count=*/1);
    ARROW_ASSIGN_OR_RAISE(auto picked, cp::CallFunction(name, {data}, &options));
    if (!picked.scalar()->is_valid) return picked.scalar();
    return Cast(picked.scalar(), type);
  }
  if (name == "mean") {
    const cp::ScalarAggregateOptions options(/*skip_nulls=*/true, /*min_count=*/1);
    ARROW_ASSIGN_OR_RAISE(auto mean, cp::CallFunction("mean", {data}, &options));
    if (!mean.scalar()->is_valid || !IsTemporal(type->id())) return mean.scalar();
    if (IsTemporal(type->id()) && data.type()->id() == arrow::Type::INT64 &&
        !(std::fabs(static_cast<const arrow::DoubleScalar&>(*mean.scalar()).value) < 0x1p63)) {
      // pandas' float64 mean of the times near int64's bounds rounds past them (or onto NaT's
      // value), where pandas fails: the exact mean, truncated as pandas' cast truncates, is a time.
      return Cast(arrow::MakeScalar(ExactTicksMean(*data.chunked_array())), type);
    }
    ARROW_ASSIGN_OR_RAISE(auto ticks, Cast(mean.scalar(), InputOf(*type, name)));
    return Cast(ticks, type);
  }
  if (name == "median") {
    // pyarrow's quantile at one half, interpolated; a time's the truncated integer of it
    const cp::QuantileOptions options(0.5, cp::QuantileOptions::LINEAR, /*skip_nulls=*/true, /*min_count=*/0);
    ARROW_ASSIGN_OR_RAISE(auto quantiles, cp::CallFunction("quantile", {data}, &options));
    ARROW_ASSIGN_OR_RAISE(auto median, quantiles.is_array() ? quantiles.make_array()->GetScalar(0)
                                                            : quantiles.chunked_array()->GetScalar(0));
    if (!median->is_valid || !IsTemporal(type->id())) return median;
    ARROW_ASSIGN_OR_RAISE(median, Cast(median, InputOf(*type, name)));
    return Cast(median, type);
  }
  if (name == "skew") {
    const cp::SkewOptions options(/*skip_nulls=*/true, /*biased=*/true, /*min_count=*/0);
    ARROW_ASSIGN_OR_RAISE(auto skew, cp::CallFunction("skew", {data}, &options));
    return skew.scalar();
  }
  const cp::VarianceOptions options(ddof, /*skip_nulls=*/true, /*min_count=*/0);
  ARROW_ASSIGN_OR_RAISE(auto moment, cp::CallFunction(name == "var" ? "variance" : "stddev", {data}, &options));
  std::shared_ptr<arrow::Scalar> answer = moment.scalar();
  // (a missing moment is pandas' answer as it stands, a double also of times)
  if (!answer->is_valid) return answer;
  if (name == "sem") {
    const double count = static_cast<double>(values->length() - values->null_count());
    // (pyarrow's checked division: a deviation of no value, by a negative ddof)
    if (count == 0) return arrow::Status::Invalid("ValueError: divide by zero");
    answer = std::make_shared<arrow::DoubleScalar>(static_cast<const arrow::DoubleScalar&>(*answer).value /
                                                   std::sqrt(count));
  }
  if (!IsTemporal(type->id())) return answer;
  // A time's deviation is its integers' truncated, a duration of its unit.
  ARROW_ASSIGN_OR_RAISE(answer, Cast(answer, arrow::int64()));
  const auto unit = type->id() == arrow::Type::DURATION ? static_cast<const arrow::DurationType&>(*type).unit()
                                                          : static_cast<const arrow::TimestampType&>(*type).unit();
  return Cast(answer, arrow::duration(unit));
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Quantiles(const Column& column, const std::vector<double>& q,
                                                              cp::QuantileOptions::Interpolation mode,
                                                              const char* operation) {
  const auto& type = column.Type();
  const bool temporal = IsTemporal(type->id());
  const auto integers = type->bit_width() == 32 ? arrow::int32() : arrow::int64();
  ARROW_ASSIGN_OR_RAISE(auto function, cp::GetFunctionRegistry()->GetFunction("quantile"));
  std::vector<arrow::TypeHolder> inputs = {temporal ? integers : type};
  if (!function->DispatchBest(&inputs).ok()) {
    return arrow::Status::NotImplemented(operation, " is not supported for dtype ", DtypeName(column));
  }
  if (q.empty()) return arrow::Status::Invalid("ValueError: Requires quantile argument");
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  arrow::Datum data(values);
  if (temporal) {
    ARROW_ASSIGN_OR_RAISE(data, cp::Cast(data, integers));
  }
  const cp::QuantileOptions options(q, mode, /*skip_nulls=*/true, /*min_count=*/0);
  ARROW_ASSIGN_OR_RAISE(auto quantiles, cp::CallFunction("quantile", {data}, &options));
  if (temporal) {
    if (arrow::is_floating(quantiles.type()->id())) {
      ARROW_ASSIGN_OR_RAISE(quantiles, cp::CallFunction("floor", {quantiles}));
    }
    // (pyarrow's checked cast: a quantile past the integers is its ArrowInvalid)
    auto ticks = cp::Cast(quantiles, integers);
    if (!ticks.ok()) return arrow::Status::Invalid("ValueError: ", ticks.status().message());
    ARROW_ASSIGN_OR_RAISE(quantiles, cp::Cast(*ticks, type));
  }
  if (quantiles.is_array()) return std::make_shared<arrow::ChunkedArray>(quantiles.make_array());
  return quantiles.chunked_array();
}

bool RowsByArrow(const Column& column, const std::string& name) {
  const auto id = column.Type()->id();
  if (IsText(id)) return name == "sum" || name == "min" || name == "max";
  return (IsNumber(id) || id == arrow::Type::BOOL) &&
         (name == "sum" || name == "mean" || name == "min" || name == "max");
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RowPicks(const std::vector<std::shared_ptr<Column>>& columns,
                                                             const std::string& name) {
  std::vector<arrow::Datum> values;
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto chunked, column->ToChunkedArray());
    arrow::Datum datum(chunked);
    // (booleans are picked as integers)
    if (chunked->type()->id() == arrow::Type::BOOL) {
      ARROW_ASSIGN_OR_RAISE(datum, cp::Cast(datum, arrow::int8()));
    }
    // (the group-by reads a NaN as missing)
    if (arrow::is_floating(chunked->type()->id())) {
      ARROW_ASSIGN_OR_RAISE(auto nan, cp::CallFunction("is_nan", {datum}));
      ARROW_ASSIGN_OR_RAISE(datum, cp::IfElse(nan, arrow::MakeNullScalar(chunked->type()), datum));
    }
    values.push_back(std::move(datum));
  }
  if (name == "sum") return JoinedRows(values);
  const cp::ElementWiseAggregateOptions options(/*skip_nulls=*/true);
  ARROW_ASSIGN_OR_RAISE(auto picked, cp::CallFunction(name == "min" ? "min_element_wise" : "max_element_wise", values,
                                                      &options));
  if (columns.front()->Type()->id() == arrow::Type::BOOL) {
    ARROW_ASSIGN_OR_RAISE(picked, cp::Cast(picked, arrow::boolean()));
  }
  if (picked.is_array()) return std::make_shared<arrow::ChunkedArray>(picked.make_array());
  return picked.chunked_array();
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RowDurationSums(const std::vector<std::shared_ptr<Column>>& columns) {
  const auto type = columns.front()->Type();
  arrow::Datum sums(std::make_shared<arrow::Int64Scalar>(0));
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto ticks, cp::Cast(arrow::Datum(values), arrow::int64()));
    ARROW_ASSIGN_OR_RAISE(auto present, cp::CallFunction("coalesce", {ticks, arrow::Datum(int64_t{0})}));
    ARROW_ASSIGN_OR_RAISE(sums, cp::CallFunction("add", {sums, present}));
  }
  ARROW_ASSIGN_OR_RAISE(auto durations, cp::Cast(sums, type));
  if (durations.is_array()) return std::make_shared<arrow::ChunkedArray>(durations.make_array());
  return durations.chunked_array();
}

std::shared_ptr<arrow::DataType> RowAnswerType(const arrow::DataType& type, const std::string& name) {
  if (name == "mean") return arrow::float64();
  if (name != "sum") return type.GetSharedPtr();
  if (type.id() == arrow::Type::BOOL || arrow::is_unsigned_integer(type.id())) return arrow::uint64();
  if (arrow::is_integer(type.id())) return arrow::int64();
  return arrow::is_floating(type.id()) ? arrow::float64() : type.GetSharedPtr();
}

}  // namespace arrow_reductions
}  // namespace zunabe
