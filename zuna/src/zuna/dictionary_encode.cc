/*
 * Puts a column into dictionary form, so that repeated values are held once and rows refer to them
 * by index. Extension columns are refused, null-typed columns get an encoding built by hand, and
 * dictionary columns come back as the same object. Everything else passes through Arrow's kernel
 * and then the unify step.
 */
#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/dict.h"

namespace zuna {

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DictionaryEncode(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool use_threads) {
  const auto& type = column->type();
  if (type->id() == arrow::Type::EXTENSION) {
    return arrow::Status::NotImplemented("DictionaryEncode : source type ", type->ToString(),
                                         " is not supported!");
  }
  // Every index is null over an empty dictionary: a null column of 3 rows becomes one chunk of 3
  // null int32 indices, however it was chunked before.
  if (type->id() == arrow::Type::NA) {
    auto dict_type = arrow::dictionary(arrow::int32(), arrow::null());
    ARROW_ASSIGN_OR_RAISE(auto indices, arrow::MakeArrayOfNull(arrow::int32(), column->length()));
    ARROW_ASSIGN_OR_RAISE(auto dictionary, arrow::MakeArrayOfNull(arrow::null(), 0));
    ARROW_ASSIGN_OR_RAISE(auto encoded,
                          arrow::DictionaryArray::FromArrays(dict_type, indices, dictionary));
    return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{encoded}, dict_type);
  }
  if (type->id() == arrow::Type::DICTIONARY) return column;
  arrow::compute::ExecContext ctx;
  ctx.set_use_threads(use_threads);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum encoded,
                        arrow::compute::CallFunction("dictionary_encode", {column}, &ctx));
  // Forced, so that the categories are sorted whatever the chunking.
  UnifyDictionaryOptions options{.ordered = false, .force = true};
  return UnifyDictionaryChunkedArray(encoded.chunked_array(), &options, use_threads);
}

}  // namespace zuna
