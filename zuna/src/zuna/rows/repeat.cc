/*
 * Repeats the rows of columns, by one count per row or by one count for all rows. Counts are first
 * brought to a 64-bit integer type and totalled, because the fill loops write without bounds
 * checks into buffers sized from those totals. A single column without nulls whose values are 32
 * or 64 bits wide is then filled directly; other inputs have their source row positions repeated
 * and are gathered by them. Both routes cut the input into one slice per pool thread, and each
 * slice fills buffers of its own that become chunks, joined in slice order so that the output
 * follows the input order.
 */
#include "zuna/src/zuna/rows/repeat.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include <arrow/array/data.h>
#include <arrow/array/util.h>
#include <arrow/compute/cast.h>
#include <arrow/type_traits.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/allocation_limit.h"
#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/column/slice.h"
#include "zuna/src/zuna/rows/take.h"

namespace zuna {
namespace {

using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

constexpr int64_t kMaxInt64 = std::numeric_limits<int64_t>::max();

// Also the answer when the row count fits but its byte size does not, so the message speaks of
// rows in both cases.
arrow::Status TotalOverflows() {
  return arrow::Status::Invalid("repeat: total number of rows overflows int64");
}

arrow::Status NegativeCount() {
  return arrow::Status::Invalid("repeats may not contain negative values");
}

// What one slice of a repeat leaves: its repeated values, its source-row positions, or
// both (null when not made).
struct SlicePieces {
  std::shared_ptr<arrow::Array> values;
  // Positions are rows of the whole input, not of the slice, so the slices' arrays can be joined
  // without adjustment.
  std::shared_ptr<arrow::Array> positions;
};

// Runs fn(start, rows, &slot) for every non-empty slice of `length` rows cut into one
// slice of ceil(length / capacity) rows per pool thread; the slots of empty slices stay
// empty.
template <typename Slot, typename Fn>
arrow::Result<std::vector<Slot>> RunSlices(int64_t length, bool use_threads, Fn&& fn) {
  // At least 1, so the divisions below are defined. The cut depends on the pool's capacity alone,
  // so turning threads off does not change the chunk layout.
  const int capacity = std::max(arrow::GetCpuThreadPoolCapacity(), 1);
  // Rounded up without computing length + capacity - 1, which could overflow. Ten rows over 4
  // threads give size 3 and slices of 3, 3, 3 and 1 rows; five rows give size 2 and slices of 2, 2
  // and 1, with the fourth empty.
  const int64_t size = length / capacity + (length % capacity != 0);
  std::vector<Slot> slots(static_cast<size_t>(capacity));
  // Each task writes only the slot of its own index, so the slots need no lock, but `fn` may run
  // on several threads at once and must not change shared state.
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(use_threads, capacity, [&](int i) {
    const int64_t start = size * i;
    // Also covers length 0, where size is 0 and every start is 0, so `fn` is never called with
    // zero rows.
    if (start >= length) return arrow::Status::OK();
    return fn(start, std::min(size, length - start), &slots[static_cast<size_t>(i)]);
  }));
  return slots;
}

// The slices' values as a column of `type` (none when null), then their positions when
// asked.
arrow::Result<ChunkedArrayVector> JoinSlices(std::vector<SlicePieces> slots,
                                             const std::shared_ptr<arrow::DataType>& type,
                                             bool positions) {
  arrow::ArrayVector values, rows;
  // Slot i holds the rows before those of slot i + 1, so walking the slots in order restores the
  // row order whichever task finished first.
  for (auto& slot : slots) {
    if (slot.values != nullptr) values.push_back(std::move(slot.values));
    if (slot.positions != nullptr) rows.push_back(std::move(slot.positions));
  }
  ChunkedArrayVector out;
  if (type != nullptr) {
    // When every slice was empty there are no chunks, and `type` is what gives the empty column
    // its type.
    ARROW_ASSIGN_OR_RAISE(auto column, MakeChunkedArrayOrEmpty(std::move(values), type));
    out.push_back(std::move(column));
  }
  // Positions come after the values, or stand alone when `type` is null; RepeatIndices relies on
  // that when it takes the front column.
  if (positions) {
    ARROW_ASSIGN_OR_RAISE(auto column, MakeChunkedArrayOrEmpty(std::move(rows), arrow::int64()));
    out.push_back(std::move(column));
  }
  return out;
}

// An output buffer of `count` elements of `width` bytes, refused before allocation when its
// byte size overflows.
arrow::Result<std::shared_ptr<arrow::ResizableBuffer>> OutputBuffer(int64_t count, int64_t width) {
  // Dividing the limit keeps the test itself from overflowing. For width 8 the largest count let
  // through is 2^60 - 1, as 2^60 elements would need 2^63 bytes.
  if (count > kMaxInt64 / width) return TotalOverflows();
  return internal::AllocateMutableBufferWithoutZeroPadding(count * width);
}

// Builds an array with no validity bitmap and a null count of 0. It therefore fits only data
// without nulls, which is why Repeat sends a column with nulls through the gather instead.
std::shared_ptr<arrow::Array> FilledArray(std::shared_ptr<arrow::DataType> type, int64_t length,
                                          std::shared_ptr<arrow::Buffer> data) {
  return arrow::MakeArray(
      arrow::ArrayData::Make(std::move(type), length, {nullptr, std::move(data)}, 0, 0));
}

// ---- Counts ----

// A count as the signed 64-bit number the fill uses: a uint64 count of 2^63 or more turns
// negative and writes nothing (the totals refuse it first).
template <typename R>
int64_t AsCount(R count) {
  return static_cast<int64_t>(count);
}

// The sum of the counts above 0 of a column, with whether some count is negative (signed
// types) and whether the sum, or a uint64 count, leaves int64.
struct CountTotal {
  // Meaningful only while `overflow` is false, since the sum wraps once it leaves int64.
  int64_t total = 0;
  bool negative = false;
  bool overflow = false;
};

// Reads the raw values without consulting validity, so a null slot would count as whatever number
// lies in it; Repeat refuses null counts before coming here.
template <typename R>
CountTotal SumCounts(const arrow::ChunkedArray& counts) {
  CountTotal out;
  for (const auto& chunk : counts.chunks()) {
    // GetValues applies the chunk's offset, so j counts from the first row of a sliced chunk.
    const R* values = chunk->data()->GetValues<R>(1);
    const int64_t n = chunk->length();
    for (int64_t j = 0; j < n; ++j) {
      const int64_t count = AsCount(values[j]);
      // The same sign test means two things: for a signed type the count really is negative, while
      // a uint64 count of 2^63 arrives here as -2^63 and is too large instead.
      if (count < 0) {
        if constexpr (std::is_signed_v<R>) {
          out.negative = true;
        } else {
          out.overflow = true;
        }
        // The scan goes on after a bad count, so both flags cover the whole column and the caller
        // can choose which error comes first.
        continue;
      }
      // The right side of |= is evaluated on every pass, so the addition still happens after
      // `overflow` has been set.
      out.overflow |= __builtin_add_overflow(out.total, count, &out.total);
    }
  }
  return out;
}

// The total of a slice's counts, refused when it leaves int64.
template <typename R>
arrow::Result<int64_t> SliceTotal(const arrow::ChunkedArray& counts) {
  // The `negative` flag is not consulted: a count below 0 adds nothing to the total and
  // FillByCounts writes nothing for it, so size and writes agree. Counts 2, -1, 3 give 5 both
  // ways.
  const CountTotal sum = SumCounts<R>(counts);
  if (sum.overflow) return TotalOverflows();
  return sum.total;
}

// Integer counts as one of the two count types of the typed loops, int64 or uint64: narrower
// integers are widened to int64, which keeps every value and sign. Other types are left as
// they are, for the caller to refuse.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> WideCounts(
    std::shared_ptr<arrow::ChunkedArray> counts, bool use_threads) {
  const auto id = counts->type()->id();
  // uint64 keeps its own type because its upper half has no int64 equivalent; SumCounts reports
  // those values as overflow.
  if (!arrow::is_integer(id) || id == arrow::Type::INT64 || id == arrow::Type::UINT64) return counts;
  ARROW_ASSIGN_OR_RAISE(auto wide, CastTo(counts, arrow::int64(), /*safe=*/true, use_threads));
  return wide.chunked_array();
}

