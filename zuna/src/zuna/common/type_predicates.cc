/*
 * Compares the type's id with fixed ids; the null test must come first in each condition, since it
 * keeps a null pointer from being dereferenced.
 */
#include "zuna/src/zuna/common/type_predicates.h"

namespace zuna::internal {

bool is_null(std::shared_ptr<arrow::DataType> type) {
  return type != nullptr && type->id() == arrow::Type::NA;
}

bool is_boolean(std::shared_ptr<arrow::DataType> type) {
  return type != nullptr && type->id() == arrow::Type::BOOL;
}

bool is_floatingpoint(std::shared_ptr<arrow::DataType> type) {
  return type != nullptr &&
         (type->id() == arrow::Type::FLOAT || type->id() == arrow::Type::DOUBLE);
}

}  // namespace zuna::internal
