#include "velocane/backends/zuna/compute/reduction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string_view>
#include <set>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/compute/arrow_reductions.h"
#include "velocane/backends/zuna/compute/arrow_strings.h"
#include "velocane/backends/zuna/compute/reduction_dtype.h"
#include "velocane/backends/zuna/compute/row_list_types.h"
#include "velocane/backends/zuna/groupby/python_objects.h"
#include "velocane/backends/zuna/pandas/pandas_series_calls.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/table/column_name_utils.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/dtype_name.h"
#include "velocane/backends/zuna/relational/concat.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "velocane/backends/zuna/table/kernel_result.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/python_numbers.h"
#include "velocane/backends/zuna/table/scalar_conversion.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/backends/zuna/table/time_text.h"
#include "velocane/lib/options.h"
#include "velocane/lib/pandas_version.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"
#include "zuna/src/zuna/aggregate/aggregate.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/aggregate/numpy_partition.h"
#include "zuna/src/zuna/aggregate/numpy_sum.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/column/nan_to_null.h"
#include "zuna/src/zuna/common/pandas_dtype.h"
#include "zuna/src/zuna/rows/row_nullity.h"
#include "zuna/src/zuna/rows/scatter.h"
#include "zuna/src/zuna/compute/type_reduction.h"
#include "zuna/src/zuna/common/time_unit.h"

namespace zunabe {
namespace {

#define REDUCTION_LOG(level) LUMO_LOG_AT("velocane/backends/zuna/reduction", level)

using velocane::ColumnName;
using velocane::VectorOrScalarOf;
using ScalarPtr = std::shared_ptr<velocane::Scalar>;
using NamePtr = std::shared_ptr<ColumnName>;
using ScalarVector = std::vector<std::shared_ptr<arrow::Scalar>>;
using ChunkedResult = arrow::Result<std::shared_ptr<arrow::ChunkedArray>>;
using TablePtr = std::shared_ptr<ZunaTable>;

llvm::Expected<ScalarPtr> ScalarOrError(const arrow::Result<ScalarPtr>& scalar) {
  if (!scalar.ok()) return TranslateError(scalar.status());
  return *scalar;
}

// The value, where there is one, with the zone kind of the table it was reduced from.
arrow::Result<ScalarPtr> ReducedWithZoneKind(const std::vector<const ZunaTable*>& inputs, arrow::Result<ScalarPtr> value) {
  if (!value.ok()) return value;
  return WithZoneKindOf(inputs, *std::move(value));
}

// The options of every library reduction: pandas 2 raises on non-numeric columns and types
// the zero of an empty sum.
zuna::AggregateOptions LibraryOptions(int32_t ddof, bool raise) {
  const bool pandas2 = !velocane::_GetPdVersionUnder2();
  return {.error_on_non_numeric = raise, .typed_empty_sum = pandas2, .ddof = ddof};
}

// One column of the scalars (NaN stored as null) in their common type; `type` when empty.
// Categories of one categorical dtype (the least or greatest of ordered columns): their codes
// over the shared categories, so that every category stays; nullptr for other scalars.
ChunkedResult CategoriesOf(const ScalarVector& scalars) {
  if (scalars.empty() || scalars.front()->type->id() != arrow::Type::DICTIONARY) return nullptr;
  const auto& first = static_cast<const arrow::DictionaryScalar&>(*scalars.front());
  ScalarVector codes;
  for (const auto& scalar : scalars) {
    if (!scalar->type->Equals(*first.type)) return nullptr;
    const auto& category = static_cast<const arrow::DictionaryScalar&>(*scalar);
    if (!category.value.dictionary->Equals(*first.value.dictionary)) return nullptr;
    codes.push_back(category.value.index);
  }
  const auto& type = static_cast<const arrow::DictionaryType&>(*first.type);
  ARROW_ASSIGN_OR_RAISE(auto indices, MakeArrayFromScalarVector(codes, type.index_type()));
  ARROW_ASSIGN_OR_RAISE(auto flat, arrow::Concatenate(indices->chunks()));
  ARROW_ASSIGN_OR_RAISE(auto encoded, arrow::DictionaryArray::FromArrays(first.type, flat, first.value.dictionary));
  return std::make_shared<arrow::ChunkedArray>(std::move(encoded));
}

ChunkedResult ColumnOfScalars(const ScalarVector& scalars,
                              const std::shared_ptr<arrow::DataType>& type) {
  ARROW_ASSIGN_OR_RAISE(auto categories, CategoriesOf(scalars));
  if (categories != nullptr) return categories;
  ScalarVector cleaned;
  cleaned.reserve(scalars.size());
  for (const auto& scalar : scalars) cleaned.push_back(zuna::NaNToNull(scalar));
  return MakeArrayFromScalarVector(cleaned, type);
}

arrow::Result<std::shared_ptr<Column>> StringIndex(const std::vector<std::string>& labels) {
  ARROW_ASSIGN_OR_RAISE(auto values, zuna::MakeChunkedArray<std::string>(labels));
  return ChunkedArrayColumn::Make(ColumnName::None(), std::move(values));
}

// ---- Reductions of texts ----

// pandas' string dtype takes only sum, min, max and the counts.
arrow::Status CheckStringDtypeReduction(const Column& column, const std::string& name) {
  if (!column.IsNullableDtype() || !arrow::is_base_binary_like(column.Type()->id())) return arrow::Status::OK();
  static const std::set<std::string> kStringDtypeNames = {"sum", "min", "max", "count", "nunique", "size",
                                                          "first", "last"};
  if (kStringDtypeNames.count(name) != 0) return arrow::Status::OK();
  return arrow::Status::Invalid("TypeError: Cannot perform reduction '", name, "' with string dtype");
}

// pandas answers float16's reductions in float16, by NumPy's float16 arithmetic, which the
// library lacks: they are refused, but for the counts, which read no value.
arrow::Status CheckHalfFloatReduction(const arrow::DataType& type, const std::string& name) {
  if (type.id() != arrow::Type::HALF_FLOAT || name == "count" || name == "size" || name == "nunique") {
    return arrow::Status::OK();
  }
  return arrow::Status::NotImplemented(name, " is not supported for dtype float16");
}

bool IsStringDtype(const Column& column) {
  return column.IsNullableDtype() && arrow::is_base_binary_like(column.Type()->id());
}

// The sum of pandas' string dtype: its texts joined, missing ones skipped. Without a text, Python's
// storage sums to 0 (as a Series' sum gives it; a frame's column of sums holds it as the text
// "0"), Arrow's to the empty text.
arrow::Result<std::shared_ptr<arrow::Scalar>> SumOfStringDtype(const std::shared_ptr<arrow::ChunkedArray>& values,
                                                               bool series, bool arrow_storage) {
  ARROW_ASSIGN_OR_RAISE(auto texts, zuna::CastChunkedArray(values, arrow::utf8()));
  std::string joined;
  bool any = false;
  for (const auto& chunk : texts->chunks()) {
    const auto& strings = static_cast<const arrow::StringArray&>(*chunk);
    for (int64_t i = 0; i < strings.length(); ++i) {
      if (strings.IsNull(i)) continue;
      joined += strings.GetView(i);
      any = true;
    }
  }
  if (!any && arrow_storage) return std::make_shared<arrow::StringScalar>(std::string());
  if (!any && series) return std::make_shared<arrow::Int64Scalar>(0);
  return std::make_shared<arrow::StringScalar>(any ? std::move(joined) : std::string("0"));
}

// Each row's texts of `columns` (of pandas' string dtype, of one storage) joined, missing ones
// skipped: the row-wise sum of the string dtype. pandas sums the transposed rows, and a row without
// any text sums to 0, which Python's storage shows as "0" (`zero_as_missing`: a missing value
// there); Arrow's sums it to the empty text.
ChunkedResult JoinRowTexts(const ZunaTable::Columns& columns, int64_t rows, bool zero_as_missing = false) {
  const bool arrow_storage = !columns.empty() && HoldsArrowStringDtype(*columns.front());
  std::vector<std::shared_ptr<arrow::StringArray>> texts;
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(values, zuna::CastChunkedArray(values, arrow::utf8()));
    ARROW_ASSIGN_OR_RAISE(auto one, arrow::Concatenate(values->chunks()));
    texts.push_back(std::static_pointer_cast<arrow::StringArray>(std::move(one)));
  }
  arrow::StringBuilder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(rows));
  std::string row;
  for (int64_t i = 0; i < rows; ++i) {
    row.clear();
    bool any = false;
    for (const auto& column : texts) {
      if (!column->IsValid(i)) continue;
      row += column->GetView(i);
      any = true;
    }
    if (!any && zero_as_missing && !arrow_storage) {
      builder.UnsafeAppendNull();
      continue;
    }
    ARROW_RETURN_NOT_OK(builder.Append(any || arrow_storage ? std::string_view(row) : std::string_view("0")));
  }
  ARROW_ASSIGN_OR_RAISE(auto joined, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(joined));
}

// Whether pandas holds the column as an object column of texts: strings, or missing values only.
bool IsObjectTexts(const Column& column) {
  const auto id = column.Type()->id();
  return !column.IsNullableDtype() &&
         (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::NA);
}



using ScalarOption = std::optional<std::shared_ptr<arrow::Scalar>>;

// pandas reduces an object column of texts value by value, as Python does, a missing value
// taking the reduction's neutral number (0 for a sum or mean, an infinity for min and max): a
// sum concatenates and adding a text to a number fails; min and max compare and comparing a
// text with a number fails; a mean, a median or a moment needs numbers. The first failure in
// row order gives pandas' error. nullopt where the library's reduction answers as pandas.
arrow::Result<ScalarOption> ReduceTexts(const arrow::ChunkedArray& values, const std::string& name, bool series) {
  std::vector<std::optional<std::string_view>> texts;
  texts.reserve(static_cast<size_t>(values.length()));
  if (values.type()->id() == arrow::Type::STRING) {
    for (const auto& chunk : values.chunks()) {
      const auto& strings = static_cast<const arrow::StringArray&>(*chunk);
      for (int64_t i = 0; i < strings.length(); ++i) {
        texts.push_back(strings.IsNull(i) ? std::nullopt : std::optional(strings.GetView(i)));
      }
    }
  } else if (values.type()->id() == arrow::Type::LARGE_STRING) {
    for (const auto& chunk : values.chunks()) {
      const auto& strings = static_cast<const arrow::LargeStringArray&>(*chunk);
      for (int64_t i = 0; i < strings.length(); ++i) {
        texts.push_back(strings.IsNull(i) ? std::nullopt : std::optional(strings.GetView(i)));
      }
    }
  } else {
    texts.resize(static_cast<size_t>(values.length()));
  }
  const auto first_text = std::find_if(texts.begin(), texts.end(), [](const auto& t) { return t.has_value(); });
  const auto first_missing = std::find_if(texts.begin(), texts.end(), [](const auto& t) { return !t.has_value(); });
  const bool has_text = first_text != texts.end();
  const bool mixed = has_text && first_missing != texts.end();
  const bool missing_first = first_missing < first_text;
  if (name == "sum" || name == "mean") {
    if (mixed) {
      return arrow::Status::Invalid(missing_first ? "TypeError: unsupported operand type(s) for +: 'int' and 'str'"
                                                 : "TypeError: can only concatenate str (not \"int\") to str");
    }
    if (!has_text) return name == "sum" ? ScalarOption(std::make_shared<arrow::Int64Scalar>(0)) : std::nullopt;
    std::string joined;
    for (const auto& text : texts) joined += *text;
    if (name == "sum") return ScalarOption(std::make_shared<arrow::StringScalar>(std::move(joined)));
    return arrow::Status::Invalid("TypeError: Could not convert ",
                                  series ? "string '" + joined + "'" : "[" + PythonRepr(joined) + "]", " to numeric");
  }
  if ((name == "min" || name == "max") && mixed) {
    return arrow::Status::Invalid("TypeError: '", name == "min" ? "<=" : ">=", "' not supported between instances of ",
                                  missing_first ? "'float' and 'str'" : "'str' and 'float'");
  }
  if (name == "median" && has_text) {
    ARROW_ASSIGN_OR_RAISE(auto shown, internal::ObjectArrayText(texts, series, false));
    return arrow::Status::Invalid("TypeError: Cannot convert ", shown, " to numeric");
  }
  const auto text_count = std::count_if(texts.begin(), texts.end(), [](const auto& t) { return t.has_value(); });
  if (name == "prod" && text_count > 1) {
    return arrow::Status::Invalid("TypeError: can't multiply sequence by non-int of type 'str'");
  }
  // Python's product starts at 1: one text is the product.
  if (name == "prod") {
    return ScalarOption(has_text ? std::shared_ptr<arrow::Scalar>(std::make_shared<arrow::StringScalar>(std::string(**first_text)))
                                 : std::make_shared<arrow::Int64Scalar>(1));
  }
  // No values: NaN for the statistics and the least and greatest (the library takes the moments
  // of a ddof, which NumPy answers 0 below 0).
  static const std::set<std::string> kMissingWithoutValues = {"mean", "median", "min", "max", "skew", "kurt"};
  if (!has_text && values.type()->id() == arrow::Type::NA && kMissingWithoutValues.count(name) != 0) {
    return ScalarOption(arrow::MakeNullScalar(arrow::float64()));
  }
  if (name == "var" || name == "std" || name == "sem" || name == "skew" || name == "kurt") {
    // pandas reads the texts as floats first; the deviations then subtract their mean from
    // the texts themselves, which fails, and the skew and kurtosis go on with the floats.
    arrow::DoubleBuilder floats;
    ARROW_RETURN_NOT_OK(floats.Reserve(static_cast<int64_t>(texts.size())));
    for (const auto& text : texts) {
      if (!text.has_value()) {
        floats.UnsafeAppendNull();
        continue;
      }
      auto number = PythonFloat(*text);
      if (!number.ok()) {
        return arrow::Status::Invalid("TypeError: could not convert string to float: ", PythonRepr(*text));
      }
      floats.UnsafeAppend(*number);
    }
    if (!has_text) return std::nullopt;
    if (name != "skew" && name != "kurt") {
      return arrow::Status::Invalid("TypeError: unsupported operand type(s) for -: 'float' and 'str'");
    }
    ARROW_ASSIGN_OR_RAISE(auto numbers, floats.Finish());
    const zuna::AggregateOptions options = LibraryOptions(1, true);
    ARROW_ASSIGN_OR_RAISE(auto moments, zuna::AggregateColumn(std::make_shared<arrow::ChunkedArray>(numbers),
                                                              {name}, &options));
    return ScalarOption(std::move(moments[0]));
  }
  return std::nullopt;
}

// The names a reduction answers with one scalar as pandas does. Other names of Arrow's
// aggregate functions would answer in Arrow's terms (a struct, its option classes in errors),
// so that they are refused as the rows' reduction refuses them.
arrow::Status CheckReductionNames(const std::vector<std::string>& names) {
  static const std::set<std::string> kReductions = {
      "sum", "mean", "min", "max", "count", "size", "nunique", "std", "var", "median", "quantile", "prod",
      "all", "any", "skew", "kurt", "sem", "first", "last"};
  for (const auto& name : names) {
    if (kReductions.count(name) == 0) return arrow::Status::NotImplemented("unsupported function: ", name);
  }
  return arrow::Status::OK();
}

// pandas' AttributeError for the names of Arrow's aggregate functions that are no method of a
// frame or series nor a NumPy function; `owner` is the class pandas looks the name up on.
arrow::Status CheckPandasKnowsNames(const std::vector<std::string>& names, const char* owner) {
  static const std::set<std::string> kArrowOnly = {"count_distinct", "stddev", "variance", "approximate_median"};
  for (const auto& name : names) {
    if (kArrowOnly.count(name) == 0) continue;
    return arrow::Status::Invalid("AttributeError: '", name, "' is not a valid function for '", owner, "' object");
  }
  return arrow::Status::OK();
}

// The names as pandas computes them: its aliases of a reduction as the reduction ("product" is
// prod and "kurtosis" kurt, also in their errors); a list of names keeps its labels as given.
std::vector<std::string> PandasNames(std::vector<std::string> names) {
  for (auto& name : names) {
    if (name == "product") name = "prod";
    if (name == "kurtosis") name = "kurt";
  }
  return names;
}

// Whether pandas' masked dtypes take an infinite variance of `values`: NumPy divides their
// squared deviations by max(count - ddof, 0), so that with no degree of freedom left finite
// values that differ give inf (where NumPy's own dtypes give NaN, as pandas' routine does), and
// so do equal ones whose sum overflows (their mean is infinite, and so is each deviation).
arrow::Result<bool> InfiniteMaskedVariance(const std::shared_ptr<arrow::ChunkedArray>& values, int32_t ddof) {
  const int64_t valid = values->length() - values->null_count();
  if (valid == 0 || valid > ddof) return false;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum extremes, zuna::CallFunction("min_max", {arrow::Datum(values)}));
  const auto& pair = static_cast<const arrow::StructScalar&>(*extremes.scalar());
  ARROW_ASSIGN_OR_RAISE(auto low, pair.value[0]->CastTo(arrow::float64()));
  ARROW_ASSIGN_OR_RAISE(auto high, pair.value[1]->CastTo(arrow::float64()));
  const double lo = static_cast<const arrow::DoubleScalar&>(*low).value;
  const double hi = static_cast<const arrow::DoubleScalar&>(*high).value;
  if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
  return lo != hi || std::isinf(static_cast<double>(static_cast<long double>(valid) * lo));
}

// pandas' masked float32 values as NumPy's `where=` reads them: the valid values in order, and
// where each run of consecutive valid ones ends (across chunks, as in one array).
struct ValidRuns {
  std::vector<float> values;
  std::vector<size_t> ends;
};

ValidRuns ValidFloat32Runs(const arrow::ChunkedArray& values) {
  ValidRuns runs;
  runs.values.reserve(static_cast<size_t>(values.length() - values.null_count()));
  const auto end_run = [&] {
    if (!runs.values.empty() && (runs.ends.empty() || runs.ends.back() != runs.values.size())) {
      runs.ends.push_back(runs.values.size());
    }
  };
  for (const auto& chunk : values.chunks()) {
    const auto& floats = static_cast<const arrow::FloatArray&>(*chunk);
    for (int64_t i = 0; i < floats.length(); ++i) {
      if (floats.IsValid(i)) {
        runs.values.push_back(floats.Value(i));
      } else {
        end_run();
      }
    }
  }
  end_run();
  return runs;
}

// NumPy's float32 sum of such values: each run summed pairwise, the runs' sums added in order.
float SumOfRuns(const ValidRuns& runs) {
  float sum = 0;
  size_t begin = 0;
  for (const size_t end : runs.ends) {
    sum += zuna::PairwiseSum(runs.values.data() + begin, end - begin);
    begin = end;
  }
  return sum;
}

// The variance (or deviation) of pandas' masked float32 values as NumPy takes it, in float32
// throughout: the values' sum (SumOfRuns) over the count, the squared deviations' sum over
// max(count - ddof, 0). nullopt without a value (pandas' NA).
std::optional<float> MaskedFloat32Variance(const arrow::ChunkedArray& values, int32_t ddof, bool deviation) {
  ValidRuns runs = ValidFloat32Runs(values);
  const auto count = static_cast<int64_t>(runs.values.size());
  if (count == 0) return std::nullopt;
  const float mean = SumOfRuns(runs) / static_cast<float>(count);
  for (float& value : runs.values) value = (value - mean) * (value - mean);
  const auto degrees = std::max<int64_t>(count - ddof, 0);
  const float variance = SumOfRuns(runs) / static_cast<float>(degrees);
  return deviation ? std::sqrt(variance) : variance;
}

arrow::Result<ScalarVector> MedianQuantile(const Column& column);
arrow::Result<ScalarPtr> QuantileScalar(const TablePtr& table, double q, const std::string& interpolation);
arrow::Result<TablePtr> Quantile(const TablePtr& input, const VectorOrScalarOf<ScalarPtr>& q,
                                 const std::string& interpolation);

