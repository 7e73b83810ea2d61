// The backend's kernels, registered under the names of the IR operations they run; the
// convention they follow is in table/kernel_result.h.
#ifndef VELOCANE_BACKENDS_ZUNA_KERNELS_H_
#define VELOCANE_BACKENDS_ZUNA_KERNELS_H_

#include "velocane/backends/zuna/table/kernel_result.h"
#include "vevo_runtime/lib/runtime/host/kernel_registry.h"

namespace zunabe {

// The backend's own kernels, in registration order.
void RegisterCcKernels(vevo::KernelRegistry& registry);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_KERNELS_H_