// Float counts truncated toward zero; NaN, infinities and values beyond int64 refused.
template <typename F>
arrow::Status TruncateCounts(const arrow::ChunkedArray& counts, int64_t* out) {
  // 2^63, the first float beyond int64 (exact in float and double).
  constexpr F kLimit = static_cast<F>(9223372036854775808.0);
  for (const auto& chunk : counts.chunks()) {
    const F* values = chunk->data()->GetValues<F>(1);
    bool refused = false;
    for (int64_t j = 0; j < chunk->length(); ++j) {
      const F v = values[j];
      // Written as a negated range test so that NaN, for which both comparisons are false, is
      // refused too. -2^63 itself passes because int64 can hold it.
      refused |= !(v >= -kLimit && v < kLimit);
      // Converting an out-of-range float to an integer is undefined, so 0 is stored from the first
      // refused value on; the buffer is dropped with the error. Otherwise 2.9 becomes 2, and -0.5
      // becomes 0 and so does not count as negative, while -1.5 becomes -1 and is refused later by
      // CheckCountTotal.
      out[j] = refused ? 0 : static_cast<int64_t>(v);
    }
    if (refused) return arrow::Status::Invalid("Repeat: count out of range");
    // Moves on to where the next chunk's counts go, as all chunks of the slice share one buffer.
    out += chunk->length();
  }
  return arrow::Status::OK();
}

