// Rolling-window aggregation: the driver cuts the output rows into slices that read back
// the window - 1 rows before them, so that slices share no state; each slice runs an
// incremental window loop for its aggregation and value type, or the general path that
// calls an Arrow aggregate once per window.
//
// Built with -ffp-contract=off: the compensated sums depend on their operations being
// rounded one by one, in the written order.
#include "zuna/src/zuna/aggregate/rolling.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <type_traits>
#include <utility>

#include <arrow/array.h>
#include <arrow/array/builder_base.h>
#include <arrow/buffer.h>
#include <arrow/compute/api.h>
#include <arrow/scalar.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/column/concatenate.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/nan.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/column/slice.h"
#include "zuna/src/zuna/compute/function.h"

namespace zuna {
namespace {

using ArrayResult = arrow::Result<std::shared_ptr<arrow::Array>>;

// The least number of values a window needs for a non-null result.
int64_t Threshold(int64_t window, int64_t min_periods) { return min_periods < 0 ? window : min_periods; }

// As in pandas, NaN and infinities are missing values; count counts the infinities.
template <typename T>
bool IsFinite(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return std::isfinite(v);
  } else {
    return true;
  }
}

// ---- Window states ----
//
// What an aggregation keeps of the values in a window. `Counts` says which values are values;
// a state takes them as they enter (with their column row) and leave, is cleared when the
// window holds no value any more, and writes the aggregate of its n values (false: null).

// pandas counts the non-missing flags of the rows, so its threshold is on the rows of the
// window, not on the values among them.
template <typename T>
struct CountState {
  using Output = int64_t;
  static constexpr bool kThresholdOnRows = true;
  int64_t count = 0;
  static bool Counts(T v) { return !internal::IsNaN(v); }
  void Add(T, int64_t) { ++count; }
  void Remove(T, int64_t) { --count; }
  void Clear() {}
  bool Write(int64_t, int64_t* out) const {
    *out = count;
    return true;
  }
};

template <typename State>
constexpr bool ThresholdOnRows() {
  if constexpr (requires { State::kThresholdOnRows; }) {
    return State::kThresholdOnRows;
  } else {
    return false;
  }
}

// A float64 running sum with one error term carried between additions and another between
// removals (a single term would mix the rounding errors of both directions).
struct CompensatedSum {
  double sum = 0;
  double add = 0;
  double remove = 0;

  void Add(double x) {
    const double y = x - add;
    const double t = sum + y;
    add = (t - sum) - y;
    sum = t;
  }
  void Remove(double x) {
    const double y = (-x) - remove;
    const double t = sum + y;
    remove = (t - sum) - y;
    sum = t;
  }
};

// The length of the trailing run of equal values entered (compared as float64, as pandas
// compares them) and its value: a window whose values are all in the run takes its value as
// it is, so that rounding leaves no residue and a -0.0 keeps its sign.
struct EqualRun {
  double value = 0;
  int64_t length = 0;

  void Add(double x) {
    length = x == value ? length + 1 : 1;
    value = x;
  }
  bool Covers(int64_t n) const { return length >= n; }
};

// Integers are summed in float64 too, as pandas: nothing wraps. The sum carries its rounding
// over the whole slice, through windows without values too, as pandas' does.
template <typename T>
struct SumState {
  using Output = double;
  CompensatedSum total;
  EqualRun run;
  static bool Counts(T v) { return IsFinite(v); }
  void Add(T v, int64_t) {
    const double x = static_cast<double>(v);
    total.Add(x);
    run.Add(x);
  }
  void Remove(T v, int64_t) { total.Remove(static_cast<double>(v)); }
  void Clear() {}
  bool Write(int64_t n, double* out) const {
    if (n == 0) {
      *out = 0.0;
    } else {
      *out = run.Covers(n) ? run.value * static_cast<double>(n) : total.sum;
    }
    return true;
  }
};

// The mean keeps the sign of its values: one of all non-negative values is never below 0,
// one of all negative values never above.
template <typename T>
struct MeanState : SumState<T> {
  int64_t negative = 0;
  void Add(T v, int64_t row) {
    SumState<T>::Add(v, row);
    if (std::signbit(static_cast<double>(v))) ++negative;
  }
  void Remove(T v, int64_t row) {
    SumState<T>::Remove(v, row);
    if (std::signbit(static_cast<double>(v))) --negative;
  }
  bool Write(int64_t n, double* out) const {
    if (n == 0) return false;
    if (this->run.Covers(n)) {
      *out = this->run.value;
      return true;
    }
    double mean = this->total.sum / static_cast<double>(n);
    if ((negative == 0 && mean < 0) || (negative == n && mean > 0)) mean = 0;
    *out = mean;
    return true;
  }
};

// Two ordered halves of the window's values: the lower half greatest first, the upper half
// least first; the lower half holds as many entries as the upper or one more, and none of
// its entries comes after an entry of the upper half. Entries order by value, then by row:
// equal values (0.0 and -0.0) in the order they entered, as pandas' skiplist keeps them.
template <typename T>
class MedianMap {
 public:
  void insert(T v, int64_t row) {
    if (lower_.size() == upper_.size()) {
      lower_.insert({v, row});
    } else {
      upper_.insert({v, row});
    }
    if (!upper_.empty() && Before{}(*upper_.begin(), *lower_.begin())) {
      auto low = lower_.extract(lower_.begin());
      auto high = upper_.extract(upper_.begin());
      lower_.insert(std::move(high));
      upper_.insert(std::move(low));
    }
  }

