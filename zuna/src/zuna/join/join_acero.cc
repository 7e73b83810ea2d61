// One Acero hash-join plan over two column sets: each side rechunked and fed one batch per
// chunk into a source node, the hash-join node, and the result drained into columns.
#include <algorithm>
#include <optional>

#include <arrow/acero/exec_plan.h>
#include <arrow/api.h>
#include <arrow/compute/exec.h>
#include <arrow/util/async_generator.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/join/join_arrow.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/pool_wait.h"
#include "zuna/src/zuna/column/rechunk.h"

namespace zuna::internal {
namespace {

namespace ac = arrow::acero;
namespace cp = arrow::compute;

// Fields matched by position only: no names.
std::shared_ptr<arrow::Schema> makeTemporalSchema(const ChunkedArrayVector& columns) {
  arrow::FieldVector fields;
  for (const auto& column : columns) fields.push_back(arrow::field("", column->type()));
  return arrow::schema(std::move(fields));
}

// One batch per chunk of the side's (consistently chunked) columns.
arrow::AsyncGenerator<std::optional<cp::ExecBatch>> makeChunkBatchGenerator(
    const ChunkedArrayVector& columns) {
  // The first column sets the number of batches and each batch's length, so the side needs at
  // least one column and every other column must be cut at the same rows. A side with no chunks
  // gives a source that ends at once.
  std::vector<std::optional<cp::ExecBatch>> batches;
  const int chunks = columns.front()->num_chunks();
  for (int c = 0; c < chunks; ++c) {
    std::vector<arrow::Datum> values;
    for (const auto& column : columns) values.emplace_back(column->chunk(c));
    const int64_t length = columns.front()->chunk(c)->length();
    batches.emplace_back(cp::ExecBatch(std::move(values), length));
  }
  return arrow::MakeVectorGenerator(std::move(batches));
}

// An inner join's right key outputs that a left key output equals: dropped from the plan,
// and `columnMap` (one entry per output asked) tells which plan column supplies each output.
bool DedupKeys(ac::HashJoinNodeOptions& node, std::vector<int32_t>& columnMap) {
  // Only in an inner join does every output row have both partners, so that one key column can
  // serve for both. In an outer join the right key is null on a left row without a partner, and
  // must stay a column of its own.
  if (node.join_type != ac::JoinType::INNER) return false;
  // One entry per right output: the left output that carries the same key, or -1. With left
  // outputs 0, 1, right outputs 0, 2 and the key pair 0 = 0 it becomes 0, -1.
  std::vector<int32_t> duplicate(node.right_output.size(), -1);
  bool found = false;
  for (size_t i = 0; i < node.left_keys.size(); ++i) {
    auto a = std::find(node.left_output.begin(), node.left_output.end(), node.left_keys[i]);
    auto b = std::find(node.right_output.begin(), node.right_output.end(), node.right_keys[i]);
    // Both keys must be outputs. A key joined on a match column appended by JoinArrow is not one,
    // so its own two columns both stay in the plan.
    if (a == node.left_output.end() || b == node.right_output.end()) continue;
    duplicate[static_cast<size_t>(b - node.right_output.begin())] =
        static_cast<int32_t>(a - node.left_output.begin());
    found = true;
  }
  if (!found) return false;
  const auto leftCount = static_cast<int32_t>(node.left_output.size());
  // The map is filled only when true is returned. In the example above the plan keeps right output
  // 2 alone and the map reads 0, 1, 0, 2: the third output asked is again the left key, the fourth
  // is the plan's third column.
  columnMap.clear();
  for (int32_t k = 0; k < leftCount; ++k) columnMap.push_back(k);
  std::vector<arrow::FieldRef> kept;
  for (size_t j = 0; j < node.right_output.size(); ++j) {
    if (duplicate[j] >= 0) {
      columnMap.push_back(duplicate[j]);
    } else {
      columnMap.push_back(leftCount + static_cast<int32_t>(kept.size()));
      kept.push_back(node.right_output[j]);
    }
  }
  node.right_output = std::move(kept);
  return true;
}

}  // namespace

// Rewraps each chunk under a type with the given ordered flag, sharing its indices and dictionary.
// Index and value type are read from chunk 0, so the column needs at least one chunk. Each task
// writes its own slot of the presized vector, hence no lock.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> alignOrdered(
    const std::shared_ptr<arrow::ChunkedArray>& column, bool ordered) {
  const auto& first = static_cast<const arrow::DictionaryType&>(*column->chunk(0)->type());
  auto type = arrow::dictionary(first.index_type(), first.value_type(), ordered);
  arrow::ArrayVector chunks(static_cast<size_t>(column->num_chunks()));
  ARROW_RETURN_NOT_OK(ParallelFor(column->num_chunks(), [&](int j) -> arrow::Status {
    const auto& chunk = static_cast<const arrow::DictionaryArray&>(*column->chunk(j));
    chunks[static_cast<size_t>(j)] =
        std::make_shared<arrow::DictionaryArray>(type, chunk.indices(), chunk.dictionary());
    return arrow::Status::OK();
  }));
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), type);
}