// Truncates the slices in parallel, each into an int64 buffer of its own, and strings the buffers
// together as chunks, so the result's chunk layout follows the slices and not the input.
template <typename F>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> TruncatedCounts(
    const std::shared_ptr<arrow::ChunkedArray>& counts, bool use_threads) {
  ARROW_ASSIGN_OR_RAISE(
      auto slots, RunSlices<std::shared_ptr<arrow::Array>>(
                      counts->length(), use_threads,
                      [&](int64_t start, int64_t rows, std::shared_ptr<arrow::Array>* slot) {
                        ARROW_ASSIGN_OR_RAISE(auto buffer, OutputBuffer(rows, 8));
                        ARROW_RETURN_NOT_OK(TruncateCounts<F>(
                            *SliceChunkedArray(counts, start, rows),
                            reinterpret_cast<int64_t*>(buffer->mutable_data())));
                        *slot = FilledArray(arrow::int64(), rows, std::move(buffer));
                        return arrow::Status::OK();
                      }));
  arrow::ArrayVector chunks;
  for (auto& slot : slots) {
    // Slots of empty slices are null, as when there are fewer rows than threads.
    if (slot != nullptr) chunks.push_back(std::move(slot));
  }
  return MakeChunkedArrayOrEmpty(std::move(chunks), arrow::int64());
}

// The counts at an integer type: integer columns as they are, floats truncated, anything
// else cast to int64 with fractions truncated and overflow refused.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> IntegerCounts(
    std::shared_ptr<arrow::ChunkedArray> counts, bool use_threads) {
  if (arrow::is_integer(counts->type()->id())) return WideCounts(std::move(counts), use_threads);
  if (counts->type()->id() == arrow::Type::HALF_FLOAT) {
    // Every half float is exact in float32, so widening changes no count and the float loop can
    // serve this type as well.
    ARROW_ASSIGN_OR_RAISE(auto wide, CastTo(counts, arrow::float32(), true, use_threads));
    counts = wide.chunked_array();
  }
  return internal::VisitFloatingType(
      *counts->type(),
      [&](auto tag) { return TruncatedCounts<typename decltype(tag)::CType>(counts, use_threads); },
      [&]() -> arrow::Result<std::shared_ptr<arrow::ChunkedArray>> {
        // Safe options refuse values that do not fit int64; the two flags then relax only the loss
        // of fractions, so a decimal 2.75 counts as 2, just as the float does.
        auto options = arrow::compute::CastOptions::Safe(arrow::int64());
        options.allow_float_truncate = true;
        options.allow_decimal_truncate = true;
        ARROW_ASSIGN_OR_RAISE(auto cast, CastTo(counts, &options, use_threads));
        return cast.chunked_array();
      });
}

