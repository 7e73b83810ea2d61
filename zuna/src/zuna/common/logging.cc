/*
 * Assembles a log line when its message object is destroyed and writes it to standard error. The
 * destructor does not test the threshold, so a caller must do that before constructing the object.
 */
#include "zuna/src/zuna/common/logging.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <thread>

#include "runa/platform/env_integer.h"
#include "runa/platform/log_escape.h"

namespace zuna {

int LogMessage::init_min_log_level() {
  return runa::internal::ReadEnvInt("ZUNA_LOG_LEVEL", 1);
}

int LogMessage::getMinLogLevel() {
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
  // The second modulo keeps the fraction positive for a clock before 1970: a remainder of -1
  // becomes 999999.
  std::snprintf(stamp + len, sizeof(stamp) - len, ".%06u",
                static_cast<unsigned>(((micros % 1000000) + 1000000) % 1000000));

  // One insertion per line keeps concurrent lines from interleaving mid-line.
  std::ostringstream line;
  // No line feed is added here; the message has to bring its own.
  line << stamp << ": " << std::this_thread::get_id() << " " << internal::LogSourceName(fname_) << ":" << line_
       << "] " << internal::EscapeLogText(str());
  std::cerr << line.str();
}

namespace internal {

std::string LogSourceName(std::string_view path) {
  constexpr std::string_view kRoot = "zuna/src/zuna/";
  if (!path.starts_with(kRoot)) return std::string(path);
  const size_t file = path.rfind('/');
  const size_t folder = path.rfind('/', file - 1);
  // A file directly at the root has its previous slash before the root's last one and keeps its
  // path, as does one in "tests". Otherwise just the innermost folder goes: "a/b/c.cc" below the
  // root becomes "a/c.cc".
  if (folder < kRoot.size() - 1 || path.substr(folder + 1, file - folder - 1) == "tests") {
    return std::string(path);
  }
  return std::string(path.substr(0, folder + 1)).append(path.substr(file + 1));
}

std::string EscapeLogText(std::string_view text) {
  return runa::internal::EscapeLogText(text, /*keep_final_newline=*/true);
}

}  // namespace internal
}  // namespace zuna
