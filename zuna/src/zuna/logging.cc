/*
 * Writes each log message to stderr with its local time, thread id and source position, and reads
 * the minimum log level from the environment. A message is written when its object is destroyed,
 * after its control characters are escaped.
 */
#include "zuna/logging.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <thread>

namespace zuna {

int LogMessage::init_min_log_level() {
  const char* value = std::getenv("ZUNA_LOG_LEVEL");
  if (value == nullptr) return 1;
  // atoi's reading (leading number, 0 for none) without its undefined overflow.
  long level = std::strtol(value, nullptr, 10);
  // Where long is wider than int, a plain cast could turn a huge level into a small or negative
  // one.
  if (level > INT_MAX) return INT_MAX;
  if (level < INT_MIN) return INT_MIN;
  return static_cast<int>(level);
}

int LogMessage::getMinLogLevel() {
  // Read once, at the first call; later changes of the environment variable have no effect.
  static const int min_log_level = init_min_log_level();
  return min_log_level;
}

LogMessage::~LogMessage() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t seconds = system_clock::to_time_t(now);
  const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count();
  std::tm local{};
  localtime_r(&seconds, &local);

  char stamp[64];
  size_t len = std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %X", &local);
  // The fraction overwrites strftime's terminator. Adding 1000000 keeps it non-negative for times
  // before 1970: -1 gives 999999.
  std::snprintf(stamp + len, sizeof(stamp) - len, ".%06u",
                static_cast<unsigned>(((micros % 1000000) + 1000000) % 1000000));

  // One insertion per line keeps concurrent lines from interleaving mid-line.
  std::ostringstream line;
  // No newline is added, so the message has to end with its own.
  line << stamp << ": " << std::this_thread::get_id() << " " << fname_ << ":" << line_
       << "] " << internal::EscapeLogText(str());
  std::cerr << line.str();
}

namespace internal {

std::string EscapeLogText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // As a signed char, UTF-8 bytes from 0x80 up would compare below 0x20 and be escaped.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' && i + 1 == text.size()) {
      out += '\n';
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      // Two hex digits, high half first: byte 0x1b becomes \x1b.
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace internal
}  // namespace zuna
