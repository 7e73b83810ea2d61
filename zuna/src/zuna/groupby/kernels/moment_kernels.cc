// mean, variance, standard deviation and skew per group.
#include "zuna/src/zuna/groupby/kernels/kernel_steps.h"
#include "zuna/src/zuna/groupby/welford_step.h"

#include <cmath>

#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

namespace zuna::internal::group_kernels {

namespace {

// A float64 state whose group entries are counted: the buffers validity, values, int64
// counts.
class CountedBuilder : public NumericGroupBuilder<double> {
 public:
  explicit CountedBuilder(int64_t num_groups) : NumericGroupBuilder(num_groups, false) {}

  arrow::Status Init() {
    ARROW_RETURN_NOT_OK(NumericGroupBuilder::Init());
    ARROW_ASSIGN_OR_RAISE(counts_, AllocateZeroed<int64_t>(num_groups_));
    return arrow::Status::OK();
  }

  int64_t* counts() { return MutableValues<int64_t>(counts_); }

 protected:
  std::shared_ptr<arrow::Buffer> counts_;
};

// The mean state of values of type `type`: float32 for float values, float64 for every
// other type, over the buffers validity, double sums, int64 counts, double errors (of the
// sums, float_sum.h).
class MeanBuilder : public CountedBuilder {
 public:
  MeanBuilder(int64_t num_groups, std::shared_ptr<arrow::DataType> type)
      : CountedBuilder(num_groups), type_(std::move(type)) {}

  arrow::Status Init() {
    ARROW_RETURN_NOT_OK(CountedBuilder::Init());
    ARROW_ASSIGN_OR_RAISE(errors_, arrow::AllocateBuffer(num_groups_ * sizeof(double), EngineMemoryPool()));
    return arrow::Status::OK();
  }

  double* sums() { return values(); }
  double* errors() { return MutableValues<double>(errors_); }

  StateResult Finish() {
    return arrow::ArrayData::Make(type_, num_groups_, {validity_, values_, counts_, errors_},
                                  arrow::kUnknownNullCount);
  }

 private:
  std::shared_ptr<arrow::DataType> type_;
  std::shared_ptr<arrow::Buffer> errors_;
};

// The variance state: float64 over the buffers validity, m2, int64 counts, means.
class VarianceBuilder : public CountedBuilder {
 public:
  explicit VarianceBuilder(int64_t num_groups) : CountedBuilder(num_groups) {}

  arrow::Status Init() {
    ARROW_RETURN_NOT_OK(CountedBuilder::Init());
    ARROW_ASSIGN_OR_RAISE(means_, AllocateZeroed<double>(num_groups_));
    return arrow::Status::OK();
  }

  double* m2() { return values(); }
  double* means() { return MutableValues<double>(means_); }

  StateResult Finish() { return Make({validity_, values_, counts_, means_}); }

