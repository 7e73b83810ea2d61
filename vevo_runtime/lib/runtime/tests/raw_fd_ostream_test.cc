/*
 * Tests an output stream over a file descriptor: its position, recorded errors, and which
 * descriptors it closes. Streams mostly live in an inner block, so that their destructor has
 * flushed and closed before the file or descriptor is inspected.
 */
#include "vevo_runtime/lib/runtime/support/raw_fd_ostream.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"

namespace vevo {
namespace {

// mkstemp replaces the X characters in place, so the name must be a writable array. It also
// creates the file, which the caller has to remove.
std::string TempPath() {
  char name[] = "/tmp/vevo_fd_XXXXXX";
  const int fd = mkstemp(name);
  close(fd);
  return name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RawFdOstream, WritesSeeksAndPwrites) {
  const std::string path = TempPath();
  {
    std::error_code ec;
    raw_fd_ostream os(path, ec, llvm::sys::fs::OF_None);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(os.supports_seeking());
    os << "hello, " << 42 << '\n';
    EXPECT_EQ(os.tell(), 10u);
    // pwrite leaves the position at 10. The later seek to 5 makes the "!" replace the comma, so
    // the file ends as "Jello! 42" and a newline.
    os.pwrite("J", 1, 0);
    EXPECT_EQ(os.tell(), 10u);
    EXPECT_EQ(os.seek(5), 5u);
    os << "!";
    EXPECT_FALSE(os.has_error());
  }
  EXPECT_EQ(ReadFile(path), "Jello! 42\n");
  std::remove(path.c_str());
}

TEST(RawFdOstream, FailedOpenLeavesAStreamWithoutDescriptor) {
  std::error_code ec;
  raw_fd_ostream os("/nonexistent-dir/x/y.txt", ec, llvm::sys::fs::OF_None);
  EXPECT_TRUE(ec);
  EXPECT_EQ(os.file_descriptor(), -1);
  EXPECT_EQ(os.error(), ec);
  os << "lost";  // recorded, never thrown
  os.flush();
  EXPECT_TRUE(os.has_error());
}

TEST(RawFdOstream, StandardDescriptorsAreNeverClosed) {
  { raw_fd_ostream os(STDERR_FILENO, /*should_close=*/true); }
  // fcntl returns -1 for a descriptor that is not open, so any other answer proves that
  // should_close was not acted on.
  EXPECT_NE(fcntl(STDERR_FILENO, F_GETFD), -1);
  { raw_fd_ostream os(STDOUT_FILENO, /*should_close=*/true); }
  EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
}

TEST(RawFdOstream, OwnedDescriptorIsClosed) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  { raw_fd_ostream os(fds[1], /*should_close=*/true); }
  EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
  close(fds[0]);
}

TEST(RawFdOstream, WriteToAClosedPipeRecordsTheError) {
  struct sigaction ignore = {}, previous = {};
  // By default SIGPIPE would end the test process. When it is ignored, the write fails with EPIPE,
  // which the stream can record. The previous handler is restored at the end.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  {
    // Unbuffered, so the write reaches the pipe at once and its error is already there on the next
    // line.
    raw_fd_ostream os(fds[1], /*should_close=*/true, /*unbuffered=*/true);
    EXPECT_FALSE(os.supports_seeking());
    os << "nobody reads this";
    EXPECT_EQ(os.error(), std::error_code(EPIPE, std::generic_category()));
    os.clear_error();
    os.close();
    EXPECT_EQ(os.file_descriptor(), -1);
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST(RawFdOstream, DashIsStandardOutput) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  char dir[] = "/tmp/vevo_dash_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // Moving to a new, empty directory means that a file named "-" could only have come from this
  // stream.
  ASSERT_EQ(chdir(dir), 0);
  {
    std::error_code ec;
    raw_fd_ostream os("-", ec, llvm::sys::fs::OF_None);
    EXPECT_FALSE(ec);
    EXPECT_EQ(os.file_descriptor(), STDOUT_FILENO);
  }
  EXPECT_NE(access("-", F_OK), 0);  // no file was created
  ASSERT_EQ(chdir(cwd), 0);
  rmdir(dir);
  EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1);
  EXPECT_EQ(outs().file_descriptor(), STDOUT_FILENO);
  EXPECT_EQ(errs().file_descriptor(), STDERR_FILENO);
  EXPECT_EQ(&outs(), &outs());
}

}  // namespace
}  // namespace vevo
