/*
 * Takes a compute call by name and decides whether a parallel routine of the library or Arrow
 * itself answers it. CallFunction checks the options record, supplies a context if the caller gave
 * none, and RouteCall picks the path. RunOwnPath sorts calls by the kind the registry reports, and
 * a NotImplemented status is the signal that sends a call on to Arrow. Any other error ends the
 * call, so a routine must keep that status for calls that Arrow may answer instead.
 */
#include "zuna/src/zuna/compute/function.h"

#include <arrow/array/array_primitive.h>
#include <arrow/compute/registry.h>

#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/options_class.h"
#include "zuna/src/zuna/compute/scalar_aggregate.h"
#include "zuna/src/zuna/compute/slice_parallel.h"

namespace zuna {
namespace {

using arrow::compute::ExecContext;
using arrow::compute::Function;
using arrow::compute::FunctionOptions;

// The library's chunk-parallel scalar aggregation.
arrow::Result<arrow::Datum> executeScalarAggregateFunction(
    const std::string& name, const std::vector<arrow::Datum>& args,
    const FunctionOptions* options, ExecContext* ctx) {
  return internal::executeScalarAggregateFunction(name, args, options, ctx);
}

arrow::Status RefuseKind(const char* kind_word) {
  return arrow::Status::NotImplemented(kind_word, " function is not supported");
}

// The own path for a call, or a NotImplemented refusal for the kinds the library leaves
// to Arrow.
arrow::Result<arrow::Datum> RunOwnPath(const std::string& name,
                                       const std::vector<arrow::Datum>& args,
                                       const FunctionOptions* options, ExecContext* ctx) {
  // These names need not be registered with Arrow.
  if (name == "skew" || name == "kurt" || name == "size") {
    return executeScalarAggregateFunction(name, args, options, ctx);
  }
  ARROW_ASSIGN_OR_RAISE(auto function, ctx->func_registry()->GetFunction(name));
  switch (function->kind()) {
    case Function::SCALAR:
      return internal::executeScalarFunctionSliceParallel(name, args, options, ctx);
    case Function::SCALAR_AGGREGATE:
      return executeScalarAggregateFunction(name, args, options, ctx);
    // A row of a vector function's output may depend on other rows, as in a sort, so its input
    // cannot simply be cut up and the results joined.
    case Function::VECTOR:
      return RefuseKind("Vector");
    case Function::HASH_AGGREGATE:
      return RefuseKind("Hash aggregate");
    case Function::META:
      // Arrow registers cast as a meta function although it works row by row, so it is picked out
      // by name before the refusal.
      if (name == "cast") return internal::executeScalarFunctionSliceParallel(name, args, options, ctx);
      return RefuseKind("Meta");
  }
  return RefuseKind("Unknown");
}

// Runs an own path, or Arrow where the own path answers NotImplemented. A failed registry
// lookup is returned as it is.
arrow::Result<arrow::Datum> RouteCall(const std::string& name,
                                      const std::vector<arrow::Datum>& args,
                                      const FunctionOptions* options, ExecContext* ctx) {
  // A caller that turned threads off goes straight to Arrow and gets no fan-out from the library's
  // routines.
  if (!ctx->use_threads()) {
    return internal::CallArrowFunction(name, args, options, ctx);
  }
  auto result = RunOwnPath(name, args, options, ctx);
  if (result.ok() || !result.status().IsNotImplemented()) return result;
  ZUNA_LOG(4) << "zuna::CallFunction: Fallback to arrow: " << name << " "
              << result.status().message() << "\n";
  return internal::CallArrowFunction(name, args, options, ctx);
}

// The downcast of each chunk is unchecked, so the caller must have made sure that the type is
// boolean.
int64_t CalcTrueCount(const arrow::ArrayVector& arrays) {
  int64_t count = 0;
  for (const auto& array : arrays) {
    count += static_cast<const arrow::BooleanArray&>(*array).true_count();
  }
  return count;
}

}  // namespace

arrow::Result<arrow::Datum> CallFunction(const std::string& name,
                                         const std::vector<arrow::Datum>& args,
                                         const FunctionOptions* options, ExecContext* ctx) {
  // The gate's own moments take SkewOptions or ScalarAggregateOptions and translate them.
  if (name != "skew" && name != "kurt" && name != "size") {
    // Checked before routing, so a record of the wrong class is an Invalid error whichever path
    // would have run, and is not retried on Arrow.
    ARROW_RETURN_NOT_OK(internal::CheckOptionsClass(
        name, options,
        ctx != nullptr ? ctx->func_registry() : arrow::compute::GetFunctionRegistry()));
  }
  if (ctx != nullptr) return RouteCall(name, args, options, ctx);
  ExecContext local(EngineMemoryPool(), /*executor=*/nullptr,
                    arrow::compute::GetFunctionRegistry());
  local.set_preallocate_contiguous(false);
  return RouteCall(name, args, options, &local);
}

arrow::Result<arrow::Datum> CallFunction(const std::string& name, std::vector<arrow::Datum> args,
                                         ExecContext* ctx) {
  return zuna::CallFunction(name, args, /*options=*/nullptr, ctx);
}

int64_t GetMaskVectorTrueCount(const arrow::Datum& mask) {
  // The type is read only after the array test, since a Datum that holds nothing has no type to
  // look at.
  if (!mask.is_arraylike() || mask.type()->id() != arrow::Type::BOOL) return -1;
  if (mask.is_chunked_array()) return CalcTrueCount(mask.chunked_array()->chunks());
  // A single array is counted as a list of one; [true, null, false] gives 1.
  return CalcTrueCount({mask.make_array()});
}

}  // namespace zuna
