/*
 * Groups rows with Arrow's Grouper and hash aggregate kernels, and builds on that a transform that
 * gives each row the aggregate of its group. The grouping cuts arguments and keys into common
 * batches, gives each task a run of consecutive batches with a grouper and kernel states of its
 * own, and then merges the others into state 0 in task order. It yields a struct array, the
 * aggregates first and the key columns after them, and on request one array of group ids per
 * batch. The transform rewrites its aggregates into ones Arrow can run, turns some of the answers
 * back, and takes them by those ids, so its output has one chunk per batch.
 */
#include "zuna/src/zuna/groupby/groupby_grouper.h"

#include <algorithm>
#include <limits>
#include <string>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/compute/kernel.h>
#include <arrow/compute/registry.h>
#include <arrow/compute/row/grouper.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/groupby/groupby_kernels.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/column/nan_to_null.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/common/repeated_columns.h"

namespace zuna::internal {
namespace {

namespace cp = arrow::compute;

// Equal-length columns cut into batches: a batch ends at every chunk boundary of any column
// and after at most `max_length` rows, so batches are zero-copy slices. Empty chunks yield
// no batch.
class ExecSpanIterator {
 public:
  // Plain arrays become chunked arrays of one chunk, and every length is compared with that of the
  // first column. A list without columns has length 0, so Next returns false at once. A max_length
  // below 1 is raised to 1, because a batch of no rows would never move the position forward.
  static arrow::Result<ExecSpanIterator> Make(const std::vector<arrow::Datum>& columns, int64_t max_length) {
    ExecSpanIterator it;
    it.max_length_ = std::max<int64_t>(max_length, 1);
    for (const auto& column : columns) {
      if (column.is_array()) {
        it.columns_.push_back(std::make_shared<arrow::ChunkedArray>(column.make_array()));
      } else if (column.is_chunked_array()) {
        it.columns_.push_back(column.chunked_array());
      } else {
        return arrow::Status::Invalid("grouper group-by takes arrays or chunked arrays");
      }
      if (it.columns_.back()->length() != it.columns_.front()->length()) {
        return arrow::Status::Invalid("grouper group-by: columns differ in length");
      }
    }
    it.length_ = it.columns_.empty() ? 0 : it.columns_.front()->length();
    it.chunk_.assign(it.columns_.size(), 0);
    it.offset_.assign(it.columns_.size(), 0);
    return it;
  }

  // Returns false once all rows are handed out. Columns with chunks of 3 and 5 rows and of 4 and 4
  // rows, under a max_length of 10, give batches of 3, 1 and 4 rows: the first ends with the 3-row
  // chunk, the second with the other column's first chunk, and the third takes what is left of
  // both.
  bool Next(cp::ExecBatch* batch) {
    if (position_ >= length_) return false;
    int64_t length = std::min(max_length_, length_ - position_);
    for (size_t c = 0; c < columns_.size(); ++c) {
      // Skip exhausted (or empty) chunks; rows remain, so a later chunk holds them.
      while (offset_[c] == columns_[c]->chunk(chunk_[c])->length()) {
        ++chunk_[c];
        offset_[c] = 0;
      }
      length = std::min(length, columns_[c]->chunk(chunk_[c])->length() - offset_[c]);
    }
    std::vector<arrow::Datum> values;
    values.reserve(columns_.size());
    for (size_t c = 0; c < columns_.size(); ++c) {
      values.emplace_back(columns_[c]->chunk(chunk_[c])->Slice(offset_[c], length));
      offset_[c] += length;
    }
    *batch = cp::ExecBatch(std::move(values), length);
    position_ += length;
    return true;
  }

