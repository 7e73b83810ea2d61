// What the steps of the group-by kernels share: the step and its input, the checks made
// once per mapping, the walks over a mapping's rows and groups, the numeric state builder,
// the float sums, and the registry that every kernel family adds itself to.
//
// Compiled with -ffp-contract=off: the compensated sums and the variance merge rely on the
// exact order of their operations, with no multiply-add fused behind their back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <arrow/buffer.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_block_counter.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/nan.h"
#include "zuna/src/zuna/groupby/float_sum.h"
#include "zuna/src/zuna/groupby/groupby_kernels.h"

namespace zuna::internal::group_kernels {

namespace bit_util = arrow::bit_util;
using StateResult = arrow::Result<std::shared_ptr<arrow::ArrayData>>;
using Mappings = std::vector<ArrayMapping>;

// Room for one long double per group never overflows a byte count.
constexpr int64_t kMaxGroups = std::numeric_limits<int64_t>::max() / 16;

arrow::Result<int64_t> CheckedGroupCount(uint64_t num_groups);

// The group count of an aggregate step: that of the first mapping's grouper.
arrow::Result<int64_t> AggregateGroupCount(const Mappings& mappings);

// What every aggregate and merge step works on: its mappings, the checked number of groups
// of the state it makes, the step's dropna (see the header), the aggregate's function
// options (none in a merge step) and the call's options.
struct StepInput {
  const Mappings& mappings;
  int64_t num_groups;
  bool dropna;
  const std::shared_ptr<arrow::compute::FunctionOptions>& function_options;
  const GroupByAggregateOptions& options;
};

// An aggregate or a merge step; the registry gives it the header's signature.
using Step = StateResult (*)(const StepInput& in);

template <typename T>
arrow::Result<std::shared_ptr<arrow::Buffer>> AllocateZeroed(int64_t n) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                        arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(T)), EngineMemoryPool()));
  if (n > 0) std::fill_n(reinterpret_cast<T*>(buffer->mutable_data()), n, T{});
  return buffer;
}

template <typename T>
T* MutableValues(const std::shared_ptr<arrow::Buffer>& buffer) {
  return reinterpret_cast<T*>(buffer->mutable_data());
}

bool BufferHolds(const arrow::ArrayData& data, size_t index, int64_t bytes);

// ---------------------------------------------------------------------------------------
// Checks made once per mapping, before its rows are walked.

arrow::Status CheckIds(const TargetGrouper& grouper, int64_t rows);

// The value column's type, offset, validity bitmap and, for `value_width` > 0, its value
// buffer.
arrow::Status CheckValues(const std::shared_ptr<arrow::ArrayData>& values,
                          arrow::Type::type type_id, int64_t value_width);

// A utf8 array's offsets: ascending and inside its data buffer.
arrow::Status CheckUtf8(const std::shared_ptr<arrow::ArrayData>& values);

// ---------------------------------------------------------------------------------------
// Row walkers: which rows of a mapping reach a kernel, and in which group.

// How an array's rows are valid, decided once per array.
struct RowValidity {
  enum Kind { kAllValid, kAllNull, kBitmap } kind;
  const uint8_t* bitmap = nullptr;
  int64_t offset = 0;
};

RowValidity ValidityOf(const arrow::ArrayData& data);

// fn(i) for the rows i in [0, length) whose bit in the validity is `want_valid`, ascending;
// blocks of 64 rows that are all in or all out cost one test.
template <bool want_valid, typename Fn>
void ForEachRow(const RowValidity& validity, int64_t length, Fn&& fn) {
  if (validity.kind != RowValidity::kBitmap) {
    if ((validity.kind == RowValidity::kAllValid) == want_valid) {
      for (int64_t i = 0; i < length; ++i) fn(i);
    }
    return;
  }
  arrow::internal::BitBlockCounter counter(validity.bitmap, validity.offset, length);
  for (int64_t pos = 0; pos < length;) {
    const auto block = counter.NextWord();
    if (want_valid ? block.AllSet() : block.NoneSet()) {
      for (int64_t i = pos; i < pos + block.length; ++i) fn(i);
    } else if (want_valid ? !block.NoneSet() : !block.AllSet()) {
      for (int64_t i = pos; i < pos + block.length; ++i) {
        if (bit_util::GetBit(validity.bitmap, validity.offset + i) == want_valid) fn(i);
      }
    }
    pos += block.length;
  }
}

// The rows [0, length) in order, whatever their validity.
inline auto AllRows(int64_t length) {
  return [length](auto&& fn) {
    for (int64_t i = 0; i < length; ++i) fn(i);
  };
}

enum class NullKeyRule { kNone, kDrop, kLast };

