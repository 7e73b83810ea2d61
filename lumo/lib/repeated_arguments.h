// Copying the values of a kernel's repeated arguments into a vector.
#ifndef LUMO_LIB_REPEATED_ARGUMENTS_H_
#define LUMO_LIB_REPEATED_ARGUMENTS_H_

#include <cstddef>
#include <vector>

#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"

namespace lumo {

// The argument values converted to T, in argument order.
template <typename T, typename U>
std::vector<T> RepeatedArgumentsToVec(const vevo::RepeatedArguments<U>& arguments) {
  std::vector<T> values;
  values.reserve(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) values.push_back(T(arguments[i]));
  return values;
}

}  // namespace lumo

#endif  // LUMO_LIB_REPEATED_ARGUMENTS_H_
