// Compiled with -ffp-contract=off: the compensated sums and the variance merge rely on the
// exact order of their operations, with no multiply-add fused behind their back.
#include "zuna/src/zuna/groupby/groupby_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <type_traits>

#include <arrow/buffer.h>
#include <arrow/compute/api_scalar.h>
#include <arrow/compute/cast.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_block_counter.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/nan.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/groupby/float_sum.h"

namespace zuna::internal {
namespace {

namespace bit_util = arrow::bit_util;
using StateResult = arrow::Result<std::shared_ptr<arrow::ArrayData>>;
using Mappings = std::vector<ArrayMapping>;

// Room for one long double per group never overflows a byte count.
constexpr int64_t kMaxGroups = std::numeric_limits<int64_t>::max() / 16;

arrow::Result<int64_t> CheckedGroupCount(uint64_t num_groups) {
  if (num_groups > static_cast<uint64_t>(kMaxGroups)) {
    return arrow::Status::Invalid("group-by kernel: number of groups out of range: ",
                                  num_groups);
  }
  return static_cast<int64_t>(num_groups);
}

// The group count of an aggregate step: that of the first mapping's grouper.
arrow::Result<int64_t> AggregateGroupCount(const Mappings& mappings) {
  if (mappings.empty()) {
    return arrow::Status::Invalid("group-by kernel: an aggregate step needs a value chunk");
  }
  if (mappings.front().grouper.num_groups < 0) {
    return arrow::Status::Invalid("group-by kernel: number of groups out of range: ",
                                  mappings.front().grouper.num_groups);
  }
  return CheckedGroupCount(static_cast<uint64_t>(mappings.front().grouper.num_groups));
}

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

bool BufferHolds(const arrow::ArrayData& data, size_t index, int64_t bytes) {
  return data.buffers.size() > index && data.buffers[index] != nullptr &&
         data.buffers[index]->size() >= bytes;
}

// ---------------------------------------------------------------------------------------
// Checks made once per mapping, before its rows are walked.

arrow::Status CheckIds(const TargetGrouper& grouper, int64_t rows) {
  if (grouper.ids == nullptr) {
    return arrow::Status::Invalid("group-by kernel: a mapping has no group ids");
  }
  const arrow::ArrayData& ids = *grouper.ids;
  const auto id = ids.type->id();
  if (id != arrow::Type::INT32 && id != arrow::Type::INT64) {
    return arrow::Status::Invalid("group-by kernel: group ids must be int32 or int64, got ",
                                  ids.type->ToString());
  }
  const int64_t width = id == arrow::Type::INT64 ? 8 : 4;
  if (ids.length < rows || ids.offset < 0 ||
      (rows > 0 && !BufferHolds(ids, 1, (ids.offset + rows) * width))) {
    return arrow::Status::Invalid("group-by kernel: the group ids cover fewer rows (",
                                  ids.length, ") than their values (", rows, ")");
  }
  return arrow::Status::OK();
}

// The value column's type, offset, validity bitmap and, for `value_width` > 0, its value
// buffer.
arrow::Status CheckValues(const std::shared_ptr<arrow::ArrayData>& values,
                          arrow::Type::type type_id, int64_t value_width) {
  if (values == nullptr) {
    return arrow::Status::Invalid("group-by kernel: a mapping has no values");
  }
  const arrow::ArrayData& data = *values;
  if (data.type->id() != type_id) {
    return arrow::Status::Invalid("group-by kernel: values of type ", data.type->ToString(),
                                  " given to the ", arrow::internal::ToString(type_id),
                                  " kernel");
  }
  if (data.offset < 0 || data.length < 0) {
    return arrow::Status::Invalid("group-by kernel: bad value slice");
  }
  if (data.length == 0) return arrow::Status::OK();
  const int64_t end = data.offset + data.length;
  if (!data.buffers.empty() && data.buffers[0] != nullptr &&
      data.buffers[0]->size() < bit_util::BytesForBits(end)) {
    return arrow::Status::Invalid("group-by kernel: validity bitmap shorter than its values");
  }
  if (value_width > 0 && !BufferHolds(data, 1, end * value_width)) {
    return arrow::Status::Invalid("group-by kernel: value buffer shorter than its values");
  }
  return arrow::Status::OK();
}

// A utf8 array's offsets: ascending and inside its data buffer.
arrow::Status CheckUtf8(const std::shared_ptr<arrow::ArrayData>& values) {
  ARROW_RETURN_NOT_OK(CheckValues(values, arrow::Type::STRING, 0));
  const arrow::ArrayData& data = *values;
  if (data.length == 0) return arrow::Status::OK();
  if (!BufferHolds(data, 1, (data.offset + data.length + 1) * 4)) {
    return arrow::Status::Invalid("group-by kernel: string offsets shorter than their values");
  }
  const int32_t* offsets = data.GetValues<int32_t>(1);
  const int64_t bytes =
      data.buffers.size() > 2 && data.buffers[2] != nullptr ? data.buffers[2]->size() : 0;
  bool ordered = offsets[0] >= 0 && offsets[data.length] <= bytes;
  for (int64_t i = 0; i < data.length; ++i) ordered &= offsets[i] <= offsets[i + 1];
  if (!ordered) return arrow::Status::Invalid("group-by kernel: bad string offsets");
  return arrow::Status::OK();
}

// ---------------------------------------------------------------------------------------
// Row walkers: which rows of a mapping reach a kernel, and in which group.

// How an array's rows are valid, decided once per array.
struct RowValidity {
  enum Kind { kAllValid, kAllNull, kBitmap } kind;
  const uint8_t* bitmap = nullptr;
  int64_t offset = 0;
};

RowValidity ValidityOf(const arrow::ArrayData& data) {
  const int64_t nulls = data.GetNullCount();
  if (nulls <= 0) return {RowValidity::kAllValid};
  if (data.buffers.empty() || data.buffers[0] == nullptr) {
    return {nulls == data.length ? RowValidity::kAllNull : RowValidity::kAllValid};
  }
  return {RowValidity::kBitmap, data.buffers[0]->data(), data.offset};
}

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
auto AllRows(int64_t length) {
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
// when some id names no group of the state.
template <typename IdT, NullKeyRule kRule, typename Rows, typename Visit>
bool VisitGroupsOf(const IdT* ids, int64_t grouper_groups, uint64_t state_groups,
                   Rows& rows, Visit& visit) {
  bool in_range = true;
  rows([&](int64_t i) {
    PrefetchAhead(ids + i, i);
    int64_t g = ids[i];
    if constexpr (kRule == NullKeyRule::kDrop) {
      if (g < 0) return;
    } else if constexpr (kRule == NullKeyRule::kLast) {
      if (g < 0) g += grouper_groups;
    }
    if (ARROW_PREDICT_FALSE(static_cast<uint64_t>(g) >= state_groups)) {
      in_range = false;
      return;
    }
    visit(g, i);
  });
  return in_range;
}

// The id width and the null-key rule chosen once per mapping, then the rows walked.
template <typename Rows, typename Visit>
arrow::Status VisitGroups(const TargetGrouper& grouper, bool dropna, int64_t state_groups,
                          Rows&& rows, Visit&& visit) {
  const auto run = [&](auto id_tag) {
    using IdT = decltype(id_tag);
    const IdT* ids = grouper.ids->GetValues<IdT>(1);
    const auto groups = static_cast<uint64_t>(state_groups);
    if (!grouper.has_null) {
      return VisitGroupsOf<IdT, NullKeyRule::kNone>(ids, grouper.num_groups, groups, rows,
                                                    visit);
    }
    if (dropna) {
      return VisitGroupsOf<IdT, NullKeyRule::kDrop>(ids, grouper.num_groups, groups, rows,
                                                    visit);
    }
    return VisitGroupsOf<IdT, NullKeyRule::kLast>(ids, grouper.num_groups, groups, rows,
                                                  visit);
  };
  const bool in_range = grouper.ids->type->id() == arrow::Type::INT64 ? run(int64_t{})
                                                                       : run(int32_t{});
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

// The float sum state of values of type `type` (float or double): the buffers none, double
// sums, double errors (float_sum.h); every group valid.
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

  StateResult Finish() { return arrow::ArrayData::Make(type_, num_groups_, {nullptr, values_, errors_}, 0); }

 private:
  std::shared_ptr<arrow::DataType> type_;
  std::shared_ptr<arrow::Buffer> errors_;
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
// first, last, min, max: one reduction for the aggregate and the merge step.

enum class Pick { kFirst, kLast, kMin, kMax };

// Whether `value` takes the place of the group's `held` one; of equal values the earlier
// stays.
template <Pick kPick, typename T>
bool Replaces(const T& held, const T& value) {
  if constexpr (kPick == Pick::kFirst) {
    return false;
  } else if constexpr (kPick == Pick::kLast) {
    return true;
  } else if constexpr (kPick == Pick::kMin) {
    return value < held;
  } else {
    return held < value;
  }
}

// Both steps of a numeric first, last, min or max; the aggregate step skips NaN.
template <Pick kPick, typename T, bool kSkipNaN>
StateResult ReducePick(const StepInput& in) {
  const int64_t n = in.num_groups;
  NumericGroupBuilder<T> builder(n, false);
  ARROW_RETURN_NOT_OK(builder.Init());
  T* held = builder.values();
  uint8_t* valid = builder.validity();
  for (const auto& mapping : in.mappings) {
    ARROW_RETURN_NOT_OK((VisitValues<T, kSkipNaN>(mapping, in.dropna, n, [&](int64_t g, T value) {
      if (!bit_util::GetBit(valid, g)) {
        held[g] = value;
        bit_util::SetBit(valid, g);
      } else if (Replaces<kPick>(held[g], value)) {
        held[g] = value;
      }
    })));
  }
  return builder.Finish();
}

// One kept string per group: a view into a mapping's data buffer, alive while the caller
// holds the mappings.
struct StringView {
  const char* data;
  int64_t size;
};

// A utf8 array of the viewed strings, null where `valid` is clear.
StateResult BuildStrings(const StringView* views, const std::shared_ptr<arrow::Buffer>& valid,
                         int64_t n) {
  const uint8_t* bits = valid->data();
  int64_t total = 0;
  for (int64_t g = 0; g < n; ++g) {
    if (bit_util::GetBit(bits, g)) total += views[g].size;
  }
  if (total > std::numeric_limits<int32_t>::max()) {
    return arrow::Status::CapacityError("group-by kernel: string result of ", total,
                                        " bytes exceeds the utf8 limit");
  }
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> offsets_buffer,
                        arrow::AllocateBuffer((n + 1) * sizeof(int32_t), EngineMemoryPool()));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> data_buffer,
                        arrow::AllocateBuffer(total, EngineMemoryPool()));
  int32_t* offsets = MutableValues<int32_t>(offsets_buffer);
  uint8_t* out = data_buffer->mutable_data();
  int32_t pos = 0;
  offsets[0] = 0;
  for (int64_t g = 0; g < n; ++g) {
    if (bit_util::GetBit(bits, g) && views[g].size > 0) {
      std::memcpy(out + pos, views[g].data, static_cast<size_t>(views[g].size));
      pos += static_cast<int32_t>(views[g].size);
    }
    offsets[g + 1] = pos;
  }
  return arrow::ArrayData::Make(arrow::utf8(), n, {valid, offsets_buffer, data_buffer},
                                arrow::kUnknownNullCount);
}

// Both steps of a utf8 first, last, min or max.
template <Pick kPick>
StateResult ReducePickString(const StepInput& in) {
  const int64_t n = in.num_groups;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> views_buffer,
                        arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(StringView)), EngineMemoryPool()));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> valid,
                        arrow::AllocateEmptyBitmap(n, EngineMemoryPool()));
  auto* views = MutableValues<StringView>(views_buffer);
  uint8_t* bits = valid->mutable_data();
  for (const auto& mapping : in.mappings) {
    ARROW_RETURN_NOT_OK(VisitStrings(mapping, in.dropna, n, [&](int64_t g, std::string_view s) {
      if (!bit_util::GetBit(bits, g)) {
        bit_util::SetBit(bits, g);
      } else if (!Replaces<kPick>(std::string_view(views[g].data, views[g].size), s)) {
        return;
      }
      views[g] = {s.data(), static_cast<int64_t>(s.size())};
    }));
  }
  return BuildStrings(views, valid, n);
}

