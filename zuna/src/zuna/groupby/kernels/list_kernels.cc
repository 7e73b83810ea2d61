// list, median and count distinct per group, each group's values kept in one list state.
#include "zuna/src/zuna/groupby/kernels/kernel_steps.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <arrow/util/bit_util.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/parallel.h"

namespace zuna::internal::group_kernels {

namespace {

// ---------------------------------------------------------------------------------------
// list, median and count distinct: every value of a group kept in one list state.
//
// The list state: type T, one entry per group, buffers [none, n + 1 int32 offsets], and one
// child of type T with the elements (a validity bitmap only when some input had nulls).
// Group g owns the elements offsets[g] up to offsets[g + 1], in row order; elements from
// offsets[n] on belong to no group (rows of null keys that dropna dropped). Both steps count
// each group's elements, turn the counts into start positions and then write every element
// straight into its slot: offsets[g + 1] is group g's write cursor and ends as its end.

constexpr int64_t kMaxListValues = std::numeric_limits<int32_t>::max();

arrow::Status ListTooLong() {
  return arrow::Status::Invalid("hash_list: a group's list exceeds 2147483647 values");
}

template <typename T>
class NumericListBuilder : public NumericGroupBuilder<T> {
 public:
  NumericListBuilder(int64_t num_groups, int64_t total_values, bool all_valid)
      : NumericGroupBuilder<T>(num_groups, all_valid), total_values_(total_values) {}

  // The offsets start at 0; elements are not cleared, their bits are.
  arrow::Status Init() {
    ARROW_ASSIGN_OR_RAISE(offsets_, AllocateZeroed<int32_t>(this->num_groups_ + 1));
    ARROW_ASSIGN_OR_RAISE(this->values_,
                          arrow::AllocateBuffer(total_values_ * sizeof(T), EngineMemoryPool()));
    if (!this->all_valid_) {
      ARROW_ASSIGN_OR_RAISE(this->validity_, arrow::AllocateEmptyBitmap(total_values_, EngineMemoryPool()));
    }
    return arrow::Status::OK();
  }

  int32_t* offsets() { return MutableValues<int32_t>(offsets_); }

  StateResult Finish() {
    const auto type = arrow::CTypeTraits<T>::type_singleton();
    auto elements =
        arrow::ArrayData::Make(type, total_values_, {this->validity_, this->values_},
                               this->all_valid_ ? 0 : arrow::kUnknownNullCount);
    auto state = arrow::ArrayData::Make(type, this->num_groups_, {nullptr, offsets_}, 0);
    state->child_data.push_back(std::move(elements));
    return state;
  }

