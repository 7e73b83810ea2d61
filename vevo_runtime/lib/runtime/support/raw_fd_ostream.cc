/*
 * Turns a file name or an open descriptor into an LLVM output stream and sends its bytes out with
 * write(2). Bytes gather in the base class's buffer, a flush hands them to `write_impl`, and
 * `pos_` follows the offset so that `tell` works. The constructors that take a name end in the one
 * that takes a descriptor, which settles whether to close it. Failures land in `error_`, where a
 * later one replaces an earlier one.
 */
#include "vevo_runtime/lib/runtime/support/raw_fd_ostream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "llvm/Support/Process.h"

namespace vevo {

int getFD(llvm::StringRef filename, std::error_code& ec, llvm::sys::fs::CreationDisposition disp,
          llvm::sys::fs::FileAccess access, llvm::sys::fs::OpenFlags flags) {
  if (filename == "-") {
    ec = std::error_code();
    // Binary mode is the only mode on this platform: nothing to switch.
    return STDOUT_FILENO;
  }
  int fd = -1;
  ec = llvm::sys::fs::openFile(filename, fd, disp, access | llvm::sys::fs::FA_Write, flags, 0666);
  if (ec) return -1;
  return fd;
}

raw_fd_ostream::raw_fd_ostream(llvm::StringRef filename, std::error_code& ec, llvm::sys::fs::OpenFlags flags)
    : raw_fd_ostream(filename, ec, llvm::sys::fs::CD_CreateAlways, llvm::sys::fs::FA_Write, flags) {}

raw_fd_ostream::raw_fd_ostream(llvm::StringRef filename, std::error_code& ec,
                               llvm::sys::fs::CreationDisposition disp, llvm::sys::fs::FileAccess access,
                               llvm::sys::fs::OpenFlags flags)
    : raw_fd_ostream(getFD(filename, ec, disp, access, flags), /*should_close=*/true) {
  // After a failed open `fd_` is -1 and the delegated constructor was told no reason, so the cause
  // is stored here.
  if (ec) error_ = ec;
}

raw_fd_ostream::raw_fd_ostream(int fd, bool should_close, bool unbuffered)
    : llvm::raw_pwrite_stream(unbuffered), fd_(fd), should_close_(should_close) {
  // Never close a missing descriptor or a standard one.
  if (fd_ < 0 || fd_ <= STDERR_FILENO) should_close_ = false;
  if (fd_ >= 0) {
    // Doubles as the seek probe: a pipe fails it and counts from 0, while a file already at offset
    // 100 starts `tell` at 100.
    const off_t offset = ::lseek(fd_, 0, SEEK_CUR);
    supports_seeking_ = offset != static_cast<off_t>(-1);
    pos_ = supports_seeking_ ? static_cast<uint64_t>(offset) : 0;
  }
}

raw_fd_ostream::~raw_fd_ostream() {
  // Flushed always, so the base class never sees buffered bytes (after
  // `close` they only record an error).
  flush();
  if (fd_ >= 0 && should_close_) {
    if (std::error_code ec = llvm::sys::Process::SafelyCloseFileDescriptor(fd_)) error_detected(ec);
  }
  // A recorded error is not reported.
}

void raw_fd_ostream::write_impl(const char* ptr, size_t size) {
  pos_ += size;
  if (fd_ < 0) {
    error_detected(std::make_error_code(std::errc::bad_file_descriptor));
    return;
  }
  while (size > 0) {
    // write(2) may take fewer bytes than asked, so the loop goes on with the rest: if 4 of 10 are
    // taken, 6 remain.
    const ssize_t written = ::write(fd_, ptr, std::min(size, kMaxWriteSize));
    if (written < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      error_detected(std::error_code(errno, std::generic_category()));
      return;
    }
    ptr += written;
    size -= static_cast<size_t>(written);
  }
}

void raw_fd_ostream::pwrite_impl(const char* ptr, size_t size, uint64_t offset) {
  // `tell` includes buffered bytes, so this is where ordinary output resumes. After 10 bytes,
  // writing 4 at offset 2 seeks to 2, ends at 6 and returns to 10.
  const uint64_t position = tell();
  flush();
  seek(offset);
  write(ptr, size);
  flush();
  seek(position);
}

uint64_t raw_fd_ostream::seek(uint64_t offset) {
  flush();
  const off_t result = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  if (result == static_cast<off_t>(-1)) {
    error_detected(std::error_code(errno, std::generic_category()));
    return static_cast<uint64_t>(-1);
  }
  pos_ = static_cast<uint64_t>(result);
  return pos_;
}

void raw_fd_ostream::close() {
  // Keeps the destructor from closing again a descriptor number the system may have reused.
  should_close_ = false;
  flush();
  if (fd_ >= 0) {
    if (std::error_code ec = llvm::sys::Process::SafelyCloseFileDescriptor(fd_)) error_detected(ec);
  }
  fd_ = -1;
}

size_t raw_fd_ostream::preferred_buffer_size() const {
  struct stat status;
  if (fd_ < 0 || ::fstat(fd_, &status) != 0) return 0;
  // Zero makes the base class unbuffered, so terminal output shows at once.
  if (S_ISCHR(status.st_mode) && ::isatty(fd_)) return 0;
  return static_cast<size_t>(status.st_blksize);
}

raw_fd_ostream& outs() {
  static std::error_code ec;
  static raw_fd_ostream stream("-", ec, llvm::sys::fs::OF_None);
  return stream;
}

raw_fd_ostream& errs() {
  static raw_fd_ostream stream(STDERR_FILENO, /*should_close=*/false, /*unbuffered=*/true);
  return stream;
}

}  // namespace vevo
