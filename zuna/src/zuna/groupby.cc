#include "zuna/src/zuna/groupby.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

namespace zuna {

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> get_unique_elements(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool sort) {
  namespace cp = arrow::compute;
  if (column->length() == 0) {
    return arrow::ChunkedArray::MakeEmpty(arrow::float64());
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum distinct, cp::CallFunction("unique", {column}));
  std::shared_ptr<arrow::Array> values = distinct.make_array();
  if (values->type_id() == arrow::Type::DICTIONARY) {
    // "unique" keeps the dictionary whole; the values the rows use are its decoded entries.
    const auto& dict_type = static_cast<const arrow::DictionaryType&>(*values->type());
    ARROW_ASSIGN_OR_RAISE(values, cp::Cast(*values, dict_type.value_type()));
  }
  if (sort || values->type_id() == arrow::Type::BOOL) {
    cp::ArraySortOptions options(cp::SortOrder::Ascending, cp::NullPlacement::AtEnd);
    ARROW_ASSIGN_OR_RAISE(auto indices, cp::SortIndices(*values, options));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, cp::Take(values, indices));
    values = taken.make_array();
  }
  return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{std::move(values)});
}

}  // namespace zuna
