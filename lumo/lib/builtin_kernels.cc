/*
 * Fills a kernel registry for `lumo` programs: the vevo kernel groups go in first, then the value
 * kernels defined here. Each value kernel is a plain function from one attribute to its value, and
 * VEVO_KERNEL adapts it to what AddKernel takes. An image is resolved against the registry when it
 * is opened, so registration has to come before that.
 */
#include "lumo/lib/builtin_kernels.h"

#include <cstdint>
#include <string>

#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"
#include "vevo_runtime/lib/runtime/kernels/boolean_kernels.h"
#include "vevo_runtime/lib/runtime/kernels/control_flow_kernels.h"
#include "vevo_runtime/lib/runtime/kernels/float_kernels.h"
#include "vevo_runtime/lib/runtime/kernels/integer_kernels.h"

namespace lumo {
namespace {

// Naming each id instantiates that static member for the payload type in this unit. The array
// itself is not read, hence the attribute.
[[maybe_unused]] const uint16_t kPayloadTypeIds[] = {
    runa::internal::ConcreteAsyncValue<runa::DummyValueForErrorAsyncValue>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<runa::Chain>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<std::string>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<float>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<double>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<bool>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<int32_t>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<int64_t>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<uint32_t>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<uint64_t>::concrete_type_id_,
};

// The bytes of the string attribute, embedded NUL bytes included.
std::string get_string(vevo::StringAttribute value) { return value.str(); }

template <typename T>
T Constant(vevo::Attribute<T> value) {
  return *value;
}

// Not an instance of Constant, because the attribute is a byte and the result a bool: 0 gives
// false, any other byte, such as 2, gives true.
bool ConstantI1(vevo::Attribute<int8_t> value) { return *value != 0; }

}  // namespace

void RegisterLumoBuiltinKernels(vevo::KernelRegistry& registry) {
  vevo::RegisterBooleanKernels(&registry);
  vevo::RegisterControlFlowKernels(&registry);
  vevo::RegisterFloatKernels(&registry);
  vevo::RegisterIntegerKernels(&registry);
  registry.AddKernel("lumo.get_string", VEVO_KERNEL(get_string));
  // T fixes both the attribute type read and the payload type returned, so it has to agree with
  // the suffix of the name.
  registry.AddKernel("lumo.constant.f32", VEVO_KERNEL(Constant<float>));
  registry.AddKernel("lumo.constant.f64", VEVO_KERNEL(Constant<double>));
  registry.AddKernel("lumo.constant.i1", VEVO_KERNEL(ConstantI1));
  registry.AddKernel("lumo.constant.i32", VEVO_KERNEL(Constant<int32_t>));
  registry.AddKernel("lumo.constant.i64", VEVO_KERNEL(Constant<int64_t>));
  registry.AddKernel("lumo.constant.ui32", VEVO_KERNEL(Constant<uint32_t>));
  registry.AddKernel("lumo.constant.ui64", VEVO_KERNEL(Constant<uint64_t>));
}

}  // namespace lumo