 private:
  int64_t total_values_;
  std::shared_ptr<arrow::Buffer> offsets_;
};

// Turns per-group counts at cursor[g] into each group's first position.
void CountsToStarts(int32_t* cursor, int64_t n) {
  int32_t running = 0;
  for (int64_t g = 0; g < n; ++g) {
    const int32_t count = cursor[g];
    cursor[g] = running;
    running += count;
  }
}

// The number of tasks over n groups: the pool's capacity with `parallel`, else one.
int TaskCount(bool parallel, int64_t n) {
  if (!parallel || n <= 1) return 1;
  return static_cast<int>(std::clamp<int64_t>(arrow::GetCpuThreadPoolCapacity(), 1, n));
}

// Task t takes the groups [bounds[t], bounds[t + 1]): consecutive ranges holding about
// equal numbers of groups plus elements. start(g) is group g's first element, start(n) the
// end of the last group; start(g) + g rises strictly, so each bound is a binary search.
template <typename Start>
std::vector<int64_t> TaskBounds(int64_t n, int tasks, Start&& start) {
  std::vector<int64_t> bounds(static_cast<size_t>(tasks) + 1, n);
  bounds[0] = 0;
  const int64_t weight = static_cast<int64_t>(start(n)) + n;
  const int64_t share = weight / tasks, rest = weight % tasks;
  for (int t = 1; t < tasks; ++t) {
    const int64_t target = share * t + rest * t / tasks;
    int64_t lo = bounds[t - 1], hi = n;
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (static_cast<int64_t>(start(mid)) + mid < target) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    bounds[t] = lo;
  }
  return bounds;
}

// Aggregate: the slice's rows into the lists of its groups, null values as null elements.
template <typename T>
StateResult MakeList(const StepInput& in) {
  const Mappings& mappings = in.mappings;
  const int64_t n = in.num_groups;
  int64_t total = 0;
  for (const auto& mapping : mappings) {
    const int64_t length = mapping.values == nullptr ? 0 : mapping.values->length;
    if (length > kMaxListValues - total) return ListTooLong();
    if (length > 0) total += length;
  }
  std::vector<RowValidity> validity;
  validity.reserve(mappings.size());
  bool all_valid = true;
  for (const auto& mapping : mappings) {
    ARROW_RETURN_NOT_OK(CheckValues(mapping.values, TypeIdOf<T>(), sizeof(T)));
    ARROW_RETURN_NOT_OK(CheckIds(mapping.grouper, mapping.values->length));
    validity.push_back(ValidityOf(*mapping.values));
    all_valid &= validity.back().kind == RowValidity::kAllValid;
  }

  NumericListBuilder<T> builder(n, total, all_valid);
  ARROW_RETURN_NOT_OK(builder.Init());
  int32_t* cursor = builder.offsets() + 1;
  T* elements = builder.values();
  uint8_t* bits = all_valid ? nullptr : builder.validity();

  for (const auto& mapping : mappings) {
    ARROW_RETURN_NOT_OK(VisitGroups(mapping.grouper, in.dropna, n,
                                    AllRows(mapping.values->length),
                                    [cursor](int64_t g, int64_t) { ++cursor[g]; }));
  }
  CountsToStarts(cursor, n);
  for (size_t k = 0; k < mappings.size(); ++k) {
    const arrow::ArrayData& data = *mappings[k].values;
    const T* values = data.GetValues<T>(1);
    const RowValidity& rows = validity[k];
    const auto place = [&](auto&& element) {
      return VisitGroups(mappings[k].grouper, in.dropna, n, AllRows(data.length),
                         [&](int64_t g, int64_t i) { element(cursor[g]++, i); });
    };
    // Null slots hold 0, never stale memory.
    if (all_valid) {
      ARROW_RETURN_NOT_OK(place([&](int32_t s, int64_t i) { elements[s] = values[i]; }));
    } else if (rows.kind == RowValidity::kAllValid) {
      ARROW_RETURN_NOT_OK(place([&](int32_t s, int64_t i) {
        elements[s] = values[i];
        bit_util::SetBit(bits, s);
      }));
    } else if (rows.kind == RowValidity::kAllNull) {
      ARROW_RETURN_NOT_OK(place([&](int32_t s, int64_t) { elements[s] = T{}; }));
    } else {
      ARROW_RETURN_NOT_OK(place([&](int32_t s, int64_t i) {
        const bool valid = bit_util::GetBit(rows.bitmap, rows.offset + i);
        elements[s] = valid ? values[i] : T{};
        if (valid) bit_util::SetBit(bits, s);
      }));
    }
  }
  return builder.Finish();
}

// A list state of T: offset 0, one child of T, offsets ascending from 0 and inside the
// child. Answers the offsets; the child's buffers are checked by CheckListElements.
template <typename T>
arrow::Result<const int32_t*> CheckListOffsets(const std::shared_ptr<arrow::ArrayData>& state) {
  const auto type_id = TypeIdOf<T>();
  const bool shaped = state != nullptr && state->type->id() == type_id &&
                      state->offset == 0 && state->length >= 0 &&
                      state->length <= kMaxGroups && state->child_data.size() == 1 &&
                      state->child_data[0] != nullptr &&
                      state->child_data[0]->type->id() == type_id &&
                      state->child_data[0]->offset == 0 &&
                      state->child_data[0]->length <= kMaxListValues &&
                      BufferHolds(*state, 1, (state->length + 1) * 4);
  if (!shaped) {
    return arrow::Status::Invalid("group-by kernel: not a list state of ",
                                  arrow::internal::ToString(type_id));
  }
  const int32_t* offsets = state->GetValues<int32_t>(1);
  bool ordered = offsets[0] == 0 && offsets[state->length] <= state->child_data[0]->length;
  for (int64_t g = 0; g < state->length; ++g) ordered &= offsets[g] <= offsets[g + 1];
  if (!ordered) return arrow::Status::Invalid("group-by kernel: bad list offsets");
  return offsets;
}

template <typename T>
arrow::Status CheckListElements(const arrow::ArrayData& state) {
  return CheckValues(state.child_data[0], TypeIdOf<T>(), sizeof(T));
}

// The validity bitmap of a state's elements, or null when every element is valid.
const uint8_t* ElementBits(const arrow::ArrayData& state) {
  const arrow::ArrayData& elements = *state.child_data[0];
  if (elements.buffers.empty() || elements.buffers[0] == nullptr) return nullptr;
  return elements.buffers[0]->data();
}

// Merge: the slices' lists concatenated per global group in slice order, so every list
// keeps the row order of the whole column.
template <typename T>
StateResult MergeList(const StepInput& in) {
  const Mappings& mappings = in.mappings;
  const int64_t n = in.num_groups;
  const size_t slices = mappings.size();
  std::vector<const int32_t*> src_offsets(slices);
  std::vector<const T*> src_values(slices);
  int64_t total = 0;
  for (size_t s = 0; s < slices; ++s) {
    ARROW_ASSIGN_OR_RAISE(src_offsets[s], CheckListOffsets<T>(mappings[s].values));
    const int64_t owned = src_offsets[s][mappings[s].values->length];
    if (owned > kMaxListValues - total) return ListTooLong();
    total += owned;
  }
  bool all_valid = true;
  // Per slice, the global group of each of its groups, resolved once.
  std::vector<std::shared_ptr<arrow::Buffer>> globals(slices);
  for (size_t s = 0; s < slices; ++s) {
    const arrow::ArrayData& state = *mappings[s].values;
    ARROW_RETURN_NOT_OK(CheckListElements<T>(state));
    ARROW_RETURN_NOT_OK(CheckIds(mappings[s].grouper, state.length));
    src_values[s] = state.child_data[0]->GetValues<T>(1);
    all_valid &= ElementBits(state) == nullptr;
    ARROW_ASSIGN_OR_RAISE(globals[s], arrow::AllocateBuffer(state.length * 8, EngineMemoryPool()));
    int64_t* global = MutableValues<int64_t>(globals[s]);
    ARROW_RETURN_NOT_OK(VisitGroups(mappings[s].grouper, false, n, AllRows(state.length),
                                    [global](int64_t g, int64_t j) { global[j] = g; }));
  }

  NumericListBuilder<T> builder(n, total, all_valid);
  ARROW_RETURN_NOT_OK(builder.Init());
  int32_t* offsets = builder.offsets();
  int32_t* cursor = offsets + 1;
  T* elements = builder.values();
  // Each slice's groups with their global group and element run, in slice order.
  const auto for_each_run = [&](auto&& fn) {
    for (size_t s = 0; s < slices; ++s) {
      const int64_t* global = MutableValues<int64_t>(globals[s]);
      const int32_t* src = src_offsets[s];
      for (int64_t j = 0; j < mappings[s].values->length; ++j) {
        fn(s, global[j], src[j], src[j + 1] - src[j]);
      }
    }
  };
  for_each_run([cursor](size_t, int64_t g, int32_t, int32_t len) { cursor[g] += len; });
  CountsToStarts(cursor, n);

  // Copy tasks over disjoint ranges of global groups: each writes only its groups'
  // cursors and element slots.
  const int tasks = TaskCount(in.options.parallel, n);
  const auto bounds =
      TaskBounds(n, tasks, [&](int64_t g) { return g < n ? cursor[g] : total; });
  ARROW_RETURN_NOT_OK(OptionalParallelFor(in.options.parallel, tasks, [&](int t) {
    const int64_t lo = bounds[t], hi = bounds[t + 1];
    if (lo >= hi) return arrow::Status::OK();
    for_each_run([&](size_t s, int64_t g, int32_t start, int32_t len) {
      if (g < lo || g >= hi) return;
      if (len > 0) {
        std::memcpy(elements + cursor[g], src_values[s] + start,
                    static_cast<size_t>(len) * sizeof(T));
      }
      cursor[g] += len;
    });
    return arrow::Status::OK();
  }));

  // Validity on this thread alone, after every copy: neighbouring ranges share bytes. The
  // cursors go back to the groups' starts first.
  if (!all_valid) {
    uint8_t* bits = builder.validity();
    for (int64_t g = n; g >= 1; --g) offsets[g] = offsets[g - 1];
    for_each_run([&](size_t s, int64_t g, int32_t start, int32_t len) {
      if (len == 0) return;
      const uint8_t* src = ElementBits(*mappings[s].values);
      if (src != nullptr) {
        arrow::internal::CopyBitmap(src, start, len, bits, cursor[g]);
      } else {
        bit_util::SetBitsTo(bits, cursor[g], len, true);
      }
      cursor[g] += len;
    });
  }
  return builder.Finish();
}

// The list array of a list state; its elements end with the last group's list.
template <typename T>
StateResult FinalizeList(const std::shared_ptr<arrow::ArrayData>& state,
                         const GroupByAggregateOptions&) {
  ARROW_ASSIGN_OR_RAISE(const int32_t* offsets, CheckListOffsets<T>(state));
  ARROW_RETURN_NOT_OK(CheckListElements<T>(*state));
  auto elements = state->child_data[0]->Copy();
  elements->length = offsets[state->length];
  elements->null_count = ElementBits(*state) == nullptr ? 0 : arrow::kUnknownNullCount;
  return arrow::ArrayData::Make(arrow::list(state->type), state->length,
                                {nullptr, state->buffers[1]}, {std::move(elements)}, 0);
}

// fn(t, g, values) for every group g of a checked list state, values its non-missing
// elements (nulls and NaN left out) in list order, g ascending within each task t.
template <typename T, typename Fn>
arrow::Status ForEachGroupValues(const arrow::ArrayData& state, const int32_t* offsets,
                                 bool parallel, int tasks, Fn&& fn) {
  const int64_t n = state.length;
  const T* values = state.child_data[0]->GetValues<T>(1);
  const uint8_t* bits = ElementBits(state);
  const auto bounds = TaskBounds(n, tasks, [offsets](int64_t g) { return offsets[g]; });
  return OptionalParallelFor(parallel, tasks, [&](int t) {
    std::vector<T> scratch;  // reused by every group of the task
    for (int64_t g = bounds[t]; g < bounds[t + 1]; ++g) {
      if constexpr (std::is_integral_v<T>) {
        if (bits == nullptr) {
          scratch.assign(values + offsets[g], values + offsets[g + 1]);
          fn(t, g, scratch);
          continue;
        }
      }
      scratch.clear();
      for (int32_t e = offsets[g]; e < offsets[g + 1]; ++e) {
        if (bits != nullptr && !bit_util::GetBit(bits, e)) continue;
        if (IsNaN(values[e])) continue;
        scratch.push_back(values[e]);
      }
      fn(t, g, scratch);
    }
    return arrow::Status::OK();
  });
}

// The k-th smallest of n values, reordering them: pandas' selection (Wirth's), so that of equal
// values (-0.0 and 0.0) the one pandas picks is picked.
template <typename T>
T KthSmallest(T* a, int64_t k, int64_t n) {
  int64_t left = 0;
  int64_t right = n - 1;
  while (left < right) {
    const T x = a[k];
    int64_t i = left;
    int64_t j = right;
    while (true) {
      while (a[i] < x) ++i;
      while (x < a[j]) --j;
      if (i <= j) {
        std::swap(a[i], a[j]);
        ++i;
        --j;
      }
      if (i > j) break;
    }
    if (j < k) left = i;
    if (k < i) right = j;
  }
  return a[k];
}

// The median of k >= 1 values, reordering them: the middle one, or the mean of the two
// middle ones. Floats are selected in the values' order as pandas selects them (of -0.0 and 0.0
// the same one); integers, whose equal values are alike, by the library's selection. NaN is
// never among them.
template <typename T>
double MedianOf(std::vector<T>& v) {
  const auto n = static_cast<int64_t>(v.size());
  const auto kth = [&](int64_t k) {
    if constexpr (std::is_floating_point_v<T>) {
      return static_cast<double>(KthSmallest(v.data(), k, n));
    } else {
      std::nth_element(v.begin(), v.begin() + k, v.end());
      return static_cast<double>(v[static_cast<size_t>(k)]);
    }
  };
  if (n % 2 == 1) return kth(n / 2);
  const double upper = kth(n / 2);
  if constexpr (std::is_floating_point_v<T>) {
    return (upper + kth(n / 2 - 1)) / 2;
  } else {
    // The lower middle: the largest of the values below the upper one.
    return (upper + static_cast<double>(*std::max_element(v.begin(), v.begin() + n / 2))) / 2;
  }
}

// The exact median of each group, float64; null for a group without a value.
template <typename T>
StateResult FinalizeMedian(const std::shared_ptr<arrow::ArrayData>& state,
                           const GroupByAggregateOptions& options) {
  ARROW_ASSIGN_OR_RAISE(const int32_t* offsets, CheckListOffsets<T>(state));
  ARROW_RETURN_NOT_OK(CheckListElements<T>(*state));
  const int64_t n = state->length;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> medians,
                        arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(double)), EngineMemoryPool()));
  double* out = MutableValues<double>(medians);
  const int tasks = TaskCount(options.parallel, n);
  // The null groups of each task, set into one bitmap after all tasks.
  std::vector<std::vector<int64_t>> nulls(static_cast<size_t>(tasks));
  ARROW_RETURN_NOT_OK(ForEachGroupValues<T>(
      *state, offsets, options.parallel, tasks, [&](int t, int64_t g, std::vector<T>& v) {
        if (v.empty()) {
          out[g] = 0.0;
          nulls[t].push_back(g);
        } else {
          out[g] = MedianOf(v);
        }
      }));
  int64_t null_count = 0;
  for (const auto& list : nulls) null_count += static_cast<int64_t>(list.size());
  std::shared_ptr<arrow::Buffer> valid;
  if (null_count > 0) {
    ARROW_ASSIGN_OR_RAISE(valid, arrow::AllocateBitmap(n, EngineMemoryPool()));
    bit_util::SetBitsTo(valid->mutable_data(), 0, n, true);
    for (const auto& list : nulls) {
      for (const int64_t g : list) bit_util::ClearBit(valid->mutable_data(), g);
    }
  }
  return arrow::ArrayData::Make(arrow::float64(), n, {valid, medians}, null_count);
}

