// sum, count and float32 product per group.
#include "zuna/src/zuna/groupby/kernels/kernel_steps.h"

#include <cmath>
#include <type_traits>

#include <arrow/compute/api_aggregate.h>
#include <arrow/util/bit_util.h>

namespace zuna::internal::group_kernels {

namespace {

// The float sum state of values of type `type` (float or double): the buffers validity, double
// sums, double errors (float_sum.h). Every group is valid unless a presence bitmap is given.
class FloatSumBuilder : public NumericGroupBuilder<double> {
 public:
  FloatSumBuilder(int64_t num_groups, std::shared_ptr<arrow::DataType> type)
      : NumericGroupBuilder(num_groups, true), type_(std::move(type)) {}

  arrow::Status Init() {
    ARROW_RETURN_NOT_OK(NumericGroupBuilder::Init());
    ARROW_ASSIGN_OR_RAISE(errors_, arrow::AllocateBuffer(num_groups_ * sizeof(double), EngineMemoryPool()));
    return arrow::Status::OK();
  }

  double* sums() { return values(); }
  double* errors() { return MutableValues<double>(errors_); }

  void SetPresence(std::shared_ptr<arrow::Buffer> present) { presence_ = std::move(present); }

  StateResult Finish() {
    return arrow::ArrayData::Make(type_, num_groups_, {presence_, values_, errors_},
                                  presence_ != nullptr ? arrow::kUnknownNullCount : 0);
  }

