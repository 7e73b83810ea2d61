/*
 * Implements the kernels that call functions: plain calls, branches, counted and conditional
 * loops, and a call made once per resource context, plus small chain and alias kernels.
 * Function-calling kernels compare argument and result counts first and turn a mismatch into error
 * results without running anything. Loops, and branches whose controlling value is still pending,
 * hand out indirect results and settle them later from continuations that own what they need. Each
 * path through such a continuation has to forward every indirect result, or its users would wait
 * forever.
 */
#include "vevo_runtime/lib/runtime/kernels/control_flow_kernels.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/support/rc_array.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"
#include "vevo_runtime/lib/runtime/host/request_context.h"
#include "vevo_runtime/lib/runtime/async/run_when_ready.h"
#include "vevo_runtime/lib/runtime/support/str_cat.h"
#include "vevo_runtime/lib/runtime/host/work_queue.h"

namespace vevo {
namespace {

using ResultSlots = llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>>;
using IndirectResults = llvm::SmallVector<runa::RCReference<runa::IndirectAsyncValue>, 4>;
using CarriedValues = llvm::SmallVector<runa::RCReference<runa::AsyncValue>, 8>;

// Payload types of the controlling arguments, registered at load.
[[maybe_unused]] const uint16_t kControlFlowPayloadTypeIds[] = {
    runa::internal::ConcreteAsyncValue<runa::DummyValueForErrorAsyncValue>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<runa::Chain>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<bool>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<int32_t>::concrete_type_id_,
};

// One reference on a called function, held while a continuation may call it.
class FunctionRef {
 public:
  explicit FunctionRef(const Function* function) : function_(function) { function_->AddRef(); }
  // The source is left null, so its destructor drops nothing and each AddRef is matched by one
  // DropRef.
  FunctionRef(FunctionRef&& other) noexcept : function_(std::exchange(other.function_, nullptr)) {}
  FunctionRef& operator=(FunctionRef&& other) noexcept {
    // Without this test a self-move would drop the reference and still keep the pointer.
    if (this != &other) {
      if (function_ != nullptr) function_->DropRef();
      function_ = std::exchange(other.function_, nullptr);
    }
    return *this;
  }
  FunctionRef(const FunctionRef&) = delete;
  ~FunctionRef() {
    if (function_ != nullptr) function_->DropRef();
  }

  const Function* get() const { return function_; }
  const Function* operator->() const { return function_; }

