/*
 * Connects four value constructors to the runtime's kernel registry. Each adapter has the
 * signature the kernel macro needs, turns repeated arguments into a vector where there are any,
 * and leaves the logging and building of the result to a shared template.
 */
#include "velocane/lib/basic_kernels.h"

#include <cstdint>
#include <string>
#include <vector>

#include "lumo/lib/repeated_arguments.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"

namespace velocane {
namespace {

// Naming these static members makes the compiler instantiate them here for the three payload types
// the kernels return. The array itself is never read, hence the attribute.
[[maybe_unused]] const uint16_t kPayloadTypeIds[] = {
    runa::internal::ConcreteAsyncValue<std::vector<bool>>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<std::vector<std::string>>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<VectorOrScalarOf<std::string>>::concrete_type_id_,
};

std::vector<bool> MakeTupleI1(vevo::RepeatedArguments<bool> arguments) {
  return make_tuple_i1(lumo::RepeatedArgumentsToVec<bool>(arguments));
}

std::vector<std::string> MakeTupleStr(vevo::RepeatedArguments<std::string> arguments) {
  return make_tuple_str(lumo::RepeatedArgumentsToVec<std::string>(arguments));
}

// The template takes its parameter by value, so the argument is copied once and the copy is moved
// into the result.
VectorOrScalarOf<std::string> MakeVectorOrScalarOfStrFromScalar(const std::string& value) {
  return make_vector_or_scalar_from_scalar(value);
}

VectorOrScalarOf<std::string> MakeVectorOrScalarOfStrFromVector(vevo::RepeatedArguments<std::string> arguments) {
  return make_vector_or_scalar_from_vector<std::string>(lumo::RepeatedArgumentsToVec<std::string>(arguments));
}

}  // namespace

void RegisterVelocaneBasicKernels(vevo::KernelRegistry& registry) {
  registry.AddKernel("velocane.make_tuple.i1", VEVO_KERNEL(MakeTupleI1));
  registry.AddKernel("velocane.make_tuple.str", VEVO_KERNEL(MakeTupleStr));
  registry.AddKernel("velocane.make_vector_or_scalar_of_str.from_scalar",
                     VEVO_KERNEL(MakeVectorOrScalarOfStrFromScalar));
  registry.AddKernel("velocane.make_vector_or_scalar_of_str.from_vector",
                     VEVO_KERNEL(MakeVectorOrScalarOfStrFromVector));
}

}  // namespace velocane
