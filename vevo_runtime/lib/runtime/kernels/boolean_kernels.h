// The boolean kernels of the vevo vocabulary: "vevo.constant.i1" and "vevo.and.i1".
#ifndef VEVO_RUNTIME_LIB_RUNTIME_KERNELS_BOOLEAN_KERNELS_H_
#define VEVO_RUNTIME_LIB_RUNTIME_KERNELS_BOOLEAN_KERNELS_H_

#include "vevo_runtime/lib/runtime/host/kernel_registry.h"

namespace vevo {

void RegisterBooleanKernels(KernelRegistry* registry);

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_KERNELS_BOOLEAN_KERNELS_H_