 private:
  std::shared_ptr<arrow::DataType> type_;
  std::shared_ptr<arrow::Buffer> errors_;
  std::shared_ptr<arrow::Buffer> presence_;
};

// ---------------------------------------------------------------------------------------
// sum and count.

// Integer sums accumulate in int64 and wrap in two's complement.
template <typename T>
StateResult ReduceIntegerSum(const StepInput& in) {
  const int64_t n = in.num_groups;
  NumericGroupBuilder<int64_t> builder(n, true);
  ARROW_RETURN_NOT_OK(builder.Init());
  int64_t* sums = builder.values();
  std::fill_n(sums, n, int64_t{0});
  for (const auto& mapping : in.mappings) {
    ARROW_RETURN_NOT_OK((VisitValues<T, false>(mapping, in.dropna, n, [sums](int64_t g, T v) {
      sums[g] = static_cast<int64_t>(static_cast<uint64_t>(sums[g]) +
                                     static_cast<uint64_t>(static_cast<int64_t>(v)));
    })));
  }
  return builder.Finish();
}

// Whether a compensated cell that started with the error -0.0 never received a value. An
// addition leaves a finite sum's error something other than -0.0 for good (in round to
// nearest only -0.0 plus -0.0 is -0.0, and no correction term is -0.0, the sum never being
// -0.0); a sum that went past the finite range is not 0.
bool NeverAdded(double sum, double error) { return sum == 0 && error == 0 && std::signbit(error); }

// Float sums in double, whatever the value type: the state (FloatSumBuilder) keeps the type
// so that the finalize rounds a float sum to float.
template <typename T>
StateResult AggregateFloatSum(const StepInput& in) {
  const int64_t n = in.num_groups;
  FloatSumBuilder builder(n, arrow::CTypeTraits<T>::type_singleton());
  ARROW_RETURN_NOT_OK(builder.Init());
  const SumMethod method = SumMethodOf(in.options.sum_mode);
  ARROW_RETURN_NOT_OK(SumInto(method, n, builder.sums(), builder.errors(), [&](auto* cells) {
    // Compensated cells start with the error -0.0, which tells the groups without values.
    if constexpr (std::is_same_v<std::remove_pointer_t<decltype(cells)>, SumCell<SumMethod::kCompensated>>) {
      for (int64_t g = 0; g < n; ++g) cells[g].sum.error = -0.0;
    }
    for (const auto& mapping : in.mappings) {
      ARROW_RETURN_NOT_OK((VisitValues<T, true>(
          mapping, in.dropna, n, [cells](int64_t g, T v) { cells[g].Add(static_cast<double>(v)); })));
    }
    return arrow::Status::OK();
  }));
  // Only where some sum is (0, 0) do the groups without values need telling apart: the
  // compensated sums tell them by their errors, the others by a second pass over the rows.
  const double* sums = builder.sums();
  const double* errors = builder.errors();
  bool any_zero = false;
  for (int64_t g = 0; g < n; ++g) any_zero |= FloatSum{sums[g], errors[g]}.Zero();  // no branch: vectorised
  if (any_zero) {
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> present, arrow::AllocateEmptyBitmap(n, EngineMemoryPool()));
    uint8_t* bits = present->mutable_data();
    if (method == SumMethod::kCompensated) {
      for (int64_t g = 0; g < n; ++g) bit_util::SetBitTo(bits, g, !NeverAdded(sums[g], errors[g]));
    } else {
      for (const auto& mapping : in.mappings) {
        ARROW_RETURN_NOT_OK(
            (VisitValues<T, true>(mapping, in.dropna, n, [bits](int64_t g, T) { bit_util::SetBit(bits, g); })));
      }
    }
    builder.SetPresence(std::move(present));
  }
  return builder.Finish();
}

template <typename T>
StateResult AggregateSum(const StepInput& in) {
  if constexpr (std::is_floating_point_v<T>) {
    return AggregateFloatSum<T>(in);
  } else {
    return ReduceIntegerSum<T>(in);
  }
}

StateResult MergeIntegerSum(const StepInput& in) { return ReduceIntegerSum<int64_t>(in); }

// float32 products multiply in float32, as pandas does: a product overflows to inf (and inf
// times 0 is NaN) where a double would not. A group without values has the product 1. Only
// the steps in row order give pandas' answer (InRowOrderOnly).
template <bool kSkipNaN>
StateResult ReduceFloat32Product(const StepInput& in) {
  const int64_t n = in.num_groups;
  NumericGroupBuilder<float> builder(n, true);
  ARROW_RETURN_NOT_OK(builder.Init());
  float* products = builder.values();
  std::fill_n(products, n, 1.0f);
  for (const auto& mapping : in.mappings) {
    ARROW_RETURN_NOT_OK((VisitValues<float, kSkipNaN>(mapping, in.dropna, n,
                                                      [products](int64_t g, float v) { products[g] *= v; })));
  }
  return builder.Finish();
}

// The slices' sums and errors merged in slice order.
template <typename T>
StateResult MergeFloatSum(const StepInput& in) {
  const int64_t n = in.num_groups;
  FloatSumBuilder builder(n, arrow::CTypeTraits<T>::type_singleton());
  ARROW_RETURN_NOT_OK(builder.Init());
  ARROW_RETURN_NOT_OK(SumInto(SumMethodOf(in.options.sum_mode), n, builder.sums(), builder.errors(), [&](auto* cells) {
    for (const auto& mapping : in.mappings) {
      ARROW_RETURN_NOT_OK(CheckState(mapping.values, TypeIdOf<T>(), 3));
      const double* sums = mapping.values->template GetValues<double>(1);
      const double* errors = mapping.values->template GetValues<double>(2);
      ARROW_RETURN_NOT_OK(
          VisitStateEntries(mapping, n, [&](int64_t g, int64_t k) { cells[g].Merge(sums[k], errors[k]); }));
    }
    return arrow::Status::OK();
  }));
  return builder.Finish();
}

// Each group's sum and error as one value of type T.
template <typename T>
StateResult FinalizeFloatSum(const std::shared_ptr<arrow::ArrayData>& state, const GroupByAggregateOptions&) {
  ARROW_RETURN_NOT_OK(CheckState(state, TypeIdOf<T>(), 3));
  const int64_t n = state->length;
  NumericGroupBuilder<T> builder(n, true);
  ARROW_RETURN_NOT_OK(builder.Init());
  T* out = builder.values();
  if (n > 0) {
    const double* sums = state->GetValues<double>(1);
    const double* errors = state->GetValues<double>(2);
    for (int64_t g = 0; g < n; ++g) out[g] = static_cast<T>(FloatSum{sums[g], errors[g]}.Value());
  }
  return builder.Finish();
}

arrow::Result<arrow::compute::CountOptions::CountMode> CountModeOf(
    const std::shared_ptr<arrow::compute::FunctionOptions>& function_options) {
  if (function_options == nullptr) return arrow::compute::CountOptions::ONLY_VALID;
  if (std::string_view(function_options->type_name()) != "CountOptions") {
    return arrow::Status::Invalid("FunctionOption is not CountOptions");
  }
  return static_cast<const arrow::compute::CountOptions&>(*function_options).mode;
}

// Counts rows per group by the count mode: ONLY_VALID the non-missing values, ONLY_NULL
// the nulls and NaNs, ALL every row. Values of type T (float or double) are read only to tell
// NaN; with T void, the values of type `type_id` are not read.
template <typename T>
StateResult CountOf(const StepInput& in, arrow::Type::type type_id) {
  ARROW_ASSIGN_OR_RAISE(const auto mode, CountModeOf(in.function_options));
  const int64_t n = in.num_groups;
  NumericGroupBuilder<int64_t> builder(n, true);
  ARROW_RETURN_NOT_OK(builder.Init());
  int64_t* counts = builder.values();
  std::fill_n(counts, n, int64_t{0});
  const auto count = [counts](int64_t g, int64_t) { ++counts[g]; };
  constexpr bool kFloat = std::is_floating_point_v<T>;
  constexpr int64_t kValueWidth = [] {
    if constexpr (kFloat) return static_cast<int64_t>(sizeof(T));
    return int64_t{0};
  }();

  for (const auto& mapping : in.mappings) {
    ARROW_RETURN_NOT_OK(CheckValues(mapping.values, type_id, kValueWidth));
    const arrow::ArrayData& data = *mapping.values;
    ARROW_RETURN_NOT_OK(CheckIds(mapping.grouper, data.length));
    if (data.length == 0) continue;
    const RowValidity validity = ValidityOf(data);
    const auto visit_rows = [&](auto rows, auto visit) {
      return VisitGroups(mapping.grouper, in.dropna, n, rows, visit);
    };
    const auto valid_rows = [&](auto&& fn) { ForEachRow<true>(validity, data.length, fn); };
    if (mode == arrow::compute::CountOptions::ALL) {
      ARROW_RETURN_NOT_OK(visit_rows(AllRows(data.length), count));
      continue;
    }
    const bool only_null = mode == arrow::compute::CountOptions::ONLY_NULL;
    if (only_null) {
      ARROW_RETURN_NOT_OK(visit_rows(
          [&](auto&& fn) { ForEachRow<false>(validity, data.length, fn); }, count));
    }
    if constexpr (kFloat) {
      // A NaN is missing: counted with the nulls, not with the values.
      const T* values = data.GetValues<T>(1);
      ARROW_RETURN_NOT_OK(visit_rows(valid_rows, [&](int64_t g, int64_t i) {
        if (std::isnan(values[i]) == only_null) ++counts[g];
      }));
    } else if (!only_null) {
      ARROW_RETURN_NOT_OK(visit_rows(valid_rows, count));
    }
  }
  return builder.Finish();
}

template <typename T>
StateResult AggregateCount(const StepInput& in) {
  return CountOf<std::conditional_t<std::is_floating_point_v<T>, T, void>>(in, TypeIdOf<T>());
}

StateResult MergeCount(const StepInput& in) { return ReduceIntegerSum<int64_t>(in); }

}  // namespace

