/*
 * Handles chunked dictionary columns: it moves their chunks onto one shared dictionary, and splits
 * such columns into plain index columns and back. UnifyDictionaryChunkedArray chooses between a
 * sorted dictionary and one in order of first appearance, and both routes end in UnifyChunks. That
 * function merges the dictionaries serially, then rewrites the indices with one task per chunk.
 * ConvertDictionaryArraysToIndices needs columns whose chunks already agree on a dictionary, and
 * its records hold what RevertToDictionaryChunkedArray takes to rebuild them.
 */
#include "zuna/dict.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include <arrow/api.h>
#include <arrow/array/array_dict.h>
#include <arrow/compute/api.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/int_util.h>

#include "zuna/function.h"
#include "zuna/logging.h"
#include "zuna/parallel.h"

namespace zuna {
namespace {

// The static object is built once on first use and outlives the callers, so the returned reference
// stays valid.
const UnifyDictionaryOptions& DefaultOptions() {
  static const UnifyDictionaryOptions options;
  return options;
}

// Only signed index types qualify. Columns with unsigned indices take the first-appearance route
// in UnifyDictionaryChunkedArray and are refused by UnifyDictionaryZuna.
bool IsSortableIndexType(arrow::Type::type id) {
  return id == arrow::Type::INT8 || id == arrow::Type::INT16 || id == arrow::Type::INT32 ||
         id == arrow::Type::INT64;
}

// Consulted only by UnifyDictionaryChunkedArray to choose the route; value types outside this
// list, such as int8 or binary, keep the order of first appearance.
bool IsSortableValueType(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::INT32:
    case arrow::Type::INT64:
    case arrow::Type::UINT32:
    case arrow::Type::UINT64:
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE:
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
      return true;
    default:
      return false;
  }
}

// Chunk `chunk`'s indices through `map` (one int32 entry per entry of its dictionary) into a
// new chunk of `type` over `dictionary`. Null slots get index 0 whatever they held; a valid
// index outside the map is refused.
template <typename IndexType>
arrow::Result<std::shared_ptr<arrow::Array>> TransposeChunk(
    const arrow::DictionaryArray& chunk, const std::vector<int32_t>& map,
    const std::shared_ptr<arrow::DataType>& type, const std::shared_ptr<arrow::Array>& dictionary) {
  using CType = typename IndexType::c_type;
  // The cast is valid only when IndexType matches the chunk's index type, which
  // TransposeChunkByIndexType ensures through its switch.
  const auto& indices = static_cast<const arrow::NumericArray<IndexType>&>(*chunk.indices());
  const int64_t length = indices.length();
  ARROW_ASSIGN_OR_RAISE(auto values, arrow::AllocateBuffer(length * sizeof(CType)));
  auto* out = reinterpret_cast<CType*>(values->mutable_data());
  // raw_values already includes the offset of a sliced array, so in[i] and IsNull(i) speak of the
  // same row, while the output starts at offset 0.
  const CType* in = indices.raw_values();
  const auto map_size = static_cast<int64_t>(map.size());
  for (int64_t i = 0; i < length; ++i) {
    if (indices.IsNull(i)) {
      // The value beneath a null is unspecified and could lie outside the map, so it is neither
      // read nor checked; writing 0 keeps the new buffer fully initialised.
      out[i] = 0;
      continue;
    }
    // A uint64 index above the int64 range turns negative in this conversion and is caught by the
    // test for index < 0.
    const int64_t index = static_cast<int64_t>(in[i]);
    if (index < 0 || index >= map_size) {
      return arrow::Status::Invalid("dictionary index ", index, " is out of bounds for ",
                                    map_size, " dictionary values");
    }
    // The narrowing loses nothing, because UnifyChunks has already refused a merged dictionary
    // that the index type cannot address.
    out[i] = static_cast<CType>(map[index]);
  }
  std::shared_ptr<arrow::Buffer> validity;
  // The bitmap is copied from the slice's offset, so that its bit 0 lines up with out[0]. Without
  // nulls the buffer stays empty, which Arrow reads as all rows valid.
  if (indices.null_count() > 0) {
    ARROW_ASSIGN_OR_RAISE(validity,
                          arrow::internal::CopyBitmap(arrow::default_memory_pool(),
                                                      indices.null_bitmap_data(),
                                                      indices.offset(), length));
  }
  auto index_data = arrow::ArrayData::Make(chunk.dict_type()->index_type(), length,
                                           {std::move(validity), std::move(values)},
                                           indices.null_count());
  // The given type may differ from the chunk's own in its ordered flag, but its index type has to
  // be the same as the one used for index_data.
  return std::make_shared<arrow::DictionaryArray>(type, arrow::MakeArray(index_data), dictionary);
}

// Selects the instantiation for the chunk's index width; the output keeps that width.
arrow::Result<std::shared_ptr<arrow::Array>> TransposeChunkByIndexType(
    const arrow::DictionaryArray& chunk, const std::vector<int32_t>& map,
    const std::shared_ptr<arrow::DataType>& type, const std::shared_ptr<arrow::Array>& dictionary) {
  switch (chunk.dict_type()->index_type()->id()) {
    case arrow::Type::INT8:
      return TransposeChunk<arrow::Int8Type>(chunk, map, type, dictionary);
    case arrow::Type::INT16:
      return TransposeChunk<arrow::Int16Type>(chunk, map, type, dictionary);
    case arrow::Type::INT32:
      return TransposeChunk<arrow::Int32Type>(chunk, map, type, dictionary);
    case arrow::Type::INT64:
      return TransposeChunk<arrow::Int64Type>(chunk, map, type, dictionary);
    case arrow::Type::UINT8:
      return TransposeChunk<arrow::UInt8Type>(chunk, map, type, dictionary);
    case arrow::Type::UINT16:
      return TransposeChunk<arrow::UInt16Type>(chunk, map, type, dictionary);
    case arrow::Type::UINT32:
      return TransposeChunk<arrow::UInt32Type>(chunk, map, type, dictionary);
    case arrow::Type::UINT64:
      return TransposeChunk<arrow::UInt64Type>(chunk, map, type, dictionary);
    default:
      return arrow::Status::Invalid("unsupported dictionary index type");
  }
}

// The chunks of `column` over one dictionary: Arrow's unifier collects the distinct values in
// order of first appearance; with `sort` that dictionary is then sorted ascending and the
// transpose maps follow the permutation. The result has type `type`.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyChunks(
    const std::shared_ptr<arrow::ChunkedArray>& column, const std::shared_ptr<arrow::DataType>& type,
    bool sort, bool use_threads) {
  // The column has to be a dictionary column, since the cast is unchecked.
  const auto& dict_type = static_cast<const arrow::DictionaryType&>(*column->type());
  if (!arrow::is_integer(dict_type.index_type()->id())) {
    return arrow::Status::Invalid("unsupported dictionary index type");
  }
  const int num_chunks = column->num_chunks();
  ARROW_ASSIGN_OR_RAISE(auto unifier, arrow::DictionaryUnifier::Make(dict_type.value_type()));
  // maps[k][v] is the merged position of entry v in chunk k's dictionary. Dictionaries [c, a] and
  // [a, b] merge to [c, a, b], with the maps {0, 1} and {1, 2}.
  std::vector<std::vector<int32_t>> maps(num_chunks);
  for (int k = 0; k < num_chunks; ++k) {
    const auto& chunk = static_cast<const arrow::DictionaryArray&>(*column->chunk(k));
    std::shared_ptr<arrow::Buffer> transpose;
    // The unifier accumulates state and the chunk order fixes which value appears first, so this
    // loop stays serial.
    ARROW_RETURN_NOT_OK(unifier->Unify(*chunk.dictionary(), &transpose));
    const auto* entries = reinterpret_cast<const int32_t*>(transpose->data());
    // The entries are copied because sorting rewrites them in place further down.
    maps[k].assign(entries, entries + chunk.dictionary()->length());
  }
  std::shared_ptr<arrow::Array> dictionary;
  // Refuses a dictionary that the index type cannot address.
  ARROW_RETURN_NOT_OK(unifier->GetResultWithIndexType(dict_type.index_type(), &dictionary));

  // A dictionary of at most one value is already in order, so its maps stay as they are.
  if (sort && dictionary->length() > 1) {
    arrow::compute::ExecContext ctx(arrow::default_memory_pool());
    ctx.set_use_threads(use_threads);
    ARROW_ASSIGN_OR_RAISE(auto order,
                          arrow::compute::SortIndices(*dictionary,
                                                      arrow::compute::SortOrder::Ascending, &ctx));
    const auto& positions = static_cast<const arrow::UInt64Array&>(*order);
    // rank[v] is the new position of unified value v.
    std::vector<int32_t> rank(dictionary->length());
    for (int64_t j = 0; j < positions.length(); ++j) {
      // order lists old positions by new position, and rank is its inverse. For [c, a, b] the
      // order is [1, 2, 0] and rank becomes [2, 0, 1].
      rank[positions.Value(j)] = static_cast<int32_t>(j);
    }
    // order is a permutation of the dictionary's own positions, so the bounds check can be left
    // out.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum sorted,
                          arrow::compute::Take(dictionary, order,
                                               arrow::compute::TakeOptions::NoBoundsCheck(), &ctx));
    dictionary = sorted.make_array();
    for (auto& map : maps) {
      // In the example above the maps {0, 1} and {1, 2} become {2, 0} and {0, 1}, which point into
      // the sorted [a, b, c]. Dictionary and maps have to change together, or the indices would
      // name other values.
      for (auto& entry : map) entry = rank[entry];
    }
  }

  // The vector has its full size before the tasks start. Each task writes only its own slot and
  // reads the shared maps and dictionary, so no lock is needed.
  arrow::ArrayVector chunks(num_chunks);
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(use_threads, num_chunks, [&](int k) {
    const auto& chunk = static_cast<const arrow::DictionaryArray&>(*column->chunk(k));
    ARROW_ASSIGN_OR_RAISE(chunks[k], TransposeChunkByIndexType(chunk, maps[k], type, dictionary));
    return arrow::Status::OK();
  }));
  // The type is passed explicitly so that the result carries the requested ordered flag.
  return arrow::ChunkedArray::Make(std::move(chunks), type);
}

}  // namespace