// How many rows ahead a walk over rows asks for its ids and values: its work per row leaves
// too few loads in flight for the hardware to stream them in time.
constexpr int64_t kRowsAhead = 1024;

// Asks for the entry `kRowsAhead` after `row` once per cache line of rows; the address may lie
// past the array's end, as it is only a hint.
template <typename T>
void PrefetchAhead(const T* row, int64_t i) {
  if (i % 8 == 0) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(row) +
                                                     static_cast<uintptr_t>(kRowsAhead) * sizeof(T)));
  }
}

// visit(g, i) for each row i that `rows` yields and that belongs to a group g. Answers false
// when some id names no group of the state. The null-key rule is read only for an id outside
// [0, state_groups), so that every rule shares one loop whose rows of valid ids test nothing
// more than the bounds.
template <typename IdT, typename Rows, typename Visit>
bool VisitGroupsOf(const IdT* ids, NullKeyRule rule, int64_t grouper_groups, uint64_t state_groups,
                   Rows& rows, Visit& visit) {
  bool in_range = true;
  rows([&](int64_t i) {
    PrefetchAhead(ids + i, i);
    int64_t g = ids[i];
    if (ARROW_PREDICT_FALSE(static_cast<uint64_t>(g) >= state_groups)) {
      if (g < 0 && rule == NullKeyRule::kDrop) return;
      if (g < 0 && rule == NullKeyRule::kLast) g += grouper_groups;
      if (g < 0 || static_cast<uint64_t>(g) >= state_groups) {
        in_range = false;
        return;
      }
    }
    visit(g, i);
  });
  return in_range;
}

// The id width and the null-key rule chosen once per mapping, then the rows walked.
template <typename Rows, typename Visit>
arrow::Status VisitGroups(const TargetGrouper& grouper, bool dropna, int64_t state_groups,
                          Rows&& rows, Visit&& visit) {
  const NullKeyRule rule = !grouper.has_null ? NullKeyRule::kNone : dropna ? NullKeyRule::kDrop : NullKeyRule::kLast;
  const auto groups = static_cast<uint64_t>(state_groups);
  const bool in_range =
      grouper.ids->type->id() == arrow::Type::INT64
          ? VisitGroupsOf(grouper.ids->GetValues<int64_t>(1), rule, grouper.num_groups, groups, rows, visit)
          : VisitGroupsOf(grouper.ids->GetValues<int32_t>(1), rule, grouper.num_groups, groups, rows, visit);
  if (!in_range) {
    return arrow::Status::Invalid("group-by kernel: a group id lies outside the ",
                                  state_groups, " groups");
  }
  return arrow::Status::OK();
}

// The Arrow type of a kernel's element type; std::string_view stands for utf8.
template <typename T>
constexpr arrow::Type::type TypeIdOf() {
  if constexpr (std::is_same_v<T, std::string_view>) {
    return arrow::Type::STRING;
  } else {
    return arrow::CTypeTraits<T>::ArrowType::type_id;
  }
}

// visit(g, value) for every non-null value of a numeric mapping, in row order. Aggregate
// steps skip NaN (missing data); merge steps keep it, since a NaN in a state is a result.
template <typename T, bool kSkipNaN, typename Visit>
arrow::Status VisitValues(const ArrayMapping& mapping, bool dropna, int64_t state_groups,
                          Visit&& visit) {
  ARROW_RETURN_NOT_OK(CheckValues(mapping.values, TypeIdOf<T>(), sizeof(T)));
  const arrow::ArrayData& data = *mapping.values;
  ARROW_RETURN_NOT_OK(CheckIds(mapping.grouper, data.length));
  if (data.length == 0) return arrow::Status::OK();
  const T* values = data.GetValues<T>(1);
  const RowValidity validity = ValidityOf(data);
  return VisitGroups(
      mapping.grouper, dropna, state_groups,
      [&](auto&& fn) { ForEachRow<true>(validity, data.length, fn); },
      [&](int64_t g, int64_t i) {
        PrefetchAhead(values + i, i);
        const T value = values[i];
        if constexpr (kSkipNaN) {
          if (IsNaN(value)) return;
        }
        visit(g, value);
      });
}

