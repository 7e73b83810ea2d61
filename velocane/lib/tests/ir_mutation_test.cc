// Seeded mutations of IR texts (bit flips, cuts, stray brackets, repeated and dropped slices)
// on the road `execute` takes them: the nesting checks, parsing, verification, the readable
// printer and the BEF writer. Nothing crashes; every refusal is an error value. The number of
// mutations per text is VELOCANE_MUTATIONS (a build setting that the sanitizer builds raise),
// or the environment variable of that name.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "runa/platform/env_integer.h"
#include "velocane/ir/tests/ir_test_fixture.h"
#include "velocane/lib/ir_parse.h"
#include "velocane/passes/print.h"
#include "vevo_runtime/compiler/bef/mlir_to_bef.h"

#ifndef VELOCANE_MUTATIONS
#define VELOCANE_MUTATIONS 300
#endif

namespace velocane {
namespace {

constexpr const char* kTexts[] = {
    R"(!pair = tuple<i32, !vevo.string>
module {
  // The branches of an if are functions of their own.
  func.func @main(%c: i1, %x: i32) -> (i32, !vevo.string) {
    %s = "lumo.get_string"() {value = "a \"quoted\" {[<("} : () -> !vevo.string
    %r = vevo.if %c, %c, %x : (i1, i32) -> (i32) {
      %n = vevo.if %c, %x : (i32) -> (i32) {
        %y = vevo.add.i32 %x, %x
        vevo.return %y : i32
      } else {
        vevo.return %x : i32
      }
      vevo.return %n : i32
    } else {
      vevo.return %x : i32
    }
    vevo.return %r, %s : i32, !vevo.string
  }
  func.func private @g(%p: !pair, %o: !velocane.optional<!velocane.optional<i64>>) attributes {x = [[1, 2], [3 : i32, "s"], dense<[1, 2]> : tensor<2xi64>]}
}
)",
    R"(module {
  func.func @main(%ch: !vevo.chain, %t: !velocane.table) -> (!vevo.string, !vevo.chain) {
    %sep = "lumo.get_string"() {value = ","} : () -> !vevo.string
    %csv, %out = "velocane.to_csv"(%t, %sep, %sep, %ch) {header = true, index = false, quoting_style = 0 : i32}
        : (!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> (!vevo.string, !vevo.chain)
    %i = "lumo.constant.i64"() {value = -1 : i64} : () -> i64
    %s = "velocane.make_scalar.i64"(%i) : (i64) -> !velocane.scalar
    vevo.return %csv, %out : !vevo.string, !vevo.chain
  }
}
)",
};

int Mutations() { return runa::internal::ReadEnvInt("VELOCANE_MUTATIONS", VELOCANE_MUTATIONS); }

std::string Mutate(const std::string& text, std::mt19937& random) {
  std::string out = text;
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  constexpr char kStray[] = "{}[]()<>\"\\%#!:,=-^@";
  const size_t count = 1 + below(3);
  for (size_t m = 0; m < count && !out.empty(); ++m) {
    const size_t at = below(out.size());
    switch (below(5)) {
      case 0:
        out[at] = static_cast<char>(out[at] ^ (1 << below(8)));
        break;
      case 1:
        out.resize(at);
        break;
      case 2:
        out.insert(at, 1, kStray[below(sizeof(kStray) - 1)]);
        break;
      case 3:
        out.insert(at, out.substr(below(out.size()), 1 + below(40)));
        break;
      default:
        out.erase(at, 1 + below(20));
        break;
    }
  }
  return out;
}

class IrMutationTest : public testing::IrTest {};

TEST_F(IrMutationTest, DamagedTextsFailWithErrorsNeverACrash) {
  context_.printOpOnDiagnostic(false);
  std::mt19937 random(20261217);
  const int mutations = Mutations();
  int parsed = 0;
  for (const char* original : kTexts) {
    {
      mlir::OwningOpRef<mlir::ModuleOp> module;
      ASSERT_TRUE(ParseModule(&context_, original, &module).ok()) << ::testing::PrintToString(diagnostics_);
    }
    for (int i = 0; i < mutations; ++i) {
      const std::string text = Mutate(original, random);
      diagnostics_.clear();
      mlir::OwningOpRef<mlir::ModuleOp> module;
      Status status = ParseModule(&context_, text, &module);
      if (!status.ok()) {
        EXPECT_FALSE(status.message().empty());
        EXPECT_FALSE(module);
        continue;
      }
      ++parsed;
      (void)ToString(*module);
      (void)vevo::ConvertMLIRToBEF(*module, /*disable_optional_sections=*/false);
    }
  }
  // Some mutations leave valid IR, which then goes all the way.
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace velocane
