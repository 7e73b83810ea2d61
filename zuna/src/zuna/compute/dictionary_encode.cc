// Dictionary encoding by row slices: one Arrow "dictionary_encode" per slice on the CPU pool,
// then the slices' dictionaries merged into one sorted dictionary.
#include <algorithm>
#include <cstdint>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/column/slice.h"

namespace zuna {
namespace {

// One empty chunk of `type`'s dictionary encoding.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> EmptyEncoded(
    const std::shared_ptr<arrow::DataType>& type) {
  // The result for a column without rows has one chunk of length 0 rather than no chunks, so a
  // caller can still read a dictionary from it.
  auto dict_type = arrow::dictionary(arrow::int32(), type);
  ARROW_ASSIGN_OR_RAISE(auto indices, arrow::MakeEmptyArray(arrow::int32(), EngineMemoryPool()));
  ARROW_ASSIGN_OR_RAISE(auto dictionary, arrow::MakeEmptyArray(type, EngineMemoryPool()));
  auto chunk = std::make_shared<arrow::DictionaryArray>(dict_type, indices, dictionary);
  return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{std::move(chunk)}, dict_type);
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DictionaryEncode(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool use_threads) {
  const auto& type = column->type();
  if (type->id() == arrow::Type::EXTENSION) {
    return arrow::Status::NotImplemented("DictionaryEncode : source type ", type->ToString(),
                                         " is not supported!");
  }
  // A null-typed column has no values to encode: every row becomes a null int32 index over an
  // empty dictionary.
  if (type->id() == arrow::Type::NA) {
    auto dict_type = arrow::dictionary(arrow::int32(), arrow::null());
    ARROW_ASSIGN_OR_RAISE(auto indices,
                          arrow::MakeArrayOfNull(arrow::int32(), column->length(), EngineMemoryPool()));
    ARROW_ASSIGN_OR_RAISE(auto dictionary, arrow::MakeEmptyArray(arrow::null(), EngineMemoryPool()));
    ARROW_ASSIGN_OR_RAISE(auto encoded,
                          arrow::DictionaryArray::FromArrays(dict_type, indices, dictionary));
    return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{encoded}, dict_type);
  }
  // Already categorical: its categories and their order stay (pandas' astype("category")).
  if (type->id() == arrow::Type::DICTIONARY) {
    return UnifyDictionaryChunkedArray(column, nullptr, use_threads);
  }
  const int64_t length = column->length();
  if (length == 0) return EmptyEncoded(type);

  const int slices = use_threads ? std::max(arrow::GetCpuThreadPoolCapacity(), 1) : 1;
  // Rounded up so that the slices cover all rows. Ten rows in 4 slices give lengths 3, 3, 3 and 1.
  const int64_t slice_length = (length + slices - 1) / slices;
  std::vector<arrow::ArrayVector> encoded(slices);
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(use_threads, slices, [&](int i) -> arrow::Status {
    const int64_t start = i * slice_length;
    const int64_t end = std::min(length, start + slice_length);
    // Rounding up can leave the last slices without rows: 5 rows in 4 slices have length 2, so the
    // fourth would start at 6. Its slot in `encoded` stays empty and adds no chunks.
    if (end <= start) return arrow::Status::OK();
    arrow::compute::ExecContext ctx(EngineMemoryPool());
    // The parallelism comes from the slices, so the encoding inside each task runs
    // single-threaded.
    ctx.set_use_threads(false);
    ARROW_ASSIGN_OR_RAISE(
        arrow::Datum slice,
        zuna::CallFunction("dictionary_encode",
                           {arrow::Datum(SliceChunkedArray(column, start, end - start))}, &ctx));
    // Each task writes only its own slot, so no lock is needed, and the slot number keeps the row
    // order whichever task ends first.
    encoded[i] = slice.chunked_array()->chunks();
    return arrow::Status::OK();
  }));
  arrow::ArrayVector chunks;
  for (auto& slice : encoded) {
    chunks.insert(chunks.end(), std::make_move_iterator(slice.begin()), std::make_move_iterator(slice.end()));
  }
  // No type is given, so Make takes it from the first chunk and would fail on an empty vector. The
  // early return for length 0 ensures that at least one slice has rows.
  ARROW_ASSIGN_OR_RAISE(auto joined, arrow::ChunkedArray::Make(std::move(chunks)));
  // Forced: the categories of data come out sorted whatever the slicing.
  const UnifyDictionaryOptions options{.ordered = false, .force = true};
  // Up to this point each slice numbers its values on its own, so the same value can have
  // different indices in different chunks. This call brings them onto one dictionary.
  return UnifyDictionaryChunkedArray(joined, &options, use_threads);
}

}  // namespace zuna