 private:
  std::shared_ptr<arrow::Buffer> means_;
};

// ---------------------------------------------------------------------------------------
// ---------------------------------------------------------------------------------------
// mean, variance and standard deviation.

// The validity of a state whose counts started at 0: set once, after the rows.
void SetValidWhereCounted(const int64_t* counts, int64_t n, uint8_t* valid) {
  for (int64_t g = 0; g < n; ++g) {
    if (counts[g] > 0) bit_util::SetBit(valid, g);
  }
}

// The mean state's type for values of type T: float32 for float (its mean is pandas'
// float32 division of the float32 sum), float64 otherwise.
template <typename T>
std::shared_ptr<arrow::DataType> MeanStateType() {
  return std::is_same_v<T, float> ? arrow::float32() : arrow::float64();
}

// Each value converted to double, as pandas converts integers before it sums.
template <typename T>
StateResult AggregateMean(const StepInput& in) {
  const int64_t n = in.num_groups;
  MeanBuilder builder(n, MeanStateType<T>());
  ARROW_RETURN_NOT_OK(builder.Init());
  int64_t* counts = builder.counts();
  uint8_t* valid = builder.validity();
  const auto method = SumMethodOf(in.options.sum_mode);
  ARROW_RETURN_NOT_OK(CountedSumInto(method, n, builder.sums(), builder.errors(), counts, [&](auto* cells) {
    for (const auto& mapping : in.mappings) {
      ARROW_RETURN_NOT_OK((VisitValues<T, true>(mapping, in.dropna, n, [&](int64_t g, T v) {
        ++cells[g].count;
        cells[g].Add(static_cast<double>(v));
      })));
    }
    return arrow::Status::OK();
  }));
  SetValidWhereCounted(counts, n, valid);
  return builder.Finish();
}

// The slices' sums, errors and counts merged in slice order; the state keeps its type.
template <typename T>
StateResult MergeMean(const StepInput& in) {
  const int64_t n = in.num_groups;
  MeanBuilder builder(n, MeanStateType<T>());
  ARROW_RETURN_NOT_OK(builder.Init());
  int64_t* counts = builder.counts();
  uint8_t* valid = builder.validity();
  const auto method = SumMethodOf(in.options.sum_mode);
  ARROW_RETURN_NOT_OK(CountedSumInto(method, n, builder.sums(), builder.errors(), counts, [&](auto* cells) {
    for (const auto& mapping : in.mappings) {
      ARROW_RETURN_NOT_OK(CheckState(mapping.values, MeanStateType<T>()->id(), 4));
      const arrow::ArrayData& state = *mapping.values;
      const double* sums = state.GetValues<double>(1);
      const int64_t* slice_counts = state.GetValues<int64_t>(2);
      const double* errors = state.GetValues<double>(3);
      ARROW_RETURN_NOT_OK(VisitStateEntries(mapping, n, [&](int64_t g, int64_t k) {
        bit_util::SetBit(valid, g);
        cells[g].count += slice_counts[k];
        cells[g].Merge(sums[k], errors[k]);
      }));
    }
    return arrow::Status::OK();
  }));
  return builder.Finish();
}

// The state's validity as a bitmap of its own, starting at bit 0.
arrow::Result<std::shared_ptr<arrow::Buffer>> CopyValidity(const arrow::ArrayData& state) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits,
                        arrow::AllocateEmptyBitmap(state.length, EngineMemoryPool()));
  if (state.buffers.empty() || state.buffers[0] == nullptr) {
    if (state.GetNullCount() != state.length) {
      bit_util::SetBitsTo(bits->mutable_data(), 0, state.length, true);
    }
  } else {
    arrow::internal::CopyBitmap(state.buffers[0]->data(), state.offset, state.length,
                                bits->mutable_data(), 0);
  }
  return bits;
}

// A result of type Out over a checked state's valid groups: result(g, &out) per group, which
// answers false to leave the group null. The state's buffers stay untouched.
template <typename Out, typename Result>
StateResult FinalizeGroups(const std::shared_ptr<arrow::ArrayData>& state, Result&& result) {
  const int64_t n = state->length;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> valid, CopyValidity(*state));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values, AllocateZeroed<Out>(n));
  if (n > 0) {
    Out* out = MutableValues<Out>(values);
    uint8_t* bits = valid->mutable_data();
    ForEachRow<true>({RowValidity::kBitmap, bits, 0}, n, [&](int64_t g) {
      if (!result(g, &out[g])) bit_util::ClearBit(bits, g);
    });
  }
  return arrow::ArrayData::Make(arrow::CTypeTraits<Out>::type_singleton(), n, {valid, values},
                                arrow::kUnknownNullCount);
}

// The sum divided by the count; a float32 state divides the sum rounded to float by the
// count as a float, as pandas' float32 mean does.
template <typename T>
StateResult FinalizeMean(const std::shared_ptr<arrow::ArrayData>& state, const GroupByAggregateOptions&) {
  using Out = std::conditional_t<std::is_same_v<T, float>, float, double>;
  ARROW_RETURN_NOT_OK(CheckState(state, MeanStateType<T>()->id(), 4));
  const double* sums = state->GetValues<double>(1);
  const int64_t* counts = state->GetValues<int64_t>(2);
  const double* errors = state->GetValues<double>(3);
  return FinalizeGroups<Out>(state, [&](int64_t g, Out* mean) {
    *mean = static_cast<Out>(FloatSum{sums[g], errors[g]}.Value()) / static_cast<Out>(counts[g]);
    return true;
  });
}

// One pass over the slice in row order, as pandas' group variance (Welford's update of the
// mean and of the sum of squared deviations), so that the answer rounds as pandas' does.
template <typename T>
StateResult AggregateVariance(const StepInput& in) {
  const int64_t n = in.num_groups;
  VarianceBuilder builder(n);
  ARROW_RETURN_NOT_OK(builder.Init());
  double* m2 = builder.m2();
  int64_t* counts = builder.counts();
  double* means = builder.means();
  uint8_t* valid = builder.validity();
  std::fill(m2, m2 + n, 0.0);
  for (const auto& mapping : in.mappings) {
    ARROW_RETURN_NOT_OK((
        VisitValues<T, true>(mapping, in.dropna, n, [&](int64_t g, T v) {
          WelfordStep<double>(static_cast<double>(v), static_cast<double>(++counts[g]), means[g], m2[g]);
        })));
  }
  SetValidWhereCounted(counts, n, valid);
  return builder.Finish();
}