// ---------------------------------------------------------------------------------------
// Summation of floats, as pandas sums.

enum class SumMethod { kPlain, kCompensated, kLongDouble };

SumMethod SumMethodOf(int32_t sum_mode) {
  switch (sum_mode) {
    case GroupByAggregateOptions::CompensatedSum:
      return SumMethod::kCompensated;
    case GroupByAggregateOptions::LongDoubleSum:
      return SumMethod::kLongDouble;
    default:
      return SumMethod::kPlain;
  }
}

// One group's float sum by a method: compensated carries the exact error of its additions
// (float_sum.h), the others none.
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
struct SumCell<SumMethod::kLongDouble> {
  long double sum = 0;
  void Add(double x) { sum = static_cast<long double>(x) + sum; }
  void Merge(double s, double) { Add(s); }
  double Sum() const { return static_cast<double>(sum); }
  double Error() const { return 0; }
};

// Runs feed(cells) over n zeroed SumCells of `method` (chosen once per call), then writes
// each group's sum and error. feed returns an arrow::Status.
template <typename Feed>
arrow::Status SumInto(SumMethod method, int64_t n, double* sums, double* errors, Feed&& feed) {
  const auto run = [&](auto tag) -> arrow::Status {
    using Cell = SumCell<decltype(tag)::value>;
    ARROW_ASSIGN_OR_RAISE(auto buffer, AllocateZeroed<Cell>(n));
    Cell* cells = MutableValues<Cell>(buffer);
    ARROW_RETURN_NOT_OK(feed(cells));
    for (int64_t g = 0; g < n; ++g) {
      sums[g] = cells[g].Sum();
      errors[g] = cells[g].Error();
    }
    return arrow::Status::OK();
  };
  switch (method) {
    case SumMethod::kPlain:
      return run(std::integral_constant<SumMethod, SumMethod::kPlain>{});
    case SumMethod::kLongDouble:
      return run(std::integral_constant<SumMethod, SumMethod::kLongDouble>{});
    case SumMethod::kCompensated:
      break;
  }
  return run(std::integral_constant<SumMethod, SumMethod::kCompensated>{});
}

