// Group-by entry points of the kernel library.
#pragma once

#include <cstdint>
#include <memory>
#include <tuple>
#include <unordered_map>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

// The options of every group-by call; a callee works on its own copy.
struct GroupByAggregateOptions {
  // The group-by algorithm; values other than those named are kept and treated as 0.
  enum Algo : int32_t {
    NoCardinalityEstimate = 0,
    Zuna = 4,
    Arrow = 5,
    SplitAndZuna = 6,
    SplitAndArrow = 7,
    Auto = 8,
  };

  bool dropna = true;  // rows whose key is null belong to no group
  bool sort = true;    // groups ordered by key
  Algo algo = Auto;
  bool parallel = true;  // the engines run their tasks on the CPU pool
  int64_t slices_per_thread = 1;
  int32_t slice_mode = 10;  // 10 group and aggregate per slice, 11 aggregations as tasks
  int32_t sum_mode = 21;    // float sums: 21 compensated, 22 long double, other plain
  int32_t key_grouping_mode = 30;  // 30 hash grouping, 31 fixed-range grouping
  bool allow_binary_key = true;    // the own engine may take one string key
};

// Facts about the key columns that one group-by stage hands to the next.
struct GroupByAggregateHint {
  bool keys_sorted = false;  // the single key column is sorted: equal keys are adjacent
  // Key column position -> (minimum, maximum, known).
  std::unordered_map<int64_t, std::tuple<int64_t, int64_t, bool>> key_ranges;
};

// The distinct values of `column` in one chunk, a null among them once when the column holds
// nulls. With `sort` they are ascending with NaN after the numbers and the null last; boolean
// values always come as false, true, null. A column without rows gives an empty float64
// column; a dictionary column gives the values its rows use, of the dictionary's value type.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> get_unique_elements(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool sort);

}  // namespace zuna
