// The key=value option string: comma-separated items, each exactly one key
// and one value split at "=". Used for backend options inside the compile
// flags and for the pushdown pass's option string.
#ifndef VELOCANE_LIB_UTILS_H_
#define VELOCANE_LIB_UTILS_H_

#include <optional>
#include <string>
#include <unordered_map>

namespace velocane {

using KeyValueOptions = std::unordered_map<std::string, std::string>;

// Parses "k1=v1,k2=v2". A separator at the very end of the text or of an item
// makes no empty last piece; any other makes an empty piece, so "k=v," and
// "k=v=" are accepted while "k=v,,", ",k=v", "k=" and "k=v=w" are not. Keys
// and values are taken byte for byte; a repeated key keeps its last value. The
// empty text gives an empty map. A rejected text gives nothing and is logged
// at level 4 as "Illegal options: <text>".
std::optional<KeyValueOptions> ParseKeyValueOptions(const std::string& text);

}  // namespace velocane

#endif  // VELOCANE_LIB_UTILS_H_
