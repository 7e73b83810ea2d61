// Floats as Python and NumPy write them: the shortest digits that read back to the same value,
// in positional notation with at least one fractional digit ("1.0", "0.0001", "100000.0") when
// the decimal exponent lies in [-4, 16), otherwise in scientific notation with a signed
// exponent of at least two digits ("1e+16", "1.5e-05"); "nan", "inf" and "-inf" otherwise.
#pragma once

#include <string>

namespace zuna {

std::string FloatRepr(double value);
// The shortest digits of the float32 value (NumPy's str of a float32): positional for
// magnitudes in [1e-4, 1e6) and zero, scientific otherwise ("1e+06", "1e-04").
std::string FloatRepr(float value);

}  // namespace zuna
