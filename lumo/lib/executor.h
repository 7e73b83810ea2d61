// The execute entry of the framework: runs one function of a BEF image on a
// host context.
#ifndef LUMO_LIB_EXECUTOR_H_
#define LUMO_LIB_EXECUTOR_H_

#include <cstdint>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/host/host_context.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace lumo {

// Opens `bef` (8-aligned, resolved against the host's kernel registry), runs
// the function `function_name` with `arguments` and waits until every result
// is available and the work queue is empty. Returns true, after logging why,
// when the run could not be started: an image the reader refuses, no function
// of that name, or other than one argument per function argument and one
// result slot per function result. Returns false when it ran: each slot then
// holds a concrete value or an error value. The arguments stay the caller's;
// the result slots must be empty on entry.
bool ExecuteBEF(vevo::HostContext* host, llvm::ArrayRef<uint8_t> bef, llvm::StringRef function_name,
                llvm::ArrayRef<runa::AsyncValue*> arguments,
                llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results);

}  // namespace lumo

#endif  // LUMO_LIB_EXECUTOR_H_