 private:
  // Null only after a move; the accessors do not check for that, so a moved-from object must not
  // be used to call.
  const Function* function_;
};

// Compares exact payload types, so an int32_t never passes for a bool. Callers test for an error
// value first, which keeps an incoming error from being reported as a type mismatch.
template <typename T>
bool HoldsPayload(const runa::AsyncValue* value) {
  return value->type_id() == runa::internal::ConcreteAsyncValue<T>::TypeId();
}

// A condition is true when the first byte of its payload is not zero.
bool IsTrue(runa::AsyncValue* condition) {
  uint8_t byte;
  // Goes through a byte copy because a bool whose byte is neither 0 nor 1 may not be read as a
  // bool; a byte of 2 counts as true here.
  std::memcpy(&byte, &condition->Payload<bool>(), 1);
  return byte != 0;
}

void SetAllTo(ResultSlots results, runa::AsyncValue* value) {
  for (runa::RCReference<runa::AsyncValue>& slot : results) slot = runa::TakeRef(value);
}

// Makes a single error value that all the slots share.
void SetAllToError(ResultSlots results, std::string_view message) {
  runa::RCReference<runa::AsyncValue> error = runa::MakeErrorAsyncValueRef(message);
  SetAllTo(results, error.get());
}

void ForwardAllTo(IndirectResults& results, runa::AsyncValue* value) {
  for (runa::RCReference<runa::IndirectAsyncValue>& result : results) result->ForwardTo(runa::TakeRef(value));
}

void ForwardAllToError(IndirectResults& results, std::string_view message) {
  runa::RCReference<runa::AsyncValue> error = runa::MakeErrorAsyncValueRef(message);
  ForwardAllTo(results, error.get());
}

// Forwards result i to value i.
void ForwardEach(IndirectResults& results, llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> values) {
  // Needs at least as many values as results and none of them empty. The values are moved out, so
  // the caller must not read them afterwards.
  for (size_t i = 0; i < results.size(); ++i) results[i]->ForwardTo(std::move(values[i]));
}

// Lets a kernel return before its real values exist. Whoever holds the returned list takes over
// the duty to forward each entry.
IndirectResults AllocateIndirectResults(RemainingResults results) {
  IndirectResults indirect;
  indirect.reserve(results.size());
  for (size_t i = 0; i < results.size(); ++i) indirect.push_back(results.AllocateIndirectResultAt(i));
  return indirect;
}

// A slot that a called function left empty gets an error, so that nothing
// downstream forwards to or reads a null value.
void FillEmptySlots(ResultSlots slots, const Function& function) {
  // Only an empty slot counts as missing, so the slots have to be empty before the call that fills
  // them. The repeat loop ensures this by moving its slots out between iterations.
  for (size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) {
      slots[i] = runa::MakeErrorAsyncValueRef(StrCat("function '", function.name(), "' left result ", i, " empty"));
    }
  }
}

// Empty when `function` takes `num_arguments` arguments and returns
// `num_results` results; otherwise why the call cannot be made.
std::string CheckSignature(std::string_view kernel, const Function& function, size_t num_arguments,
                           size_t num_results) {
  // Only the counts are compared, not the types of the arguments or results.
  if (function.num_arguments() == num_arguments && function.num_results() == num_results) return {};
  return StrCat(kernel, ": function '", function.name(), "' takes ", function.num_arguments(),
                " arguments and returns ", function.num_results(), " results, but is called with ", num_arguments,
                " arguments for ", num_results, " results");
}

// A loop's body maps `num_carried` values to `num_body_results`, and the loop
// returns the carried values.
std::string CheckLoopSignature(std::string_view kernel, const Function& body, size_t num_carried,
                               size_t num_body_results, size_t num_results) {
  // For a while loop with 2 carried values the kernel must have 2 results, and the body must take
  // 2 arguments and return 3, the last being the next condition. A repeat passes the same number
  // for both body counts.
  if (num_results != num_carried) {
    return StrCat(kernel, ": ", num_results, " results for ", num_carried, " carried values");
  }
  return CheckSignature(kernel, body, num_carried, num_body_results);
}

// ---------------------------------------------------------------------------
// Conditionals.

// The branch that an available, non-error controlling value picks, or why it
// picks none.
struct BranchChoice {
  // Meaningful only while `error` is null.
  size_t index = 0;
  const char* error = nullptr;
};
using BranchChooser = BranchChoice (*)(runa::AsyncValue* control, size_t num_branches);

// The branch count is ignored because VEVOIf passes exactly two branches, the true one at 0 and
// the false one at 1.
BranchChoice ChooseIfBranch(runa::AsyncValue* condition, size_t) {
  if (!HoldsPayload<bool>(condition)) return {0, "vevo.if: the condition is not an i1 value"};
  return {IsTrue(condition) ? size_t{0} : size_t{1}};
}

BranchChoice ChooseCaseBranch(runa::AsyncValue* index, size_t num_branches) {
  if (!HoldsPayload<int32_t>(index)) return {0, "vevo.case: the branch index is not an i32 value"};
  const int32_t branch = index->Payload<int32_t>();
  // An index outside the range picks the last branch: with 3 branches, 1 gives 1, while -1 and 3
  // both give 2. RunBranch rejects an empty branch list beforehand, so the subtraction below
  // cannot wrap.
  if (branch >= 0 && static_cast<size_t>(branch) < num_branches) return {static_cast<size_t>(branch)};
  return {num_branches - 1};
}

// Runs the branch that the available `control` picks into `results` and
// returns it; an error control value becomes every result (and null is returned).
const Function* RunChosenBranch(const ExecutionContext& exec_ctx, runa::AsyncValue* control,
                                llvm::ArrayRef<const Function*> branches, BranchChooser choose,
                                llvm::ArrayRef<runa::AsyncValue*> arguments, ResultSlots results) {
  if (control->HasError()) {
    SetAllTo(results, control);
    return nullptr;
  }
  const BranchChoice choice = choose(control, branches.size());
  // As with an error control value, null is returned once all slots are set, which tells the
  // caller that there is no function whose empty slots need filling.
  if (choice.error != nullptr) {
    SetAllToError(results, choice.error);
    return nullptr;
  }
  const Function* branch = branches[choice.index];
  branch->Execute(exec_ctx, arguments, results);
  return branch;
}

// "vevo.if" and "vevo.case": argument 0 picks one of `branches`, which runs on
// the other arguments; directly into the result slots when argument 0 is
// available, otherwise later through indirect results.
void RunBranch(std::string_view kernel, RemainingArguments arguments, RemainingResults results,
               llvm::ArrayRef<const Function*> branches, BranchChooser choose, const ExecutionContext& exec_ctx) {
  if (arguments.empty()) {
    SetAllToError(results.values(), StrCat(kernel, ": missing the controlling argument"));
    return;
  }
  if (branches.empty()) {
    SetAllToError(results.values(), StrCat(kernel, ": no branch to run"));
    return;
  }
  // All branches are checked before the control value is looked at, so a mismatch in one that
  // would not be picked still fails the call. The control value is not passed on, hence one
  // argument fewer.
  for (const Function* branch : branches) {
    const std::string error = CheckSignature(kernel, *branch, arguments.size() - 1, results.size());
    if (!error.empty()) {
      SetAllToError(results.values(), error);
      return;
    }
  }

  runa::AsyncValue* control = arguments[0];
  if (control->IsReady()) {
    RunChosenBranch(exec_ctx, control, branches, choose, arguments.values().drop_front(), results.values());
    return;
  }

  // From here on the work outlives this call. `branches` may point into the calling kernel's
  // stack, as it does for VEVOIf, so the continuation gets its own function references, argument
  // array and execution context.
  IndirectResults indirect = AllocateIndirectResults(results);
  llvm::SmallVector<FunctionRef, 2> branch_refs;
  for (const Function* branch : branches) branch_refs.emplace_back(branch);
  control->WhenReady([exec_ctx, choose, arguments = RCArray<runa::AsyncValue>(arguments.values()),
                      branch_refs = std::move(branch_refs), indirect = std::move(indirect)]() mutable {
    llvm::SmallVector<const Function*, 2> branches;
    for (const FunctionRef& branch : branch_refs) branches.push_back(branch.get());
    // The kernel's own result slots were given indirect values above, so the branch writes into
    // local slots that are then forwarded.
    llvm::SmallVector<runa::RCReference<runa::AsyncValue>, 4> local(indirect.size());
    const Function* ran =
        RunChosenBranch(exec_ctx, arguments[0], branches, choose, arguments.values().drop_front(), local);
    // Must come before the forwarding, which does not accept empty values.
    if (ran != nullptr) FillEmptySlots(local, *ran);
    ForwardEach(indirect, local);
  });
}

// ---------------------------------------------------------------------------
// Loops.

// Iterations started back to back before a repeat waits for its carried values.
constexpr int32_t kRepeatBlockSize = 32;

// Ends a loop on an available condition that is an error, not an i1 value, or
// false, and returns true; returns false when another iteration is due. An
// error becomes every result once all carried values are available.
bool FinishLoop(runa::RCReference<runa::AsyncValue>& condition, CarriedValues& carried, IndirectResults& results) {
  // When this function returns true, the condition, carried values and results may have been moved
  // from, so the caller has to leave the loop without touching them.
  if (condition->HasError()) {
    llvm::SmallVector<runa::AsyncValue*, 8> pending;
    // The plain pointers are collected before the captures below move `carried` away; the captured
    // references then keep the values alive during the wait.
    for (const runa::RCReference<runa::AsyncValue>& value : carried) pending.push_back(value.get());
    runa::RunWhenReady(pending, [condition = std::move(condition), carried = std::move(carried),
                                 results = std::move(results)]() mutable { ForwardAllTo(results, condition.get()); });
    return true;
  }
  if (!HoldsPayload<bool>(condition.get())) {
    ForwardAllToError(results, "vevo.while: the condition is not an i1 value");
    return true;
  }
  if (!IsTrue(condition.get())) {
    // Also covers a loop whose first condition is false: the initial carried values come back
    // unchanged.
    ForwardEach(results, carried);
    return true;
  }
  return false;
}

// Runs one iteration of a while body: the carried values move into the call,
// the body's results become the next carried values and condition.
template <typename Call>
void RunWhileBody(const Function& body, runa::RCReference<runa::AsyncValue>& condition, CarriedValues& carried,
                  Call call) {
  const size_t n = carried.size();
  // Moving rather than copying leaves this loop with no references of its own to the old carried
  // values while the body runs.
  std::vector<runa::RCReference<runa::AsyncValue>> arguments(std::make_move_iterator(carried.begin()),
                                                             std::make_move_iterator(carried.end()));
  // One slot more than the carried values, for the condition. With n = 2, slots 0 and 1 become the
  // next carried values and slot 2 the next condition.
  llvm::SmallVector<runa::RCReference<runa::AsyncValue>, 4> slots(n + 1);
  call(std::move(arguments), llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>>(slots));
  // Also guarantees a condition that is not null, which RunWhileLoop dereferences right away on
  // its next pass.
  FillEmptySlots(slots, body);
  condition = std::move(slots[n]);
  carried.assign(std::make_move_iterator(slots.begin()), std::make_move_iterator(slots.begin() + n));
}

}  // namespace