// A float state of `buffers` buffers (the first a bitmap, then 8-byte entries) of type
// `type_id`.
arrow::Status CheckState(const std::shared_ptr<arrow::ArrayData>& state, arrow::Type::type type_id,
                         size_t buffers) {
  ARROW_RETURN_NOT_OK(CheckValues(state, type_id, 0));
  for (size_t i = 1; i < buffers; ++i) {
    if (state->length > 0 && !BufferHolds(*state, i, (state->offset + state->length) * 8)) {
      return arrow::Status::Invalid("group-by kernel: not a state of this kernel");
    }
  }
  return arrow::Status::OK();
}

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

// Float sums in double, whatever the value type: the state (FloatSumBuilder) keeps the type
// so that the finalize rounds a float sum to float.
template <typename T>
StateResult AggregateFloatSum(const StepInput& in) {
  const int64_t n = in.num_groups;
  FloatSumBuilder builder(n, arrow::CTypeTraits<T>::type_singleton());
  ARROW_RETURN_NOT_OK(builder.Init());
  ARROW_RETURN_NOT_OK(SumInto(SumMethodOf(in.options.sum_mode), n, builder.sums(), builder.errors(), [&](auto* cells) {
    for (const auto& mapping : in.mappings) {
      ARROW_RETURN_NOT_OK((VisitValues<T, true>(
          mapping, in.dropna, n, [cells](int64_t g, T v) { cells[g].Add(static_cast<double>(v)); })));
    }
    return arrow::Status::OK();
  }));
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
// the nulls and NaNs, ALL every row. Values are read only to tell NaN.
template <typename T>
StateResult AggregateCount(const StepInput& in) {
  ARROW_ASSIGN_OR_RAISE(const auto mode, CountModeOf(in.function_options));
  const int64_t n = in.num_groups;
  NumericGroupBuilder<int64_t> builder(n, true);
  ARROW_RETURN_NOT_OK(builder.Init());
  int64_t* counts = builder.values();
  std::fill_n(counts, n, int64_t{0});
  const auto count = [counts](int64_t g, int64_t) { ++counts[g]; };
  constexpr bool kFloat = std::is_floating_point_v<T>;

  for (const auto& mapping : in.mappings) {
    ARROW_RETURN_NOT_OK(CheckValues(mapping.values, TypeIdOf<T>(), kFloat ? sizeof(T) : 0));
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

StateResult MergeCount(const StepInput& in) { return ReduceIntegerSum<int64_t>(in); }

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
  ARROW_RETURN_NOT_OK(SumInto(SumMethodOf(in.options.sum_mode), n, builder.sums(), builder.errors(), [&](auto* cells) {
    for (const auto& mapping : in.mappings) {
      ARROW_RETURN_NOT_OK((VisitValues<T, true>(mapping, in.dropna, n, [&](int64_t g, T v) {
        ++counts[g];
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
  ARROW_RETURN_NOT_OK(SumInto(SumMethodOf(in.options.sum_mode), n, builder.sums(), builder.errors(), [&](auto* cells) {
    for (const auto& mapping : in.mappings) {
      ARROW_RETURN_NOT_OK(CheckState(mapping.values, MeanStateType<T>()->id(), 4));
      const arrow::ArrayData& state = *mapping.values;
      const double* sums = state.GetValues<double>(1);
      const int64_t* slice_counts = state.GetValues<int64_t>(2);
      const double* errors = state.GetValues<double>(3);
      ARROW_RETURN_NOT_OK(VisitStateEntries(mapping, n, [&](int64_t g, int64_t k) {
        bit_util::SetBit(valid, g);
        counts[g] += slice_counts[k];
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
          const double x = static_cast<double>(v);
          const double previous = means[g];
          means[g] = previous + (x - previous) / static_cast<double>(++counts[g]);
          const double product = (x - means[g]) * (x - previous);
          m2[g] = m2[g] + product;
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
        const double mean = ma + (mb - ma) / static_cast<double>(total);
        const double product = (mb - mean) * (mb - ma);
        m2[g] = m2[g] + product;
        counts[g] = total;
        means[g] = mean;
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

// m2 / (count - 1), or its square root; a group of one value is null.
template <bool kSquareRoot>
StateResult FinalizeVariance(const std::shared_ptr<arrow::ArrayData>& state,
                             const GroupByAggregateOptions&) {
  ARROW_RETURN_NOT_OK(CheckState(state, arrow::Type::DOUBLE, 4));
  const double* m2 = state->GetValues<double>(1);
  const int64_t* counts = state->GetValues<int64_t>(2);
  return FinalizeGroups<double>(state, [&](int64_t g, double* out) {
    const double divisor = static_cast<double>(counts[g]) - 1.0;
    if (divisor == 0.0) return false;
    const double variance = m2[g] / divisor;
    *out = kSquareRoot ? std::sqrt(variance) : variance;
    return true;
  });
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

// The median of k >= 1 values, reordering them: the middle one, or the mean of the two
// middle ones. NaN is never among them, so < is a strict weak order.
template <typename T>
double MedianOf(std::vector<T>& v) {
  const size_t k = v.size();
  if (k == 1) return static_cast<double>(v[0]);
  if (k == 2) return (static_cast<double>(v[0]) + static_cast<double>(v[1])) * 0.5;
  const size_t m = k / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(m), v.end());
  if (k % 2 == 1) return static_cast<double>(v[m]);
  const T lower = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(m));
  return (static_cast<double>(v[m]) + static_cast<double>(lower)) * 0.5;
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

// ---------------------------------------------------------------------------------------
// The registry.

// The header's steps around a Step: the group count checked, the step's dropna chosen.
AggregateStep AsAggregateStep(Step step) {
  return [step](const Mappings& mappings,
                const std::shared_ptr<arrow::compute::FunctionOptions>& function_options,
                const GroupByAggregateOptions& options) -> StateResult {
    ARROW_ASSIGN_OR_RAISE(const int64_t n, AggregateGroupCount(mappings));
    return step({mappings, n, options.dropna, function_options, options});
  };
}

MergeStep AsMergeStep(Step step) {
  return [step](const Mappings& mappings, size_t num_groups,
                const GroupByAggregateOptions& options) -> StateResult {
    ARROW_ASSIGN_OR_RAISE(const int64_t n, CheckedGroupCount(num_groups));
    static const std::shared_ptr<arrow::compute::FunctionOptions> kNoFunctionOptions;
    return step({mappings, n, false, kNoFunctionOptions, options});
  };
}

struct KernelRegistry {
  void Add(const std::string& name, const std::shared_ptr<arrow::DataType>& type,
           Step aggregate, Step merge, FinalizeStep finalize) {
    kernels[name][type->id()] = std::make_shared<GroupByKernel>(
        AsAggregateStep(aggregate), AsMergeStep(merge), std::move(finalize));
  }

  std::map<std::string, std::map<arrow::Type::type, std::shared_ptr<GroupByKernel>>> kernels;
};

// A numeric pick: the aggregate step skips NaN, the merge step keeps it.
template <Pick kPick, typename T>
void AddPickOf(KernelRegistry& registry, const std::string& name) {
  registry.Add(name, arrow::CTypeTraits<T>::type_singleton(), ReducePick<kPick, T, true>,
               ReducePick<kPick, T, false>, nullptr);
}

template <Pick kPick>
void AddPick(KernelRegistry& registry, const std::string& name) {
  AddPickOf<kPick, int32_t>(registry, name);
  AddPickOf<kPick, int64_t>(registry, name);
  AddPickOf<kPick, float>(registry, name);
  AddPickOf<kPick, double>(registry, name);
  registry.Add(name, arrow::utf8(), ReducePickString<kPick>, ReducePickString<kPick>, nullptr);
}

// stddev and variance: boolean columns arrive cast to int32.
void AddMoments(KernelRegistry& registry, const std::string& name, Step int32, Step int64,
                Step float32, Step float64, Step merge, const FinalizeStep& finalize) {
  registry.Add(name, arrow::int32(), int32, merge, finalize);
  registry.Add(name, arrow::int64(), int64, merge, finalize);
  registry.Add(name, arrow::boolean(), int32, merge, finalize);
  registry.Add(name, arrow::float32(), float32, merge, finalize);
  registry.Add(name, arrow::float64(), float64, merge, finalize);
}

// A kernel over the list state of T: the list aggregate and merge, then `finalize`.
template <typename T>
void AddLists(KernelRegistry& registry, const std::shared_ptr<arrow::DataType>& type,
              const std::string& name, FinalizeStep finalize) {
  registry.Add(name, type, MakeList<T>, MergeList<T>, std::move(finalize));
}

std::shared_ptr<KernelRegistry> CreateKernelRegistry() {
  auto registry = std::make_shared<KernelRegistry>();
  KernelRegistry& r = *registry;
  AddPick<Pick::kFirst>(r, "hash_first");
  AddPick<Pick::kLast>(r, "hash_last");
  AddPick<Pick::kMax>(r, "hash_max");
  AddPick<Pick::kMin>(r, "hash_min");

  // Boolean columns arrive cast to int32; a float mean's state is float32, merged and finalized
  // as such.
  r.Add("hash_mean", arrow::int32(), AggregateMean<int32_t>, MergeMean<double>, FinalizeMean<double>);
  r.Add("hash_mean", arrow::int64(), AggregateMean<int64_t>, MergeMean<double>, FinalizeMean<double>);
  r.Add("hash_mean", arrow::boolean(), AggregateMean<int32_t>, MergeMean<double>, FinalizeMean<double>);
  r.Add("hash_mean", arrow::float32(), AggregateMean<float>, MergeMean<float>, FinalizeMean<float>);
  r.Add("hash_mean", arrow::float64(), AggregateMean<double>, MergeMean<double>, FinalizeMean<double>);

  // Integer sums accumulate in int64, as pandas: their states merge as int64. Boolean
  // columns arrive cast to int64. Float sums keep their type in their states.
  r.Add("hash_sum", arrow::int32(), AggregateSum<int32_t>, MergeIntegerSum, nullptr);
  r.Add("hash_sum", arrow::int64(), AggregateSum<int64_t>, MergeIntegerSum, nullptr);
  r.Add("hash_sum", arrow::float32(), AggregateSum<float>, MergeFloatSum<float>, FinalizeFloatSum<float>);
  r.Add("hash_sum", arrow::float64(), AggregateSum<double>, MergeFloatSum<double>, FinalizeFloatSum<double>);
  r.Add("hash_sum", arrow::int8(), AggregateSum<int8_t>, MergeIntegerSum, nullptr);
  r.Add("hash_sum", arrow::boolean(), AggregateSum<int64_t>, MergeIntegerSum, nullptr);
  r.Add("hash_product", arrow::float32(), ReduceFloat32Product<true>, ReduceFloat32Product<false>, nullptr);
  r.Add("hash_skew", arrow::int32(), AggregateSkew<int32_t>, MergeSkew, FinalizeSkew);
  r.Add("hash_skew", arrow::int64(), AggregateSkew<int64_t>, MergeSkew, FinalizeSkew);
  r.Add("hash_skew", arrow::float32(), AggregateSkew<float>, MergeSkew, FinalizeSkew);
  r.Add("hash_skew", arrow::float64(), AggregateSkew<double>, MergeSkew, FinalizeSkew);

  r.Add("hash_count", arrow::int32(), AggregateCount<int32_t>, MergeCount, nullptr);
  r.Add("hash_count", arrow::int64(), AggregateCount<int64_t>, MergeCount, nullptr);
  r.Add("hash_count", arrow::float32(), AggregateCount<float>, MergeCount, nullptr);
  r.Add("hash_count", arrow::float64(), AggregateCount<double>, MergeCount, nullptr);
  r.Add("hash_count", arrow::utf8(), AggregateCount<std::string_view>, MergeCount, nullptr);

  AddMoments(r, "hash_stddev", AggregateVariance<int32_t>, AggregateVariance<int64_t>,
             AggregateVariance<float>, AggregateVariance<double>, MergeVariance,
             FinalizeVariance<true>);
  AddMoments(r, "hash_variance", AggregateVariance<int32_t>, AggregateVariance<int64_t>,
             AggregateVariance<float>, AggregateVariance<double>, MergeVariance,
             FinalizeVariance<false>);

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
  return registry;
}

}  // namespace

std::shared_ptr<GroupByKernel> FindGroupByKernel(const std::string& name,
                                                 std::shared_ptr<arrow::DataType> type) {
  static const std::shared_ptr<KernelRegistry> registry = CreateKernelRegistry();
  if (type == nullptr) return nullptr;
  const auto by_name = registry->kernels.find(name);
  if (by_name == registry->kernels.end()) return nullptr;
  const auto by_type = by_name->second.find(type->id());
  if (by_type == by_name->second.end()) return nullptr;
  return by_type->second;
}

bool NeedsOwnKernel(const std::string& name, const arrow::DataType& type) {
  const bool number = arrow::is_floating(type.id()) || arrow::is_integer(type.id());
  return (name == "hash_sum" && arrow::is_floating(type.id())) ||
         (name == "hash_product" && type.id() == arrow::Type::FLOAT) || (name == "hash_skew" && (number || type.id() == arrow::Type::BOOL)) ||
         ((name == "hash_mean" || name == "hash_stddev" || name == "hash_variance") && number);
}

bool InRowOrderOnly(const std::string& name) { return name == "hash_product" || name == "hash_skew"; }

bool RunsOnCodes(const std::string& name, const arrow::DataType& type) {
  if (type.id() != arrow::Type::DICTIONARY) return false;
  if (name == "hash_first" || name == "hash_last") return true;
  return (name == "hash_min" || name == "hash_max") && static_cast<const arrow::DictionaryType&>(type).ordered();
}

arrow::Result<std::shared_ptr<arrow::Array>> AggregateByGroupIds(const std::string& name,
                                                                 const std::shared_ptr<arrow::ChunkedArray>& values,
                                                                 const std::shared_ptr<arrow::Array>& ids,
                                                                 int64_t num_groups) {
  if (ids->type_id() != arrow::Type::UINT32 || ids->length() != values->length()) {
    return arrow::Status::Invalid("group-by kernel: group ids of another type or length");
  }
  std::shared_ptr<arrow::ChunkedArray> column = values;
  if (FindGroupByKernel(name, column->type()) == nullptr &&
      (arrow::is_integer(column->type()->id()) || column->type()->id() == arrow::Type::BOOL)) {
    // Other integers (and booleans) as doubles, as pandas converts them before it averages.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum cast,
                          arrow::compute::Cast(column, arrow::compute::CastOptions::Unsafe(arrow::float64())));
    column = cast.chunked_array();
  }
  auto kernel = FindGroupByKernel(name, column->type());
  if (kernel == nullptr) return arrow::Status::NotImplemented("Aggregator not found: ", name);
  // The kernels' ids: int64, -1 for a row of no group.
  const auto& groups = static_cast<const arrow::UInt32Array&>(*ids);
  auto id_data = arrow::ArrayData::Make(arrow::int64(), groups.length(), {nullptr, nullptr}, 0);
  ARROW_ASSIGN_OR_RAISE(id_data->buffers[1], arrow::AllocateBuffer(groups.length() * static_cast<int64_t>(sizeof(int64_t)), EngineMemoryPool()));
  int64_t* local = MutableValues<int64_t>(id_data->buffers[1]);
  for (int64_t i = 0; i < groups.length(); ++i) local[i] = groups.IsNull(i) ? -1 : static_cast<int64_t>(groups.Value(i));
  const TargetGrouper all{id_data, num_groups, groups.null_count() > 0};
  Mappings mappings;
  int64_t offset = 0;
  for (const auto& chunk : column->chunks()) {
    TargetGrouper sliced = all;
    sliced.ids = id_data->Slice(offset, chunk->length());
    mappings.push_back({chunk->data(), std::move(sliced)});
    offset += chunk->length();
  }
  if (mappings.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto empty, arrow::MakeEmptyArray(column->type()));
    mappings.push_back({empty->data(), all});
  }
  GroupByAggregateOptions options;
  options.dropna = true;
  options.parallel = false;
  ARROW_ASSIGN_OR_RAISE(auto state, kernel->aggregate(mappings, nullptr, options));
  if (kernel->finalize) {
    ARROW_ASSIGN_OR_RAISE(state, kernel->finalize(state, options));
  }
  return arrow::MakeArray(state);
}

}  // namespace zuna::internal
