// The group-by transform: the group-by middleware chain ending in a link that broadcasts
// every group's aggregate back to the group's rows, on the own engine, on the grouper, or
// per range partition of the rows with the partition results scattered back to row order.
#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_visit.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/sort/argsplit.h"
#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/groupby/groupby.h"
#include "zuna/src/zuna/groupby/groupby_grouper.h"
#include "zuna/src/zuna/groupby/groupby_middleware.h"
#include "zuna/src/zuna/groupby/groupby_transform.h"
#include "zuna/src/zuna/groupby/engine/groupby_zuna.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/sort/splitby.h"
#include "zuna/src/zuna/rows/take.h"
#include "zuna/src/zuna/common/repeated_columns.h"

namespace zuna {
namespace {

namespace cp = arrow::compute;
namespace bit_util = arrow::bit_util;

using ColumnList = std::vector<std::shared_ptr<arrow::ChunkedArray>>;
using Aggregates = std::vector<cp::Aggregate>;
using Algo = GroupByAggregateOptions::Algo;

// Gives every input row the aggregate of its group, as columns as long as the input.
// GroupByTransform runs a middleware chain whose last link settles inputs without groups, casts
// the targets and picks a path by algorithm. The split path numbers the rows, partitions them by
// key and works on the partitions in parallel, then either joins their answers in order or
// scatters group values through lists of row numbers. Both scatters write one shared buffer from
// several tasks, which holds only while no row number stands in two lists. Aggregates name their
// targets by position in the values list, so columns may be appended to it but not reordered.
int TargetOf(const cp::Aggregate& aggregate) { return aggregate.target[0].field_path()->indices()[0]; }

// The engine answers with one list of chunks per aggregate, in aggregate order; this wraps each
// list as a chunked column.
arrow::Result<ColumnList> GroupByTransformZuna(const ColumnList& values, const ColumnList& keys,
                                               const Aggregates& aggregates, const GroupByAggregateOptions& options,
                                               const GroupByAggregateHint& hint) {
  ARROW_ASSIGN_OR_RAISE(auto chunks, internal::GroupByTransformZuna_(values, keys, aggregates, options, hint));
  ColumnList result;
  for (auto& list : chunks) {
    // No type is passed, so Arrow takes it from the first chunk and reports an error for an empty
    // list: the engine has to return at least one chunk per aggregate.
    ARROW_ASSIGN_OR_RAISE(auto column, arrow::ChunkedArray::Make(std::move(list)));
    result.push_back(std::move(column));
  }
  return result;
}

// Whether row r of `column` is missing: null, or NaN in a float column.
template <typename Fn>
void ForEachMissingRow(const arrow::ChunkedArray& column, Fn&& fn) {
  // Row number of the current chunk's first row, so that `fn` receives positions in the whole
  // column and not in the chunk.
  int64_t row = 0;
  for (const auto& chunk : column.chunks()) {
    const arrow::ArrayData& data = *chunk->data();
    // A null-typed column counts nulls but has no bitmap to read here. The last link has already
    // answered or replaced such keys before the split path calls this.
    if (data.GetNullCount() > 0) {
      const uint8_t* valid = data.buffers[0]->data();
      for (int64_t i = 0; i < data.length; ++i) {
        // The bitmap pointer ignores the slice offset, so it is added by hand; GetValues below
        // adds it itself.
        if (!bit_util::GetBit(valid, data.offset + i)) fn(row + i);
      }
    }
    // This second pass does not look at the bitmap, so a null slot that happens to hold NaN is
    // reported twice, and rows do not arrive in ascending order. `fn` must tolerate both, as
    // setting a flag or clearing a bit does.
    if (data.type->id() == arrow::Type::FLOAT || data.type->id() == arrow::Type::DOUBLE) {
      for (int64_t i = 0; i < data.length; ++i) {
        const double v = data.type->id() == arrow::Type::FLOAT ? data.GetValues<float>(1)[i]
                                                                : data.GetValues<double>(1)[i];
        if (std::isnan(v)) fn(row + i);
      }
    }
    row += data.length;
  }
}

// Rows of a missing key cleared in a bitmap of all `n` rows; null when no key is missing.
arrow::Result<std::shared_ptr<arrow::Buffer>> KeyValidity(const ColumnList& keys, int64_t n) {
  std::shared_ptr<arrow::Buffer> validity;
  for (const auto& key : keys) {
    bool missing = false;
    // A first pass only looks for a missing row, so that keys without any cost no bitmap and the
    // result can stay null.
    ForEachMissingRow(*key, [&](int64_t) { missing = true; });
    if (!missing) continue;
    if (validity == nullptr) {
      ARROW_ASSIGN_OR_RAISE(auto bitmap, internal::AllocateMutableBufferWithoutZeroPadding(bit_util::BytesForBits(n)));
      // The bitmap starts with all rows valid and is shared by the keys, each of which only clears
      // bits. With row 3 missing in one key and row 7 in another, both end up cleared: one missing
      // key is enough to leave a row without a group.
      bit_util::SetBitmap(bitmap->mutable_data(), 0, n);
      validity = std::move(bitmap);
    }
    ForEachMissingRow(*key, [&](int64_t row) { bit_util::ClearBit(validity->mutable_data(), row); });
  }
  return validity;
}

// Partitions the rows by key, aggregates each partition on its own and brings the results back to
// input row order. `values` and `aggregates` are taken by value because both get an extra entry
// here.
arrow::Result<ColumnList> GroupByTransformSplit(ColumnList values, const ColumnList& keys, Aggregates aggregates,
                                                const GroupByAggregateOptions& options,
                                                const GroupByAggregateHint& hint) {
  ZUNA_LOG(4) << "GroupByTransformSplit\n";
  const int64_t n = keys[0]->length();
  const size_t a = aggregates.size();
  // A pool thread that waits for tasks of its own pool can block it for good, so a call already
  // running on the pool does its work serially.
  const bool parallel = options.parallel && !arrow::internal::GetCpuThreadPool()->OwnsThisThread();
  ARROW_ASSIGN_OR_RAISE(const auto splittable, internal::SplittableKeys(keys, options.sort));
  ARROW_ASSIGN_OR_RAISE(auto row_numbers, MakeChunkedArrayIota(n, 0, parallel));
  // Taken before the push, this is the index the row numbers will have: with 3 value columns they
  // become column 3, and the existing target positions stay as they are.
  const auto row_position = static_cast<int>(values.size());
  values.push_back(std::move(row_numbers));
  const size_t k = keys.size();
  ZUNA_LOG(4) << "GroupByTransformSplit: SplitBy\n";
  ARROW_ASSIGN_OR_RAISE(const auto split, internal::SplitByKey(keys, values, splittable, options));
  std::vector<ColumnList> partitions;
  for (const auto& partition : split.partitions) {
    // Brings back the full column layout through the split's index map. The slicing below counts
    // on it: k key columns, then the values, then the row numbers last.
    ARROW_ASSIGN_OR_RAISE(auto full, internal::ReduplicateChunkedArrays(partition, split.index_map));
    partitions.push_back(std::move(full));
  }
  const int count = static_cast<int>(partitions.size());
  // The code below reads the type and width of the first partition's results, so there has to be
  // one.
  if (count == 0) return arrow::Status::Invalid("GroupByTransformSplit: the split gave no partition");
  auto partition_keys = [&](const ColumnList& partition) {
    return ColumnList(partition.begin(), partition.begin() + static_cast<std::ptrdiff_t>(k));
  };
  // A partition holds its rows in row order: its float sums take pandas' steps.
  const GroupByAggregateOptions local = internal::PartOptions(options);

  // Joining the answers by partition order is enough here and no row has to be scattered. With
  // partitions of 4 and 6 rows, the first answer covers rows 0 to 3 and the second rows 4 to 9.
  if (k == 1 && split.sorted) {
    // Each partition is a run of input rows in order: its transform is the answer's next chunks.
    GroupByAggregateHint sorted_hint = hint;
    // The keys inside a partition are in order too, which the own engine is told through its hint;
    // the Arrow path takes no hint.
    sorted_hint.keys_sorted = true;
    // Sized up front so that each task writes only its own slot and needs no lock.
    std::vector<ColumnList> answers(static_cast<size_t>(count));
    ZUNA_LOG(4) << "GroupByTransformSplit: Local GroupBy\n";
    ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(parallel, count, [&](int i) -> arrow::Status {
      const ColumnList& partition = partitions[static_cast<size_t>(i)];
      // Leaves out the trailing row numbers, which only the scatter path needs.
      const ColumnList local_values(partition.begin() + static_cast<std::ptrdiff_t>(k), partition.end() - 1);
      auto& answer = answers[static_cast<size_t>(i)];
      if (options.algo == Algo::SplitAndZuna) {
        ARROW_ASSIGN_OR_RAISE(answer, GroupByTransformZuna(local_values, partition_keys(partition), aggregates, local,
                                                           sorted_hint));
      } else {
        ARROW_ASSIGN_OR_RAISE(answer, internal::GroupByTransformArrow(local_values, partition_keys(partition),
                                                                      aggregates, local));
      }
      return arrow::Status::OK();
    }));
    ZUNA_LOG(4) << "GroupByTransformSplit: Local GroupBy finished\n";
    ColumnList result;
    for (size_t j = 0; j < a; ++j) {
      arrow::ArrayVector chunks;
      for (const auto& answer : answers) {
        chunks.insert(chunks.end(), answer[j]->chunks().begin(), answer[j]->chunks().end());
      }
      // The type is given explicitly so that the column can be built even if the partitions
      // contributed no chunk.
      ARROW_ASSIGN_OR_RAISE(auto column, arrow::ChunkedArray::Make(std::move(chunks), answers[0][j]->type()));
      result.push_back(std::move(column));
    }
    return result;
  }