 private:
  std::vector<std::shared_ptr<arrow::ChunkedArray>> columns_;
  // For each column, the chunk that the next batch reads from; offset_ holds the row inside that
  // chunk. Both may rest on the end of a chunk until the next call steps over it.
  std::vector<int> chunk_;
  std::vector<int64_t> offset_;
  int64_t length_ = 0;
  // Rows handed out so far, one number for all columns because they advance together.
  int64_t position_ = 0;
  int64_t max_length_ = 1;
};

// The first three vectors run parallel: entry i belongs to aggregate i. The option pointers are
// not owned, so the aggregates they may come from must outlive this struct. FindKernels leaves the
// fields empty; GroupBy appends one per aggregate and then one per key, in the order of the
// struct's children.
struct Kernels {
  std::vector<const cp::HashAggregateKernel*> kernels;
  std::vector<std::vector<arrow::TypeHolder>> in_types;
  std::vector<const cp::FunctionOptions*> options;
  arrow::FieldVector fields;
};

// Each kernel is dispatched on the argument's type and uint32, the type of the group ids.
// DispatchExact inserts no casts, so an argument type for which the function has no kernel ends in
// an error here, before any row is read.
arrow::Result<Kernels> FindKernels(const std::vector<arrow::Datum>& arguments,
                                   const std::vector<cp::Aggregate>& aggregates, cp::ExecContext* ctx) {
  Kernels found;
  for (size_t i = 0; i < arguments.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto function, ctx->func_registry()->GetFunction(aggregates[i].function));
    // This check is what makes the downcast to HashAggregateKernel below valid.
    if (function->kind() != cp::Function::HASH_AGGREGATE) {
      return arrow::Status::Invalid("\"", aggregates[i].function, "\" is not a hash aggregate function");
    }
    std::vector<arrow::TypeHolder> types = {arguments[i].type(), arrow::uint32()};
    ARROW_ASSIGN_OR_RAISE(const cp::Kernel* kernel, function->DispatchExact(types));
    found.kernels.push_back(static_cast<const cp::HashAggregateKernel*>(kernel));
    found.in_types.push_back(std::move(types));
    found.options.push_back(aggregates[i].options != nullptr ? aggregates[i].options.get()
                                                             : function->default_options());
  }
  return found;
}

using KernelStates = std::vector<std::unique_ptr<cp::KernelState>>;

// Makes a fresh state per aggregate; GroupBy calls it once per task so that tasks never write to a
// common state. A kernel without an init function gets a null entry, which keeps the positions
// aligned with the kernels.
arrow::Result<KernelStates> InitStates(const Kernels& kernels, cp::ExecContext* ctx) {
  KernelStates states;
  for (size_t i = 0; i < kernels.kernels.size(); ++i) {
    cp::KernelContext kernel_ctx(ctx, kernels.kernels[i]);
    std::unique_ptr<cp::KernelState> state;
    if (kernels.kernels[i]->init != nullptr) {
      ARROW_ASSIGN_OR_RAISE(state, kernels.kernels[i]->init(&kernel_ctx, cp::KernelInitArgs{
                                                                  kernels.kernels[i], kernels.in_types[i],
                                                                  kernels.options[i]}));
    }
    states.push_back(std::move(state));
  }
  return states;
}

// Every kernel's state i of `states` resized to `num_groups` groups.
arrow::Status ResizeStates(const Kernels& kernels, const KernelStates& states, int64_t num_groups,
                           cp::ExecContext* ctx) {
  for (size_t i = 0; i < kernels.kernels.size(); ++i) {
    cp::KernelContext kernel_ctx(ctx, kernels.kernels[i]);
    kernel_ctx.SetState(states[i].get());
    // The kernels index their per-group buffers by group id, so this has to run before a consume
    // or merge that brings ids up to num_groups - 1.
    ARROW_RETURN_NOT_OK(kernels.kernels[i]->resize(&kernel_ctx, num_groups));
  }
  return arrow::Status::OK();
}

// Arguments and aggregates are paired by position. Without arguments the aggregates are not looked
// at and the result is just the distinct keys, which is why include_keys is then required. A null
// ctx stands for Arrow's default context.
arrow::Result<GroupByAndGroupIds> GroupBy(const std::vector<arrow::Datum>& arguments,
                                          const std::vector<arrow::Datum>& keys,
                                          const std::vector<cp::Aggregate>& aggregates, bool use_threads,
                                          bool include_keys, bool return_group_ids, cp::ExecContext* ctx) {
  if (ctx == nullptr) ctx = cp::default_exec_context();
  if (arguments.empty() && !include_keys) return arrow::Status::Invalid("grouper group-by needs a column");
  if (keys.empty()) return arrow::Status::Invalid("GroupBy keys must not be empty!");
  if (!arguments.empty() && aggregates.size() != arguments.size()) {
    return arrow::Status::Invalid(aggregates.size(), " aggregate functions were specified but ", arguments.size(),
                                  " arguments were provided.");
  }
  // The number of tasks follows the pool's capacity and not the number of rows, so a small input
  // leaves some states without a batch.
  const int parallelism = use_threads ? std::max(arrow::GetCpuThreadPoolCapacity(), 1) : 1;
  const auto num_states = static_cast<size_t>(parallelism);

  ARROW_ASSIGN_OR_RAISE(Kernels kernels, FindKernels(arguments, aggregates, ctx));
  std::vector<KernelStates> states;
  for (size_t t = 0; t < num_states; ++t) {
    ARROW_ASSIGN_OR_RAISE(auto row, InitStates(kernels, ctx));
    states.push_back(std::move(row));
  }
  // The output type is resolved with a state set, since a kernel may derive its type from its
  // options. State 0 serves for all, as every state was made from the same arguments.
  for (size_t i = 0; i < arguments.size(); ++i) {
    cp::KernelContext kernel_ctx(ctx, kernels.kernels[i]);
    kernel_ctx.SetState(states[0][i].get());
    ARROW_ASSIGN_OR_RAISE(arrow::TypeHolder out_type,
                          kernels.kernels[i]->signature->out_type().Resolve(&kernel_ctx, kernels.in_types[i]));
    kernels.fields.push_back(arrow::field(aggregates[i].function, out_type.GetSharedPtr()));
  }

  std::vector<arrow::TypeHolder> key_types;
  for (const auto& key : keys) key_types.emplace_back(key.type());
  // The ids a grouper gives out are its own: the same key can be group 0 in one and group 3 in
  // another. They mean the same thing only after the merge below.
  std::vector<std::unique_ptr<cp::Grouper>> groupers;
  for (size_t t = 0; t < num_states; ++t) {
    ARROW_ASSIGN_OR_RAISE(auto grouper, cp::Grouper::Make(key_types, ctx));
    groupers.push_back(std::move(grouper));
  }
  if (include_keys) {
    for (size_t k = 0; k < keys.size(); ++k) {
      // GroupByTransformArrow looks the key columns up by these names when it masks null keys.
      kernels.fields.push_back(arrow::field("key_" + std::to_string(k), keys[k].type()));
    }
  }

  // One iterator over arguments and keys together keeps their batches on the same rows.
  std::vector<arrow::Datum> columns = arguments;
  // The arguments lead and the keys follow; consume splits each batch at num_arguments and relies
  // on this order.
  columns.insert(columns.end(), keys.begin(), keys.end());
  ARROW_ASSIGN_OR_RAISE(auto batches, ExecSpanIterator::Make(columns, ctx->exec_chunksize()));
  std::vector<cp::ExecBatch> all;
  for (cp::ExecBatch batch; batches.Next(&batch);) all.push_back(std::move(batch));
  // The transform passes the number of id arrays, one per batch, to its parallel loop as an int.
  if (all.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return arrow::Status::Invalid("grouper group-by: too many batches");
  }

  // Task t of the fan-out owns state t and consumes the t-th run of consecutive batches: a state
  // is never shared, whichever threads run the tasks (the calling thread may run some of them
  // itself), and merging the states in task order keeps the rows' order, which first, last and
  // the lists of values depend on.
  std::vector<std::vector<std::shared_ptr<arrow::Array>>> ids_of(num_states);
  // For each entry of ids_of[t], the position of its batch in `all`, by which the ids later find
  // their place in row order.
  std::vector<std::vector<size_t>> batch_of(num_states);
  const size_t num_arguments = arguments.size();
  // Numbers the rows of batch b with grouper t and feeds them to the states of t. The keys go
  // first, because the kernels need both the ids and the new group count.
  auto consume = [&](size_t t, size_t b) -> arrow::Status {
    const cp::ExecBatch& batch = all[b];
    std::vector<arrow::Datum> key_values(batch.values.begin() + static_cast<std::ptrdiff_t>(num_arguments),
                                         batch.values.end());
    const cp::ExecBatch key_batch(std::move(key_values), batch.length);
    ARROW_ASSIGN_OR_RAISE(arrow::Datum ids, groupers[t]->Consume(cp::ExecSpan(key_batch)));
    if (return_group_ids) {
      ids_of[t].push_back(ids.make_array());
      batch_of[t].push_back(b);
    }
    // The batch may have brought new groups, and the states must have room for them before the
    // kernels write by id.
    ARROW_RETURN_NOT_OK(ResizeStates(kernels, states[t], groupers[t]->num_groups(), ctx));
    for (size_t i = 0; i < num_arguments; ++i) {
      cp::KernelContext kernel_ctx(ctx, kernels.kernels[i]);
      kernel_ctx.SetState(states[t][i].get());
      cp::ExecSpan span;
      span.length = batch.length;
      // The argument and then the ids, in the order of the types the kernel was dispatched on. The
      // span only refers to the arrays, which batch and ids keep alive through the call.
      span.values = {cp::ExecValue(*batch.values[i].array()), cp::ExecValue(*ids.array())};
      ARROW_RETURN_NOT_OK(kernels.kernels[i]->consume(&kernel_ctx, span));
    }
    return arrow::Status::OK();
  };
  // Of char and not bool, because tasks write neighbouring entries at the same time and
  // std::vector<bool> packs them into shared bytes.
  std::vector<char> took_batch(num_states, 0);
  auto consume_batches = [&](int t) -> arrow::Status {
    const auto task = static_cast<size_t>(t);
    // The runs cover all batches without gap or overlap: 10 batches over 4 tasks split at 0, 2, 5,
    // 7 and 10. With fewer batches than tasks some runs are empty, even the first: 2 batches over
    // 4 tasks split at 0, 0, 1, 1 and 2, so only tasks 1 and 3 get one.
    const size_t end = all.size() * (task + 1) / num_states;
    for (size_t b = all.size() * task / num_states; b < end; ++b) {
      took_batch[task] = 1;
      ARROW_RETURN_NOT_OK(consume(task, b));
    }
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(OptionalParallelFor(use_threads, static_cast<int>(num_states), consume_batches));

  // State t's groups renumbered into grouper 0's. A state that took no batch is left out: it
  // has no groups, and its grouper has not seen a dictionary key's dictionary.
  std::vector<std::shared_ptr<arrow::Array>> transpositions(num_states);
  for (size_t t = 1; t < num_states; ++t) {
    if (took_batch[t] == 0) continue;
    ARROW_ASSIGN_OR_RAISE(cp::ExecBatch uniques, groupers[t]->GetUniques());
    // Feeding the distinct keys of t to grouper 0 gives, for each id of t, its id in state 0, and
    // adds the keys not seen before. If grouper 0 holds a and b as 0 and 1, and grouper t holds b
    // and c as 0 and 1, the transposition is 1, 2.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum transposition, groupers[0]->Consume(cp::ExecSpan(uniques)));
    transpositions[t] = transposition.make_array();
    groupers[t].reset();
    // State 0 must have room for the groups just added before the merge writes to them.
    ARROW_RETURN_NOT_OK(ResizeStates(kernels, states[0], groupers[0]->num_groups(), ctx));
    for (size_t i = 0; i < num_arguments; ++i) {
      cp::KernelContext kernel_ctx(ctx, kernels.kernels[i]);
      kernel_ctx.SetState(states[0][i].get());
      // The merge may take over the contents of state t, so that state is dropped right after and
      // not used again.
      ARROW_RETURN_NOT_OK(kernels.kernels[i]->merge(&kernel_ctx, std::move(*states[t][i]), *transposition.array()));
      states[t][i].reset();
    }
  }

  std::vector<std::shared_ptr<arrow::Array>> group_ids;
  if (return_group_ids) {
    group_ids.resize(all.size());
    // Each task writes only the slots of the batches it consumed, so the shared vector needs no
    // lock.
    ARROW_RETURN_NOT_OK(OptionalParallelFor(use_threads, static_cast<int>(num_states), [&](int t) -> arrow::Status {
      const auto thread = static_cast<size_t>(t);
      for (size_t j = 0; j < ids_of[thread].size(); ++j) {
        // The ids of state 0 are already final, since the merge adds groups to grouper 0 without
        // renumbering the old ones.
        if (thread == 0) {
          group_ids[batch_of[thread][j]] = ids_of[thread][j];
          continue;
        }
        cp::ExecContext local_ctx(EngineMemoryPool());
        local_ctx.set_use_threads(false);
        // Every id of grouper t is below the length of its transposition, which has one entry per
        // group of t, so a bounds check would find nothing.
        const auto no_check = cp::TakeOptions::NoBoundsCheck();
        ARROW_ASSIGN_OR_RAISE(arrow::Datum mapped, zuna::CallFunction("array_take",
                                                                      {transpositions[thread], ids_of[thread][j]},
                                                                      &no_check, &local_ctx));
        group_ids[batch_of[thread][j]] = mapped.make_array();
      }
      return arrow::Status::OK();
    }));
  }

  arrow::ArrayVector children;
  // Without any rows no batch and no merge has sized the states, so this call is then their first;
  // otherwise it repeats the last size.
  ARROW_RETURN_NOT_OK(ResizeStates(kernels, states[0], groupers[0]->num_groups(), ctx));
  for (size_t i = 0; i < num_arguments; ++i) {
    cp::KernelContext kernel_ctx(ctx, kernels.kernels[i]);
    kernel_ctx.SetState(states[0][i].get());
    arrow::Datum out;
    ARROW_RETURN_NOT_OK(kernels.kernels[i]->finalize(&kernel_ctx, &out));
    children.push_back(out.make_array());
  }
  if (include_keys) {
    // The distinct keys come in the order of their ids, so row g of the key columns and row g of
    // the aggregates describe the same group.
    ARROW_ASSIGN_OR_RAISE(cp::ExecBatch uniques, groupers[0]->GetUniques());
    for (const auto& value : uniques.values) children.push_back(value.make_array());
  }
  ARROW_ASSIGN_OR_RAISE(auto groups, arrow::StructArray::Make(children, kernels.fields));
  return GroupByAndGroupIds{arrow::Datum(groups), std::move(group_ids)};
}

}  // namespace

// Gives the struct array alone: one row per group, the aggregates in order and, with include_keys,
// the key columns.
arrow::Result<arrow::Datum> ComputeGroupByAggregate(const std::vector<arrow::Datum>& arguments,
                                                    const std::vector<arrow::Datum>& keys,
                                                    const std::vector<cp::Aggregate>& aggregates,
                                                    bool use_threads, bool include_keys, cp::ExecContext* ctx) {
  ARROW_ASSIGN_OR_RAISE(auto result, GroupBy(arguments, keys, aggregates, use_threads, include_keys, false, ctx));
  return std::move(result.first);
}

// Also gives the group ids, one array per batch. Joined in order they hold one id per input row,
// and each id is a row of the struct array. The batches follow the chunk boundaries of all
// columns, so the arrays need not match the chunks of any single one.
arrow::Result<GroupByAndGroupIds> ComputeGroupByAggregateAndGroupId(const std::vector<arrow::Datum>& arguments,
                                                                    const std::vector<arrow::Datum>& keys,
                                                                    const std::vector<cp::Aggregate>& aggregates,
                                                                    bool use_threads, bool include_keys,
                                                                    cp::ExecContext* ctx) {
  return GroupBy(arguments, keys, aggregates, use_threads, include_keys, true, ctx);
}

}  // namespace zuna::internal

