/*
 * Forks, runs the test binary again with a gtest filter and a changed environment, and collects
 * its exit code and both output streams. The streams go to temporary files rather than pipes, so
 * the parent can wait first and read afterwards without a full pipe blocking the child.
 * SetSelfPath has to be called before RunSelf unless the environment names the binary.
 */
#include "runa/platform/tests/child_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace runa::testing {
namespace {

std::string& SelfPath() {
  static std::string path;
  return path;
}

std::string ReadAndRemove(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path.c_str());
  return text.str();
}

int MakeTempFile(std::string* path) {
  char name[] = "/tmp/runa_child_XXXXXX";
  const int fd = mkstemp(name);
  *path = name;
  return fd;
}

}  // namespace

void SetSelfPath(const char* argv0) { SelfPath() = argv0 == nullptr ? "" : argv0; }

bool IsChild() { return std::getenv(kChildMarker) != nullptr; }

ChildOutput RunSelf(const std::string& filter, const std::vector<EnvChange>& env) {
  ChildOutput result;
  const char* binary = std::getenv("VELOCANE_TEST_BINARY");
  const std::string self = binary != nullptr && *binary != '\0' ? binary : SelfPath();
  std::string out_path, err_path;
  const int out_fd = MakeTempFile(&out_path);
  const int err_fd = MakeTempFile(&err_path);
  if (out_fd < 0 || err_fd < 0) return result;

  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    setenv(kChildMarker, "1", 1);
    for (const auto& [name, value] : env) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    const std::string filter_arg = "--gtest_filter=" + filter;
    execl(self.c_str(), self.c_str(), filter_arg.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves out the exit handlers and stdio buffers
    // inherited from the parent.
    _exit(127);
  }
  close(out_fd);
  close(err_fd);
  int status = 0;
  // A failed fork, a failed wait or a death by signal leaves exit_code at -1, while the captured
  // text is still read.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  }
  result.out = ReadAndRemove(out_path);
  result.err = ReadAndRemove(err_path);
  return result;
}

}  // namespace runa::testing
