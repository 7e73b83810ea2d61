// Re-runs the current test binary in a child process, for tests of values that
// are read once per process (environment thresholds, one-time settings).
#ifndef RUNA_PLATFORM_TESTS_CHILD_PROCESS_H_
#define RUNA_PLATFORM_TESTS_CHILD_PROCESS_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace runa::testing {

// Set in the child's environment; tests meant for the child skip themselves elsewhere.
inline constexpr char kChildMarker[] = "RUNA_TEST_CHILD";

struct ChildOutput {
  int exit_code = -1;  // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// An environment change: a value to set, or nullopt to unset.
using EnvChange = std::pair<std::string, std::optional<std::string>>;

// Remembers argv[0]; VELOCANE_TEST_BINARY, when set, takes precedence.
void SetSelfPath(const char* argv0);

bool IsChild();

// Runs this binary with `--gtest_filter=<filter>`, the marker set and `env`
// applied, and answers its exit code and captured output.
ChildOutput RunSelf(const std::string& filter, const std::vector<EnvChange>& env);

}  // namespace runa::testing

#endif  // RUNA_PLATFORM_TESTS_CHILD_PROCESS_H_
