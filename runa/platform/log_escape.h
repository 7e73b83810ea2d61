// Escaping of log text that may come from data, shared by every log stream of the system
// (header-only, so libraries that do not link the platform layer can use it).
#ifndef RUNA_PLATFORM_LOG_ESCAPE_H_
#define RUNA_PLATFORM_LOG_ESCAPE_H_

#include <string>
#include <string_view>

namespace runa::internal {

// Control bytes become \n, \r, \t or \xHH so that text from data can neither break nor forge
// log lines; other bytes (UTF-8 included) are kept. With `keep_final_newline`, a line feed
// ending the text stays as it is.
inline std::string EscapeLogText(std::string_view text, bool keep_final_newline = false) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' && keep_final_newline && i + 1 == text.size()) {
      out += '\n';
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace runa::internal

#endif  // RUNA_PLATFORM_LOG_ESCAPE_H_
