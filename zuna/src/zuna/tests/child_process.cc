/*
 * Starts the running test binary again as a child limited to one gtest filter, and returns its
 * exit code and captured output. SetSelfPath must run before RunSelf, which takes the binary's
 * path from it. RunSelf marks the child's environment, and IsChild looks for that mark, so one
 * test body can act as parent or child.
 */
#include "zuna/src/zuna/tests/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace zuna::testing {
namespace {

std::string& SelfPath() {
  static std::string path;
  return path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// mkstemp fills in the X's in place and creates the file, which is why RunSelf can open it without
// O_CREAT.
std::string TempFile() {
  std::string name = ::testing::TempDir() + "zuna_child_XXXXXX";
  int fd = mkstemp(name.data());
  if (fd >= 0) close(fd);
  return name;
}

// The '=' check keeps GTEST_OUTPUT from matching a longer name that starts with it.
bool IsKey(const char* entry, const std::string& key) {
  return std::strncmp(entry, key.c_str(), key.size()) == 0 && entry[key.size()] == '=';
}

}  // namespace

void SetSelfPath(const char* argv0) {
  const char* binary = std::getenv("VELOCANE_TEST_BINARY");
  SelfPath() = (binary != nullptr && *binary != '\0') ? binary : argv0;
}

bool IsChild() { return std::getenv(kChildMarker) != nullptr; }

ChildOutput RunSelf(const std::string& filter, const std::vector<EnvChange>& env) {
  std::vector<EnvChange> changes = env;
  changes.emplace_back(kChildMarker, "1");
  // The child runs exactly the filtered test: no sharding, no report files.
  for (const char* key : {"GTEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS", "GTEST_OUTPUT",
                          "GTEST_FILTER"}) {
    changes.emplace_back(key, std::nullopt);
  }

  // Inherited entries named in `changes` are dropped first, then those with a value are added
  // back, so nullopt means unset.
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const auto& change : changes) replaced = replaced || IsKey(*e, change.first);
    if (!replaced) entries.emplace_back(*e);
  }
  for (const auto& [key, value] : changes) {
    if (value) entries.push_back(key + "=" + *value);
  }
  // These pointers refer into `entries`, which must not change until the spawn.
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string binary = SelfPath();
  std::string filter_arg = "--gtest_filter=" + filter;
  std::vector<char*> argv = {binary.data(), filter_arg.data(), nullptr};

  const std::string out_path = TempFile();
  const std::string err_path = TempFile();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Files, unlike pipes, cannot fill up and block the child while the parent sits in waitpid.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(),
                                   O_WRONLY | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(),
                                   O_WRONLY | O_TRUNC, 0600);

  ChildOutput result;
  pid_t pid = -1;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    // A child killed by a signal leaves `exit_code` at its initial value.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
      result.exit_code = WEXITSTATUS(status);
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return result;
}

}  // namespace zuna::testing
