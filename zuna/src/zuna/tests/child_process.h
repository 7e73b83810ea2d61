// Re-running this test binary in a child process, for tests that need a fresh process
// (the log threshold is read once per process).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuna::testing {

// Set in the child's environment; helper tests skip themselves unless it is set.
inline constexpr char kChildMarker[] = "ZUNA_TEST_CHILD";

struct ChildOutput {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// An environment change: a value to set, or nullopt to unset.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

// Remembers argv[0]; VELOCANE_TEST_BINARY, when set, takes precedence.
void SetSelfPath(const char* argv0);

bool IsChild();

// Runs this binary with `--gtest_filter=<filter>`, the marker set and `env` applied, and
// returns its exit code and captured output.
ChildOutput RunSelf(const std::string& filter, const std::vector<EnvChange>& env);

}  // namespace zuna::testing