  // Removes the entry of `v` at `row`, which must be present.
  void erase(T v, int64_t row) {
    const Entry entry{v, row};
    if (Before{}(*lower_.begin(), entry)) {
      const bool lower_larger = lower_.size() > upper_.size();
      upper_.erase(entry);
      if (lower_larger) upper_.insert(lower_.extract(lower_.begin()));
    } else {
      const bool same_size = lower_.size() == upper_.size();
      lower_.erase(entry);
      if (same_size) lower_.insert(upper_.extract(upper_.begin()));
    }
  }

  bool empty() const { return lower_.empty(); }

  double median() const {
    const double low = static_cast<double>(lower_.begin()->first);
    if (lower_.size() > upper_.size()) return low;
    return (low + static_cast<double>(upper_.begin()->first)) * 0.5;
  }

  void clear() {
    lower_.clear();
    upper_.clear();
  }

 private:
  using Entry = std::pair<T, int64_t>;
  struct Before {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.first < b.first || (!(b.first < a.first) && a.second < b.second);
    }
  };
  struct After {
    bool operator()(const Entry& a, const Entry& b) const { return Before{}(b, a); }
  };
  std::set<Entry, After> lower_;
  std::set<Entry, Before> upper_;
};

template <typename T>
struct MedianState {
  using Output = double;
  MedianMap<T> map;
  static bool Counts(T v) { return IsFinite(v); }
  void Add(T v, int64_t row) { map.insert(v, row); }
  void Remove(T v, int64_t row) { map.erase(v, row); }
  void Clear() { map.clear(); }
  bool Write(int64_t, double* out) const {
    if (map.empty()) return false;
    *out = map.median();
    return true;
  }
};

// Welford's online mean and sum of squared deviations with a Kahan-compensated mean, one
// compensation for additions and one for removals, and the length of the trailing run of
// equal values, so that a window of equal values gives exactly 0. The arithmetic is pandas'
// own, step for step and carried over the whole column, so that its rounding (a residue left
// by a huge value that has left the window, even a negative variance) is pandas' too.
template <typename T, bool kStd>
struct MomentState {
  using Output = double;
  int64_t n = 0;
  double mean = 0;
  double m2 = 0;
  double add = 0;
  double remove = 0;
  EqualRun run;

  static bool Counts(T v) { return IsFinite(v); }

  void Add(T v, int64_t) {
    const double x = static_cast<double>(v);
    ++n;
    run.Add(x);
    const double before = mean - add;
    const double y = x - add;
    const double t = y - mean;
    add = t + mean - y;
    mean = mean + t / static_cast<double>(n);
    m2 = m2 + (x - before) * (x - mean);
  }

  void Remove(T v, int64_t) {
    const double x = static_cast<double>(v);
    --n;
    if (n == 0) {
      mean = 0;
      m2 = 0;
      return;
    }
    const double before = mean - remove;
    const double y = x - remove;
    const double t = y - mean;
    remove = t + mean - y;
    mean = mean - t / static_cast<double>(n);
    m2 = m2 - (x - before) * (x - mean);
  }

  // The sums carry on through windows without values, as pandas' do.
  void Clear() {}

  bool Write(int64_t, double* out) const {
    if (n < 2) return false;
    const double variance = run.Covers(n) ? 0.0 : m2 / static_cast<double>(n - 1);
    // A negative variance (rounding) stays, as pandas gives it; its root is 0.
    *out = kStd ? (variance < 0 ? 0.0 : std::sqrt(variance)) : variance;
    return true;
  }
};

// A Kahan-compensated running sum, one compensation per direction as the caller keeps them.
inline void KahanAdd(double value, double& sum, double& compensation) {
  const double y = value - compensation;
  const double t = sum + y;
  compensation = t - sum - y;
  sum = t;
}

// Bias-corrected skew (kFourth false) or excess kurtosis of the window from compensated power
// sums of the values less `shift` (the column's rounded mean, when its least value lies near
// it), pandas' arithmetic step for step and carried over the whole column.
template <typename T, bool kFourth>
struct PowerSumState {
  using Output = double;
  double shift = 0;
  int64_t n = 0;
  double sums[4] = {0, 0, 0, 0};
  double added[4] = {0, 0, 0, 0};
  double removed[4] = {0, 0, 0, 0};
  EqualRun run;

  static bool Counts(T v) { return IsFinite(v); }
  static constexpr int kPowers = kFourth ? 4 : 3;

  void Add(T v, int64_t) {
    const double x = static_cast<double>(v) - shift;
    ++n;
    double power = x;
    for (int p = 0; p < kPowers; ++p) {
      KahanAdd(power, sums[p], added[p]);
      power = power * x;
    }
    run.Add(x);
  }