// Combines the slices' (m2, count, mean) per global group, pairwise in slice order.
StateResult MergeVariance(const StepInput& in) {
  const int64_t n = in.num_groups;
  VarianceBuilder builder(n);
  ARROW_RETURN_NOT_OK(builder.Init());
  double* m2 = builder.m2();
  int64_t* counts = builder.counts();
  double* means = builder.means();
  uint8_t* valid = builder.validity();
  for (const auto& mapping : in.mappings) {
    ARROW_RETURN_NOT_OK(CheckState(mapping.values, arrow::Type::DOUBLE, 4));
    const arrow::ArrayData& state = *mapping.values;
    const double* slice_m2 = state.GetValues<double>(1);
    const int64_t* slice_counts = state.GetValues<int64_t>(2);
    const double* slice_means = state.GetValues<double>(3);
    ARROW_RETURN_NOT_OK(VisitStateEntries(mapping, n, [&](int64_t g, int64_t k) {
      const int64_t nb = slice_counts[k];
      const double mb = slice_means[k];
      const double m2b = slice_m2[k];
      if (!bit_util::GetBit(valid, g)) {
        bit_util::SetBit(valid, g);
        m2[g] = m2b;
        counts[g] = nb;
        means[g] = mb;
        return;
      }
      const int64_t na = counts[g];
      const double ma = means[g];
      const int64_t total = na + nb;
      if (nb == 1) {
        // One more value: the aggregate step's own update, so that slices of single values
        // merge exactly as the values one by one.
        WelfordStep<double>(mb, static_cast<double>(total), means[g], m2[g]);
        counts[g] = total;
        return;
      }
      const double da = static_cast<double>(na);
      const double db = static_cast<double>(nb);
      const double mean = (ma * da + mb * db) / static_cast<double>(total);
      m2[g] = ((m2b + m2[g]) + (ma - mean) * da * (ma - mean)) + (mb - mean) * db * (mb - mean);
      counts[g] = total;
      means[g] = mean;
    }));
  }
  return builder.Finish();
}

// Each group's variance or standard deviation (FinishVariance); a group of one value is null.
template <bool kSquareRoot>
StateResult FinalizeVariance(const std::shared_ptr<arrow::ArrayData>& state,
                             const GroupByAggregateOptions&) {
  ARROW_RETURN_NOT_OK(CheckState(state, arrow::Type::DOUBLE, 4));
  const double* m2 = state->GetValues<double>(1);
  const int64_t* counts = state->GetValues<int64_t>(2);
  return FinalizeGroups<double>(
      state, [&](int64_t g, double* out) { return FinishVariance(m2[g], counts[g], kSquareRoot, *out); });
}

// ---------------------------------------------------------------------------------------
// skew: pandas' one pass in row order, updating the mean and the second and third central
// moments value by value, then the unbiased skew: missing under three values, 0 where the
// values are all equal. The state: doubles, buffers [none, m1, m2, m3, int64 counts]. Slices
// would round otherwise (InRowOrderOnly).

template <typename T>
StateResult AggregateSkew(const StepInput& in) {
  const int64_t n = in.num_groups;
  ARROW_ASSIGN_OR_RAISE(auto first, AllocateZeroed<double>(n));
  ARROW_ASSIGN_OR_RAISE(auto second, AllocateZeroed<double>(n));
  ARROW_ASSIGN_OR_RAISE(auto third, AllocateZeroed<double>(n));
  ARROW_ASSIGN_OR_RAISE(auto count_buffer, AllocateZeroed<int64_t>(n));
  double* m1 = MutableValues<double>(first);
  double* m2 = MutableValues<double>(second);
  double* m3 = MutableValues<double>(third);
  int64_t* counts = MutableValues<int64_t>(count_buffer);
  for (const auto& mapping : in.mappings) {
    ARROW_RETURN_NOT_OK((VisitValues<T, true>(mapping, in.dropna, n, [&](int64_t g, T v) {
      const auto before = static_cast<double>(counts[g]++);
      const double count = before + 1;
      const double delta = static_cast<double>(v) - m1[g];
      const double delta_n = delta / count;
      const double term = delta * delta_n * before;
      m1[g] += delta_n;
      m3[g] += term * delta_n * (count - 2) - 3 * delta_n * m2[g];
      m2[g] += term;
    })));
  }
  return arrow::ArrayData::Make(arrow::float64(), n, {nullptr, first, second, third, count_buffer}, 0);
}

