/*
 * Computes integer constants, arithmetic, comparisons and 64-bit casts, prints integers, and
 * registers all of it under the vevo kernel names. The functions are stateless templates over the
 * payload type, and the registration at the end picks the widths. Arithmetic goes through unsigned
 * types so that overflow has a defined result, and division reuses the wrapping subtraction for
 * its one overflowing case. The print kernels share one helper that leaves no text behind in the
 * stream's buffer.
 */
#include "vevo_runtime/lib/runtime/kernels/integer_kernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "llvm/Support/Error.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"
#include "vevo_runtime/lib/runtime/support/raw_fd_ostream.h"
#include "vevo_runtime/lib/runtime/support/tuple_error_info.h"

namespace vevo {
namespace {

[[maybe_unused]] const uint16_t kIntegerPayloadTypeIds[] = {
    runa::internal::ConcreteAsyncValue<runa::DummyValueForErrorAsyncValue>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<runa::Chain>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<int32_t>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<int64_t>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<uint32_t>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<uint64_t>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<bool>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<float>::concrete_type_id_,
    runa::internal::ConcreteAsyncValue<double>::concrete_type_id_,
};

template <typename T>
T VEVOIntegerConstant(Attribute<T> value) {
  return *value;
}

// Two's complement arithmetic that wraps on overflow.
template <typename T>
using Unsigned = std::make_unsigned_t<T>;

// Signed overflow is undefined in C++, while unsigned sums wrap modulo 2^N; converting back keeps
// the bits. For int32_t, 2147483647 + 1 becomes 2147483648 unsigned and returns as -2147483648.
template <typename T>
T VEVOAdd(T a, T b) {
  return static_cast<T>(static_cast<Unsigned<T>>(a) + static_cast<Unsigned<T>>(b));
}

template <typename T>
T VEVOMinus(T a, T b) {
  return static_cast<T>(static_cast<Unsigned<T>>(a) - static_cast<Unsigned<T>>(b));
}

// Keeps the low bits of the product: for int32_t, 65536 * 65536 is 2^32 and gives 0.
template <typename T>
T VEVOMul(T a, T b) {
  return static_cast<T>(static_cast<Unsigned<T>>(a) * static_cast<Unsigned<T>>(b));
}

template <typename T>
bool VEVOEqual(T a, T b) {
  return a == b;
}

template <typename T>
bool VEVOLessEqual(T a, T b) {
  return a <= b;
}

// The quotient truncated toward zero and the remainder with the sign of a;
// the minimum value divided by -1 gives the minimum value and 0.
template <typename T>
llvm::Expected<std::pair<T, T>> VEVODiv(T a, T b) {
  // Must precede the division, which is undefined for a zero divisor; the caller gets an error
  // instead of a pair.
  if (b == 0) return llvm::make_error<TupleErrorInfo>("Divide by zero");
  // The minimum value has no positive counterpart, so a / -1 would overflow. Wrapping 0 - a covers
  // it, and for other values it is the plain negation: 7 gives -7 with remainder 0.
  if (b == -1) return std::pair<T, T>(VEVOMinus<T>(0, a), 0);
  // For example, -7 and 2 give -3 and -1, and quotient * b + remainder is a again.
  return std::pair<T, T>(a / b, a % b);
}

// Writes one line and flushes it, so that it keeps its place among the lines
// of the stdio print kernels.
template <typename T>
runa::Chain PrintLine(const char* prefix, T value) {
  raw_fd_ostream& os = outs();
  os << prefix << value << "\n";
  if (os.GetNumBytesInBuffer() != 0) os.flush();
  return {};
}

// Takes a reference and copies the raw byte, because loading a bool whose byte is neither 0 nor 1
// is undefined. A byte of 2 therefore prints as 1. The int literals make the stream write a digit.
runa::Chain VEVOPrintI1(const bool& a) {
  uint8_t byte;
  std::memcpy(&byte, &a, 1);
  return PrintLine("int1 = ", byte != 0 ? 1 : 0);
}

runa::Chain VEVOPrintI32(int32_t a) { return PrintLine("int32 = ", a); }

runa::Chain VEVOPrintI64(int64_t a) { return PrintLine("int64 = ", a); }

// Integer to floating point rounds to the nearest value, ties to even;
// floating point to integer truncates toward zero, saturates at the ends of
// the range and gives 0 for NaN.
template <typename Source, typename Target>
Target VEVOCast(Source value) {
  if constexpr (std::is_floating_point_v<Source> && std::is_integral_v<Target>) {
    // NaN fails both range tests below and would reach the cast, where its conversion is
    // undefined.
    if (std::isnan(value)) return 0;
    // -2^63 and 2^63 are exact in every floating-point type.
    constexpr Source kLow = static_cast<Source>(std::numeric_limits<Target>::min());
    // Negating the minimum gives exactly 2^63, the first value out of range. The maximum, 2^63 -
    // 1, is not representable in float or double, so it can't serve as the bound.
    constexpr Source kHigh = -kLow;
    if (value <= kLow) return std::numeric_limits<Target>::min();
    if (value >= kHigh) return std::numeric_limits<Target>::max();
    // Only values strictly between the bounds arrive here, so the truncated result fits: 2.9 gives
    // 2 and -2.9 gives -2.
    return static_cast<Target>(value);
  } else {
    // A float holds 24 significant bits, so 16777217 lies halfway between two floats and becomes
    // 16777216.
    return static_cast<Target>(value);
  }
}

}  // namespace

void RegisterIntegerKernels(KernelRegistry* registry) {
  registry->AddKernel("vevo.constant.i32", VEVO_KERNEL(VEVOIntegerConstant<int32_t>));
  registry->AddKernel("vevo.constant.i64", VEVO_KERNEL(VEVOIntegerConstant<int64_t>));
  registry->AddKernel("vevo.constant.ui32", VEVO_KERNEL(VEVOIntegerConstant<uint32_t>));
  registry->AddKernel("vevo.constant.ui64", VEVO_KERNEL(VEVOIntegerConstant<uint64_t>));
  registry->AddKernel("vevo.add.i32", VEVO_KERNEL(VEVOAdd<int32_t>));
  registry->AddKernel("vevo.add.i64", VEVO_KERNEL(VEVOAdd<int64_t>));
  registry->AddKernel("vevo.minus.i32", VEVO_KERNEL(VEVOMinus<int32_t>));
  registry->AddKernel("vevo.minus.i64", VEVO_KERNEL(VEVOMinus<int64_t>));
  registry->AddKernel("vevo.equal.i32", VEVO_KERNEL(VEVOEqual<int32_t>));
  registry->AddKernel("vevo.equal.i64", VEVO_KERNEL(VEVOEqual<int64_t>));
  registry->AddKernel("vevo.lessequal.i32", VEVO_KERNEL(VEVOLessEqual<int32_t>));
  registry->AddKernel("vevo.lessequal.i64", VEVO_KERNEL(VEVOLessEqual<int64_t>));
  registry->AddKernel("vevo.div.i32", VEVO_KERNEL(VEVODiv<int32_t>));
  registry->AddKernel("vevo.div.i64", VEVO_KERNEL(VEVODiv<int64_t>));
  registry->AddKernel("vevo.mul.i32", VEVO_KERNEL(VEVOMul<int32_t>));
  registry->AddKernel("vevo.mul.i64", VEVO_KERNEL(VEVOMul<int64_t>));
  registry->AddKernel("vevo.print.i1", VEVO_KERNEL(VEVOPrintI1));
  registry->AddKernel("vevo.print.i32", VEVO_KERNEL(VEVOPrintI32));
  registry->AddKernel("vevo.print.i64", VEVO_KERNEL(VEVOPrintI64));
  // The template arguments follow the order in the name, source first and target second; swapping
  // them would still compile.
  registry->AddKernel("vevo.cast.i64_to_f32", VEVO_KERNEL(VEVOCast<int64_t, float>));
  registry->AddKernel("vevo.cast.f32_to_i64", VEVO_KERNEL(VEVOCast<float, int64_t>));
  registry->AddKernel("vevo.cast.i64_to_f64", VEVO_KERNEL(VEVOCast<int64_t, double>));
  registry->AddKernel("vevo.cast.f64_to_i64", VEVO_KERNEL(VEVOCast<double, int64_t>));
}

}  // namespace vevo