  void Remove(T v, int64_t) {
    const double x = static_cast<double>(v) - shift;
    --n;
    double power = x;
    for (int p = 0; p < kPowers; ++p) {
      KahanAdd(-power, sums[p], removed[p]);
      power = power * x;
    }
  }

  void Clear() {}

  bool Write(int64_t, double* out) const {
    if (n < kPowers) return false;
    const double count = static_cast<double>(n);
    if (run.Covers(n)) {
      *out = kFourth ? -3.0 : 0.0;
      return true;
    }
    const double a = sums[0] / count;
    if constexpr (kFourth) {
      double r = a * a;
      const double b = sums[1] / count - r;
      r = r * a;
      const double c = sums[2] / count - r - 3 * a * b;
      r = r * a;
      const double d = sums[3] / count - r - 6 * b * a * a - 4 * c * a;
      if (b <= 1e-14) return false;
      const double k = (count * count - 1.0) * d / (b * b) - 3 * ((count - 1.0) * (count - 1.0));
      *out = k / ((count - 2.0) * (count - 3.0));
    } else {
      const double b = sums[1] / count - a * a;
      const double c = sums[2] / count - a * a * a - 3 * a * b;
      if (b <= 1e-14) return false;
      const double r = std::sqrt(b);
      *out = (std::sqrt(count * (count - 1.0)) * c) / ((count - 2) * r * r * r);
    }
    return true;
  }
};

template <typename T>
using SkewState = PowerSumState<T, false>;
template <typename T>
using KurtState = PowerSumState<T, true>;

template <typename T>
using VarState = MomentState<T, false>;
template <typename T>
using StdState = MomentState<T, true>;

// A queue of the window's values (with their rows) that can still become its extreme,
// oldest first and ordered by `Before` from front to back; its front is the answer. A value
// drops the earlier ones it equals, as pandas': of equal extremes the latest is given (0.0
// or -0.0).
template <typename T, typename Before>
struct ExtremeState {
  using Output = T;
  std::deque<std::pair<T, int64_t>> queue;
  static bool Counts(T v) { return IsFinite(v); }
  void Add(T v, int64_t row) {
    while (!queue.empty() && !Before{}(queue.back().first, v)) queue.pop_back();
    queue.emplace_back(v, row);
  }
  // A row not at the front was dropped by a later one that beats or equals it.
  void Remove(T, int64_t row) {
    if (queue.front().second == row) queue.pop_front();
  }
  void Clear() { queue.clear(); }
  bool Write(int64_t, T* out) const {
    if (queue.empty()) return false;
    *out = queue.front().first;
    return true;
  }
};

template <typename T>
using MinState = ExtremeState<T, std::less<T>>;
template <typename T>
using MaxState = ExtremeState<T, std::greater<T>>;

// ---- Window loops ----

// The walk every loop shares: prime with the window's rows before `offset`, then for each
// output row add the entering row, write the row, and remove the row that leaves. Elements
// of `values` and bits of `valid` are column rows minus `start`.
template <bool kNullAware, typename State, typename T, typename Acc>
void Slide(State& state, int64_t start, int64_t window, int64_t threshold, int64_t offset, int64_t length,
           const uint8_t* valid, const T* values, uint8_t* out_valid, Acc* out_values) {
  const auto present = [&](int64_t i) {
    if constexpr (kNullAware) {
      if (!arrow::bit_util::GetBit(valid, i)) return false;
    }
    return State::Counts(values[i]);
  };
  // n: what the threshold counts, the window's values (or, for count, its rows).
  int64_t n = 0;
  const auto enter = [&](int64_t i) {
    const bool counted = present(i);
    if (counted) state.Add(values[i], start + i);
    if (counted || ThresholdOnRows<State>()) ++n;
  };
  for (int64_t i = 0; i < offset - start; ++i) enter(i);
  for (int64_t k = 0; k < length; ++k) {
    enter(offset + k - start);
    Acc value{};
    bool written = n >= threshold && state.Write(n, &value);
    if constexpr (std::is_floating_point_v<Acc>) written = written && !std::isnan(value);
    if (written) {
      out_values[k] = value;
    } else {
      out_values[k] = Acc{};
      arrow::bit_util::ClearBit(out_valid, k);
    }
    const int64_t leaving = offset + k - window + 1;
    if (leaving < 0) continue;
    const bool counted = present(leaving - start);
    if (counted) state.Remove(values[leaving - start], leaving);
    if (counted || ThresholdOnRows<State>()) {
      if (--n == 0) state.Clear();
    }
  }
}

// The window loop of one aggregation, called once per slice: `array` is the slice array
// (its rows from column row `start`), `valid` its validity bitmap or null, and the output
// buffers hold `length` rows from column row `offset`, every validity bit set on entry.
template <template <typename> class State>
struct WindowLoop {
  template <typename T, typename Acc>
  void operator()(const std::shared_ptr<arrow::Array>& array, int64_t start, int64_t window,
                  int64_t min_periods, double shift, int64_t offset, int64_t length, const uint8_t* valid,
                  const T* values, uint8_t* out_valid, Acc* out_values) const {
    State<T> state;
    if constexpr (requires { state.shift; }) state.shift = shift;
    const int64_t threshold = Threshold(window, min_periods);
    if (array->null_count() == 0) {
      Slide<false>(state, start, window, threshold, offset, length, valid, values, out_valid, out_values);
    } else {
      Slide<true>(state, start, window, threshold, offset, length, valid, values, out_valid, out_values);
    }
  }
};

