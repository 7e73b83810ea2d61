/*
 * Gathers rows of several columns by a column of positions, with two strategies. Take asks
 * CheckSortedIndex about the order: sorted positions go to TakeOrdered, which cuts them at the
 * column chunk ends and takes from each chunk separately, and others go to TakeRandom, which first
 * concatenates each column into one array. Both use adjust_index to turn negative positions into
 * rows, and the ordered path also uses it to rebase rows to their chunk. Work is spread over
 * position chunks in the first case and over equal slices of the positions in the second, with
 * every task writing to slots of its own. Take finally reports index errors as Invalid.
 */
#include "zuna/src/zuna/rows/take.h"

#include <type_traits>

#include <arrow/buffer_builder.h>
#include <arrow/compute/api.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/column/concatenate.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/column/slice.h"
#include "zuna/src/zuna/column/sortedness.h"

namespace zuna::internal {
namespace {

namespace cp = arrow::compute;

// Kept as an IndexError so that Take can recognise it and reword it. Direct callers of TakeOrdered
// and TakeRandom see the IndexError itself.
arrow::Status OutOfBounds() { return arrow::Status::IndexError("indices are out-of-bounds"); }

// int8, int16 and int32 positions change into int64 ones.
template <typename T>
using AdjustedType = std::conditional_t<std::is_signed_v<T> && sizeof(T) < 8, int64_t, T>;

// The type of the positions column that `append_positions` adds: the positions' own, or
// int64 for narrow signed positions that negative positions may turn.
std::shared_ptr<arrow::DataType> AppendedPositionsType(
    const std::shared_ptr<arrow::DataType>& type, bool check_negative) {
  return VisitIntegerType(
      *type,
      [&](auto tag) -> std::shared_ptr<arrow::DataType> {
        using T = typename decltype(tag)::CType;
        // Mirrors AdjustIntegers, which widens narrow signed positions whenever turning is
        // enabled, even if none is negative. The two must stay in step, since the chunks of the
        // positions column are joined under this type.
        if (check_negative && !std::is_same_v<AdjustedType<T>, T>) return arrow::int64();
        return type;
      },
      [&] { return type; });
}

// Rewrites the positions as v - offset, adding row_count where v is negative and turning is on.
// With row_count 10 and offset 4, position -3 becomes -3 - 4 + 10 = 3, which is row 7 seen from a
// chunk that starts at row 4. The input array itself is returned when nothing would change and the
// type stays the same.
template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> AdjustIntegers(
    const std::shared_ptr<arrow::Array>& positions, const adjust_index& adjust) {
  using Out = AdjustedType<T>;
  using U = std::make_unsigned_t<Out>;
  constexpr bool kSigned = std::is_signed_v<T>;
  const bool wrap = kSigned && adjust.check_negative;
  // Unsigned positions have no negatives to turn, so for them `check_negative` has no effect and a
  // zero offset is enough to leave early.
  if (adjust.offset == 0 && !wrap) return positions;

  const auto& data = *positions->data();
  const int64_t n = data.length;
  const T* values = data.GetValues<T>(1);
  const bool has_nulls = positions->null_count() > 0;
  if constexpr (std::is_same_v<Out, T> && kSigned) {
    // Nothing to turn and nothing to rebase: keep the array.
    if (adjust.offset == 0) {
      // Reached only for int64 with turning on. The scan stops at the first negative that is not
      // under a null, so a column without negatives costs one read and no allocation.
      bool any_negative = false;
      for (int64_t j = 0; j < n && !any_negative; ++j) {
        any_negative = values[j] < 0 && !(has_nulls && positions->IsNull(j));
      }
      if (!any_negative) return positions;
    }
  }

  // v - offset, plus row_count for a negative v when turning, wrapping as Out does.
  const U offset = static_cast<U>(adjust.offset);
  // Zero when not turning, so the select in the loop below can run for every type without a
  // separate branch for this case.
  const U row_count = wrap ? static_cast<U>(adjust.row_count) : U{0};
  arrow::BufferBuilder builder(EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Resize(n * static_cast<int64_t>(sizeof(Out))));
  Out* out = reinterpret_cast<Out*>(builder.mutable_data());
  for (int64_t j = 0; j < n; ++j) {
    // Slots under nulls are computed too; whatever they hold stays hidden by the validity copied
    // afterwards. The unsigned arithmetic makes even extreme values there wrap instead of
    // overflowing a signed type.
    const Out v = static_cast<Out>(values[j]);
    const U turn = (v < 0) ? row_count : U{0};  // branch-free: a select on the sign
    out[j] = static_cast<Out>(static_cast<U>(v) - offset + turn);
  }
  // The loop wrote straight into the builder's memory, so its length is still 0. Without this
  // advance Finish would return an empty buffer.
  builder.UnsafeAdvance(n * static_cast<int64_t>(sizeof(Out)));
  ARROW_ASSIGN_OR_RAISE(auto out_values, builder.Finish(/*shrink_to_fit=*/true));

  std::shared_ptr<arrow::Buffer> validity;
  if (has_nulls) {
    ARROW_ASSIGN_OR_RAISE(validity, AllocateMutableBufferWithoutZeroPadding(
                                        arrow::bit_util::BytesForBits(n)));
    // The new array starts at offset 0 while the input may be a slice, so the bits are shifted to
    // start at bit 0. GetValues has already applied the offset for the values.
    arrow::internal::CopyBitmap(data.buffers[0]->data(), data.offset, n,
                                validity->mutable_data(), 0);
  }
  auto type = std::is_same_v<Out, T> ? positions->type() : arrow::int64();
  return arrow::MakeArray(arrow::ArrayData::Make(std::move(type), n,
                                                 {std::move(validity), std::move(out_values)},
                                                 arrow::kUnknownNullCount, 0));
}

// Positions of other types, by compute functions on the whole array.
arrow::Result<std::shared_ptr<arrow::Array>> AdjustByFunctions(
    const std::shared_ptr<arrow::Array>& positions, const adjust_index& adjust) {
  arrow::Datum adjusted(positions);
  bool changed = false;
  if (adjust.check_negative) {
    // The mask is null where a position is null, and if_else returns null for a null mask, so null
    // positions stay null.
    ARROW_ASSIGN_OR_RAISE(auto mask, cp::CallFunction("less", {adjusted, arrow::Datum(int32_t{0})}));
    ARROW_ASSIGN_OR_RAISE(auto any, zuna::CallFunction("any", {mask}));
    const auto& found = *any.scalar();
    // The answer of "any" may itself be null, for instance when no position is valid; that counts
    // as no negative found.
    if (found.is_valid && static_cast<const arrow::BooleanScalar&>(found).value) {
      ARROW_ASSIGN_OR_RAISE(auto turned, cp::CallFunction("add", {adjusted, arrow::Datum(
                                                                      adjust.row_count)}));
      ARROW_ASSIGN_OR_RAISE(adjusted, cp::CallFunction("if_else", {mask, turned, adjusted}));
      changed = true;
    }
  }
  if (adjust.offset != 0) {
    // Comes after the turning: subtracting first would make rows before the offset negative, and
    // they could no longer be told from positions counted from the end.
    ARROW_ASSIGN_OR_RAISE(adjusted,
                          cp::CallFunction("subtract", {adjusted, arrow::Datum(adjust.offset)}));
    changed = true;
  }
  if (!changed) return positions;
  return adjusted.make_array();
}

// Every non-null position lies in [0, R), or in [-R, R) with `check_negative` for signed
// positions: one min/max pass. Other position types are left to Arrow's take, which
// accepts integers only.
arrow::Status CheckPositionsInRange(const arrow::ChunkedArray& positions, int64_t row_count,
                                    bool check_negative) {
  // Only the smallest and largest position need comparing with the bounds. For 10 rows with
  // `check_negative`, -10 to 9 pass, while -11 or 10 fail.
  return VisitIntegerType(
      *positions.type(),
      [&](auto tag) -> arrow::Status {
        using T = typename decltype(tag)::CType;
        bool seen = false;
        T min{}, max{};
        for (const auto& chunk : positions.chunks()) {
          const T* values = chunk->data()->GetValues<T>(1);
          const bool has_nulls = chunk->null_count() > 0;
          for (int64_t j = 0; j < chunk->length(); ++j) {
            // The value under a null is arbitrary and could cause a false refusal.
            if (has_nulls && chunk->IsNull(j)) continue;
            if (!seen || values[j] < min) min = values[j];
            if (!seen || values[j] > max) max = values[j];
            seen = true;
          }
        }
        // Empty or entirely null positions name no row, so they pass even for columns without
        // rows.
        if (!seen) return arrow::Status::OK();
        if constexpr (std::is_signed_v<T>) {
          const int64_t lowest = check_negative ? -row_count : 0;
          if (static_cast<int64_t>(min) < lowest) return OutOfBounds();
          if (static_cast<int64_t>(max) >= row_count) return OutOfBounds();
        } else {
          // Compared as uint64 because a large uint64 position would turn negative as int64 and
          // look small. The test on row_count comes first, so that its own cast is made on a
          // positive number.
          if (row_count <= 0 || static_cast<uint64_t>(max) >= static_cast<uint64_t>(row_count)) {
            return OutOfBounds();
          }
        }
        return arrow::Status::OK();
      },
      [] { return arrow::Status::OK(); });
}

// TakeRandom checks positions against the first column's length alone, which covers the other
// columns only if their lengths are equal.
arrow::Status CheckSameLengths(const ChunkedArrayVector& columns) {
  for (const auto& column : columns) {
    if (column->length() != columns.front()->length()) {
      return arrow::Status::NotImplemented(
          "All ChunkedArrays in groups must have the same length.");
    }
  }
  return arrow::Status::OK();
}

// The first position at or after `from` that lies in a row at or after `end`; or, when a
// position before that one lies before `begin`, kNegativePosition for a row below 0 and
// kNotAscending otherwise (rebased to the chunk starting at `begin`, such a position
// would point before the chunk).
constexpr int64_t kNegativePosition = -1;
// Both marks are below 0, so they cannot be confused with an index returned by FirstAtOrAfter.
constexpr int64_t kNotAscending = -2;

// Scans the positions that belong to the column chunk covering rows [begin, end). With chunks of 4
// rows, positions [1, 3, 6] give 2 for the first chunk and, continuing from there, 3 (the end) for
// the second. Order is checked only across chunks: [3, 1] passes within the first chunk, since
// both rows can be rebased, but [5, 1] stops in the second with kNotAscending.
template <typename T>
int64_t FirstAtOrAfter(const T* values, int64_t from, int64_t n, int64_t begin, int64_t end,
                       int64_t row_count, bool check_negative) {
  for (int64_t j = from; j < n; ++j) {
    if constexpr (std::is_signed_v<T>) {
      int64_t v = values[j];
      // The order is judged on the turned rows: for 10 rows, -4 and -3 stand for 6 and 7.
      if (check_negative && v < 0) v += row_count;
      // Tested first, so a position for a later chunk ends this piece before the lower bounds are
      // considered.
      if (v >= end) return j;
      if (v < 0) return kNegativePosition;
      if (v < begin) return kNotAscending;
    } else {
      const uint64_t v = static_cast<uint64_t>(values[j]);
      if (v >= static_cast<uint64_t>(end)) return j;
      if (v < static_cast<uint64_t>(begin)) return kNotAscending;
    }
  }
  return n;
}

// The ordered strategy for one position array: [output column][piece].
arrow::Result<std::vector<arrow::ArrayVector>> TakeOrderedChunk(
    const ChunkedArrayVector& columns, const std::shared_ptr<arrow::Array>& positions,
    int64_t row_count, bool check_boundary, bool check_negative, bool append_positions) {
  if (columns.empty()) return std::vector<arrow::ArrayVector>{};
  // Neither executor nor threads here: TakeOrdered already spreads the position chunks over the
  // pool.
  cp::ExecContext ctx(EngineMemoryPool(), /*executor=*/nullptr,
                      /*func_registry=*/nullptr);
  ctx.set_use_threads(false);
  const auto options = cp::TakeOptions(check_boundary);

  const bool integer = VisitIntegerType(
      *positions->type(), [](auto) { return true; }, [] { return false; });
  if (!integer) return arrow::Status::NotImplemented("unsupported key type");
  // FirstAtOrAfter reads the raw values without looking at validity, so a null would be cut by
  // whatever its slot holds.
  if (positions->null_count() > 0) return arrow::Status::NotImplemented("index includes null");

  // Cut the positions at the column chunks' ends.
  const auto& column_chunks = columns.front()->chunks();
  // Works in two passes: all cuts are found and checked first, and rows are taken afterwards. A
  // refusal therefore comes before any gathering is done for this array.
  const int64_t n = positions->length();
  std::vector<std::shared_ptr<arrow::Array>> pieces;
  int64_t first = 0;
  int64_t end = 0;
  for (const auto& chunk : column_chunks) {
    const int64_t begin = end;
    end += chunk->length();
    const int64_t next = VisitIntegerType(
        *positions->type(),
        [&](auto tag) {
          using T = typename decltype(tag)::CType;
          return FirstAtOrAfter(positions->data()->GetValues<T>(1), first, n, begin, end,
                                row_count, check_negative);
        },
        [&] { return n; });
    // Positions that do not ascend would be rebased to rows before their chunk: refused
    // rather than read outside it when bounds are not checked.
    if (next == kNegativePosition) return OutOfBounds();
    if (next == kNotAscending) return arrow::Status::Invalid("TakeOrdered: positions do not ascend");
    // Column chunks that no position names get an empty piece, which keeps pieces[i] in line with
    // column_chunks[i].
    pieces.push_back(positions->Slice(first, next - first));
    first = next;
  }
  // Positions beyond the last row.
  if (first < n) return OutOfBounds();

  const size_t width = columns.size() + (append_positions ? 1 : 0);
  std::vector<arrow::ArrayVector> out(width);
  int64_t chunk_start = 0;
  for (size_t i = 0; i < column_chunks.size(); ++i) {
    const auto& piece = pieces[i];
    // Skipping empty pieces also keeps the rebasing within narrow unsigned types: a uint8 piece
    // that is not empty has a chunk start of at most 255, since its rows lie at or after that
    // start.
    if (piece->length() > 0) {
      // Rebases to the chunk: with a chunk starting at row 4, global row 6 becomes local row 2.
      ARROW_ASSIGN_OR_RAISE(auto local,
                            (adjust_index{row_count, chunk_start, check_negative}(piece)));
      for (size_t j = 0; j < columns.size(); ++j) {
        // Chunk i of each column must cover the same rows, which the rechunking in TakeOrdered
        // provides.
        ARROW_ASSIGN_OR_RAISE(auto taken,
                              zuna::CallFunction("array_take", {columns[j]->chunk(i), local},
                                                 &options, &ctx));
        out[j].push_back(taken.make_array());
      }
      if (append_positions) {
        // Offset 0 here, because the appended column reports rows of the whole table and not of
        // the chunk. Negative positions are still turned.
        ARROW_ASSIGN_OR_RAISE(auto global, (adjust_index{row_count, 0, check_negative}(piece)));
        out.back().push_back(std::move(global));
      }
    }
    chunk_start += column_chunks[i]->length();
  }
  return out;
}

// The output column types: the columns', then the positions' with `append_positions`.
std::vector<std::shared_ptr<arrow::DataType>> OutputTypes(
    const ChunkedArrayVector& columns, const arrow::ChunkedArray& positions,
    bool check_negative, bool append_positions) {
  // Kept explicitly because an output column may end up with no pieces at all, and then there is
  // no array to read its type from.
  std::vector<std::shared_ptr<arrow::DataType>> types;
  for (const auto& column : columns) types.push_back(column->type());
  if (append_positions) types.push_back(AppendedPositionsType(positions.type(), check_negative));
  return types;
}

}  // namespace

// Integer positions take the typed loop; any other type goes through compute functions. Both
// return the input array when there is nothing to adjust.
arrow::Result<std::shared_ptr<arrow::Array>> adjust_index::operator()(
    const std::shared_ptr<arrow::Array>& positions) const {
  return VisitIntegerType(
      *positions->type(),
      [&](auto tag) {
        using T = typename decltype(tag)::CType;
        return AdjustIntegers<T>(positions, *this);
      },
      [&] { return AdjustByFunctions(positions, *this); });
}

arrow::Result<std::vector<std::vector<arrow::ArrayVector>>> TakeOrdered(
    const ChunkedArrayVector& columns, const std::shared_ptr<arrow::ChunkedArray>& positions,
    bool use_threads, bool check_boundary, bool check_negative, bool append_positions) {
  if (use_threads) {
    ZUNA_LOG(4) << "TakeOrdered started\n";
  }
  if (columns.empty()) return std::vector<std::vector<arrow::ArrayVector>>{};
  const int64_t row_count = columns.front()->length();
  // Uses one chunk layout for all columns, so a single set of cuts serves each of them.
  ARROW_ASSIGN_OR_RAISE(auto rechunked, RechunkChunkedArraysConsistently(
                                            columns, 0, /*align=*/false, /*use_threads=*/false));
  // With `check_boundary` off Arrow's take does not check its indices, so the range is verified
  // here in one pass before any task starts.
  if (!check_boundary) {
    ARROW_RETURN_NOT_OK(CheckPositionsInRange(*positions, row_count, check_negative));
  }

  const int num_chunks = positions->num_chunks();
  const size_t width = columns.size() + (append_positions ? 1 : 0);
  std::vector<std::vector<arrow::ArrayVector>> result(
      width, std::vector<arrow::ArrayVector>(num_chunks));
  // Laid out as [output column][position chunk], with every slot created up front. Tasks for
  // different k write to different slots, and the order by k does not depend on which task
  // finishes first.
  auto take_chunk = [&](int k) -> arrow::Status {
    ARROW_ASSIGN_OR_RAISE(auto pieces,
                          TakeOrderedChunk(rechunked, positions->chunk(k), row_count,
                                           check_boundary, check_negative, append_positions));
    for (size_t j = 0; j < width; ++j) result[j][k] = std::move(pieces[j]);
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(OptionalParallelFor(use_threads, num_chunks, take_chunk));
  if (use_threads) {
    ZUNA_LOG(4) << "TakeOrdered finished\n";
  }
  return result;
}

arrow::Result<ChunkedArrayVector> TakeRandom(const ChunkedArrayVector& columns,
                                             const std::shared_ptr<arrow::ChunkedArray>& positions,
                                             bool use_threads, bool check_boundary,
                                             bool check_negative, bool append_positions) {
  if (use_threads) {
    ZUNA_LOG(4) << "TakeRandom started\n";
  }
  if (columns.empty()) return ChunkedArrayVector{};
  ARROW_RETURN_NOT_OK(CheckSameLengths(columns));
  const int64_t row_count = columns.front()->length();
  // Same rule as in TakeOrdered: the range is tested here when Arrow's own check is off.
  if (!check_boundary) {
    ARROW_RETURN_NOT_OK(CheckPositionsInRange(*positions, row_count, check_negative));
  }
  // With one array per column a global position is already a valid index, so no rebasing is
  // needed, at the cost of copying columns that have several chunks.
  ARROW_ASSIGN_OR_RAISE(auto arrays, zuna::Concatenate(columns, use_threads));
  if (use_threads) {
    ZUNA_LOG(4) << "TakeRandom::Concatenate finished\n";
  }

  const size_t width = columns.size() + (append_positions ? 1 : 0);
  const int num_tasks = use_threads ? std::max(arrow::GetCpuThreadPoolCapacity(), 1) : 1;
  const int64_t n = positions->length();
  // Rounded up so the tasks cover all positions: 10 positions over 4 tasks give slices of 3, 3, 3
  // and 1.
  const int64_t slice_size = n / num_tasks + (n % num_tasks != 0);
  const auto options = cp::TakeOptions(check_boundary);

  // [task][output column][piece]
  std::vector<std::vector<arrow::ArrayVector>> taken(num_tasks,
                                                     std::vector<arrow::ArrayVector>(width));
  auto take_slice = [&](int task) -> arrow::Status {
    const int64_t begin = task * slice_size;
    // Rounding up can leave the last tasks without work: 5 positions over 4 tasks give slices of
    // 2, and the fourth would begin at 6. Zero positions end every task here.
    if (begin >= n) return arrow::Status::OK();
    cp::ExecContext ctx(EngineMemoryPool());
    // The slices are the unit of parallel work, so each take runs on its task's own thread.
    ctx.set_use_threads(false);
    const auto view = SliceChunkedArray(positions, begin, std::min(slice_size, n - begin));
    // A slice may span several position chunks, and each is taken separately. Empty ones are
    // skipped and leave no chunk in the output.
    for (const auto& piece : view->chunks()) {
      if (piece->length() == 0) continue;
      ARROW_ASSIGN_OR_RAISE(auto local, (adjust_index{row_count, 0, check_negative}(piece)));
      for (size_t j = 0; j < arrays.size(); ++j) {
        ARROW_ASSIGN_OR_RAISE(auto rows, cp::Take(arrays[j], local, options, &ctx));
        taken[task][j].push_back(rows.make_array());
      }
      // Moved only after the loop over the columns, which still reads `local`. It goes last, where
      // OutputTypes places the type of the positions.
      if (append_positions) taken[task].back().push_back(std::move(local));
    }
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(OptionalParallelFor(use_threads, num_tasks, take_slice));

  const auto types = OutputTypes(columns, *positions, check_negative, append_positions);
  ChunkedArrayVector result(width);
  for (size_t c = 0; c < width; ++c) {
    arrow::ArrayVector chunks;
    for (auto& task : taken) {
      // Tasks are visited by number, which is the order of their position slices, so output row k
      // belongs to position k.
      chunks.insert(chunks.end(), task[c].begin(), task[c].end());
    }
    ARROW_ASSIGN_OR_RAISE(result[c], arrow::ChunkedArray::Make(std::move(chunks), types[c]));
  }
  if (use_threads) {
    ZUNA_LOG(4) << "TakeRandom finished\n";
  }
  return result;
}

// Flattens [output column][position chunk][piece] into one chunked array per column. Following the
// lists in order keeps the rows in the order of the positions. `types` needs one entry for each
// output column, and it also gives the type of a column without pieces.
arrow::Result<ChunkedArrayVector> JoinTakenPieces(
    std::vector<std::vector<arrow::ArrayVector>> pieces,
    const std::vector<std::shared_ptr<arrow::DataType>>& types) {
  ChunkedArrayVector joined(pieces.size());
  for (size_t j = 0; j < pieces.size(); ++j) {
    arrow::ArrayVector chunks;
    for (auto& list : pieces[j]) {
      chunks.insert(chunks.end(), std::make_move_iterator(list.begin()),
                    std::make_move_iterator(list.end()));
    }
    ARROW_ASSIGN_OR_RAISE(joined[j], arrow::ChunkedArray::Make(std::move(chunks), types[j]));
  }
  return joined;
}

arrow::Result<ChunkedArrayVector> Take(const ChunkedArrayVector& columns,
                                       const std::shared_ptr<arrow::ChunkedArray>& positions,
                                       bool use_threads, bool check_boundary,
                                       bool check_negative, bool append_positions) {
  if (columns.empty()) return ChunkedArrayVector{};
  const int64_t row_count = columns.front()->length();
  ARROW_ASSIGN_OR_RAISE(auto order, CheckSortedIndex(positions, use_threads, check_boundary,
                                                     row_count, check_negative));
  arrow::Result<ChunkedArrayVector> result;
  if (order == ArrayOrder::Sorted) {
    // The lambda catches the early returns of ARROW_ASSIGN_OR_RAISE, so a failure of TakeOrdered
    // lands in `result` and still reaches the rewording below instead of leaving Take directly.
    result = [&]() -> arrow::Result<ChunkedArrayVector> {
      ARROW_ASSIGN_OR_RAISE(auto pieces, TakeOrdered(columns, positions, use_threads,
                                                     check_boundary, check_negative,
                                                     append_positions));
      return JoinTakenPieces(std::move(pieces),
                             OutputTypes(columns, *positions, check_negative, append_positions));
    }();
  } else {
    result = TakeRandom(columns, positions, use_threads, check_boundary, check_negative,
                        append_positions);
  }
  // Arrow's own bounds check also fails with an IndexError, so both strategies end in the same
  // message whichever check refused the position.
  if (!result.ok() && result.status().IsIndexError()) {
    return arrow::Status::Invalid("IndexError: indices are out-of-bounds");
  }
  return result;
}

}  // namespace zuna::internal
