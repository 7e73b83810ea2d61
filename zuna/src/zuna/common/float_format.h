// Floats as Python and NumPy write them: the shortest digits that read back to the same value,
// in positional notation with at least one fractional digit ("1.0", "0.0001", "100000.0") when
// the decimal exponent lies in [-4, 16), otherwise in scientific notation with a signed
// exponent of at least two digits ("1e+16", "1.5e-05"); "nan", "inf" and "-inf" otherwise.
#pragma once

#include <cstdint>
#include <string>

namespace zuna {

std::string FloatRepr(double value);
// The shortest digits of the float32 value (NumPy's str of a float32): positional for
// magnitudes in [1e-4, 1e6) and zero, scientific otherwise ("1e+06", "1e-04").
std::string FloatRepr(float value);
// The shortest digits of the half float of these bits (NumPy's str of a float16): positional for
// magnitudes in [1e-4, 1e3) and zero, scientific otherwise ("1e+03", "6.55e+04").
std::string HalfFloatRepr(uint16_t bits);

}  // namespace zuna