// The total of integer counts, refused when one is negative, then when it (or its int64
// buffer) leaves int64.
arrow::Result<int64_t> CheckCountTotal(const std::shared_ptr<arrow::ChunkedArray>& counts,
                              bool use_threads) {
  return internal::VisitInteger64Type(
      *counts->type(),
      [&](auto tag) -> arrow::Result<int64_t> {
        using R = typename decltype(tag)::CType;
        ARROW_ASSIGN_OR_RAISE(
            auto slots, RunSlices<CountTotal>(counts->length(), use_threads,
                                              [&](int64_t start, int64_t rows, CountTotal* slot) {
                                                *slot = SumCounts<R>(
                                                    *SliceChunkedArray(counts, start, rows));
                                                return arrow::Status::OK();
                                              }));
        CountTotal sum;
        for (const auto& slot : slots) {
          sum.negative |= slot.negative;
          // A slice that overflowed is not added, which loses nothing because the total is not
          // returned once `overflow` is set. Slices that fit one by one can still overflow
          // together, hence the checked addition.
          sum.overflow |= slot.overflow || __builtin_add_overflow(sum.total, slot.total, &sum.total);
        }
        // Negative counts are reported before overflow, so a column with both faults gives the
        // same error however it was cut into slices.
        if (sum.negative) return NegativeCount();
        // The general path writes one int64 position per output row, so the total times 8 must fit
        // as well: 2^60 rows are refused although the number itself fits.
        if (sum.overflow || sum.total > kMaxInt64 / 8) return TotalOverflows();
        return sum.total;
      },
      [&]() -> arrow::Result<int64_t> {
        return arrow::Status::Invalid("Unexpected repeats data type: ", counts->type()->ToString());
      });
}

// ---- Slice tasks ----

// Writes value j of a run of rows counts[j] times (a count below 1 writes nothing) and,
// beside it, the row's position; answers the number of elements written.
template <bool kValues, bool kPositions, typename T, typename R>
int64_t FillByCounts(const T* values, const R* counts, int64_t rows, int64_t first_row, T* out,
                     int64_t* positions) {
  // The write cursor, shared by both outputs. Values a, b, c with counts 2, 0, 3 and first_row 10
  // give a a c c c, positions 10 10 12 12 12 and the answer 5, by which the caller moves its
  // pointers on.
  int64_t w = 0;
  for (int64_t j = 0; j < rows; ++j) {
    const int64_t count = AsCount(counts[j]);
    // Without this a negative count would move the cursor back and let later rows overwrite
    // earlier ones.
    if (count <= 0) continue;
    if constexpr (kValues) std::fill_n(out + w, count, values[j]);
    if constexpr (kPositions) std::fill_n(positions + w, count, first_row + j);
    w += count;
  }
  return w;
}

// With the same n for each row, the place of row j is simply j * n and no cursor is needed: for n
// = 3, row 1 fills elements 3 to 5. The caller must provide room for rows * n elements; n = 0
// writes nothing.
template <bool kValues, bool kPositions, typename T>
void FillFixed(const T* values, int64_t rows, int64_t first_row, int64_t n, T* out,
               int64_t* positions) {
  for (int64_t j = 0; j < rows; ++j) {
    if constexpr (kValues) std::fill_n(out + j * n, n, values[j]);
    if constexpr (kPositions) std::fill_n(positions + j * n, n, first_row + j);
  }
}

// Buffers of one slice's output: values of T (when `values`), int64 positions (when
// `positions`), each of `total` elements.
template <typename T>
struct SliceBuffers {
  // A buffer left null means that output was not asked for; the accessors and Finish take their
  // cue from that instead of keeping the flags.
  std::shared_ptr<arrow::ResizableBuffer> values, positions;

  arrow::Status Allocate(int64_t total, bool with_values, bool with_positions) {
    if (with_values) {
      ARROW_ASSIGN_OR_RAISE(values, OutputBuffer(total, sizeof(T)));
    }
    if (with_positions) {
      ARROW_ASSIGN_OR_RAISE(positions, OutputBuffer(total, 8));
    }
    return arrow::Status::OK();
  }
  T* value_data() const {
    return values ? reinterpret_cast<T*>(values->mutable_data()) : nullptr;
  }
  int64_t* position_data() const {
    return positions ? reinterpret_cast<int64_t*>(positions->mutable_data()) : nullptr;
  }
  // Moves the buffers into the slot, so it is called once, after the last write. T fixes only the
  // element width; `type` gives the data its real type, so a float column filled as uint32_t words
  // becomes a float array again here.
  void Finish(const std::shared_ptr<arrow::DataType>& type, int64_t total, SlicePieces* slot) {
    if (values) slot->values = FilledArray(type, total, std::move(values));
    if (positions) slot->positions = FilledArray(arrow::int64(), total, std::move(positions));
  }
};

