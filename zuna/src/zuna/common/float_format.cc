#include "zuna/src/zuna/common/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace zuna {
namespace {

// `scientific` is the shortest round-trip text in scientific form: [-]d[.ddd]e(+|-)xx.
std::string FromScientific(const std::string& scientific) {
  const size_t e = scientific.find('e');
  const bool negative = scientific[0] == '-';
  std::string digits;
  for (size_t i = negative ? 1 : 0; i < e; ++i) {
    if (scientific[i] != '.') digits += scientific[i];
  }
  const int exponent = std::atoi(scientific.c_str() + e + 1);
  std::string out = negative ? "-" : "";
  if (exponent >= -4 && exponent < 16) {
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
  return FromScientific(std::string(buffer, result.ptr));
}

}  // namespace

std::string FloatRepr(double value) { return Repr(value); }
std::string FloatRepr(float value) { return Repr(value); }

}  // namespace zuna
