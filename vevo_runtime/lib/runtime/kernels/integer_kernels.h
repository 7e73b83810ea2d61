// The integer kernels of the vevo vocabulary: constants, wrapping arithmetic,
// comparisons, division with remainder, the integer print kernels (on
// `vevo::outs()`) and the casts between 64-bit integers and floating point.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_KERNELS_INTEGER_KERNELS_H_
#define VEVO_RUNTIME_LIB_RUNTIME_KERNELS_INTEGER_KERNELS_H_

#include "vevo_runtime/lib/runtime/host/kernel_registry.h"

namespace vevo {

void RegisterIntegerKernels(KernelRegistry* registry);

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_KERNELS_INTEGER_KERNELS_H_