void AddSumKernels(KernelRegistry& r) {
  // Integer sums accumulate in int64, as pandas: their states merge as int64, and narrower
  // integers are summed as int64 values. Boolean columns arrive cast to int64. Float sums keep
  // their type in their states.
  r.Add("hash_sum", arrow::int32(), WidenedStep<AggregateSum<int64_t>, arrow::Type::INT32, arrow::Type::INT64>,
        MergeIntegerSum, nullptr);
  r.Add("hash_sum", arrow::int64(), AggregateSum<int64_t>, MergeIntegerSum, nullptr);
  r.Add("hash_sum", arrow::float64(), AggregateSum<double>, MergeFloatSum<double>, FinalizeFloatSum<double>);
  r.Add("hash_sum", arrow::int8(), WidenedStep<AggregateSum<int64_t>, arrow::Type::INT8, arrow::Type::INT64>,
        MergeIntegerSum, nullptr);
  r.Add("hash_sum", arrow::boolean(), AggregateSum<int64_t>, MergeIntegerSum, nullptr);
  r.Add("hash_product", arrow::float32(), ReduceFloat32Product<true>, ReduceFloat32Product<false>, nullptr);
  r.Add("hash_count", arrow::int32(), AggregateCount<int32_t>, MergeCount, nullptr);
  r.Add("hash_count", arrow::int64(), AggregateCount<int64_t>, MergeCount, nullptr);
  r.Add("hash_count", arrow::float32(), AggregateCount<float>, MergeCount, nullptr);
  r.Add("hash_count", arrow::float64(), AggregateCount<double>, MergeCount, nullptr);
  r.Add("hash_count", arrow::utf8(), AggregateCount<std::string_view>, MergeCount, nullptr);
}

}  // namespace zuna::internal::group_kernels
