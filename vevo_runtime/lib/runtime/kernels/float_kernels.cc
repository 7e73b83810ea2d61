/*
 * Prints floating-point and complex values on standard output and registers the kernels of those
 * payloads. Each print function writes one line with printf, flushes stdout and only then returns
 * its chain, so work that waits for the chain finds the line already written out. The constants
 * and the arithmetic are header templates, instantiated here by their registration.
 */
#include "vevo_runtime/lib/runtime/kernels/float_kernels.h"

#include <cstdint>
#include <cstdio>

#include "vevo_runtime/lib/runtime/async/async_value.h"

namespace vevo {
namespace {

// Naming each concrete_type_id_ makes this translation unit instantiate that static member for the
// payload, whether or not a kernel below needs it.
[[maybe_unused]] const uint16_t kFloatPayloadTypeIds[] = {
    runa::internal::ConcreteAsyncValue<runa::DummyValueForErrorAsyncValue>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<runa::Chain>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<fp16>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<bf16>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<std::complex<float>>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<std::complex<double>>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<float>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<double>::concrete_type_id_,
};

}  // namespace

// Shows the stored bits, not the number: 1.0, held as 0x3C00, prints as "f16 = 15360".
runa::Chain VEVOPrintF16(Argument<fp16> a, AsyncKernelFrame*) {
  std::printf("f16 = %u\n", static_cast<unsigned>(a->bits));
  std::fflush(stdout);
  return {};
}

runa::Chain VEVOPrintF32(Argument<float> a, AsyncKernelFrame*) {
  std::printf("f32 = %f\n", static_cast<double>(*a));
  std::fflush(stdout);
  return {};
}

runa::Chain VEVOPrintF64(Argument<double> a, AsyncKernelFrame*) {
  std::printf("f64 = %f\n", *a);
  std::fflush(stdout);
  return {};
}

// The plus sign is literal text, so 1-2i prints as "complex64 = 1.000000+-2.000000i".
runa::Chain VEVOPrintC64(Argument<std::complex<float>> a, AsyncKernelFrame*) {
  std::printf("complex64 = %f+%fi\n", static_cast<double>(a->real()), static_cast<double>(a->imag()));
  std::fflush(stdout);
  return {};
}

runa::Chain VEVOPrintC128(Argument<std::complex<double>> a, AsyncKernelFrame*) {
  std::printf("complex128 = %f+%fi\n", a->real(), a->imag());
  std::fflush(stdout);
  return {};
}

void RegisterFloatKernels(KernelRegistry* registry) {
  registry->AddKernel("vevo.print.f16", VEVO_KERNEL(VEVOPrintF16));
  registry->AddKernel("vevo.print.f32", VEVO_KERNEL(VEVOPrintF32));
  registry->AddKernel("vevo.print.f64", VEVO_KERNEL(VEVOPrintF64));
  registry->AddKernel("vevo.print.complex64", VEVO_KERNEL(VEVOPrintC64));
  registry->AddKernel("vevo.print.complex128", VEVO_KERNEL(VEVOPrintC128));
  registry->AddKernel("vevo.constant.f16", VEVO_KERNEL(VEVOConstant<fp16>));
  registry->AddKernel("vevo.constant.bf16", VEVO_KERNEL(VEVOConstant<bf16>));
  registry->AddKernel("vevo.constant.complex64", VEVO_KERNEL(VEVOComplexConstant<float>));
  registry->AddKernel("vevo.constant.complex128", VEVO_KERNEL(VEVOComplexConstant<double>));
  // The helper also adds the constant kernel of its suffix, which is why the constants above stop
  // at the half, bfloat16 and complex payloads.
  RegisterFloatKernelsForType<float>(registry, "f32");
  RegisterFloatKernelsForType<double>(registry, "f64");
}

}  // namespace vevo
