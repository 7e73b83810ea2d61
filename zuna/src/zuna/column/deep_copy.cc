/*
 * Rebuilds arrays on freshly allocated buffers. The column overload copies chunk by chunk through
 * the array overload, which takes a dictionary array apart into indices and dictionary and passes
 * the ArrayData of other arrays to a recursive helper. New buffers come from EngineMemoryPool(),
 * and the first failed step ends the copy with its status.
 */
#include "zuna/src/zuna/column/deep_copy.h"

#include <cstring>

#include <arrow/array/array_dict.h>
#include <arrow/array/data.h>
#include <arrow/array/util.h>
#include <arrow/buffer.h>

#include "zuna/src/zuna/common/memory_pool.h"

namespace zuna {
namespace {

arrow::Result<std::shared_ptr<arrow::Buffer>> CopyBuffer(const std::shared_ptr<arrow::Buffer>& buffer) {
  // An absent buffer stays absent but keeps its place in the list, as Arrow omits the validity
  // bitmap of an array without nulls.
  if (buffer == nullptr) return nullptr;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> copy,
                        arrow::AllocateBuffer(buffer->size(), EngineMemoryPool()));
  if (buffer->size() > 0) {
    std::memcpy(copy->mutable_data(), buffer->data(), static_cast<size_t>(buffer->size()));
  }
  return copy;
}

arrow::Result<std::shared_ptr<arrow::ArrayData>> DeepCopy(
    const std::shared_ptr<arrow::ArrayData>& data) {
  if (data == nullptr) return nullptr;
  std::vector<std::shared_ptr<arrow::Buffer>> buffers;
  buffers.reserve(data->buffers.size());
  for (const auto& buffer : data->buffers) {
    ARROW_ASSIGN_OR_RAISE(auto copy, CopyBuffer(buffer));
    buffers.push_back(std::move(copy));
  }
  std::vector<std::shared_ptr<arrow::ArrayData>> children;
  children.reserve(data->child_data.size());
  for (const auto& child : data->child_data) {
    ARROW_ASSIGN_OR_RAISE(auto copy, DeepCopy(child));
    children.push_back(std::move(copy));
  }
  // Buffers were copied from their first byte, so the old offset still fits: a slice with offset 5
  // and length 3 keeps both. The null count may be the "unknown" marker, which is carried over as
  // it is.
  auto copy = arrow::ArrayData::Make(data->type, data->length, std::move(buffers),
                                     std::move(children), data->null_count.load(),
                                     data->offset);
  // Set separately because Make was given no dictionary; this matters for dictionary arrays nested
  // as children. Without a dictionary the helper returns null.
  ARROW_ASSIGN_OR_RAISE(copy->dictionary, DeepCopy(data->dictionary));
  return copy;
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Array>> DeepCopy(std::shared_ptr<arrow::Array> array) {
  if (array == nullptr) return arrow::Status::Invalid("DeepCopy: no array given");
  if (array->type_id() == arrow::Type::DICTIONARY) {
    const auto& dict = static_cast<const arrow::DictionaryArray&>(*array);
    ARROW_ASSIGN_OR_RAISE(auto indices, DeepCopy(dict.indices()));
    ARROW_ASSIGN_OR_RAISE(auto dictionary, DeepCopy(dict.dictionary()));
    return arrow::DictionaryArray::FromArrays(array->type(), indices, dictionary);
  }
  ARROW_ASSIGN_OR_RAISE(auto data, DeepCopy(array->data()));
  return arrow::MakeArray(data);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DeepCopy(
    std::shared_ptr<arrow::ChunkedArray> column) {
  if (column == nullptr) return arrow::Status::Invalid("DeepCopy: no column given");
  arrow::ArrayVector chunks;
  chunks.reserve(column->num_chunks());
  for (const auto& chunk : column->chunks()) {
    ARROW_ASSIGN_OR_RAISE(auto copy, DeepCopy(chunk));
    chunks.push_back(std::move(copy));
  }
  // The explicit type is what lets a column without chunks through, as there is no chunk to take
  // it from.
  return arrow::ChunkedArray::Make(std::move(chunks), column->type());
}

}  // namespace zuna
