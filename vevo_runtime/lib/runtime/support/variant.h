// The runtime's sum types.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_VARIANT_H_
#define VEVO_RUNTIME_LIB_RUNTIME_VARIANT_H_

#include <variant>

namespace vevo {

template <typename... Ts>
using Variant = std::variant<Ts...>;
using Monostate = std::monostate;

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_VARIANT_H_
