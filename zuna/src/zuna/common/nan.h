// The one NaN test of the library, for templates over integer and floating types alike.
#pragma once

#include <type_traits>

namespace zuna::internal {

// Whether `v` is a float NaN; always false for any other type, so a template over every
// numeric type asks without a branch on the type. `v != v` is the IEEE test and compiles
// to the same single compare as std::isnan.
template <typename T>
constexpr bool IsNaN(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return v != v;
  } else {
    return false;
  }
}

}  // namespace zuna::internal
