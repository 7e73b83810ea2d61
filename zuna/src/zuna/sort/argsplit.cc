/*
 * Splits the rows of a key column into partitions and returns, per partition, a large-list array
 * whose list c holds row positions inside chunk c. ArgSplit validates the request and picks a
 * path. Dictionary columns are reduced to integer codes, optionally ranked by sorted category, and
 * enter ArgSplit again. Other columns get partition ids from PartitionRows, and
 * BuildPartitionLists walks those ids twice, once to size the buffers and once to fill them.
 */
#include "zuna/src/zuna/sort/argsplit.h"

#include <algorithm>
#include <string_view>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/sort/row_partition.h"
#include "zuna/src/zuna/sort/sort.h"

namespace zuna {
namespace {

using ArrayVector = std::vector<std::shared_ptr<arrow::Array>>;

// Counts, offsets and gathers the chunk-local positions of `num_parts` partitions.
// visit(c, emit) calls emit(i, p) for every row i of chunk c, in order, with its partition p;
// it is called twice per chunk (count, then gather). With `drop_empty` partitions without
// rows are left out.
template <typename Visit>
arrow::Result<ArrayVector> BuildPartitionLists(const arrow::ChunkedArray& column, int num_parts,
                                              bool parallel, bool drop_empty, Visit&& visit) {
  const int k = column.num_chunks();
  const int capacity = arrow::GetCpuThreadPoolCapacity();
  // Take two chunks whose rows fall into partitions [0, 1, 0] and [1, 0]. Partition 0 counts 2 and
  // 1, so its offsets are [0, 2, 3] and its positions [0, 2, 1], read as the lists [0, 2] and [1].
  // Partition 1 gets offsets [0, 1, 2] and positions [1, 0].
  std::vector<std::vector<uint64_t>> counts(static_cast<size_t>(k));
  ARROW_RETURN_NOT_OK(internal::ExecuteChunkParallel(parallel, k, capacity, [&](int c) {
    auto& cc = counts[static_cast<size_t>(c)];
    cc.assign(static_cast<size_t>(num_parts), 0);
    visit(c, [&cc](int64_t, int p) { ++cc[static_cast<size_t>(p)]; });
    return arrow::Status::OK();
  }));
  std::vector<std::shared_ptr<arrow::ResizableBuffer>> offsets(static_cast<size_t>(num_parts));
  std::vector<std::shared_ptr<arrow::ResizableBuffer>> positions(static_cast<size_t>(num_parts));
  // Tasks run per partition here: task p touches just element p of the count vectors, so tasks
  // share no element.
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(parallel, num_parts, [&](int p) -> arrow::Status {
    ARROW_ASSIGN_OR_RAISE(offsets[p], internal::AllocateResizableBufferWithoutZeroPadding((k + 1) * 8));
    auto* off = offsets[p]->mutable_data_as<uint64_t>();
    off[0] = 0;
    for (int c = 0; c < k; ++c) {
      off[c + 1] = off[c] + counts[c][p];
      // Once added to the offsets, the count is reset so that the gather pass can reuse the slot
      // as its write cursor.
      counts[c][p] = 0;
    }
    ARROW_ASSIGN_OR_RAISE(positions[p], internal::AllocateResizableBufferWithoutZeroPadding(
                                            static_cast<int64_t>(off[k]) * 8));
    return arrow::Status::OK();
  }));
  // Chunk c writes to slots off[c] up to off[c + 1] - 1 of a partition, so chunks can fill one
  // buffer at the same time without locks. This holds only if `visit` emits the same rows and
  // partitions as in the counting pass.
  ARROW_RETURN_NOT_OK(internal::ExecuteChunkParallel(parallel, k, capacity, [&](int c) {
    std::vector<uint64_t*> dst(static_cast<size_t>(num_parts));
    for (int p = 0; p < num_parts; ++p) {
      dst[p] = positions[p]->mutable_data_as<uint64_t>() + offsets[p]->data_as<uint64_t>()[c];
    }
    auto& cursor = counts[static_cast<size_t>(c)];
    visit(c, [&](int64_t i, int p) { dst[p][cursor[p]++] = static_cast<uint64_t>(i); });
    return arrow::Status::OK();
  }));
  ArrayVector results(static_cast<size_t>(num_parts));
  for (int p = 0; p < num_parts; ++p) {
    const int64_t total = static_cast<int64_t>(offsets[p]->data_as<uint64_t>()[k]);
    if (drop_empty && total == 0) continue;
    auto values = arrow::ArrayData::Make(arrow::uint64(), total, {nullptr, positions[p]}, 0);
    // The offsets were written as uint64, while a large list reads int64. Both are 8 bytes wide
    // and agree for these non-negative values.
    auto lists = arrow::ArrayData::Make(arrow::large_list(arrow::uint64()), k, {nullptr, offsets[p]}, 0);
    lists->child_data.push_back(std::move(values));
    results[p] = arrow::MakeArray(lists);
  }
  // Skipped partitions were left as null pointers. Removing them keeps the order of the rest, but
  // a result's index may then differ from its partition number.
  if (drop_empty) {
    results.erase(std::remove(results.begin(), results.end(), nullptr), results.end());
  }
  return results;
}

// Numeric keys by histogram ranges (none empty), string keys by cuts at sampled values
// (empty partitions left out).
arrow::Result<ArrayVector> ArgSplitByPartition(const std::shared_ptr<arrow::ChunkedArray>& column, int32_t num,
                                               const ArgSplitOptions& options, ScalarRanges* rangesOut) {
  ZUNA_LOG(4) << "ArgSplit: length=" << column->length() << " num_chunks=" << column->num_chunks() << " num=" << num
              << "\n";
  ARROW_ASSIGN_OR_RAISE(auto partition, internal::PartitionRows(column, num, options, rangesOut));
  ZUNA_LOG(4) << "ArgSplit: " << partition.num_parts << " partitions\n";
  // The blocks of chunk c are blocks first[c] .. first[c + 1] - 1.
  std::vector<size_t> first(static_cast<size_t>(column->num_chunks()) + 1, 0);
  // Counts go one slot to the right so that the running sum turns them into starts: blocks in
  // chunks 0, 0, 1 give [0, 2, 1], then [0, 2, 3]. The blocks have to be grouped by ascending
  // chunk for these ranges to be right.
  for (const auto& block : partition.blocks) ++first[static_cast<size_t>(block.chunk) + 1];
  for (size_t c = 1; c < first.size(); ++c) first[c] += first[c - 1];
  auto visit = [&](int c, auto&& emit) {
    for (size_t b = first[static_cast<size_t>(c)]; b < first[static_cast<size_t>(c) + 1]; ++b) {
      const auto& block = partition.blocks[b];
      // The callback is generic because the id type is chosen by the partition, not here.
      internal::VisitBlockIds(partition, b, [&](const auto* ids) {
        for (int64_t i = 0; i < block.length; ++i) emit(block.begin + i, static_cast<int>(ids[i]));
      });
    }
  };
  const bool drop_empty = column->type()->id() == arrow::Type::STRING;
  return BuildPartitionLists(*column, partition.num_parts, options.parallel, drop_empty, visit);
}

arrow::Result<ArrayVector> ArgSplitDictionary(const std::shared_ptr<arrow::ChunkedArray>& column, int32_t num,
                                              const ArgSplitOptions& options, ScalarRanges* rangesOut) {
  UnifyDictionaryOptions unify;
  ARROW_ASSIGN_OR_RAISE(auto unified, UnifyDictionaryChunkedArray(column, &unify, /*use_threads=*/true));
  const auto& dict_type = static_cast<const arrow::DictionaryType&>(*unified->type());
  arrow::ArrayVector codes(static_cast<size_t>(unified->num_chunks()));
  for (int c = 0; c < unified->num_chunks(); ++c) {
    codes[c] = static_cast<const arrow::DictionaryArray&>(*unified->chunk(c)).indices();
  }
  // After unification the first chunk's dictionary stands for those of all chunks. Without chunks
  // there is none to read, hence the count test.
  if (options.sortDictionary && unified->num_chunks() > 0) {
    auto dictionary = static_cast<const arrow::DictionaryArray&>(*unified->chunk(0)).dictionary();
    SortOptions sort_options;
    sort_options.parallel = options.parallel;
    sort_options.splitByOptions.argSplitOptions = options;
    sort_options.splitByOptions.argSplitOptions.histogramOptions.parallel = options.parallel;
    ARROW_ASSIGN_OR_RAISE(auto order, internal::SortIndices(dictionary, arrow::compute::SortOrder::Ascending,
                                                            &sort_options));
    // The ranks below are built as int32 and replace the codes, so they must match the index type
    // that the code column is declared with.
    if (dict_type.index_type()->id() != arrow::Type::INT32) {
      return arrow::Status::NotImplemented("ArgSplit: dictionary index type is not int32");
    }
    const int64_t length = dictionary->length();
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> map,
                          arrow::AllocateBuffer(length * 4, EngineMemoryPool()));
    auto* ranks = map->mutable_data_as<int32_t>();
    const auto* sorted = order->data()->GetValues<uint64_t>(1);
    // This inverts the sort order. For the dictionary [b, c, a] `sorted` is [2, 0, 1], so `ranks`
    // becomes [1, 2, 0] and code 2, the category a, turns into 0. Comparing codes then compares
    // categories.
    for (int64_t j = 0; j < length; ++j) ranks[sorted[j]] = static_cast<int32_t>(j);
    auto transpose = arrow::MakeArray(arrow::ArrayData::Make(arrow::int32(), length, {nullptr, map}, 0));
    arrow::compute::ExecContext context(EngineMemoryPool());
    for (auto& code : codes) {
      // Each code is looked up in the rank table, and a null code stays null.
      ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, arrow::compute::Take(transpose, code,
                                                                     arrow::compute::TakeOptions::Defaults(),
                                                                     &context));
      code = taken.make_array();
    }
  }
  auto code_column = std::make_shared<arrow::ChunkedArray>(std::move(codes), dict_type.index_type());
  // The column now has its index type, so this second call does not come back here. Its split sees
  // codes rather than categories, and `rangesOut` must still be empty, as it is checked again.
  return ArgSplit(code_column, num, &options, rangesOut);
}

}  // namespace