// The reductions of a column by `names`: a column of texts by pandas' rules of objects first,
// mixed values, bytes, and times or the sums of integers held as objects by pandas itself
// (Python's operators on each value).
arrow::Result<ScalarVector> ReduceColumn(const Column& column, const std::vector<std::string>& names,
                                         const zuna::AggregateOptions& options, bool series) {
  ARROW_RETURN_NOT_OK(CheckReductionNames(names));
  const auto taken_alone = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
  if (names.size() > 1 && (taken_alone("size") || taken_alone("quantile"))) {
    ScalarVector out;
    for (const auto& name : names) {
      ARROW_ASSIGN_OR_RAISE(auto one, ReduceColumn(column, {name}, options, series));
      out.push_back(std::move(one[0]));
    }
    return out;
  }
  // The size counts the rows, missing values and values of any kind alike.
  if (names.size() == 1 && names[0] == "size") return ScalarVector{std::make_shared<arrow::Int64Scalar>(column.Length())};
  // The quantile by name is pandas' quantile() of its defaults: the median, interpolated.
  if (names.size() == 1 && names[0] == "quantile") return MedianQuantile(column);
  if (HoldsArrowDtype(column)) {
    for (const auto& name : names) ARROW_RETURN_NOT_OK(arrow_reductions::CheckKernel(column, name));
    const auto by_arrow = [&](const std::string& name) { return arrow_reductions::AnswersByArrow(column, name); };
    if (std::any_of(names.begin(), names.end(), by_arrow)) {
      ScalarVector out;
      for (const auto& name : names) {
        if (by_arrow(name)) {
          ARROW_ASSIGN_OR_RAISE(auto scalar, arrow_reductions::Reduce(column, name, options.ddof));
          out.push_back(std::move(scalar));
          continue;
        }
        ARROW_ASSIGN_OR_RAISE(auto one, ReduceColumn(column, {name}, options, series));
        out.push_back(std::move(one[0]));
      }
      return out;
    }
  }
  for (const auto& name : names) {
    ARROW_RETURN_NOT_OK(CheckStringDtypeReduction(column, name));
    ARROW_RETURN_NOT_OK(CheckHalfFloatReduction(*column.Type(), name));
  }
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  const auto id = column.Type()->id();
  // pandas' variance, deviation and standard error of floats held as objects square with Python's `**`
  if (column.IsObjectDtype() && std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name == "var" || name == "std" || name == "sem";
      })) {
    ARROW_ASSIGN_OR_RAISE(const bool overflows, groupby::PythonVarianceOverflows(values, nullptr, options.ddof));
    if (overflows) return arrow::Status::Invalid("OverflowError: (34, 'Numerical result out of range')");
  }
  const bool object_times = column.IsObjectDtype() && (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION);
  // (Python's integers add and multiply past 64 bits; one boolean is its own sum and product)
  const bool object_products = column.IsObjectDtype() && (arrow::is_integer(id) || id == arrow::Type::BOOL) &&
                               std::any_of(names.begin(), names.end(),
                                           [](const std::string& name) { return name == "sum" || name == "prod"; });
  if (HoldsPythonObjects(*column.Type()) || object_times || object_products) {
    const auto whole = ChunkedArrayColumn::Make(column.name, values, column.nullable_dtype, column.object_dtype);
    ScalarVector out;
    for (const auto& name : names) {
      ARROW_ASSIGN_OR_RAISE(auto scalar, internal::PandasReduction(whole, name, options.ddof, series));
      out.push_back(std::move(scalar));
    }
    return out;
  }
  if (IsStringDtype(column) && std::find(names.begin(), names.end(), "sum") != names.end()) {
    ScalarVector out;
    for (const auto& name : names) {
      if (name == "sum") {
        ARROW_ASSIGN_OR_RAISE(auto sum, SumOfStringDtype(values, series, column.pyarrow_storage));
        out.push_back(std::move(sum));
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(auto scalars, zuna::AggregateColumn(values, {name}, &options));
      out.push_back(std::move(scalars[0]));
    }
    return out;
  }
  if (!IsObjectTexts(column)) {
    ARROW_ASSIGN_OR_RAISE(auto scalars, zuna::AggregateColumn(values, names, &options));
    for (size_t i = 0; i < names.size(); ++i) {
      // pandas' masked float32 sum and mean: NumPy's sums where the values are valid.
      if (column.IsNullableDtype() && values->type()->id() == arrow::Type::FLOAT && values->null_count() > 0 &&
          values->null_count() < values->length() && (names[i] == "sum" || names[i] == "mean")) {
        const ValidRuns runs = ValidFloat32Runs(*values);
        const float sum = SumOfRuns(runs);
        const float result = names[i] == "sum" ? sum : sum / static_cast<float>(runs.values.size());
        scalars[i] = std::make_shared<arrow::FloatScalar>(result);
        continue;
      }
      if (!column.IsNullableDtype() || (names[i] != "var" && names[i] != "std" && names[i] != "sem") ||
          values->type()->id() == arrow::Type::STRING) {
        continue;
      }
      // pandas' masked moments of no value are missing whatever the ddof (NumPy's are 0 below 0).
      if (values->null_count() == values->length()) {
        scalars[i] = arrow::MakeNullScalar(arrow::float64());
        continue;
      }
      if (names[i] == "sem") continue;
      if (values->type()->id() == arrow::Type::FLOAT) {
        const auto variance = MaskedFloat32Variance(*values, options.ddof, names[i] == "std");
        if (variance.has_value()) scalars[i] = std::make_shared<arrow::FloatScalar>(*variance);
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(const bool infinite, InfiniteMaskedVariance(values, options.ddof));
      if (infinite) scalars[i] = std::make_shared<arrow::DoubleScalar>(std::numeric_limits<double>::infinity());
    }
    // The mean, min and max of no booleans or float32 values are NaN of float64 in pandas, and
    // so are the moments and median of no float32 values.
    const auto id = values->type()->id();
    if (values->length() == 0 && !column.IsNullableDtype() && (id == arrow::Type::BOOL || id == arrow::Type::FLOAT)) {
      for (size_t i = 0; i < names.size(); ++i) {
        const bool moment = names[i] == "var" || names[i] == "std" || names[i] == "sem" || names[i] == "median";
        if (names[i] == "mean" || names[i] == "min" || names[i] == "max" || (moment && id == arrow::Type::FLOAT)) {
          scalars[i] = arrow::MakeNullScalar(arrow::float64());
        }
      }
    }
    return scalars;
  }
  ScalarVector out;
  for (const auto& name : names) {
    ARROW_ASSIGN_OR_RAISE(auto text_result, ReduceTexts(*values, name, series));
    if (text_result.has_value()) {
      out.push_back(*std::move(text_result));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto scalars, zuna::AggregateColumn(values, {name}, &options));
    out.push_back(std::move(scalars[0]));
  }
  return out;
}

// (texts held as pd.ArrowDtype are reduced by Arrow, in its types)
bool IsObjectTextsOutsideArrow(const Column& column) { return IsObjectTexts(column) && !HoldsArrowTexts(column); }

// The sum of an object column stays an object (a text, or 0 where no text was summed), beside
// the other columns' sums: one object column of them.
bool SumsObjects(const ZunaTable::Columns& columns, const std::vector<std::string>& names) {
  return names.size() == 1 && names[0] == "sum" &&
         std::any_of(columns.begin(), columns.end(),
                     [](const std::shared_ptr<Column>& column) {
                       return IsObjectTextsOutsideArrow(*column) || HoldsPythonObjects(*column->Type());
                     });
}

// A frame's reduction by one name over some object column is an object column, as pandas
// stacks the columns' answers (the counts and the logical reductions excepted).
bool ReducesToObjects(const ZunaTable::Columns& columns, const std::string& name) {
  if (name == "count" || name == "size" || name == "nunique" || name == "all" || name == "any") return false;
  return std::any_of(columns.begin(), columns.end(), [](const std::shared_ptr<Column>& column) {
    return IsObjectTextsOutsideArrow(*column) || HoldsPythonObjects(*column->Type()) || column->IsObjectDtype();
  });
}

// `markers[i]`, where given, marks a missing scalar i.
ChunkedResult ObjectColumnOfScalars(const ScalarVector& scalars, const std::vector<MissingMarker>& markers = {}) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> singles;
  for (const auto& scalar : scalars) {
    ARROW_ASSIGN_OR_RAISE(auto one, arrow::MakeArrayFromScalar(*zuna::NaNToNull(scalar), 1));
    singles.push_back(std::make_shared<arrow::ChunkedArray>(std::move(one)));
  }
  ARROW_ASSIGN_OR_RAISE(auto mixed, AsOneMixedType(singles, markers));
  arrow::ArrayVector chunks;
  for (const auto& single : mixed) {
    for (const auto& chunk : single->chunks()) chunks.push_back(chunk);
  }
  return arrow::ChunkedArray::Make(std::move(chunks), mixed.front()->type());
}

// ---- Column choice and column-wise reduction ----

arrow::Result<TablePtr> select_target_data_columns(const TablePtr& table,
                                                   const std::vector<std::string>& names,
                                                   bool apply, bool admit_boolean,
                                                   bool admit_duration) {
  for (const auto& name : names) {
    if (!zuna::is_numeric_only_agg(name)) return table;
  }
  if (!apply) return table;
  ZunaTable::Columns kept;
  for (const auto& column : table->data_columns) {
    if (zuna::check_is_numeric(column->Type(), admit_boolean, admit_duration)) kept.push_back(column);
  }
  return table->WithDataColumns(std::move(kept));
}

// The dtype pandas gives a nullable column's missing reduction in a frame: float for the
// moments and the median, the column's own for min and max and for 64-bit columns, else
// int64 for integers and booleans, uint64 for unsigned integers.
std::shared_ptr<arrow::DataType> MissingReductionType(const arrow::DataType& type, const std::string& name) {
  const auto floating = type.id() == arrow::Type::FLOAT ? arrow::float32() : arrow::float64();
  static const std::set<std::string> kFloatNames = {"mean", "median", "var", "std", "skew", "kurt"};
  if (kFloatNames.count(name) != 0) return floating;
  if (name == "min" || name == "max" || type.bit_width() == 64) return type.GetSharedPtr();
  if (arrow::is_unsigned_integer(type.id())) return arrow::uint64();
  if (arrow::is_floating(type.id())) return floating;
  return arrow::int64();
}

// A float32 Series' reductions as pandas types them: float32, but for the NaN that its routines
// give as a Python float (or NumPy's float64) where too few values are left: no rows for the
// least, greatest, variance, deviation and median; no value for the mean; fewer than 3 values
// for the skew and 4 for the kurtosis; no degree of freedom for the standard error.
arrow::Status AsFloat32SeriesAnswers(const Column& column, const std::vector<std::string>& names, int32_t ddof,
                                     ScalarVector& scalars) {
  static const std::set<std::string> kFloat32Names = {"sum", "prod", "mean", "min", "max", "var", "std",
                                                      "sem", "median", "skew", "kurt"};
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  const int64_t rows = values->length();
  const int64_t count = rows - values->null_count();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (kFloat32Names.count(name) == 0 || !arrow::is_floating(scalars[i]->type->id())) continue;
    const bool as_python_nan =
        ((name == "min" || name == "max" || name == "var" || name == "std" || name == "median") && rows == 0) ||
        (name == "mean" && count == 0) || (name == "skew" && count < 3) || (name == "kurt" && count < 4) ||
        (name == "sem" && count - ddof <= 0);
    if (as_python_nan) {
      scalars[i] = arrow::MakeNullScalar(arrow::float64());
    } else if (scalars[i]->type->id() != arrow::Type::FLOAT) {
      ARROW_ASSIGN_OR_RAISE(scalars[i], scalars[i]->CastTo(arrow::float32()));
    }
  }
  return arrow::Status::OK();
}

// The distinct count and the size are Python integers, which a Series beside NumPy's unsigned
// integers holds as uint64 (beside NumPy's signed ones as int64).
void PythonCountsBesideUnsigned(const std::vector<std::string>& names, ScalarVector& scalars) {
  const bool unsigned_beside = std::any_of(scalars.begin(), scalars.end(), [](const auto& scalar) {
    return scalar->is_valid && arrow::is_unsigned_integer(scalar->type->id());
  });
  if (!unsigned_beside) return;
  for (size_t i = 0; i < names.size(); ++i) {
    if ((names[i] != "nunique" && names[i] != "size") || scalars[i]->type->id() != arrow::Type::INT64 ||
        !scalars[i]->is_valid) {
      continue;
    }
    const int64_t count = static_cast<const arrow::Int64Scalar&>(*scalars[i]).value;
    scalars[i] = std::make_shared<arrow::UInt64Scalar>(static_cast<uint64_t>(count));
  }
}

// Whether pandas reduces a frame's `column` as a two-dimensional block: a NumPy dtype's block
// holds every column of that dtype, and pandas takes a C-contiguous block of numbers row by row
// (as Series) once it has more than 1000 times as many rows as columns; booleans and objects
// always as the block.
bool MomentsOfBlock(const ZunaTable& table, const Column& column) {
  if (column.IsNullableDtype()) return false;
  const std::string dtype = PandasDtypeNameOf(column);
  if (dtype == "bool" || dtype == "object") return true;
  const auto same = std::count_if(table.data_columns.begin(), table.data_columns.end(),
                                  [&](const auto& other) { return PandasDtypeNameOf(*other) == dtype; });
  return column.Length() <= 1000 * static_cast<int64_t>(same);
}

// The marker of a Series' answer among a list of them: a nullable dtype's missing answer (a NaN
// included) is pandas' NA, and so is any missing answer of pd.ArrowDtype, whose NaN is a float.
MissingMarker ListedAnswerMarker(const Column& column, const arrow::Scalar& answer) {
  if (HoldsArrowDtype(column)) return answer.is_valid ? MissingMarker::kOfType : MissingMarker::kNA;
  return !zuna::NaNToNull(answer.GetSharedPtr())->is_valid && column.IsNullableDtype() ? MissingMarker::kNA
                                                                                       : MissingMarker::kOfType;
}

// pd.ArrowDtype's answers as the Python scalars pandas lists them in a Series: Arrow's unsigned
// sums and picks are Python's integers.
arrow::Status AsPythonScalarsOf(const Column& column, ScalarVector& scalars) {
  if (!HoldsArrowDtype(column)) return arrow::Status::OK();
  for (auto& scalar : scalars) {
    if (!scalar->is_valid || !arrow::is_unsigned_integer(scalar->type->id())) continue;
    auto wide = scalar->CastTo(arrow::int64());
    if (wide.ok()) scalar = *std::move(wide);
  }
  return arrow::Status::OK();
}

// `by_series`: each column is reduced as pandas' Series reduces it (a list of names, which pandas
// takes column by column), with the Series' wording of errors and its overflow of durations.
arrow::Result<std::vector<ScalarVector>> aggregateColumnsToScalarVectors(
    const TablePtr& table, const std::vector<std::string>& given,
    const velocane::AggregateOptions& options, bool by_series = false) {
  const std::vector<std::string> names = PandasNames(given);
  zuna::AggregateOptions library = LibraryOptions(options.ddof, !velocane::_GetPdVersionUnder2());
  library.raise_on_time_overflow = by_series;
  std::vector<ScalarVector> out;
  out.reserve(table->data_columns.size());
  for (const auto& column : table->data_columns) {
    library.moments_of_block = !by_series && MomentsOfBlock(*table, *column);
    ARROW_ASSIGN_OR_RAISE(auto scalars, ReduceColumn(*column, names, library, by_series));
    const auto id = column->Type()->id();
    if (by_series && id == arrow::Type::FLOAT && !column->IsNullableDtype()) {
      ARROW_RETURN_NOT_OK(AsFloat32SeriesAnswers(*column, names, options.ddof, scalars));
    }
    if (by_series) ARROW_RETURN_NOT_OK(AsPythonScalarsOf(*column, scalars));
    if (by_series) PythonCountsBesideUnsigned(names, scalars);
    // pandas' masked reductions mask a NaN answer; Arrow's keep it.
    if (column->IsNullableDtype() && !HoldsArrowDtype(*column) &&
        (arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL)) {
      for (size_t i = 0; i < names.size(); ++i) {
        if (zuna::NaNToNull(scalars[i])->is_valid) continue;
        scalars[i] = arrow::MakeNullScalar(MissingReductionType(*column->Type(), names[i]));
      }
    }
    out.push_back(std::move(scalars));
  }
  return out;
}

// The Series pandas infers from a list of reductions (`pd.Series([...])`): `markers[i]` is kNA
// where scalar i is a nullable dtype's missing answer, else kOfType. `objects` holds the
// scalars as objects before the inference (a sum of texts).
arrow::Result<std::shared_ptr<Column>> SeriesOfScalars(std::shared_ptr<ColumnName> name, ScalarVector scalars,
                                                       const std::vector<MissingMarker>& markers, bool missing_is_na,
                                                       bool objects) {
  for (auto& scalar : scalars) {
    // A missing reduction of no type is NumPy's NaN of float64; a least or greatest category is
    // the category itself (NaN where there is none).
    const auto id = scalar->type->id();
    if (id == arrow::Type::NA || (id == arrow::Type::DICTIONARY && !scalar->is_valid)) {
      scalar = arrow::MakeNullScalar(arrow::float64());
    } else if (id == arrow::Type::DICTIONARY) {
      ARROW_ASSIGN_OR_RAISE(scalar, static_cast<const arrow::DictionaryScalar&>(*scalar).GetEncodedValue());
    }
  }
  // Scalars of several types, or a nullable dtype's NA, stand as they are for the inference.
  const bool one_type = std::all_of(scalars.begin(), scalars.end(), [&](const auto& scalar) {
    return scalar->type->Equals(*scalars.front()->type);
  });
  const bool apart = !one_type || std::find(markers.begin(), markers.end(), MissingMarker::kNA) != markers.end();
  ARROW_ASSIGN_OR_RAISE(auto array, objects  ? ObjectColumnOfScalars(scalars)
                                    : apart ? ObjectColumnOfScalars(scalars, markers)
                                            : ColumnOfScalars(scalars, arrow::float64()));
  std::shared_ptr<Column> column = ChunkedArrayColumn::Make(std::move(name), std::move(array));
  ARROW_RETURN_NOT_OK(AsSeriesOfScalars(column, missing_is_na));
  return column;
}

// `as_series`: each column's results are the Series pandas infers from their scalars (a list of
// names); else one column of their common type (describe's statistics).
arrow::Result<TablePtr> makeTableFromScalarVectors(const std::vector<ScalarVector>& vectors,
                                                   const TablePtr& table,
                                                   const std::vector<std::string>& names,
                                                   bool as_series = false) {
  // pandas 2.3 words an empty list of results thus.
  if (vectors.empty()) return arrow::Status::Invalid("ValueError: No objects to concatenate");
  ZunaTable::Columns columns;
  for (size_t i = 0; i < vectors.size(); ++i) {
    const Column& column = *table->data_columns[i];
    const ScalarVector& scalars = vectors[i];
    const bool objects = SumsObjects({table->data_columns[i]}, names);
    if (as_series) {
      // (pandas infers the type of a list of reductions of objects: the columns are not objects)
      std::vector<MissingMarker> markers;
      for (const auto& scalar : scalars) {
        markers.push_back(ListedAnswerMarker(column, *scalar));
      }
      ARROW_ASSIGN_OR_RAISE(auto series,
                            SeriesOfScalars(column.name, scalars, markers, column.IsNullableDtype(), objects));
      columns.push_back(std::move(series));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto array, objects ? ObjectColumnOfScalars(scalars) : ColumnOfScalars(scalars, arrow::float64()));
    columns.push_back(WithPlainValuesOf(column, std::move(array)));
  }
  ARROW_ASSIGN_OR_RAISE(auto index, StringIndex(names));
  return ZunaTable::Make(std::move(columns), {index},
                         table->column_index_names, false, -1);
}

// ---- Row-wise reductions ----

bool IsInteger(const arrow::DataType& t) { return arrow::is_integer(t.id()); }
bool IsBoolean(const arrow::DataType& t) { return t.id() == arrow::Type::BOOL; }
bool IsFloating(const arrow::DataType& t) { return arrow::is_floating(t.id()); }
bool IsString(const arrow::DataType& t) {
  return t.id() == arrow::Type::STRING || t.id() == arrow::Type::LARGE_STRING;
}
bool IsNumber(const arrow::DataType& t) { return IsInteger(t) || IsBoolean(t) || IsFloating(t); }

// The columns a row-wise sum adds: the numeric ones when there are any, else all.
ChunkedArrayVector SummedColumns(const ChunkedArrayVector& columns) {
  ChunkedArrayVector numbers;
  for (const auto& column : columns) {
    if (IsNumber(*column->type())) numbers.push_back(column);
  }
  return numbers.empty() ? columns : numbers;
}

ChunkedResult Chunked(const arrow::Datum& datum) {
  if (datum.kind() == arrow::Datum::CHUNKED_ARRAY) return datum.chunked_array();
  if (datum.kind() == arrow::Datum::ARRAY) return std::make_shared<arrow::ChunkedArray>(datum.make_array());
  return arrow::Status::Invalid("unexpected datum: ", datum.ToString());
}

// Whether every column has the type of the first.
bool TypesAlike(const ChunkedArrayVector& columns) {
  return std::all_of(columns.begin(), columns.end(),
                     [&](const auto& column) { return column->type()->Equals(*columns.front()->type()); });
}

bool IsTime(const arrow::DataType& type) {
  return type.id() == arrow::Type::TIMESTAMP || type.id() == arrow::Type::DURATION;
}

// The Python type of row `row` of a column of numbers, booleans, texts or times, a missing value
// being the 0 (an int) that pandas adds in its place.
std::string RowObjectName(const arrow::ChunkedArray& column, int64_t row) {
  const auto& t = *column.type();
  auto chunk = column.chunk(0);
  int64_t at = row;
  for (int c = 0; at >= chunk->length() && c + 1 < column.num_chunks(); ++c) {
    at -= chunk->length();
    chunk = column.chunk(c + 1);
  }
  if (chunk->IsNull(at)) return "int";
  if (IsString(t)) return "str";
  if (IsFloating(t)) return "float";
  if (IsBoolean(t)) return "bool";
  if (t.id() == arrow::Type::TIMESTAMP) return "Timestamp";
  if (t.id() == arrow::Type::DURATION) return "Timedelta";
  return "int";
}

// The Python type of `left + right` for two of those types, or the TypeError Python raises.
arrow::Result<std::string> PythonSumType(const std::string& left, const std::string& right) {
  const auto refused = [&] {
    return arrow::Status::Invalid("TypeError: unsupported operand type(s) for +: '", left, "' and '", right, "'");
  };
  const auto number = [](const std::string& name) { return name == "int" || name == "float" || name == "bool"; };
  if (left == "str") {
    if (right == "str") return left;
    return arrow::Status::Invalid("TypeError: can only concatenate str (not \"", right, "\") to str");
  }
  if (right == "str") return refused();
  if (number(left) && number(right)) return left == "float" || right == "float" ? "float" : "int";
  const bool stamp = left == "Timestamp" || right == "Timestamp";
  const std::string& other = left == "Timestamp" || left == "Timedelta" ? right : left;
  if (stamp && other == "int") {
    return arrow::Status::Invalid(
        "TypeError: Addition/subtraction of integers and integer-arrays with Timestamp is no longer "
        "supported.  Instead of adding/subtracting `n`, use `n * obj.freq`");
  }
  if (left == "Timedelta" && right == "Timedelta") return left;
  if ((left == "Timestamp" && right == "Timedelta") || (left == "Timedelta" && right == "Timestamp")) {
    return std::string("Timestamp");
  }
  return refused();
}

// The Python type of the sum of row `row` of `columns` (numbers, booleans, texts or times), added
// in column order; Python's error where it does not add them.
arrow::Result<std::string> RowSumType(const ChunkedArrayVector& columns, int64_t row) {
  std::string sum = RowObjectName(*columns[0], row);
  for (size_t i = 1; i < columns.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(sum, PythonSumType(sum, RowObjectName(*columns[i], row)));
  }
  return sum;
}