  // Otherwise every partition is grouped with the list of its groups' row numbers, and the
  // group values are written to those rows.
  aggregates.emplace_back("hash_list", nullptr, arrow::FieldRef(arrow::FieldPath({row_position})), "");
  std::vector<ColumnList> group_values(static_cast<size_t>(count));
  ColumnList row_lists(static_cast<size_t>(count));
  ZUNA_LOG(4) << "GroupByTransformSplit: Local GroupBy\n";
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(parallel, count, [&](int i) -> arrow::Status {
    const ColumnList& partition = partitions[static_cast<size_t>(i)];
    // Unlike the sorted path, this keeps the last column: the appended list aggregate targets the
    // row numbers at `row_position`.
    const ColumnList local_values(partition.begin() + static_cast<std::ptrdiff_t>(k), partition.end());
    ColumnList aggregated;
    if (options.algo == Algo::SplitAndZuna) {
      const GroupByAggregateHint local_hint =
          internal::PartitionHint(hint, split.ranges, static_cast<size_t>(i), split.key);
      ARROW_ASSIGN_OR_RAISE(auto arrays, internal::GroupByAggregateZuna_(local_values, partition_keys(partition),
                                                                        aggregates, local, local_hint));
      // The own engine returns the aggregates apart from the keys, while the grouper below puts
      // the k key columns in front of them; both branches leave just the aggregates in
      // `aggregated`.
      for (const auto& array : arrays.second) aggregated.push_back(std::make_shared<arrow::ChunkedArray>(array));
    } else {
      ARROW_ASSIGN_OR_RAISE(auto grouped, internal::GroupByAggregateArrow_(local_values, partition_keys(partition),
                                                                          aggregates, local));
      aggregated.assign(grouped.begin() + static_cast<std::ptrdiff_t>(k), grouped.end());
    }
    // The list aggregate was appended last, so its result is at the back. Popping it leaves the
    // requested aggregates in their order, with group g of each column belonging to list g.
    row_lists[static_cast<size_t>(i)] = aggregated.back();
    aggregated.pop_back();
    group_values[static_cast<size_t>(i)] = std::move(aggregated);
    return arrow::Status::OK();
  }));
  ZUNA_LOG(4) << "GroupByTransformSplit: Local GroupBy finished\n";
  // Rows of a missing key belong to no group under `dropna`; with nulls kept all of them
  // lie in one partition (the split puts missing keys last), whose null group lists them.
  std::shared_ptr<arrow::Buffer> validity;
  // Rows that stand in no list are never written by the scatter, so this bitmap has to mark them
  // null. Without `dropna` it stays null and the lists must cover all n rows.
  if (options.dropna) {
    ARROW_ASSIGN_OR_RAISE(validity, KeyValidity(keys, n));
  }
  if (a == 1) {
    ColumnList single;
    for (const auto& partition : group_values) single.push_back(partition[0]);
    // The typed scatter writes values directly but knows only four types. Any failure, such as
    // NotImplemented for strings, is dropped here and the general scatter below takes over.
    auto scattered = internal::ScatterToArray(single, row_lists, validity, n, parallel);
    if (scattered.ok()) {
      ARROW_ASSIGN_OR_RAISE(auto column, arrow::ChunkedArray::Make({*scattered}));
      return ColumnList{std::move(column)};
    }
  }
  return internal::ScatterAggregateResults(group_values, row_lists, validity, n, parallel);
}

