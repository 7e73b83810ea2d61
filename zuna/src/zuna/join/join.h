// The library's join of two column sets on pairs of key columns.
//
// Keys match as pandas merges them: a null key equals a null key, and a float NaN is a null
// key. A row whose mask value is false (or null) takes no part.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/acero/options.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zuna {

struct JoinOptions {
  // Order of the output rows, by its documented number.
  enum RowOrder : int32_t {
    AnyOrder = 0,
    // By the keys ascending (nulls last), ties in left then right row order.
    KeysAscending = 1,
    // The same with the keys descending.
    KeysDescending = 2,
    // Left row order, right row order among a left row's partners, right-only rows last in
    // right order.
    LeftFirst = 3,
    // The mirror of LeftFirst.
    RightFirst = 4,
  };
  // Side hashed by the own join, by its documented number.
  enum BuildSide : int32_t {
    AutoHash = 0,
    RightHash = 1,
    LeftHash = 2,
  };

  RowOrder row_order = AnyOrder;
  // One entry per key pair (empty: all false). A set entry folds the right key into the
  // left key column (the left value, else the right one) and leaves the right key out.
  std::vector<bool> merge_keys;
  // Handed to Arrow's hash-join node as its switch that turns the Bloom filter off.
  bool disable_bloom_filter = true;
  // Each side cut into at least trunc(factor x CPU-pool capacity) chunks; 0 or below: none.
  float min_chunks_factor = 0.0f;
  // 0 automatic, 1 Arrow, 2 the library's own hash join.
  int32_t algo = 0;
  BuildSide BuildMode = AutoHash;
};

// The record a null options pointer stands for: the defaults above, made once per process.
const JoinOptions& DefaultJoinOptions();

// The row order or build side of a documented number (as an integer option or attribute
// holds it); Invalid for any other number.
arrow::Result<JoinOptions::RowOrder> ToJoinRowOrder(int32_t number);
arrow::Result<JoinOptions::BuildSide> ToJoinBuildSide(int32_t number);

// The same choice with the sides exchanged: LeftFirst and RightFirst, LeftHash and RightHash
// trade places; the others stay.
JoinOptions::RowOrder Mirrored(JoinOptions::RowOrder order);
JoinOptions::BuildSide Mirrored(JoinOptions::BuildSide side);

// One side of a join: its columns, the positions of its key columns (paired with the other
// side's in order) and of its columns to output, and its mask.
struct JoinInput {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns;
  std::vector<uint32_t> keys;
  std::vector<uint32_t> outputs;
  std::shared_ptr<arrow::ChunkedArray> mask;
};

// The output columns of the left side, then those of the right side: one row per matching
// pair, and for the outer types one row per unmatched row with nulls on the other side.
// With both output lists empty every column of a side is output in order (a left semi or
// anti join outputs the left columns only, a right one the right columns only); a
// non-empty list names its side's columns to output, in list order, and a right list given
// alone outputs no left column. A set `merge_keys` entry (not allowed with output lists)
// folds the right key into the left key column and leaves the right key out. Masks are
// boolean and as long as their side, or null. A null `options` is the default record.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Join(
    const JoinInput& left, const JoinInput& right, arrow::acero::JoinType join_type,
    const JoinOptions* options);

// Join with each side's columns, mask, keys and outputs given one by one.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Join(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& left,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& right,
    std::shared_ptr<arrow::ChunkedArray> left_mask,
    std::shared_ptr<arrow::ChunkedArray> right_mask, const std::vector<uint32_t>& left_keys,
    const std::vector<uint32_t>& right_keys, arrow::acero::JoinType join_type,
    const std::vector<uint32_t>& left_outputs, const std::vector<uint32_t>& right_outputs,
    const JoinOptions* options);

// Join without masks.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Join(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& left,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& right,
    const std::vector<uint32_t>& left_keys, const std::vector<uint32_t>& right_keys,
    arrow::acero::JoinType join_type, const std::vector<uint32_t>& left_outputs,
    const std::vector<uint32_t>& right_outputs, const JoinOptions* options);

// Join with every column output.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Join(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& left,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& right,
    std::shared_ptr<arrow::ChunkedArray> left_mask,
    std::shared_ptr<arrow::ChunkedArray> right_mask, const std::vector<uint32_t>& left_keys,
    const std::vector<uint32_t>& right_keys, arrow::acero::JoinType join_type,
    const JoinOptions* options);

// Join without masks, every column output.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Join(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& left,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& right,
    const std::vector<uint32_t>& left_keys, const std::vector<uint32_t>& right_keys,
    arrow::acero::JoinType join_type, const JoinOptions* options);

}  // namespace zuna