// The column has to be a dictionary column, because its chunks are cast unchecked. With no chunk
// or a single one there is nothing to compare.
bool IsIdenticalDictionary(const std::shared_ptr<arrow::ChunkedArray>& column) {
  if (column->num_chunks() <= 1) return true;
  const auto& first =
      static_cast<const arrow::DictionaryArray&>(*column->chunk(0)).dictionary();
  const auto id = first->type_id();
  // The pointer comparison in the loop is tried only for these value types; dictionaries of other
  // types are compared by content.
  const bool comparable_by_memory = (id >= arrow::Type::UINT8 && id <= arrow::Type::DOUBLE) ||
                                    id == arrow::Type::STRING ||
                                    id == arrow::Type::LARGE_STRING;
  for (int k = 1; k < column->num_chunks(); ++k) {
    const auto& other =
        static_cast<const arrow::DictionaryArray&>(*column->chunk(k)).dictionary();
    if (comparable_by_memory && first->length() == other->length() &&
        first->null_count() == 0 && other->null_count() == 0 &&
        first->data()->buffers.size() > 1 && other->data()->buffers.size() > 1) {
      const auto& a = first->data()->buffers[1];
      const auto& b = other->data()->buffers[1];
      const uint8_t* pa = a ? a->data() : nullptr;
      const uint8_t* pb = b ? b->data() : nullptr;
      // The offset takes part because two slices of one buffer share its address but start at
      // different elements.
      if (pa == pb && first->offset() == other->offset()) continue;
    }
    // Equality includes order: [a, b] and [b, a] are not identical, since index 0 would mean
    // different values. Comparing each chunk with the first is enough to cover them all.
    if (!first->Equals(*other)) return false;
  }
  return true;
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyDictionaryChunkedArray(
    const std::shared_ptr<arrow::ChunkedArray>& column, const UnifyDictionaryOptions* options,
    bool use_threads) {
  // The column has to be of dictionary type; UnifyDictionaryChunkedArrays filters out the others
  // before it calls here.
  const UnifyDictionaryOptions& opts = options ? *options : DefaultOptions();
  const int num_chunks = column->num_chunks();
  if (num_chunks < 1) return column;
  // Without force, a column whose chunks already agree is returned untouched: its dictionary is
  // not sorted and opts.ordered is not applied. With force, even a single chunk is rewritten.
  if (!opts.force && (num_chunks == 1 || IsIdenticalDictionary(column))) return column;
  const auto& dict_type = static_cast<const arrow::DictionaryType&>(*column->type());
  if (IsSortableIndexType(dict_type.index_type()->id()) &&
      IsSortableValueType(dict_type.value_type()->id())) {
    // This route gives the result the ordered flag from the options, whereas the fallback below
    // keeps the column's own type.
    return internal::UnifyDictionaryZuna(column, opts.ordered, use_threads);
  }
  ZUNA_LOG(2) << "When UnifyDictionaryChunkedArray(), the sort order may differ from that of "
                 "pandas.\n";
  // Values in order of first appearance; every index width through the bounds-checked transpose.
  return UnifyChunks(column, column->type(), /*sort=*/false, use_threads);
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> UnifyDictionaryChunkedArrays(
    std::vector<std::shared_ptr<arrow::ChunkedArray>> columns,
    const UnifyDictionaryOptions* options, bool use_threads) {
  ZUNA_LOG(4) << "UnifyDictionaryChunkedArrays\n";
  // The vector is a by-value parameter, so its elements can be replaced in place; columns that are
  // not dictionaries pass through unchanged.
  for (auto& column : columns) {
    if (column->type()->id() != arrow::Type::DICTIONARY) continue;
    ARROW_ASSIGN_OR_RAISE(column, UnifyDictionaryChunkedArray(column, options, use_threads));
  }
  return columns;
}

namespace internal {

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyDictionaryZuna(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool ordered, bool use_threads) {
  ZUNA_LOG(4) << "UnifyDictionaryZuna length=" << column->length()
              << " num_chunks=" << column->num_chunks() << "\n";
  // Checked here as well, because this function is also reached without going through
  // UnifyDictionaryChunkedArray.
  if (column->type()->id() != arrow::Type::DICTIONARY) {
    return arrow::Status::Invalid("UnifyDictionaryZuna: not a dictionary column: ",
                                  column->type()->ToString());
  }
  if (column->num_chunks() == 0) return column;
  const auto& dict_type = static_cast<const arrow::DictionaryType&>(*column->type());
  // Stricter than UnifyChunks, which would also accept unsigned indices.
  if (!IsSortableIndexType(dict_type.index_type()->id())) {
    return arrow::Status::Invalid("unsupported dictionary index type");
  }
  // The result's ordered flag comes from the argument and may differ from the one on the input
  // column.
  auto type = arrow::dictionary(dict_type.index_type(), dict_type.value_type(), ordered);
  return UnifyChunks(column, type, /*sort=*/true, use_threads);
}

// Decoding and encoding again drops dictionary values that no row uses. Indices [2, 0] over [a, b,
// c] decode to c, a, encode as [0, 1] over [c, a], and end as [1, 0] over the sorted [a, c].
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RebuildDictionary(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool use_threads) {
  ZUNA_LOG(4) << "RebuildDictionary\n";
  if (column->type()->id() != arrow::Type::DICTIONARY || column->num_chunks() == 0) {
    return column;
  }
  // The flag has to be read from the input type, because the decoded column is no longer a
  // dictionary and cannot carry it.
  const bool ordered = static_cast<const arrow::DictionaryType&>(*column->type()).ordered();
  arrow::compute::ExecContext ctx(arrow::default_memory_pool());
  ctx.set_use_threads(use_threads);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded,
                        zuna::CallFunction("dictionary_decode", {arrow::Datum(column)}, &ctx));
  // Arrow's encoder produces int32 indices whatever width the input had, and UnifyDictionaryZuna
  // accepts that type.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum encoded,
                        zuna::CallFunction("dictionary_encode", {decoded}, &ctx));
  auto result = encoded.chunked_array();
  if (result->num_chunks() == 0) return result;
  return UnifyDictionaryZuna(result, ordered, use_threads);
}

arrow::Result<std::vector<DictionaryConversionRecord>> ConvertDictionaryArraysToIndices(
    std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns) {
  // Checked first, so that a refusal leaves every column as it was.
  for (const auto& column : columns) {
    // Only the first chunk's dictionary goes into the record below, so indices made for a
    // different dictionary would later decode to wrong values.
    if (column->type()->id() == arrow::Type::DICTIONARY && column->num_chunks() > 1 &&
        !IsIdenticalDictionary(column)) {
      return arrow::Status::Invalid(
          "ConvertDictionaryArraysToIndices: chunks carry different dictionaries; unify first");
    }
  }
  std::vector<DictionaryConversionRecord> records;
  // Results are collected here and moved into columns only at the end, so an error in the middle
  // of the loop also leaves the caller's columns intact.
  std::vector<std::shared_ptr<arrow::ChunkedArray>> converted(columns.size());
  for (size_t p = 0; p < columns.size(); ++p) {
    const auto& column = columns[p];
    if (column->type()->id() != arrow::Type::DICTIONARY) continue;
    auto type = std::static_pointer_cast<arrow::DictionaryType>(column->type());
    arrow::ArrayVector indices;
    indices.reserve(column->num_chunks());
    for (const auto& chunk : column->chunks()) {
      // The index arrays are taken over without copying values. Null rows are marked in the
      // indices, so they survive the conversion.
      indices.push_back(static_cast<const arrow::DictionaryArray&>(*chunk).indices());
    }
    std::shared_ptr<arrow::Array> dictionary;
    // A column without chunks leaves the dictionary null, which RevertToDictionaryChunkedArray
    // reads as an empty one.
    if (column->num_chunks() > 0) {
      dictionary = static_cast<const arrow::DictionaryArray&>(*column->chunk(0)).dictionary();
    }
    // The index type is given explicitly because Arrow cannot infer a type from an empty list of
    // chunks. It has to be read before type is moved into the record.
    ARROW_ASSIGN_OR_RAISE(converted[p],
                          arrow::ChunkedArray::Make(std::move(indices), type->index_type()));
    records.push_back({static_cast<int64_t>(p), std::move(type), std::move(dictionary)});
  }
  // Only recorded positions are replaced; the other entries of converted are null and must not
  // reach the caller.
  for (const auto& record : records) columns[record.position] = std::move(converted[record.position]);
  return records;
}

// Rebuilds a dictionary column from an index column and the type and dictionary kept in its
// record.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RevertToDictionaryChunkedArray(
    const std::shared_ptr<arrow::ChunkedArray>& indices,
    const std::shared_ptr<arrow::DataType>& type, const std::shared_ptr<arrow::Array>& dictionary) {
  if (type == nullptr || type->id() != arrow::Type::DICTIONARY) {
    return arrow::Status::Invalid("RevertToDictionaryChunkedArray: not a dictionary type: ",
                                  type == nullptr ? "null" : type->ToString());
  }
  const auto& dict_type = static_cast<const arrow::DictionaryType&>(*type);
  // The index width has to match exactly, since the chunks are wrapped as they are and not cast.
  if (!indices->type()->Equals(*dict_type.index_type())) {
    return arrow::Status::Invalid("RevertToDictionaryChunkedArray: indices of type ",
                                  indices->type()->ToString(), " for ", type->ToString());
  }
  std::shared_ptr<arrow::Array> values = dictionary;
  // With an empty dictionary any valid index fails the bounds check below, so only null rows can
  // pass.
  if (values == nullptr) {
    ARROW_ASSIGN_OR_RAISE(values, arrow::MakeEmptyArray(dict_type.value_type()));
  } else if (!values->type()->Equals(*dict_type.value_type())) {
    return arrow::Status::Invalid("RevertToDictionaryChunkedArray: dictionary of type ",
                                  values->type()->ToString(), " for ", type->ToString());
  }
  arrow::ArrayVector chunks;
  chunks.reserve(indices->num_chunks());
  for (const auto& chunk : indices->chunks()) {
    // The indices may have changed since the conversion, and the DictionaryArray constructor does
    // not check their range, so this comes first. Null rows are ignored: with 3 values, the
    // indices 0 to 2 and nulls pass.
    ARROW_RETURN_NOT_OK(arrow::internal::CheckIndexBounds(
        arrow::ArraySpan(*chunk->data()), static_cast<uint64_t>(values->length())));
    // Every chunk refers to the same values array, so the rebuilt column has one dictionary and
    // needs no unification.
    chunks.push_back(std::make_shared<arrow::DictionaryArray>(type, chunk, values));
  }
  return arrow::ChunkedArray::Make(std::move(chunks), type);
}

}  // namespace internal
}  // namespace zuna