arrow::Status CheckRowAdds(const ChunkedArrayVector& columns, int64_t row) { return RowSumType(columns, row).status(); }

// pandas adds the values of a row of texts or times beside other values as Python objects, in
// column order: its error for the first row whose values Python does not add.
arrow::Status CheckTextsInRows(const ChunkedArrayVector& columns, int64_t rows) {
  const bool objects = std::any_of(columns.begin(), columns.end(), [](const auto& c) {
    return IsString(*c->type()) || IsTime(*c->type());
  });
  const bool all_summable = std::all_of(columns.begin(), columns.end(), [](const auto& c) {
    return IsString(*c->type()) || IsNumber(*c->type()) || IsTime(*c->type());
  });
  if (!objects || !all_summable || columns.size() < 2) return arrow::Status::OK();
  for (int64_t row = 0; row < rows; ++row) ARROW_RETURN_NOT_OK(CheckRowAdds(columns, row));
  return arrow::Status::OK();
}

// pandas' means of the rows one by one (a list of names, each row a Series): the first row whose
// values Python does not add, or whose sum is a text that no number reads, gives its error.
arrow::Status CheckTextRowMeans(const ChunkedArrayVector& columns, int64_t rows) {
  const bool texts = std::any_of(columns.begin(), columns.end(), [](const auto& c) { return IsString(*c->type()); });
  const bool all_summable = std::all_of(columns.begin(), columns.end(), [](const auto& c) {
    return IsString(*c->type()) || IsNumber(*c->type()) || IsTime(*c->type());
  });
  if (!texts || !all_summable || columns.empty()) return arrow::Status::OK();
  for (int64_t row = 0; row < rows; ++row) {
    ARROW_ASSIGN_OR_RAISE(const std::string sum, RowSumType(columns, row));
    if (sum != "str") continue;
    std::string text;
    for (const auto& column : columns) {
      if (!IsString(*column->type())) continue;
      ARROW_ASSIGN_OR_RAISE(auto value, column->GetScalar(row));
      if (value->is_valid) text += static_cast<const arrow::BaseBinaryScalar&>(*value).view();
    }
    return arrow::Status::Invalid("TypeError: Could not convert string '", text, "' to numeric");
  }
  return arrow::Status::OK();
}

// NumPy's common type of rows of floats beside integers: float32 where every float column is
// float32 and every integer one of 16 bits or fewer, else float64 (booleans beside numbers are
// Python's objects, added in float64).
std::shared_ptr<arrow::DataType> RowFloatType(const ChunkedArrayVector& columns) {
  bool float32 = false;
  for (const auto& column : columns) {
    const auto& t = *column->type();
    if (t.id() == arrow::Type::FLOAT) {
      float32 = true;
    } else if (IsFloating(t) || IsBoolean(t) || (IsInteger(t) && t.bit_width() > 16)) {
      return arrow::float64();
    }
  }
  return float32 ? arrow::float32() : arrow::float64();
}

ChunkedResult sumHorizontal(const ChunkedArrayVector& columns, int64_t rows) {
  if (columns.empty()) return zuna::MakeChunkedArrayFromScalar(arrow::DoubleScalar(0.0), rows);
  ARROW_RETURN_NOT_OK(CheckTextsInRows(columns, rows));
  bool integer = false, boolean = false, floating = false, other = false, unsigned64 = false, signed_ = false;
  bool unsigned_ = false;
  for (const auto& column : columns) {
    const auto& t = *column->type();
    integer |= IsInteger(t);
    boolean |= IsBoolean(t);
    floating |= IsFloating(t);
    other |= !IsNumber(t) && !IsString(t);
    unsigned64 |= t.id() == arrow::Type::UINT64;
    unsigned_ |= arrow::is_unsigned_integer(t.id());
    signed_ |= arrow::is_signed_integer(t.id());
  }
  std::shared_ptr<arrow::DataType> target;
  if (other) {
  } else if (integer && boolean) {
    target = arrow::float64();
  } else if (floating) {
    if (integer || boolean) target = RowFloatType(columns);
  } else if (integer || boolean) {
    // NumPy's common type: uint64 beside a signed integer is float64, unsigned ones alone add as
    // uint64, narrower unsigned ones beside signed ones as int64.
    target = signed_ ? (unsigned64 ? arrow::float64() : arrow::int64()) : (unsigned_ ? arrow::uint64() : arrow::int64());
  } else {
    target = arrow::utf8();
  }
  if (target != nullptr && target->id() == arrow::Type::STRING) {
    arrow::Datum acc(columns[0]);
    for (size_t i = 1; i < columns.size(); ++i) {
      ARROW_ASSIGN_OR_RAISE(acc, zuna::CallFunction("binary_join_element_wise",
                                                    {acc, arrow::Datum(columns[i]),
                                                     arrow::Datum(std::make_shared<arrow::StringScalar>(""))}));
    }
    return Chunked(acc);
  }
  const ChunkedArrayVector summed = SummedColumns(columns);
  arrow::Datum acc;
  for (const auto& column : summed) {
    arrow::Datum values(column);
    if (target != nullptr && IsInteger(*column->type()) && !column->type()->Equals(*target)) {
      // Every integer column in the common type, so that uint64 and int64 never meet in an add.
      ARROW_ASSIGN_OR_RAISE(values, zuna::CastTo(values, target, /*safe=*/!IsFloating(*target), true));
    } else if (acc.kind() == arrow::Datum::NONE) {
      if (target != nullptr && !column->type()->Equals(*target)) {
        ARROW_ASSIGN_OR_RAISE(values, zuna::CastTo(values, target, /*safe=*/!IsFloating(*target), true));
      }
    } else if (IsBoolean(*column->type())) {
      ARROW_ASSIGN_OR_RAISE(values, zuna::CastTo(values, arrow::int8(), true, true));
    }
    // (a number's zero of its own type: a wider one would change the sum's dtype)
    std::shared_ptr<arrow::Scalar> zero = std::make_shared<arrow::Int32Scalar>(0);
    if (IsInteger(*values.type()) || IsFloating(*values.type())) {
      ARROW_ASSIGN_OR_RAISE(zero, arrow::MakeScalar(values.type(), 0));
    }
    ARROW_ASSIGN_OR_RAISE(values, zuna::FillNull(values, arrow::Datum(zero)));
    if (acc.kind() == arrow::Datum::NONE) {
      acc = std::move(values);
    } else {
      ARROW_ASSIGN_OR_RAISE(acc, zuna::CallFunction("add", {acc, values}));
    }
  }
  if (IsFloating(*acc.type())) {
    // NumPy adds a row to its zero: a row of negative zeros sums to a positive one.
    ARROW_ASSIGN_OR_RAISE(auto zero_of_type, arrow::MakeScalar(acc.type(), 0.0));
    ARROW_ASSIGN_OR_RAISE(acc, zuna::CallFunction("add", {acc, arrow::Datum(zero_of_type)}));
  }
  return Chunked(acc);
}

bool AnyNulls(const ChunkedArrayVector& columns) {
  for (const auto& column : columns) {
    if (column->null_count() > 0) return true;
  }
  return false;
}

ChunkedResult countHorizontal(const ChunkedArrayVector& columns, int64_t rows) {
  const auto count = std::make_shared<arrow::Int64Scalar>(static_cast<int64_t>(columns.size()));
  if (!AnyNulls(columns)) return zuna::MakeChunkedArrayFromScalar(*count, rows);
  arrow::compute::ExecContext ctx;
  ARROW_ASSIGN_OR_RAISE(auto nulls, zuna::HorizontalNullityAggregator(columns, "count", &ctx));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum valid,
                        zuna::CallFunction("subtract", {arrow::Datum(count), arrow::Datum(nulls)}));
  return Chunked(valid);
}

ChunkedResult logicalHorizontal(const std::string& op, const ChunkedArrayVector& columns,
                                int64_t rows) {
  const auto fill = std::make_shared<arrow::BooleanScalar>(op == "and");
  if (columns.empty()) return zuna::MakeChunkedArrayFromScalar(*fill, rows);
  arrow::Datum acc;
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum values, zuna::CastTo(arrow::Datum(column), arrow::boolean(), true, true));
    ARROW_ASSIGN_OR_RAISE(values, zuna::FillNull(values, arrow::Datum(fill)));
    if (acc.kind() == arrow::Datum::NONE) {
      acc = std::move(values);
    } else {
      ARROW_ASSIGN_OR_RAISE(acc, zuna::CallFunction(op, {acc, values}));
    }
  }
  return Chunked(acc);
}

// Each value's truth as Python takes it, for rows of several dtypes, which pandas holds as
// objects (or in their common dtype): a timestamp is true, a duration, number or text unless
// zero or empty, a category by its value; a missing value stays missing (skipped).
arrow::Result<ChunkedArrayVector> PythonTruths(ChunkedArrayVector columns) {
  for (auto& column : columns) {
    if (column->type()->id() == arrow::Type::DICTIONARY) {
      ARROW_ASSIGN_OR_RAISE(column, zuna::CastChunkedArray(
                                        column, static_cast<const arrow::DictionaryType&>(*column->type()).value_type()));
    }
    const auto id = column->type()->id();
    arrow::Datum values(column);
    if (id == arrow::Type::TIMESTAMP) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum valid, zuna::CallFunction("is_valid", {values}));
      ARROW_ASSIGN_OR_RAISE(values, zuna::CallFunction("if_else", {valid, arrow::Datum(true),
                                                                  arrow::Datum(arrow::MakeNullScalar(arrow::boolean()))}));
    } else if (id == arrow::Type::DURATION) {
      ARROW_ASSIGN_OR_RAISE(values, zuna::CastTo(values, arrow::int64(), false, true));
    } else if (zuna::check_is_string_like(column->type())) {
      ARROW_ASSIGN_OR_RAISE(values, zuna::CallFunction("utf8_length", {values}));
    } else if (id == arrow::Type::BINARY || id == arrow::Type::LARGE_BINARY) {
      ARROW_ASSIGN_OR_RAISE(values, zuna::CallFunction("binary_length", {values}));
    }
    ARROW_ASSIGN_OR_RAISE(column, Chunked(values));
  }
  return columns;
}

// pandas' row mean with numeric_only: the sum over the columns that entered it, divided by
// how many of them hold a value in the row. `per_row`: pandas takes each row's mean as a
// Series' (a list of names), whose error names the first row's text.
ChunkedResult meanHorizontal(const ChunkedArrayVector& columns, int64_t rows, bool per_row = false) {
  if (columns.empty()) return zuna::MakeChunkedArrayOfNull(rows, arrow::float64());
  // (texts meet the integers before they become floats: pandas' error names them as ints)
  if (per_row) ARROW_RETURN_NOT_OK(CheckTextRowMeans(columns, rows));
  ARROW_RETURN_NOT_OK(CheckTextsInRows(columns, rows));
  // pandas adds the numbers of a mean in float64 (in float32 beside float32 and narrow integers).
  const auto float_type = RowFloatType(columns);
  ChunkedArrayVector floats;
  for (const auto& column : columns) {
    if (!IsInteger(*column->type())) {
      floats.push_back(column);
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto wide, zuna::CastChunkedArray(column, float_type));
    floats.push_back(std::move(wide));
  }
  ARROW_ASSIGN_OR_RAISE(auto sums, sumHorizontal(floats, rows));
  if (IsString(*sums->type())) {
    // Texts summed, as pandas' mean does before it needs a number (a row without texts sums
    // to 0).
    std::vector<std::optional<std::string_view>> shown;
    for (const auto& chunk : sums->chunks()) {
      const auto& texts = static_cast<const arrow::StringArray&>(*chunk);
      for (int64_t i = 0; i < texts.length(); ++i) {
        shown.push_back(texts.IsNull(i) ? std::nullopt : std::optional(texts.GetView(i)));
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto text, internal::ObjectArrayText(shown, /*series=*/true, /*missing_as_zero=*/true));
    return arrow::Status::Invalid("TypeError: Could not convert ", text, " to numeric");
  }
  if (!IsFloating(*sums->type())) {
    ARROW_ASSIGN_OR_RAISE(sums, zuna::CastChunkedArray(sums, arrow::float64()));
  }
  const ChunkedArrayVector summed = SummedColumns(columns);
  arrow::Datum divisor(std::make_shared<arrow::Int64Scalar>(static_cast<int64_t>(summed.size())));
  if (AnyNulls(summed)) {
    ARROW_ASSIGN_OR_RAISE(auto counts, countHorizontal(summed, rows));
    divisor = arrow::Datum(counts);
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum mean, zuna::CallFunction("divide", {arrow::Datum(sums), divisor}));
  ARROW_ASSIGN_OR_RAISE(auto out, Chunked(mean));
  return zuna::NaNToNull(out);
}

// Whether pandas holds the rows of these columns as objects: booleans beside other numbers.
bool RowsAreObjects(const ChunkedArrayVector& columns) {
  bool boolean = false, other_number = false;
  for (const auto& column : SummedColumns(columns)) {
    boolean |= IsBoolean(*column->type());
    other_number |= IsInteger(*column->type()) || IsFloating(*column->type());
  }
  return boolean && other_number;
}

// Whether pandas holds the rows as objects because a nullable column sits beside a column of
// another dtype (their only common dtype is object).
bool NullableBesideOtherDtype(const ColumnVector& columns) {
  bool nullable = false, differ = false;
  for (const auto& column : columns) {
    nullable |= column->IsNullableDtype();
    differ |= column->IsNullableDtype() != columns.front()->IsNullableDtype() ||
              !column->Type()->Equals(*columns.front()->Type());
  }
  return nullable && differ;
}

// Each row's integers and booleans added as Python adds them, exactly: int64 where every sum
// fits, else decimals of scale 0 (an object column's Python integers past 64 bits).
ChunkedResult ExactIntegerRowSums(const ChunkedArrayVector& columns, int64_t rows) {
  std::vector<__int128> sums(static_cast<size_t>(rows), 0);
  for (const auto& column : SummedColumns(columns)) {
    const auto id = column->type()->id();
    if (!arrow::is_integer(id) && id != arrow::Type::BOOL) continue;
    const bool is_unsigned = arrow::is_unsigned_integer(id);
    ARROW_ASSIGN_OR_RAISE(auto cast, zuna::CastTo(arrow::Datum(column), is_unsigned ? arrow::uint64() : arrow::int64(),
                                                  false, true));
    size_t row = 0;
    for (const auto& chunk : cast.chunked_array()->chunks()) {
      for (int64_t i = 0; i < chunk->length(); ++i, ++row) {
        if (chunk->IsNull(i)) continue;
        sums[row] += is_unsigned ? static_cast<__int128>(static_cast<const arrow::UInt64Array&>(*chunk).Value(i))
                                 : static_cast<__int128>(static_cast<const arrow::Int64Array&>(*chunk).Value(i));
      }
    }
  }
  const bool fit = std::all_of(sums.begin(), sums.end(), [](__int128 sum) {
    return sum >= std::numeric_limits<int64_t>::min() && sum <= std::numeric_limits<int64_t>::max();
  });
  std::shared_ptr<arrow::Array> out;
  if (fit) {
    arrow::Int64Builder builder(zuna::EngineMemoryPool());
    ARROW_RETURN_NOT_OK(builder.Reserve(rows));
    for (const __int128 sum : sums) builder.UnsafeAppend(static_cast<int64_t>(sum));
    ARROW_ASSIGN_OR_RAISE(out, builder.Finish());
  } else {
    arrow::Decimal128Builder builder(arrow::decimal128(38, 0), zuna::EngineMemoryPool());
    ARROW_RETURN_NOT_OK(builder.Reserve(rows));
    for (const __int128 sum : sums) {
      const auto bits = static_cast<unsigned __int128>(sum);
      builder.UnsafeAppend(arrow::Decimal128(static_cast<int64_t>(bits >> 64), static_cast<uint64_t>(bits)));
    }
    ARROW_ASSIGN_OR_RAISE(out, builder.Finish());
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(out));
}

// The columns with every float32 column widened to float64.
arrow::Result<ChunkedArrayVector> FloatsAsDoubles(ChunkedArrayVector columns) {
  for (auto& column : columns) {
    if (column->type()->id() != arrow::Type::FLOAT) continue;
    ARROW_ASSIGN_OR_RAISE(column, zuna::CastChunkedArray(column, arrow::float64()));
  }
  return columns;
}

// A row sum or mean (float64) over rows pandas holds as objects: an object column holding a
// Python float where the row has a float value present (always, for a mean), else an int.
ChunkedResult ObjectRowResult(const std::string& name, const ChunkedArrayVector& columns,
                              const std::shared_ptr<arrow::ChunkedArray>& floats, int64_t rows) {
  arrow::Datum has_float(std::make_shared<arrow::BooleanScalar>(name == "mean"));
  if (name != "mean") {
    for (const auto& column : SummedColumns(columns)) {
      if (!IsFloating(*column->type())) continue;
      ARROW_ASSIGN_OR_RAISE(arrow::Datum valid, zuna::CallFunction("is_valid", {arrow::Datum(column)}));
      if (has_float.is_scalar()) {
        has_float = std::move(valid);
      } else {
        ARROW_ASSIGN_OR_RAISE(has_float, zuna::CallFunction("or", {has_float, valid}));
      }
    }
  }
  if (has_float.is_scalar()) {
    ARROW_ASSIGN_OR_RAISE(auto mask, zuna::MakeChunkedArrayFromScalar(*has_float.scalar(), rows));
    has_float = arrow::Datum(std::move(mask));
  }
  if (name == "mean") return MixedValues(floats, has_float, arrow::Datum(floats));
  ARROW_ASSIGN_OR_RAISE(auto integers, ExactIntegerRowSums(columns, rows));
  return MixedValues(integers, has_float, arrow::Datum(floats), {kIntMember, "float"});
}

// pandas' refusal of a row reduction over columns of one dtype it cannot reduce: categoricals
// as in a column's reduction, times no sum, durations no product. (Columns of several dtypes
// are rows of objects, refused value by value.)
arrow::Status CheckRowReduction(const ChunkedArrayVector& columns, const std::string& name, int64_t rows) {
  if (rows == 0 || columns.empty() || !TypesAlike(columns)) return arrow::Status::OK();
  for (const auto& column : columns) {
    const arrow::DataType& type = *column->type();
    ARROW_RETURN_NOT_OK(zuna::CheckCategoricalReduction(type, name));
    const bool refused = (type.id() == arrow::Type::TIMESTAMP && (name == "sum" || name == "prod")) ||
                         (type.id() == arrow::Type::DURATION && name == "prod");
    if (!refused) continue;
    return arrow::Status::Invalid("TypeError: '", zuna::PandasArrayName(type), "' with dtype ",
                                  zuna::PandasDtypeName(type), " does not support reduction '", name, "'");
  }
  return arrow::Status::OK();
}

// Whether every column is of one time type (a zone and unit included) that pandas sums or
// averages by row: durations (sum and mean) and timestamps (mean).
bool RowsOfOneTimeType(const ChunkedArrayVector& columns, const std::string& name) {
  if (columns.empty() || (name != "sum" && name != "mean")) return false;
  const auto& type = *columns.front()->type();
  if (type.id() != arrow::Type::DURATION && !(type.id() == arrow::Type::TIMESTAMP && name == "mean")) return false;
  return TypesAlike(columns);
}

// A row sum or mean of times as pandas takes it: the counts of each row's present values added
// up in float64, left to right (a mean divided by their number, none giving NaT and a sum 0),
// then truncated back to counts; a result that is no int64 count other than NaT's is NaT.
// Without rows, pandas' empty float64. `per_row` (a list of names, which pandas answers row by
// row): a duration past int64 is pandas' "overflow in timedelta operation".
ChunkedResult TimeRowReduction(const ChunkedArrayVector& columns, const std::string& name, int64_t rows,
                               bool per_row) {
  if (rows == 0) return zuna::MakeChunkedArrayOfNull(0, arrow::float64());
  std::vector<double> sums(static_cast<size_t>(rows), 0.0);
  std::vector<int64_t> counts(static_cast<size_t>(rows), 0);
  for (const auto& column : columns) {
    int64_t offset = 0;
    for (const auto& chunk : column->chunks()) {
      const auto* values = chunk->data()->GetValues<int64_t>(1);
      for (int64_t i = 0; i < chunk->length(); ++i) {
        if (chunk->IsNull(i)) continue;
        sums[static_cast<size_t>(offset + i)] += static_cast<double>(values[i]);
        ++counts[static_cast<size_t>(offset + i)];
      }
      offset += chunk->length();
    }
  }
  constexpr double kBound = 9223372036854775808.0;  // 2^63
  arrow::Int64Builder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(rows));
  for (int64_t i = 0; i < rows; ++i) {
    const auto row = static_cast<size_t>(i);
    if (name == "mean" && counts[row] == 0) {
      builder.UnsafeAppendNull();
      continue;
    }
    const double value = name == "mean" ? sums[row] / static_cast<double>(counts[row]) : sums[row];
    // (compared as NumPy does, in float64: 2^63 itself wraps to NaT's count)
    if (per_row && columns.front()->type()->id() == arrow::Type::DURATION && std::fabs(value) > kBound) {
      return arrow::Status::Invalid("ValueError: overflow in timedelta operation");
    }
    if (value > -kBound && value < kBound) {
      builder.UnsafeAppend(static_cast<int64_t>(value));
    } else {
      builder.UnsafeAppendNull();
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto counts_out, builder.Finish());
  auto data = counts_out->data()->Copy();
  data->type = columns.front()->type();
  return std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(std::move(data)));
}

// The finest unit of times or durations.
arrow::TimeUnit::type FinestUnit(const ChunkedArrayVector& columns) {
  auto finest = arrow::TimeUnit::SECOND;
  for (const auto& column : columns) finest = std::max(finest, zuna::TimeUnitOf(*column->type()));
  return finest;
}

