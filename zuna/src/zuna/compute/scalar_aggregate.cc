/*
 * Reduces one chunked column to a scalar, either chunk by chunk or through the moment routines.
 * executeScalarAggregateFunction filters by shape, type and options, then hands moments to their
 * own code, answers "size" from the length, and gives the rest to RunChunkParallel with a plan
 * from FindChunkPlan. A refusal carries NotImplemented, on which the call gate turns to
 * CallArrowFunction. That function also sets up the options for "skew" and "kurt", which differ
 * from a plain call by name.
 */
#include "zuna/src/zuna/compute/scalar_aggregate.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/options_class.h"

#include <cmath>
#include <memory>

#include <arrow/array/builder_base.h>
#include <arrow/chunked_array.h>
#include <arrow/compute/api_aggregate.h>
#include <arrow/compute/api_scalar.h>
#include <arrow/compute/cast.h>
#include <arrow/scalar.h>

#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/compute/moments.h"
#include "zuna/src/zuna/common/parallel.h"

namespace zuna::internal {
namespace {

namespace cp = arrow::compute;

// The status must be NotImplemented, since the gate returns other errors to the caller instead of
// running the call on Arrow.
template <typename... Args>
arrow::Status Refuse(Args&&... args) {
  return arrow::Status::NotImplemented("executeScalarAggregateFunction: ",
                                       std::forward<Args>(args)...);
}

// Types the moments and the mean turn into float64 themselves; others are left to Arrow.
bool IsCastableToDouble(const arrow::DataType& type) {
  return arrow::is_integer(type.id()) || arrow::is_floating(type.id()) ||
         type.id() == arrow::Type::BOOL || type.id() == arrow::Type::NA;
}

bool IsDecimal(const arrow::DataType& type) { return arrow::is_decimal(type.id()); }

// How a name runs chunk by chunk: the per-chunk function, the merge function, and whether
// the merge takes fresh options instead of the caller's.
struct ChunkPlan {
  const char* chunk_function;
  const char* merge_function;
  bool fresh_merge_options;
};

// The plans are static, so the returned pointer stays valid; null means that the name has no plan.
const ChunkPlan* FindChunkPlan(const std::string& name) {
  static const ChunkPlan kAll{"all", "all", false};
  static const ChunkPlan kAny{"any", "any", false};
  static const ChunkPlan kMax{"max", "max", false};
  static const ChunkPlan kMin{"min", "min", false};
  static const ChunkPlan kSum{"sum", "sum", false};
  // Partial counts are added up: chunks with 3 and 2 valid values give 5, while a second "count"
  // over the two partials would give 2.
  static const ChunkPlan kCount{"count", "sum", true};
  // Chunk means cannot simply be averaged, as that would weigh a short chunk like a long one, so
  // the mean is built from sums and divided once at the end.
  static const ChunkPlan kMean{"sum", "sum", false};
  if (name == "all") return &kAll;
  if (name == "any") return &kAny;
  if (name == "max") return &kMax;
  if (name == "min") return &kMin;
  if (name == "sum") return &kSum;
  if (name == "count") return &kCount;
  if (name == "mean") return &kMean;
  return nullptr;
}

arrow::Result<arrow::Datum> RunChunkParallel(const std::string& name, const ChunkPlan& plan,
                                             const std::shared_ptr<arrow::ChunkedArray>& column,
                                             const cp::FunctionOptions* options,
                                             cp::ExecContext* ctx) {
  if (ctx->use_threads()) {
    ZUNA_LOG(4) << "zuna::CallFunction: Parallelize func=" << name << "\n";
  }
  const bool mean = name == "mean";
  // Summing integers and booleans as doubles makes the merged sum a double, which the division at
  // the end insists on.
  const bool cast_to_double = mean && column->type()->id() != arrow::Type::DOUBLE;

  const int num_chunks = column->num_chunks();
  // A task fills only its own slot, so the tasks need no lock.
  arrow::ScalarVector partials(num_chunks);
  auto partial = [&](int i) -> arrow::Status {
    cp::ExecContext task_ctx(EngineMemoryPool());
    task_ctx.set_use_threads(false);
    arrow::Datum chunk(column->chunk(i));
    if (cast_to_double) {
      auto to_double = cp::CastOptions::Unsafe(arrow::float64());
      ARROW_ASSIGN_OR_RAISE(chunk, cp::CallFunction("cast", {chunk}, &to_double, &task_ctx));
    }
    ARROW_ASSIGN_OR_RAISE(auto result,
                          cp::CallFunction(plan.chunk_function, {chunk}, options, &task_ctx));
    if (!result.is_scalar()) {
      return arrow::Status::Invalid("executeScalarAggregateFunction: ", plan.chunk_function,
                                    " gave ", result.ToString());
    }
    partials[i] = result.scalar();
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(OptionalParallelFor(ctx->use_threads(), num_chunks, partial));

  std::unique_ptr<arrow::ArrayBuilder> builder;
  // The element type comes from the first partial, so at least one chunk is required; the caller
  // refuses columns without chunks.
  ARROW_RETURN_NOT_OK(arrow::MakeBuilder(ctx->memory_pool(), partials[0]->type, &builder));
  ARROW_RETURN_NOT_OK(builder->AppendScalars(partials));
  ARROW_ASSIGN_OR_RAISE(auto merged_input, builder->Finish());

  // The caller's record for "count" is not of the class that "sum" reads, so the merge gets its
  // own options.
  const cp::ScalarAggregateOptions count_merge(/*skip_nulls=*/true, /*min_count=*/1);
  const cp::FunctionOptions* merge_options = plan.fresh_merge_options ? &count_merge : options;
  ARROW_ASSIGN_OR_RAISE(auto merged, cp::CallFunction(plan.merge_function, {merged_input},
                                                      merge_options, ctx));
  if (!mean) return merged;

  // The mean divides by the column's own count of valid values.
  if (!merged.is_scalar() || merged.type()->id() != arrow::Type::DOUBLE) {
    return arrow::Status::Invalid("executeScalarAggregateFunction: mean summed to ",
                                  merged.ToString());
  }
  const auto& sum = merged.scalar_as<arrow::DoubleScalar>();
  if (!sum.is_valid) return arrow::MakeNullScalar(arrow::float64());
  // For chunks [1, 2] and [3, null] the partial sums are 3 and 3 and the count is 3, so the mean
  // is 2; averaging the chunk means would give 2.25.
  const int64_t count = column->length() - column->null_count();
  return arrow::Datum(
      std::make_shared<arrow::DoubleScalar>(sum.value / static_cast<double>(count)));
}

// Gives null when the options are null or of another class, so callers must test the result.
const cp::ScalarAggregateOptions* AsScalarAggregateOptions(const cp::FunctionOptions* options) {
  return dynamic_cast<const cp::ScalarAggregateOptions*>(options);
}

}  // namespace

arrow::Result<arrow::Datum> executeScalarAggregateFunction(const std::string& name,
                                                           const std::vector<arrow::Datum>& args,
                                                           const cp::FunctionOptions* options,
                                                           cp::ExecContext* ctx) {
  cp::ExecContext default_ctx(EngineMemoryPool());
  if (ctx == nullptr) ctx = &default_ctx;
  if (args.size() != 1) return Refuse("args.size() is not 1: ", args.size());
  if (!args[0].is_chunked_array()) {
    return Refuse("args[0] is not a chunked array: ", args[0].ToString());
  }
  const auto& column = args[0].chunked_array();
  if (column->num_chunks() == 0) return Refuse("number of chunks is 0");

  const bool moment =
      name == "skew" || name == "kurt" || name == "variance" || name == "stddev";
  if (moment && !IsCastableToDouble(*column->type())) {
    return Refuse(name, " of ", column->type()->ToString(), " is not supported");
  }
  // These two run before the test for zero rows, so an empty column that has chunks gets their
  // null double, while for the other names it is refused and left to Arrow.
  if (name == "skew") return calculateSkewness(args, options, ctx);
  if (name == "kurt") return calculateKurtosis(args, options, ctx);

  if (column->length() == 0) return Refuse("length of array is 0");

  if (name == "variance" || name == "stddev") {
    ARROW_ASSIGN_OR_RAISE(auto variance, calculateVariance(args, options, ctx));
    if (name == "variance") return variance;
    const auto& value = variance.scalar_as<arrow::DoubleScalar>();
    // A null variance is the answer for the standard deviation too, so only a valid value reaches
    // the square root.
    if (!value.is_valid) return variance;
    return arrow::Datum(std::make_shared<arrow::DoubleScalar>(std::sqrt(value.value)));
  }
  if (name == "size") {
    // Null rows are included: for [1, null, 3] this is 3, where "count" with default options gives
    // 2.
    return arrow::Datum(std::make_shared<arrow::Int64Scalar>(column->length()));
  }

  const ChunkPlan* plan = FindChunkPlan(name);
  if (plan == nullptr) return Refuse("func is not supported: ", name);
  if (name == "mean") {
    if (IsDecimal(*column->type())) return Refuse("decimal with mean");
    if (!IsCastableToDouble(*column->type()) || column->type()->id() == arrow::Type::NA) {
      return Refuse("mean of ", column->type()->ToString(), " is not supported");
    }
  }
  // A min_count above 1 would apply per chunk and again to the partials, not once to the
  // whole column: such calls are left to Arrow.
  if (name != "count") {
    // With min_count 3, two chunks of 2 values would both come out null although the column holds
    // 4.
    const auto* aggregate = AsScalarAggregateOptions(options);
    if (aggregate != nullptr && aggregate->min_count > 1) {
      return Refuse("min_count above 1 is not supported: ", aggregate->min_count);
    }
  }
  return RunChunkParallel(name, *plan, column, options, ctx);
}

arrow::Result<arrow::Datum> CallArrowFunction(const std::string& name,
                                              const std::vector<arrow::Datum>& args,
                                              const cp::FunctionOptions* options,
                                              cp::ExecContext* ctx) {
  if (name != "skew" && name != "kurt") return cp::CallFunction(name, args, options, ctx);
  const char* arrow_name = name == "skew" ? "skew" : "kurtosis";
  cp::SkewOptions unbiased(/*skip_nulls=*/true, /*biased=*/false, /*min_count=*/0);
  if (const auto* skew = dynamic_cast<const cp::SkewOptions*>(options)) {
    // Only skip_nulls and min_count are taken over. The caller's biased flag is ignored, so "skew"
    // and "kurt" stay bias-corrected here as in the library's own routines.
    unbiased.skip_nulls = skew->skip_nulls;
    unbiased.min_count = skew->min_count;
  } else if (const auto* aggregate = AsScalarAggregateOptions(options)) {
    unbiased.skip_nulls = aggregate->skip_nulls;
    unbiased.min_count = aggregate->min_count;
  } else if (options != nullptr) {
    // The gate does not check the record's class for these two names, so it is done here under the
    // name Arrow knows, before a kernel could read a record of the wrong class.
    ARROW_RETURN_NOT_OK(CheckOptionsClass(arrow_name, options, ctx->func_registry()));
    return cp::CallFunction(arrow_name, args, options, ctx);
  }
  return cp::CallFunction(arrow_name, args, &unbiased, ctx);
}

}  // namespace zuna::internal
