// Float sums, means and variances per group in pandas' steps, value by value in row order:
// float32 ones in float32 steps, and float64 means and deviations of times.
#include "zuna/src/zuna/groupby/kernels/kernel_steps.h"

#include <cmath>

#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/groupby/welford_step.h"

namespace zuna::internal::group_kernels {

namespace {

// pandas' steps: a compensated step for sums and means, Welford's update for variances, each in
// the values' type and in row order, so that they round and overflow as its steps do. Slices
// would round otherwise (InRowOrderOnly). The state: T, buffers [none, T a, T b, int64 counts]:
// a sum and its compensation, or a mean and the sum of squared deviations.

enum class Update { kSum, kWelford };

template <typename T>
struct State {
  std::shared_ptr<arrow::Buffer> a, b, counts;
  T* a_values = nullptr;
  T* b_values = nullptr;
  int64_t* count_values = nullptr;

  static arrow::Result<State> Make(int64_t n) {
    State state;
    ARROW_ASSIGN_OR_RAISE(state.a, AllocateZeroed<T>(n));
    ARROW_ASSIGN_OR_RAISE(state.b, AllocateZeroed<T>(n));
    ARROW_ASSIGN_OR_RAISE(state.counts, AllocateZeroed<int64_t>(n));
    state.a_values = MutableValues<T>(state.a);
    state.b_values = MutableValues<T>(state.b);
    state.count_values = MutableValues<int64_t>(state.counts);
    return state;
  }