// Durations of several units, or naive times of several units, in pandas' common dtype: the
// finest unit. Other columns as they are.
arrow::Result<ChunkedArrayVector> TimesInCommonUnit(ChunkedArrayVector columns) {
  if (columns.empty() || TypesAlike(columns)) return columns;
  const auto naive_time = [](const arrow::DataType& t) {
    return t.id() == arrow::Type::TIMESTAMP && static_cast<const arrow::TimestampType&>(t).timezone().empty();
  };
  const auto first_id = columns.front()->type()->id();
  for (const auto& column : columns) {
    const auto& t = *column->type();
    const bool alike = first_id == arrow::Type::DURATION ? t.id() == arrow::Type::DURATION : naive_time(t);
    if (!alike) return columns;
  }
  const auto unit = FinestUnit(columns);
  const auto target = first_id == arrow::Type::DURATION ? arrow::duration(unit) : arrow::timestamp(unit);
  for (auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(column, zuna::CastChunkedArray(column, target));
  }
  return columns;
}

// Whether every column holds times or durations and pandas holds the rows as objects (times
// beside durations, times of two zones or units).
bool RowsOfTimeObjects(const ChunkedArrayVector& columns) {
  const bool times = std::all_of(columns.begin(), columns.end(), [](const auto& c) { return IsTime(*c->type()); });
  return times && !columns.empty() && !TypesAlike(columns);
}

arrow::Status CheckTimeFitsUnit(const arrow::Scalar& scalar, const arrow::DataType& to);

// A row sum or mean of times beside durations as pandas takes the rows' objects: each row's
// Timestamp and Timedeltas added left to right, column by column, in the finest unit (0, an int,
// where every value is missing, which is the only other row Python adds); a mean is float() of
// that Timestamp, refused (complex() where pandas answers row by row, `per_row`, and where no row
// sums to 0 the row's Series holds times alone; `mean_too`: a list's mean after this name, which
// each row meets before the next row). A sum past the unit's range is pandas' error of
// the step that leaves it.
ChunkedResult TimeObjectRowResult(const ChunkedArrayVector& columns, const std::string& name, int64_t rows,
                                  bool per_row, bool mean_too = false) {
  if (!per_row) ARROW_RETURN_NOT_OK(CheckTextsInRows(columns, rows));
  const auto unit = FinestUnit(columns);
  std::shared_ptr<arrow::DataType> stamp_type;
  for (const auto& column : columns) {
    if (column->type()->id() != arrow::Type::TIMESTAMP || stamp_type != nullptr) continue;
    stamp_type = arrow::timestamp(unit, static_cast<const arrow::TimestampType&>(*column->type()).timezone());
  }
  std::vector<__int128> sums(static_cast<size_t>(rows), 0);
  std::vector<uint8_t> present(static_cast<size_t>(rows), 0), stamped(static_cast<size_t>(rows), 0);
  constexpr __int128 kMin = std::numeric_limits<int64_t>::min(), kMax = std::numeric_limits<int64_t>::max();
  static constexpr const char* kUnitWords[] = {"second", "millisecond", "microsecond", "nanosecond"};
  // (each column as one array, read by row)
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto one, arrow::Concatenate(column->chunks()));
    arrays.push_back(std::move(one));
  }
  // Adds column c's value of row r; pandas' error where the value leaves int64 in the finest
  // unit, or the sum does. (a mean's error class is OutOfBoundsDatetime, a sum's TypeError)
  const auto add = [&](size_t c, int64_t r) -> arrow::Status {
    const arrow::Array& array = *arrays[c];
    if (array.IsNull(r)) return arrow::Status::OK();
    const bool stamp = array.type_id() == arrow::Type::TIMESTAMP;
    __int128 scale = 1;
    for (int u = zuna::TimeUnitOf(*array.type()); u < unit; ++u) scale *= 1000;
    const __int128 value = static_cast<__int128>(array.data()->GetValues<int64_t>(1)[r]) * scale;
    if (value < kMin || value > kMax) {
      ARROW_ASSIGN_OR_RAISE(auto scalar, array.GetScalar(r));
      const auto target = stamp ? arrow::timestamp(unit) : arrow::duration(unit);
      ARROW_ASSIGN_OR_RAISE(scalar, scalar->CastTo(stamp ? arrow::timestamp(zuna::TimeUnitOf(*array.type())) : array.type()));
      const arrow::Status fits = CheckTimeFitsUnit(*scalar, *target);
      if (fits.ok() || name == "mean" || !stamp) return fits;
      return arrow::Status::Invalid("TypeError: ", fits.message().substr(fits.message().find(": ") + 2));
    }
    const auto at = static_cast<size_t>(r);
    sums[at] = present[at] != 0 ? sums[at] + value : value;
    present[at] = 1;
    stamped[at] |= stamp ? 1 : 0;
    if (sums[at] >= kMin && sums[at] <= kMax) return arrow::Status::OK();
    if (stamped[at] == 0) return arrow::Status::Invalid("OverflowError: Python int too large to convert to C long");
    const std::string text = arrow::Decimal128(static_cast<int64_t>(static_cast<unsigned __int128>(sums[at]) >> 64),
                                               static_cast<uint64_t>(sums[at])).ToIntegerString();
    return arrow::Status::Invalid(name == "mean" ? "OutOfBoundsDatetime" : "TypeError", ": Out of bounds ",
                                  kUnitWords[unit], " timestamp: ", text);
  };
  const auto refused_mean = [&] {
    return arrow::Status::Invalid(per_row ? "TypeError: complex() first argument must be a string or a number, not "
                                            "'Timestamp'"
                                          : "TypeError: float() argument must be a string or a real number, not "
                                            "'Timestamp'");
  };
  if (per_row) {
    // (row by row, each row's mean refused as soon as it has a value)
    for (int64_t r = 0; r < rows; ++r) {
      ARROW_RETURN_NOT_OK(CheckRowAdds(columns, r));
      for (size_t c = 0; c < arrays.size(); ++c) ARROW_RETURN_NOT_OK(add(c, r));
      if ((name == "mean" || mean_too) && present[static_cast<size_t>(r)] != 0) return refused_mean();
    }
  } else {
    // (column by column, as NumPy adds the block's columns)
    for (size_t c = 0; c < arrays.size(); ++c) {
      for (int64_t r = 0; r < rows; ++r) ARROW_RETURN_NOT_OK(add(c, r));
    }
  }
  const bool any_present = std::any_of(present.begin(), present.end(), [](uint8_t p) { return p != 0; });
  if (name == "mean") {
    if (any_present) return refused_mean();
    // (0 / 0 for each row: NaN, a Python float among objects)
    ARROW_ASSIGN_OR_RAISE(auto nans, zuna::MakeChunkedArrayFromScalar(arrow::DoubleScalar(std::nan("")), rows));
    return MixedValues(nans, arrow::Datum(true), arrow::Datum(nans));
  }
  arrow::Int64Builder builder(zuna::EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(rows));
  for (int64_t i = 0; i < rows; ++i) {
    const auto at = static_cast<size_t>(i);
    if (present[at] != 0) {
      builder.UnsafeAppend(static_cast<int64_t>(sums[at]));
    } else {
      builder.UnsafeAppendNull();
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto counts, builder.Finish());
  auto data = counts->data()->Copy();
  data->type = stamp_type != nullptr ? stamp_type : arrow::duration(unit);
  auto stamps = std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(std::move(data)));
  if (per_row && stamps->null_count() == 0) return stamps;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, zuna::CallFunction("is_null", {arrow::Datum(stamps)}));
  return MixedValues(stamps, missing, arrow::Datum(std::make_shared<arrow::Int64Scalar>(0)));
}

ChunkedResult aggregateHorizontalHelper(const TablePtr& table, const std::string& name, bool per_row) {
  ARROW_ASSIGN_OR_RAISE(auto columns, ToChunkedArrayVector(table->data_columns));
  const int64_t rows = table->num_rows;
  // Categoricals refuse any and all beside any column; rows of one dtype refuse as that dtype's
  // own reduction does.
  const bool any_categorical = std::any_of(columns.begin(), columns.end(), [](const auto& column) {
    return column->type()->id() == arrow::Type::DICTIONARY;
  });
  const auto of_kind = [&](auto kind) {
    return std::all_of(columns.begin(), columns.end(), [&](const auto& column) { return kind(*column->type()); });
  };
  const bool one_kind = of_kind(IsNumber) ||
                        of_kind([&](const arrow::DataType& t) {
                          // (times of one zone, or all naive: zoned beside naive ones are objects)
                          return t.id() == arrow::Type::TIMESTAMP &&
                                 columns.front()->type()->id() == arrow::Type::TIMESTAMP &&
                                 static_cast<const arrow::TimestampType&>(t).timezone() ==
                                     static_cast<const arrow::TimestampType&>(*columns.front()->type()).timezone();
                        }) ||
                        of_kind([](const arrow::DataType& t) { return t.id() == arrow::Type::DURATION; });
  if ((name == "all" || name == "any") && !TypesAlike(columns) && !one_kind) {
    ARROW_ASSIGN_OR_RAISE(auto truths, PythonTruths(std::move(columns)));
    return logicalHorizontal(name == "all" ? "and" : "or", truths, rows);
  }
  if ((name == "all" || name == "any") && rows > 0 && any_categorical) {
    return arrow::Status::Invalid("TypeError: 'Categorical' with dtype category does not support reduction '",
                                  name, "'");
  }
  if (name == "sum" || name == "mean") {
    ARROW_ASSIGN_OR_RAISE(columns, TimesInCommonUnit(std::move(columns)));
  }
  ARROW_RETURN_NOT_OK(CheckRowReduction(columns, name, rows));
  if (RowsOfOneTimeType(columns, name)) return TimeRowReduction(columns, name, rows, per_row);
  if ((name == "sum" || name == "mean") && rows > 0 && RowsOfTimeObjects(columns)) {
    return TimeObjectRowResult(columns, name, rows, per_row);
  }
  // Times, or a categorical of other values than numbers, beside a column of another dtype make
  // the rows objects, as pandas' transposed frame holds them (times that meet a value fail).
  bool held_as_objects = false;
  for (const auto& column : columns) {
    const auto& type = *column->type();
    const auto& values = type.id() == arrow::Type::DICTIONARY
                             ? *static_cast<const arrow::DictionaryType&>(type).value_type()
                             : type;
    held_as_objects |= (IsTime(values) || (type.id() == arrow::Type::DICTIONARY && !IsNumber(values))) &&
                       !TypesAlike(columns);
  }
  if ((name == "sum" || name == "mean") && any_categorical) {
    // pandas adds the values of categoricals beside other columns as objects.
    for (auto& column : columns) {
      if (column->type()->id() != arrow::Type::DICTIONARY) continue;
      ARROW_ASSIGN_OR_RAISE(column, zuna::CastChunkedArray(
                                        column, static_cast<const arrow::DictionaryType&>(*column->type()).value_type()));
    }
  }
  const bool texts_only = std::all_of(columns.begin(), columns.end(), [](const auto& c) { return IsString(*c->type()); });
  if (name == "sum" && texts_only && !columns.empty()) {
    // Python's sum of a row of texts: joined, or 0 where the row holds no text (a text beside
    // a missing value fails to add).
    ARROW_ASSIGN_OR_RAISE(auto joined, sumHorizontal(columns, rows));
    if (joined->null_count() == 0) return joined;
    ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, zuna::CallFunction("is_null", {arrow::Datum(joined)}));
    return MixedValues(joined, missing, arrow::Datum(std::make_shared<arrow::Int64Scalar>(0)));
  }
  if ((name == "sum" || name == "mean") && rows > 0 && !texts_only &&
      (held_as_objects || RowsAreObjects(columns) || NullableBesideOtherDtype(table->data_columns))) {
    // (each float a Python float: float32 values meet in float64 arithmetic; a time column of
    // NaT only adds nothing, Python adds 0 in its place)
    ARROW_RETURN_NOT_OK(CheckTextsInRows(columns, rows));
    ChunkedArrayVector added;
    for (const auto& column : columns) {
      if (!IsTime(*column->type()) || column->null_count() < column->length()) added.push_back(column);
    }
    if (added.empty()) added = columns;
    ARROW_ASSIGN_OR_RAISE(auto wide, FloatsAsDoubles(std::move(added)));
    ARROW_ASSIGN_OR_RAISE(auto floats, name == "sum" ? sumHorizontal(wide, rows) : meanHorizontal(wide, rows));
    return ObjectRowResult(name, wide, floats, rows);
  }
  if (name == "sum") {
    // (infinities of both signs add to NaN: a missing value, as everywhere)
    ARROW_ASSIGN_OR_RAISE(auto sums, sumHorizontal(columns, rows));
    return IsFloating(*sums->type()) ? zuna::NaNToNull(sums) : sums;
  }
  if (name == "mean") return meanHorizontal(columns, rows, per_row);
  if (name == "count") return countHorizontal(columns, rows);
  if (name == "all") return logicalHorizontal("and", columns, rows);
  if (name == "any") return logicalHorizontal("or", columns, rows);
  return arrow::Status::NotImplemented("unsupported function: ", name);
}

// ---- "velocane.aggregate" ----

// Whether pandas gives reduction `name` of nullable columns a nullable result: every one but
// the counts.
bool KeepsNullableDtype(const std::string& name) { return name != "count" && name != "size" && name != "nunique"; }

arrow::Result<TablePtr> AggregateRows(const TablePtr& table, const VectorOrScalarOf<std::string>& funcs) {
  // Rows of nullable columns alone reduce to a nullable result (no rows, to NumPy's); their
  // truths only where the columns share one dtype (else the rows are objects).
  const bool all_nullable =
      !table->data_columns.empty() && table->num_rows > 0 &&
      std::all_of(table->data_columns.begin(), table->data_columns.end(),
                  [](const std::shared_ptr<Column>& column) { return column->IsNullableDtype(); });
  const bool one_dtype = std::all_of(table->data_columns.begin(), table->data_columns.end(),
                                     [&](const std::shared_ptr<Column>& column) {
                                       return column->Type()->Equals(*table->data_columns.front()->Type());
                                     });
  // pandas concatenates the rows' Series of a list of names: no rows, none to concatenate.
  if (!funcs.is_scalar && table->num_rows == 0) return arrow::Status::Invalid("ValueError: No objects to concatenate");
  // (texts of the two storages are two dtypes)
  const bool all_string_dtype =
      !table->data_columns.empty() &&
      std::all_of(table->data_columns.begin(), table->data_columns.end(), [&](const std::shared_ptr<Column>& column) {
        return IsStringDtype(*column) &&
               column->pyarrow_storage == table->data_columns.front()->pyarrow_storage;
      });
  const bool arrow_texts = all_string_dtype && table->data_columns.front()->pyarrow_storage;
  const bool any_string_dtype =
      std::any_of(table->data_columns.begin(), table->data_columns.end(),
                  [](const std::shared_ptr<Column>& column) { return IsStringDtype(*column); });
  // Rows of the string dtype alone refuse what the dtype refuses; beside another dtype they are
  // rows of objects.
  for (const auto& column : table->data_columns) {
    if (table->num_rows == 0 || !all_string_dtype) break;
    for (const auto& name : funcs.values) ARROW_RETURN_NOT_OK(CheckStringDtypeReduction(*column, name));
  }
  // Rows holding Python objects (mixed values, bytes, numbers held as objects, texts of the
  // string dtype beside other values) reduce value by value as pandas' own reduction does.
  const bool by_pandas =
      (any_string_dtype && !all_string_dtype && table->num_rows > 0) ||
      std::any_of(table->data_columns.begin(), table->data_columns.end(), [](const std::shared_ptr<Column>& column) {
        return HoldsPythonObjects(*column->Type()) || column->IsObjectDtype();
      });
  if (!funcs.is_scalar && table->num_rows > 0) {
    // Rows of times beside durations answer a list's names row by row: a row's sum or mean fails
    // before the next row's.
    const auto first = std::find_if(funcs.values.begin(), funcs.values.end(),
                                    [](const std::string& name) { return name == "sum" || name == "mean"; });
    ARROW_ASSIGN_OR_RAISE(auto values, ToChunkedArrayVector(table->data_columns));
    ARROW_ASSIGN_OR_RAISE(values, TimesInCommonUnit(std::move(values)));
    const bool mean = first != funcs.values.end() &&
                      std::find(first, funcs.values.end(), std::string("mean")) != funcs.values.end();
    if (first != funcs.values.end() && RowsOfTimeObjects(values)) {
      ARROW_RETURN_NOT_OK(TimeObjectRowResult(values, *first, table->num_rows, true, mean).status());
    }
    // (and a row's mean of texts fails before the next row's sum)
    if (mean) ARROW_RETURN_NOT_OK(CheckTextRowMeans(values, table->num_rows));
  }
  // Rows of one pd.ArrowDtype are pandas' group-by of the stacked columns: pyarrow's refusals,
  // its types, NumPy's truths and counts.
  const bool arrow_rows = funcs.is_scalar && table->num_rows > 0 && one_dtype &&
                          std::all_of(table->data_columns.begin(), table->data_columns.end(),
                                      [](const std::shared_ptr<Column>& column) { return HoldsArrowDtype(*column); });
  // (the truths of rows beside pd.ArrowDtype are NumPy's booleans: its group-by's, or objects')
  const bool any_arrow = std::any_of(table->data_columns.begin(), table->data_columns.end(),
                                     [](const std::shared_ptr<Column>& column) { return HoldsArrowDtype(*column); });
  ZunaTable::Columns columns;
  for (const auto& name : funcs.values) {
    if (arrow_rows) {
      const Column& front = *table->data_columns.front();
      ARROW_RETURN_NOT_OK(arrow_reductions::CheckKernel(front, name));
      if (name == "sum" && front.Type()->id() == arrow::Type::DURATION) {
        ARROW_ASSIGN_OR_RAISE(auto sums, arrow_reductions::RowDurationSums(table->data_columns));
        std::shared_ptr<Column> answers = ChunkedArrayColumn::Make(ColumnName::None(), std::move(sums));
        answers->pyarrow_storage = true;
        columns.push_back(std::move(answers));
        continue;
      }
      if (arrow_reductions::RowsByArrow(front, name)) {
        std::shared_ptr<arrow::ChunkedArray> values;
        if (name == "min" || name == "max" || arrow::is_base_binary_like(front.Type()->id())) {
          ARROW_ASSIGN_OR_RAISE(values, arrow_reductions::RowPicks(table->data_columns, name));
        } else {
          ARROW_ASSIGN_OR_RAISE(values, aggregateHorizontalHelper(table, name, false));
        }
        ARROW_ASSIGN_OR_RAISE(values, zuna::CastChunkedArray(values, arrow_reductions::RowAnswerType(*front.Type(), name)));
        std::shared_ptr<Column> answers = ChunkedArrayColumn::Make(ColumnName::None(), std::move(values),
                                                                   !arrow::is_base_binary_like(front.Type()->id()));
        answers->pyarrow_storage = true;
        columns.push_back(std::move(answers));
        continue;
      }
    }
    // (and of rows of one pd.ArrowDtype their least and greatest)
    const bool picks_of_arrow = (name == "min" || name == "max") && one_dtype && any_arrow &&
                                std::all_of(table->data_columns.begin(), table->data_columns.end(),
                                            [](const std::shared_ptr<Column>& column) { return HoldsArrowDtype(*column); });
    if ((name == "sum" || name == "mean" || picks_of_arrow) && table->num_rows == 0) {
      // No rows: pandas' aggregate of the empty transposed frame, float64 whatever the dtypes.
      ARROW_ASSIGN_OR_RAISE(auto empty, arrow::ChunkedArray::MakeEmpty(arrow::float64()));
      columns.push_back(ChunkedArrayColumn::Make(funcs.is_scalar ? ColumnName::None() : ColumnName::Single(name),
                                                 std::move(empty)));
      continue;
    }
    if (name == "sum" && all_string_dtype) {
      ARROW_ASSIGN_OR_RAISE(auto values, JoinRowTexts(table->data_columns, table->num_rows, !funcs.is_scalar));
      if (!funcs.is_scalar) {
        // A row's Series holds its joined texts as a text, the sum of no text as the int 0.
        ARROW_ASSIGN_OR_RAISE(arrow::Datum none, zuna::CallFunction("is_null", {arrow::Datum(values)}));
        ARROW_ASSIGN_OR_RAISE(values, MixedValues(values, none, arrow::Datum(std::make_shared<arrow::Int64Scalar>(0)),
                                                  {"str", kIntMember}));
      }
      std::shared_ptr<Column> sums = ChunkedArrayColumn::Make(
          funcs.is_scalar ? ColumnName::None() : ColumnName::Single(name), std::move(values), funcs.is_scalar);
      sums->pyarrow_storage = funcs.is_scalar && arrow_texts;
      columns.push_back(std::move(sums));
      continue;
    }
    if (by_pandas) {
      ARROW_ASSIGN_OR_RAISE(auto reduced, internal::PandasRowReduction(table->data_columns, name));
      columns.push_back(reduced->Rename(funcs.is_scalar ? ColumnName::None() : ColumnName::Single(name)));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto values, aggregateHorizontalHelper(table, name, !funcs.is_scalar));
    columns.push_back(ChunkedArrayColumn::Make(funcs.is_scalar ? ColumnName::None() : ColumnName::Single(name),
                                               std::move(values),
                                               funcs.is_scalar && all_nullable && KeepsNullableDtype(name) &&
                                                   (one_dtype || (name != "all" && name != "any")) &&
                                                   !(any_arrow && (name == "all" || name == "any"))));
  }
  if (!funcs.is_scalar && table->num_rows > 0) {
    // Rows of one nullable dtype give NA for a missing reduction; rows of objects, NaN.
    ARROW_RETURN_NOT_OK(AsListOfRowSeries(columns, all_nullable && !NullableBesideOtherDtype(table->data_columns)));
  }
  return ZunaTable::Make(std::move(columns), table->index_columns, table->column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

std::shared_ptr<arrow::DataType> DefaultResultType(const std::string& name) {
  if (name == "all" || name == "any") return arrow::boolean();
  if (name == "size" || name == "count") return arrow::int64();
  return arrow::float64();
}

// pandas' error where a frame's reduction of times in a coarser unit meets one in a finer unit
// that cannot hold it (a timestamp past 2262 beside nanoseconds).
arrow::Status CheckTimeFitsUnit(const arrow::Scalar& scalar, const arrow::DataType& to) {
  const auto id = scalar.type->id();
  if (!scalar.is_valid || id != to.id() || (id != arrow::Type::TIMESTAMP && id != arrow::Type::DURATION)) {
    return arrow::Status::OK();
  }
  const bool stamp = id == arrow::Type::TIMESTAMP;
  const auto unit_of = [stamp](const arrow::DataType& type) {
    return stamp ? static_cast<const arrow::TimestampType&>(type).unit()
                 : static_cast<const arrow::DurationType&>(type).unit();
  };
  const auto from_unit = unit_of(*scalar.type);
  const auto to_unit = unit_of(to);
  if (from_unit >= to_unit) return arrow::Status::OK();
  int64_t factor = 1;
  for (int u = from_unit; u < to_unit; ++u) factor *= 1000;
  const int64_t count = stamp ? static_cast<const arrow::TimestampScalar&>(scalar).value
                              : static_cast<const arrow::DurationScalar&>(scalar).value;
  // (the least int64 is NaT, which no value may become)
  if (count <= std::numeric_limits<int64_t>::max() / factor && count > std::numeric_limits<int64_t>::min() / factor) {
    return arrow::Status::OK();
  }
  static constexpr int64_t kPerSecond[] = {1, 1000, 1000000, 1000000000};
  static constexpr const char* kUnits[] = {"s", "ms", "us", "ns"};
  const int64_t per_day = kPerSecond[from_unit] * 86400;
  const int64_t days = FloorDivide(count, per_day);
  const int64_t nanos_of_day = (count - days * per_day) * (1000000000 / kPerSecond[from_unit]);
  if (stamp) {
    return arrow::Status::Invalid("OutOfBoundsDatetime: Cannot cast ", CivilDate(days), " ", TimeOfDay(nanos_of_day),
                                  " to unit='", kUnits[to_unit], "' without overflow.");
  }
  return arrow::Status::Invalid("OutOfBoundsTimedelta: Cannot cast ", DurationText(days, nanos_of_day), " to unit='",
                                kUnits[to_unit], "' without overflow.");
}

// pandas follows NumPy for a sum or product of no rows whose columns' answers meet as objects
// (where no column is held as objects): it casts them to float64 as Python's float() does, which
// a duration refuses.
arrow::Result<ScalarVector> EmptyAnswersAsFloats(ScalarVector answers) {
  for (auto& answer : answers) {
    const auto id = answer->type->id();
    if (!answer->is_valid) {
      answer = arrow::MakeNullScalar(arrow::float64());
    } else if (id == arrow::Type::DURATION) {
      return arrow::Status::Invalid("TypeError: float() argument must be a string or a real number, not 'Timedelta'");
    } else if (arrow::is_base_binary_like(id)) {
      const auto text = static_cast<const arrow::BaseBinaryScalar&>(*answer).view();
      auto number = PythonFloat(text);
      if (!number.ok()) {
        return arrow::Status::Invalid("ValueError: could not convert string to float: ", PythonRepr(text));
      }
      answer = std::make_shared<arrow::DoubleScalar>(*number);
    } else {
      ARROW_ASSIGN_OR_RAISE(answer, answer->CastTo(arrow::float64()));
    }
  }
  return answers;
}

// The order in which pandas reaches a frame's columns: block by block, as its constructor makes
// them. Each column of an extension dtype is a block; neighbouring columns of one NumPy dtype
// share one; where a NumPy dtype's columns stand apart, pandas consolidates: the blocks sorted
// by whether they are NumPy's, then by dtype name, each NumPy dtype's columns one block.
std::vector<size_t> BlockOrder(const ZunaTable& table) {
  const size_t m = table.data_columns.size();
  std::vector<std::string> dtypes(m);
  std::vector<bool> numpy(m);
  for (size_t i = 0; i < m; ++i) {
    const Column& column = *table.data_columns[i];
    dtypes[i] = PandasDtypeNameOf(column);
    numpy[i] = !column.IsNullableDtype() && column.Type()->id() != arrow::Type::DICTIONARY &&
               !(column.Type()->id() == arrow::Type::TIMESTAMP &&
                 !static_cast<const arrow::TimestampType&>(*column.Type()).timezone().empty());
  }
  std::set<std::string> ended;
  bool consolidated = true;
  for (size_t i = 0; i < m; ++i) {
    if (!numpy[i]) continue;
    if (i > 0 && numpy[i - 1] && dtypes[i - 1] == dtypes[i]) continue;
    if (!ended.insert(dtypes[i]).second) consolidated = false;
  }
  std::vector<size_t> order(m);
  for (size_t i = 0; i < m; ++i) order[i] = i;
  if (!consolidated) {
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
      return std::make_pair(static_cast<bool>(numpy[x]), dtypes[x]) < std::make_pair(static_cast<bool>(numpy[y]), dtypes[y]);
    });
  }
  return order;
}

