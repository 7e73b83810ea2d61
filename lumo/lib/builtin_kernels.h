// Filling a kernel registry with the built-in kernels.
#ifndef LUMO_LIB_BUILTIN_KERNELS_H_
#define LUMO_LIB_BUILTIN_KERNELS_H_

#include "vevo_runtime/lib/runtime/host/kernel_registry.h"

namespace lumo {

// The vevo boolean, control-flow, float and integer kernels, then the eight
// lumo value kernels ("lumo.get_string" and the seven "lumo.constant."
// kernels), each returning its one attribute as result 0. A name registered
// earlier keeps its kernel.
void RegisterLumoBuiltinKernels(vevo::KernelRegistry& registry);

}  // namespace lumo

#endif  // LUMO_LIB_BUILTIN_KERNELS_H_
