// The built-in kernels run end to end: MLIR text through the BEF writer,
// then `lumo::ExecuteBEF` on a host context filled by the built-in registration.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "lumo/lib/builtin_kernels.h"
#include "lumo/lib/executor.h"
#include "lumo/lib/lumo_helper.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/tests/bef_test_util.h"

namespace lumo {
namespace {

// Each test gets its own fixture, so its own host and freshly filled registry. Run compiles and
// executes a program on that host; Payload then checks a result and copies its value out.
class BuiltinKernelsBefTest : public ::testing::Test {
 protected:
  BuiltinKernelsBefTest() : host_(CreateHostContext()) { RegisterLumoBuiltinKernels(*host_->GetKernelRegistry()); }

  // Runs "main" of `text` and returns its `num_results` results.
  std::vector<runa::RCReference<runa::AsyncValue>> Run(llvm::StringRef text, size_t num_results,
                                                       llvm::ArrayRef<runa::AsyncValue*> arguments = {}) {
    // The image is a local: it has to outlive only the ExecuteBEF call, which waits for the
    // results and for the work queue before it returns.
    const vevo::BefBuffer image = vevo::testing::CompileToBef(text);
    std::vector<runa::RCReference<runa::AsyncValue>> results(num_results);
    // False means that the run started, not that the results are free of errors. `num_results` has
    // to equal the result count of "main", since ExecuteBEF refuses any other number of slots.
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_FALSE(ExecuteBEF(host_.get(), image, "main", arguments, results));
    return results;
  }

  template <typename T>
  static T Payload(const runa::RCReference<runa::AsyncValue>& value) {
    EXPECT_TRUE(value && value->IsReady());
    // The status is streamed only when the check fails, so it is read only from a value that holds
    // an error.
    EXPECT_FALSE(value->HasError()) << value->ErrorStatus();
    return value->Payload<T>();
  }

  std::unique_ptr<vevo::HostContext> host_;
};

// Division truncates toward zero and the remainder takes the sign of the dividend: -7 / 2 gives -3
// and -1, as -3 * 2 - 1 = -7. Rounding down would give -4 and 1.
TEST_F(BuiltinKernelsBefTest, IntegerDivisionByZeroGivesErrorValues) {
  const char* kProgram = R"(
    func.func @main(%a: i32, %b: i32) -> (i32, i32) {
      %0:2 = vevo.div.i32 %a, %b
      vevo.return %0#0, %0#1 : i32, i32
    })";
  // These references stay in scope across both runs, because Run receives bare pointers and the
  // arguments remain the caller's.
  auto seven = runa::MakeAvailableAsyncValueRef<int32_t>(-7);
  auto two = runa::MakeAvailableAsyncValueRef<int32_t>(2);
  auto zero = runa::MakeAvailableAsyncValueRef<int32_t>(0);
  auto divided = Run(kProgram, 2, {seven.GetAsyncValue(), two.GetAsyncValue()});
  EXPECT_EQ(Payload<int32_t>(divided[0]), -3);
  EXPECT_EQ(Payload<int32_t>(divided[1]), -1);

