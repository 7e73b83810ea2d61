// The runtime's output stream over an operating-system file descriptor, and
// the process-wide streams on standard output (`outs`) and standard error
// (`errs`). Errors never interrupt the caller: they are recorded in the
// stream's error code and the stream stays usable.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_RAW_FD_OSTREAM_H_
#define VEVO_RUNTIME_LIB_RUNTIME_RAW_FD_OSTREAM_H_

#include <cstddef>
#include <cstdint>
#include <system_error>

#include "llvm/ADT/StringRef.h"
#include "llvm/Support/FileSystem.h"
#include "llvm/Support/raw_ostream.h"

namespace vevo {

class raw_fd_ostream : public llvm::raw_pwrite_stream {
 public:
  // Creates or truncates `filename` for writing; "-" is standard output.
  raw_fd_ostream(llvm::StringRef filename, std::error_code& ec, llvm::sys::fs::OpenFlags flags);
  raw_fd_ostream(llvm::StringRef filename, std::error_code& ec, llvm::sys::fs::CreationDisposition disp,
                 llvm::sys::fs::FileAccess access, llvm::sys::fs::OpenFlags flags);
  // Wraps an open descriptor; descriptors 0, 1 and 2 are never closed.
  raw_fd_ostream(int fd, bool should_close, bool unbuffered = false);
  ~raw_fd_ostream() override;

  // Flushes and closes the descriptor; later writes record an error.
  void close();
  // Flushes and moves the descriptor's offset; the new position or -1.
  uint64_t seek(uint64_t offset);

  std::error_code error() const { return error_; }
  bool has_error() const { return static_cast<bool>(error_); }
  void clear_error() { error_ = std::error_code(); }
  bool supports_seeking() const { return supports_seeking_; }
  int file_descriptor() const { return fd_; }

  // The largest run handed to one write(2) call.
  static constexpr size_t kMaxWriteSize = 2147483647;

 private:
  void write_impl(const char* ptr, size_t size) override;
  void pwrite_impl(const char* ptr, size_t size, uint64_t offset) override;
  uint64_t current_pos() const override { return pos_; }
  size_t preferred_buffer_size() const override;

  void error_detected(std::error_code ec) { error_ = ec; }

  int fd_;
  bool should_close_;
  bool supports_seeking_ = false;
  std::error_code error_;
  uint64_t pos_ = 0;
};

// The descriptor for `filename` ("-" is standard output), or -1 with `ec` set.
int getFD(llvm::StringRef filename, std::error_code& ec, llvm::sys::fs::CreationDisposition disp,
          llvm::sys::fs::FileAccess access, llvm::sys::fs::OpenFlags flags);

// Standard output, buffered; flushed at process exit.
raw_fd_ostream& outs();
// Standard error, unbuffered.
raw_fd_ostream& errs();

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_RAW_FD_OSTREAM_H_
