// The unifications of a dictionary column's chunks: the sorted merge (dict_sorted_merge.h);
// Arrow's unifier for the other types; the rebuild that keeps only the categories in use.
#include <cstdint>
#include <limits>
#include <vector>

#include <arrow/api.h>
#include <arrow/array/array_dict.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_run_reader.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/compute/dict_sorted_merge.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/common/logging.h"

namespace zuna::internal {
namespace {

using sorted_merge::AddressableEntries;
using sorted_merge::TooLong;
using sorted_merge::IndexOutOfRange;
using sorted_merge::OutOfRange;
using sorted_merge::TransposeMap;
using sorted_merge::transposeDictionaries;

arrow::Status UnsupportedIndexType() {
  return arrow::Status::Invalid("unsupported dictionary index type");
}

// transposeDictionaries for any integer index type.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> TransposeByIndexType(
    const arrow::ArrayVector& chunks, const std::vector<TransposeMap<int64_t>>& maps,
    const std::shared_ptr<arrow::Array>& dictionary, const std::shared_ptr<arrow::DataType>& type,
    bool use_threads) {
  using Result = arrow::Result<std::shared_ptr<arrow::ChunkedArray>>;
  // The switch is on the index type of the target `type`, yet the same T also reads the chunks'
  // index buffers. A caller must therefore pass a `type` whose index type equals that of `chunks`,
  // or the buffers would be read with the wrong width.
  return VisitIntegerType(
      *static_cast<const arrow::DictionaryType&>(*type).index_type(),
      [&](auto tag) -> Result {
        using T = typename decltype(tag)::CType;
        // The maps are int64 whatever T is, and each entry is narrowed to T without a check.
        // Callers have to make sure beforehand that the new dictionary fits the index type.
        return transposeDictionaries<T, int64_t>(chunks, maps, dictionary, type, use_threads);
      },
      []() -> Result { return UnsupportedIndexType(); });
}

// Marks the dictionary entries that valid rows of `chunk` point at; a valid index outside
// the dictionary is refused.
arrow::Status MarkUsedEntries(const arrow::ArrayData& chunk, const arrow::DataType& index_type,
                              std::vector<uint8_t>& used) {
  const auto size = static_cast<int64_t>(used.size());
  // Without nulls the bitmap pointer stays null, which VisitSetBitRuns takes as one run over the
  // whole chunk, so both cases share the loop below.
  const uint8_t* validity = chunk.GetNullCount() > 0 ? chunk.buffers[0]->data() : nullptr;
  return VisitIntegerType(
      index_type,
      [&](auto tag) -> arrow::Status {
        using T = typename decltype(tag)::CType;
        // GetValues already adds the chunk's offset, and the runs count from that offset too, so
        // `k` indexes `in` directly.
        const T* in = chunk.GetValues<T>(1);
        return arrow::internal::VisitSetBitRuns(
            validity, chunk.offset, chunk.length, [&](int64_t start, int64_t run) -> arrow::Status {
              for (int64_t k = start; k < start + run; ++k) {
                // The check comes before the write because the index addresses `used`. Null rows
                // are never visited, so whatever value lies under them does no harm.
                if (ARROW_PREDICT_FALSE(OutOfRange(in[k], size))) return IndexOutOfRange(in[k], size);
                // Marks are only ever set, so one vector can collect the entries in use over
                // several chunks.
                used[static_cast<size_t>(in[k])] = 1;
              }
              return arrow::Status::OK();
            });
      },
      [] { return UnsupportedIndexType(); });
}

}  // namespace


arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyDictionaryZuna(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool ordered, bool use_threads) {
  ZUNA_LOG(4) << "UnifyDictionaryZuna length=" << column->length()
              << " num_chunks=" << column->num_chunks() << "\n";
  if (column->type()->id() != arrow::Type::DICTIONARY) {
    return arrow::Status::Invalid("UnifyDictionaryZuna: not a dictionary column: ",
                                  column->type()->ToString());
  }
  if (column->num_chunks() == 0) return column;
  const auto& index_type = static_cast<const arrow::DictionaryType&>(*column->type()).index_type();
  // Only signed index types are taken here, whereas UnifyDictionaryInAppearanceOrder accepts
  // unsigned ones as well.
  if (!arrow::is_signed_integer(index_type->id())) return UnsupportedIndexType();
  const int n = column->num_chunks();
  arrow::ArrayVector dictionaries(n);
  for (int k = 0; k < n; ++k) {
    dictionaries[k] = static_cast<const arrow::DictionaryArray&>(*column->chunk(k)).dictionary();
  }
  // Passing the index type makes the merge refuse a result too large for it, which is what keeps
  // the later narrowing of positions to that type lossless.
  ARROW_ASSIGN_OR_RAISE(auto merged,
                        sorted_merge::MergeSortedDictionaries(dictionaries, use_threads, *index_type));
  std::vector<TransposeMap<int64_t>> maps(n);
  for (int k = 0; k < n; ++k) {
    // Each map only points into `merged.maps`, so `merged` has to live until the transposition is
    // done. A chunk dictionary with nulls has -1 entries, and `drops` tells the transposition to
    // turn rows pointing at them into nulls.
    maps[k] = {merged.maps[k].data(), dictionaries[k]->length(), dictionaries[k]->null_count() > 0};
  }
  auto type = arrow::dictionary(index_type, merged.dictionary->type(), ordered);
  return TransposeByIndexType(column->chunks(), maps, merged.dictionary, type, use_threads);
}