// Calls fill.template operator()<kValues, kPositions>() for the two flags.
template <typename Fill>
void WithFlags(bool values, bool positions, Fill&& fill) {
  // Turns the run-time flags into template arguments, so the row loops carry no test per row. With
  // both flags false nothing runs.
  if (values && positions) {
    fill.template operator()<true, true>();
  } else if (values) {
    fill.template operator()<true, false>();
  } else if (positions) {
    fill.template operator()<false, true>();
  }
}

// Rows [start, start + rows) of `column` (null: positions only) repeated by `counts`.
template <typename T, typename R>
arrow::Status RepeatSliceByCounts(const std::shared_ptr<arrow::ChunkedArray>& column,
                                  const std::shared_ptr<arrow::ChunkedArray>& counts,
                                  int64_t start, int64_t rows, bool positions,
                                  SlicePieces* slot) {
  const bool values = column != nullptr;
  ChunkedArrayVector pieces;
  if (values) {
    // Column and counts may be chunked differently; after this, chunk k of both covers the same
    // rows, so the loop below can walk them in step. Column chunks of 3 and 2 rows beside one
    // count chunk of 5 leave both cut as 3 and 2.
    ARROW_ASSIGN_OR_RAISE(pieces, internal::RechunkChunkedArraysConsistently(
                                      {SliceChunkedArray(column, start, rows),
                                       SliceChunkedArray(counts, start, rows)},
                                      0, /*align=*/false, /*use_threads=*/false));
  } else {
    // The null entry keeps the counts at index 1 in both cases.
    pieces = {nullptr, SliceChunkedArray(counts, start, rows)};
  }
  // The buffers are sized by exactly what FillByCounts will write, since both leave out counts
  // below 1; changing that rule in one place only would overrun the buffer or leave its end
  // unwritten.
  ARROW_ASSIGN_OR_RAISE(const int64_t total, SliceTotal<R>(*pieces[1]));
  SliceBuffers<T> buffers;
  ARROW_RETURN_NOT_OK(buffers.Allocate(total, values, positions));
  T* out = buffers.value_data();
  int64_t* rows_out = buffers.position_data();
  // Starts at the slice's first row, so the positions written refer to the whole column.
  int64_t row = start;
  for (int k = 0; k < pieces[1]->num_chunks(); ++k) {
    const auto& count_chunk = *pieces[1]->chunk(k)->data();
    const T* in = values ? pieces[0]->chunk(k)->data()->GetValues<T>(1) : nullptr;
    const R* counts_in = count_chunk.GetValues<R>(1);
    int64_t written = 0;
    WithFlags(values, positions, [&]<bool kValues, bool kPositions>() {
      written = FillByCounts<kValues, kPositions>(in, counts_in, count_chunk.length, row, out,
                                                  rows_out);
    });
    // An output that was not asked for stays null and must not be advanced.
    if (out != nullptr) out += written;
    if (rows_out != nullptr) rows_out += written;
    row += count_chunk.length;
  }
  buffers.Finish(values ? column->type() : nullptr, total, slot);
  return arrow::Status::OK();
}

// Rows [start, start + rows) of `column` (null: positions only), each repeated n times.
template <typename T>
arrow::Status RepeatSliceFixed(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t n,
                               int64_t start, int64_t rows, bool positions, SlicePieces* slot) {
  const bool values = column != nullptr;
  int64_t total;
  // Repeat has bounded the whole product already, but RepeatColumn and RepeatIndices do not check
  // it themselves, so each slice tests its own.
  if (__builtin_mul_overflow(rows, n, &total)) return TotalOverflows();
  SliceBuffers<T> buffers;
  ARROW_RETURN_NOT_OK(buffers.Allocate(total, values, positions));
  T* out = buffers.value_data();
  int64_t* rows_out = buffers.position_data();
  if (values) {
    const auto slice = SliceChunkedArray(column, start, rows);
    int64_t row = start;
    for (const auto& chunk : slice->chunks()) {
      const T* in = chunk->data()->GetValues<T>(1);
      WithFlags(true, positions, [&]<bool kValues, bool kPositions>() {
        FillFixed<kValues, kPositions>(in, chunk->length(), row, n, out, rows_out);
      });
      // Each input row takes n output elements, so both pointers advance by chunk length times n
      // while `row` advances by the chunk length alone.
      out += chunk->length() * n;
      if (rows_out != nullptr) rows_out += chunk->length() * n;
      row += chunk->length();
    }
  } else {
    // Without a column there are no chunks to follow, so the slice is filled in one run.
    // `rows_out` must be set here; RepeatIndices, which passes no column, asks for positions.
    FillFixed<false, true, T>(nullptr, rows, start, n, nullptr, rows_out);
  }
  buffers.Finish(values ? column->type() : nullptr, total, slot);
  return arrow::Status::OK();
}

