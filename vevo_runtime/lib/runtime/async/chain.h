// The ordering token: a chain value carries nothing but "done" or an error and
// orders side effects between kernels.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_CHAIN_H_
#define VEVO_RUNTIME_LIB_RUNTIME_CHAIN_H_

namespace runa {

struct Chain {};

}  // namespace runa

#endif  // VEVO_RUNTIME_LIB_RUNTIME_CHAIN_H_
