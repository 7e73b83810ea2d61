/*
 * Provides the i1 constant and the logical and, and registers both under their kernel names. Truth
 * is decided by the payload byte being non-zero.
 */
#include "vevo_runtime/lib/runtime/kernels/boolean_kernels.h"

#include <cstdint>
#include <cstring>

#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"

namespace vevo {
namespace {

[[maybe_unused]] const uint16_t kBooleanPayloadTypeIds[] = {
    runa::internal::ConcreteAsyncValue<runa::DummyValueForErrorAsyncValue>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<runa::Chain>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<bool>::concrete_type_id_,
};

// Any non-zero byte reads as true.
bool ByteIsTrue(const bool& value) {
  uint8_t byte;
  // Copied as a byte because reading a bool whose byte is neither 0 nor 1 is undefined.
  std::memcpy(&byte, &value, 1);
  return byte != 0;
}

bool VEVOConstantI1(Attribute<int8_t> value) { return *value != 0; }

// Each side is reduced to true or false first: bytes 1 and 2 give true, where a bitwise and of
// them would give 0.
bool VEVOAnd(const bool& a, const bool& b) { return ByteIsTrue(a) && ByteIsTrue(b); }

}  // namespace

void RegisterBooleanKernels(KernelRegistry* registry) {
  registry->AddKernel("vevo.constant.i1", VEVO_KERNEL(VEVOConstantI1));
  registry->AddKernel("vevo.and.i1", VEVO_KERNEL(VEVOAnd));
}

}  // namespace vevo
