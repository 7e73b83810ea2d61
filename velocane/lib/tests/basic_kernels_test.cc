/*
 * Checks the builders of tuples and of vector-or-scalar values, first by direct call and then as
 * kernels looked up by name. For the second way a fixture fills a registry before the test body,
 * and a new frame for each kernel takes the arguments, runs the kernel and holds the result. The
 * last test fills a registry itself, because there the order of registration is what counts.
 */
#include "velocane/lib/basic_kernels.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vevo_runtime/lib/runtime/tests/kernel_test_frame.h"
#include "vevo_runtime/lib/runtime/tests/test_host.h"

namespace velocane {
namespace {

TEST(BasicKernelsTest, TuplesKeepArgumentOrder) {
  EXPECT_EQ(make_tuple_i1(std::vector<bool>{true, false, true}), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(make_tuple_i1(std::vector<bool>{}).empty());
  // The unsorted input would expose a builder that sorts, and the list shows that the source need
  // not be a vector.
  EXPECT_EQ(make_tuple_str(std::list<std::string>{"b", "a"}), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(make_tuple_str(std::vector<std::string>{}).empty());
}

TEST(BasicKernelsTest, VectorOrScalarDiffersOnlyInTheFlag) {
  const auto scalar = make_vector_or_scalar_from_scalar(std::string("a"));
  const auto list = make_vector_or_scalar_from_vector<std::string>(std::vector<std::string>{"a"});
  EXPECT_TRUE(scalar.is_scalar);
  EXPECT_FALSE(list.is_scalar);
  // One string given either way is stored the same, so is_scalar is all that tells "a" from a list
  // holding only "a".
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
  // Compares addresses, because a clone would also hold 1 and pass a check by value.
  EXPECT_EQ(shared.values[0].get(), one.get());
}

class BasicKernelRegistrationTest : public ::testing::Test {
 protected:
  // Both members are built before this body runs, although they are declared further down.
  BasicKernelRegistrationTest() { RegisterVelocaneBasicKernels(registry_); }

  vevo::testing::TestKernelFrame Frame() { return vevo::testing::TestKernelFrame(host_.MakeExecutionContext()); }

  vevo::testing::TestHost host_;
  vevo::KernelRegistry registry_;
};

TEST_F(BasicKernelRegistrationTest, EachKernelBuildsItsValueThroughAFrame) {
  using vevo::testing::PayloadOf;
  auto tuple_i1 = Frame();
  tuple_i1.Arg(true).Arg(false).Arg(true).Run(registry_, "velocane.make_tuple.i1", 1);
  EXPECT_EQ(PayloadOf<std::vector<bool>>(tuple_i1.result(0)), (std::vector<bool>{true, false, true}));

  auto tuple_str = Frame();
  tuple_str.Arg(std::string("b")).Arg(std::string("a")).Run(registry_, "velocane.make_tuple.str", 1);
  EXPECT_EQ(PayloadOf<std::vector<std::string>>(tuple_str.result(0)), (std::vector<std::string>{"b", "a"}));

  auto empty_tuple = Frame();
  // No Arg call comes first: zero arguments make an empty tuple, not an error.
  empty_tuple.Run(registry_, "velocane.make_tuple.str", 1);
  EXPECT_TRUE(PayloadOf<std::vector<std::string>>(empty_tuple.result(0)).empty());

  auto scalar = Frame();
  scalar.Arg(std::string("a")).Run(registry_, "velocane.make_vector_or_scalar_of_str.from_scalar", 1);
  const auto& from_scalar = PayloadOf<VectorOrScalarOf<std::string>>(scalar.result(0));
  EXPECT_TRUE(from_scalar.is_scalar);
  EXPECT_EQ(from_scalar.values, (std::vector<std::string>{"a"}));

  auto vector = Frame();
  // Gets the same single argument as the from_scalar run, so the kernel's name alone decides the
  // flag.
  vector.Arg(std::string("a")).Run(registry_, "velocane.make_vector_or_scalar_of_str.from_vector", 1);
  const auto& from_vector = PayloadOf<VectorOrScalarOf<std::string>>(vector.result(0));
  EXPECT_FALSE(from_vector.is_scalar);
  EXPECT_EQ(from_vector.values, (std::vector<std::string>{"a"}));

  // An argument of another type is refused, not read.
  auto mistyped = Frame();
  mistyped.Arg(std::string("a")).Run(registry_, "velocane.make_tuple.i1", 1);
  EXPECT_TRUE(mistyped.result(0)->HasError());
}

// Does nothing and is never run; its address marks the entry that must survive.
void Earlier(vevo::AsyncKernelFrame*) {}

TEST(BasicKernelRegistration, KeepsAnEarlierRegistration) {
  vevo::KernelRegistry registry;
  registry.AddKernel("velocane.make_tuple.str", &Earlier);
  RegisterVelocaneBasicKernels(registry);
  EXPECT_EQ(std::get<vevo::AsyncKernelImplementation>(registry.GetKernel("velocane.make_tuple.str")), &Earlier);
  // Shows that the call did register a name that was still free; doing nothing at all would pass
  // the check above.
  EXPECT_NE(std::get<vevo::AsyncKernelImplementation>(registry.GetKernel("velocane.make_tuple.i1")), &Earlier);
}

}  // namespace
}  // namespace velocane