// Runs the plan and returns one column per output asked, left outputs first, even where DedupKeys
// took a right key out. `node` is taken by value because it is changed here and then moved into
// the plan.
arrow::Result<ChunkedArrayVector> JoinImpl(const ChunkedArrayVector& left,
                                           const ChunkedArrayVector& right,
                                           ac::HashJoinNodeOptions node, const JoinOptions* options,
                                           int64_t* rows) {
  std::vector<int32_t> columnMap;
  const bool dedup = DedupKeys(node, columnMap);

  const auto factor = options->min_chunks_factor;
  // The product is cut, not rounded: a factor of 1.5 on a pool of 5 threads gives 7.5, so 7
  // chunks.
  const auto minChunks =
      static_cast<int32_t>(factor * static_cast<float>(arrow::GetCpuThreadPoolCapacity()));
  JOIN_LOG << "Join: min_chunks_factor=" << factor << " min_chunks=" << minChunks << "\n";
  // Inside a pool task the plan runs on the calling thread: it must not wait for pool tasks.
  const bool useThreads = !arrow::internal::GetCpuThreadPool()->OwnsThisThread();
  // All columns of a side must come out with the same chunks, since makeChunkBatchGenerator reads
  // only the first column's chunk count.
  ARROW_ASSIGN_OR_RAISE(auto leftChunked,
                        RechunkChunkedArraysConsistently(left, minChunks, true, useThreads));
  ARROW_ASSIGN_OR_RAISE(auto rightChunked,
                        RechunkChunkedArraysConsistently(right, minChunks, true, useThreads));

  // The left source comes first: the node's left field positions index the first schema, its right
  // ones the second.
  ac::Declaration plan(
      "hashjoin",
      {ac::Declaration("source", ac::SourceNodeOptions(makeTemporalSchema(leftChunked),
                                                       makeChunkBatchGenerator(leftChunked))),
       ac::Declaration("source", ac::SourceNodeOptions(makeTemporalSchema(rightChunked),
                                                       makeChunkBatchGenerator(rightChunked)))},
      std::move(node));
  arrow::Result<std::shared_ptr<arrow::Table>> planned;
  {
    const internal::PoolWaitScope waiting;  // the plan's tasks run on the pool
    planned = ac::DeclarationToTable(std::move(plan), useThreads, EngineMemoryPool());
  }
  ARROW_ASSIGN_OR_RAISE(auto table, std::move(planned));
  if (rows != nullptr) *rows = table->num_rows();

  ChunkedArrayVector columns = table->columns();
  // The table's column type and the type its chunks carry can differ in the ordered flag. The
  // column's flag wins, and the chunks are rewrapped to match; without a chunk there is nothing to
  // compare.
  for (auto& column : columns) {
    if (column->type()->id() != arrow::Type::DICTIONARY || column->num_chunks() == 0) continue;
    const bool ordered = static_cast<const arrow::DictionaryType&>(*column->type()).ordered();
    const bool chunkOrdered =
        static_cast<const arrow::DictionaryType&>(*column->chunk(0)->type()).ordered();
    if (ordered != chunkOrdered) {
      ARROW_ASSIGN_OR_RAISE(column, alignOrdered(column, ordered));
    }
  }
  if (!dedup) return columns;
  ChunkedArrayVector mapped;
  // Columns go back to the order asked; a dropped right key shares the left key's column rather
  // than a copy.
  for (int32_t k : columnMap) mapped.push_back(columns[static_cast<size_t>(k)]);
  return mapped;
}

}  // namespace zuna::internal
