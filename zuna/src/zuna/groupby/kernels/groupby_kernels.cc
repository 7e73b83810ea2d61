/*
 * Finds the group-by kernel for an aggregate name and value type, and answers questions callers
 * need when planning an aggregation, such as whether Arrow's own kernel will not do or whether
 * rows must be taken in order. Kernels live in a registry built once and only searched afterwards.
 * AggregateByGroupIds runs a kernel directly over a column whose group ids are already known: it
 * converts the ids, pairs each chunk with its slice of them, aggregates in one pass and finalizes.
 */
#include "zuna/src/zuna/groupby/groupby_kernels.h"

#include <arrow/compute/api_scalar.h>
#include <arrow/compute/cast.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/groupby/kernels/kernel_steps.h"

namespace zuna::internal {
namespace {

std::shared_ptr<group_kernels::KernelRegistry> CreateKernelRegistry() {
  auto registry = std::make_shared<group_kernels::KernelRegistry>();
  group_kernels::KernelRegistry& r = *registry;
  group_kernels::AddPickKernels(r);
  group_kernels::AddSumKernels(r);
  group_kernels::AddMomentKernels(r);
  group_kernels::AddListKernels(r);
  group_kernels::AddRowOrderKernels(r);
  return registry;
}

}  // namespace

std::shared_ptr<GroupByKernel> FindGroupByKernel(const std::string& name,
                                                 std::shared_ptr<arrow::DataType> type) {
  // Built on the first call; C++ guarantees that concurrent first callers wait for the one
  // initialization. Later calls only read the registry, so they need no lock.
  static const std::shared_ptr<group_kernels::KernelRegistry> registry = CreateKernelRegistry();
  if (type == nullptr) return nullptr;
  const auto by_name = registry->kernels.find(name);
  if (by_name == registry->kernels.end()) return nullptr;
  // Matched by type id alone, so types that differ only in their parameters find the same kernel.
  const auto by_type = by_name->second.find(type->id());
  if (by_type == by_name->second.end()) return nullptr;
  return by_type->second;
}

bool NeedsOwnKernel(const std::string& name, const arrow::DataType& type) {
  // The answer depends on name and type together: hash_mean of int64 is true, while hash_sum of
  // int64 and hash_product of float64 are false.
  const bool number = arrow::is_floating(type.id()) || arrow::is_integer(type.id());
  return (name == "hash_sum" && arrow::is_floating(type.id())) ||
         (name == "hash_product" && type.id() == arrow::Type::FLOAT) || (name == "hash_skew" && (number || type.id() == arrow::Type::BOOL)) ||
         ((name == "hash_mean" || name == "hash_stddev" || name == "hash_variance") && number) ||
         (name.ends_with(kInRowOrderSuffix) && type.id() == arrow::Type::DOUBLE) ||
         (name == "hash_variance_in_row_order" && type.id() == arrow::Type::FLOAT);
}

bool OwnKernelAnswers(const arrow::compute::Aggregate& aggregate, const arrow::DataType& type) {
  if (!NeedsOwnKernel(aggregate.function, type)) return false;
  // Options are accepted only if absent or equal to one of these two sets: variance with ddof 1,
  // or unbiased skew, both skipping nulls with no minimum count. A variance with ddof 0 therefore
  // gives false.
  return aggregate.options == nullptr || aggregate.options->Equals(arrow::compute::VarianceOptions(1, true, 0)) ||
         aggregate.options->Equals(arrow::compute::SkewOptions(true, false, 0));
}

bool InRowOrderOnly(const std::string& name, const arrow::DataType& type) {
  // These hold for any value type; the float32 test below applies only to the plain sum, mean and
  // variance. hash_stddev is not among them, as its float32 result is computed in float64.
  if (name == "hash_product" || name == "hash_skew" || name.ends_with(kInRowOrderSuffix)) return true;
  return type.id() == arrow::Type::FLOAT && (name == "hash_sum" || name == "hash_mean" || name == "hash_variance");
}

std::string ArrowAggregateName(const std::string& name) {
  return name.ends_with(kInRowOrderSuffix) ? name.substr(0, name.size() - kInRowOrderSuffix.size()) : name;
}

bool RunsOnCodes(const std::string& name, const arrow::DataType& type) {
  if (type.id() != arrow::Type::DICTIONARY) return false;
  // First and last choose by row position, so dictionary codes serve as well as the values. Min
  // and max compare, and codes sort like their values only in an ordered dictionary.
  if (name == "hash_first" || name == "hash_last") return true;
  return (name == "hash_min" || name == "hash_max") && static_cast<const arrow::DictionaryType&>(type).ordered();
}

arrow::Result<std::shared_ptr<arrow::Array>> AggregateByGroupIds(const std::string& name,
                                                                 const std::shared_ptr<arrow::ChunkedArray>& values,
                                                                 const std::shared_ptr<arrow::Array>& ids,
                                                                 int64_t num_groups) {
  if (ids->type_id() != arrow::Type::UINT32 || ids->length() != values->length()) {
    return arrow::Status::Invalid("group-by kernel: group ids of another type or length");
  }
  std::shared_ptr<arrow::ChunkedArray> column = values;
  // Only a type without a kernel of its own is converted; the lookup is then repeated with the new
  // type, and a second miss is an error.
  if (FindGroupByKernel(name, column->type()) == nullptr &&
      (arrow::is_integer(column->type()->id()) || column->type()->id() == arrow::Type::BOOL)) {
    // Other integers (and booleans) as doubles, as pandas converts them before it averages.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum cast,
                          arrow::compute::Cast(column, arrow::compute::CastOptions::Unsafe(arrow::float64())));
    column = cast.chunked_array();
  }
  auto kernel = FindGroupByKernel(name, column->type());
  if (kernel == nullptr) return arrow::Status::NotImplemented("Aggregator not found: ", name);
  // The kernels' ids: int64, -1 for a row of no group.
  const auto& groups = static_cast<const arrow::UInt32Array&>(*ids);
  // Widening uint32 ids to int64 leaves -1 free as a mark that no real id can collide with.
  auto id_data = arrow::ArrayData::Make(arrow::int64(), groups.length(), {nullptr, nullptr}, 0);
  ARROW_ASSIGN_OR_RAISE(id_data->buffers[1], arrow::AllocateBuffer(groups.length() * static_cast<int64_t>(sizeof(int64_t)), EngineMemoryPool()));
  int64_t* local = group_kernels::MutableValues<int64_t>(id_data->buffers[1]);
  for (int64_t i = 0; i < groups.length(); ++i) local[i] = groups.IsNull(i) ? -1 : static_cast<int64_t>(groups.Value(i));
  const TargetGrouper all{id_data, num_groups, groups.null_count() > 0};
  group_kernels::Mappings mappings;
  int64_t offset = 0;
  for (const auto& chunk : column->chunks()) {
    TargetGrouper sliced = all;
    // Ids run over the whole column while values come in chunks: chunks of 3 and 4 rows take ids 0
    // to 2 and 3 to 6. The slices share one buffer.
    sliced.ids = id_data->Slice(offset, chunk->length());
    mappings.push_back({chunk->data(), std::move(sliced)});
    offset += chunk->length();
  }
  // A column without chunks still needs one mapping, because an aggregate step reads the number of
  // groups from the first one and rejects an empty list.
  if (mappings.empty()) {
    ARROW_ASSIGN_OR_RAISE(auto empty, arrow::MakeEmptyArray(column->type()));
    mappings.push_back({empty->data(), all});
  }
  GroupByAggregateOptions options;
  options.dropna = true;
  options.parallel = false;
  // One pass over the rows in their order: float sums take pandas' own steps.
  options.sum_mode = GroupByAggregateOptions::RowOrderSum;
  // All chunks go into a single call, so there is one state and no merge step.
  ARROW_ASSIGN_OR_RAISE(auto state, kernel->aggregate(mappings, nullptr, options));
  // A kernel without a finalize step has a state that already is its result.
  if (kernel->finalize) {
    ARROW_ASSIGN_OR_RAISE(state, kernel->finalize(state, options));
  }
  return arrow::MakeArray(state);
}

}  // namespace zuna::internal