// pandas takes the mean, median or a moment of a frame's columns held as objects as one block: its
// error names the values of all of them (the sums, the block), and whether it reads them as numbers
// depends on all of them; the other columns it reduces one by one. `failed` is the failure of
// some column's own reduction: the blocks are then reduced in pandas' order (BlockOrder), the
// first failure pandas' error.
arrow::Result<std::vector<ScalarVector>> ReducedInBlockOrder(const TablePtr& table, const std::string& name,
                                                             const velocane::AggregateOptions& options,
                                                             const arrow::Status& failed) {
  std::vector<std::shared_ptr<Column>> objects;
  for (const auto& column : table->data_columns) {
    if (IsObjectTexts(*column) || HoldsPythonObjects(*column->Type()) || column->IsObjectDtype()) {
      objects.push_back(column);
    }
  }
  const bool object_block = objects.size() >= 2 && (name == "mean" || name == "median" || name == "var" ||
                                                    name == "std" || name == "sem");
  const auto is_object = [&](const std::shared_ptr<Column>& column) {
    return std::find(objects.begin(), objects.end(), column) != objects.end();
  };
  std::vector<ScalarVector> out(table->data_columns.size());
  bool block_done = false;
  for (size_t i : BlockOrder(*table)) {
    const auto& column = table->data_columns[i];
    if (object_block && is_object(column)) {
      if (block_done) continue;
      block_done = true;
      ARROW_ASSIGN_OR_RAISE(auto block, internal::PandasFrameReduction(objects, name, options.ddof));
      if (block.size() != objects.size()) return failed;
      size_t next = 0;
      for (size_t j = 0; j < table->data_columns.size(); ++j) {
        if (is_object(table->data_columns[j])) out[j] = {block[next++]};
      }
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto own, aggregateColumnsToScalarVectors(table->WithDataColumns({column}), {name}, options));
    out[i] = std::move(own.front());
  }
  // (only the block of objects answers where its columns alone fail)
  if (!object_block) return failed;
  return out;
}

arrow::Result<TablePtr> AggregateColumns(const TablePtr& input,
                                         const VectorOrScalarOf<std::string>& funcs,
                                         const velocane::AggregateOptions& options) {
  if (funcs.is_scalar && funcs.values[0] == "quantile") {
    // (a frame's quantile by name is its quantile(): the median, interpolated)
    return Quantile(input, VectorOrScalarOf<ScalarPtr>(std::make_shared<velocane::F64Scalar>(0.5)), "linear");
  }
  ARROW_ASSIGN_OR_RAISE(auto table, select_target_data_columns(input, funcs.values,
                                                               velocane::_GetPdVersionUnder2(), true, true));
  if (!funcs.is_scalar) {
    ARROW_ASSIGN_OR_RAISE(auto vectors, aggregateColumnsToScalarVectors(table, funcs.values, options, true));
    return makeTableFromScalarVectors(vectors, table, funcs.values, /*as_series=*/true);
  }
  const std::string name = PandasNames(funcs.values)[0];
  auto reduced = aggregateColumnsToScalarVectors(table, funcs.values, options);
  if (!reduced.ok()) reduced = ReducedInBlockOrder(table, name, options, reduced.status());
  if (!reduced.ok()) return reduced.status();
  std::vector<ScalarVector> vectors = *std::move(reduced);
  ScalarVector firsts;
  for (const auto& scalars : vectors) firsts.push_back(scalars[0]);
  // pandas' frame gives the missing minimum or maximum of an object column with rows as None
  // (whatever missing values it holds), any other missing reduction of objects as NaN; among
  // objects of other columns, a nullable column's is NA and a time's NaT.
  const bool picks = name == "min" || name == "max";
  std::vector<MissingMarker> markers;
  const bool objects = ReducesToObjects(table->data_columns, name);
  // Beside a nullable column, pandas gives every missing statistic of numbers among objects
  // (a mean, median or moment) as NA, the object columns' own too.
  const bool statistic_beside_nullable =
      objects && (name == "sem" || (zuna::is_numeric_only_agg(name) && name != "sum")) &&
      std::any_of(table->data_columns.begin(), table->data_columns.end(),
                  [](const std::shared_ptr<Column>& column) { return column->IsNullableDtype(); });
  for (size_t i = 0; i < firsts.size(); ++i) {
    const Column& column = *table->data_columns[i];
    const auto id = firsts[i]->type->id();
    // (a nullable column's missing least or greatest is NA among objects too; pd.ArrowDtype's
    // computed NaN is a float)
    if (HoldsArrowDtype(column) && firsts[i]->is_valid) {
      markers.push_back(MissingMarker::kNaN);
    } else if ((!objects && column.IsNullableDtype() && KeepsNullableDtype(name)) ||
        (picks && (column.IsNullableDtype() || HoldsArrowTexts(column))) ||
        (statistic_beside_nullable && id != arrow::Type::TIMESTAMP && id != arrow::Type::DURATION)) {
      markers.push_back(MissingMarker::kNA);
    } else if (picks && column.Length() > 0 &&
               (column.IsObjectDtype() || IsMixedValues(*column.Type()) || IsObjectTexts(column))) {
      markers.push_back(MissingMarker::kNone);
    } else if ((id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) &&
               !(picks && column.missing != MissingMarker::kOfType)) {
      markers.push_back(MissingMarker::kNaT);
    } else {
      markers.push_back(picks && column.missing != MissingMarker::kOfType ? column.missing : MissingMarker::kNaN);
    }
  }
  std::shared_ptr<arrow::ChunkedArray> values;
  bool nullable = false;
  bool arrow_categories = false;
  bool in_arrow = false;
  if (objects) {
    ARROW_ASSIGN_OR_RAISE(values, ObjectColumnOfScalars(firsts, markers));
  } else if (firsts.empty()) {
    ARROW_ASSIGN_OR_RAISE(values, ColumnOfScalars(firsts, DefaultResultType(name)));
  } else {
    // Categoricals are one dtype only where their categories are the same.
    // (categories of a nullable dtype, and in Arrow's storage, are a dtype of their own)
    const arrow::DictionaryScalar* first_category = nullptr;
    const Column* first_categorical = nullptr;
    bool one_categorical = true;
    for (size_t i = 0; i < firsts.size(); ++i) {
      if (firsts[i]->type->id() != arrow::Type::DICTIONARY) continue;
      const auto& category = static_cast<const arrow::DictionaryScalar&>(*firsts[i]);
      const Column& column = *table->data_columns[i];
      if (first_category == nullptr) {
        first_category = &category;
        first_categorical = &column;
      }
      one_categorical &= category.type->Equals(*first_category->type) &&
                         category.value.dictionary->Equals(*first_category->value.dictionary) &&
                         column.nullable_dtype == first_categorical->nullable_dtype &&
                         column.pyarrow_storage == first_categorical->pyarrow_storage;
    }
    std::vector<ReductionDtype> parts;
    // (pd.ArrowDtype's any and all are NumPy's booleans, its other reductions of it)
    const bool truths = name == "any" || name == "all";
    for (size_t i = 0; i < firsts.size(); ++i) {
      const bool held_by_arrow = HoldsArrowDtype(*table->data_columns[i]);
      const bool arrow_part = KeepsNullableDtype(name) && !truths && held_by_arrow;
      const bool masked = table->data_columns[i]->IsNullableDtype() && KeepsNullableDtype(name) &&
                          !(truths && held_by_arrow);
      const auto id = firsts[i]->type->id();
      // NumPy's missing reduction of integers or booleans is NaN (pyarrow's stays of its type).
      const bool nan = !masked && !arrow_part && !firsts[i]->is_valid && (arrow::is_integer(id) || id == arrow::Type::BOOL);
      auto type = nan ? arrow::float64() : firsts[i]->type;
      // (Arrow adds booleans as uint64)
      if (arrow_part && table->data_columns[i]->Type()->id() == arrow::Type::BOOL && (name == "sum" || name == "prod")) {
        type = arrow::uint64();
      }
      bool nullable_part = masked && HasNullableDtype(*firsts[i]->type);
      if (id == arrow::Type::DICTIONARY && !one_categorical) {
        // (categoricals apart meet as their categories' dtype; Arrow's storage holds large texts)
        type = static_cast<const arrow::DictionaryType&>(*type).value_type();
        if (type->id() == arrow::Type::LARGE_STRING) type = arrow::utf8();
        nullable_part = table->data_columns[i]->nullable_dtype && HasNullableDtype(*type);
      }
      // (texts of pd.ArrowDtype stay its own, not the string dtype)
      nullable_part = nullable_part || (arrow_part && HasNullableDtype(*type) && !arrow::is_base_binary_like(type->id()));
      parts.push_back({std::move(type), nullable_part, arrow_part});
    }
    const auto common = CommonReductionDtype(parts);
    if (common == nullptr || common->type->id() != arrow::Type::DICTIONARY) {
      // Values of another dtype than a categorical's: each category as its value.
      for (auto& scalar : firsts) {
        if (scalar->type->id() != arrow::Type::DICTIONARY) continue;
        const auto& value_type = static_cast<const arrow::DictionaryType&>(*scalar->type).value_type();
        if (!scalar->is_valid) {
          scalar = arrow::MakeNullScalar(value_type);
          continue;
        }
        ARROW_ASSIGN_OR_RAISE(scalar, static_cast<const arrow::DictionaryScalar&>(*scalar).GetEncodedValue());
      }
    }
    const bool no_rows = table->data_columns.front()->Length() == 0;
    if (common == nullptr && no_rows && (name == "sum" || name == "prod")) {
      ARROW_ASSIGN_OR_RAISE(firsts, EmptyAnswersAsFloats(std::move(firsts)));
      ARROW_ASSIGN_OR_RAISE(values, ColumnOfScalars(firsts, arrow::float64()));
    } else if (common == nullptr) {
      ARROW_ASSIGN_OR_RAISE(values, ObjectColumnOfScalars(firsts, markers));
    } else {
      if (common->type->id() != arrow::Type::DICTIONARY) {
        for (auto& scalar : firsts) {
          if (scalar->type->Equals(*common->type)) continue;
          ARROW_RETURN_NOT_OK(CheckTimeFitsUnit(*scalar, *common->type));
          ARROW_ASSIGN_OR_RAISE(scalar, scalar->CastTo(common->type));
        }
      }
      // (Arrow keeps a NaN it computes apart from a missing value in one column's answer; pandas
      // builds the answers of several from NumPy's, where a NaN is missing)
      if (common->arrow && firsts.size() == 1) {
        ARROW_ASSIGN_OR_RAISE(values, MakeArrayFromScalarVector(firsts, common->type));
      } else {
        ARROW_ASSIGN_OR_RAISE(values, ColumnOfScalars(firsts, common->type));
      }
      nullable = common->nullable;
      in_arrow = common->arrow;
      if (common->type->id() == arrow::Type::DICTIONARY) {
        nullable = first_categorical->nullable_dtype;
        arrow_categories = first_categorical->pyarrow_storage;
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto labels, MakeColumnIndexTable(table));
  const bool multi = labels->index_columns.size() > 1;
  std::shared_ptr<Column> answers = ChunkedArrayColumn::Make(ColumnName::None(), std::move(values), nullable);
  // Texts of the string dtype in Arrow's storage make the common dtype Arrow's.
  answers->pyarrow_storage =
      arrow_categories || in_arrow ||
      (nullable && arrow::is_string(answers->Type()->id()) &&
       std::any_of(table->data_columns.begin(), table->data_columns.end(), [](const std::shared_ptr<Column>& column) {
         return HoldsNullableTexts(*column) && column->pyarrow_storage;
       }));
  return ZunaTable::Make({std::move(answers)}, labels->index_columns, ColumnName::None(), multi, -1);
}

// A frame's or series' first and last are pandas' selections of a time offset (NDFrame.first),
// which a reduction by name calls without one (a mapping's too, column by column in order).
arrow::Status CheckNoOffsetSelection(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (name == "first" || name == "last") {
      return arrow::Status::Invalid("TypeError: NDFrame.", name, "() missing 1 required positional argument: 'offset'");
    }
  }
  return arrow::Status::OK();
}

// A column's Series reduced by a list of names fails at the first name that fails, in order: a
// first or last where the names before it reduce.
arrow::Status CheckNoOffsetSelectionInOrder(const TablePtr& table, const std::shared_ptr<Column>& column,
                                            const std::vector<std::string>& names) {
  const auto at = std::find_if(names.begin(), names.end(),
                               [](const std::string& name) { return name == "first" || name == "last"; });
  if (at == names.end()) return arrow::Status::OK();
  if (at != names.begin()) {
    const VectorOrScalarOf<std::string> before(std::vector<std::string>(names.begin(), at));
    ARROW_RETURN_NOT_OK(CheckPandasKnowsNames(before.values, "Series"));
    ARROW_RETURN_NOT_OK(AggregateColumns(table->WithDataColumns({column}), before, {}).status());
  }
  return CheckNoOffsetSelection({*at});
}

// A list or mapping of names makes Series of Python's scalars, whose dtypes pandas infers as
// NumPy's: no pd.ArrowDtype is kept.
TableResult SeriesOfPythonScalarsOrError(const arrow::Result<TablePtr>& table, const TableHandle& handle) {
  if (!table.ok()) return TranslateError(table.status());
  const auto inputs = TablesRead({handle});
  const auto kept = WithStorageKindsOf(inputs, WithZoneKindsOf(inputs, *table));
  return NewHandleWithChain(WithFlaggedColumns(kept, &Column::pyarrow_storage,
                                               [](const Column& column) { return HasArrowDtypeForm(column); }, false));
}

TableResult aggregate(const TableHandle& handle, const VectorOrScalarOf<std::string>& funcs,
                      const velocane::AggregateOptions& options, vevo::Attribute<int32_t> axis) {
  REDUCTION_LOG(4) << "aggregate: axis=" << *axis << "\n";
  if (arrow::Status status = CheckTable(handle); !status.ok()) return TranslateError(status);
  // (a list of names reduces the frame column by column, the first column's error the one seen)
  const bool in_order = !funcs.is_scalar && *axis == 0 && !handle.table->data_columns.empty();
  if (arrow::Status status = in_order ? CheckNoOffsetSelectionInOrder(handle.table, handle.table->data_columns.front(),
                                                                       funcs.values)
                                      : CheckNoOffsetSelection(funcs.values);
      !status.ok()) {
    return TranslateError(status);
  }
  // (a frame looks one name up on itself, a list of names on each column's Series)
  if (arrow::Status status = CheckPandasKnowsNames(funcs.values, funcs.is_scalar ? "DataFrame" : "Series");
      !status.ok()) {
    return TranslateError(status);
  }
  if (funcs.is_scalar && funcs.values.size() != 1) {
    return TranslateError(arrow::Status::Invalid("aggregate: one function name expected"));
  }
  if (*axis != 0) return TableOrError(AggregateRows(handle.table, funcs), {handle});
  if (!funcs.is_scalar) return SeriesOfPythonScalarsOrError(AggregateColumns(handle.table, funcs, options), handle);
  return TableOrError(AggregateColumns(handle.table, funcs, options), {handle});
}

// ---- "velocane.aggregate_column.scalar" ----

// A Series' answer that pandas gives as a Python object that no scalar holds: a Decimal, or
// an integer past 64 bits (both decimals here).
arrow::Status RefuseDecimalAnswer(const arrow::Scalar& answer, const Column& column, const char* operation) {
  if (!arrow::is_decimal(answer.type->id())) return arrow::Status::OK();
  return arrow::Status::NotImplemented(operation, " is not supported for the object column ", column.name->ToString(),
                                       ": no scalar holds its answer, a Decimal or an integer past 64 bits");
}

arrow::Result<ScalarPtr> AggregateColumnScalar(const TablePtr& table, const std::string& name,
                                               const velocane::AggregateOptions& options) {
  if (table->data_columns.empty()) {
    return arrow::Status::Invalid("ValueError: aggregate_column.scalar: table has no data column");
  }
  if (name == "quantile") return QuantileScalar(table, 0.5, "linear");
  zuna::AggregateOptions library = LibraryOptions(options.ddof, true);
  library.raise_on_time_overflow = true;
  ARROW_ASSIGN_OR_RAISE(auto scalars, ReduceColumn(*table->data_columns[0], {name}, library, /*series=*/true));
  // pandas answers a reduction of Arrow's storage as Arrow's scalar in Python (a NaN it computes
  // kept, a missing answer NA), its count as NumPy's.
  const bool by_arrow = HoldsArrowDtype(*table->data_columns[0]) && name != "count";
  std::shared_ptr<arrow::Scalar> scalar = by_arrow ? scalars[0] : zuna::NaNToNull(scalars[0]);
  if (scalar->type->id() == arrow::Type::DICTIONARY) {
    // A series' least or greatest category is the category itself (NaN where there is none);
    // categories in Arrow's storage hold large texts.
    if (!scalar->is_valid) return ToVelocane(arrow::MakeNullScalar(arrow::float64()));
    ARROW_ASSIGN_OR_RAISE(scalar, static_cast<const arrow::DictionaryScalar&>(*scalar).GetEncodedValue());
    if (scalar->type->id() == arrow::Type::LARGE_STRING) {
      ARROW_ASSIGN_OR_RAISE(scalar, scalar->CastTo(arrow::utf8()));
    }
  }
  if (!scalar->is_valid && scalar->type->id() == arrow::Type::NA &&
      (name == "max" || name == "min" || zuna::is_numeric_only_agg(name))) {
    scalar = arrow::MakeNullScalar(arrow::float64());
  }
  ARROW_RETURN_NOT_OK(RefuseDecimalAnswer(*scalar, *table->data_columns[0], "aggregate_column.scalar"));
  ARROW_ASSIGN_OR_RAISE(auto out, ToVelocane(scalar));
  // pandas counts the distinct values and the rows with len(), and sums no text to 0: Python ints.
  // pandas picks or adds up the Python values of an object column: Python's numbers too.
  const Column& column = *table->data_columns[0];
  const bool picks_objects = (column.IsObjectDtype() || IsMixedValues(*column.Type())) && out->is_valid &&
                             (name == "sum" || name == "prod" || name == "min" || name == "max");
  if (name == "nunique" || name == "size" || picks_objects || by_arrow ||
      (name == "sum" && (IsObjectTexts(column) || IsStringDtype(column)))) {
    out->python_native = true;
  }
  // A nullable dtype's missing answer (a NaN included) is pandas' NA.
  if (!out->is_valid && table->data_columns[0]->IsNullableDtype()) out->python_native = true;
  return out;
}

llvm::Expected<ScalarPtr> aggregate_column_scalar(const TableHandle& handle, const std::string& name,
                                                  const velocane::AggregateOptions& options) {
  REDUCTION_LOG(4) << "aggregate_column_scalar\n";
  if (arrow::Status status = CheckTable(handle); !status.ok()) return TranslateError(status);
  if (arrow::Status status = CheckNoOffsetSelection({name}); !status.ok()) return TranslateError(status);
  if (arrow::Status status = CheckPandasKnowsNames({name}, "Series"); !status.ok()) return TranslateError(status);
  return ScalarOrError(ReducedWithZoneKind({handle.table.get()}, AggregateColumnScalar(handle.table, PandasNames({name})[0],
                                                                                       options)));
}

// ---- Quantiles ----

arrow::Result<arrow::compute::QuantileOptions::Interpolation> get_arrow_interpolation_mode(
    const std::string& name) {
  using Q = arrow::compute::QuantileOptions;
  static const std::map<std::string, Q::Interpolation> kModes = {
      {"linear", Q::LINEAR}, {"lower", Q::LOWER}, {"higher", Q::HIGHER},
      {"nearest", Q::NEAREST}, {"midpoint", Q::MIDPOINT}};
  // pandas hands the name to NumPy, whose ValueError names every method NumPy knows; NumPy's
  // methods beyond pandas' five are refused.
  static constexpr char kNumPyMethods[] =
      "['inverted_cdf', 'averaged_inverted_cdf', 'closest_observation', 'interpolated_inverted_cdf', 'hazen', "
      "'weibull', 'linear', 'median_unbiased', 'normal_unbiased', 'lower', 'higher', 'midpoint', 'nearest']";
  auto it = kModes.find(name);
  if (it != kModes.end()) return it->second;
  if (std::string_view(kNumPyMethods).find("'" + name + "'") != std::string_view::npos) {
    return arrow::Status::NotImplemented("quantile: interpolation '", name, "' is not supported");
  }
  return arrow::Status::Invalid("ValueError: '", name, "' is not a valid method. Use one of: dict_keys(", kNumPyMethods,
                                ")");
}

// The interpolation of quantiles of `columns`: NumPy reads the name only where some column has
// a value to take a quantile of (any name will do where none has).
arrow::Result<arrow::compute::QuantileOptions::Interpolation> InterpolationOf(const ColumnVector& columns,
                                                                              const std::string& name) {
  auto mode = get_arrow_interpolation_mode(name);
  // (pyarrow reads the name of pd.ArrowDtype's quantiles, values or none)
  for (const auto& column : columns) {
    if (HoldsArrowDtype(*column) && !mode.ok()) {
      return arrow::Status::Invalid("ValueError: \"", name, "\" is not a valid quantile interpolation");
    }
    if (column->NullCount() < column->Length()) break;
  }
  const bool some_value = std::any_of(columns.begin(), columns.end(),
                                      [](const auto& column) { return column->NullCount() < column->Length(); });
  if (!mode.ok() && mode.status().IsInvalid() && !some_value) return arrow::compute::QuantileOptions::LINEAR;
  return mode;
}

template <typename T>
double ValueOf(const velocane::Scalar& scalar) {
  return static_cast<double>(static_cast<const T&>(scalar).value);
}

// A probability as a double: numbers are converted; NaN and values outside [0, 1] refused.
arrow::Result<double> Probability(const ScalarPtr& scalar) {
  using Type = velocane::Scalar::Type;
  double q = 0;
  switch (scalar == nullptr ? Type::Null : scalar->type()) {
    case Type::F64: q = ValueOf<velocane::F64Scalar>(*scalar); break;
    case Type::F32: q = ValueOf<velocane::F32Scalar>(*scalar); break;
    case Type::I8: q = ValueOf<velocane::I8Scalar>(*scalar); break;
    case Type::I16: q = ValueOf<velocane::I16Scalar>(*scalar); break;
    case Type::I32: q = ValueOf<velocane::I32Scalar>(*scalar); break;
    case Type::I64: q = ValueOf<velocane::I64Scalar>(*scalar); break;
    case Type::UI8: q = ValueOf<velocane::UI8Scalar>(*scalar); break;
    case Type::UI16: q = ValueOf<velocane::UI16Scalar>(*scalar); break;
    case Type::UI32: q = ValueOf<velocane::UI32Scalar>(*scalar); break;
    case Type::UI64: q = ValueOf<velocane::UI64Scalar>(*scalar); break;
    default: return arrow::Status::Invalid("TypeError: quantile: q must be a number");
  }
  if (!scalar->is_valid) return arrow::Status::Invalid("TypeError: quantile: q must be a number");
  return q;
}

arrow::Status CheckProbability(double q) {
  if (std::isnan(q) || q < 0 || q > 1) {
    return arrow::Status::Invalid("ValueError: percentiles should all be in the interval [0, 1]");
  }
  return arrow::Status::OK();
}

using Interpolation = arrow::compute::QuantileOptions::Interpolation;

bool Interpolates(Interpolation mode) { return mode == Interpolation::LINEAR || mode == Interpolation::MIDPOINT; }

bool IsBytes(const arrow::DataType& type) {
  return type.id() == arrow::Type::BINARY || type.id() == arrow::Type::LARGE_BINARY;
}

// Whether pandas takes quantiles of the type as Python's texts or bytes: picked, never between.
bool PicksTexts(const arrow::DataType& type) { return zuna::check_is_string_like(type.GetSharedPtr()) || IsBytes(type); }

// pandas' TypeError where a quantile falls between values that have no difference (a column
// with a value): booleans and texts take only the interpolations that pick a value.
arrow::Status CheckInterpolation(const arrow::DataType& type, Interpolation mode) {
  if (!Interpolates(mode)) return arrow::Status::OK();
  if (IsBoolean(type)) {
    return arrow::Status::Invalid("TypeError: numpy boolean subtract, the `-` operator, is not supported, use the "
                                  "bitwise_xor, the `^` operator, or the logical_xor function instead.");
  }
  if (zuna::check_is_string_like(type.GetSharedPtr())) {
    return arrow::Status::Invalid("TypeError: unsupported operand type(s) for -: 'str' and 'str'");
  }
  if (IsBytes(type)) return arrow::Status::Invalid("TypeError: unsupported operand type(s) for -: 'bytes' and 'bytes'");
  return arrow::Status::OK();
}

// The position a quantile picks among `n` sorted values (numpy's rules: `nearest` rounds
// half to even).
int64_t PickedPosition(double q, int64_t n, Interpolation mode) {
  const double virtual_index = q * static_cast<double>(n - 1);
  double picked = std::floor(virtual_index);
  if (mode == Interpolation::HIGHER) picked = std::ceil(virtual_index);
  if (mode == Interpolation::NEAREST) picked = std::nearbyint(virtual_index);
  return std::clamp<int64_t>(static_cast<int64_t>(picked), 0, n - 1);
}

// The quantiles that pick a value of an orderable column without numbers (booleans, texts,
// times): the sorted valid values taken at the positions, null where there are none.
ChunkedResult PickedQuantiles(const std::shared_ptr<arrow::ChunkedArray>& values,
                              const arrow::compute::QuantileOptions& options) {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum valid, zuna::CallFunction("drop_null", {arrow::Datum(values)}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum order, zuna::CallFunction("sort_indices", {valid}));
  const int64_t n = order.length();
  arrow::Int64Builder positions;
  for (double q : options.q) {
    ARROW_RETURN_NOT_OK(n == 0 ? positions.AppendNull() : positions.Append(PickedPosition(q, n, options.interpolation)));
  }
  ARROW_ASSIGN_OR_RAISE(auto picks, positions.Finish());
  ARROW_ASSIGN_OR_RAISE(arrow::Datum rows, zuna::CallFunction("take", {order, arrow::Datum(picks)}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum out, zuna::CallFunction("take", {valid, rows}));
  return Chunked(out);
}

// The difference b - a as NumPy subtracts two values of an integer type of `bits` bits: wrapped
// around to the type.
double WrappedDifference(int64_t b, int64_t a, int bits, bool is_signed) {
  const uint64_t raw = static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
  if (bits == 64) return is_signed ? static_cast<double>(static_cast<int64_t>(raw)) : static_cast<double>(raw);
  const uint64_t mask = (uint64_t{1} << bits) - 1;
  const uint64_t low = raw & mask;
  if (!is_signed) return static_cast<double>(low);
  const uint64_t sign = uint64_t{1} << (bits - 1);
  return static_cast<double>(static_cast<int64_t>((low ^ sign) - sign));
}

// The element of `values` at sorted position `at` and the next one (the same at the end).
template <typename T>
std::pair<T, T> Neighbours(std::vector<T>& values, size_t at) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  const T a = values[at];
  const T b = at + 1 < values.size()
                  ? *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(at) + 1, values.end())
                  : a;
  return {a, b};
}

