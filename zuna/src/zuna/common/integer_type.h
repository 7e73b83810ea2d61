// Dispatch on the eight Arrow integer types, written once for every kernel that reads
// integer positions or counts at their own width.
#pragma once

#include <cstdint>

#include <arrow/type.h>

namespace zuna::internal {

// visit(T{}) with T the C type of an integer `type`; any other type returns otherwise().
template <typename Visit, typename Otherwise>
auto VisitIntegerType(const arrow::DataType& type, Visit&& visit, Otherwise&& otherwise) {
  switch (type.id()) {
    case arrow::Type::INT8:
      return visit(int8_t{});
    case arrow::Type::UINT8:
      return visit(uint8_t{});
    case arrow::Type::INT16:
      return visit(int16_t{});
    case arrow::Type::UINT16:
      return visit(uint16_t{});
    case arrow::Type::INT32:
      return visit(int32_t{});
    case arrow::Type::UINT32:
      return visit(uint32_t{});
    case arrow::Type::INT64:
      return visit(int64_t{});
    case arrow::Type::UINT64:
      return visit(uint64_t{});
    default:
      return otherwise();
  }
}

}  // namespace zuna::internal
