// Merge keys that pandas matches as Python objects: a categorical against a key of another
// kind (pandas coerces it to its categories' type and the other side to object), booleans
// against floats or texts, bytes against any other kind, durations of two units. Values match
// where Python finds them equal (True, 1 and 1.0 alike; a text never equals a number or bytes);
// every missing value (None, NaN, NaT) matches every other.
#ifndef VELOCANE_BACKENDS_ZUNA_JOIN_OBJECT_KEYS_H_
#define VELOCANE_BACKENDS_ZUNA_JOIN_OBJECT_KEYS_H_

#include <cstdint>
#include <memory>

#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/type.h>

namespace zunabe {
namespace internal {

// Whether pandas matches keys of these types as objects. `left`, `right`: the given types;
// `decoded_left`, `decoded_right`: the types after the categoricals pandas coerces are
// decoded (a pair of categoricals of the same categories stays categorical). Pairs pandas
// refuses are not asked.
bool MatchesAsObjects(const arrow::DataType& left, const arrow::DataType& right,
                      const arrow::DataType& decoded_left, const arrow::DataType& decoded_right);

// The values (no categorical; a mixed column's too) as texts that are equal where the values
// are equal as Python objects, missing where pandas counts the value missing.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ObjectMatchKeys(const arrow::ChunkedArray& values);

// The rank of each row's value in the order pandas sorts the keys of an outer merge as objects:
// numbers (booleans among them), times or bytes, then texts, missing values last; where
// numbers meet times or bytes pandas' TypeError, naming the first value of each kind pandas
// meets: the left rows' in row order, then the right rows' in the right table's order
// (`right_positions`, a row's position in the right table; null: row order). Row i's value is
// `left[i]` where `from_left[i]` is true, else `right[i]`.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ObjectSortRanks(const arrow::ChunkedArray& left,
                                                                    const arrow::ChunkedArray& right,
                                                                    const arrow::ChunkedArray& from_left,
                                                                    const arrow::ChunkedArray* right_positions = nullptr);

// The keys a sort of `values` orders its rows by where pandas sorts them as Python objects
// (a mixed column): each value's rank in Python's order, missing values null. Where the sort
// compares values Python does not order (a text and a number, times and numbers), pandas'
// TypeError, naming the pair it meets first in that direction.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ObjectSortKeys(const arrow::ChunkedArray& values, bool ascending);

// The keys a sort by several columns orders a mixed column's rows by: pandas sorts each key
// as an ordered Categorical, whose categories are the distinct values (equal ones alike, as 1
// and True) with the texts after all others, so that the values never meet the texts. Missing
// values are null. Where the values other than texts are not of one kind Python orders (numbers
// beside bytes or times), pandas' TypeError that the values are not ordered.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ObjectCategoryKeys(const arrow::ChunkedArray& values);

}  // namespace internal
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_JOIN_OBJECT_KEYS_H_
