/*
 * Classifies the order of a column in two stages. Chunks are first checked on their own, possibly
 * in parallel, and each leaves its first and last value in a slot of its own; then a serial pass
 * compares the borders of neighbouring non-empty chunks. A descent inside a chunk gives Unsorted,
 * one only at a border ChunkwiseSorted. Columns with nulls are answered before any value is read,
 * and types outside the dispatched set give NotChecked.
 */
#include "zuna/src/zuna/column/sortedness.h"

#include <atomic>
#include <cmath>
#include <type_traits>
#include <vector>

#include <arrow/array.h>
#include <arrow/type_traits.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"

namespace zuna::internal {
namespace {

// A position p < 0 read as p + row_count, without overflow.
int64_t WrapPosition(int64_t p, int64_t row_count) {
  // With row_count 10, -1 becomes 9, while -12 becomes -2 and stays negative. If the sum would
  // overflow, p is returned unchanged.
  if (p >= 0) return p;
  int64_t wrapped = 0;
  return __builtin_add_overflow(p, row_count, &wrapped) ? p : wrapped;
}

// The order of a column of T. With `wrap` the values are positions compared after
// WrapPosition, at 64-bit width.
template <typename T, bool wrap>
arrow::Result<ArrayOrder> CheckSortedImpl(const std::shared_ptr<arrow::ChunkedArray>& column,
                                          bool use_threads, bool strict, int64_t row_count) {
  using Slot = std::conditional_t<wrap, int64_t, T>;
  auto read = [row_count](T value) -> Slot {
    if constexpr (wrap) {
      return WrapPosition(static_cast<int64_t>(value), row_count);
    } else {
      return value;
    }
  };
  if (use_threads) {
    ZUNA_LOG(4) << "CheckSorted started\n";
  }

  const int k = column->num_chunks();
  std::atomic<bool> ascending{true};
  // Entries of empty chunks are never filled in; the border pass skips those chunks. Tasks write
  // different elements, so the vectors need no lock.
  std::vector<Slot> first(k), last(k);
  auto check_chunk = [&](int i) -> arrow::Status {
    // Once one chunk has failed the answer is settled, so chunks that start later return at once.
    // Relaxed order is enough because the flag guards no other data.
    if (!ascending.load(std::memory_order_relaxed)) return arrow::Status::OK();
    const auto& data = *column->chunk(i)->data();
    const int64_t n = data.length;
    if (n == 0) return arrow::Status::OK();
    const T* values = data.GetValues<T>(1);
    if constexpr (std::is_floating_point_v<T>) {
      // NaN compares neither way: a chunk holding one is not known to ascend.
      for (int64_t j = 0; j < n; ++j) {
        if (std::isnan(values[j])) {
          ascending.store(false, std::memory_order_relaxed);
          return arrow::Status::OK();
        }
      }
    }
    Slot previous = read(values[0]);
    for (int64_t j = 1; j < n; ++j) {
      const Slot current = read(values[j]);
      // Equal neighbours pass. Finding a descent is a result and not an error, so the task clears
      // the flag and still returns OK.
      if (previous > current) {
        ascending.store(false, std::memory_order_relaxed);
        return arrow::Status::OK();
      }
      previous = current;
    }
    first[i] = read(values[0]);
    last[i] = previous;
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(
      ExecuteChunkParallel(use_threads, k, arrow::GetCpuThreadPoolCapacity(), check_chunk));
  if (use_threads) {
    ZUNA_LOG(4) << "CheckSorted finished\n";
  }

  if (!ascending.load()) return ArrayOrder::Unsorted;
  // Index of the last non-empty chunk, so that empty chunks in between do not hide a border: for
  // [1, 4], [], [3] it compares 4 with 3.
  int previous = -1;
  for (int j = 0; j < k; ++j) {
    if (column->chunk(j)->length() == 0) continue;
    if (previous >= 0) {
      // `strict` decides about equal values at a border: [1, 2] and [2, 3] are Sorted without it
      // and ChunkwiseSorted with it.
      const bool out_of_order = strict ? last[previous] >= first[j] : last[previous] > first[j];
      if (out_of_order) return ArrayOrder::ChunkwiseSorted;
    }
    previous = j;
  }
  return ArrayOrder::Sorted;
}

template <typename T>
arrow::Result<ArrayOrder> CheckPositions(const std::shared_ptr<arrow::ChunkedArray>& positions,
                                         bool use_threads, bool strict, int64_t row_count,
                                         bool check_negative) {
  // Unsigned positions cannot be negative, so wrapping is compiled for signed types only; a large
  // uint64 would also turn negative in the cast to int64.
  if constexpr (std::is_signed_v<T>) {
    if (check_negative) {
      return CheckSortedImpl<T, true>(positions, use_threads, strict, row_count);
    }
  }
  return CheckSortedImpl<T, false>(positions, use_threads, strict, row_count);
}

}  // namespace

arrow::Result<ArrayOrder> CheckSorted(std::shared_ptr<arrow::ChunkedArray> column,
                                      bool use_threads, bool strict) {
  // The check reads the value buffer without the bitmap, so the undefined values under nulls must
  // not get that far.
  if (column->null_count() > 0) return ArrayOrder::Unsorted;
  return VisitType<SignedNumericTypes32Or64>(
      *column->type(),
      [&](auto tag) -> arrow::Result<ArrayOrder> {
        using T = typename decltype(tag)::CType;
        // The row count is used only when positions are wrapped, so 0 has no effect here.
        return CheckSortedImpl<T, false>(column, use_threads, strict, 0);
      },
      []() -> arrow::Result<ArrayOrder> { return ArrayOrder::NotChecked; });
}

// With `check_negative`, positions are judged by the rows they mean: for row_count 10, [0, 5, -1]
// reads as 0, 5, 9 and ascends, while without the flag it is Unsorted.
arrow::Result<ArrayOrder> CheckSortedIndex(std::shared_ptr<arrow::ChunkedArray> positions,
                                           bool use_threads, bool strict, int64_t row_count,
                                           bool check_negative) {
  if (positions->null_count() > 0) return ArrayOrder::Unsorted;
  return VisitIntegerType(
      *positions->type(),
      [&](auto tag) -> arrow::Result<ArrayOrder> {
        using T = typename decltype(tag)::CType;
        return CheckPositions<T>(positions, use_threads, strict, row_count, check_negative);
      },
      []() -> arrow::Result<ArrayOrder> { return ArrayOrder::NotChecked; });
}

}  // namespace zuna::internal