// visit(g, view) for every non-null string of a utf8 mapping, in row order.
template <typename Visit>
arrow::Status VisitStrings(const ArrayMapping& mapping, bool dropna, int64_t state_groups,
                           Visit&& visit) {
  ARROW_RETURN_NOT_OK(CheckUtf8(mapping.values));
  const arrow::ArrayData& data = *mapping.values;
  ARROW_RETURN_NOT_OK(CheckIds(mapping.grouper, data.length));
  if (data.length == 0) return arrow::Status::OK();
  const int32_t* offsets = data.GetValues<int32_t>(1);
  const char* bytes = data.buffers.size() > 2 && data.buffers[2] != nullptr
                          ? reinterpret_cast<const char*>(data.buffers[2]->data())
                          : "";
  const RowValidity validity = ValidityOf(data);
  return VisitGroups(
      mapping.grouper, dropna, state_groups,
      [&](auto&& fn) { ForEachRow<true>(validity, data.length, fn); },
      [&](int64_t g, int64_t i) {
        visit(g, std::string_view(bytes + offsets[i],
                                  static_cast<size_t>(offsets[i + 1] - offsets[i])));
      });
}

// ---------------------------------------------------------------------------------------
// State builders: every buffer sized once for n groups; value slots are not cleared.

template <typename T>
class NumericGroupBuilder {
 public:
  NumericGroupBuilder(int64_t num_groups, bool all_valid)
      : num_groups_(num_groups), all_valid_(all_valid) {}

  arrow::Status Init() {
    ARROW_ASSIGN_OR_RAISE(values_, arrow::AllocateBuffer(num_groups_ * sizeof(T), EngineMemoryPool()));
    if (!all_valid_) {
      ARROW_ASSIGN_OR_RAISE(validity_, arrow::AllocateEmptyBitmap(num_groups_, EngineMemoryPool()));
    }
    return arrow::Status::OK();
  }

  T* values() { return MutableValues<T>(values_); }
  uint8_t* validity() { return validity_->mutable_data(); }

  StateResult Finish() { return Make({validity_, values_}); }

 protected:
  StateResult Make(std::vector<std::shared_ptr<arrow::Buffer>> buffers) {
    return arrow::ArrayData::Make(arrow::CTypeTraits<T>::type_singleton(), num_groups_,
                                  std::move(buffers),
                                  all_valid_ ? 0 : arrow::kUnknownNullCount);
  }

  int64_t num_groups_;
  bool all_valid_;
  std::shared_ptr<arrow::Buffer> values_;
  std::shared_ptr<arrow::Buffer> validity_;
};

// ---------------------------------------------------------------------------------------
// Summation of floats, as pandas sums.

enum class SumMethod { kPlain, kCompensated, kLongDouble, kRowOrder };

SumMethod SumMethodOf(int32_t sum_mode);

// One group's float sum by a method: compensated carries the exact error of its additions
// (float_sum.h), row order takes pandas' step value by value (its compensation is no error to
// add: pandas' answer is the sum alone), the others none.
template <SumMethod kMethod>
struct SumCell;

template <>
struct SumCell<SumMethod::kCompensated> {
  FloatSum sum;
  void Add(double x) { sum.Add(x); }
  void Merge(double s, double e) { sum.Merge({s, e}); }
  double Sum() const { return sum.sum; }
  double Error() const { return sum.error; }
};

template <>
struct SumCell<SumMethod::kPlain> {
  double sum = 0;
  void Add(double x) { sum = sum + x; }
  void Merge(double s, double) { sum = sum + s; }
  double Sum() const { return sum; }
  double Error() const { return 0; }
};

template <>
struct SumCell<SumMethod::kRowOrder> {
  double sum = 0;
  double compensation = 0;
  void Add(double x) { AddCompensated(x, sum, compensation); }
  void Merge(double s, double) { Add(s); }
  double Sum() const { return sum; }
  double Error() const { return 0; }
};

template <>
struct SumCell<SumMethod::kLongDouble> {
  long double sum = 0;
  void Add(double x) { sum = static_cast<long double>(x) + sum; }
  void Merge(double s, double) { Add(s); }
  double Sum() const { return static_cast<double>(sum); }
  double Error() const { return 0; }
};

// A SumCell with its group's count of values beside it, so that a row at random touches one
// place in memory for both.
template <typename Cell>
struct CountedCell : Cell {
  int64_t count = 0;
};

