// The kernel library's own log line: text collected in a string stream and written to
// standard error, prefixed with time, thread and source location, when the object dies.
//
// Callers test the threshold before they build a line, so a disabled line costs one
// comparison; ZUNA_LOG does exactly that:
//
//   ZUNA_LOG(4) << "zuna::CallFunction: Fallback to arrow: " << name << "\n";
//
// The threshold comes from ZUNA_LOG_LEVEL, read once per process (default 1). A line of
// level L is written when the threshold is at least L: 2 for warnings, 4 for progress,
// parameter, fallback and trace lines.
#pragma once

#include <sstream>
#include <string_view>

namespace zuna {

class LogMessage : public std::basic_ostringstream<char> {
 public:
  // `fname` is not copied: pass a string literal.
  LogMessage(const char* fname, int line) : fname_(fname), line_(line) {}
  ~LogMessage() override;

  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  // The process-wide threshold, computed on first use and fixed afterwards.
  static int getMinLogLevel();
  // ZUNA_LOG_LEVEL as a leading decimal integer (atoi rules, clamped to int); 1 if unset.
  static int init_min_log_level();

 private:
  const char* fname_;
  int line_;
};

namespace internal {

// The part of a source path from "zuna/src/zuna/" on, or the whole path; evaluated at
// compile time, the result points into the literal.
constexpr const char* LogSourcePath(const char* path) {
  constexpr std::string_view kRoot = "zuna/src/zuna/";
  std::string_view p(path);
  auto pos = p.rfind(kRoot);
  return pos == std::string_view::npos ? path : path + pos;
}

// The source a line names: a file in a sub-folder of the library is named as if it stood at
// the library's root ("zuna/src/zuna/groupby/groupby.cc" as "zuna/src/zuna/groupby.cc"), so
// the folders can change without changing what the log says.
std::string LogSourceName(std::string_view path);

// The text of a line as written: control bytes other than a final line feed are escaped,
// so text that comes from data can neither break nor forge log lines.
std::string EscapeLogText(std::string_view text);

}  // namespace internal
}  // namespace zuna

#define ZUNA_LOG(level)                                   \
  if (::zuna::LogMessage::getMinLogLevel() < (level)) {   \
  } else                                                  \
    ::zuna::LogMessage(::zuna::internal::LogSourcePath(__FILE__), __LINE__)
