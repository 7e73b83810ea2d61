/*
 * Runs the boolean, float and integer kernels by name and checks their results, errors,
 * diagnostics and printed text, with most weight on edge values such as overflow, NaN, signed zero
 * and division by zero. A test fills a kernel frame with arguments or attributes, runs one kernel
 * from the fixture's registry and reads the payload or error from the frame's results. Binary and
 * Unary wrap that sequence for kernels with a single result. The last test does without the
 * fixture and checks which names each registration function adds.
 */
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/support/half.h"
#include "vevo_runtime/lib/runtime/kernels/boolean_kernels.h"
#include "vevo_runtime/lib/runtime/kernels/control_flow_kernels.h"
#include "vevo_runtime/lib/runtime/kernels/float_kernels.h"
#include "vevo_runtime/lib/runtime/kernels/integer_kernels.h"
#include "vevo_runtime/lib/runtime/tests/builtin_kernel_names.h"
#include "vevo_runtime/lib/runtime/tests/kernel_test_frame.h"
#include "vevo_runtime/lib/runtime/tests/test_host.h"

namespace vevo {
namespace {

using ::testing::ElementsAre;
using testing::ErrorOf;
using testing::PayloadOf;
using testing::TestKernelFrame;

// Holds one host and one registry for each test. The control flow kernels are not registered here,
// so a test that needs them has to add them itself.
class ScalarKernelsTest : public ::testing::Test {
 protected:
  ScalarKernelsTest() {
    RegisterBooleanKernels(&registry_);
    RegisterFloatKernels(&registry_);
    RegisterIntegerKernels(&registry_);
  }

  // Each frame gets an execution context of a new request, so an error in one kernel run is not
  // carried into the next through a shared request.
  TestKernelFrame Frame() { return TestKernelFrame(host_.MakeExecutionContext()); }

  // The one result of `kernel` on the arguments a and b.
  template <typename R, typename A, typename B>
  R Binary(const char* kernel, A a, B b) {
    // A and B are deduced from the call, so literals must have the kernel's exact argument type:
    // int32_t{1} for an i32 kernel, 1.0f for an f32 one. R cannot be deduced and is named by the
    // caller. It is returned by value and so outlives the frame.
    TestKernelFrame frame = Frame();
    frame.Arg(a).Arg(b).Run(registry_, kernel, 1);
    return PayloadOf<R>(frame.result(0));
  }
  template <typename R, typename A>
  R Unary(const char* kernel, A a) {
    TestKernelFrame frame = Frame();
    frame.Arg(a).Run(registry_, kernel, 1);
    return PayloadOf<R>(frame.result(0));
  }

  testing::TestHost host_;
  KernelRegistry registry_;
};

TEST_F(ScalarKernelsTest, IntegerDivisionTruncatesTowardZero) {
  struct Case {
    int32_t a, b, quotient, remainder;
  };
  // In each row quotient * b + remainder equals a in wrapping arithmetic, and a nonzero remainder
  // has the sign of a: -7 = 2 * -3 + -1, while 7 = -2 * -3 + 1. INT32_MIN / -1 would be 2^31,
  // which does not fit and is undefined for the C++ operator, so the kernel has to give INT32_MIN
  // and remainder 0 explicitly.
  const Case cases[] = {
      {7, -2, -3, 1}, {-7, 2, -3, -1}, {7, 2, 3, 1}, {INT32_MIN, -1, INT32_MIN, 0}, {INT32_MIN, 1, INT32_MIN, 0}};
  for (const Case& c : cases) {
    TestKernelFrame frame = Frame();
    frame.Arg(c.a).Arg(c.b).Run(registry_, "vevo.div.i32", 2);
    EXPECT_EQ(PayloadOf<int32_t>(frame.result(0)), c.quotient) << c.a << " / " << c.b;
    EXPECT_EQ(PayloadOf<int32_t>(frame.result(1)), c.remainder) << c.a << " % " << c.b;
  }
  // The same overflow in 64 bits, where widening to a larger built-in type is not the easy way out
  // that it is for i32.
  TestKernelFrame wide = Frame();
  wide.Arg(INT64_MIN).Arg(int64_t{-1}).Run(registry_, "vevo.div.i64", 2);
  EXPECT_EQ(PayloadOf<int64_t>(wide.result(0)), INT64_MIN);
  EXPECT_EQ(PayloadOf<int64_t>(wide.result(1)), 0);
}

TEST_F(ScalarKernelsTest, DivisionByZeroFailsOnceForEveryResult) {
  TestKernelFrame frame = Frame();
  frame.Arg(int32_t{5}).Arg(int32_t{0}).Run(registry_, "vevo.div.i32", 2);
  // Both results carry the error, yet only one diagnostic may reach the host. The size is asserted
  // before element 0 is read.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(ErrorOf(frame.result(i)), "Divide by zero");
    EXPECT_EQ(frame.result(i)->ErrorStatus().code(), absl::StatusCode::kInternal);
  }
  ASSERT_EQ(host_.diagnostics().size(), 1u);
  EXPECT_THAT(host_.diagnostics()[0], ::testing::EndsWith(": Divide by zero"));

