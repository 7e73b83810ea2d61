// Bodies of the four value-constructor kernels that need no backend: they gather their
// arguments into a tuple or a vector-or-scalar value. Each writes its level-4 log line and
// copies the argument values in argument order.
//
// The argument lists are any range of values in argument order (the runtime hands its repeated
// arguments).
#ifndef VELOCANE_LIB_BASIC_KERNELS_H_
#define VELOCANE_LIB_BASIC_KERNELS_H_

#include <ranges>
#include <string>
#include <utility>
#include <vector>

#include "velocane/lib/column_name.h"
#include "lumo/lib/log.h"
#include "vevo_runtime/lib/runtime/host/kernel_registry.h"

namespace velocane {

// "velocane.make_tuple.i1": the arguments as a tuple of i1 values.
template <std::ranges::input_range Args>
std::vector<bool> make_tuple_i1(const Args& args) {
  LUMO_LOG(4) << "make_tuple_i1" << "\n";
  return std::vector<bool>(std::ranges::begin(args), std::ranges::end(args));
}

// "velocane.make_tuple.str": the arguments as a tuple of strings.
template <std::ranges::input_range Args>
std::vector<std::string> make_tuple_str(const Args& args) {
  LUMO_LOG(4) << "make_tuple_str" << "\n";
  return std::vector<std::string>(std::ranges::begin(args), std::ranges::end(args));
}

// "velocane.make_tuple.scalar": the arguments (shared scalars, or any element
// type) as a tuple; pointers are shared, not cloned.
template <typename T, std::ranges::input_range Args>
std::vector<T> make_tuple_scalar(const Args& args) {
  LUMO_LOG(4) << "make_tuple_scalar" << "\n";
  return std::vector<T>(std::ranges::begin(args), std::ranges::end(args));
}

// "velocane.make_tuple.vector_or_scalar_of_scalar": copies of the arguments,
// each with its own scalar-form flag.
template <typename T, std::ranges::input_range Args>
std::vector<VectorOrScalarOf<T>> make_tuple_of_vector_or_scalar_of_scalar(const Args& args) {
  LUMO_LOG(4) << "make_tuple_of_vector_or_scalar_of_scalar" << "\n";
  return std::vector<VectorOrScalarOf<T>>(std::ranges::begin(args), std::ranges::end(args));
}

// "velocane.make_tuple.vector_or_scalar_of_str": copies of the arguments,
// each with its own scalar-form flag.
template <std::ranges::input_range Args>
std::vector<VectorOrScalarOf<std::string>> make_tuple_of_vector_or_scalar_of_str(const Args& args) {
  LUMO_LOG(4) << "make_tuple_of_vector_or_scalar_of_str" << "\n";
  return std::vector<VectorOrScalarOf<std::string>>(std::ranges::begin(args), std::ranges::end(args));
}

// One value, flagged as given on its own.
template <typename T>
VectorOrScalarOf<T> make_vector_or_scalar_from_scalar(T value) {
  LUMO_LOG(4) << "make_vector_or_scalar_from_scalar" << "\n";
  return VectorOrScalarOf<T>(std::move(value));
}

// All argument values in order, flagged as a list (none gives the empty list).
template <typename T, std::ranges::input_range Args>
VectorOrScalarOf<T> make_vector_or_scalar_from_vector(const Args& args) {
  LUMO_LOG(4) << "make_vector_or_scalar_from_vector" << "\n";
  return VectorOrScalarOf<T>(std::vector<T>(std::ranges::begin(args), std::ranges::end(args)));
}

// Adds "velocane.make_tuple.i1", "velocane.make_tuple.str",
// "velocane.make_vector_or_scalar_of_str.from_scalar" and
// "velocane.make_vector_or_scalar_of_str.from_vector", in this order; a name
// registered earlier keeps its kernel.
void RegisterVelocaneBasicKernels(vevo::KernelRegistry& registry);

}  // namespace velocane

#endif  // VELOCANE_LIB_BASIC_KERNELS_H_