// The number of distinct non-missing values of each group, int64; 0 for a group without
// one. -0.0 and 0.0 are one value.
template <typename T>
StateResult FinalizeNunique(const std::shared_ptr<arrow::ArrayData>& state,
                            const GroupByAggregateOptions& options) {
  ARROW_ASSIGN_OR_RAISE(const int32_t* offsets, CheckListOffsets<T>(state));
  ARROW_RETURN_NOT_OK(CheckListElements<T>(*state));
  const int64_t n = state->length;
  NumericGroupBuilder<int64_t> builder(n, true);
  ARROW_RETURN_NOT_OK(builder.Init());
  int64_t* out = builder.values();
  ARROW_RETURN_NOT_OK(ForEachGroupValues<T>(
      *state, offsets, options.parallel, TaskCount(options.parallel, n),
      [out](int, int64_t g, std::vector<T>& v) {
        if (v.size() <= 1) {
          out[g] = static_cast<int64_t>(v.size());
          return;
        }
        std::sort(v.begin(), v.end());
        int64_t distinct = 1;
        for (size_t i = 1; i < v.size(); ++i) distinct += v[i - 1] < v[i];
        out[g] = distinct;
      }));
  return builder.Finish();
}

// A kernel over the list state of T: the list aggregate and merge, then `finalize`.
template <typename T>
void AddLists(KernelRegistry& registry, const std::shared_ptr<arrow::DataType>& type,
              const std::string& name, FinalizeStep finalize) {
  registry.Add(name, type, MakeList<T>, MergeList<T>, std::move(finalize));
}

}  // namespace

