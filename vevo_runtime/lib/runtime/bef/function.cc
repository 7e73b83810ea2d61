/*
 * Holds what functions share: a constructor that splits one type list into arguments and results,
 * and a default by-value call built on the virtual Execute.
 */
#include "vevo_runtime/lib/runtime/bef/function.h"

#include <algorithm>
#include <utility>

#include "llvm/ADT/SmallVector.h"

namespace vevo {

Function::Function(llvm::StringRef name, FunctionKind function_kind, size_t num_arguments,
                   llvm::ArrayRef<TypeName> types)
    : name_(name),
      function_kind_(function_kind),
      // Never more arguments than types, so the result count cannot wrap.
      num_arguments_(std::min(num_arguments, types.size())),
      types_(types.begin(), types.end()) {}

Function::~Function() = default;

void Function::VtableAnchor() {}

void Function::ExecuteByValue(const ExecutionContext& exec_ctx,
                              std::vector<runa::RCReference<runa::AsyncValue>> arguments,
                              llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) const {
  // Borrowed pointers: the vector owns the references until Execute returns, so an implementation
  // that needs a value for longer must hold its own reference.
  llvm::SmallVector<runa::AsyncValue*, 8> pointers;
  pointers.reserve(arguments.size());
  for (const runa::RCReference<runa::AsyncValue>& argument : arguments) pointers.push_back(argument.get());
  Execute(exec_ctx, pointers, results);
  // `arguments` releases its references as it goes.
}

}  // namespace vevo