// ---- Typed drivers ----

template <typename T, typename R>
arrow::Result<ChunkedArrayVector> RepeatColumnImpl(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                   const std::shared_ptr<arrow::ChunkedArray>& counts,
                                                   const RepeatOptions& options) {
  // Slices are cut by the counts' length and applied to the column as well, so both must have the
  // same length, as Repeat checks beforehand.
  ARROW_ASSIGN_OR_RAISE(
      auto slots, RunSlices<SlicePieces>(counts->length(), options.use_threads,
                                         [&](int64_t start, int64_t rows, SlicePieces* slot) {
                                           return RepeatSliceByCounts<T, R>(
                                               column, counts, start, rows,
                                               options.append_indices, slot);
                                         }));
  return JoinSlices(std::move(slots), column->type(), options.append_indices);
}

// The same for a fixed n, where the column's own length decides the slices.
template <typename T>
arrow::Result<ChunkedArrayVector> RepeatColumnImpl(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                   int64_t n, const RepeatOptions& options) {
  ARROW_ASSIGN_OR_RAISE(
      auto slots, RunSlices<SlicePieces>(column->length(), options.use_threads,
                                         [&](int64_t start, int64_t rows, SlicePieces* slot) {
                                           return RepeatSliceFixed<T>(column, n, start, rows,
                                                                      options.append_indices,
                                                                      slot);
                                         }));
  return JoinSlices(std::move(slots), column->type(), options.append_indices);
}

// visit(word) for the value types of the typed paths, with `word` an unsigned integer of the
// type's width: the paths copy values bit for bit, so one instantiation per width serves every
// type of it. Any other type is NotImplemented.
template <typename Visit>
arrow::Result<ChunkedArrayVector> VisitValueWidth(const arrow::DataType& type, Visit&& visit) {
  // NotImplemented doubles as a signal: TypedPath turns it into "not taken" and Repeat then goes
  // on to the gather.
  if (!internal::IsTypeIn<internal::NumericTypes32Or64>(type)) {
    return arrow::Status::NotImplemented("Unsupported column data type: ", type.ToString());
  }
  const auto id = type.id();
  if (id == arrow::Type::INT32 || id == arrow::Type::UINT32 || id == arrow::Type::FLOAT) {
    return visit(uint32_t{});
  }
  // The other listed types are 64 bits wide. A double moves as its eight bytes, so negative zero
  // and NaN bits come through unchanged.
  return visit(uint64_t{});
}

// Invalid and not NotImplemented, so that TypedPath passes it on as a real error and does not fall
// back to the gather.
arrow::Status UnexpectedCountType(const arrow::DataType& type) {
  return arrow::Status::Invalid("Unexpected repeats data type: ", type.ToString());
}

// ---- Entry helpers ----

// The bytes per output row of the int64 source positions that the general path gathers by.
constexpr int64_t kPositionWidth = 8;

// Returns a reference either to the caller's options or to a static default, so nothing dangles
// after the call as long as the caller's object lives.
const RepeatOptions& OptionsOrDefault(const RepeatOptions* options) {
  static const RepeatOptions kDefault{};
  return options != nullptr ? *options : kDefault;
}

arrow::Status CheckLengths(const ChunkedArrayVector& columns, int64_t length) {
  for (const auto& column : columns) {
    if (column->length() != length) {
      return arrow::Status::Invalid("length of column is not same");
    }
  }
  return arrow::Status::OK();
}

// The typed path's answer, or nothing when it does not take the column.
std::optional<arrow::Result<ChunkedArrayVector>> TypedPath(
    arrow::Result<ChunkedArrayVector> typed) {
  // Only NotImplemented means that the column was not taken; any other failure is an answer and
  // reaches the caller.
  if (!typed.ok() && typed.status().IsNotImplemented()) return std::nullopt;
  return typed;
}

