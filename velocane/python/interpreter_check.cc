/*
 * Compares two version texts as plain prefixes and returns nothing on a match, or a finished error
 * message.
 */
#include "velocane/python/interpreter_check.h"

namespace velocane::python {

std::optional<std::string> CheckInterpreterVersion(std::string_view compiled,
                                                   std::string_view running) {
  const bool prefix_matches = running.substr(0, compiled.size()) == compiled;
  // The size test runs first, so a text equal to `compiled` is not indexed past its end.
  const bool next_is_digit =
      running.size() > compiled.size() && running[compiled.size()] >= '0' &&
      running[compiled.size()] <= '9';
  if (prefix_matches && !next_is_digit) return std::nullopt;
  return "Python version mismatch: module was compiled for Python " + std::string(compiled) +
         ", but the interpreter version is incompatible: " + std::string(running) + ".";
}

}  // namespace velocane::python
