// float32 sums, means and variances per group, in float32 steps in row order.
#include "zuna/src/zuna/groupby/kernels/kernel_steps.h"

#include <cmath>

#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/common/memory_pool.h"

namespace zuna::internal::group_kernels {

namespace {

// float32 sums, means and variances: pandas keeps them in float32, value by value in row
// order (a compensated step for sums and means, Welford's update for variances), so they
// round and overflow as float32 steps do. Slices would round otherwise (InRowOrderOnly). The
// state: float32, buffers [none, float a, float b, int64 counts]: a sum and its compensation,
// or a mean and the sum of squared deviations.

enum class Float32Step { kSum, kWelford };

// pandas' compensated step: an infinite value leaves a NaN compensation, reset to 0 so that
// the sum stays infinite.
ARROW_FORCE_INLINE void AddCompensated(float v, float& sum, float& compensation) {
  const float y = v - compensation;
  const float t = sum + y;
  const float c = (t - sum) - y;
  compensation = std::isnan(c) ? 0.0f : c;
  sum = t;
}

ARROW_FORCE_INLINE void AddWelford(float v, int64_t count, float& mean, float& m2) {
  const float previous = mean;
  mean = previous + (v - previous) / static_cast<float>(count);
  m2 = m2 + (v - mean) * (v - previous);
}

struct Float32State {
  std::shared_ptr<arrow::Buffer> a, b, counts;

  static arrow::Result<Float32State> Make(int64_t n) {
    Float32State state;
    ARROW_ASSIGN_OR_RAISE(state.a, AllocateZeroed<float>(n));
    ARROW_ASSIGN_OR_RAISE(state.b, AllocateZeroed<float>(n));
    ARROW_ASSIGN_OR_RAISE(state.counts, AllocateZeroed<int64_t>(n));
    return state;
  }

  StateResult Finish(int64_t n) const {
    return arrow::ArrayData::Make(arrow::float32(), n, {nullptr, a, b, counts}, 0);
  }
};

arrow::Status CheckFloat32State(const std::shared_ptr<arrow::ArrayData>& state) {
  ARROW_RETURN_NOT_OK(CheckValues(state, arrow::Type::FLOAT, 0));
  const int64_t end = state->offset + state->length;
  if (state->length > 0 && (!BufferHolds(*state, 1, end * 4) || !BufferHolds(*state, 2, end * 4) ||
                            !BufferHolds(*state, 3, end * 8))) {
    return arrow::Status::Invalid("group-by kernel: not a state of this kernel");
  }
  return arrow::Status::OK();
}

template <Float32Step kStep>
StateResult AggregateFloat32(const StepInput& in) {
  const int64_t n = in.num_groups;
  ARROW_ASSIGN_OR_RAISE(auto state, Float32State::Make(n));
  float* a = MutableValues<float>(state.a);
  float* b = MutableValues<float>(state.b);
  int64_t* counts = MutableValues<int64_t>(state.counts);
  for (const auto& mapping : in.mappings) {
    ARROW_RETURN_NOT_OK((VisitValues<float, true>(mapping, in.dropna, n, [&](int64_t g, float v) {
      ++counts[g];
      if constexpr (kStep == Float32Step::kSum) {
        AddCompensated(v, a[g], b[g]);
      } else {
        AddWelford(v, counts[g], a[g], b[g]);
      }
    })));
  }
  return state.Finish(n);
}

// The slices' states in slice order: a group's first state taken as it is, a later one added
// as one value (a sum) or combined pairwise (a variance). The engines that slice the rows do
// not take these aggregates; the merge keeps the states whole for the others.
template <Float32Step kStep>
StateResult MergeFloat32(const StepInput& in) {
  const int64_t n = in.num_groups;
  ARROW_ASSIGN_OR_RAISE(auto state, Float32State::Make(n));
  float* a = MutableValues<float>(state.a);
  float* b = MutableValues<float>(state.b);
  int64_t* counts = MutableValues<int64_t>(state.counts);
  for (const auto& mapping : in.mappings) {
    ARROW_RETURN_NOT_OK(CheckFloat32State(mapping.values));
    const arrow::ArrayData& slice = *mapping.values;
    const float* slice_a = slice.GetValues<float>(1);
    const float* slice_b = slice.GetValues<float>(2);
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
      if constexpr (kStep == Float32Step::kSum) {
        AddCompensated(slice_a[k] - slice_b[k], a[g], b[g]);
      } else if (nb == 1) {
        AddWelford(slice_a[k], total, a[g], b[g]);
      } else {
        const auto da = static_cast<float>(counts[g]);
        const auto db = static_cast<float>(nb);
        const float mean = (a[g] * da + slice_a[k] * db) / static_cast<float>(total);
        b[g] = ((slice_b[k] + b[g]) + (a[g] - mean) * da * (a[g] - mean)) + (slice_a[k] - mean) * db * (slice_a[k] - mean);
        a[g] = mean;
      }
      counts[g] = total;
    }));
  }
  return state.Finish(n);
}

// What a group's state gives: its sum (0 without values), its mean, or its variance (null
// under two values), all in float32 as pandas divides them.
enum class Float32Result { kSum, kMean, kVariance };

template <Float32Result kResult>
StateResult FinalizeFloat32(const std::shared_ptr<arrow::ArrayData>& state, const GroupByAggregateOptions&) {
  ARROW_RETURN_NOT_OK(CheckFloat32State(state));
  const int64_t n = state->length;
  const float* a = state->GetValues<float>(1);
  const float* b = state->GetValues<float>(2);
  const int64_t* counts = state->GetValues<int64_t>(3);
  ARROW_ASSIGN_OR_RAISE(auto values, AllocateZeroed<float>(n));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> valid, arrow::AllocateEmptyBitmap(n, EngineMemoryPool()));
  float* out = MutableValues<float>(values);
  int64_t null_count = 0;
  for (int64_t g = 0; g < n; ++g) {
    const auto count = static_cast<float>(counts[g]);
    bool present = true;
    if constexpr (kResult == Float32Result::kSum) {
      out[g] = a[g];
    } else if constexpr (kResult == Float32Result::kMean) {
      present = counts[g] > 0;
      if (present) out[g] = a[g] / count;
    } else {
      present = counts[g] > 1;
      if (present) out[g] = b[g] / (count - 1.0f);
    }
    if (present) {
      arrow::bit_util::SetBit(valid->mutable_data(), g);
    } else {
      ++null_count;
    }
  }
  return arrow::ArrayData::Make(arrow::float32(), n, {null_count > 0 ? valid : nullptr, values}, null_count);
}

}  // namespace

void AddFloat32Kernels(KernelRegistry& r) {
  // pandas' float32 standard deviation is a float64 one (the moments' kernel); its variance stays
  // in float32, as do its sums and means.
  r.Add("hash_sum", arrow::float32(), AggregateFloat32<Float32Step::kSum>, MergeFloat32<Float32Step::kSum>,
        FinalizeFloat32<Float32Result::kSum>);
  r.Add("hash_mean", arrow::float32(), AggregateFloat32<Float32Step::kSum>, MergeFloat32<Float32Step::kSum>,
        FinalizeFloat32<Float32Result::kMean>);
  r.Add("hash_variance", arrow::float32(), AggregateFloat32<Float32Step::kWelford>,
        MergeFloat32<Float32Step::kWelford>, FinalizeFloat32<Float32Result::kVariance>);
}

}  // namespace zuna::internal::group_kernels
