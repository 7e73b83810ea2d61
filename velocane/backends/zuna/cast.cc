/*
 * Maps a pandas dtype name to its Arrow type by one exact, case-sensitive lookup in a fixed table,
 * and answers an unknown name with a status and not with a default type.
 */
#include "velocane/backends/zuna/cast.h"

#include <unordered_map>

#include <arrow/type.h>

namespace zunabe {

arrow::Result<std::shared_ptr<arrow::DataType>> toArrowDataType(const std::string& dtype) {
  // Built on the first call and never deleted, so a lookup still works while static objects are
  // being destroyed at process exit.
  static const auto* const kTypes =
      new std::unordered_map<std::string, std::shared_ptr<arrow::DataType>>{
          {"category", arrow::dictionary(arrow::int32(), arrow::null(), /*ordered=*/false)},
          {"uint8", arrow::uint8()},
          {"int8", arrow::int8()},
          {"bool", arrow::boolean()},
          {"int32", arrow::int32()},
          {"int64", arrow::int64()},
          {"float32", arrow::float32()},
          {"float64", arrow::float64()},
          {"str", arrow::utf8()},
          {"datetime64[ns]", arrow::timestamp(arrow::TimeUnit::NANO)},
          {"datetime64[us]", arrow::timestamp(arrow::TimeUnit::MICRO)},
          {"datetime64[ms]", arrow::timestamp(arrow::TimeUnit::MILLI)},
          {"datetime64[s]", arrow::timestamp(arrow::TimeUnit::SECOND)},
      };
  auto it = kTypes->find(dtype);
  if (it == kTypes->end()) {
    return arrow::Status::Invalid("TypeError: data type '", dtype, "' not understood");
  }
  return it->second;
}

}  // namespace zunabe