// ---------------------------------------------------------------------------------------
// Transform through the grouper.

namespace zuna::internal {
namespace {

// The exact median of every group from its "hash_list" of doubles, by the median kernel of
// the own engine, which reads a list state of this shape.
arrow::Result<std::shared_ptr<arrow::Array>> MedianOfLists(const std::shared_ptr<arrow::Array>& lists,
                                                           const GroupByAggregateOptions& options) {
  const auto& list = static_cast<const arrow::ListArray&>(*lists);
  // The offsets buffer is handed on as it is below, so it must start at 0 and have no null list.
  if (list.offset() != 0 || list.null_count() != 0 || list.value_offset(0) != 0) {
    return arrow::Status::Invalid("grouper transform: unexpected group lists");
  }
  auto elements = list.values()->data();
  if (elements->offset != 0) {
    // A sliced child is copied, so that the doubles start at the beginning of their buffer as the
    // list offsets assume.
    ARROW_ASSIGN_OR_RAISE(auto copy, arrow::Concatenate({list.values()}, EngineMemoryPool()));
    elements = copy->data();
  }
  // Not a readable column of doubles: the type is float64, but the second buffer holds the list
  // offsets and the doubles sit in the child. The lists [3, 1] and [2] give offsets 0, 2, 3 over
  // the child 3, 1, 2, and the medians are 2 and 2.
  auto state = arrow::ArrayData::Make(arrow::float64(), list.length(), {nullptr, list.data()->buffers[1]}, 0);
  state->child_data = {elements};
  auto kernel = FindGroupByKernel("hash_approximate_median", arrow::float64());
  if (kernel == nullptr || !kernel->finalize) return arrow::Status::NotImplemented("finalizer not found: median");
  ARROW_ASSIGN_OR_RAISE(auto medians, kernel->finalize(state, options));
  return arrow::MakeArray(medians);
}

}  // namespace

// Prepares the columns, aggregates them per group through ComputeGroupByAggregateAndGroupId,
// repairs the columns whose aggregate was rewritten, nulls the groups with a null key if dropna is
// set, and spreads the answers over the rows.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByTransformArrow(
    std::vector<std::shared_ptr<arrow::ChunkedArray>> values, std::vector<std::shared_ptr<arrow::ChunkedArray>> keys,
    const std::vector<cp::Aggregate>& aggregates, const GroupByAggregateOptions& options) {
  ZUNA_LOG(4) << "GroupByTransformArrow\n";
  if (keys.empty()) return arrow::Status::Invalid("no key given");
  const std::vector<std::shared_ptr<arrow::ChunkedArray>> given = values;  // (an empty chunk keeps categories)
  // On a thread of the pool itself all work runs serially, because waiting there for more tasks of
  // the same pool could leave no thread to run them.
  const bool use_threads = options.parallel && !arrow::internal::GetCpuThreadPool()->OwnsThisThread();
  // One chunk layout over keys and values; a column passed twice is cut once. NaN is missing;
  // keys compare by value.
  for (auto& key : keys) {
    ARROW_ASSIGN_OR_RAISE(key, KeyOfValues(key));
  }
  std::vector<std::shared_ptr<arrow::ChunkedArray>> combined = keys;
  combined.insert(combined.end(), values.begin(), values.end());
  std::vector<uint64_t> index_map;
  auto unique = RemoveDuplicatedChunkedArrays(combined, index_map);
  for (auto& column : unique) {
    ARROW_ASSIGN_OR_RAISE(column, NaNToNull(column));
  }
  ARROW_ASSIGN_OR_RAISE(unique, RechunkChunkedArraysConsistently(unique, 0, false, false));
  ARROW_ASSIGN_OR_RAISE(combined, ReduplicateChunkedArrays(unique, index_map));
  // The keys lead the combined list, so it splits at keys.size(), and the aggregate targets still
  // index the values as they were given.
  keys.assign(combined.begin(), combined.begin() + static_cast<std::ptrdiff_t>(keys.size()));
  values.assign(combined.begin() + static_cast<std::ptrdiff_t>(keys.size()), combined.end());

  std::vector<arrow::Datum> arguments;
  // The names and options in this copy are rewritten for Arrow; `aggregates` keeps the requested
  // names, which AggregateByGroupIds needs further down.
  std::vector<cp::Aggregate> kernels = aggregates;
  std::vector<bool> median(aggregates.size(), false);
  // (the aggregates the kernels answer over the groups Arrow numbers; Arrow only counts for them)
  std::vector<bool> own(aggregates.size(), false);
  // (the categoricals whose aggregates run on their codes, to take their categories back)
  std::vector<std::shared_ptr<arrow::DictionaryArray>> rewrap(aggregates.size());
  for (size_t i = 0; i < aggregates.size(); ++i) {
    // Only the first target is read, and it must be a path of a single index into the values.
    const auto& path = aggregates[i].target.empty() ? nullptr : aggregates[i].target[0].field_path();
    if (path == nullptr || path->indices().size() != 1 || path->indices()[0] < 0 ||
        static_cast<size_t>(path->indices()[0]) >= values.size()) {
      return arrow::Status::Invalid("Aggregate.target is out of range");
    }
    auto argument = values[static_cast<size_t>(path->indices()[0])];
    auto& kernel = kernels[i];
    if (kernel.function == "hash_approximate_median") {
      // Exact: the group's values listed, then selected.
      ARROW_ASSIGN_OR_RAISE(auto doubles, CastTo(argument, arrow::float64(), false, false));
      argument = doubles.chunked_array();
      kernel.function = "hash_list";
      kernel.options = nullptr;
      median[i] = true;
    } else if (OwnKernelAnswers(kernel, *argument->type()) ||
               (kernel.function.ends_with(kInRowOrderSuffix) && NeedsOwnKernel(kernel.function, *argument->type()))) {
      // Arrow's aggregate numbers the groups; the kernel answers below, as the aggregation does.
      kernel.function = "hash_count";
      // The count is thrown away. It keeps one argument, one kernel and one struct column per
      // aggregate, so that position i means the same aggregate throughout.
      kernel.options = std::make_shared<cp::CountOptions>(cp::CountOptions::ALL);
      own[i] = true;
    } else if (kernel.function.ends_with(kInRowOrderSuffix)) {
      kernel.function = ArrowAggregateName(kernel.function);
    } else if ((kernel.function == "hash_sum" || kernel.function == "hash_product") && kernel.options == nullptr) {
      // pandas: the sum of a group without values is 0, its product 1.
      kernel.options = std::make_shared<cp::ScalarAggregateOptions>(true, 0);
    } else if (RunsOnCodes(kernel.function, *argument->type())) {
      const auto& source = given[static_cast<size_t>(path->indices()[0])];
      // The empty result needs a dictionary too, and the chunk of the given column still carries
      // it.
      if (argument->length() == 0 && source->num_chunks() > 0) argument = source;
      // Codes can be compared across chunks only under one dictionary. With dictionaries [a, b]
      // and [b, c], code 0 means a in the first chunk and b in the second; unified to [a, b, c],
      // the second chunk's 0 becomes 1.
      ARROW_ASSIGN_OR_RAISE(auto unified, arrow::DictionaryUnifier::UnifyChunkedArray(argument));
      ARROW_ASSIGN_OR_RAISE(auto whole, unified->num_chunks() == 1
                                            ? arrow::Result<std::shared_ptr<arrow::Array>>(unified->chunk(0))
                                            : arrow::Concatenate(unified->chunks(), EngineMemoryPool()));
      rewrap[i] = std::static_pointer_cast<arrow::DictionaryArray>(whole);
      // The codes are now a single chunk, which does no harm to the batches: the iterator still
      // cuts them at the chunk ends of the keys and the other arguments.
      argument = std::make_shared<arrow::ChunkedArray>(rewrap[i]->indices());
    }
    arguments.emplace_back(std::move(argument));
  }
  std::vector<arrow::Datum> key_data(keys.begin(), keys.end());
  ZUNA_LOG(4) << "GroupByTransformArrow: call arrow\n";
  // The keys are asked for as well, because the masking of null keys below reads them.
  ARROW_ASSIGN_OR_RAISE(auto grouped, ComputeGroupByAggregateAndGroupId(arguments, key_data, kernels, use_threads,
                                                                        true, cp::default_exec_context()));
  ARROW_ASSIGN_OR_RAISE(auto batch, arrow::RecordBatch::FromStructArray(grouped.first.make_array()));
  std::shared_ptr<arrow::Array> all_ids;
  arrow::ArrayVector columns;
  for (size_t i = 0; i < aggregates.size(); ++i) {
    auto column = batch->column(static_cast<int>(i));
    if (rewrap[i] != nullptr) {
      // The aggregate picked one code per group; joined with the unified dictionary it is a
      // categorical again.
      ARROW_ASSIGN_OR_RAISE(column, arrow::DictionaryArray::FromArrays(rewrap[i]->type(), column,
                                                                       rewrap[i]->dictionary()));
    } else if (median[i]) {
      ARROW_ASSIGN_OR_RAISE(column, MedianOfLists(column, options));
    } else if (own[i]) {
      // The ids are joined once, for the first aggregate that needs them, and reused by the rest.
      // They follow the rows of the input, so they line up with arguments[i] whatever its chunks.
      if (all_ids == nullptr) {
        // Concatenate refuses an empty list, so an input without batches gets an empty id array
        // instead.
        ARROW_ASSIGN_OR_RAISE(all_ids, grouped.second.empty() ? arrow::MakeEmptyArray(arrow::uint32())
                                                              : arrow::Concatenate(grouped.second));
      }
      ARROW_ASSIGN_OR_RAISE(column, AggregateByGroupIds(aggregates[i].function, arguments[i].chunked_array(), all_ids,
                                                        batch->num_rows()));
    }
    columns.push_back(std::move(column));
  }
  // Arrow's grouper gives null keys a group like any other, so these groups are nulled afterwards
  // and their rows then take a null. With several keys one null among them is enough. For keys 1
  // and null with sums 5 and 7, the column becomes 5, null.
  if (options.dropna) {
    cp::ExecContext local(EngineMemoryPool());
    local.set_use_threads(false);
    for (size_t k = 0; k < keys.size(); ++k) {
      auto key = batch->GetColumnByName("key_" + std::to_string(k));
      if (key == nullptr) return arrow::Status::Invalid("key was not found");
      if (key->null_count() == 0) continue;
      ARROW_ASSIGN_OR_RAISE(auto present, cp::IsValid(key, &local));
      for (auto& column : columns) {
        // The null is built in the column's own type, so that if_else sees matching types on both
        // sides and the result keeps that type.
        ARROW_ASSIGN_OR_RAISE(auto null, arrow::MakeArrayOfNull(column->type(), 1, EngineMemoryPool()));
        ARROW_ASSIGN_OR_RAISE(auto scalar, null->GetScalar(0));
        ARROW_ASSIGN_OR_RAISE(auto masked, zuna::CallFunction("if_else", {present, column, scalar}, nullptr, &local));
        column = masked.make_array();
      }
    }
  }
  const auto& ids = grouped.second;
  const auto batches = ids.size();
  // slots[i][b] becomes chunk b of output column i. A task fills only the entries of its own b, so
  // the tasks do not collide.
  std::vector<arrow::ArrayVector> slots(columns.size(), arrow::ArrayVector(batches));
  ARROW_RETURN_NOT_OK(OptionalParallelFor(use_threads, static_cast<int>(batches), [&](int b) -> arrow::Status {
    cp::ExecContext local(EngineMemoryPool());
    local.set_use_threads(false);
    // The ids come from the same grouping as the columns, so each is below the number of groups.
    const auto no_check = cp::TakeOptions::NoBoundsCheck();
    for (size_t i = 0; i < columns.size(); ++i) {
      // Answers 5, null taken by the ids 0, 1, 0 give the rows 5, null, 5.
      ARROW_ASSIGN_OR_RAISE(auto taken, zuna::CallFunction("array_take", {columns[i], ids[static_cast<size_t>(b)]},
                                                           &no_check, &local));
      slots[i][static_cast<size_t>(b)] = taken.make_array();
    }
    return arrow::Status::OK();
  }));
  std::vector<std::shared_ptr<arrow::ChunkedArray>> result;
  for (size_t i = 0; i < columns.size(); ++i) {
    // The type is passed along because without batches there is no chunk to read it from.
    ARROW_ASSIGN_OR_RAISE(auto column, arrow::ChunkedArray::Make(std::move(slots[i]), columns[i]->type()));
    result.push_back(std::move(column));
  }
  return result;
}

}  // namespace zuna::internal
