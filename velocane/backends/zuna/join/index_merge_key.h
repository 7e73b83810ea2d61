// The merged key of an index against a key column, as pandas shows it where some row lacks a
// row of the key column's side: each row's value from the left side where the row has a left
// row, else from the right side, in the common dtype of the two sides' dtypes (pandas fills
// the rows a side lacks with 0 or False, so that its integers and booleans keep their dtype).
#ifndef VELOCANE_BACKENDS_ZUNA_JOIN_INDEX_MERGE_KEY_H_
#define VELOCANE_BACKENDS_ZUNA_JOIN_INDEX_MERGE_KEY_H_

#include <memory>
#include <optional>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "velocane/backends/zuna/table/column.h"

namespace zunabe {
namespace internal {

// The key shown: `left`, `right`: each side's values at the merged rows (missing where the row
// has no row of that side); `from_left` (booleans) is true where the row has a left row.
// nullopt where both sides hold one categorical dtype, which the merge of columns shows.
arrow::Result<std::optional<std::shared_ptr<Column>>> MergedKeyOfSides(
    const std::shared_ptr<Column>& left, const std::shared_ptr<Column>& right,
    const std::shared_ptr<arrow::ChunkedArray>& from_left);

// Where one key has no rows and the two keys' dtypes differ, no row matches: the keys the join
// may meet instead, as long as the given ones: for an outer merge, the values of the key with
// rows in the order pandas sorts them beside the other key's dtype (in their common type, or
// as Python objects: numbers, then texts, missing values last); for another merge, nulls.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> OrderAgainstNoRows(const Column& left, const Column& right,
                                                                       bool outer);

// Row i of `left` where `from_left` holds at i, else row i of `right` (two columns of one type and
// length).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RowsOfEitherSide(
    const std::shared_ptr<arrow::ChunkedArray>& left, const std::shared_ptr<arrow::ChunkedArray>& right,
    const std::shared_ptr<arrow::ChunkedArray>& from_left);

// Whether pandas holds the values as Python objects: texts, bytes, values held as objects, mixed
// values, missing values only.
bool HeldAsObjects(const Column& column);

// Whether two categoricals hold the same categories, in the same order where they are ordered,
// and have one ordered flag: pandas then matches them without coercing either.
arrow::Result<bool> CategoriesMatchUpToOrder(const Column& a, const Column& b);

}  // namespace internal
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_JOIN_INDEX_MERGE_KEY_H_