// The answer without grouping when no row can form a group: per aggregate a column of
// nulls of the aggregate's result type, as long as the input.
arrow::Result<ColumnList> AllNullAnswer(const ColumnList& values, const ColumnList& keys,
                                        const Aggregates& aggregates) {
  ColumnList result;
  for (const auto& aggregate : aggregates) {
    const auto& source = values[static_cast<size_t>(TargetOf(aggregate))];
    const auto type = internal::AggregateResultType(aggregate.function, source->type());
    ARROW_ASSIGN_OR_RAISE(auto column, MakeChunkedArrayOfNull(keys[0]->length(), type));
    // The plain null column is replaced by null codes over the source's dictionary, taken from its
    // first chunk. Five rows over the categories a and b give five null codes that still carry a
    // and b. A source without chunks has no dictionary to take, so it keeps the plain column.
    if (type->id() == arrow::Type::DICTIONARY && type->Equals(*source->type()) && source->num_chunks() > 0) {
      // A categorical keeps its categories.
      const auto& dictionary = static_cast<const arrow::DictionaryArray&>(*source->chunk(0)).dictionary();
      ARROW_ASSIGN_OR_RAISE(auto codes, arrow::MakeArrayOfNull(static_cast<const arrow::DictionaryType&>(*type).index_type(),
                                                               keys[0]->length(), EngineMemoryPool()));
      ARROW_ASSIGN_OR_RAISE(auto missing, arrow::DictionaryArray::FromArrays(type, codes, dictionary));
      column = std::make_shared<arrow::ChunkedArray>(std::move(missing));
    }
    result.push_back(std::move(column));
  }
  return result;
}

