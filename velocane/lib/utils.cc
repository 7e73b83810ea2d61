#include "velocane/lib/utils.h"

#include <string_view>
#include <vector>

#include "lumo/lib/log.h"

namespace velocane {
namespace {

// Cuts `text` at every byte of `separators`. An empty text gives no pieces; a
// trailing separator gives no empty last piece.
std::vector<std::string_view> SplitBy(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = text.find_first_of(separators, pos);
    if (next == std::string_view::npos) {
      pieces.push_back(text.substr(pos));
      break;
    }
    pieces.push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
  return pieces;
}

}  // namespace

std::optional<KeyValueOptions> ParseKeyValueOptions(const std::string& text) {
  KeyValueOptions options;
  for (std::string_view item : SplitBy(text, ",")) {
    std::vector<std::string_view> kv = SplitBy(item, "=");
    if (kv.size() != 2) {
      LUMO_LOG(4) << "Illegal options: " << text << "\n";
      return std::nullopt;
    }
    options[std::string(kv[0])] = std::string(kv[1]);
  }
  return options;
}

}  // namespace velocane
