#include "zuna/src/zuna/groupby/engine/row_order_chains.h"

#include <algorithm>
#include <array>

#include <arrow/array/data.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/groupby/float_sum.h"

namespace zuna::internal::groupby_detail {
namespace {

// The place of a row's group among 0 .. groups: a row of id -1 in the last group, or with
// `dropna` in `groups`, a bucket no run reads.
template <typename Id>
struct Buckets {
  const Id* ids;
  Id null_bucket;
  ARROW_FORCE_INLINE size_t operator()(int64_t i) const {
    const Id g = ids[i];
    return static_cast<size_t>(g < 0 ? null_bucket : g);
  }
};

// The runs of the values by their rows' buckets: every row writes its value at its bucket's
// next place, which moves on only for a valid, non-NaN value (no branch per row).
template <typename Id>
arrow::Status FillRuns(const arrow::ChunkedArray& values, const Id* ids, int64_t groups, bool dropna, GroupRuns& runs) {
  const int64_t rows = values.length();
  const Buckets<Id> bucket{ids, static_cast<Id>(dropna ? groups : groups - 1)};
  std::vector<int64_t> next(static_cast<size_t>(groups) + 1, 0);
  bool in_range = true;
  for (int64_t i = 0; i < rows; ++i) in_range &= (ids[i] >= -1) & (ids[i] < static_cast<Id>(groups));
  if (!in_range) return arrow::Status::Invalid("group-by: a group id lies outside the ", groups, " groups");
  for (int64_t i = 0; i < rows; ++i) ++next[bucket(i)];
  runs.begins.resize(static_cast<size_t>(groups) + 1);
  int64_t at = 0;
  for (size_t b = 0; b < next.size(); ++b) {
    runs.begins[b] = at;
    at += next[b];
    next[b] = runs.begins[b];
  }
  ARROW_ASSIGN_OR_RAISE(runs.values, arrow::AllocateBuffer(std::max<int64_t>(at, 1) * 8, EngineMemoryPool()));
  auto* out = reinterpret_cast<double*>(runs.values->mutable_data());
  int64_t row = 0;
  for (const auto& chunk : values.chunks()) {
    const arrow::ArrayData& data = *chunk->data();
    const double* v = data.GetValues<double>(1);
    const uint8_t* validity = data.buffers[0] != nullptr && data.null_count != 0 ? data.buffers[0]->data() : nullptr;
    if (validity == nullptr) {
      for (int64_t i = 0; i < data.length; ++i) {
        const double x = v[i];
        int64_t& place = next[bucket(row + i)];
        out[place] = x;
        place += static_cast<int64_t>(x == x);
      }
    } else {
      for (int64_t i = 0; i < data.length; ++i) {
        const double x = v[i];
        int64_t& place = next[bucket(row + i)];
        out[place] = x;
        place += static_cast<int64_t>(x == x) & static_cast<int64_t>(bit_util::GetBit(validity, data.offset + i));
      }
    }
    row += data.length;
  }
  next.pop_back();  // the dropped rows' bucket
  runs.begins.pop_back();
  runs.ends = std::move(next);
  return arrow::Status::OK();
}

}  // namespace

arrow::Result<GroupRuns> RunsByGroup(const arrow::ChunkedArray& values, const TargetGrouper& grouper, bool dropna) {
  const int64_t rows = values.length();
  const int64_t groups = grouper.num_groups;
  if (values.type()->id() != arrow::Type::DOUBLE || grouper.ids == nullptr || grouper.ids->length < rows ||
      groups < 0 || groups >= INT32_MAX) {
    return arrow::Status::Invalid("group-by: float runs need double values and a group id per row");
  }
  if (groups == 0 && rows > 0 && !dropna) return arrow::Status::Invalid("group-by: rows without a group");
  GroupRuns runs;
  const auto id_type = grouper.ids->type->id();
  if (id_type == arrow::Type::INT64) {
    ARROW_RETURN_NOT_OK(FillRuns(values, grouper.ids->GetValues<int64_t>(1), groups, dropna, runs));
  } else if (id_type == arrow::Type::INT32) {
    ARROW_RETURN_NOT_OK(FillRuns(values, grouper.ids->GetValues<int32_t>(1), groups, dropna, runs));
  } else {
    return arrow::Status::Invalid("group-by: group ids must be int32 or int64");
  }
  return runs;
}

namespace {

struct Run {
  const double* begin;
  const double* end;
};

// pandas' step over the runs [first, last) of each of kLanes groups at once: one group's steps
// form a chain of dependent additions, which the others' fill.
constexpr int kLanes = 4;

// A group's runs [run, last) and its place in the current one.
struct Lane {
  const Run* run = nullptr;
  const Run* last = nullptr;
  const double* at = nullptr;
  const double* end = nullptr;
  double sum = 0;
  double compensation = 0;

