// The runtime's warning lines: one line to standard error per message.
//
//   VEVO_LOG(WARNING) << "No vevo::TracingSink registered";
//
// The line is "<letter> <local time>.<us> <thread id> <file base name>:<line>] "
// followed by the message (control bytes escaped) and a line feed; a fatal
// message aborts the process once written.
#ifndef RUNA_PLATFORM_LOG_STREAM_H_
#define RUNA_PLATFORM_LOG_STREAM_H_

#include <cstdint>
#include <string>

#include "llvm/Support/raw_ostream.h"

namespace vevo {

enum class Severity : int8_t {
  INFO = 0,
  WARNING = 1,
  ERROR = 2,
  FATAL = 3,
};

namespace internal {

class LogStream : public llvm::raw_ostream {
 public:
  LogStream(const char* fname, int line, Severity severity);
  ~LogStream() override;

  LogStream(const LogStream&) = delete;
  LogStream& operator=(const LogStream&) = delete;

 private:
  void write_impl(const char* ptr, size_t size) override;
  uint64_t current_pos() const override { return pos_; }

  Severity severity_;
  uint64_t pos_ = 0;
  // The whole line, written with one call when the message ends.
  std::string line_;
};

class LogStreamFatal : public LogStream {
 public:
  LogStreamFatal(const char* fname, int line) : LogStream(fname, line, Severity::FATAL) {}
};

}  // namespace internal
}  // namespace vevo

#define VEVO_LOG_SEVERITY_INFO_ ::vevo::internal::LogStream(__FILE__, __LINE__, ::vevo::Severity::INFO)
#define VEVO_LOG_SEVERITY_WARNING_ \
  ::vevo::internal::LogStream(__FILE__, __LINE__, ::vevo::Severity::WARNING)
#define VEVO_LOG_SEVERITY_ERROR_ \
  ::vevo::internal::LogStream(__FILE__, __LINE__, ::vevo::Severity::ERROR)
#define VEVO_LOG_SEVERITY_FATAL_ ::vevo::internal::LogStreamFatal(__FILE__, __LINE__)

// VEVO_LOG(INFO|WARNING|ERROR|FATAL) << ...
#define VEVO_LOG(severity) VEVO_LOG_SEVERITY_##severity##_

#endif  // RUNA_PLATFORM_LOG_STREAM_H_