namespace internal {

bool IsSplittableArray(std::shared_ptr<arrow::ChunkedArray> column) {
  switch (column->type()->id()) {
    case arrow::Type::STRING:
      // Nulls rule out string columns alone; for the other types the answer depends on the type.
      return column->null_count() == 0;
    case arrow::Type::DICTIONARY:
      return static_cast<const arrow::DictionaryType&>(*column->type()).index_type()->id() ==
             arrow::Type::INT32;
    default:
      return IsPartitionableKeyType(*column->type());
  }
}

std::vector<uint64_t> FindSplittableArrays(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns) {
  std::vector<uint64_t> found;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (IsSplittableArray(columns[i])) found.push_back(i);
  }
  return found;
}

}  // namespace internal

arrow::Result<ArrayVector> ArgSplit(std::shared_ptr<arrow::ChunkedArray> column, int32_t num,
                                    const ArgSplitOptions* options, ScalarRanges* rangesOut) {
  // Tested ahead of IsSplittableArray, which would refuse the same column with a less specific
  // message.
  if (column->type()->id() == arrow::Type::STRING && column->null_count() != 0) {
    return arrow::Status::NotImplemented("Array containing null are not supported");
  }
  // A column without chunks gives an empty result before `rangesOut` and `num` are looked at, so
  // even a `num` of 0 passes here.
  if (column->num_chunks() == 0) return ArrayVector{};
  if (!internal::IsSplittableArray(column)) return arrow::Status::NotImplemented("Array is not splittable");
  // A null `rangesOut` is accepted; one that is passed must arrive empty.
  if (rangesOut != nullptr && !rangesOut->empty()) {
    return arrow::Status::Invalid("Non-empty rangesOut is passed");
  }
  if (num < 1) return arrow::Status::Invalid("ArgSplit: num must be at least 1, got ", num);
  static const ArgSplitOptions kDefaults;
  const ArgSplitOptions& opts = options != nullptr ? *options : kDefaults;
  switch (column->type()->id()) {
    case arrow::Type::DICTIONARY:
      return ArgSplitDictionary(column, num, opts, rangesOut);
    default:
      return ArgSplitByPartition(column, num, opts, rangesOut);
  }
}

}  // namespace zuna
