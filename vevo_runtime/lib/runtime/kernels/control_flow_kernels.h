// The kernels of the vevo control-flow vocabulary: chains, aliasing, calls,
// conditionals, loops and run-once functions.
//
// Called functions come through the kernel's function references. What a
// kernel cannot produce before it returns it hands out as indirect values,
// completed by continuations that run when the awaited value is available, so
// no kernel blocks its thread.
//
// Every call site compares the argument and result counts of the frame with
// the called function before calling it; on a mismatch (and on a controlling
// value of the wrong type) every result slot gets an INTERNAL error value.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_KERNELS_CONTROL_FLOW_KERNELS_H_
#define VEVO_RUNTIME_LIB_RUNTIME_KERNELS_CONTROL_FLOW_KERNELS_H_

#include <cstdint>

#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/host/execution_context.h"
#include "vevo_runtime/lib/runtime/bef/function.h"
#include "vevo_runtime/lib/runtime/host/kernel_registry.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"

namespace vevo {

// "vevo.new.chain": a new available chain.
runa::Chain VEVONewChain();

// "vevo.merge.chains": a new available chain once every argument is.
runa::Chain VEVOMergeChains(RemainingArguments chains);

// "vevo.alias.value": result 0 is the value after the chain, the same async value.
void VEVOAliasValue(runa::Chain chain, RemainingArguments arguments, RemainingResults results);

// "vevo.call": the callee's results for all arguments.
void VEVOCall(RemainingArguments arguments, RemainingResults results, Attribute<Function> callee,
              const ExecutionContext& exec_ctx);

// "vevo.if" and "vevo.cond": argument 0 is the condition; the true or the
// false function runs on the remaining arguments.
void VEVOIf(RemainingArguments arguments, RemainingResults results, Attribute<Function> true_fn,
            Attribute<Function> false_fn, const ExecutionContext& exec_ctx);

// "vevo.case": argument 0 is the branch index; an index outside the branches
// runs the last branch.
void VEVOCase(RemainingArguments arguments, RemainingResults results, RemainingFunctions branches,
              const ExecutionContext& exec_ctx);

// "vevo.repeat.i32": argument 0 is the count; the body maps the carried
// values to the next ones. Iterations start in blocks of 32, the next block
// once the first carried value of the block's last iteration is available.
void VEVORepeatI32(RemainingArguments arguments, RemainingResults results, Attribute<Function> body,
                   const ExecutionContext& exec_ctx);

// "vevo.while": argument 0 is the first condition; the body maps the N
// carried values to N new ones and the next condition. `parallel_iterations`
// above 1 runs each body as a work-queue task; the results are the same.
void VEVOWhile(RemainingArguments arguments, RemainingResults results, Attribute<int64_t> parallel_iterations,
               Attribute<Function> body, const ExecutionContext& exec_ctx);

// "vevo.once": the function's results, computed once per request.
void VEVOOnce(RemainingArguments arguments, RemainingResults results, Attribute<Function> function,
              const ExecutionContext& exec_ctx);

// Adds the ten kernels above (with "vevo.cond" sharing `VEVOIf`).
void RegisterControlFlowKernels(KernelRegistry* registry);

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_KERNELS_CONTROL_FLOW_KERNELS_H_