// Feeds the chunk dictionaries one after the other to a single unifier, which numbers values as
// they are first met. With chunk dictionaries [b, a] and [c, null, a] the maps become [0, 1] and
// [2, -1, 1], and the unified dictionary is [b, a, c]. The loop must stay sequential, since its
// order decides the numbering.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyDictionaryInAppearanceOrder(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool use_threads) {
  const int n = column->num_chunks();
  if (n == 0) return column;
  const auto& dict_type = static_cast<const arrow::DictionaryType&>(*column->type());
  if (!arrow::is_integer(dict_type.index_type()->id())) return UnsupportedIndexType();
  ARROW_ASSIGN_OR_RAISE(auto unifier, arrow::DictionaryUnifier::Make(dict_type.value_type()));
  std::vector<std::vector<int64_t>> entries(n);
  std::vector<TransposeMap<int64_t>> maps(n);
  for (int k = 0; k < n; ++k) {
    auto dictionary = static_cast<const arrow::DictionaryArray&>(*column->chunk(k)).dictionary();
    const int64_t length = dictionary->length();
    // A null entry is no category: the unifier gets the valid entries only.
    const bool drops = dictionary->null_count() > 0;
    std::shared_ptr<arrow::Array> valid = dictionary;
    if (drops) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum kept, zuna::CallFunction("drop_null", {dictionary}));
      valid = kept.make_array();
    }
    std::shared_ptr<arrow::Buffer> transpose;
    ARROW_RETURN_NOT_OK(unifier->Unify(*valid, &transpose));
    const auto* positions = transpose->data_as<int32_t>();
    entries[k].resize(static_cast<size_t>(length));
    for (int64_t j = 0, next = 0; j < length; ++j) {
      // `positions` has one element per valid entry, so `next` advances only on those and lags
      // behind `j` after a null. For [c, null, a] the unifier returns two positions, which go to
      // entries 0 and 2.
      entries[k][j] = !drops || dictionary->IsValid(j) ? positions[next++] : -1;
    }
    // The pointer stays good because `entries` got its full size up front and the inner vector is
    // not resized again.
    maps[k] = {entries[k].data(), length, drops};
  }
  std::shared_ptr<arrow::DataType> ignored;
  std::shared_ptr<arrow::Array> dictionary;
  // The type the unifier proposes is ignored, as the column keeps its own index type and ordered
  // flag.
  ARROW_RETURN_NOT_OK(unifier->GetResult(&ignored, &dictionary));
  // Positions run from 0 to length - 1, so int8 indices allow 128 entries (0 to 127) and a 129th
  // is refused.
  if (dictionary->length() > AddressableEntries(*dict_type.index_type())) {
    return TooLong(*dict_type.index_type());
  }
  return TransposeByIndexType(column->chunks(), maps, dictionary, column->type(),
                                       use_threads);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RebuildDictionary(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool use_threads) {
  ZUNA_LOG(4) << "RebuildDictionary\n";
  if (column->type()->id() != arrow::Type::DICTIONARY || column->num_chunks() == 0) {
    return column;
  }
  const auto& dict_type = static_cast<const arrow::DictionaryType&>(*column->type());
  std::shared_ptr<arrow::ChunkedArray> shared = column;
  if (!IsIdenticalDictionary(column)) {
    const UnifyDictionaryOptions keep{.ordered = dict_type.ordered(), .force = false};
    ARROW_ASSIGN_OR_RAISE(shared, UnifyDictionaryChunkedArray(column, &keep, use_threads));
  }
  // From here on the first chunk's dictionary stands for all chunks, which is why differing
  // dictionaries were unified above.
  const auto dictionary = static_cast<const arrow::DictionaryArray&>(*shared->chunk(0)).dictionary();
  const auto& index_type = *static_cast<const arrow::DictionaryType&>(*shared->type()).index_type();
  std::vector<uint8_t> used(static_cast<size_t>(dictionary->length()), 0);
  for (const auto& chunk : shared->chunks()) {
    ARROW_RETURN_NOT_OK(MarkUsedEntries(*chunk->data(), index_type, used));
  }
  // New positions in category order; unused and null entries are dropped.
  std::vector<int64_t> entries(used.size(), -1);
  arrow::Int64Builder kept(EngineMemoryPool());
  ARROW_RETURN_NOT_OK(kept.Reserve(dictionary->length()));
  bool drops = false;
  for (int64_t j = 0; j < dictionary->length(); ++j) {
    if (!used[j]) continue;
    // A null entry matters only if a valid row points at it, since that row must become null. An
    // unused null entry leaves `drops` false, and its -1 is never read.
    if (dictionary->IsNull(j)) {
      drops = true;
      continue;
    }
    // The length before the append is the entry's new position. For [a, b, null, d] with all but b
    // used, `entries` becomes [0, -1, -1, 1], `kept` holds 0 and 3, and `drops` is true.
    entries[j] = kept.length();
    // The unchecked append relies on the Reserve above, which covers the case that every entry is
    // kept.
    kept.UnsafeAppend(j);
  }
  // Every entry is in use and none is null, so the map would be the identity and the transposition
  // is skipped.
  if (kept.length() == dictionary->length()) return shared;
  ARROW_ASSIGN_OR_RAISE(auto positions, kept.Finish());
  arrow::compute::ExecContext ctx(EngineMemoryPool());
  ctx.set_use_threads(use_threads);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum compact,
                        zuna::CallFunction("take", {dictionary, positions}, &ctx));
  // A single map serves all chunks, as they share one dictionary. No new position exceeds the old
  // one, so the index type still fits.
  std::vector<TransposeMap<int64_t>> maps{{entries.data(), static_cast<int64_t>(entries.size()), drops}};
  return TransposeByIndexType(shared->chunks(), maps, compact.make_array(), shared->type(),
                                       use_threads);
}

}  // namespace zuna::internal