// Declared here because the repeat and while kernels call these functions ahead of their
// definitions.
void VEVORepeatI32Block(int32_t start, int32_t block_size, int32_t count, const ExecutionContext& exec_ctx,
                        FunctionRef body, CarriedValues current, IndirectResults results);
void VEVOWhileInlineImpl(const ExecutionContext& exec_ctx, const Function* body,
                         runa::RCReference<runa::AsyncValue> condition, CarriedValues carried, IndirectResults results);
void VEVOWhileAsyncImpl(const ExecutionContext& exec_ctx, const Function* body,
                        runa::RCReference<runa::AsyncValue> condition, CarriedValues carried, IndirectResults results);

runa::Chain VEVONewChain() { return {}; }

// Reads none of its arguments, so it does no waiting or error check of its own.
runa::Chain VEVOMergeChains(RemainingArguments) { return {}; }

// Result 0 becomes the very value of argument 0, pending or not, with no copy of the payload. The
// chain is not read, and a call without results succeeds even when the value is missing.
void VEVOAliasValue(runa::Chain, RemainingArguments arguments, RemainingResults results) {
  if (results.size() == 0) return;
  if (arguments.empty()) {
    SetAllToError(results.values(), "vevo.alias.value: missing the value argument");
    return;
  }
  results[0] = runa::TakeRef(arguments[0]);
}