  // The run itself still succeeds; the zero divisor shows up as an error in both results, quotient
  // and remainder alike.
  auto failed = Run(kProgram, 2, {seven.GetAsyncValue(), zero.GetAsyncValue()});
  for (const auto& result : failed) {
    ASSERT_TRUE(result->HasError());
    EXPECT_EQ(result->ErrorStatus().message(), "Divide by zero");
    EXPECT_EQ(result->ErrorStatus().code(), absl::StatusCode::kInternal);
  }
}

// The constants are defined in the order i1, i32, i64, f32, f64, but the chain links the prints as
// i1, f32, i32, f64, i64. The expected text follows the chain, so a print that ignored it could
// land out of place.
TEST_F(BuiltinKernelsBefTest, PrintKernelsPrintTheirLinesInChainOrder) {
  ::testing::internal::CaptureStdout();
  Run(R"(
    func.func @main() -> !vevo.chain {
      %c0 = vevo.new.chain
      %t = vevo.constant.i1 true
      %i = vevo.constant.i32 -12
      %l = vevo.constant.i64 9000000000
      %f = vevo.constant.f32 2.500000e-01
      %d = vevo.constant.f64 -1.500000e+00
      %c1 = vevo.print.i1 %t, %c0
      %c2 = vevo.print.f32 %f, %c1
      %c3 = vevo.print.i32 %i, %c2
      %c4 = vevo.print.f64 %d, %c3
      %c5 = vevo.print.i64 %l, %c4
      vevo.return %c5 : !vevo.chain
    })",
      1);
  // Reading the capture here is sound because Run returns only after the work queue is empty. The
  // i64 value does not fit in 32 bits, so a narrowed print would show.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "int1 = 1\nf32 = 0.250000\nint32 = -12\nf64 = -1.500000\nint64 = 9000000000\n");
}

// The first region doubles its argument and the else region passes it through, so 21 becomes 42 or
// stays 21 and the result tells which region ran.
TEST_F(BuiltinKernelsBefTest, IfRunsTheRegionOfTheCondition) {
  const char* kProgram = R"(
    func.func @main(%arg0: i1, %arg1: i32) -> i32 {
      %0 = vevo.if %arg0, %arg1 : (i32) -> (i32) {
        %1 = vevo.add.i32 %arg1, %arg1
        vevo.return %1 : i32
      } else {
        vevo.return %arg1 : i32
      }
      vevo.return %0 : i32
    })";
  auto x = runa::MakeAvailableAsyncValueRef<int32_t>(21);
  for (bool condition : {true, false}) {
    auto c = runa::MakeAvailableAsyncValueRef<bool>(condition);
    auto results = Run(kProgram, 1, {c.GetAsyncValue(), x.GetAsyncValue()});
    EXPECT_EQ(Payload<int32_t>(results[0]), condition ? 42 : 21);
  }
}

// Inside the body %zero names the carried value, not the constant 0 outside. It grows by one per
// iteration, from 0 to 70; a body that saw the outer constant each time would end at 1.
TEST_F(BuiltinKernelsBefTest, RepeatCarriesItsValuesThroughSeventyIterations) {
  auto results = Run(R"(
    func.func @main() -> (i32, !vevo.chain) {
      %n = vevo.constant.i32 70
      %zero = vevo.constant.i32 0
      %c = vevo.new.chain
      %0:2 = vevo.repeat.i32 %n, %zero, %c : i32, !vevo.chain {
        %one = vevo.constant.i32 1
        %next = vevo.add.i32 %zero, %one
        vevo.return %next, %c : i32, !vevo.chain
      }
      vevo.return %0#0, %0#1 : i32, !vevo.chain
    })",
                     2);
  EXPECT_EQ(Payload<int32_t>(results[0]), 70);
  // Called for its checks alone: the chain has to come through the loop ready and without an
  // error.
  Payload<runa::Chain>(results[1]);
}

// Each branch leaves a distinct mark: @b0 gives 100, @b1 returns its argument 7, @b2 gives 300.
// Indices -1 and 3 lie on either side of the valid range 0 to 2, and both have to select @b2.
TEST_F(BuiltinKernelsBefTest, CaseSendsOutOfRangeIndicesToTheLastBranch) {
  const char* kProgram = R"(
    func.func @b0(%x: i32) -> i32 {
      %0 = vevo.constant.i32 100
      vevo.return %0 : i32
    }
    func.func @b1(%x: i32) -> i32 {
      vevo.return %x : i32
    }
    func.func @b2(%x: i32) -> i32 {
      %0 = vevo.constant.i32 300
      vevo.return %0 : i32
    }
    func.func @main(%index: i32, %x: i32) -> i32 {
      %0 = vevo.case %index [@b0, @b1, @b2](%x) : (i32) -> (i32)
      vevo.return %0 : i32
    })";
  auto x = runa::MakeAvailableAsyncValueRef<int32_t>(7);
  const std::pair<int32_t, int32_t> cases[] = {{0, 100}, {1, 7}, {2, 300}, {-1, 300}, {3, 300}};
  for (auto [index, expected] : cases) {
    auto i = runa::MakeAvailableAsyncValueRef<int32_t>(index);
    auto results = Run(kProgram, 1, {i.GetAsyncValue(), x.GetAsyncValue()});
    EXPECT_EQ(Payload<int32_t>(results[0]), expected) << index;
  }
}

