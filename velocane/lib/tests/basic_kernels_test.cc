#include "velocane/lib/basic_kernels.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velocane {
namespace {

TEST(BasicKernelsTest, TuplesKeepArgumentOrder) {
  EXPECT_EQ(make_tuple_i1(std::vector<bool>{true, false, true}), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(make_tuple_i1(std::vector<bool>{}).empty());
  EXPECT_EQ(make_tuple_str(std::list<std::string>{"b", "a"}), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(make_tuple_str(std::vector<std::string>{}).empty());
}

TEST(BasicKernelsTest, VectorOrScalarDiffersOnlyInTheFlag) {
  const auto scalar = make_vector_or_scalar_from_scalar(std::string("a"));
  const auto list = make_vector_or_scalar_from_vector<std::string>(std::vector<std::string>{"a"});
  EXPECT_TRUE(scalar.is_scalar);
  EXPECT_FALSE(list.is_scalar);
  EXPECT_EQ(scalar.values, list.values);

  const auto empty = make_vector_or_scalar_from_vector<std::string>(std::vector<std::string>{});
  EXPECT_FALSE(empty.is_scalar);
  EXPECT_TRUE(empty.values.empty());
  EXPECT_EQ(make_vector_or_scalar_from_vector<std::string>(std::vector<std::string>{"x", "y"}).values,
            (std::vector<std::string>{"x", "y"}));

  // The backend's scalar instance shares the scalar, not a clone.
  const std::shared_ptr<Scalar> one = std::make_shared<I64Scalar>(1);
  const auto shared = make_vector_or_scalar_from_scalar(one);
  ASSERT_EQ(shared.values.size(), 1u);
  EXPECT_EQ(shared.values[0].get(), one.get());
}

}  // namespace
}  // namespace velocane
