/*
 * Runs plain process functions as runtime functions and keeps the process-wide table they are
 * found in. When no argument is pending, the body is called inside `Execute` and writes straight
 * into the caller's slots. Otherwise the slots receive indirect values, and a callback run once
 * the pending arguments are ready calls the body and forwards its results into them. The registry
 * takes its mutex for each insertion and lookup, so both may come from different threads.
 */
#include "vevo_runtime/lib/runtime/bef/native_function.h"

#include <string>
#include <utility>

#include "absl/status/status.h"
#include "llvm/ADT/SmallVector.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/host/execution_context.h"
#include "vevo_runtime/lib/runtime/async/run_when_ready.h"

namespace vevo {

void NativeFunction::Execute(const ExecutionContext& exec_ctx, llvm::ArrayRef<runa::AsyncValue*> arguments,
                             llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const {
  HostContext* host = exec_ctx.host();

  // Holds just the arguments that are not ready: with three arguments of which the second is
  // unready, the callback below waits for that one alone.
  llvm::SmallVector<runa::AsyncValue*, 4> pending;
  for (runa::AsyncValue* argument : arguments) {
    if (!argument->IsReady()) pending.push_back(argument);
  }
  if (pending.empty()) {
    callable_(arguments.data(), static_cast<int>(arguments.size()), results.data(),
              static_cast<int>(results.size()), host);
    return;
  }

  llvm::SmallVector<runa::RCReference<runa::AsyncValue>, 4> argument_refs;
  argument_refs.reserve(arguments.size());
  for (runa::AsyncValue* argument : arguments) argument_refs.push_back(runa::TakeRef(argument));

  llvm::SmallVector<runa::RCReference<runa::IndirectAsyncValue>, 4> indirect_results;
  indirect_results.reserve(results.size());
  for (runa::RCReference<runa::AsyncValue>& result : results) {
    runa::RCReference<runa::IndirectAsyncValue> indirect = runa::MakeIndirectAsyncValue();
    // The copy gives the caller's slot its own reference; the local one then moves to the
    // callback, so both sides share one indirect value and either may let go first.
    result = indirect;
    indirect_results.push_back(std::move(indirect));
  }

  // The name is copied for the error of a body that leaves a result empty.
  runa::RunWhenReady(pending, [callable = callable_, host, name = name().str(),
                               argument_refs = std::move(argument_refs),
                               indirect_results = std::move(indirect_results)]() mutable {
    llvm::SmallVector<runa::AsyncValue*, 4> argument_values;
    argument_values.reserve(argument_refs.size());
    for (const runa::RCReference<runa::AsyncValue>& argument : argument_refs) argument_values.push_back(argument.get());
    // The body writes into these null temporaries, not into the caller's slots, which may be gone
    // by now. A slot that is still null afterwards shows that the body did not fill it.
    llvm::SmallVector<runa::RCReference<runa::AsyncValue>, 4> result_values(indirect_results.size());
    callable(argument_values.data(), static_cast<int>(argument_values.size()), result_values.data(),
             static_cast<int>(result_values.size()), host);
    for (size_t index = 0; index < indirect_results.size(); ++index) {
      if (result_values[index]) {
        indirect_results[index]->ForwardTo(std::move(result_values[index]));
      } else {
        // A body that leaves a slot empty must not leave its value pending forever.
        indirect_results[index]->SetError(absl::InternalError(
            "native function '" + name + "' left result " + std::to_string(index) + " empty"));
      }
    }
  });
}

NativeFunctionRegistry& NativeFunctionRegistry::GetGlobalRegistry() {
  // Allocated once and never deleted, so the registry stays usable while other static objects are
  // being destroyed.
  static auto* registry = new NativeFunctionRegistry();
  return *registry;
}

void NativeFunctionRegistry::Add(llvm::StringRef name, NativeCallable callable) {
  std::lock_guard<std::mutex> lock(mu_);
  functions_.try_emplace(name, callable);
}

std::optional<NativeCallable> NativeFunctionRegistry::Get(llvm::StringRef name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = functions_.find(name);
  if (it == functions_.end()) return std::nullopt;
  // The function pointer is returned by value, so the caller can use it after the lock is
  // released.
  return it->second;
}

}  // namespace vevo
