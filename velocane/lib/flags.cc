/*
 * Turns a flags string into changes on a compile options object. The text is cut into tokens
 * completely before the first option is touched, so an unclosed quote anywhere leaves the options
 * unchanged. One pass then applies the tokens from left to right, handing backend tokens to a
 * helper that separates the name from its key=value list.
 */
#include "velocane/lib/flags.h"

#include "lumo/lib/log.h"

namespace velocane {
namespace internal {
namespace {

// The six ASCII whitespace bytes; every other byte belongs to a token.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

int Split(const std::string& text, std::vector<std::string>& tokens) {
  size_t pos = 0;
  const size_t n = text.size();
  while (true) {
    while (pos < n && IsSpace(text[pos])) ++pos;
    if (pos == n) break;
    // A quote counts only at the start of a token: -B"x y" is cut at the space into -B"x and y".
    if (text[pos] == '"') {
      size_t close = text.find('"', pos + 1);
      if (close == std::string::npos) return -1;
      if (close > pos + 1) tokens.push_back(text.substr(pos + 1, close - pos - 1));
      pos = close + 1;
      continue;
    }
    size_t end = pos;
    while (end < n && !IsSpace(text[end])) ++end;
    tokens.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return static_cast<int>(tokens.size());
}

std::optional<std::pair<std::string, KeyValueOptions>> parseBackendOptions(
    const std::string& text) {
  if (text.empty()) {
    LUMO_LOG(4) << "Usage -B<backend>,<options>, but no backend: " << text << "\n";
    return std::nullopt;
  }
  size_t comma = text.find(',');
  // Only the first comma separates: "x,a=1,b=2" gives the name "x" and the list "a=1,b=2".
  if (comma == std::string::npos) return std::make_pair(text, KeyValueOptions{});
  std::optional<KeyValueOptions> options = ParseKeyValueOptions(text.substr(comma + 1));
  if (!options) {
    LUMO_LOG(4) << "Illegal options: " << text << "\n";
    return std::nullopt;
  }
  return std::make_pair(text.substr(0, comma), std::move(*options));
}

}  // namespace internal

int ParseVelocaneFlags(const std::string& flags, VelocaneCompileOptions& options) {
  LUMO_LOG(4) << "velocane::ParseVelocaneFlags: flags=" << flags << "\n";
  std::vector<std::string> tokens;
  int count = internal::Split(flags, tokens);
  if (count < 0) return -1;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    if (token == "-t" || token == "--target") {
      if (i + 1 == tokens.size()) return -1;
      // Advancing i consumes the name, so it is not read as a flag: "-t -O0" sets the target to
      // "-O0" and leaves do_opt alone.
      options.target = tokens[++i];
      LUMO_LOG(4) << "velocane::ParseVelocaneFlags: target=" << options.target << "\n";
    } else if (token == "-O0") {
      options.do_opt = false;
    } else if (token.size() >= 2 && token.compare(0, 2, "-B") == 0) {
      auto backend = internal::parseBackendOptions(token.substr(2));
      if (!backend) return -1;
      // A backend named without options creates no entry.
      for (auto& [key, value] : backend->second)
        options.backend_options[backend->first][key] = value;
    } else {
      return -1;
    }
  }
  return 0;
}

}  // namespace velocane