  for (const char* kernel : {"vevo.div.f32", "vevo.div.f64"}) {
    TestKernelFrame f = Frame();
    // Character 10 is the digit after the 'f', '3' for f32 and '6' for f64. It selects literals of
    // the matching type, since an argument of the wrong type would give a different error.
    if (kernel[10] == '3') {
      // Negative zero compares equal to zero, so it must be refused as well instead of giving
      // negative infinity.
      f.Arg(1.0f).Arg(-0.0f).Run(registry_, kernel, 1);
    } else {
      f.Arg(1.0).Arg(-0.0).Run(registry_, kernel, 1);
    }
    EXPECT_EQ(ErrorOf(f.result(0)), "Divide by zero") << kernel;
  }
  // Only a zero divisor is an error. NaN is not equal to zero and propagates, and 1e-320 is
  // subnormal but nonzero, so the quotient of about 1e320 exceeds the double range and becomes
  // infinity.
  EXPECT_TRUE(std::isnan(Binary<double>("vevo.div.f64", 1.0, std::nan(""))));
  EXPECT_EQ(Binary<double>("vevo.div.f64", 1.0, 1e-320), std::numeric_limits<double>::infinity());
  EXPECT_EQ(Binary<float>("vevo.div.f32", 3.0f, 2.0f), 1.5f);
}

TEST_F(ScalarKernelsTest, IntegerArithmeticWraps) {
  EXPECT_EQ(Binary<int32_t>("vevo.add.i32", INT32_MAX, int32_t{1}), INT32_MIN);
  EXPECT_EQ(Binary<int64_t>("vevo.add.i64", INT64_MAX, int64_t{1}), INT64_MIN);
  EXPECT_EQ(Binary<int32_t>("vevo.minus.i32", INT32_MIN, int32_t{1}), INT32_MAX);
  EXPECT_EQ(Binary<int64_t>("vevo.minus.i64", int64_t{3}, int64_t{5}), -2);
  // The product is 2^32 - 2, whose low 32 bits read as a signed number are -2.
  EXPECT_EQ(Binary<int32_t>("vevo.mul.i32", INT32_MAX, int32_t{2}), -2);
  EXPECT_EQ(Binary<int64_t>("vevo.mul.i64", int64_t{-4}, int64_t{5}), -20);
}

TEST_F(ScalarKernelsTest, Comparisons) {
  EXPECT_TRUE(Binary<bool>("vevo.lessequal.i64", int64_t{-1}, int64_t{0}));
  EXPECT_TRUE(Binary<bool>("vevo.lessequal.i32", int32_t{3}, int32_t{3}));
  EXPECT_FALSE(Binary<bool>("vevo.lessequal.i32", int32_t{0}, int32_t{-1}));
  EXPECT_TRUE(Binary<bool>("vevo.equal.i32", int32_t{4}, int32_t{4}));
  EXPECT_FALSE(Binary<bool>("vevo.equal.i64", int64_t{4}, int64_t{5}));
  // The bytes 2 and 1 have no set bit in common, so a bitwise and of the raw bytes would give 0.
  // The kernel must take each nonzero byte as true.
  TestKernelFrame two = Frame();
  two.Arg(testing::MakeBoolWithByte(2).get()).Arg(testing::MakeBoolWithByte(1).get()).Run(registry_, "vevo.and.i1", 1);
  EXPECT_TRUE(PayloadOf<bool>(two.result(0)));
  EXPECT_FALSE(Binary<bool>("vevo.and.i1", true, false));
}

TEST_F(ScalarKernelsTest, FloatArithmetic) {
  const float nan = std::nanf("");
  // The result depends on argument order, as with b < a ? b : a. A comparison with NaN is false,
  // so the first argument is returned: NaN for (NaN, 1) but 1 for (1, NaN). The signed zero cases
  // below follow the same rule, because 0.0 and -0.0 compare equal.
  EXPECT_TRUE(std::isnan(Binary<float>("vevo.minimum.f32", nan, 1.0f)));
  EXPECT_EQ(Binary<float>("vevo.minimum.f32", 1.0f, nan), 1.0f);
  EXPECT_EQ(Binary<float>("vevo.minimum.f32", 2.0f, -1.0f), -1.0f);
  EXPECT_FALSE(std::signbit(Binary<double>("vevo.minimum.f64", 0.0, -0.0)));
  EXPECT_TRUE(std::signbit(Binary<double>("vevo.minimum.f64", -0.0, 0.0)));
  EXPECT_EQ(Binary<float>("vevo.add.f32", 1.5f, 2.0f), 3.5f);
  EXPECT_EQ(Binary<double>("vevo.add.f64", 1e308, 1e308), std::numeric_limits<double>::infinity());
  EXPECT_EQ(Binary<double>("vevo.multiply.f64", 1.5, -2.0), -3.0);
  EXPECT_EQ(Binary<float>("vevo.multiply.f32", 0.5f, 0.5f), 0.25f);
}

TEST_F(ScalarKernelsTest, Casts) {
  // Out-of-range values saturate instead of reaching the undefined C++ conversion, fractions are
  // cut toward zero and NaN becomes 0.
  EXPECT_EQ(Unary<int64_t>("vevo.cast.f64_to_i64", 1e300), INT64_MAX);
  EXPECT_EQ(Unary<int64_t>("vevo.cast.f64_to_i64", -1e300), INT64_MIN);
  EXPECT_EQ(Unary<int64_t>("vevo.cast.f64_to_i64", -2.9), -2);
  EXPECT_EQ(Unary<int64_t>("vevo.cast.f64_to_i64", std::nan("")), 0);
  // -2^63 is exactly representable and is the lowest value in range, so it converts without
  // saturating.
  EXPECT_EQ(Unary<int64_t>("vevo.cast.f64_to_i64", -9223372036854775808.0), INT64_MIN);
  EXPECT_EQ(Unary<int64_t>("vevo.cast.f32_to_i64", 9.3e18f), INT64_MAX);
  EXPECT_EQ(Unary<int64_t>("vevo.cast.f32_to_i64", 2.9f), 2);
  EXPECT_EQ(Unary<int64_t>("vevo.cast.f32_to_i64", -std::numeric_limits<float>::infinity()), INT64_MIN);
  // Above 2^24 floats are 2 apart, so both inputs lie halfway between neighbours and round to the
  // one with an even significand: 16777217 goes down to 16777216, 16777219 goes up to 16777220.
  EXPECT_EQ(Unary<float>("vevo.cast.i64_to_f32", int64_t{(1 << 24) + 1}), 16777216.0f);
  EXPECT_EQ(Unary<float>("vevo.cast.i64_to_f32", int64_t{(1 << 24) + 3}), 16777220.0f);
  // The same tie for double, whose spacing above 2^53 is also 2.
  EXPECT_EQ(Unary<double>("vevo.cast.i64_to_f64", int64_t{(1LL << 53) + 1}), 9007199254740992.0);
  EXPECT_EQ(Unary<double>("vevo.cast.i64_to_f64", int64_t{-5}), -5.0);
}

TEST_F(ScalarKernelsTest, ConstantsReturnTheirAttributes) {
  // Adds the attributes in the order given, which is the order of their indexes in the kernel. The
  // frame ends with the lambda, so a reference to the result is returned to keep the value alive
  // for the caller.
  auto constant = [&](const char* kernel, auto... attributes) {
    TestKernelFrame frame = Frame();
    (frame.Attr(attributes), ...);
    frame.Run(registry_, kernel, 1);
    return frame.result_ref(0);
  };
  // Any nonzero byte means true, including 2 and the negative -128 below.
  EXPECT_TRUE(PayloadOf<bool>(constant("vevo.constant.i1", int8_t{2}).get()));
  EXPECT_FALSE(PayloadOf<bool>(constant("vevo.constant.i1", int8_t{0}).get()));
  EXPECT_TRUE(PayloadOf<bool>(constant("vevo.constant.i1", int8_t{-128}).get()));
  EXPECT_EQ(PayloadOf<int32_t>(constant("vevo.constant.i32", int32_t{-7}).get()), -7);
  EXPECT_EQ(PayloadOf<int64_t>(constant("vevo.constant.i64", INT64_MIN).get()), INT64_MIN);
  EXPECT_EQ(PayloadOf<uint32_t>(constant("vevo.constant.ui32", UINT32_MAX).get()), UINT32_MAX);
  EXPECT_EQ(PayloadOf<uint64_t>(constant("vevo.constant.ui64", UINT64_MAX).get()), UINT64_MAX);
  EXPECT_EQ(PayloadOf<float>(constant("vevo.constant.f32", 2.5f).get()), 2.5f);
  EXPECT_EQ(PayloadOf<double>(constant("vevo.constant.f64", -0.125).get()), -0.125);
  // The 16-bit types are compared by their raw bits, so no conversion can hide a changed pattern.
  EXPECT_EQ(PayloadOf<fp16>(constant("vevo.constant.f16", fp16{15360}).get()).bits, 15360);
  EXPECT_EQ(PayloadOf<bf16>(constant("vevo.constant.bf16", bf16{16256}).get()).bits, 16256);
  // Attribute 0 is the imaginary part, attribute 1 the real part.
  EXPECT_EQ(PayloadOf<std::complex<double>>(constant("vevo.constant.complex128", 2.0, 1.0).get()),
            std::complex<double>(1.0, 2.0));
  EXPECT_EQ(PayloadOf<std::complex<float>>(constant("vevo.constant.complex64", -1.0f, 3.0f).get()),
            std::complex<float>(3.0f, -1.0f));
}

TEST_F(ScalarKernelsTest, PrintKernelsWriteTheirLinesInOrder) {
  ::testing::internal::CaptureStdout();
  auto print = [&](const char* kernel, auto value) {
    TestKernelFrame frame = Frame();
    frame.Arg(value).Arg(runa::Chain{}).Run(registry_, kernel, 1);  // the trailing chain is not read
    PayloadOf<runa::Chain>(frame.result(0));
  };
  print("vevo.print.i1", true);
  print("vevo.print.f16", fp16{15360});  // 1.0 in half precision
  print("vevo.print.i32", int32_t{-5});
  print("vevo.print.f32", 1.5f);
  print("vevo.print.i64", INT64_MIN);
  print("vevo.print.f64", -0.25);
  print("vevo.print.complex64", std::complex<float>(1.0f, -2.0f));
  print("vevo.print.complex128", std::complex<double>(0.5, 3.0));
  print("vevo.print.i1", false);
  // f16 appears as its raw bits, not as 1.0. The complex format has a fixed plus sign, so a
  // negative imaginary part prints as "+-".
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "int1 = 1\n"
            "f16 = 15360\n"
            "int32 = -5\n"
            "f32 = 1.500000\n"
            "int64 = -9223372036854775808\n"
            "f64 = -0.250000\n"
            "complex64 = 1.000000+-2.000000i\n"
            "complex128 = 0.500000+3.000000i\n"
            "int1 = 0\n");
}

