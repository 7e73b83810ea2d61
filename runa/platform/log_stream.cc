/*
 * Builds one log line in memory and writes it to standard error when the message object is
 * destroyed. The constructor composes the prefix, and what is streamed afterwards reaches
 * write_impl, which escapes it and appends it. The destructor adds the line feed, writes the line
 * in one piece and, for a fatal message, ends the process.
 */
#include "runa/platform/log_stream.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>

#include "runa/platform/env_time.h"
#include "runa/platform/logging.h"

namespace vevo {
namespace internal {

LogStream::LogStream(const char* fname, int line, Severity severity) : severity_(severity) {
  // Bytes reach write_impl at once; the line is buffered here instead.
  SetUnbuffered();

  const uint64_t now_micros = runa::EnvTime::NowMicros();
  const time_t seconds = static_cast<time_t>(now_micros / 1000000);
  struct tm local;
  localtime_r(&seconds, &local);
  char time_text[64];
  if (std::strftime(time_text, sizeof(time_text), "%Y-%m-%d %H:%M:%S", &local) == 0) {
    time_text[0] = '\0';
  }
  char micros[16];
  // Padded to six digits, so 1234 microseconds read as .001234 and not .1234.
  std::snprintf(micros, sizeof(micros), "%06d", static_cast<int>(now_micros % 1000000));

  std::ostringstream thread_id;
  thread_id << std::this_thread::get_id();

  const char* base = fname == nullptr ? "" : fname;
  if (const char* slash = std::strrchr(base, '/')) base = slash + 1;

  const int index = static_cast<int>(severity);
  line_ += index >= 0 && index < 4 ? "IWEF"[index] : '?';
  line_ += ' ';
  line_ += time_text;
  line_ += '.';
  line_ += micros;
  line_ += ' ';
  line_ += thread_id.str();
  line_ += ' ';
  line_ += base;
  line_ += ':';
  line_ += std::to_string(line);
  line_ += "] ";
}

LogStream::~LogStream() {
  line_ += '\n';
  std::fwrite(line_.data(), 1, line_.size(), stderr);
  // Comes before the abort, which need not flush open streams.
  std::fflush(stderr);
  if (severity_ == Severity::FATAL) std::abort();
}

void LogStream::write_impl(const char* ptr, size_t size) {
  // Counts the bytes streamed in, not the longer escaped text.
  pos_ += size;
  line_ += runa::internal::EscapeLogText(std::string_view(ptr, size));
}

}  // namespace internal
}  // namespace vevo
