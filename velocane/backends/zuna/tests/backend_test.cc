#include "velocane/backends/zuna/backend.h"

#include <gtest/gtest.h>

namespace zunabe {
namespace {

TEST(FmtHumanReadableBytesTest, Values) {
  const std::pair<int64_t, std::string> cases[] = {
      {0, "   0.000 B"},
      {1024, "1024.000 B"},
      {1025, "   1.001 KiB"},
      {1536, "   1.500 KiB"},
      {1048576, "1024.000 KiB"},
      {1048577, "   1.000 MiB"},
      {int64_t{1} << 50, "1024.000 TiB"},
      {int64_t{1} << 60, "1048576.000 TiB"},
      {-5000, "-5000.000 B"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(internal::fmt_human_readable_bytes(bytes), text) << bytes;
}

}  // namespace
}  // namespace zunabe
