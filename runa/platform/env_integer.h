// Integer settings read from the environment (header-only, so libraries that do not link the
// platform layer can use it).
#ifndef RUNA_PLATFORM_ENV_INTEGER_H_
#define RUNA_PLATFORM_ENV_INTEGER_H_

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace runa::internal {

// An environment value as a decimal integer: the leading number after blanks, 0 when the text
// does not start with one; out-of-range values saturate.
inline int64_t ParseEnvInteger(const char* value) {
  if (value == nullptr) return 0;
  return std::strtoll(value, nullptr, 10);
}

// `ParseEnvInteger` saturated to the range of int.
inline int ParseEnvInt(const char* value) {
  return static_cast<int>(std::clamp<int64_t>(ParseEnvInteger(value), INT_MIN, INT_MAX));
}

// The variable `name` as by `ParseEnvInt`; `unset` when it is not set.
inline int ReadEnvInt(const char* name, int unset) {
  const char* value = std::getenv(name);
  return value == nullptr ? unset : ParseEnvInt(value);
}

}  // namespace runa::internal

#endif  // RUNA_PLATFORM_ENV_INTEGER_H_
