// The framework log of `lumo`: one process-wide threshold and one sink.
//
// A `LogMessage` collects the text of one line and, when destroyed, writes it
// with a time, thread and source prefix to the current sink (standard error
// until Python chooses a file). The threshold comes from LUMO_LOG_LEVEL, read
// once per process (default 1); a statement of level n builds its message
// only when the threshold is at least n:
//
//   LUMO_LOG(4) << "execute\n";
//   if (lumo::log::LogMessage::getMinLogLevel() >= 3)
//     lumo::log::LogMessage("lumo/lib/executor", __LINE__, /*numbered=*/true, false) << ir;
//
// Control bytes in the text (other than the line breaks that shape the line)
// are escaped, so text that comes from data can neither break nor forge lines.
// Lines of level 2 or less (errors and warnings) are flushed to the sink at
// once, so that a crash keeps them; the rest are flushed with the sink.
#ifndef LUMO_LIB_LOG_H_
#define LUMO_LIB_LOG_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "llvm/Support/raw_ostream.h"

namespace lumo {
namespace log {

class LogMessage : public llvm::raw_string_ostream {
 public:
  // `file` may be null and is not copied: pass a string literal. `level` is the
  // line's level (1 errors, 2 warnings, 3 notes, 4 trace).
  LogMessage(const char* file, int32_t line, bool numbered = false, bool echo_to_stdout = false,
             int32_t level = 1);
  // Writes the line to the current sink (and to standard output when asked).
  ~LogMessage() override;

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  // The process-wide threshold, computed once by init_min_log_level.
  static int32_t getMinLogLevel();
  // LUMO_LOG_LEVEL read as by atoi (clamped to 32 bits), 1 when unset; also
  // makes standard output unit-buffered.
  static int32_t init_min_log_level();

 private:
  std::string text_;  // the stream writes straight into it
  const char* file_;
  int32_t line_;
  bool numbered_;
  bool echo_to_stdout_;
  int32_t level_;
};

// Makes `os` the sink; the caller keeps it alive while it is the sink.
void SetStreamSink(std::ostream& os);

// Opens `path` for writing, replacing its contents, and makes it the sink.
// When the file cannot be opened, the current sink stays, one warning goes to
// standard error, and the error (message prefixed "IOError: ") is returned. A
// path with a NUL byte is refused with "ValueError: embedded null byte".
absl::Status SetFileSink(const std::string& path);

// Writes `text` unchanged to the current sink: no prefix, no line break, no
// threshold test.
void WriteLog(std::string_view text);

namespace internal {

// The line a message produces: "<local time>.<us>: <tid> <file>:<line>]"
// followed by " <text>" or, when numbered, "\n" and "%4d| <piece>\n" for each
// piece of the text split at line breaks.
std::string FormatLine(const char* file, int32_t line, bool numbered, std::string_view text);

}  // namespace internal
}  // namespace log
}  // namespace lumo

// A plain line of `level` naming `file` as its source, built only when the threshold is at
// least `level`.
#define LUMO_LOG_AT(file, level)                             \
  if (::lumo::log::LogMessage::getMinLogLevel() < (level)) { \
  } else                                                     \
    ::lumo::log::LogMessage((file), __LINE__, false, false, (level))

// A plain line of `level` from this source file.
#define LUMO_LOG(level) LUMO_LOG_AT(__FILE__, level)

#endif  // LUMO_LIB_LOG_H_
