#include "zuna/src/zuna/common/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include <arrow/util/float16.h>

namespace zuna {
namespace {

// `scientific` is the shortest round-trip text in scientific form: [-]d[.ddd]e(+|-)xx.
// `positional` says which notation to write; null: positional for a decimal exponent in
// [-4, 16).
std::string FromScientific(const std::string& scientific, const bool* positional) {
  const size_t e = scientific.find('e');
  const bool negative = scientific[0] == '-';
  std::string digits;
  for (size_t i = negative ? 1 : 0; i < e; ++i) {
    if (scientific[i] != '.') digits += scientific[i];
  }
  const int exponent = std::atoi(scientific.c_str() + e + 1);
  std::string out = negative ? "-" : "";
  if (positional != nullptr ? *positional : (exponent >= -4 && exponent < 16)) {
    if (exponent < 0) {
      out += "0." + std::string(-exponent - 1, '0') + digits;
    } else if (static_cast<int>(digits.size()) <= exponent + 1) {
      out += digits + std::string(exponent + 1 - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  out += exponent < 0 ? "e-" : "e+";
  const int magnitude = std::abs(exponent);
  if (magnitude < 10) out += "0";
  out += std::to_string(magnitude);
  return out;
}

template <typename T>
std::string Repr(T value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value,
                                    std::chars_format::scientific);
  if constexpr (std::is_same_v<T, float>) {
    // NumPy writes a float32 positionally from 1e-4 up to (not including) 1e6, judged on the
    // value itself: float32(0.0001) lies just below 1e-4.
    const double magnitude = std::fabs(static_cast<double>(value));
    const bool positional = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e6);
    return FromScientific(std::string(buffer, result.ptr), &positional);
  } else {
    return FromScientific(std::string(buffer, result.ptr), nullptr);
  }
}

}  // namespace

std::string FloatRepr(double value) { return Repr(value); }
std::string FloatRepr(float value) { return Repr(value); }

std::string HalfFloatRepr(uint16_t bits) {
  using arrow::util::Float16;
  const double value = Float16::FromBits(bits).ToDouble();
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The fewest significant digits that read back to the same half (five always do).
  char buffer[32];
  for (int digits = 1; digits <= 5; ++digits) {
    std::snprintf(buffer, sizeof(buffer), "%.*e", digits - 1, value);
    if (Float16::FromDouble(std::strtod(buffer, nullptr)).bits() == bits) break;
  }
  const double magnitude = std::fabs(value);
  const bool positional = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e3);
  return FromScientific(buffer, &positional);
}

}  // namespace zuna