// Each iteration needs the values of the one before, so the allowed parallelism must not change
// the outcome. %next runs from 1 to 10 and %total adds it up: 1 + 2 + ... + 10 = 55. At 10 %done
// is true, the conditional picks @no, and the loop ends.
TEST_F(BuiltinKernelsBefTest, WhileGivesTheSameResultsForOneAndTenParallelIterations) {
  // Counts to 10; the condition is "next != 10", made with a conditional.
  const std::string body = R"(
    func.func @no() -> i1 {
      %0 = vevo.constant.i1 false
      vevo.return %0 : i1
    }
    func.func @yes() -> i1 {
      %0 = vevo.constant.i1 true
      vevo.return %0 : i1
    }
    func.func @body(%i: i32, %sum: i32) -> (i32, i32, i1) {
      %one = vevo.constant.i32 1
      %ten = vevo.constant.i32 10
      %next = vevo.add.i32 %i, %one
      %total = vevo.add.i32 %sum, %next
      %done = vevo.equal.i32 %next, %ten
      %more = vevo.cond %done @no @yes() : () -> (i1)
      vevo.return %next, %total, %more : i32, i32, i1
    })";
  for (int parallel_iterations : {1, 10}) {
    SCOPED_TRACE(parallel_iterations);
    // The raw literal ends just after the opening parenthesis of parallel_iterations, and the next
    // one begins with the closing parenthesis, so the number lands between them.
    auto results = Run(body + R"(
      func.func @main() -> (i32, i32) {
        %go = vevo.constant.i1 true
        %zero = vevo.constant.i32 0
        %0:2 = vevo.while %go @body(%zero, %zero) parallel_iterations()" +
                           std::to_string(parallel_iterations) + R"() : (i32, i32) -> (i32, i32)
        vevo.return %0#0, %0#1 : i32, i32
      })",
                       2);
    EXPECT_EQ(Payload<int32_t>(results[0]), 10);
    EXPECT_EQ(Payload<int32_t>(results[1]), 55);
  }
}

// @init prints, which makes its runs countable. Two calls in one execution print one line, yet
// both return 7.
TEST_F(BuiltinKernelsBefTest, OnceRunsItsFunctionOncePerExecution) {
  const char* kProgram = R"(
    func.func @init() -> i32 {
      %c = vevo.new.chain
      %v = vevo.constant.i32 7
      %p = vevo.print.i32 %v, %c
      vevo.return %v : i32
    }
    func.func @main() -> (i32, i32) {
      %a = vevo.once @init() : () -> (i32)
      %b = vevo.once @init() : () -> (i32)
      vevo.return %a, %b : i32, i32
    })";
  ::testing::internal::CaptureStdout();
  auto first = Run(kProgram, 2);
  const std::string once = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(once, "int32 = 7\n");
  EXPECT_EQ(Payload<int32_t>(first[0]), 7);
  EXPECT_EQ(Payload<int32_t>(first[1]), 7);
  ::testing::internal::CaptureStdout();
  // Same host, new execution: the line appears again, so the stored result does not outlast the
  // run that made it.
  Run(kProgram, 2);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "int32 = 7\n");
}

