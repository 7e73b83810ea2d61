// Tests of a data type by its id; a null pointer answers false.
#pragma once

#include <memory>

#include <arrow/type.h>

namespace zuna::internal {

bool is_null(std::shared_ptr<arrow::DataType> type);
bool is_boolean(std::shared_ptr<arrow::DataType> type);
// float and double; half float is not.
bool is_floatingpoint(std::shared_ptr<arrow::DataType> type);

}  // namespace zuna::internal