void VEVOCall(RemainingArguments arguments, RemainingResults results, Attribute<Function> callee,
              const ExecutionContext& exec_ctx) {
  const std::string error = CheckSignature("vevo.call", *callee, arguments.size(), results.size());
  if (!error.empty()) {
    SetAllToError(results.values(), error);
    return;
  }
  // No argument controls a plain call, so there is nothing to wait for and the callee gets the
  // kernel's own result slots.
  callee->Execute(exec_ctx, arguments.values(), results.values());
}

void VEVOIf(RemainingArguments arguments, RemainingResults results, Attribute<Function> true_fn,
            Attribute<Function> false_fn, const ExecutionContext& exec_ctx) {
  // The order matters: ChooseIfBranch returns 0 for true and 1 for false.
  const Function* branches[] = {true_fn.operator->(), false_fn.operator->()};
  RunBranch("vevo.if", arguments, results, branches, ChooseIfBranch, exec_ctx);
}

void VEVOCase(RemainingArguments arguments, RemainingResults results, RemainingFunctions branches,
              const ExecutionContext& exec_ctx) {
  llvm::SmallVector<const Function*, 4> functions;
  // The position in this list is the branch index that the control value is compared with.
  for (size_t i = 0; i < branches.size(); ++i) functions.push_back(branches[i]);
  RunBranch("vevo.case", arguments, results, functions, ChooseCaseBranch, exec_ctx);
}