TEST_F(ScalarKernelsTest, ArgumentsOfTheWrongTypeAreRefused) {
  TestKernelFrame frame = Frame();
  // Only argument 0 has the wrong width; argument 1 is a proper i32, so the message has to name
  // index 0.
  frame.Arg(int64_t{1}).Arg(int32_t{2}).Run(registry_, "vevo.add.i32", 1);
  EXPECT_THAT(ErrorOf(frame.result(0)), ::testing::HasSubstr("argument 0 does not hold a value of type"));
}

TEST(BuiltinKernelRegistration, EachGroupRegistersItsNames) {
  struct Group {
    void (*registration)(KernelRegistry*);
    llvm::ArrayRef<const char*> names;
  };
  const Group groups[] = {{RegisterBooleanKernels, testing::kBooleanKernels},
                          {RegisterControlFlowKernels, testing::kControlFlowKernels},
                          {RegisterFloatKernels, testing::kFloatKernels},
                          {RegisterIntegerKernels, testing::kIntegerKernels}};
  // The loop below visits only names that are in the lists, so these sizes catch a name that was
  // dropped from one. Adding a kernel to a list means changing its number here.
  EXPECT_THAT(std::vector<size_t>({groups[0].names.size(), groups[1].names.size(), groups[2].names.size(),
                                   groups[3].names.size()}),
              ElementsAre(2, 10, 19, 23));
  for (size_t g = 0; g < std::size(groups); ++g) {
    // A new registry for each group ensures that a name found in it was added by this group's
    // function alone. Every name of all four lists is then looked up, and only those of group g
    // may be present.
    KernelRegistry registry;
    groups[g].registration(&registry);
    for (size_t other = 0; other < std::size(groups); ++other) {
      for (const char* name : groups[other].names) {
        EXPECT_EQ(std::holds_alternative<AsyncKernelImplementation>(registry.GetKernel(name)), g == other) << name;
      }
    }
  }
}

}  // namespace
}  // namespace vevo
