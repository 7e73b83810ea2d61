#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velocane::python {

// The Python version the module is built for, "major.minor".
inline constexpr std::string_view kCompiledPythonVersion = "3.13";

// Checks the running interpreter's version text against `compiled` ("major.minor"). The text must
// begin with `compiled` and the next character must not be a decimal digit, so "3.13.1" passes and
// "3.130" does not. Returns the ImportError message on a mismatch.
std::optional<std::string> CheckInterpreterVersion(std::string_view compiled,
                                                   std::string_view running);

}  // namespace velocane::python
