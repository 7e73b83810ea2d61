/*
 * Checks the predicates that classify an Arrow type by its own id.
 */
#include "zuna/src/zuna/common/type_predicates.h"

#include <gtest/gtest.h>

#include <arrow/api.h>

namespace zuna {
namespace {

TEST(TypeTests, ById) {
  // Half floats don't count as floating point here, only 32 and 64 bits do.
  EXPECT_FALSE(internal::is_floatingpoint(arrow::float16()));
  EXPECT_TRUE(internal::is_floatingpoint(arrow::float32()));
  EXPECT_TRUE(internal::is_floatingpoint(arrow::float64()));
  EXPECT_TRUE(internal::is_null(arrow::null()));
  // The values are null, but the type itself is a dictionary.
  EXPECT_FALSE(internal::is_null(arrow::dictionary(arrow::int8(), arrow::null())));
  EXPECT_TRUE(internal::is_boolean(arrow::boolean()));
  EXPECT_FALSE(internal::is_boolean(arrow::int8()));
}

}  // namespace
}  // namespace zuna