  StateResult Finish(int64_t n) const {
    return arrow::ArrayData::Make(arrow::CTypeTraits<T>::type_singleton(), n, {nullptr, a, b, counts}, 0);
  }
};

template <typename T>
arrow::Status CheckRowOrderState(const std::shared_ptr<arrow::ArrayData>& state) {
  ARROW_RETURN_NOT_OK(CheckValues(state, arrow::CTypeTraits<T>::type_singleton()->id(), 0));
  const int64_t end = state->offset + state->length;
  const auto width = static_cast<int64_t>(sizeof(T));
  if (state->length > 0 && (!BufferHolds(*state, 1, end * width) || !BufferHolds(*state, 2, end * width) ||
                            !BufferHolds(*state, 3, end * 8))) {
    return arrow::Status::Invalid("group-by kernel: not a state of this kernel");
  }
  return arrow::Status::OK();
}

template <typename T, Update kStep>
StateResult Aggregate(const StepInput& in) {
  const int64_t n = in.num_groups;
  ARROW_ASSIGN_OR_RAISE(auto state, State<T>::Make(n));
  T* a = state.a_values;
  T* b = state.b_values;
  int64_t* counts = state.count_values;
  for (const auto& mapping : in.mappings) {
    ARROW_RETURN_NOT_OK((VisitValues<T, true>(mapping, in.dropna, n, [&](int64_t g, T v) {
      ++counts[g];
      if constexpr (kStep == Update::kSum) {
        AddCompensated(v, a[g], b[g]);
      } else {
        WelfordStep(v, static_cast<T>(counts[g]), a[g], b[g]);
      }
    })));
  }
  return state.Finish(n);
}

// The slices' states in slice order: a group's first state taken as it is, a later one added
// as one value (a sum) or combined pairwise (a variance). The engines that slice the rows do
// not take these aggregates; the merge keeps the states whole for the others.
template <typename T, Update kStep>
StateResult Merge(const StepInput& in) {
  const int64_t n = in.num_groups;
  ARROW_ASSIGN_OR_RAISE(auto state, State<T>::Make(n));
  T* a = state.a_values;
  T* b = state.b_values;
  int64_t* counts = state.count_values;
  for (const auto& mapping : in.mappings) {
    ARROW_RETURN_NOT_OK(CheckRowOrderState<T>(mapping.values));
    const arrow::ArrayData& slice = *mapping.values;
    const T* slice_a = slice.GetValues<T>(1);
    const T* slice_b = slice.GetValues<T>(2);
    const int64_t* slice_counts = slice.GetValues<int64_t>(3);
    ARROW_RETURN_NOT_OK(VisitStateEntries(mapping, n, [&](int64_t g, int64_t k) {
      const int64_t nb = slice_counts[k];
      if (nb == 0) return;
      if (counts[g] == 0) {
        a[g] = slice_a[k];
        b[g] = slice_b[k];
        counts[g] = nb;
        return;
      }
      const int64_t total = counts[g] + nb;
      if constexpr (kStep == Update::kSum) {
        AddCompensated(slice_a[k] - slice_b[k], a[g], b[g]);
      } else if (nb == 1) {
        WelfordStep(slice_a[k], static_cast<T>(total), a[g], b[g]);
      } else {
        const auto da = static_cast<T>(counts[g]);
        const auto db = static_cast<T>(nb);
        const T mean = (a[g] * da + slice_a[k] * db) / static_cast<T>(total);
        b[g] = ((slice_b[k] + b[g]) + (a[g] - mean) * da * (a[g] - mean)) + (slice_a[k] - mean) * db * (slice_a[k] - mean);
        a[g] = mean;
      }
      counts[g] = total;
    }));
  }
  return state.Finish(n);
}

// What a group's state gives: its sum (0 without values), its mean, its variance or its
// standard deviation (null under two values), all in T as pandas divides them.
enum class Answer { kSum, kMean, kVariance, kDeviation };

template <typename T, Answer kResult>
StateResult Finalize(const std::shared_ptr<arrow::ArrayData>& state, const GroupByAggregateOptions&) {
  ARROW_RETURN_NOT_OK(CheckRowOrderState<T>(state));
  const int64_t n = state->length;
  const T* a = state->GetValues<T>(1);
  const T* b = state->GetValues<T>(2);
  const int64_t* counts = state->GetValues<int64_t>(3);
  ARROW_ASSIGN_OR_RAISE(auto values, AllocateZeroed<T>(n));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> valid, arrow::AllocateEmptyBitmap(n, EngineMemoryPool()));
  T* out = MutableValues<T>(values);
  int64_t null_count = 0;
  for (int64_t g = 0; g < n; ++g) {
    const auto count = static_cast<T>(counts[g]);
    bool present = true;
    if constexpr (kResult == Answer::kSum) {
      out[g] = a[g];
    } else if constexpr (kResult == Answer::kMean) {
      present = counts[g] > 0;
      if (present) out[g] = a[g] / count;
    } else {
      present = counts[g] > 1;
      if (present) out[g] = b[g] / (count - T{1});
      if (present && kResult == Answer::kDeviation) out[g] = std::sqrt(out[g]);
    }
    if (present) {
      arrow::bit_util::SetBit(valid->mutable_data(), g);
    } else {
      ++null_count;
    }
  }
  return arrow::ArrayData::Make(arrow::CTypeTraits<T>::type_singleton(), n,
                                {null_count > 0 ? valid : nullptr, values}, null_count);
}

template <typename T, Update kStep, Answer kResult>
void AddRowOrder(KernelRegistry& r, const std::string& name) {
  r.Add(name, arrow::CTypeTraits<T>::type_singleton(), Aggregate<T, kStep>, Merge<T, kStep>, Finalize<T, kResult>);
}

}  // namespace

void AddRowOrderKernels(KernelRegistry& r) {
  // pandas' float32 standard deviation is a float64 one (the moments' kernel); its variance stays
  // in float32, as do its sums and means.
  AddRowOrder<float, Update::kSum, Answer::kSum>(r, "hash_sum");
  AddRowOrder<float, Update::kSum, Answer::kMean>(r, "hash_mean");
  AddRowOrder<float, Update::kWelford, Answer::kVariance>(r, "hash_variance");
  AddRowOrder<double, Update::kSum, Answer::kMean>(r, "hash_mean_in_row_order");
  AddRowOrder<double, Update::kWelford, Answer::kDeviation>(r, "hash_stddev_in_row_order");
  AddRowOrder<double, Update::kWelford, Answer::kVariance>(r, "hash_variance_in_row_order");
}

}  // namespace zuna::internal::group_kernels