StateResult MergeSkew(const StepInput&) {
  return arrow::Status::NotImplemented("group-by skew: slices do not merge");
}

StateResult FinalizeSkew(const std::shared_ptr<arrow::ArrayData>& state, const GroupByAggregateOptions&) {
  ARROW_RETURN_NOT_OK(CheckState(state, arrow::Type::DOUBLE, 5));
  const double* m2 = state->GetValues<double>(2);
  const double* m3 = state->GetValues<double>(3);
  const int64_t* counts = state->GetValues<int64_t>(4);
  return FinalizeGroups<double>(state, [&](int64_t g, double* out) {
    const auto count = static_cast<double>(counts[g]);
    if (count < 3) return false;
    *out = m2[g] == 0 ? 0.0 : (count * std::pow(count - 1, 0.5) / (count - 2)) * (m3[g] / std::pow(m2[g], 1.5));
    return true;
  });
}

// stddev and variance: boolean columns arrive cast to int32.
void AddMoments(KernelRegistry& registry, const std::string& name, const FinalizeStep& finalize) {
  constexpr Step kInt32 = WidenedStep<AggregateVariance<int64_t>, arrow::Type::INT32, arrow::Type::INT64>;
  registry.Add(name, arrow::int32(), kInt32, MergeVariance, finalize);
  registry.Add(name, arrow::int64(), AggregateVariance<int64_t>, MergeVariance, finalize);
  registry.Add(name, arrow::boolean(), kInt32, MergeVariance, finalize);
  registry.Add(name, arrow::float32(), WidenedStep<AggregateVariance<double>, arrow::Type::FLOAT, arrow::Type::DOUBLE>,
               MergeVariance, finalize);
  registry.Add(name, arrow::float64(), AggregateVariance<double>, MergeVariance, finalize);
}

}  // namespace

void AddMomentKernels(KernelRegistry& r) {
  // Every value enters a mean, variance or skew as a double: int32 (and boolean, which arrive
  // cast to int32) values as int64 ones, float32 as float64. float32 means are
  // AddRowOrderKernels'.
  constexpr Step kInt32Mean = WidenedStep<AggregateMean<int64_t>, arrow::Type::INT32, arrow::Type::INT64>;
  r.Add("hash_mean", arrow::int32(), kInt32Mean, MergeMean<double>, FinalizeMean<double>);
  r.Add("hash_mean", arrow::int64(), AggregateMean<int64_t>, MergeMean<double>, FinalizeMean<double>);
  r.Add("hash_mean", arrow::boolean(), kInt32Mean, MergeMean<double>, FinalizeMean<double>);
  r.Add("hash_mean", arrow::float64(), AggregateMean<double>, MergeMean<double>, FinalizeMean<double>);
  r.Add("hash_skew", arrow::int32(), WidenedStep<AggregateSkew<int64_t>, arrow::Type::INT32, arrow::Type::INT64>,
        MergeSkew, FinalizeSkew);
  r.Add("hash_skew", arrow::int64(), AggregateSkew<int64_t>, MergeSkew, FinalizeSkew);
  r.Add("hash_skew", arrow::float32(), WidenedStep<AggregateSkew<double>, arrow::Type::FLOAT, arrow::Type::DOUBLE>,
        MergeSkew, FinalizeSkew);
  r.Add("hash_skew", arrow::float64(), AggregateSkew<double>, MergeSkew, FinalizeSkew);

  AddMoments(r, "hash_stddev", FinalizeVariance<true>);
  AddMoments(r, "hash_variance", FinalizeVariance<false>);
  // The float64 variance of float32 values, in pandas' steps, that its standard error reads
  // (the plain float32 variance stays in float32).
  r.Add("hash_variance_in_row_order", arrow::float32(),
        WidenedStep<AggregateVariance<double>, arrow::Type::FLOAT, arrow::Type::DOUBLE>, MergeVariance,
        FinalizeVariance<false>);
}

}  // namespace zuna::internal::group_kernels