  bool Live() const { return at != end; }
  // On `n` values, and past the runs then done.
  void Advance(int64_t n) {
    at += n;
    while (at == end && run != last) {
      at = run->begin;
      end = run->end;
      ++run;
    }
  }
};

void SumLanes(std::array<Lane, kLanes>& lanes) {
  static_assert(kLanes == 4, "the loop below steps four lanes");
  for (auto& lane : lanes) lane.Advance(0);
  // The lanes done add 0 into a scratch chain, one value read again and again.
  const double zero = 0;
  for (;;) {
    int64_t n = INT64_MAX;
    for (const auto& lane : lanes) {
      if (lane.Live()) n = std::min<int64_t>(n, lane.end - lane.at);
    }
    if (n == INT64_MAX) return;
    const double* at[kLanes];
    int64_t stride[kLanes];
    double s[kLanes];
    double c[kLanes];
    for (int k = 0; k < kLanes; ++k) {
      const Lane& lane = lanes[static_cast<size_t>(k)];
      at[k] = lane.Live() ? lane.at : &zero;
      stride[k] = lane.Live() ? 1 : 0;
      s[k] = lane.sum;
      c[k] = lane.compensation;
    }
    for (int64_t i = 0; i < n; ++i) {
      AddCompensated(at[0][i * stride[0]], s[0], c[0]);
      AddCompensated(at[1][i * stride[1]], s[1], c[1]);
      AddCompensated(at[2][i * stride[2]], s[2], c[2]);
      AddCompensated(at[3][i * stride[3]], s[3], c[3]);
    }
    for (int k = 0; k < kLanes; ++k) {
      Lane& lane = lanes[static_cast<size_t>(k)];
      if (!lane.Live()) continue;
      lane.sum = s[k];
      lane.compensation = c[k];
      lane.Advance(n);
    }
  }
}

}  // namespace

arrow::Status SumRunsInSliceOrder(const std::vector<std::vector<GroupRuns>>& slice_runs, size_t column,
                                  const std::vector<TargetGrouper>& to_global, int64_t num_groups, bool parallel,
                                  double* sums) {
  if (slice_runs.size() != to_global.size()) return arrow::Status::Invalid("group-by: runs and maps of other slices");
  // Per merged group, its slices' runs in slice order: counted, then placed.
  std::vector<int64_t> starts(static_cast<size_t>(num_groups) + 1, 0);
  std::vector<std::vector<int64_t>> globals(slice_runs.size());
  for (size_t s = 0; s < slice_runs.size(); ++s) {
    if (column >= slice_runs[s].size()) return arrow::Status::Invalid("group-by: a slice without runs");
    const GroupRuns& runs = slice_runs[s][column];
    const auto locals = static_cast<int64_t>(runs.begins.size());
    const arrow::ArrayData& map = *to_global[s].ids;
    if (runs.values == nullptr || static_cast<int64_t>(runs.ends.size()) != locals || map.length < locals) {
      return arrow::Status::Invalid("group-by: a slice's runs lack their groups");
    }
    auto& global = globals[s];
    global.resize(static_cast<size_t>(locals));
    for (int64_t l = 0; l < locals; ++l) {
      const int64_t g = map.type->id() == arrow::Type::INT64 ? map.GetValues<int64_t>(1)[l]
                                                            : int64_t{map.GetValues<int32_t>(1)[l]};
      if (g < 0 || g >= num_groups) return arrow::Status::Invalid("group-by: a merged group id out of range");
      global[static_cast<size_t>(l)] = g;
      ++starts[static_cast<size_t>(g) + 1];
    }
  }
  for (size_t g = 1; g < starts.size(); ++g) starts[g] += starts[g - 1];
  std::vector<Run> runs(static_cast<size_t>(starts.back()));
  {
    std::vector<int64_t> next(starts.begin(), starts.end() - 1);
    for (size_t s = 0; s < slice_runs.size(); ++s) {
      const GroupRuns& slice = slice_runs[s][column];
      const auto* values = reinterpret_cast<const double*>(slice.values->data());
      for (size_t l = 0; l < slice.begins.size(); ++l) {
        runs[static_cast<size_t>(next[static_cast<size_t>(globals[s][l])]++)] = {values + slice.begins[l],
                                                                                values + slice.ends[l]};
      }
    }
  }
  // Groups in batches of kLanes, taken from a shared counter.
  const auto batches = static_cast<int>((num_groups + kLanes - 1) / kLanes);
  const int threads = std::max(arrow::GetCpuThreadPoolCapacity(), 1);
  return ExecuteChunkParallel(parallel, batches, threads, [&](int b) -> arrow::Status {
    const int64_t first = int64_t{b} * kLanes;
    std::array<Lane, kLanes> lanes;
    for (int k = 0; k < kLanes && first + k < num_groups; ++k) {
      Lane& lane = lanes[static_cast<size_t>(k)];
      lane.run = runs.data() + starts[static_cast<size_t>(first + k)];
      lane.last = runs.data() + starts[static_cast<size_t>(first + k) + 1];
    }
    SumLanes(lanes);
    for (int k = 0; k < kLanes && first + k < num_groups; ++k) sums[first + k] = lanes[static_cast<size_t>(k)].sum;
    return arrow::Status::OK();
  });
}

}  // namespace zuna::internal::groupby_detail