void VEVORepeatI32(RemainingArguments arguments, RemainingResults results, Attribute<Function> body,
                   const ExecutionContext& exec_ctx) {
  if (arguments.empty()) {
    SetAllToError(results.values(), "vevo.repeat.i32: missing the count argument");
    return;
  }
  // Argument 0 is the count and the rest are carried: 3 arguments mean n = 2, a body from 2 values
  // to 2, and 2 results.
  const size_t n = arguments.size() - 1;
  const std::string error = CheckLoopSignature("vevo.repeat.i32", *body, n, n, results.size());
  if (!error.empty()) {
    SetAllToError(results.values(), error);
    return;
  }

  IndirectResults indirect = AllocateIndirectResults(results);
  runa::AsyncValue* count = arguments[0];
  // Owns all it uses because it may run after the kernel has returned. The same closure serves an
  // available and a pending count, so results are indirect either way.
  auto start = [exec_ctx, body = FunctionRef(body.operator->()), arguments = RCArray<runa::AsyncValue>(arguments.values()),
                indirect = std::move(indirect)]() mutable {
    runa::AsyncValue* count = arguments[0];
    if (count->HasError()) {
      ForwardAllTo(indirect, count);
      return;
    }
    if (!HoldsPayload<int32_t>(count)) {
      ForwardAllToError(indirect, "vevo.repeat.i32: the count is not an i32 value");
      return;
    }
    const int32_t c = count->Payload<int32_t>();
    CarriedValues carried;
    for (runa::AsyncValue* value : arguments.values().drop_front()) carried.push_back(runa::TakeRef(value));
    // A zero or negative count runs no iteration and returns the initial values. It also means
    // that the block function is entered with at least one iteration to run.
    if (c <= 0) {
      ForwardEach(indirect, carried);
      return;
    }
    // Blocks are separated by waiting for carried value 0. With nothing carried there is no such
    // value, so the whole count becomes one block.
    const int32_t block_size = carried.empty() ? c : kRepeatBlockSize;
    VEVORepeatI32Block(0, block_size, c, exec_ctx, std::move(body), std::move(carried), std::move(indirect));
  };
  if (count->IsReady()) {
    start();
  } else {
    count->WhenReady(std::move(start));
  }
}

// Runs iterations [start, count) of a repeat in blocks: each block starts its
// iterations back to back, each taking the previous one's (possibly pending)
// results; the next block starts once carried value 0 of the block's last
// iteration is available. Blocks whose wait is already over run in this loop
// rather than in nested continuations, so the stack does not grow with the count.
void VEVORepeatI32Block(int32_t start, int32_t block_size, int32_t count, const ExecutionContext& exec_ctx,
                        FunctionRef body, CarriedValues current, IndirectResults results) {
  // CheckLoopSignature made the number of results equal to the number of carried values, so n
  // stands for both.
  const size_t n = results.size();
  llvm::SmallVector<runa::AsyncValue*, 8> arguments(n);
  llvm::SmallVector<runa::RCReference<runa::AsyncValue>, 4> slots(n);
  for (;;) {
    // A count of 70 with blocks of 32 gives [0, 32), [32, 64) and [64, 70). Comparing the
    // remaining distance first avoids overflow: start + block_size is computed only when it is
    // below count.
    const int32_t end = count - start > block_size ? start + block_size : count;
    for (int32_t i = start; i < end; ++i) {
      // Checked before each iteration, so a cancellation stops further ones from starting but does
      // not interrupt those already started.
      if (runa::AsyncValue* cancelled = exec_ctx.GetCancelAsyncValue()) {
        // The values of the last started iteration stay referenced until the
        // body has made them available.
        if (i > 0) {
          // At iteration 0 nothing has been started and `current` still holds the initial values,
          // so there is nothing to keep alive.
          llvm::SmallVector<runa::AsyncValue*, 8> pending;
          for (const runa::RCReference<runa::AsyncValue>& value : current) pending.push_back(value.get());
          runa::RunWhenReady(pending, [current = std::move(current)] {});
        }
        ForwardAllTo(results, cancelled);
        return;
      }
      // These pointers are borrowed; `current` holds the references until the body's call has
      // returned.
      for (size_t j = 0; j < n; ++j) arguments[j] = current[j].get();
      body->Execute(exec_ctx, arguments, slots);
      FillEmptySlots(slots, *body.get());
      // Results of the last iteration stay in `slots` to be forwarded below. Earlier ones move to
      // `current`, which also empties the slots for the next iteration.
      if (i + 1 != count) {
        for (size_t j = 0; j < n; ++j) current[j] = std::move(slots[j]);
      }
    }
    if (end == count) {
      ForwardEach(results, slots);
      return;
    }
    // Index 0 exists here: without carried values the block spans the whole count and the function
    // has returned above. The pointer is taken before the closure moves `current` away.
    runa::AsyncValue* first = current[0].get();
    if (!first->IsReady()) {
      first->WhenReady([end, block_size, count, exec_ctx, body = std::move(body), current = std::move(current),
                        results = std::move(results)]() mutable {
        VEVORepeatI32Block(end, block_size, count, exec_ctx, std::move(body), std::move(current), std::move(results));
      });
      return;
    }
    start = end;
  }
}

