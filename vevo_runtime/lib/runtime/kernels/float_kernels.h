// The floating-point kernels of the vevo vocabulary: constants of the float,
// half, bfloat16 and complex payloads, f32 and f64 arithmetic, and the print
// kernels of those payloads (stdio standard output, flushed after each line).
#ifndef VEVO_RUNTIME_LIB_RUNTIME_KERNELS_FLOAT_KERNELS_H_
#define VEVO_RUNTIME_LIB_RUNTIME_KERNELS_FLOAT_KERNELS_H_

#include <complex>
#include <string>

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/Error.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/support/half.h"
#include "vevo_runtime/lib/runtime/bef/kernel_frame.h"
#include "vevo_runtime/lib/runtime/host/kernel_registry.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"
#include "vevo_runtime/lib/runtime/support/tuple_error_info.h"

namespace vevo {

// The attribute as stored, bit for bit.
template <typename T>
T VEVOConstant(Attribute<T> value) {
  return *value;
}

// Attribute 0 is the imaginary part and attribute 1 the real part: the
// image holds an operation's attributes in name order.
template <typename T>
std::complex<T> VEVOComplexConstant(Attribute<T> imaginary, Attribute<T> real) {
  return std::complex<T>(*real, *imaginary);
}

template <typename T>
T VEVOAdd(Argument<T> a, Argument<T> b) {
  return *a + *b;
}

// b when b < a, otherwise a: a NaN in either position gives a.
template <typename T>
T VEVOMinimum(T a, T b) {
  return b < a ? b : a;
}

// Fails when b compares equal to zero (+0 or -0); a NaN divisor gives NaN.
template <typename T>
llvm::Expected<T> VEVODiv(T a, T b) {
  if (b == T(0)) return llvm::make_error<TupleErrorInfo>("Divide by zero");
  return a / b;
}

template <typename T>
T VEVOMultiply(T a, T b) {
  return a * b;
}

// "f16 = <the 16 raw bits as an unsigned integer>".
runa::Chain VEVOPrintF16(Argument<fp16> a, AsyncKernelFrame* frame);
// "f32 = %f" of the value widened to double.
runa::Chain VEVOPrintF32(Argument<float> a, AsyncKernelFrame* frame);
// "f64 = %f".
runa::Chain VEVOPrintF64(Argument<double> a, AsyncKernelFrame* frame);
// "complex64 = %f+%fi" of the real and the imaginary part.
runa::Chain VEVOPrintC64(Argument<std::complex<float>> a, AsyncKernelFrame* frame);
// "complex128 = %f+%fi".
runa::Chain VEVOPrintC128(Argument<std::complex<double>> a, AsyncKernelFrame* frame);

// "vevo.constant.", "vevo.add.", "vevo.minimum.", "vevo.div." and
// "vevo.multiply." followed by `suffix`, for the payload T.
template <typename T>
void RegisterFloatKernelsForType(KernelRegistry* registry, const std::string& suffix) {
  registry->AddKernel("vevo.constant." + suffix, VEVO_KERNEL(VEVOConstant<T>));
  registry->AddKernel("vevo.add." + suffix, VEVO_KERNEL(VEVOAdd<T>));
  registry->AddKernel("vevo.minimum." + suffix, VEVO_KERNEL(VEVOMinimum<T>));
  registry->AddKernel("vevo.div." + suffix, VEVO_KERNEL(VEVODiv<T>));
  registry->AddKernel("vevo.multiply." + suffix, VEVO_KERNEL(VEVOMultiply<T>));
}

// The five print kernels, the four 16-bit and complex constants, then the
// f32 and f64 kernels.
void RegisterFloatKernels(KernelRegistry* registry);

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_KERNELS_FLOAT_KERNELS_H_
