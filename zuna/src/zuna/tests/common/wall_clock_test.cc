/*
 * Checks that the clock helper returns at least 0 and less than 61.
 */
#include "zuna/src/zuna/common/wall_clock.h"

#include <gtest/gtest.h>

namespace zuna {
namespace {

TEST(GetDtime, IsWithinAMinute) {
  const double t = internal::get_dtime();
  EXPECT_GE(t, 0.0);
  EXPECT_LT(t, 61.0);
}

}  // namespace
}  // namespace zuna