// The images are assembled by hand so that the kernel's function index can be set directly to one
// that no function has.
TEST_F(BuiltinKernelsBefTest, CallsOfAnUnknownFunctionGiveErrorValues) {
  // The writer's index of an unknown function, 0xFFFFFFFF, in a call and a case.
  for (const char* kernel : {"vevo.call", "vevo.case", "vevo.once"}) {
    SCOPED_TRACE(kernel);
    // Only the case kernel takes a branch index, read from register 0; the other two are called
    // without arguments.
    const bool indexed = std::string(kernel) == "vevo.case";
    vevo::testing::ImageBuilder builder;
    vevo::testing::TestFunction main;
    main.argument_types = {"i32"};
    main.result_types = {"i32"};
    main.num_registers = 2;
    vevo::testing::TestKernel call;
    call.name = kernel;
    if (indexed) call.arguments = {0};
    call.results = {1};
    call.functions = {0xFFFFFFFF};
    main.kernels = {call};
    main.result_regs = {1};
    builder.functions = {main};
    const vevo::BefBuffer image = builder.Build();

    auto index = runa::MakeAvailableAsyncValueRef<int32_t>(0);
    // Passed for every kernel, even where it goes unread, because "main" declares one i32 argument
    // and ExecuteBEF refuses a different count.
    runa::AsyncValue* arguments[] = {index.GetAsyncValue()};
    std::vector<runa::RCReference<runa::AsyncValue>> results(1);
    // The bad index does not keep the image from opening or the run from starting; it surfaces as
    // the error value of the result.
    ASSERT_FALSE(ExecuteBEF(host_.get(), image, "main", arguments, results));
    ASSERT_TRUE(results[0]->HasError());
    EXPECT_THAT(std::string(results[0]->ErrorStatus().message()), ::testing::HasSubstr("outside the function table"));
  }
}

// The values are picked to expose a wrong width or sign: -9000000000 needs 64 bits, and 4000000000
// is above the largest int32_t. In MLIR text \00 is one NUL byte, so the string has three bytes.
TEST_F(BuiltinKernelsBefTest, LumoValueKernelsReadTheValueAttribute) {
  auto results = Run(R"(
    func.func @main() -> (!vevo.string, i64, i1, ui32, f64) {
      %0 = "lumo.get_string"() {value = "a\00b"} : () -> !vevo.string
      %1 = "lumo.constant.i64"() {value = -9000000000 : i64} : () -> i64
      %2 = "lumo.constant.i1"() {value = true} : () -> i1
      %3 = "lumo.constant.ui32"() {value = 4000000000 : ui32} : () -> ui32
      %4 = "lumo.constant.f64"() {value = 2.5 : f64} : () -> f64
      vevo.return %0, %1, %2, %3, %4 : !vevo.string, i64, i1, ui32, f64
    })",
                     5);
  // The explicit length keeps the bytes from the NUL on; without it the expected string would be
  // just "a".
  EXPECT_EQ(Payload<std::string>(results[0]), std::string("a\0b", 3));
  EXPECT_EQ(Payload<int64_t>(results[1]), -9000000000);
  EXPECT_TRUE(Payload<bool>(results[2]));
  EXPECT_EQ(Payload<uint32_t>(results[3]), 4000000000u);
  EXPECT_EQ(Payload<double>(results[4]), 2.5);
}

// "main" calls itself with no way to stop, so the test passes only if the runtime cuts the calls
// off and reports an error in the result.
TEST_F(BuiltinKernelsBefTest, RunawayRecursionBecomesAnErrorValue) {
  // The temporary chain argument lives until the end of this full expression, so it is still there
  // while Run executes.
  auto results = Run(R"(
    func.func @main(%c: !vevo.chain) -> !vevo.chain {
      %r = vevo.call @main(%c) : (!vevo.chain) -> !vevo.chain
      vevo.return %r : !vevo.chain
    })",
                     1, {runa::MakeAvailableAsyncValueRef<runa::Chain>().GetAsyncValue()});
  ASSERT_TRUE(results[0]->HasError());
  EXPECT_THAT(std::string(results[0]->ErrorStatus().message()),
              ::testing::HasSubstr("function calls exceeded calling 'main'"));
}

}  // namespace
}  // namespace lumo
