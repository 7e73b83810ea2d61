// The compile flags string that Python hands to `ParseVelocaneFlags`:
//   -t NAME | --target NAME   the backend to compile for
//   -O0                       no optimisation pipeline
//   -B<backend>[,k=v,...]     options for a backend (merged over earlier ones)
// Tokens are separated by ASCII whitespace; a token that starts with a double
// quote runs to the next double quote (no escapes).
#ifndef VELOCANE_LIB_FLAGS_H_
#define VELOCANE_LIB_FLAGS_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velocane/lib/options.h"
#include "velocane/lib/utils.h"

namespace velocane {

// Applies `flags` to `options` in place: 0 on success, -1 at the first bad
// token (tokens before it keep their effect). Logs at level 4 only.
int ParseVelocaneFlags(const std::string& flags, VelocaneCompileOptions& options);

namespace internal {

// Appends the tokens of `text` to `tokens`; returns the vector's size, or -1
// for an unclosed quote (tokens found so far stay). An empty quoted token
// produces nothing.
int Split(const std::string& text, std::vector<std::string>& tokens);

// The text after "-B": the backend name up to the first comma and the
// key=value options after it. Nothing for an empty text or rejected options.
std::optional<std::pair<std::string, KeyValueOptions>> parseBackendOptions(
    const std::string& text);

}  // namespace internal
}  // namespace velocane

#endif  // VELOCANE_LIB_FLAGS_H_
