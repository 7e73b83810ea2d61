/*
 * Checks the registration and the value kernels without any BEF image. The registration tests look
 * names up in a local registry; the fixture fills one of its own and runs a single kernel on a
 * hand-made frame, so a failure points at the kernel rather than at the reader or executor.
 */
#include "lumo/lib/builtin_kernels.h"

#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "gtest/gtest.h"
#include "vevo_runtime/lib/runtime/tests/builtin_kernel_names.h"
#include "vevo_runtime/lib/runtime/tests/kernel_test_frame.h"
#include "vevo_runtime/lib/runtime/tests/test_host.h"

namespace lumo {
namespace {

using vevo::testing::PayloadOf;
using vevo::testing::TestKernelFrame;

const char* const kLumoKernels[] = {"lumo.get_string",   "lumo.constant.f32", "lumo.constant.f64",
                                    "lumo.constant.i1",  "lumo.constant.i32", "lumo.constant.i64",
                                    "lumo.constant.ui32", "lumo.constant.ui64"};

// The set drops repeated names, so a size of 62 also shows that the groups do not overlap beyond
// that count.
TEST(RegisterLumoBuiltinKernels, RegistersSixtyTwoNames) {
  vevo::KernelRegistry registry;
  RegisterLumoBuiltinKernels(registry);
  std::set<std::string> names;
  for (llvm::ArrayRef<const char*> group :
       {llvm::ArrayRef<const char*>(vevo::testing::kBooleanKernels), llvm::ArrayRef<const char*>(vevo::testing::kControlFlowKernels),
        llvm::ArrayRef<const char*>(vevo::testing::kFloatKernels), llvm::ArrayRef<const char*>(vevo::testing::kIntegerKernels),
        llvm::ArrayRef<const char*>(kLumoKernels)}) {
    for (const char* name : group) {
      EXPECT_TRUE(std::holds_alternative<vevo::AsyncKernelImplementation>(registry.GetKernel(name))) << name;
      names.insert(name);
    }
  }
  EXPECT_EQ(names.size(), 62u);
  // An unregistered name yields Monostate, which is what the loop above would have met for a
  // missing kernel.
  EXPECT_TRUE(std::holds_alternative<vevo::Monostate>(registry.GetKernel("lumo.constant.f16")));
}

// Never run: the tests only compare its address.
void Earlier(vevo::AsyncKernelFrame*) {}

// Covers one name from this library and one from the vevo groups, both added before the
// registration. The i64 name was left free, so it has to get the real kernel.
TEST(RegisterLumoBuiltinKernels, KeepsAnEarlierRegistration) {
  vevo::KernelRegistry registry;
  registry.AddKernel("lumo.constant.i32", &Earlier);
  registry.AddKernel("vevo.add.i32", &Earlier);
  RegisterLumoBuiltinKernels(registry);
  EXPECT_EQ(std::get<vevo::AsyncKernelImplementation>(registry.GetKernel("lumo.constant.i32")), &Earlier);
  EXPECT_EQ(std::get<vevo::AsyncKernelImplementation>(registry.GetKernel("vevo.add.i32")), &Earlier);
  EXPECT_NE(std::get<vevo::AsyncKernelImplementation>(registry.GetKernel("lumo.constant.i64")), &Earlier);
}

class LumoValueKernelsTest : public ::testing::Test {
 protected:
  LumoValueKernelsTest() { RegisterLumoBuiltinKernels(registry_); }

  // Runs `kernel` with one attribute and returns its result.
  template <typename T>
  runa::RCReference<runa::AsyncValue> Run(const char* kernel, T attribute) {
    // T is deduced from the argument and decides the attribute's type, so callers pass exactly
    // what the kernel reads: 1.25f for f32, int8_t for i1.
    TestKernelFrame frame(host_.MakeExecutionContext());
    frame.Attr(attribute).Run(registry_, kernel, 1);
    // A counted reference, since the frame ends with this call.
    return frame.result_ref(0);
  }
  runa::RCReference<runa::AsyncValue> RunString(llvm::StringRef text) {
    TestKernelFrame frame(host_.MakeExecutionContext());
    frame.StringAttr(text).Run(registry_, "lumo.get_string", 1);
    return frame.result_ref(0);
  }

  vevo::testing::TestHost host_;
  vevo::KernelRegistry registry_;
};

TEST_F(LumoValueKernelsTest, ConstantsReturnTheirAttributeWithTheirPayloadType) {
  EXPECT_EQ(PayloadOf<float>(Run("lumo.constant.f32", 1.25f).get()), 1.25f);
  EXPECT_EQ(PayloadOf<double>(Run("lumo.constant.f64", -2.5).get()), -2.5);
  // 2 rather than 1: any nonzero byte has to count as true.
  EXPECT_TRUE(PayloadOf<bool>(Run("lumo.constant.i1", int8_t{2}).get()));
  EXPECT_FALSE(PayloadOf<bool>(Run("lumo.constant.i1", int8_t{0}).get()));
  // The extreme values from here on would change if a kernel used a narrower type or the wrong
  // sign.
  EXPECT_EQ(PayloadOf<int32_t>(Run("lumo.constant.i32", INT32_MIN).get()), INT32_MIN);
  EXPECT_EQ(PayloadOf<int64_t>(Run("lumo.constant.i64", INT64_MAX).get()), INT64_MAX);
  EXPECT_EQ(PayloadOf<uint32_t>(Run("lumo.constant.ui32", UINT32_MAX).get()), UINT32_MAX);
  EXPECT_EQ(PayloadOf<uint64_t>(Run("lumo.constant.ui64", UINT64_MAX).get()), UINT64_MAX);
}

TEST_F(LumoValueKernelsTest, GetStringCopiesEveryByte) {
  EXPECT_EQ(PayloadOf<std::string>(RunString("").get()), "");
  EXPECT_EQ(PayloadOf<std::string>(RunString("name").get()), "name");
  // The length is given so that the NUL and the byte after it belong to the string.
  const std::string with_nul("a\0b", 3);
  EXPECT_EQ(PayloadOf<std::string>(RunString(with_nul).get()), with_nul);
}

}  // namespace
}  // namespace lumo