void AddListKernels(KernelRegistry& r) {
  // list, median and count distinct share the list state; boolean medians arrive cast to
  // int32.
  AddLists<int32_t>(r, arrow::int32(), "hash_list", FinalizeList<int32_t>);
  AddLists<int64_t>(r, arrow::int64(), "hash_list", FinalizeList<int64_t>);
  AddLists<float>(r, arrow::float32(), "hash_list", FinalizeList<float>);
  AddLists<double>(r, arrow::float64(), "hash_list", FinalizeList<double>);
  AddLists<int32_t>(r, arrow::int32(), "hash_approximate_median", FinalizeMedian<int32_t>);
  AddLists<int64_t>(r, arrow::int64(), "hash_approximate_median", FinalizeMedian<int64_t>);
  AddLists<int32_t>(r, arrow::boolean(), "hash_approximate_median", FinalizeMedian<int32_t>);
  AddLists<float>(r, arrow::float32(), "hash_approximate_median", FinalizeMedian<float>);
  AddLists<double>(r, arrow::float64(), "hash_approximate_median", FinalizeMedian<double>);
  AddLists<int32_t>(r, arrow::int32(), "hash_count_distinct", FinalizeNunique<int32_t>);
  AddLists<int64_t>(r, arrow::int64(), "hash_count_distinct", FinalizeNunique<int64_t>);
  AddLists<float>(r, arrow::float32(), "hash_count_distinct", FinalizeNunique<float>);
  AddLists<double>(r, arrow::float64(), "hash_count_distinct", FinalizeNunique<double>);
}

}  // namespace zuna::internal::group_kernels