void VEVOWhile(RemainingArguments arguments, RemainingResults results, Attribute<int64_t> parallel_iterations,
               Attribute<Function> body, const ExecutionContext& exec_ctx) {
  if (arguments.empty()) {
    SetAllToError(results.values(), "vevo.while: missing the condition argument");
    return;
  }
  const size_t n = arguments.size() - 1;
  const std::string error = CheckLoopSignature("vevo.while", *body, n, n + 1, results.size());
  if (!error.empty()) {
    SetAllToError(results.values(), error);
    return;
  }

  // The loop passes the condition and carried values from one iteration to the next by moving
  // them, so it starts with references of its own.
  runa::RCReference<runa::AsyncValue> condition = runa::TakeRef(arguments[0]);
  CarriedValues carried;
  for (runa::AsyncValue* value : arguments.values().drop_front()) carried.push_back(runa::TakeRef(value));
  IndirectResults indirect = AllocateIndirectResults(results);
  // The number only selects the form: 1 or less iterates inline, while 2 and 10 both take the same
  // asynchronous path.
  if (*parallel_iterations <= 1) {
    VEVOWhileInlineImpl(exec_ctx, body.operator->(), std::move(condition), std::move(carried), std::move(indirect));
  } else {
    VEVOWhileAsyncImpl(exec_ctx, body.operator->(), std::move(condition), std::move(carried), std::move(indirect));
  }
}

namespace {

// The loop shared by both forms. `kAsync` false: iterates on the calling thread while the
// conditions are available at once, and a pending condition resumes the loop as a work-queue
// task. `kAsync` true: starts every body as a work-queue task and continues when its condition
// is available.
template <bool kAsync>
void RunWhileLoop(const ExecutionContext& exec_ctx, const Function* body,
                  runa::RCReference<runa::AsyncValue> condition, CarriedValues carried, IndirectResults results) {
  for (;;) {
    if (!condition->IsReady()) {
      // Read before the capture moves `condition`; the closure then holds the reference that keeps
      // the awaited value alive.
      runa::AsyncValue* pending = condition.get();
      pending->WhenReady([exec_ctx, body = FunctionRef(body), condition = std::move(condition),
                          carried = std::move(carried), results = std::move(results)]() mutable {
        auto resume = [exec_ctx, body = std::move(body), condition = std::move(condition),
                       carried = std::move(carried), results = std::move(results)]() mutable {
          RunWhileLoop<kAsync>(exec_ctx, body.get(), std::move(condition), std::move(carried), std::move(results));
        };
        // In the asynchronous form the bodies run as queue tasks anyway, so only the loop's
        // bookkeeping happens in this continuation. The inline form would run whole bodies on
        // whichever thread made the condition available, so it goes through the queue.
        if constexpr (kAsync) {
          resume();
        } else {
          EnqueueWork(exec_ctx, std::move(resume));
        }
      });
      return;
    }
    // Tested before the body, so a loop may run zero times. After a true return the locals may be
    // moved from.
    if (FinishLoop(condition, carried, results)) return;
    RunWhileBody(*body, condition, carried,
                 [&](std::vector<runa::RCReference<runa::AsyncValue>> arguments, ResultSlots slots) {
                   if constexpr (kAsync) {
                     // Returns with the slots possibly pending; a pending condition then sends the
                     // next pass into the wait above.
                     body->ExecuteAsync(exec_ctx, std::move(arguments), slots);
                   } else {
                     body->ExecuteByValue(exec_ctx, std::move(arguments), slots);
                   }
                 });
  }
}

}  // namespace