// Interpolated quantiles of numbers as NumPy takes them: between the value at
// floor(q * (n - 1)) of the n sorted values that are neither missing nor NaN and the next one,
// a + (b - a) * t below the middle and b - (b - a) * (1 - t) from it, the difference taken in
// the values' own type (an integer's wraps around, as NumPy's does) and the rest in float64; a
// midpoint has t = 0.5 unless the position is whole. Infinite neighbours give NaN, as in NumPy.
// Floats picked without interpolation are NumPy's too: the value at the picked position.
ChunkedResult NumPyQuantiles(const std::shared_ptr<arrow::ChunkedArray>& values,
                             const arrow::compute::QuantileOptions& options) {
  using Interpolation = arrow::compute::QuantileOptions::Interpolation;
  const auto& type = *values->type();
  const bool interpolated =
      options.interpolation == Interpolation::LINEAR || options.interpolation == Interpolation::MIDPOINT;
  const bool integers = IsInteger(type);
  const bool unsigned64 = type.id() == arrow::Type::UINT64;
  if (!(IsFloating(type) || (interpolated && integers))) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum out, zuna::CallFunction("quantile", {arrow::Datum(values)}, &options));
    return Chunked(out);
  }
  std::vector<int64_t> whole;
  std::vector<uint64_t> whole_unsigned;  // (uint64 past int64's range keeps its order)
  std::vector<double> real;
  const auto wide_type = unsigned64 ? arrow::uint64() : integers ? arrow::int64() : arrow::float64();
  ARROW_ASSIGN_OR_RAISE(arrow::Datum wide, zuna::CastTo(arrow::Datum(values), wide_type, false, false));
  for (const auto& chunk : wide.chunked_array()->chunks()) {
    for (int64_t i = 0; i < chunk->length(); ++i) {
      if (!chunk->IsValid(i)) continue;
      if (unsigned64) {
        whole_unsigned.push_back(static_cast<const arrow::UInt64Array&>(*chunk).Value(i));
      } else if (integers) {
        whole.push_back(static_cast<const arrow::Int64Array&>(*chunk).Value(i));
      } else if (const double v = static_cast<const arrow::DoubleArray&>(*chunk).Value(i); !std::isnan(v)) {
        real.push_back(v);
      }
    }
  }
  const size_t n = unsigned64 ? whole_unsigned.size() : integers ? whole.size() : real.size();
  if (!integers && n > 0) {
    // Floats are partitioned once at every position the quantiles read (and the first and
    // last), as NumPy does: equal values (zeros of both signs) land where NumPy puts them.
    std::vector<int64_t> kth = {static_cast<int64_t>(n) - 1};
    if (interpolated) kth.push_back(0);
    for (const double q : options.q) {
      const double position = q * static_cast<double>(n - 1);
      if (!interpolated) {
        kth.push_back(PickedPosition(q, static_cast<int64_t>(n), options.interpolation));
      } else if (position < static_cast<double>(n - 1)) {
        kth.push_back(static_cast<int64_t>(std::floor(position)));
        kth.push_back(static_cast<int64_t>(std::floor(position)) + 1);
      }
    }
    zuna::NumPyPartition(real, std::move(kth));
  }
  arrow::DoubleBuilder out;
  for (const double q : options.q) {
    if (n == 0) {
      ARROW_RETURN_NOT_OK(out.AppendNull());
      continue;
    }
    if (!interpolated) {
      ARROW_RETURN_NOT_OK(out.Append(real[static_cast<size_t>(PickedPosition(q, static_cast<int64_t>(n),
                                                                             options.interpolation))]));
      continue;
    }
    const double position = q * static_cast<double>(n - 1);
    const double below = std::floor(position);
    const auto at = static_cast<size_t>(below);
    double a, b, difference;
    if (unsigned64) {
      const auto [low, high] = Neighbours(whole_unsigned, at);
      a = static_cast<double>(low);
      b = static_cast<double>(high);
      difference = static_cast<double>(high - low);
    } else if (integers) {
      const auto [low, high] = Neighbours(whole, at);
      a = static_cast<double>(low);
      b = static_cast<double>(high);
      difference = WrappedDifference(high, low, type.bit_width(), arrow::is_signed_integer(type.id()));
    } else {
      a = real[std::min(at, n - 1)];
      b = real[std::min(at + 1, n - 1)];
      if (position >= static_cast<double>(n - 1)) a = b = real[n - 1];
      difference = type.id() == arrow::Type::FLOAT
                       ? static_cast<double>(static_cast<float>(b) - static_cast<float>(a))
                       : b - a;
    }
    double t = position - below;
    // (at the last value NumPy reads both neighbours at -1, so that its fraction is position + 1)
    if (!integers && position >= static_cast<double>(n - 1)) t = position + 1;
    if (options.interpolation == Interpolation::MIDPOINT) t = position == below ? 0 : 0.5;
    ARROW_RETURN_NOT_OK(out.Append(t < 0.5 ? a + difference * t : b - difference * (1 - t)));
  }
  ARROW_ASSIGN_OR_RAISE(auto quantiles, out.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(quantiles));
}

// The quantiles of one column (NaN stored as null); all null for the null type.
ChunkedResult QuantilesOf(const std::shared_ptr<Column>& column,
                          const arrow::compute::QuantileOptions& options) {
  using Interpolation = arrow::compute::QuantileOptions::Interpolation;
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  const auto rows = static_cast<int64_t>(options.q.size());
  const bool interpolated =
      options.interpolation == Interpolation::LINEAR || options.interpolation == Interpolation::MIDPOINT;
  if (values->type()->id() == arrow::Type::NA) return zuna::MakeChunkedArrayOfNull(rows, arrow::float64());
  const arrow::DataType& type = *values->type();
  ARROW_RETURN_NOT_OK(CheckHalfFloatReduction(type, "quantile"));
  // pandas takes the quantiles of mixed values and of booleans held as objects (Python's
  // comparisons and arithmetic decide: True - False is 1).
  if (IsMixedValues(type) || (column->IsObjectDtype() && IsBoolean(type))) {
    std::string interpolation;
    for (const char* name : {"linear", "lower", "higher", "nearest", "midpoint"}) {
      if (get_arrow_interpolation_mode(name).ValueOr(Interpolation::LINEAR) == options.interpolation) interpolation = name;
    }
    ARROW_ASSIGN_OR_RAISE(auto quantiles, internal::PandasQuantiles(column, options.q, interpolation));
    return quantiles->data;
  }
  if (values->length() == 0 && (IsBoolean(type) || PicksTexts(type))) {
    // No booleans or texts at all: pandas' NaN of float64.
    return zuna::MakeChunkedArrayOfNull(rows, arrow::float64());
  }
  if (values->null_count() < values->length()) {
    ARROW_RETURN_NOT_OK(CheckInterpolation(type, options.interpolation));
  } else if (!CheckInterpolation(type, options.interpolation).ok()) {
    // Nothing to interpolate between: NaN.
    return zuna::MakeChunkedArrayOfNull(rows, arrow::float64());
  }
  const bool times = type.id() == arrow::Type::TIMESTAMP || type.id() == arrow::Type::DURATION;
  if (rows > 0 && (IsBoolean(type) || times || PicksTexts(type)) &&
      !Interpolates(options.interpolation)) {
    return PickedQuantiles(values, options);
  }
  if (rows > 0 && times) {
    // Times between two values interpolate on their int64 counts as NumPy does (the difference
    // wrapping around), truncated back to times.
    ARROW_ASSIGN_OR_RAISE(auto counts, zuna::CastTo(arrow::Datum(values), arrow::int64(), false, true));
    ARROW_ASSIGN_OR_RAISE(auto out, NumPyQuantiles(counts.chunked_array(), options));
    ARROW_ASSIGN_OR_RAISE(auto whole, zuna::CastTo(arrow::Datum(out), arrow::int64(), false, true));
    ARROW_ASSIGN_OR_RAISE(auto back, zuna::CastTo(whole, values->type(), false, true));
    return Chunked(back);
  }
  if (rows == 0) {
    // No probability asked: no rows, of the type one probability would give (float64 where
    // the interpolation makes fractions of integers or of float32 without missing values, or
    // the column has no row; else the column's own).
    const auto id = values->type()->id();
    const bool numbers = IsInteger(*values->type()) || IsFloating(*values->type());
    const bool float64_fractions =
        interpolated && (IsInteger(*values->type()) || (id == arrow::Type::FLOAT && values->null_count() == 0));
    if (numbers && (float64_fractions || values->length() == 0)) {
      return arrow::ChunkedArray::MakeEmpty(arrow::float64());
    }
    return values->Slice(0, 0);
  }
  ARROW_ASSIGN_OR_RAISE(auto chunked, NumPyQuantiles(values, options));
  if (values->type()->id() == arrow::Type::FLOAT && chunked->type()->id() == arrow::Type::DOUBLE &&
      values->length() > 0 && (!interpolated || values->null_count() > 0)) {
    // pandas keeps float32 quantiles float32, but interpolates those of a column without missing
    // values in float64 (NumPy's, where a missing value sends it through its masked path).
    ARROW_ASSIGN_OR_RAISE(chunked, zuna::CastChunkedArray(chunked, arrow::float32()));
  } else if (values->type()->id() == arrow::Type::FLOAT && values->length() == 0) {
    // (no float32 values at all: NaN of float64)
    ARROW_ASSIGN_OR_RAISE(chunked, zuna::CastChunkedArray(chunked, arrow::float64()));
  }
  return zuna::NaNToNull(chunked);
}

// The quantiles of a nullable column as pandas gives them. Without rows: NaN (a value) of
// Float64. Of an integer column: Int64 for the lower, higher and nearest values and, where the
// column misses values, for whole linear and midpoint ones (its own dtype, missing, where it
// has no value); Float64 otherwise, and for booleans without a value.
ChunkedResult NullableQuantilesOf(const std::shared_ptr<Column>& column,
                                  const arrow::compute::QuantileOptions& options,
                                  const char* operation = "quantile") {
  if (HoldsArrowDtype(*column)) return arrow_reductions::Quantiles(*column, options.q, options.interpolation, operation);
  if (column->IsNullableDtype() && column->Length() == 0) {
    std::vector<double> nans(options.q.size(), std::numeric_limits<double>::quiet_NaN());
    return zuna::MakeChunkedArray<double>(nans);
  }
  ARROW_ASSIGN_OR_RAISE(auto values, QuantilesOf(column, options));
  if (column->IsNullableDtype() && column->Type()->id() == arrow::Type::BOOL &&
      column->Length() == column->NullCount()) {
    return zuna::CastChunkedArray(values, arrow::float64());  // (booleans without a value: Float64)
  }
  if (!column->IsNullableDtype() || !IsInteger(*column->Type())) return values;
  if (column->Length() == column->NullCount()) return zuna::CastChunkedArray(values, column->Type());
  using Interpolation = arrow::compute::QuantileOptions::Interpolation;
  const bool fractions = options.interpolation == Interpolation::LINEAR ||
                         options.interpolation == Interpolation::MIDPOINT;
  if (!IsFloating(*values->type()) || (fractions && column->NullCount() == 0)) return values;
  auto whole = zuna::CastTo(arrow::Datum(values), column->Type(), /*safe=*/true, true);
  if (!whole.ok()) return values;
  return Chunked(*whole);
}

// Quantiles of categoricals are refused: pandas takes them on the codes and answers a category
// or a fraction of codes by the path it takes. Those of the string dtype in Arrow's storage are
// refused as pandas refuses them, whatever the values (Arrow has no quantile of texts).
arrow::Status RefuseQuantiles(const ColumnVector& columns, const char* operation) {
  for (const auto& column : columns) {
    if (column->Type()->id() == arrow::Type::DICTIONARY) {
      return arrow::Status::NotImplemented(operation, " is not supported for dtype category");
    }
    if (HoldsArrowStringDtype(*column)) {
      return arrow::Status::NotImplemented(operation, " is not supported for dtype string[pyarrow]");
    }
  }
  return arrow::Status::OK();
}