// The end of the chain: it calls no further link but computes the answer. `values` and `keys`
// arrive by value, so replacing a key here does not touch the caller's columns.
class GroupByTransformMiddlewareLast : public internal::GroupByAggregateMiddleware {
 public:
  arrow::Result<ColumnList> operator()(ColumnList values, ColumnList keys, const Aggregates& aggregates,
                                       const GroupByAggregateOptions& options, const GroupByAggregateHint& hint,
                                       bool /*transform*/) const override {
    // Has to come first, as the next line already reads the first key.
    ARROW_RETURN_NOT_OK(internal::checkInput(values, keys, aggregates));
    bool no_group = keys[0]->length() == 0;
    for (auto& key : keys) {
      if (key->type()->id() != arrow::Type::NA) continue;
      // Every key is null: with nulls kept they form one group like any other null key.
      if (options.dropna) {
        // One such key is enough among several: it is missing in each row, so under `dropna` no
        // row keeps a group.
        no_group = true;
      } else {
        // An int32 column of nulls has a real value type and a bitmap, which the grouping code can
        // treat like any other key.
        ARROW_ASSIGN_OR_RAISE(key, MakeChunkedArrayOfNull(key->length(), arrow::int32()));
      }
    }
    if (no_group) return AllNullAnswer(values, keys, aggregates);
    // The extended values and the rewritten aggregates belong together, because the targets are
    // positions in the extended list. Mixing either with its original would aggregate the wrong
    // columns.
    ARROW_ASSIGN_OR_RAISE(auto cast, internal::CastTargets(values, aggregates));
    auto& [extended, rewritten] = cast;
    // The returned options decide the path from here on, so the switch and the calls use `run` and
    // not `options`.
    const auto run = internal::WithRowOrderSums(extended, rewritten, keys[0]->length(), options);
    switch (run.algo) {
      case Algo::Zuna:
        return GroupByTransformZuna(extended, keys, rewritten, run, hint);
      case Algo::Arrow:
        return internal::GroupByTransformArrow(extended, keys, rewritten, run);
      case Algo::SplitAndZuna:
      case Algo::SplitAndArrow:
        return GroupByTransformSplit(extended, keys, rewritten, run, hint);
      default:
        return arrow::Status::Invalid("why are you here?");
    }
  }
};

// ---------------------------------------------------------------------------------------
// Scatter.

