#include "velocane/backends/zuna/backend.h"

#include <cstdio>

namespace zunabe {
namespace internal {

std::string fmt_human_readable_bytes(int64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double x = static_cast<double>(bytes);
  int unit = 0;
  if (bytes > 1024) {
    while (unit < 4) {
      x *= 1.0 / 1024;
      ++unit;
      if (!(x > 1024)) break;
    }
  }
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%8.3f %s", x, kUnits[unit]);
  return buf;
}

}  // namespace internal
}  // namespace zunabe