void VEVOWhileInlineImpl(const ExecutionContext& exec_ctx, const Function* body,
                         runa::RCReference<runa::AsyncValue> condition, CarriedValues carried, IndirectResults results) {
  RunWhileLoop<false>(exec_ctx, body, std::move(condition), std::move(carried), std::move(results));
}

void VEVOWhileAsyncImpl(const ExecutionContext& exec_ctx, const Function* body,
                        runa::RCReference<runa::AsyncValue> condition, CarriedValues carried, IndirectResults results) {
  RunWhileLoop<true>(exec_ctx, body, std::move(condition), std::move(carried), std::move(results));
}

// ---------------------------------------------------------------------------
// Run once per request.

// The values that "vevo.once" hands out for one function and request, and
// whether a call has started the function.
struct VEVOOnceResource {
  // Runs inside GetOrCreateResource, under the resource context's lock, so other callers find the
  // full set of indirect values even before the function has started.
  explicit VEVOOnceResource(size_t num_results) {
    for (size_t i = 0; i < num_results; ++i) values.push_back(runa::MakeIndirectAsyncValue());
  }

  llvm::SmallVector<runa::RCReference<runa::IndirectAsyncValue>, 4> values;
  // Set once and never reset, so if the first run ends in errors, later calls receive those same
  // errors.
  std::atomic<bool> started{false};
};

void VEVOOnce(RemainingArguments arguments, RemainingResults results, Attribute<Function> function,
              const ExecutionContext& exec_ctx) {
  const Function& fn = *function;
  const std::string error = CheckSignature("vevo.once", fn, arguments.size(), results.size());
  if (!error.empty()) {
    SetAllToError(results.values(), error);
    return;
  }
  // The resource lives here and not in the request, so requests that share a resource context also
  // share the one run.
  ResourceContext* resources = exec_ctx.request_ctx()->resource_context();
  if (resources == nullptr) {
    SetAllToError(results.values(), "vevo.once requires resource context");
    return;
  }

  // A function named "init" gets the key "vevo.once @init"; the name alone identifies it.
  const std::string key = StrCat("vevo.once @", fn.name());
  VEVOOnceResource* resource = resources->GetOrCreateResource<VEVOOnceResource>(key, fn.num_results());
  // Another function of the same name may have made the resource first.
  if (resource == nullptr || resource->values.size() != results.size()) {
    SetAllToError(results.values(), StrCat("vevo.once: the resource '", key, "' does not hold ", results.size(),
                                           " results of function '", fn.name(), "'"));
    return;
  }

  // The exchange returns false to exactly one caller, even when several arrive together. The
  // others skip the run, so their arguments go unused, and they take the shared values, which may
  // still be pending.
  if (!resource->started.exchange(true)) {
    llvm::SmallVector<runa::RCReference<runa::AsyncValue>, 4> local(fn.num_results());
    fn.Execute(exec_ctx, arguments.values(), local);
    FillEmptySlots(local, fn);
    for (size_t i = 0; i < local.size(); ++i) resource->values[i]->ForwardTo(std::move(local[i]));
  }
  // The caller that ran the function also hands out the shared indirect values, so all callers see
  // the same objects.
  for (size_t i = 0; i < resource->values.size(); ++i) results[i] = resource->values[i].CopyRef();
}

void RegisterControlFlowKernels(KernelRegistry* registry) {
  registry->AddKernel("vevo.new.chain", VEVO_KERNEL(VEVONewChain));
  registry->AddKernel("vevo.merge.chains", VEVO_KERNEL(VEVOMergeChains));
  registry->AddKernel("vevo.alias.value", VEVO_KERNEL(VEVOAliasValue));
  registry->AddKernel("vevo.repeat.i32", VEVO_KERNEL(VEVORepeatI32));
  registry->AddKernel("vevo.call", VEVO_KERNEL(VEVOCall));
  registry->AddKernel("vevo.if", VEVO_KERNEL(VEVOIf));
  // A second name for the same kernel; its error messages still say "vevo.if".
  registry->AddKernel("vevo.cond", VEVO_KERNEL(VEVOIf));
  registry->AddKernel("vevo.case", VEVO_KERNEL(VEVOCase));
  registry->AddKernel("vevo.while", VEVO_KERNEL(VEVOWhile));
  registry->AddKernel("vevo.once", VEVO_KERNEL(VEVOOnce));
}

}  // namespace vevo