using RollingCountSliceLoop = WindowLoop<CountState>;
using RollingSumSliceLoop = WindowLoop<SumState>;
using RollingMeanSliceLoop = WindowLoop<MeanState>;
using RollingMedianSliceLoop = WindowLoop<MedianState>;
using RollingVarSliceLoop = WindowLoop<VarState>;
using RollingStdSliceLoop = WindowLoop<StdState>;
using RollingMinSliceLoop = WindowLoop<MinState>;
using RollingMaxSliceLoop = WindowLoop<MaxState>;
using RollingSkewSliceLoop = WindowLoop<SkewState>;
using RollingKurtSliceLoop = WindowLoop<KurtState>;

// ---- Slices ----

// Column rows [start, start + length) as one array: a view when they lie in one chunk.
ArrayResult ContiguousRows(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t start, int64_t length) {
  const std::shared_ptr<arrow::ChunkedArray> rows = SliceChunkedArray(column, start, length);
  arrow::ArrayVector chunks;
  for (const auto& chunk : rows->chunks()) {
    if (chunk->length() > 0) chunks.push_back(chunk);
  }
  if (chunks.empty()) return arrow::MakeArrayOfNull(column->type(), 0, EngineMemoryPool());
  return Concatenate(chunks, /*use_threads=*/false);
}

// ---- Wide types ----
//
// The loops run over int64, uint64 and double values only; a slice of another column type is
// widened first to the type whose loop gives the same answer. The aggregations with float64
// results convert every value to double as it enters (and the conversion keeps the values'
// order, so the median's pick is the same), count reads no integer's value, and min and max
// pick one of the values, which goes back to the column's type exactly.

// Whether State's answer is one of the window's values (min, max), or a count.
template <template <typename> class State>
constexpr bool kPicksValue = std::is_same_v<typename State<float>::Output, float>;
template <template <typename> class State>
constexpr bool kCounts = std::is_same_v<typename State<float>::Output, int64_t>;

template <template <typename> class State, typename T>
using WideOf = std::conditional_t<
    std::is_same_v<T, int64_t> || std::is_floating_point_v<T>,
    std::conditional_t<std::is_same_v<T, float>, double, T>,
    std::conditional_t<kPicksValue<State>, std::conditional_t<std::is_same_v<T, uint64_t>, uint64_t, int64_t>,
                       std::conditional_t<kCounts<State>, int64_t, double>>>;

// `data`'s values converted to Wide (int64 or double), nulls' slots included.
template <typename Wide>
arrow::Result<std::shared_ptr<arrow::Buffer>> WidenedValues(const arrow::ArrayData& data) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                        arrow::AllocateBuffer(data.length * static_cast<int64_t>(sizeof(Wide)), EngineMemoryPool()));
  Wide* out = buffer->mutable_data_as<Wide>();
  ARROW_RETURN_NOT_OK(internal::VisitType<internal::NumericTypes32Or64>(
      *data.type,
      [&](auto tag) {
        using T = typename decltype(tag)::CType;
        const T* in = data.GetValues<T>(1);
        for (int64_t i = 0; i < data.length; ++i) out[i] = static_cast<Wide>(in[i]);
        return arrow::Status::OK();
      },
      [&] { return arrow::Status::NotImplemented("Unsupported data type: ", data.type->ToString()); }));
  return buffer;
}

// Picked values of type Wide back in `type`, the column's own.
template <typename Wide>
arrow::Result<std::shared_ptr<arrow::Buffer>> NarrowedValues(const Wide* values, int64_t length,
                                                             const arrow::DataType& type) {
  std::shared_ptr<arrow::Buffer> buffer;
  ARROW_RETURN_NOT_OK(internal::VisitType<internal::NumericTypes32Or64>(
      type,
      [&](auto tag) -> arrow::Status {
        using T = typename decltype(tag)::CType;
        ARROW_ASSIGN_OR_RAISE(buffer,
                              arrow::AllocateBuffer(length * static_cast<int64_t>(sizeof(T)), EngineMemoryPool()));
        T* out = buffer->mutable_data_as<T>();
        for (int64_t i = 0; i < length; ++i) out[i] = static_cast<T>(values[i]);
        return arrow::Status::OK();
      },
      [&] { return arrow::Status::NotImplemented("Unsupported data type: ", type.ToString()); }));
  return buffer;
}

// The rows that output rows [offset, offset + length) read, back to window - 1 rows before
// them, as one array from column row `start`, with its validity from bit 0 (null without nulls).
struct WindowRows {
  int64_t start;
  std::shared_ptr<arrow::Array> array;
  std::shared_ptr<arrow::Buffer> valid;
};