// A frame's quantiles of times of another unit than nanoseconds without rows: pandas builds
// them as naive nanoseconds (a zone dropped).
ChunkedResult NanosecondsWithoutRows(const Column& column, std::shared_ptr<arrow::ChunkedArray> quantiles) {
  const auto& type = *column.Type();
  if (column.Length() > 0) return quantiles;
  if (type.id() == arrow::Type::TIMESTAMP &&
      static_cast<const arrow::TimestampType&>(type).unit() != arrow::TimeUnit::NANO) {
    return zuna::MakeChunkedArrayOfNull(quantiles->length(), arrow::timestamp(arrow::TimeUnit::NANO));
  }
  if (type.id() == arrow::Type::DURATION &&
      static_cast<const arrow::DurationType&>(type).unit() != arrow::TimeUnit::NANO) {
    return zuna::MakeChunkedArrayOfNull(quantiles->length(), arrow::duration(arrow::TimeUnit::NANO));
  }
  return quantiles;
}

arrow::Result<ScalarVector> MedianQuantile(const Column& column) {
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  const std::shared_ptr<Column> whole =
      ChunkedArrayColumn::Make(column.name, std::move(values), column.nullable_dtype, column.object_dtype);
  whole->pyarrow_storage = column.pyarrow_storage;
  ARROW_RETURN_NOT_OK(RefuseQuantiles({whole}, "quantile"));
  ARROW_ASSIGN_OR_RAISE(auto quantiles, NullableQuantilesOf(whole, arrow::compute::QuantileOptions(
                                                                       0.5, arrow::compute::QuantileOptions::LINEAR, true, 0)));
  ARROW_ASSIGN_OR_RAISE(auto median, quantiles->GetScalar(0));
  return ScalarVector{std::move(median)};
}

arrow::Result<TablePtr> Quantile(const TablePtr& input, const VectorOrScalarOf<ScalarPtr>& q,
                                 const std::string& interpolation) {
  std::vector<double> qs;
  for (const auto& scalar : q.values) {
    ARROW_ASSIGN_OR_RAISE(double value, Probability(scalar));
    ARROW_RETURN_NOT_OK(CheckProbability(value));
    qs.push_back(value);
  }
  if (q.is_scalar && qs.size() != 1) return arrow::Status::Invalid("quantile: one probability expected");
  ARROW_ASSIGN_OR_RAISE(auto table, select_target_data_columns(input, {"quantile"},
                                                               velocane::_GetPdVersionUnder2(), false, false));
  ARROW_RETURN_NOT_OK(RefuseQuantiles(table->data_columns, "quantile"));
  ARROW_ASSIGN_OR_RAISE(auto mode, InterpolationOf(table->data_columns, interpolation));
  const arrow::compute::QuantileOptions options(qs, mode, true, 0);
  ChunkedArrayVector columns;
  for (const auto& column : table->data_columns) {
    ARROW_ASSIGN_OR_RAISE(auto values, NullableQuantilesOf(column, options));
    if (!HoldsArrowDtype(*column)) {
      ARROW_ASSIGN_OR_RAISE(values, NanosecondsWithoutRows(*column, std::move(values)));
    }
    columns.push_back(std::move(values));
  }
  if (q.is_scalar) {
    ScalarVector firsts;
    for (const auto& values : columns) {
      ARROW_ASSIGN_OR_RAISE(auto first, values->GetScalar(0));
      // (pandas' quantile of objects between infinities is NaN, a missing value of no type)
      if (first->type->id() == arrow::Type::NA) first = arrow::MakeNullScalar(arrow::float64());
      firsts.push_back(std::move(first));
    }
    // A nullable column's NaN (no rows, or between infinities) is a value only where it is the
    // frame's one column: pandas' row of several columns' quantiles holds it as NA.
    for (size_t i = 0; i < firsts.size() && firsts.size() > 1; ++i) {
      if (!table->data_columns[i]->IsNullableDtype() || firsts[i]->type->id() != arrow::Type::DOUBLE) continue;
      const auto& value = static_cast<const arrow::DoubleScalar&>(*firsts[i]);
      if (value.is_valid && std::isnan(value.value)) firsts[i] = arrow::MakeNullScalar(arrow::float64());
    }
    // Quantiles of no common dtype (booleans or times beside numbers, times of two zones) are
    // the objects of pandas' row of the quantiles' frame, a missing one as its column holds it.
    std::vector<ReductionDtype> parts;
    std::vector<MissingMarker> markers;
    for (size_t i = 0; i < firsts.size(); ++i) {
      const Column& column = *table->data_columns[i];
      const auto id = firsts[i]->type->id();
      const bool arrow_part = HoldsArrowDtype(column);
      parts.push_back({firsts[i]->type,
                       (column.IsNullableDtype() || arrow_part) && HasNullableDtype(*firsts[i]->type), arrow_part});
      markers.push_back(column.IsNullableDtype() ? MissingMarker::kNA
                        : id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION ? MissingMarker::kNaT
                                                                                          : MissingMarker::kNaN);
    }
    const auto common = firsts.empty() ? nullptr : CommonReductionDtype(parts);
    const bool apart = !firsts.empty() && common == nullptr;
    std::shared_ptr<arrow::ChunkedArray> values;
    if (apart) {
      ARROW_ASSIGN_OR_RAISE(values, ObjectColumnOfScalars(firsts, markers));
    } else if (common != nullptr && IsTime(*common->type)) {
      // (times of several units in the finest)
      for (auto& scalar : firsts) {
        if (scalar->type->Equals(*common->type)) continue;
        ARROW_RETURN_NOT_OK(CheckTimeFitsUnit(*scalar, *common->type));
        ARROW_ASSIGN_OR_RAISE(scalar, scalar->CastTo(common->type));
      }
      ARROW_ASSIGN_OR_RAISE(values, ColumnOfScalars(firsts, common->type));
    } else if (common != nullptr && common->arrow) {
      // (pd.ArrowDtype's quantiles keep pyarrow's type: integers of a pick)
      for (auto& scalar : firsts) {
        ARROW_ASSIGN_OR_RAISE(scalar, scalar->CastTo(common->type));
      }
      ARROW_ASSIGN_OR_RAISE(values, MakeArrayFromScalarVector(firsts, common->type));
    } else {
      ARROW_ASSIGN_OR_RAISE(values, MakeArrayFromScalarVector(firsts, arrow::float64()));
    }
    ARROW_ASSIGN_OR_RAISE(auto labels, MakeColumnIndexTable(table));
    auto name = ColumnName::Single(std::make_shared<velocane::F64Scalar>(qs[0]));
    // An object column with a value makes the quantiles objects, as pandas' common dtype.
    const bool objects = std::any_of(table->data_columns.begin(), table->data_columns.end(), [](const auto& column) {
      return (column->IsObjectDtype() || IsMixedValues(*column->Type())) && column->NullCount() < column->Length();
    });
    auto quantiles = ChunkedArrayColumn::Make(name, std::move(values), !apart && AnyNullableDtype(table->data_columns),
                                              objects);
    // (pd.ArrowDtype's common dtype beside NumPy's is its own)
    quantiles->pyarrow_storage = common != nullptr && common->arrow;
    return ZunaTable::Make({std::move(quantiles)},
                           labels->index_columns,
                           ColumnName::None(), labels->index_columns.size() > 1,
                           static_cast<int64_t>(table->data_columns.size()));
  }
  ARROW_ASSIGN_OR_RAISE(auto index, zuna::MakeChunkedArray<double>(qs));
  ColumnVector quantiles = ToColumnVector(columns, table->data_columns);
  for (size_t i = 0; i < quantiles.size(); ++i) {
    // pandas' quantiles of an object column without a value (no rows, or missing values
    // only), and of a boolean column without rows, are NaN of float64.
    const auto& source = *table->data_columns[i];
    const auto id = source.Type()->id();
    const bool objects = !source.IsNullableDtype() && (source.IsObjectDtype() || IsMixedValues(*source.Type()) ||
                                                       id == arrow::Type::NA || id == arrow::Type::STRING ||
                                                       id == arrow::Type::BINARY);
    const bool no_booleans = !source.IsNullableDtype() && id == arrow::Type::BOOL && source.Length() == 0;
    if ((objects && source.NullCount() == source.Length()) || no_booleans) {
      ARROW_ASSIGN_OR_RAISE(auto missing, zuna::MakeChunkedArrayOfNull(static_cast<int64_t>(qs.size()), arrow::float64()));
      quantiles[i] = ChunkedArrayColumn::Make(source.name, std::move(missing));
    } else if (IsMixedValues(*source.Type())) {
      // (pandas' quantiles of mixed values are its objects)
      ARROW_ASSIGN_OR_RAISE(auto values, quantiles[i]->ToChunkedArray());
      quantiles[i] = ChunkedArrayColumn::Make(source.name, std::move(values), false, /*object_dtype=*/true);
    }
  }
  return ZunaTable::Make(std::move(quantiles),
                         {ChunkedArrayColumn::Make(ColumnName::None(), std::move(index))},
                         table->column_index_names, false, static_cast<int64_t>(qs.size()));
}

TableResult quantile(const TableHandle& handle, const VectorOrScalarOf<ScalarPtr>& q,
                     const std::string& interpolation) {
  REDUCTION_LOG(4) << "quantile\n";
  if (arrow::Status status = CheckTable(handle); !status.ok()) return TranslateError(status);
  return TableOrError(Quantile(handle.table, q, interpolation), {handle});
}

arrow::Result<ScalarPtr> QuantileScalar(const TablePtr& table, double q, const std::string& interpolation) {
  ARROW_RETURN_NOT_OK(CheckProbability(q));
  if (table->data_columns.empty()) {
    return arrow::Status::Invalid("ValueError: quantile_scalar: table has no data column");
  }
  ARROW_RETURN_NOT_OK(RefuseQuantiles({table->data_columns[0]}, "quantile_scalar"));
  std::shared_ptr<arrow::Scalar> result = arrow::MakeNullScalar(arrow::float64());
  if (table->data_columns[0]->Type()->id() != arrow::Type::NA) {
    ARROW_ASSIGN_OR_RAISE(auto mode, InterpolationOf({table->data_columns[0]}, interpolation));
    ARROW_ASSIGN_OR_RAISE(auto values, NullableQuantilesOf(table->data_columns[0],
                                                           arrow::compute::QuantileOptions(q, mode, true, 0),
                                                           "quantile_scalar"));
    ARROW_ASSIGN_OR_RAISE(result, values->GetScalar(0));
  }
  ARROW_RETURN_NOT_OK(RefuseDecimalAnswer(*result, *table->data_columns[0], "quantile_scalar"));
  ARROW_ASSIGN_OR_RAISE(auto out, ToVelocane(result));
  // the quantile of an object column is one of its Python values, or Python's float between two
  const Column& source = *table->data_columns[0];
  if ((source.IsObjectDtype() || IsMixedValues(*source.Type())) && out->is_valid) out->python_native = true;
  // (pd.ArrowDtype's quantile is Arrow's scalar in Python, NA where none)
  if (HoldsArrowDtype(source)) out->python_native = true;
  // A nullable dtype's missing answer is pandas' NA; without rows, NaN.
  if (!out->is_valid && source.IsNullableDtype() && source.Length() > 0) out->python_native = true;
  return out;
}

llvm::Expected<ScalarPtr> quantile_scalar(const TableHandle& handle, double q,
                                          const std::string& interpolation) {
  REDUCTION_LOG(4) << "quantile_scalar\n";
  if (arrow::Status status = CheckTable(handle); !status.ok()) return TranslateError(status);
  return ScalarOrError(ReducedWithZoneKind({handle.table.get()}, QuantileScalar(handle.table, q, interpolation)));
}

// ---- Describe ----

// count, mean, std, min, 25%, 50%, 75%, max of the numeric columns.
arrow::Result<TablePtr> DescribeNumbers(const TablePtr& table) {
  velocane::AggregateOptions sample;
  sample.ddof = 1;
  auto statistics = [&](const std::vector<std::string>& names) -> arrow::Result<TablePtr> {
    ARROW_ASSIGN_OR_RAISE(auto vectors, aggregateColumnsToScalarVectors(table, names, sample));
    return makeTableFromScalarVectors(vectors, table, names);
  };
  ARROW_ASSIGN_OR_RAISE(auto head, statistics({"count", "mean", "std", "min"}));
  const arrow::compute::QuantileOptions options({0.25, 0.5, 0.75}, arrow::compute::QuantileOptions::LINEAR, true, 0);
  ChunkedArrayVector quantiles;
  for (const auto& column : table->data_columns) {
    // (pandas' describe takes the quantiles of pd.ArrowDtype by pyarrow's quantile)
    ARROW_ASSIGN_OR_RAISE(auto values, HoldsArrowDtype(*column)
                                           ? arrow_reductions::Quantiles(*column, options.q, options.interpolation,
                                                                         "describe")
                                           : QuantilesOf(column, options));
    quantiles.push_back(std::move(values));
  }
  ARROW_ASSIGN_OR_RAISE(auto labels, StringIndex({"25%", "50%", "75%"}));
  auto middle = ZunaTable::Make(ToColumnVector(quantiles, table->data_columns), {labels},
                                table->column_index_names, false, 3);
  ARROW_ASSIGN_OR_RAISE(auto tail, statistics({"max"}));
  ARROW_ASSIGN_OR_RAISE(auto described, ConcatTables({head, middle, tail}, nullptr));
  // (pandas makes its description of pd.ArrowDtype from the numbers, a NaN mean of a column that
  // holds one missing there)
  ColumnVector columns(described->data_columns.begin(), described->data_columns.end());
  bool changed = false;
  for (size_t i = 0; i < columns.size() && i < table->data_columns.size(); ++i) {
    if (!HoldsArrowDtype(*table->data_columns[i]) || !arrow::is_floating(columns[i]->Type()->id())) continue;
    ARROW_ASSIGN_OR_RAISE(auto values, columns[i]->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto missing, zuna::NaNToNull(values));
    if (missing == values) continue;
    columns[i] = WithValuesOf(*columns[i], std::move(missing));
    changed = true;
  }
  return changed ? described->WithDataColumns(std::move(columns)) : described;
}

// The mean of datetimes or durations as pandas takes it: the ticks (a missing one as 0) summed in float64
// by NumPy, buffer by buffer of 8192, divided by the count and truncated.
int64_t DatetimeMean(const std::vector<double>& ticks, int64_t count) {
  return static_cast<int64_t>(zuna::BufferedSum(ticks) / static_cast<double>(count));
}

// NumPy's linear percentile of sorted values, as pandas takes it of datetimes: interpolated
// in float64, then truncated to a whole tick.
int64_t LinearPercentile(const std::vector<int64_t>& sorted, double q) {
  const double at = static_cast<double>(sorted.size() - 1) * q;
  const auto below = static_cast<size_t>(std::floor(at));
  const size_t above = std::min(below + 1, sorted.size() - 1);
  const double gamma = at - static_cast<double>(below);
  const auto a = static_cast<double>(sorted[below]), b = static_cast<double>(sorted[above]);
  const double difference = static_cast<double>(sorted[above] - sorted[below]);
  return static_cast<int64_t>(gamma >= 0.5 ? b - difference * (1 - gamma) : a + difference * gamma);
}

// A percentile of times or durations as pandas takes it: LinearPercentile, or for pd.ArrowDtype
// Arrow's linear quantile of the ticks (a double), floored.
arrow::Result<int64_t> TickPercentile(const Column& column, const std::vector<int64_t>& sorted, double q) {
  if (!HoldsArrowDtype(column)) return LinearPercentile(sorted, q);
  arrow::Int64Builder builder;
  ARROW_RETURN_NOT_OK(builder.AppendValues(sorted));
  ARROW_ASSIGN_OR_RAISE(auto ticks, builder.Finish());
  const arrow::compute::QuantileOptions options(q, arrow::compute::QuantileOptions::LINEAR);
  ARROW_ASSIGN_OR_RAISE(auto quantile, arrow::compute::CallFunction("quantile", {arrow::Datum(ticks)}, &options));
  ARROW_ASSIGN_OR_RAISE(auto floored, arrow::compute::CallFunction("floor", {quantile}));
  auto whole = arrow::compute::Cast(floored, arrow::int64());
  if (!whole.ok()) return arrow::Status::Invalid("ValueError: ", whole.status().message());
  ARROW_ASSIGN_OR_RAISE(auto value, whole->make_array()->GetScalar(0));
  return static_cast<const arrow::Int64Scalar&>(*value).value;
}

// The ticks of a time column: the present ones, and every row's as a double (a missing one
// as 0), which NumPy's sums see.
struct Ticks {
  std::vector<int64_t> present;
  std::vector<double> all;
  std::vector<uint8_t> valid;
};

arrow::Result<Ticks> TicksOf(const std::shared_ptr<Column>& column) {
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  Ticks ticks;
  ticks.present.reserve(static_cast<size_t>(values->length() - values->null_count()));
  ticks.all.reserve(static_cast<size_t>(values->length()));
  ticks.valid.reserve(static_cast<size_t>(values->length()));
  for (const auto& chunk : values->chunks()) {
    ARROW_ASSIGN_OR_RAISE(auto view, chunk->View(arrow::int64()));
    const auto& times = static_cast<const arrow::Int64Array&>(*view);
    for (int64_t i = 0; i < times.length(); ++i) {
      const bool valid = times.IsValid(i);
      if (valid) ticks.present.push_back(times.Value(i));
      ticks.all.push_back(valid ? static_cast<double>(times.Value(i)) : 0.);
      ticks.valid.push_back(valid ? 1 : 0);
    }
  }
  std::sort(ticks.present.begin(), ticks.present.end());
  return ticks;
}

// The description of a datetime column as pandas gives it: an object column of the count and
// the mean, min, quartiles and max as timestamps (NaT without values), then NaN for `std` rows.
ChunkedResult DescribeDatetimes(const std::shared_ptr<Column>& column, int64_t std_rows) {
  ARROW_ASSIGN_OR_RAISE(Ticks ticks, TicksOf(column));
  const auto count = static_cast<int64_t>(ticks.present.size());
  arrow::Int64Builder counts;
  arrow::TimestampBuilder times(column->Type(), zuna::EngineMemoryPool());
  arrow::DoubleBuilder stds;
  ARROW_RETURN_NOT_OK(counts.Append(count));
  ARROW_RETURN_NOT_OK(times.AppendNull());
  if (count == 0) {
    ARROW_RETURN_NOT_OK(times.AppendNulls(6));
  } else {
    ARROW_RETURN_NOT_OK(times.Append(DatetimeMean(ticks.all, count)));
    ARROW_RETURN_NOT_OK(times.Append(ticks.present.front()));
    for (double q : {0.25, 0.5, 0.75}) {
      ARROW_ASSIGN_OR_RAISE(const int64_t tick, TickPercentile(*column, ticks.present, q));
      ARROW_RETURN_NOT_OK(times.Append(tick));
    }
    ARROW_RETURN_NOT_OK(times.Append(ticks.present.back()));
  }
  ARROW_RETURN_NOT_OK(times.AppendNulls(std_rows));
  ARROW_RETURN_NOT_OK(counts.AppendNulls(6 + std_rows));
  ARROW_RETURN_NOT_OK(stds.AppendNulls(7));
  for (int64_t r = 0; r < std_rows; ++r) ARROW_RETURN_NOT_OK(stds.Append(std::numeric_limits<double>::quiet_NaN()));
  // The count, six times, then the stds; made at its full size (GCC 12 at -O1 takes a resize
  // of it for a read past its end).
  std::vector<int8_t> members(static_cast<size_t>(7 + std_rows), 2);
  members[0] = 0;
  std::fill(members.begin() + 1, members.begin() + 7, int8_t{1});
  ARROW_ASSIGN_OR_RAISE(auto count_member, counts.Finish());
  ARROW_ASSIGN_OR_RAISE(auto time_member, times.Finish());
  ARROW_ASSIGN_OR_RAISE(auto std_member, stds.Finish());
  return MixedRows({count_member, time_member, std_member}, members);
}

// A float result in ticks as pandas makes a Timedelta of it: truncated, NaT for NaN, pandas'
// error past the int64 range.
arrow::Status AppendDuration(arrow::DurationBuilder& durations, double ticks) {
  if (std::isnan(ticks)) return durations.AppendNull();
  if (std::fabs(ticks) > 9223372036854775807.0) {
    return arrow::Status::Invalid("ValueError: overflow in timedelta operation");
  }
  return durations.Append(static_cast<int64_t>(ticks));
}

// The description of a duration column as pandas gives it (as of numbers, in their row
// order): an object column of the count and the mean, std, min, quartiles and max as
// durations of the column's unit. The mean and std are NumPy's (the std in two passes of
// pairwise sums over every row, a missing one as 0).
ChunkedResult DescribeDurations(const std::shared_ptr<Column>& column) {
  ARROW_ASSIGN_OR_RAISE(Ticks ticks, TicksOf(column));
  const auto count = static_cast<int64_t>(ticks.present.size());
  arrow::Int64Builder counts;
  arrow::DurationBuilder durations(column->Type(), zuna::EngineMemoryPool());
  ARROW_RETURN_NOT_OK(counts.Append(count));
  ARROW_RETURN_NOT_OK(counts.AppendNulls(7));
  ARROW_RETURN_NOT_OK(durations.AppendNull());
  if (count == 0) {
    ARROW_RETURN_NOT_OK(durations.AppendNulls(7));
  } else {
    ARROW_RETURN_NOT_OK(durations.Append(DatetimeMean(ticks.all, count)));
    const double mean = zuna::PairwiseSum(ticks.all.data(), ticks.all.size()) / static_cast<double>(count);
    std::vector<double> squares(ticks.all.size());
    for (size_t row = 0; row < squares.size(); ++row) {
      const double away = mean - ticks.all[row];
      squares[row] = ticks.valid[row] != 0 ? away * away : 0.;
    }
    const double variance = zuna::PairwiseSum(squares.data(), squares.size()) / static_cast<double>(count - 1);
    ARROW_RETURN_NOT_OK(AppendDuration(durations, std::sqrt(variance)));
    ARROW_RETURN_NOT_OK(durations.Append(ticks.present.front()));
    for (double q : {0.25, 0.5, 0.75}) {
      ARROW_ASSIGN_OR_RAISE(const int64_t tick, TickPercentile(*column, ticks.present, q));
      ARROW_RETURN_NOT_OK(durations.Append(tick));
    }
    ARROW_RETURN_NOT_OK(durations.Append(ticks.present.back()));
  }
  std::vector<int8_t> members(8, 1);
  members[0] = 0;
  ARROW_ASSIGN_OR_RAISE(auto count_member, counts.Finish());
  ARROW_ASSIGN_OR_RAISE(auto duration_member, durations.Finish());
  return MixedRows({count_member, duration_member}, members);
}

