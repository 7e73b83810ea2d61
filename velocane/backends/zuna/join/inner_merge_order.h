// The row order of pandas' inner merge (sort=False) when it has as many rows as the left side.
//
// pandas numbers the keys by first appearance (left rows, then right ones), pairs the rows
// group by group in that numbering, and then puts the pairs back "in left order" through the
// left rows' own sorted positions. Where every left row has exactly one partner that is left
// order; where the merge has as many rows as the left side only because some rows matched
// several times and others none, it is a different order, which pandas users see and which
// the merge reproduces.
#ifndef VELOCANE_BACKENDS_ZUNA_JOIN_INNER_MERGE_ORDER_H_
#define VELOCANE_BACKENDS_ZUNA_JOIN_INNER_MERGE_ORDER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>

namespace zunabe {
namespace internal {

// The positions that take an inner join's output rows, given in left order (right order
// among a left row's partners), to pandas' order; null where the order stays. `left_keys`,
// `right_keys`: the key columns as the join matched them (rows a mask drops left out), paired
// by position; `joined_left_keys`: the output's left key columns; `output_rows`: the output's
// row count.
arrow::Result<std::shared_ptr<arrow::Array>> PandasInnerMergeOrder(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& left_keys,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& right_keys,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& joined_left_keys, int64_t output_rows);

}  // namespace internal
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_JOIN_INNER_MERGE_ORDER_H_
