/*
 * Runs a function of an opened image by checking the call's counts and then handing the arguments
 * and result slots to BEFExecutor. The three entry points differ in how the arguments arrive and
 * in which executor call they reach. CheckCounts comes first in each of them, and on a mismatch it
 * has already filled the slots, so the entry point just returns. Reference counting is forwarded
 * to the image.
 */
#include "vevo_runtime/lib/runtime/bef/bef_function.h"

#include <string>
#include <utility>

#include "absl/status/status.h"
#include "vevo_runtime/lib/runtime/bef/bef_executor.h"
#include "vevo_runtime/lib/runtime/bef/bef_file_impl.h"
#include "vevo_runtime/lib/runtime/host/diagnostic.h"

namespace vevo {
namespace {

// Whether the caller passes one argument per argument and one slot per
// result; otherwise every slot receives an INTERNAL error.
bool CheckCounts(const BEFFunction& function, const ExecutionContext& exec_ctx, size_t num_arguments,
                 llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) {
  // Both counts must match exactly, so surplus slots are refused too: a function with 2 arguments
  // and 1 result called with 2 arguments and 2 slots fails here.
  if (num_arguments == function.num_arguments() && results.size() == function.num_results()) return true;
  runa::RCReference<runa::AsyncValue> error = EmitErrorAsync(
      exec_ctx, absl::InternalError("function '" + function.name().str() + "' takes " +
                                    std::to_string(function.num_arguments()) + " arguments and " +
                                    std::to_string(function.num_results()) + " results, called with " +
                                    std::to_string(num_arguments) + " arguments and " +
                                    std::to_string(results.size()) + " result slots"));
  for (runa::RCReference<runa::AsyncValue>& slot : results) slot = error;
  return false;
}

}  // namespace

void BEFFunction::Execute(const ExecutionContext& exec_ctx, llvm::ArrayRef<runa::AsyncValue*> arguments,
                          llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const {
  if (!CheckCounts(*this, exec_ctx, arguments.size(), results)) return;
  std::vector<runa::RCReference<runa::AsyncValue>> references;
  references.reserve(arguments.size());
  for (runa::AsyncValue* argument : arguments) references.push_back(runa::TakeRef(argument));
  BEFExecutor::Execute(exec_ctx, *this, std::move(references), results);
}

void BEFFunction::ExecuteByValue(const ExecutionContext& exec_ctx,
                                 std::vector<runa::RCReference<runa::AsyncValue>> arguments,
                                 llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const {
  // The vector is moved only after the check; on a mismatch it still holds its references and
  // releases them on return.
  if (!CheckCounts(*this, exec_ctx, arguments.size(), results)) return;
  BEFExecutor::Execute(exec_ctx, *this, std::move(arguments), results);
}

void BEFFunction::ExecuteAsync(const ExecutionContext& exec_ctx,
                               std::vector<runa::RCReference<runa::AsyncValue>> arguments,
                               llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const {
  if (!CheckCounts(*this, exec_ctx, arguments.size(), results)) return;
  BEFExecutor::ExecuteAsync(exec_ctx, *this, std::move(arguments), results);
}

// The function has no count of its own: a reference to it keeps the whole image alive, and
// dropping the last one may destroy this object as well.
void BEFFunction::AddRef() const { bef_file_->AddRef(); }
void BEFFunction::DropRef() const { bef_file_->DropRef(); }

}  // namespace vevo