arrow::Result<WindowRows> WindowRowsOf(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t window,
                                       int64_t offset, int64_t length) {
  WindowRows rows{std::max<int64_t>(0, offset - window + 1), nullptr, nullptr};
  ARROW_ASSIGN_OR_RAISE(rows.array, ContiguousRows(column, rows.start, offset + length - rows.start));
  if (rows.array->null_count() != 0) {
    const arrow::ArrayData& data = *rows.array->data();
    ARROW_ASSIGN_OR_RAISE(rows.valid, internal::SliceBitmapBuffer(data.buffers[0], data.offset, data.length));
  }
  return rows;
}

// Runs `loop` over output rows [offset, offset + length): the slice array reaches back
// window - 1 rows, the output buffers are allocated once, all rows valid until the loop
// clears a bit.
template <typename T, typename Acc, typename Loop>
ArrayResult rollingAggregateSliceImpl(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t window,
                                      int64_t offset, int64_t length, const RollingAggregateOptions& options,
                                      double shift, Loop loop) {
  ARROW_ASSIGN_OR_RAISE(const WindowRows rows, WindowRowsOf(column, window, offset, length));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> out_valid,
                        arrow::AllocateBitmap(length, EngineMemoryPool()));
  std::memset(out_valid->mutable_data(), 0xff, static_cast<size_t>(out_valid->size()));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> out_values,
                        arrow::AllocateBuffer(length * static_cast<int64_t>(sizeof(Acc)), EngineMemoryPool()));
  loop(rows.array, rows.start, window, options.min_periods, shift, offset, length,
       rows.valid ? rows.valid->data() : nullptr, rows.array->data()->GetValues<T>(1), out_valid->mutable_data(),
       out_values->mutable_data_as<Acc>());
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::CTypeTraits<Acc>::type_singleton(), length,
                                                 {std::move(out_valid), std::move(out_values)}, -1, 0));
}

// The output rows [offset, offset + length) of a column of a narrower type through the loop of
// Wide: the rows the slice reads, widened, stand as a column of their own whose first row is
// the slice's first (row numbers shift by a constant, which orders them as before). A picked
// value goes back to the column's type.
template <typename Wide, typename Acc, bool kNarrowBack, typename Loop>
ArrayResult WidenedSlice(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t window, int64_t offset,
                         int64_t length, const RollingAggregateOptions& options, double shift, Loop loop) {
  ARROW_ASSIGN_OR_RAISE(WindowRows rows, WindowRowsOf(column, window, offset, length));
  const arrow::ArrayData& data = *rows.array->data();
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values, WidenedValues<Wide>(data));
  const auto widened = std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(arrow::ArrayData::Make(
      arrow::CTypeTraits<Wide>::type_singleton(), data.length, {std::move(rows.valid), std::move(values)},
      rows.array->null_count())));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Array> result,
                        (rollingAggregateSliceImpl<Wide, Acc>(widened, window, offset - rows.start, length, options,
                                                              shift, loop)));
  if constexpr (kNarrowBack) {
    const arrow::ArrayData& wide = *result->data();
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> narrowed,
                          NarrowedValues(wide.GetValues<Acc>(1), length, *column->type()));
    result = arrow::MakeArray(
        arrow::ArrayData::Make(column->type(), length, {wide.buffers[0], std::move(narrowed)}, -1, 0));
  }
  return result;
}

// The output rows [offset, offset + length) of the aggregation of `State` through its loop,
// or NotImplemented for a value type without loops.
template <template <typename> class State>
ArrayResult DispatchSlice(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t window, int64_t offset,
                          int64_t length, const RollingAggregateOptions& options, double shift) {
  return internal::VisitType<internal::NumericTypes32Or64>(
      *column->type(),
      [&](auto tag) {
        using T = typename decltype(tag)::CType;
        using Wide = WideOf<State, T>;
        using Acc = typename State<Wide>::Output;
        if constexpr (std::is_same_v<T, Wide>) {
          return rollingAggregateSliceImpl<T, Acc>(column, window, offset, length, options, shift,
                                                   WindowLoop<State>{});
        } else {
          return WidenedSlice<Wide, Acc, kPicksValue<State>>(column, window, offset, length, options, shift,
                                                             WindowLoop<State>{});
        }
      },
      [&] { return arrow::Status::NotImplemented("Unsupported data type: ", column->type()->ToString()); });
}

using SliceDispatcher = ArrayResult (*)(const std::shared_ptr<arrow::ChunkedArray>&, int64_t, int64_t, int64_t,
                                        const RollingAggregateOptions&, double);

constexpr SliceDispatcher rollingCountSlice = &DispatchSlice<CountState>;
constexpr SliceDispatcher rollingSumSlice = &DispatchSlice<SumState>;
constexpr SliceDispatcher rollingMeanSlice = &DispatchSlice<MeanState>;
constexpr SliceDispatcher rollingMedianSlice = &DispatchSlice<MedianState>;
constexpr SliceDispatcher rollingVarSlice = &DispatchSlice<VarState>;
constexpr SliceDispatcher rollingStdSlice = &DispatchSlice<StdState>;
constexpr SliceDispatcher rollingMinSlice = &DispatchSlice<MinState>;
constexpr SliceDispatcher rollingMaxSlice = &DispatchSlice<MaxState>;
constexpr SliceDispatcher rollingSkewSlice = &DispatchSlice<SkewState>;
constexpr SliceDispatcher rollingKurtSlice = &DispatchSlice<KurtState>;