template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> ScatterToArrayImpl(const ColumnList& group_values,
                                                                 const ColumnList& row_lists,
                                                                 std::shared_ptr<arrow::Buffer> validity, int64_t n,
                                                                 bool parallel) {
  // The buffer is not initialised. A slot keeps arbitrary bytes unless its row is listed by a
  // group with a value, so the remaining rows must have their validity bit cleared.
  ARROW_ASSIGN_OR_RAISE(auto buffer, internal::AllocateMutableBufferWithoutZeroPadding(n * static_cast<int64_t>(sizeof(T))));
  T* out = reinterpret_cast<T*>(buffer->mutable_data());
  // Tasks can only clear bits, so a bitmap must exist before they start if any group value is
  // null. One passed in for missing keys serves for null groups as well and is changed in place.
  if (validity == nullptr) {
    bool nulls = false;
    for (const auto& column : group_values) nulls |= column->null_count() > 0;
    if (nulls) {
      ARROW_ASSIGN_OR_RAISE(auto bitmap, internal::AllocateMutableBufferWithoutZeroPadding(bit_util::BytesForBits(n)));
      bit_util::SetBitmap(bitmap->mutable_data(), 0, n);
      validity = std::move(bitmap);
    }
  }
  // Eight rows share a byte of the bitmap, so two partitions may change the same byte while
  // clearing different rows. The values need no lock, since each row has a slot of its own.
  std::mutex bits;
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(
      parallel, static_cast<int>(group_values.size()), [&](int p) -> arrow::Status {
        // Gives values and lists the same chunk boundaries, so that value g of a chunk and list g
        // of the matching chunk describe the same group.
        ARROW_ASSIGN_OR_RAISE(auto aligned, internal::RechunkChunkedArraysConsistently(
                                                {group_values[static_cast<size_t>(p)], row_lists[static_cast<size_t>(p)]},
                                                0, false, false));
        for (int c = 0; c < aligned[0]->num_chunks(); ++c) {
          const arrow::ArrayData& v = *aligned[0]->chunk(c)->data();
          const auto& lists = static_cast<const arrow::ListArray&>(*aligned[1]->chunk(c));
          // List offsets count within the child array, and GetValues adds the child's own offset,
          // so `rows` can be indexed directly with value_offset.
          const auto* rows = lists.values()->data()->GetValues<int64_t>(1);
          const T* in = v.GetValues<T>(1);
          const uint8_t* valid = v.GetNullCount() > 0 ? v.buffers[0]->data() : nullptr;
          for (int64_t g = 0; g < v.length; ++g) {
            const int32_t begin = lists.value_offset(g), end = lists.value_offset(g + 1);
            // The row numbers index raw memory, so a group's whole list is checked before anything
            // is written for it.
            for (int32_t r = begin; r < end; ++r) {
              if (rows[r] < 0 || rows[r] >= n) return arrow::Status::Invalid("scatter: row number out of range");
            }
            // A null group value becomes a null in each of the group's rows; their value slots
            // stay unwritten.
            if (valid != nullptr && !bit_util::GetBit(valid, v.offset + g)) {
              std::lock_guard<std::mutex> lock(bits);
              for (int32_t r = begin; r < end; ++r) bit_util::ClearBit(validity->mutable_data(), rows[r]);
              continue;
            }
            // Spreads the one value over the group: the list [0, 3] with value 2.5 sets rows 0 and
            // 3 to 2.5.
            for (int32_t r = begin; r < end; ++r) out[rows[r]] = in[g];
          }
        }
        return arrow::Status::OK();
      }));
  // A null count of -1 means unknown, and Arrow counts the bits when it is first asked.
  return arrow::MakeArray(arrow::ArrayData::Make(group_values[0]->type(), n,
                                                 {std::move(validity), std::shared_ptr<arrow::Buffer>(std::move(buffer))},
                                                 -1));
}

}  // namespace

