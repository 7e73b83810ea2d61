// Values written into a categorical column as pandas writes them: as the codes of their
// categories, the categories kept; a value that is no category is pandas' TypeError.
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_CATEGORY_CODES_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_CATEGORY_CODES_H_

#include <memory>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/scalar.h>

namespace zunabe {

// The code of `value` among `categories` (a null code for a missing value or NaN), of
// `index_type`. A number matches a category of numbers equal to it, a text a text, a time a
// time; anything else is no category.
arrow::Result<std::shared_ptr<arrow::Scalar>> CategoryCode(const arrow::Array& categories,
                                                           const std::shared_ptr<arrow::DataType>& index_type,
                                                           const arrow::Scalar& value);

// A categorical column with one dictionary for every chunk, and that dictionary (its
// categories; empty, of the value type, for a column without chunks).
struct UnifiedCategories {
  std::shared_ptr<arrow::ChunkedArray> column;
  std::shared_ptr<arrow::Array> categories;
};
arrow::Result<UnifiedCategories> UnifyCategories(std::shared_ptr<arrow::ChunkedArray> column, bool use_threads);

// `codes` (indices) over `column`'s one dictionary, as a dictionary column of `column`'s type.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> WithCategoriesOf(const arrow::ChunkedArray& column,
                                                                     const arrow::ChunkedArray& codes);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_CATEGORY_CODES_H_