// The dispatcher of a name with own loops, else null.
SliceDispatcher LoopDispatcher(const std::string& name) {
  static const std::map<std::string, SliceDispatcher> kDispatchers = {
      {"count", rollingCountSlice}, {"sum", rollingSumSlice},       {"mean", rollingMeanSlice},
      {"median", rollingMedianSlice}, {"variance", rollingVarSlice}, {"stddev", rollingStdSlice},
      {"min", rollingMinSlice},     {"max", rollingMaxSlice},          {"skew", rollingSkewSlice},
      {"kurtosis", rollingKurtSlice}};
  const auto found = kDispatchers.find(name);
  return found == kDispatchers.end() ? nullptr : found->second;
}

bool HasLoops(arrow::Type::type id) {
  return id == arrow::Type::UINT32 || id == arrow::Type::INT32 || id == arrow::Type::UINT64 ||
         id == arrow::Type::INT64 || id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE;
}

// The type of a name's result for a column of `type`, whatever the column's length.
std::shared_ptr<arrow::DataType> ResultType(const std::string& name, const std::shared_ptr<arrow::DataType>& type) {
  if (name == "count") return arrow::int64();
  if (name == "mean" || name == "median" || name == "stddev" || name == "variance" ||
      name == "approximate_median" || name == "skew" || name == "kurtosis") {
    return arrow::float64();
  }
  if (name == "sum") {
    if (HasLoops(type->id())) return arrow::float64();
    if (arrow::is_unsigned_integer(type->id())) return arrow::uint64();
    if (arrow::is_signed_integer(type->id())) return arrow::int64();
  }
  return type;
}

// ---- General path ----

std::shared_ptr<arrow::Scalar> NullIfNaN(std::shared_ptr<arrow::Scalar> scalar) {
  double value = 0;
  if (scalar->is_valid && scalar->type->id() == arrow::Type::DOUBLE) {
    value = static_cast<const arrow::DoubleScalar&>(*scalar).value;
  } else if (scalar->is_valid && scalar->type->id() == arrow::Type::FLOAT) {
    value = static_cast<const arrow::FloatScalar&>(*scalar).value;
  }
  return std::isnan(value) ? arrow::MakeNullScalar(scalar->type) : scalar;
}

// The window's values as doubles, nulls left out.
arrow::Result<std::vector<double>> WindowValues(const std::shared_ptr<arrow::ChunkedArray>& rows,
                                                arrow::compute::ExecContext* context) {
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, arrow::compute::Cast(rows, arrow::float64(),
                                                                arrow::compute::CastOptions::Unsafe(), context));
  std::vector<double> values;
  values.reserve(static_cast<size_t>(rows->length()));
  for (const auto& chunk : cast.chunked_array()->chunks()) {
    const auto& doubles = static_cast<const arrow::DoubleArray&>(*chunk);
    for (int64_t i = 0; i < doubles.length(); ++i) {
      if (doubles.IsValid(i)) values.push_back(doubles.Value(i));
    }
  }
  return values;
}

// The exact median of a window's values as float64 (null without values).
arrow::Result<std::shared_ptr<arrow::Scalar>> WindowMedian(const std::shared_ptr<arrow::ChunkedArray>& rows,
                                                           arrow::compute::ExecContext* context) {
  ARROW_ASSIGN_OR_RAISE(std::vector<double> values, WindowValues(rows, context));
  if (values.empty()) return arrow::MakeNullScalar(arrow::float64());
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  double median = *middle;
  if (values.size() % 2 == 0) median = (*std::max_element(values.begin(), middle) + median) * 0.5;
  return std::make_shared<arrow::DoubleScalar>(median);
}

// pandas' bias-corrected skew ("skew") or excess kurtosis ("kurtosis") of a window: null below
// 3 (4) values or for a variance within rounding of 0; 0 (-3) when all values are equal.
arrow::Result<std::shared_ptr<arrow::Scalar>> WindowMoment(const std::shared_ptr<arrow::ChunkedArray>& rows,
                                                           bool kurtosis, arrow::compute::ExecContext* context) {
  ARROW_ASSIGN_OR_RAISE(std::vector<double> values, WindowValues(rows, context));
  const size_t least = kurtosis ? 4 : 3;
  if (values.size() < least) return arrow::MakeNullScalar(arrow::float64());
  if (std::all_of(values.begin(), values.end(), [&](double v) { return v == values.front(); })) {
    return std::make_shared<arrow::DoubleScalar>(kurtosis ? -3.0 : 0.0);
  }
  const double n = static_cast<double>(values.size());
  double mean = 0;
  for (double v : values) mean += v;
  mean /= n;
  double m2 = 0, m3 = 0, m4 = 0;
  for (double v : values) {
    const double d = v - mean;
    m2 += d * d;
    m3 += d * d * d;
    m4 += d * d * d * d;
  }
  const double b = m2 / n, c = m3 / n, d = m4 / n;
  if (b <= 1e-14) return arrow::MakeNullScalar(arrow::float64());
  double result;
  if (kurtosis) {
    const double k = (n * n - 1.0) * d / (b * b) - 3.0 * (n - 1.0) * (n - 1.0);
    result = k / ((n - 2.0) * (n - 3.0));
  } else {
    const double r = std::sqrt(b);
    result = std::sqrt(n * (n - 1.0)) * c / ((n - 2.0) * r * r * r);
  }
  return std::make_shared<arrow::DoubleScalar>(result);
}

