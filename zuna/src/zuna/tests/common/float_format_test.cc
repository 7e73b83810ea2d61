#include "zuna/src/zuna/common/float_format.h"

#include <gtest/gtest.h>

#include <limits>

#include <arrow/util/float16.h>

namespace zuna {
namespace {

TEST(FloatRepr, DoublesAsPython) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"}, {0.0001, "0.0001"}, {1e16, "1e+16"}, {1.5e-05, "1.5e-05"},
      {123456789.0, "123456789.0"}, {-0.0, "-0.0"}, {std::numeric_limits<double>::infinity(), "inf"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(FloatRepr(value), text) << value;
}

TEST(FloatRepr, Float32AsNumpy) {
  // Positional from 1e-4 up to 1e6, judged on the float32 value itself.
  const std::pair<float, const char*> cases[] = {
      {1e6f, "1e+06"},        {100.0f, "100.0"},       {999999.94f, "999999.94"},
      {1.5f, "1.5"},          {0.1f, "0.1"},           {1e-4f, "1e-04"},
      {0.000125f, "0.000125"}, {123456789.0f, "1.2345679e+08"}, {-1e6f, "-1e+06"},
      {0.0f, "0.0"},          {3.4028235e38f, "3.4028235e+38"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(FloatRepr(value), text) << value;
}

TEST(FloatRepr, Float16AsNumpy) {
  // Positional from 1e-4 up to 1e3; the digits are the fewest that read back to the same half.
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},       {999.5, "999.5"},     {1000.0, "1e+03"}, {65504.0, "6.55e+04"},
      {2048.0, "2.048e+03"}, {1e-5, "1e-05"},   {1e-4, "0.0001"},  {9.9957e-05, "9.996e-05"},
      {1.0 / 3, "0.3333"}, {-0.0, "-0.0"},      {512.0, "512.0"},  {std::numeric_limits<double>::infinity(), "inf"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(HalfFloatRepr(arrow::util::Float16::FromDouble(value).bits()), text) << value;
  }
}

}  // namespace
}  // namespace zuna