// `columns` gathered at ascending `positions`, the positions appended when asked.
arrow::Result<ChunkedArrayVector> GatherRows(const ChunkedArrayVector& columns,
                                             const std::shared_ptr<arrow::ChunkedArray>& positions,
                                             const RepeatOptions& options) {
  // Bounds and sign checks are off because RepeatIndices produced the positions from the row
  // numbers of these same columns, so each lies in 0 to length - 1.
  ARROW_ASSIGN_OR_RAISE(auto pieces,
                        internal::TakeOrdered(columns, positions, options.use_threads,
                                              /*check_boundary=*/false, /*check_negative=*/false,
                                              /*append_positions=*/false));
  // The types are kept aside for columns that come back without pieces, which could not tell their
  // own type.
  std::vector<std::shared_ptr<arrow::DataType>> types;
  for (const auto& column : columns) types.push_back(column->type());
  ARROW_ASSIGN_OR_RAISE(auto out, internal::JoinTakenPieces(std::move(pieces), types));
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i]->num_chunks() == 0) {
      ARROW_ASSIGN_OR_RAISE(out[i], MakeChunkedArrayOrEmpty({}, types[i], columns[i].get()));
    }
  }
  // Appended last, as on the typed path, so callers find the positions in the same place whichever
  // path ran. The array is shared, not copied.
  if (options.append_indices) out.push_back(positions);
  return out;
}

}  // namespace

namespace internal {

// Gives the repeated column and, when asked, the positions after it. Counts must be integers and
// match the column in length. Nulls are not looked for and negative counts repeat nothing, so a
// caller that wants them refused has to check first, as Repeat does.
arrow::Result<ChunkedArrayVector> RepeatColumn(const std::shared_ptr<arrow::ChunkedArray>& column,
                                               const std::shared_ptr<arrow::ChunkedArray>& counts,
                                               const RepeatOptions* options) {
  const RepeatOptions& opts = OptionsOrDefault(options);
  ARROW_ASSIGN_OR_RAISE(const auto wide, WideCounts(counts, opts.use_threads));
  return VisitValueWidth(*column->type(), [&](auto word) -> arrow::Result<ChunkedArrayVector> {
    using T = decltype(word);
    // The count type is resolved inside the width visit, so two widths and two count types make
    // four instantiations of the fill.
    return VisitInteger64Type(
        *wide->type(),
        [&](auto count_tag) -> arrow::Result<ChunkedArrayVector> {
          return RepeatColumnImpl<T, typename decltype(count_tag)::CType>(column, wide, opts);
        },
        [&]() -> arrow::Result<ChunkedArrayVector> { return UnexpectedCountType(*wide->type()); });
  });
}

// n is used as given; Repeat refuses a negative n before calling.
arrow::Result<ChunkedArrayVector> RepeatColumn(const std::shared_ptr<arrow::ChunkedArray>& column,
                                               int64_t n, const RepeatOptions* options) {
  const RepeatOptions& opts = OptionsOrDefault(options);
  return VisitValueWidth(*column->type(), [&](auto word) {
    return RepeatColumnImpl<decltype(word)>(column, n, opts);
  });
}

// Counts 2, 0, 1 give positions 0 0 2: a row with count 0 leaves a gap and the result stays
// ascending, which GatherRows needs.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RepeatIndices(
    const std::shared_ptr<arrow::ChunkedArray>& counts, const RepeatOptions* options) {
  const RepeatOptions& opts = OptionsOrDefault(options);
  ARROW_ASSIGN_OR_RAISE(const auto wide, WideCounts(counts, opts.use_threads));
  return VisitInteger64Type(
      *wide->type(),
      [&](auto tag) -> arrow::Result<std::shared_ptr<arrow::ChunkedArray>> {
        using R = typename decltype(tag)::CType;
        ARROW_ASSIGN_OR_RAISE(
            auto slots,
            RunSlices<SlicePieces>(counts->length(), opts.use_threads,
                                   [&](int64_t start, int64_t rows, SlicePieces* slot) {
                                     // uint64_t merely fills the value type parameter; with a null
                                     // column no value buffer is made.
                                     return RepeatSliceByCounts<uint64_t, R>(nullptr, wide, start,
                                                                             rows, true, slot);
                                   }));
        ARROW_ASSIGN_OR_RAISE(auto joined, JoinSlices(std::move(slots), nullptr, true));
        // With a null type JoinSlices returns the positions alone, so the front column is the
        // answer.
        return joined.front();
      },
      [&]() -> arrow::Result<std::shared_ptr<arrow::ChunkedArray>> {
        return UnexpectedCountType(*counts->type());
      });
}