// Each output row through the Arrow aggregate `name` over its window; float NaN and
// infinities are made null first, so that they are skipped as missing.
ArrayResult rollingAggregateSliceGeneral(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t window,
                                         const std::string& name, int64_t offset, int64_t length,
                                         const RollingAggregateOptions& options) {
  arrow::compute::ExecContext context(EngineMemoryPool());
  context.set_use_threads(false);
  const int64_t start = std::max<int64_t>(0, offset - window + 1);
  std::shared_ptr<arrow::ChunkedArray> rows = SliceChunkedArray(column, start, offset + length - start);
  const auto id = column->type()->id();
  if (id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum finite, arrow::compute::CallFunction("is_finite", {rows}, &context));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum kept,
                          arrow::compute::CallFunction(
                              "if_else", {finite, rows, arrow::MakeNullScalar(rows->type())}, &context));
    rows = kept.chunked_array();
  }
  std::unique_ptr<arrow::compute::FunctionOptions> function_options;
  if (name == "stddev" || name == "variance") {
    function_options = std::make_unique<arrow::compute::VarianceOptions>(1, true, 0);
  } else {
    function_options = std::make_unique<arrow::compute::ScalarAggregateOptions>(true, 0);
  }
  const int64_t threshold = Threshold(window, options.min_periods);
  arrow::ScalarVector scalars;
  scalars.reserve(static_cast<size_t>(length));
  for (int64_t r = offset; r < offset + length; ++r) {
    const int64_t from = std::max<int64_t>(0, r - window + 1);
    const std::shared_ptr<arrow::ChunkedArray> rows_of_window = rows->Slice(from - start, r - from + 1);
    const int64_t n = rows_of_window->length() - rows_of_window->null_count();
    std::shared_ptr<arrow::Scalar> scalar;
    if (name == "count") {
      scalar = std::make_shared<arrow::Int64Scalar>(n);
      if (rows_of_window->length() < threshold) scalar = arrow::MakeNullScalar(arrow::int64());
      scalars.push_back(std::move(scalar));
      continue;
    } else if (name == "median") {
      ARROW_ASSIGN_OR_RAISE(scalar, WindowMedian(rows_of_window, &context));
    } else if (name == "skew" || name == "kurtosis") {
      ARROW_ASSIGN_OR_RAISE(scalar, WindowMoment(rows_of_window, name == "kurtosis", &context));
    } else {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum result, zuna::CallFunction(name, {rows_of_window},
                                                                              function_options.get(), &context));
      if (!result.is_scalar()) {
        return arrow::Status::Invalid("rolling ", name, ": the aggregate does not reduce a window to one value");
      }
      scalar = NullIfNaN(result.scalar());
    }
    if (n < threshold || (n == 0 && name != "sum")) scalar = arrow::MakeNullScalar(scalar->type);
    scalars.push_back(std::move(scalar));
  }
  ARROW_ASSIGN_OR_RAISE(std::unique_ptr<arrow::ArrayBuilder> builder,
                        arrow::MakeBuilder(scalars.front()->type, EngineMemoryPool()));
  ARROW_RETURN_NOT_OK(builder->AppendScalars(scalars));
  return builder->Finish();
}

// ---- Driver ----

// Window 0: no row has values; count and sum are 0, everything else null.
ArrayResult EmptyWindows(const std::shared_ptr<arrow::DataType>& type, const std::string& name, int64_t length) {
  if ((name == "count" || name == "sum") && arrow::is_numeric(type->id())) {
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Scalar> zero, arrow::MakeScalar(type, 0));
    return arrow::MakeArrayFromScalar(*zero, length, EngineMemoryPool());
  }
  return arrow::MakeArrayOfNull(type, length, EngineMemoryPool());
}

ArrayResult CastToOutputType(std::shared_ptr<arrow::Array> array, const RollingAggregateOptions& options) {
  if (options.output_type == nullptr || options.output_type->id() == array->type_id()) return array;
  arrow::compute::ExecContext context(EngineMemoryPool());
  context.set_use_threads(false);
  // Integers beyond 2^53 round to the nearest double, as pandas computes them.
  arrow::compute::CastOptions cast_options = arrow::compute::CastOptions::Safe();
  cast_options.allow_float_truncate = true;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, arrow::compute::Cast(array, options.output_type, cast_options, &context));
  return cast.make_array();
}