// Whether pandas describes the column as texts: the string dtype (either storage), or objects
// that are texts or missing values only.
bool DescribedAsTexts(const Column& column) {
  const auto id = column.Type()->id();
  if (id == arrow::Type::NA) return !column.IsNullableDtype();
  return (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING) &&
         (column.IsNullableDtype() || !column.IsObjectDtype());
}

// count, unique, top and freq of a column of texts, as objects: the most frequent text first
// as value_counts orders them; top and freq NaN where no text is present.
ChunkedResult DescribeTexts(const TablePtr& input, const std::shared_ptr<Column>& column) {
  const int64_t count = column->Length() - column->NullCount();
  ARROW_ASSIGN_OR_RAISE(auto counted, ValueCounts(input->WithDataColumns({column}), /*sort=*/true,
                                                  /*ascending=*/false, /*dropna=*/true, /*normalize=*/false,
                                                  /*is_series=*/true, column->name));
  ARROW_ASSIGN_OR_RAISE(auto texts, counted->index_columns.front()->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto frequencies, counted->data_columns.front()->ToChunkedArray());
  arrow::Int64Builder numbers;
  arrow::DoubleBuilder nan;
  ARROW_RETURN_NOT_OK(numbers.AppendValues({count, texts->length()}));
  ARROW_RETURN_NOT_OK(nan.AppendNulls(4));
  std::shared_ptr<arrow::Array> top;
  std::vector<int8_t> members = {0, 0, 1, 0};
  if (texts->length() > 0) {
    ARROW_ASSIGN_OR_RAISE(auto first_text, texts->GetScalar(0));
    ARROW_ASSIGN_OR_RAISE(auto first_count, frequencies->GetScalar(0));
    ARROW_ASSIGN_OR_RAISE(auto as_text, first_text->CastTo(arrow::utf8()));
    ARROW_ASSIGN_OR_RAISE(top, arrow::MakeArrayFromScalar(*as_text, 4));
    ARROW_ASSIGN_OR_RAISE(auto as_count, first_count->CastTo(arrow::int64()));
    ARROW_RETURN_NOT_OK(numbers.AppendNull());
    ARROW_RETURN_NOT_OK(numbers.Append(static_cast<const arrow::Int64Scalar&>(*as_count).value));
  } else {
    ARROW_RETURN_NOT_OK(numbers.AppendNulls(2));
    ARROW_ASSIGN_OR_RAISE(top, arrow::MakeArrayOfNull(arrow::utf8(), 4));
    members = {0, 0, 2, 2};
  }
  ARROW_ASSIGN_OR_RAISE(auto number_member, numbers.Finish());
  ARROW_ASSIGN_OR_RAISE(auto nan_member, nan.Finish());
  return MixedRows({number_member, top, nan_member}, members);
}

arrow::Result<TablePtr> TableDescribe(const TablePtr& input) {
  if (input->data_columns.empty()) {
    return arrow::Status::Invalid("ValueError: Cannot describe a DataFrame without columns");
  }
  // pandas 2 describes datetimes beside the numbers and durations, pandas 1 leaves them out.
  // Datetimes with a time zone only where nothing else is described, as pandas selects them.
  const bool with_datetimes = !velocane::_GetPdVersionUnder2();
  const auto zone_of = [](const Column& column) -> const std::string* {
    if (column.Type()->id() != arrow::Type::TIMESTAMP) return nullptr;
    return &static_cast<const arrow::TimestampType&>(*column.Type()).timezone();
  };
  ZunaTable::Columns numeric, described, zoned;
  bool datetimes = false, std_row = false;
  for (const auto& column : input->data_columns) {
    const std::string* zone = zone_of(*column);
    // (pandas describes an object column of numbers or durations as objects)
    const bool object = column->IsObjectDtype();
    if (column->Type()->id() == arrow::Type::DURATION && !object) {
      described.push_back(column);
      std_row = true;
    } else if (zuna::check_is_numeric(column->Type(), false, false) && !object) {
      numeric.push_back(column);
      described.push_back(column);
      std_row = true;
    } else if (with_datetimes && zone != nullptr) {
      (zone->empty() ? described : zoned).push_back(column);
      datetimes |= zone->empty();
    }
  }
  if (described.empty() && zoned.size() == input->data_columns.size()) {
    described = std::move(zoned);
    datetimes = true;
  }
  if (described.empty() && std::all_of(input->data_columns.begin(), input->data_columns.end(),
                                       [](const auto& column) { return DescribedAsTexts(*column); })) {
    ZunaTable::Columns columns;
    for (const auto& column : input->data_columns) {
      ARROW_ASSIGN_OR_RAISE(auto description, DescribeTexts(input, column));
      columns.push_back(ChunkedArrayColumn::Make(column->name, std::move(description)));
    }
    ARROW_ASSIGN_OR_RAISE(auto index, StringIndex({"count", "unique", "top", "freq"}));
    return ZunaTable::Make(std::move(columns), {index}, input->column_index_names, false, 4);
  }
  if (described.empty()) return arrow::Status::NotImplemented("describe is not supported for non-numeric columns!");
  TablePtr numbers;
  if (!numeric.empty()) {
    ARROW_ASSIGN_OR_RAISE(numbers, DescribeNumbers(input->WithDataColumns(std::move(numeric))));
    if (numbers->data_columns.size() == described.size()) return numbers;
  }
  // The rows of a datetime description come first, as pandas orders them: std, which only
  // numbers and durations have, moves last.
  const int64_t std_rows = std_row ? 1 : 0;
  std::vector<std::string> labels = {"count", "mean", "std", "min", "25%", "50%", "75%", "max"};
  if (datetimes) {
    labels = {"count", "mean", "min", "25%", "50%", "75%", "max"};
    if (std_rows > 0) labels.push_back("std");
  }
  ARROW_ASSIGN_OR_RAISE(auto row_order, zuna::MakeChunkedArray<int64_t>({0, 1, 3, 4, 5, 6, 7, 2}));
  auto in_row_order = [&](std::shared_ptr<arrow::ChunkedArray> values) -> ChunkedResult {
    if (!datetimes) return values;
    ARROW_ASSIGN_OR_RAISE(arrow::Datum reordered,
                          zuna::CallFunction("take", {arrow::Datum(values), arrow::Datum(row_order)}));
    return reordered.chunked_array();
  };
  ZunaTable::Columns columns;
  size_t next_number = 0;
  for (const auto& column : described) {
    std::shared_ptr<arrow::ChunkedArray> description;
    bool nullable = false;
    if (column->Type()->id() == arrow::Type::TIMESTAMP) {
      ARROW_ASSIGN_OR_RAISE(description, DescribeDatetimes(column, std_rows));
    } else if (column->Type()->id() == arrow::Type::DURATION) {
      ARROW_ASSIGN_OR_RAISE(auto values, DescribeDurations(column));
      ARROW_ASSIGN_OR_RAISE(description, in_row_order(std::move(values)));
    } else {
      // (a nullable column's description keeps its Float64 beside times and durations)
      const auto& numbers_column = numbers->data_columns[next_number++];
      nullable = numbers_column->IsNullableDtype();
      ARROW_ASSIGN_OR_RAISE(auto values, numbers_column->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(description, in_row_order(std::move(values)));
    }
    columns.push_back(ChunkedArrayColumn::Make(column->name, std::move(description), nullable));
  }
  ARROW_ASSIGN_OR_RAISE(auto index, StringIndex(labels));
  const auto rows = static_cast<int64_t>(labels.size());
  return ZunaTable::Make(std::move(columns), {index}, input->column_index_names, false, rows);
}

TableResult describe(const TableHandle& handle) {
  REDUCTION_LOG(4) << "describe\n";
  if (arrow::Status status = CheckTable(handle); !status.ok()) return TranslateError(status);
  return TableOrError(TableDescribe(handle.table), {handle});
}

// ---- "velocane.aggregate_specified" ----


// The text of a single-level string label; anything else is refused.
arrow::Result<std::string> LabelString(const NamePtr& name) {
  if (name != nullptr && name->IsSingleLevel()) {
    const auto* scalar = std::get_if<std::shared_ptr<velocane::Scalar>>(&name->levels().values[0]);
    if (scalar != nullptr && *scalar != nullptr && (*scalar)->type() == velocane::Scalar::Type::String) {
      return name->GetSingleLevelStringUnsafe();
    }
  }
  return arrow::Status::Invalid("TypeError: aggregate_specified: column labels must be strings");
}

using Funcs = std::vector<VectorOrScalarOf<std::string>>;

std::string CheckRequest(const Funcs& funcs, const std::vector<NamePtr>& columns,
                         const std::vector<NamePtr>& relabels, bool* scalar_failure) {
  std::string message;
  if (columns.empty()) {
    if (funcs.size() != 1) message = "multiple funcs are given when columns is empty";
    if (!relabels.empty()) message = "relabels is not empty when columns is empty";
    return message;
  }
  if (funcs.size() != columns.size()) {
    message = "size of funcs is different from that of columns when columns is not empty";
  }
  if (!relabels.empty()) {
    if (relabels.size() != columns.size()) message = "size of columns is different from that of relabels";
    for (size_t i = 0; i < relabels.size() && i < funcs.size(); ++i) {
      if (funcs[i].values.size() != 1) {
        *scalar_failure = true;
        return "funcs is not a scalar when relabel is used";
      }
    }
  }
  return message;
}

int64_t PositionOf(const std::vector<std::string>& names, const std::string& name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int64_t>(i);
  }
  return -1;
}

// `series` placed at `positions` of `rows` rows, as pandas' concat reindexes a column's Series
// of reductions to the union of the functions: a missing row makes integers float64 and
// booleans objects, and is NaN among objects.
arrow::Result<std::shared_ptr<Column>> ReindexedSeries(const std::shared_ptr<Column>& series,
                                                       const std::vector<int64_t>& positions, int64_t rows) {
  if (static_cast<int64_t>(positions.size()) != series->Length()) {
    return arrow::Status::Invalid("aggregate_specified: ", series->Length(), " reductions for ", positions.size(), " rows");
  }
  std::vector<std::optional<int64_t>> sources(static_cast<size_t>(rows));
  for (size_t k = 0; k < positions.size(); ++k) {
    const int64_t at = positions[k];
    if (at < 0 || at >= rows || sources[static_cast<size_t>(at)].has_value()) {
      return arrow::Status::Invalid("aggregate_specified: row positions must be distinct and below ", rows);
    }
    sources[static_cast<size_t>(at)] = static_cast<int64_t>(k);
  }
  arrow::Int64Builder builder;
  for (const auto& source : sources) {
    ARROW_RETURN_NOT_OK(source.has_value() ? builder.Append(*source) : builder.AppendNull());
  }
  ARROW_ASSIGN_OR_RAISE(auto taken, builder.Finish());
  const auto at = std::make_shared<arrow::ChunkedArray>(std::move(taken));
  const bool gaps = static_cast<int64_t>(positions.size()) < rows;
  ARROW_ASSIGN_OR_RAISE(auto values, series->ToChunkedArray());
  const auto id = values->type()->id();
  if (gaps && !series->IsNullableDtype() && !series->IsObjectDtype()) {
    if (arrow::is_integer(id)) {
      // (NumPy's float64 of integers past 2**53 rounds)
      ARROW_ASSIGN_OR_RAISE(auto floats, arrow::compute::Cast(values, arrow::compute::CastOptions::Unsafe(arrow::float64())));
      values = floats.chunked_array();
    } else if (id == arrow::Type::BOOL) {
      ARROW_ASSIGN_OR_RAISE(auto mixed, AsOneMixedType({values}));
      values = mixed.front();
    }
  }
  std::shared_ptr<arrow::ChunkedArray> placed;
  if (IsMixedValues(*values->type())) {
    ARROW_ASSIGN_OR_RAISE(placed, TakeMixedRows(values, at));
  } else {
    ARROW_ASSIGN_OR_RAISE(auto datum, zuna::CallFunction("take", {arrow::Datum(values), arrow::Datum(at)}));
    ARROW_ASSIGN_OR_RAISE(placed, Chunked(datum));
  }
  auto out = ChunkedArrayColumn::Make(series->name, std::move(placed), series->IsNullableDtype(), series->IsObjectDtype());
  out->missing = gaps && series->IsObjectDtype() ? MissingMarker::kNaN : series->missing;
  return std::shared_ptr<Column>(std::move(out));
}

// Each column's Series of reductions by its names (`df[c].agg([...])`), side by side with the
// functions as rows (`row_names`, `positions[i]` the rows of column i's names).
arrow::Result<TablePtr> aggDict_havingScalarOrVectorFuncs(
    const TablePtr& table, const Funcs& funcs, const std::vector<std::vector<int64_t>>& positions,
    const std::vector<NamePtr>& columns, const std::vector<std::string>& row_names) {
  ZunaTable::Columns out;
  for (size_t i = 0; i < columns.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto column, ResolveColumn(table, columns[i]));
    ARROW_RETURN_NOT_OK(CheckNoOffsetSelectionInOrder(table, column, funcs[i].values));
    ARROW_ASSIGN_OR_RAISE(auto reduced, AggregateColumns(table->WithDataColumns({column}),
                                                         VectorOrScalarOf<std::string>(funcs[i].values), {}));
    ARROW_ASSIGN_OR_RAISE(auto placed, ReindexedSeries(reduced->data_columns.at(0), positions[i],
                                                       static_cast<int64_t>(row_names.size())));
    out.push_back(std::move(placed));
  }
  ARROW_ASSIGN_OR_RAISE(auto index, StringIndex(row_names));
  return ZunaTable::Make(std::move(out), {index}, table->column_index_names, false, -1);
}

arrow::Status DuplicateLabels() {
  return arrow::Status::Invalid("ValueError: cannot reindex on an axis with duplicate labels");
}

bool SameFunctions(const Funcs& funcs) {
  return std::all_of(funcs.begin(), funcs.end(), [&](const auto& entry) { return entry.values == funcs.front().values; });
}

// pandas' concat keeps the columns' Series as they are where all name the same functions (twice
// over included); otherwise it reindexes them to the union of their functions, which a Series
// naming one function twice refuses once every column is reduced.
arrow::Status CheckReindexable(const TablePtr& table, const Funcs& funcs, const std::vector<NamePtr>& columns) {
  if (SameFunctions(funcs)) return arrow::Status::OK();
  const bool repeated = std::any_of(funcs.begin(), funcs.end(), [](const auto& entry) {
    return std::set<std::string>(entry.values.begin(), entry.values.end()).size() != entry.values.size();
  });
  if (!repeated) return arrow::Status::OK();
  for (size_t i = 0; i < columns.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto column, ResolveColumn(table, columns[i]));
    ARROW_RETURN_NOT_OK(CheckNoOffsetSelectionInOrder(table, column, funcs[i].values));
    ARROW_RETURN_NOT_OK(
        AggregateColumns(table->WithDataColumns({column}), VectorOrScalarOf<std::string>(funcs[i].values), {})
            .status());
  }
  return DuplicateLabels();
}

arrow::Result<TablePtr> aggregateDict(const TablePtr& table, const Funcs& funcs,
                                      const std::vector<NamePtr>& columns, int32_t axis) {
  if (axis == 1) return arrow::Status::Invalid("ValueError: aggregateDict does not support axis=1");
  const bool list_seen = std::any_of(funcs.begin(), funcs.end(), [](const auto& entry) { return !entry.is_scalar; });
  if (list_seen) {
    ARROW_RETURN_NOT_OK(CheckReindexable(table, funcs, columns));
    const bool same = SameFunctions(funcs);
    std::vector<std::string> names;
    for (size_t i = 0; i < columns.size() && !same; ++i) {
      for (const auto& name : funcs[i].values) {
        if (PositionOf(names, name) < 0) names.push_back(name);
      }
    }
    if (same && !funcs.empty()) names = funcs.front().values;
    std::vector<std::vector<int64_t>> positions;
    for (size_t i = 0; i < columns.size(); ++i) {
      std::vector<int64_t> rows;
      for (size_t k = 0; k < funcs[i].values.size(); ++k) {
        rows.push_back(same ? static_cast<int64_t>(k) : PositionOf(names, funcs[i].values[k]));
      }
      positions.push_back(std::move(rows));
    }
    return aggDict_havingScalarOrVectorFuncs(table, funcs, positions, columns, names);
  }
  // One scalar per column, `df[c].agg(f)`, gathered into the Series pandas infers from them.
  ScalarVector values;
  std::vector<MissingMarker> markers;
  std::vector<std::string> row_names;
  for (size_t i = 0; i < columns.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto label, LabelString(columns[i]));
    ARROW_ASSIGN_OR_RAISE(auto column, ResolveColumn(table, columns[i]));
    ARROW_RETURN_NOT_OK(CheckNoOffsetSelectionInOrder(table, column, funcs[i].values));
    ARROW_ASSIGN_OR_RAISE(auto reduced, aggregateColumnsToScalarVectors(table->WithDataColumns({column}),
                                                                        {funcs[i].values[0]}, {}, /*by_series=*/true));
    markers.push_back(ListedAnswerMarker(*column, *reduced.front().front()));
    values.push_back(zuna::NaNToNull(reduced.front().front()));
    row_names.push_back(std::move(label));
  }
  std::shared_ptr<Column> series;
  if (values.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto none, ColumnOfScalars(values, arrow::float64()));
    series = ChunkedArrayColumn::Make(ColumnName::None(), std::move(none));
  } else {
    ARROW_ASSIGN_OR_RAISE(series, SeriesOfScalars(ColumnName::None(), std::move(values), markers, false, false));
  }
  ARROW_ASSIGN_OR_RAISE(auto index, StringIndex(row_names));
  return ZunaTable::Make({std::move(series)}, {index}, ColumnName::None(), false, -1);
}

arrow::Result<TablePtr> aggregateKwargs(const TablePtr& table, const Funcs& funcs,
                                        const std::vector<NamePtr>& columns,
                                        const std::vector<NamePtr>& relabels, int32_t axis) {
  if (axis == 1) return arrow::Status::Invalid("ValueError: aggregateKwargs does not support axis=1");
  // Columns in the order of their first request, as pandas.
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> functions;
  std::map<std::string, std::vector<int64_t>> positions;
  std::vector<std::string> row_names;
  for (size_t i = 0; i < columns.size(); ++i) {
    ARROW_RETURN_NOT_OK(LabelString(columns[i]).status());
    ARROW_ASSIGN_OR_RAISE(auto relabel, LabelString(relabels[i]));
    ARROW_ASSIGN_OR_RAISE(auto key, ResolveColumnName(table, columns[i]));
    if (!functions.contains(key)) order.push_back(key);
    functions[key].push_back(funcs[i].values[0]);
    positions[key].push_back(static_cast<int64_t>(i));
    row_names.push_back(std::move(relabel));
  }
  if (std::set<std::string>(row_names.begin(), row_names.end()).size() != row_names.size()) {
    return DuplicateLabels();
  }
  Funcs grouped;
  std::vector<NamePtr> keys;
  std::vector<std::vector<int64_t>> rows;
  for (const auto& key : order) {
    keys.push_back(ColumnName::Single(key));
    grouped.emplace_back(functions[key]);
    rows.push_back(positions[key]);
  }
  ARROW_RETURN_NOT_OK(CheckReindexable(table, grouped, keys));
  return aggDict_havingScalarOrVectorFuncs(table, grouped, rows, keys, row_names);
}

TableResult aggregate_specified(const TableHandle& handle, const Funcs& funcs,
                                const std::vector<NamePtr>& columns,
                                const std::vector<NamePtr>& relabels, vevo::Attribute<int32_t> axis) {
  REDUCTION_LOG(4) << "aggregate_specified: axis=" << *axis << "\n";
  if (arrow::Status status = CheckTable(handle); !status.ok()) return TranslateError(status);
  bool scalar_failure = false;
  const std::string message = CheckRequest(funcs, columns, relabels, &scalar_failure);
  if (!message.empty()) return llvm::createStringError(message);
  for (const auto& entry : funcs) {
    if (arrow::Status status = CheckPandasKnowsNames(entry.values, "Series"); !status.ok()) return TranslateError(status);
  }
  if (relabels.empty()) return SeriesOfPythonScalarsOrError(aggregateDict(handle.table, funcs, columns, *axis), handle);
  return SeriesOfPythonScalarsOrError(aggregateKwargs(handle.table, funcs, columns, relabels, *axis), handle);
}

}  // namespace

void RegisterReductionKernels(vevo::KernelRegistry& registry) {
  registry.AddKernel("velocane.aggregate", VEVO_KERNEL(aggregate));
  registry.AddKernel("velocane.aggregate_specified", VEVO_KERNEL(aggregate_specified));
  registry.AddKernel("velocane.aggregate_column.scalar", VEVO_KERNEL(aggregate_column_scalar));
  registry.AddKernel("velocane.describe", VEVO_KERNEL(describe));
  registry.AddKernel("velocane.quantile", VEVO_KERNEL(quantile));
  registry.AddKernel("velocane.quantile_scalar", VEVO_KERNEL(quantile_scalar));
}

}  // namespace zunabe
