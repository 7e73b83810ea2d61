// A scan of JSON text that tells the bytes of its strings from the rest.
#pragma once

namespace zuna {

struct JsonStrings {
  bool in_string = false;
  bool escaped = false;

  // Steps the scan over `c`: whether `c` stands outside every string (a string's quotes, its
  // escapes and its characters stand inside).
  bool Outside(char c) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      return false;
    }
    if (c == '"') {
      in_string = true;
      return false;
    }
    return true;
  }
};

}  // namespace zuna