// A length of 2 with n = 3 gives 0 0 0 1 1 1. No column is needed, only its row count.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RepeatIndices(int64_t length, int64_t n,
                                                                  const RepeatOptions* options) {
  const RepeatOptions& opts = OptionsOrDefault(options);
  ARROW_ASSIGN_OR_RAISE(auto slots,
                        RunSlices<SlicePieces>(length, opts.use_threads,
                                               [&](int64_t start, int64_t rows, SlicePieces* slot) {
                                                 return RepeatSliceFixed<uint64_t>(
                                                     nullptr, n, start, rows, true, slot);
                                               }));
  ARROW_ASSIGN_OR_RAISE(auto joined, JoinSlices(std::move(slots), nullptr, true));
  return joined.front();
}

}  // namespace internal

arrow::Result<ChunkedArrayVector> Repeat(const ChunkedArrayVector& columns,
                                         const std::shared_ptr<arrow::ChunkedArray>& repeats,
                                         const RepeatOptions* options) {
  ZUNA_LOG(4) << "Repeat\n";
  const RepeatOptions& opts = OptionsOrDefault(options);
  if (columns.empty()) return arrow::Status::Invalid("columns is empty");
  if (repeats->length() == 0) return arrow::Status::Invalid("length of repeat_array is 0");
  // Refused before the counts are read, because the sums and fills take raw values without looking
  // at validity.
  if (repeats->null_count() > 0) return arrow::Status::Invalid("repeat_array has null");
  ARROW_RETURN_NOT_OK(CheckLengths(columns, repeats->length()));
  ARROW_ASSIGN_OR_RAISE(auto counts, IntegerCounts(repeats, opts.use_threads));
  // Negative counts have to be caught here, as the fills would skip them silently. The total is
  // also needed for the output check, before any output is allocated.
  ARROW_ASSIGN_OR_RAISE(const int64_t total, CheckCountTotal(counts, opts.use_threads));
  ARROW_RETURN_NOT_OK(CheckOutputRows(total, columns, kPositionWidth));

  // The typed fill writes arrays without a validity bitmap and handles one column at a time, so
  // nulls or further columns need the gather.
  if (columns.size() == 1 && columns.front()->null_count() == 0) {
    // Tests whether the typed path took the column, not whether it succeeded; a failure inside it
    // is returned as it is.
    if (auto typed = TypedPath(internal::RepeatColumn(columns.front(), counts, &opts))) {
      return *std::move(typed);
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto positions, internal::RepeatIndices(counts, &opts));
  return GatherRows(columns, positions, opts);
}

arrow::Result<ChunkedArrayVector> Repeat(const ChunkedArrayVector& columns, int64_t n,
                                         const RepeatOptions* options) {
  ZUNA_LOG(4) << "Repeat\n";
  const RepeatOptions& opts = OptionsOrDefault(options);
  if (columns.empty()) return arrow::Status::Invalid("columns is empty");
  // The check for an empty list above must come first, since front() needs a column. Rows may be
  // zero here, unlike with counts per row, and the total is then 0.
  const int64_t length = columns.front()->length();
  ARROW_RETURN_NOT_OK(CheckLengths(columns, length));
  if (n < 0) return NegativeCount();
  int64_t total;
  // `total` is compared only when the product did not overflow. The second limit leaves room for 8
  // bytes of position per output row, as in CheckCountTotal.
  if (__builtin_mul_overflow(length, n, &total) || total > kMaxInt64 / 8) return TotalOverflows();
  ARROW_RETURN_NOT_OK(CheckOutputRows(total, columns, kPositionWidth));

  if (columns.size() == 1 && columns.front()->null_count() == 0) {
    if (auto typed = TypedPath(internal::RepeatColumn(columns.front(), n, &opts))) {
      return *std::move(typed);
    }
  }
  // Several columns share one set of positions, so the repetition is worked out once however many
  // columns are gathered.
  ARROW_ASSIGN_OR_RAISE(auto positions, internal::RepeatIndices(length, n, &opts));
  return GatherRows(columns, positions, opts);
}

}  // namespace zuna
