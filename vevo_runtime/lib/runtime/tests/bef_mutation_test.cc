// Seeded mutations of images the writer made (bit flips, cuts, overwritten words and bytes):
// opening and running a damaged image never crashes, and every failure is a diagnostic or an
// error value. The number of mutations per image is VELOCANE_MUTATIONS (a build setting that
// the sanitizer builds raise), or the environment variable of that name.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runa/platform/env_integer.h"
#include "vevo_runtime/lib/runtime/bef/bef_file.h"
#include "vevo_runtime/lib/runtime/kernels/boolean_kernels.h"
#include "vevo_runtime/lib/runtime/kernels/control_flow_kernels.h"
#include "vevo_runtime/lib/runtime/kernels/float_kernels.h"
#include "vevo_runtime/lib/runtime/kernels/integer_kernels.h"
#include "vevo_runtime/lib/runtime/tests/bef_test_util.h"
#include "vevo_runtime/lib/runtime/tests/test_host.h"

#ifndef VELOCANE_MUTATIONS
#define VELOCANE_MUTATIONS 300
#endif

namespace vevo {
namespace {

constexpr const char* kPrograms[] = {
    R"(
    func.func @twice(%x: i32) -> (i32, i32) {
      %y = vevo.add.i32 %x, %x
      vevo.return %x, %y : i32, i32
    }
    func.func @main() -> (i32, i1) {
      %a = vevo.constant.i32 7
      %b = vevo.constant.i32 3
      %q:2 = vevo.div.i32 %a, %b
      %c = vevo.constant.i1 1
      %d = vevo.add.i32 %q#0, %q#1
      %r = vevo.if %c, %d : (i32) -> (i32) {
        %s = vevo.add.i32 %d, %d
        vevo.return %s : i32
      } else {
        vevo.return %d : i32
      }
      %t:2 = vevo.call @twice(%r) : (i32) -> (i32, i32)
      %e = vevo.constant.i32 12
      %u = vevo.equal.i32 %t#1, %e
      vevo.return %t#1, %u : i32, i1
    })",
    R"(
    func.func @main() -> (f64, i64) {
      %a = vevo.constant.f64 1.5
      %b = vevo.constant.f64 -2.25
      %c = vevo.add.f64 %a, %b
      %i = vevo.constant.i64 9000000000
      %j = vevo.constant.i64 -1
      %k = vevo.add.i64 %i, %j
      vevo.return %c, %k : f64, i64
    })",
};

int Mutations() { return runa::internal::ReadEnvInt("VELOCANE_MUTATIONS", VELOCANE_MUTATIONS); }

// One to three of: a flipped bit, a cut, an overwritten 32-bit word (counts and offsets) or an
// overwritten byte (VBR integers and codes).
std::vector<uint8_t> Mutate(const BefBuffer& image, std::mt19937& random) {
  std::vector<uint8_t> bytes(image.begin(), image.end());
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  constexpr uint32_t kWords[] = {0, 1, 2, 0x7F, 0x80, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  constexpr uint8_t kBytes[] = {0, 1, 0x7F, 0x80, 0x81, 0xFF};
  const size_t count = 1 + below(3);
  for (size_t m = 0; m < count && !bytes.empty(); ++m) {
    switch (below(4)) {
      case 0:
        bytes[below(bytes.size())] ^= static_cast<uint8_t>(1u << below(8));
        break;
      case 1:
        bytes.resize(below(bytes.size()));
        break;
      case 2: {
        if (bytes.size() < 4) break;
        const size_t at = below(bytes.size() / 4) * 4;
        const uint32_t word = below(2) ? kWords[below(std::size(kWords))] : static_cast<uint32_t>(random());
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(word >> (8 * i));
        break;
      }
      default:
        bytes[below(bytes.size())] = kBytes[below(std::size(kBytes))];
        break;
    }
  }
  return bytes;
}

TEST(BefMutation, DamagedImagesFailWithErrorsNeverACrash) {
  testing::TestHost test_host;
  KernelRegistry* registry = test_host.host()->GetKernelRegistry();
  RegisterIntegerKernels(registry);
  RegisterFloatKernels(registry);
  RegisterBooleanKernels(registry);
  RegisterControlFlowKernels(registry);
  std::mt19937 random(20261217);
  const int mutations = Mutations();
  int ran = 0;
  for (const char* program : kPrograms) {
    const BefBuffer image = testing::CompileToBef(program);
    ASSERT_FALSE(image.empty());
    for (int i = 0; i < mutations; ++i) {
      // Aligned like the writer's buffer, as images are when they are opened.
      const std::vector<uint8_t> damaged = Mutate(image, random);
      const BefBuffer aligned(damaged.begin(), damaged.end());
      runa::RCReference<BEFFile> file = BEFFile::Open(
          aligned, registry, [](const DecodedDiagnostic&) {}, test_host.host()->allocator());
      if (!file) continue;
      const Function* main = file->GetFunction("main");
      if (main == nullptr) continue;
      ++ran;
      std::vector<runa::RCReference<runa::AsyncValue>> results(main->num_results());
      main->Execute(test_host.MakeExecutionContext(), {}, results);
      test_host.host()->Await(results);
      for (const runa::RCReference<runa::AsyncValue>& result : results) {
        ASSERT_TRUE(result) << "mutation " << i;
        EXPECT_TRUE(result->IsReady()) << "mutation " << i;
      }
    }
  }
  test_host.host()->Quiesce();
  // Many damaged images still open, and then run.
  EXPECT_GT(ran, mutations / 10);
}

}  // namespace
}  // namespace vevo