namespace internal {

// Picks the typed scatter by the first partition's type, so the partitions must agree on it: the
// values are read through a raw pointer of that type.
arrow::Result<std::shared_ptr<arrow::Array>> ScatterToArray(const ColumnList& group_values, const ColumnList& row_lists,
                                                            std::shared_ptr<arrow::Buffer> validity, int64_t n,
                                                            bool parallel) {
  if (group_values.empty() || group_values.size() != row_lists.size()) {
    return arrow::Status::Invalid("scatter: one group-value column and one row list per partition");
  }
  const auto& type = group_values[0]->type();
  switch (type->id()) {
    case arrow::Type::INT32:
      return ScatterToArrayImpl<int32_t>(group_values, row_lists, std::move(validity), n, parallel);
    case arrow::Type::INT64:
      return ScatterToArrayImpl<int64_t>(group_values, row_lists, std::move(validity), n, parallel);
    case arrow::Type::FLOAT:
      return ScatterToArrayImpl<float>(group_values, row_lists, std::move(validity), n, parallel);
    case arrow::Type::DOUBLE:
      return ScatterToArrayImpl<double>(group_values, row_lists, std::move(validity), n, parallel);
    default:
      return arrow::Status::NotImplemented("Unsupporeted DataType of Array : ", type->ToString());
  }
}

// Works for column types the typed scatter lacks by not copying values itself. It records for each
// row the number of its group in the joined partitions, then takes all aggregate columns through
// that one index.
arrow::Result<ColumnList> ScatterAggregateResults(const std::vector<ColumnList>& group_values,
                                                  const ColumnList& row_lists, std::shared_ptr<arrow::Buffer> validity,
                                                  int64_t n, bool parallel) {
  if (group_values.empty() || group_values.size() != row_lists.size()) {
    return arrow::Status::Invalid("scatter: one group-value list and one row list per partition");
  }
  ARROW_ASSIGN_OR_RAISE(auto buffer, AllocateMutableBufferWithoutZeroPadding(n * static_cast<int64_t>(sizeof(int64_t))));
  auto* index = reinterpret_cast<int64_t*>(buffer->mutable_data());
  // Running totals of the group counts, giving each partition its first group number. Partitions
  // with 3, 2 and 4 groups give 0, 3, 5 and 9, so group 1 of the third partition is number 6.
  std::vector<int64_t> bases{0};
  for (const auto& lists : row_lists) bases.push_back(bases.back() + lists->length());
  ARROW_RETURN_NOT_OK(OptionalParallelFor(parallel, static_cast<int>(row_lists.size()), [&](int p) -> arrow::Status {
    int64_t g = bases[static_cast<size_t>(p)];
    for (const auto& chunk : row_lists[static_cast<size_t>(p)]->chunks()) {
      const auto& lists = static_cast<const arrow::ListArray&>(*chunk);
      const auto* rows = lists.values()->data()->GetValues<int64_t>(1);
      // `g` runs on across chunks while `j` restarts in each, because the group number counts
      // through the whole partition.
      for (int64_t j = 0; j < lists.length(); ++j, ++g) {
        for (int32_t r = lists.value_offset(j); r < lists.value_offset(j + 1); ++r) {
          if (rows[r] < 0 || rows[r] >= n) return arrow::Status::Invalid("scatter: row number out of range");
          index[rows[r]] = g;
        }
      }
    }
    return arrow::Status::OK();
  }));
  // Rows with a cleared bit hold an index that was never written, so the bitmap has to travel with
  // it. If `validity` is null, the lists must have covered all n rows.
  auto take_index = std::make_shared<arrow::ChunkedArray>(arrow::MakeArray(
      arrow::ArrayData::Make(arrow::int64(), n, {std::move(validity), std::shared_ptr<arrow::Buffer>(std::move(buffer))}, -1)));
  ColumnList concatenated;
  for (size_t j = 0; j < group_values[0].size(); ++j) {
    arrow::ArrayVector chunks;
    // The partitions must be joined in the order used for `bases`, and each must hold as many
    // values as it has lists; otherwise the index points at another group's value.
    for (const auto& partition : group_values) {
      if (partition.size() != group_values[0].size()) return arrow::Status::Invalid("scatter: partitions differ");
      chunks.insert(chunks.end(), partition[j]->chunks().begin(), partition[j]->chunks().end());
    }
    ARROW_ASSIGN_OR_RAISE(auto column, arrow::ChunkedArray::Make(std::move(chunks), group_values[0][j]->type()));
    concatenated.push_back(std::move(column));
  }
  return TakeRandom(concatenated, take_index, parallel, false, false, false);
}

}  // namespace internal

// Null `options` means the defaults. The middleware chain is built anew for each call and starts
// with an empty hint; its final argument marks the run as a transform, which the last link
// ignores.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByTransform(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
    const std::vector<arrow::compute::Aggregate>& aggregates, const GroupByAggregateOptions* options) {
  const GroupByAggregateOptions opts = options != nullptr ? *options : GroupByAggregateOptions{};
  if (opts.parallel) {
    ZUNA_LOG(4) << "GroupByTransform\n";
  }
  // The lambda captures by reference, which works because the chain runs and returns its result
  // within this call.
  return internal::CatchOutOfMemory([&] {
    auto chain = internal::MakeGroupByMiddlewareChain(std::make_unique<GroupByTransformMiddlewareLast>());
    return (*chain)(values, keys, aggregates, opts, GroupByAggregateHint{}, true);
  });
}

}  // namespace zuna
