#include "velocane/backends/zuna/table/object_column.h"

#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/function.h"

namespace zunabe {

bool IsMixedValues(const arrow::DataType& type) { return type.id() == arrow::Type::SPARSE_UNION; }

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MixedValues(
    const std::shared_ptr<arrow::ChunkedArray>& values, const arrow::Datum& take_other,
    const arrow::Datum& others) {
  const int64_t n = values->length();
  std::shared_ptr<arrow::ChunkedArray> other_values;
  if (others.is_scalar()) {
    ARROW_ASSIGN_OR_RAISE(other_values, zuna::MakeChunkedArrayFromScalar(*others.scalar(), n));
  } else {
    other_values = others.chunked_array();
  }
  ARROW_ASSIGN_OR_RAISE(auto mask, zuna::CallFunction("coalesce", {take_other, arrow::Datum(false)}));
  // One array per child and for the type codes: a union is built from whole arrays.
  ARROW_ASSIGN_OR_RAISE(auto own, arrow::Concatenate(values->chunks()));
  ARROW_ASSIGN_OR_RAISE(auto put, arrow::Concatenate(other_values->chunks()));
  ARROW_ASSIGN_OR_RAISE(auto codes, zuna::CallFunction("if_else", {mask, arrow::Datum(int8_t{1}),
                                                                   arrow::Datum(int8_t{0})}));
  ARROW_ASSIGN_OR_RAISE(auto code_array, arrow::Concatenate(codes.chunked_array()->chunks()));
  ARROW_ASSIGN_OR_RAISE(auto mixed, arrow::SparseUnionArray::Make(*code_array, {own, put}));
  return std::make_shared<arrow::ChunkedArray>(std::move(mixed));
}

}  // namespace zunabe
