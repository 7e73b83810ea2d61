// The host-context factory of the framework.
#ifndef LUMO_LIB_LUMO_HELPER_H_
#define LUMO_LIB_LUMO_HELPER_H_

#include <memory>

#include "vevo_runtime/lib/runtime/host/host_context.h"

namespace lumo {

// A host context with a malloc allocator, a single-threaded work queue, the
// host device "CPU:0" and a diagnostic handler that logs every runtime error
// at level 4; its kernel registry is empty. Null, after a level-1 log line,
// when 256 host contexts are alive already: callers treat null as failure.
std::unique_ptr<vevo::HostContext> CreateHostContext();
// The same over `kernels`, a filled registry shared by the contexts made over it: the new
// context's registry then holds them from the start (vevo::KernelRegistry).
std::unique_ptr<vevo::HostContext> CreateHostContext(std::shared_ptr<const vevo::KernelRegistry> kernels);

}  // namespace lumo

#endif  // LUMO_LIB_LUMO_HELPER_H_