// Runs feed(cells) over n zeroed SumCells of `method` (chosen once per call), CountedCells
// with kCounted, then writes each group's sum and error, and with kCounted its count. feed
// returns an arrow::Status.
template <bool kCounted, typename Feed>
arrow::Status SumCellsInto(SumMethod method, int64_t n, double* sums, double* errors, int64_t* counts, Feed&& feed) {
  const auto run = [&](auto tag) -> arrow::Status {
    using Sum = SumCell<decltype(tag)::value>;
    using Cell = std::conditional_t<kCounted, CountedCell<Sum>, Sum>;
    ARROW_ASSIGN_OR_RAISE(auto buffer, AllocateZeroed<Cell>(n));
    Cell* cells = MutableValues<Cell>(buffer);
    ARROW_RETURN_NOT_OK(feed(cells));
    for (int64_t g = 0; g < n; ++g) {
      sums[g] = cells[g].Sum();
      errors[g] = cells[g].Error();
      if constexpr (kCounted) counts[g] = cells[g].count;
    }
    return arrow::Status::OK();
  };
  switch (method) {
    case SumMethod::kPlain:
      return run(std::integral_constant<SumMethod, SumMethod::kPlain>{});
    case SumMethod::kLongDouble:
      return run(std::integral_constant<SumMethod, SumMethod::kLongDouble>{});
    case SumMethod::kRowOrder:
      return run(std::integral_constant<SumMethod, SumMethod::kRowOrder>{});
    case SumMethod::kCompensated:
      break;
  }
  return run(std::integral_constant<SumMethod, SumMethod::kCompensated>{});
}

template <typename Feed>
arrow::Status SumInto(SumMethod method, int64_t n, double* sums, double* errors, Feed&& feed) {
  return SumCellsInto<false>(method, n, sums, errors, nullptr, std::forward<Feed>(feed));
}

template <typename Feed>
arrow::Status CountedSumInto(SumMethod method, int64_t n, double* sums, double* errors, int64_t* counts,
                             Feed&& feed) {
  return SumCellsInto<true>(method, n, sums, errors, counts, std::forward<Feed>(feed));
}

// A float state of `buffers` buffers (the first a bitmap, then 8-byte entries) of type
// `type_id`.
arrow::Status CheckState(const std::shared_ptr<arrow::ArrayData>& state, arrow::Type::type type_id,
                         size_t buffers);

// visit(g, k) for every valid entry k of a checked state, g its global group.
template <typename Visit>
arrow::Status VisitStateEntries(const ArrayMapping& mapping, int64_t n, Visit&& visit) {
  const arrow::ArrayData& data = *mapping.values;
  ARROW_RETURN_NOT_OK(CheckIds(mapping.grouper, data.length));
  if (data.length == 0) return arrow::Status::OK();
  const RowValidity validity = ValidityOf(data);
  return VisitGroups(
      mapping.grouper, false, n,
      [&](auto&& fn) { ForEachRow<true>(validity, data.length, fn); }, visit);
}

// ---------------------------------------------------------------------------------------
// Narrow values on wide kernels.

// The mappings with their `narrow` values (int8 or int32, or float) converted to `wide` (int64,
// or double), each into an array of its own at offset 0 with the same validity; the ids stay.
// A value of another type than `narrow` is Invalid, as the narrow kernel's own check words it.
arrow::Result<Mappings> WidenedMappings(const Mappings& mappings, arrow::Type::type narrow,
                                        arrow::Type::type wide);

// A step over narrow values through the wide type's step, for kernels whose every value enters
// as its wide value (a sum in int64, a moment in double): their states and answers are the wide
// step's exactly.
template <Step kWide, arrow::Type::type kNarrow, arrow::Type::type kWideType>
StateResult WidenedStep(const StepInput& in) {
  ARROW_ASSIGN_OR_RAISE(const Mappings widened, WidenedMappings(in.mappings, kNarrow, kWideType));
  return kWide({widened, in.num_groups, in.dropna, in.function_options, in.options});
}

// ---------------------------------------------------------------------------------------
// The registry.

// The header's steps around a Step: the group count checked, the step's dropna chosen.
AggregateStep AsAggregateStep(Step step);

MergeStep AsMergeStep(Step step);

struct KernelRegistry {
  void Add(const std::string& name, const std::shared_ptr<arrow::DataType>& type,
           Step aggregate, Step merge, FinalizeStep finalize) {
    kernels[name][type->id()] = std::make_shared<GroupByKernel>(
        AsAggregateStep(aggregate), AsMergeStep(merge), std::move(finalize));
  }

  std::map<std::string, std::map<arrow::Type::type, std::shared_ptr<GroupByKernel>>> kernels;
};

// Each kernel family adds its kernels, by hash-aggregate name and value type.
void AddPickKernels(KernelRegistry& registry);
void AddSumKernels(KernelRegistry& registry);
void AddMomentKernels(KernelRegistry& registry);
void AddListKernels(KernelRegistry& registry);
// Sums, means and variances in pandas' steps in row order: float32 ones in float32 steps, added
// last, in place of the others; float64 means and deviations under names of their own
// ("hash_mean_in_row_order", "hash_stddev_in_row_order", "hash_variance_in_row_order").
void AddRowOrderKernels(KernelRegistry& registry);

}  // namespace zuna::internal::group_kernels