ArrayResult RollingSlice(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t window, const std::string& name,
                         int64_t offset, int64_t length, const RollingAggregateOptions& options, double shift) {
  std::shared_ptr<arrow::Array> array;
  if (window == 0) {
    ARROW_ASSIGN_OR_RAISE(array, EmptyWindows(ResultType(name, column->type()), name, length));
  } else if (SliceDispatcher dispatcher = LoopDispatcher(name); dispatcher != nullptr) {
    ArrayResult result = dispatcher(column, window, offset, length, options, shift);
    if (result.ok()) {
      array = *std::move(result);
    } else if (!result.status().IsNotImplemented()) {
      return result.status();
    }
  }
  if (array == nullptr) {
    ARROW_ASSIGN_OR_RAISE(array, rollingAggregateSliceGeneral(column, window, name, offset, length, options));
  }
  return CastToOutputType(std::move(array), options);
}

// Sums and moments carry their rounding from window to window, as pandas' do over the whole
// column, and a slice starts afresh: slices have a fixed number of rows (a few windows at
// least), whatever the pool's size, so that the answer does not depend on the thread count,
// and a column of one slice rounds as pandas'.
constexpr int64_t kSliceRows = int64_t{1} << 16;

int64_t SliceRows(int64_t rows, int64_t window) {
  return window > rows / 4 ? std::max<int64_t>(rows, 1) : std::max(kSliceRows, 4 * window);
}

// What skew and kurtosis take from every value: the column's mean rounded to an integer when
// its least value lies within 1e5 below it, else 0 (pandas' centring; finite values only).
arrow::Result<double> MomentShift(const std::shared_ptr<arrow::ChunkedArray>& column, const std::string& name) {
  if (name != "skew" && name != "kurtosis") return 0.0;
  double sum = 0;
  double least = std::numeric_limits<double>::quiet_NaN();
  int64_t count = 0;
  auto visit = [&](double v) {
    if (!std::isfinite(v)) return;
    ++count;
    sum += v;
    if (!(v >= least)) least = v;
  };
  for (const auto& chunk : column->chunks()) {
    ARROW_RETURN_NOT_OK(internal::VisitType<internal::NumericTypes32Or64>(
        *chunk->type(),
        [&](auto tag) -> arrow::Status {
          using T = typename decltype(tag)::CType;
          const arrow::ArrayData& data = *chunk->data();
          const T* values = data.GetValues<T>(1);
          for (int64_t i = 0; i < data.length; ++i) {
            if (chunk->IsValid(i)) visit(static_cast<double>(values[i]));
          }
          return arrow::Status::OK();
        },
        [] { return arrow::Status::OK(); }));
  }
  if (count == 0) return 0.0;
  const double mean = sum / static_cast<double>(count);
  return least - mean > -1e5 ? std::round(mean) : 0.0;
}

// One name over the whole column, one chunk per non-empty slice; `parallel` off runs the
// same slices one after the other.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> rollingAggregateSliceParallel(
    const std::shared_ptr<arrow::ChunkedArray>& column, int64_t window, const std::string& name,
    const RollingAggregateOptions& options) {
  const int64_t rows = column->length();
  ARROW_ASSIGN_OR_RAISE(const double shift, MomentShift(column, name));
  const int64_t size = SliceRows(rows, window);
  const int slices = static_cast<int>(std::max<int64_t>(1, (rows + size - 1) / size));
  const bool parallel = options.parallel && slices > 1;
  arrow::ArrayVector slots(static_cast<size_t>(slices));
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(parallel, slices, [&](int i) -> arrow::Status {
    const int64_t offset = i * size;
    const int64_t length = std::min(rows - offset, size);
    if (length <= 0) return arrow::Status::OK();
    ARROW_ASSIGN_OR_RAISE(slots[static_cast<size_t>(i)],
                          RollingSlice(column, window, name, offset, length, options, shift));
    return arrow::Status::OK();
  }));
  arrow::ArrayVector arrays;
  for (auto& slot : slots) {
    if (slot != nullptr) arrays.push_back(std::move(slot));
  }
  if (arrays.empty()) {
    return arrow::ChunkedArray::MakeEmpty(
        options.output_type != nullptr ? options.output_type : ResultType(name, column->type()),
        EngineMemoryPool());
  }
  const auto type = arrays.front()->type();
  return arrow::ChunkedArray::Make(std::move(arrays), type);
}

}  // namespace

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> RollingAggregate(
    const std::shared_ptr<arrow::ChunkedArray>& column, int64_t window, const std::vector<std::string>& names,
    const RollingAggregateOptions* options) {
  if (window < 0) return arrow::Status::Invalid("window must be an integer 0 or greater");
  static const RollingAggregateOptions kDefaults;
  const RollingAggregateOptions& used = options != nullptr ? *options : kDefaults;
  if (used.min_periods > window) {
    return arrow::Status::Invalid("ValueError: min_periods ", used.min_periods, " must be <= window ", window);
  }
  if (column == nullptr) return arrow::Status::Invalid("RollingAggregate: no column given");
  std::vector<std::shared_ptr<arrow::ChunkedArray>> results;
  results.reserve(names.size());
  for (std::string name : names) {
    if (name == "std") name = "stddev";
    if (name == "var") name = "variance";
    if (name == "kurt") name = "kurtosis";
    ARROW_ASSIGN_OR_RAISE(auto result, rollingAggregateSliceParallel(column, window, name, used));
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace zuna
