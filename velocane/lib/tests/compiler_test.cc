// The compile driver and the executable, end to end: IR text to BEF to a run
// of "main" on a host context with the built-in kernels.
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lumo/lib/builtin_kernels.h"
#include "lumo/lib/log.h"
#include "lumo/lib/lumo_helper.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/Parser/Parser.h"
#include "runa/platform/tests/child_process.h"
#include "velocane/lib/velocane_core.h"
#include "velocane/passes/tests/log_capture.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/async/async_value_ref.h"
#include "vevo_runtime/lib/runtime/async/chain.h"

namespace velocane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Main takes one chain and returns the string first and the chain second, so a run must pass one
// argument and offer two result slots, with the text in slot 0.
constexpr char kReturnsAbc[] = R"(
  "func.func"() <{function_type = (!vevo.chain) -> (!vevo.string, !vevo.chain), sym_name = "main"}> ({
  ^bb0(%c: !vevo.chain):
    %s = "lumo.get_string"() {value = "abc"} : () -> !vevo.string
    "vevo.return"(%s, %c) : (!vevo.string, !vevo.chain) -> ()
  }) : () -> ()
)";

// A well-formed module whose only function has another name, so that it passes the parser and the
// compiler and the lookup of "main" is the first thing that can fail.
constexpr char kNoMain[] = R"(
  "func.func"() <{function_type = () -> (), sym_name = "other"}> ({
    "vevo.return"() : () -> ()
  }) : () -> ()
)";

// A backend whose host contexts hold the built-in kernels only.
class BuiltinsBackend : public Backend {
 public:
  std::shared_ptr<Metadata> GetMetadata(runa::AsyncValue*) const override { return nullptr; }
  // Each call builds a new host and fills that host's own registry, whatever the options say. No
  // velocane kernel is added, and TableOperationsCompileAndFailToLoadWithoutKernels depends on
  // that.
  std::unique_ptr<vevo::HostContext> CreateHostContext(const VelocaneCompileOptions&) override {
    std::unique_ptr<vevo::HostContext> host = lumo::CreateHostContext();
    // A null host is handed on as it is, because dereferencing it for its registry would crash
    // before the caller could report the failure.
    if (host) lumo::RegisterLumoBuiltinKernels(*host->GetKernelRegistry());
    return host;
  }
  int SetBackendOptions(std::unordered_map<std::string, std::string>&) override { return 0; }
  void OnExecutionFinished() override {}
};

using velocane::testing::LogCapture;

// GoogleTest builds a new fixture object for each test, so no test sees the context or backend of
// another. Modules parsed in a test body are locals and are destroyed before the context that they
// refer to.
class CompilerTest : public ::testing::Test {
 protected:
  // Gives a null reference when the text doesn't parse or the module doesn't verify, so callers
  // assert on the result before they dereference it. The module lives in context_ and must not
  // outlast it.
  mlir::OwningOpRef<mlir::ModuleOp> Parse(const char* text) {
    return mlir::parseSourceString<mlir::ModuleOp>(text, &context_.context());
  }

  // The module is passed as a non-owning handle, so the caller's OwningOpRef must stay alive
  // during the call. The compiler is destroyed on return, which means that the executable has to
  // work without it. A null result means that compilation failed.
  std::unique_ptr<VelocaneExecutable> Compile(mlir::ModuleOp module, const VelocaneCompileOptions& options,
                                              llvm::ArrayRef<runa::AsyncValue*> inputs = {}) {
    std::unique_ptr<VelocaneCompiler> compiler = backend_->CreateCompiler();
    return compiler->Compile(module, options, inputs, backend_);
  }

  VelocaneContext context_;
  std::shared_ptr<Backend> backend_ = std::make_shared<BuiltinsBackend>();
};

// The same program must give the same answer on both paths, so each pass of the loop parses a new
// module and compiles and runs it from scratch.
TEST_F(CompilerTest, MainReturningAStringRunsWithAndWithoutOptimisation) {
  for (bool do_opt : {true, false}) {
    SCOPED_TRACE(do_opt);
    auto module = Parse(kReturnsAbc);
    ASSERT_TRUE(module);
    VelocaneCompileOptions options;
    options.do_opt = do_opt;
    std::unique_ptr<VelocaneExecutable> executable = Compile(*module, options);
    ASSERT_TRUE(executable);
    // The test is on the address of the first byte, not on the size: an image at 0x1008 leaves 0
    // and passes, one at 0x1004 leaves 4 and fails.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(executable->image().data()) % 8, 0u);

    std::unique_ptr<vevo::HostContext> host = backend_->CreateHostContext(options);
    ASSERT_TRUE(host);
    // The chain is available from the start, so nothing in main has to wait for its argument. This
    // reference owns the value while the arguments array holds only a bare pointer, so it must
    // stay in scope until Execute has returned.
    runa::RCReference<runa::AsyncValue> chain = runa::MakeAvailableAsyncValueRef<runa::Chain>().ReleaseRCRef();
    runa::AsyncValue* arguments[] = {chain.get()};
    // One slot for each value that main returns. The array converts to a range that carries its
    // length, and TooFewResultSlotsDoNotRun shows that a shorter one is refused.
    runa::RCReference<runa::AsyncValue> results[2];
    ASSERT_EQ(executable->Execute(*host, arguments, results), 0);
    ASSERT_TRUE(results[0]);
    // Nothing waits here, so the string has to be ready by the time Execute returns. The checks
    // run from null to ready to error because the payload may only be read once all three have
    // passed.
    ASSERT_TRUE(results[0]->IsReady());
    ASSERT_FALSE(results[0]->HasError());
    EXPECT_EQ(results[0]->Payload<std::string>(), "abc");
  }
}

// Compilation doesn't ask for an entry point. The name is looked up by Execute, which reports a
// missing function with the code 1 and a log line.
TEST_F(CompilerTest, ModuleWithoutMainCompilesButDoesNotRun) {
  auto module = Parse(kNoMain);
  ASSERT_TRUE(module);
  std::unique_ptr<VelocaneExecutable> executable = Compile(*module, VelocaneCompileOptions());
  ASSERT_TRUE(executable);
  std::unique_ptr<vevo::HostContext> host = backend_->CreateHostContext(VelocaneCompileOptions());
  ASSERT_TRUE(host);
  // Created after compiling and after the host is built, so that the text checked below comes from
  // the run alone.
  LogCapture log;
  EXPECT_EQ(executable->Execute(*host, {}, {}), 1);
  EXPECT_THAT(log.text(), HasSubstr("Failed to find function:main\n"));
}

// Main has two results and only one slot is offered. Execute must answer with 1 instead of writing
// past the end of the array; the test checks the code and leaves the wording of the log open.
TEST_F(CompilerTest, TooFewResultSlotsDoNotRun) {
  auto module = Parse(kReturnsAbc);
  ASSERT_TRUE(module);
  std::unique_ptr<VelocaneExecutable> executable = Compile(*module, VelocaneCompileOptions());
  ASSERT_TRUE(executable);
  std::unique_ptr<vevo::HostContext> host = backend_->CreateHostContext(VelocaneCompileOptions());
  runa::RCReference<runa::AsyncValue> chain = runa::MakeAvailableAsyncValueRef<runa::Chain>().ReleaseRCRef();
  runa::AsyncValue* arguments[] = {chain.get()};
  runa::RCReference<runa::AsyncValue> results[1];
  LogCapture log;
  EXPECT_EQ(executable->Execute(*host, arguments, results), 1);
}

TEST_F(CompilerTest, ABadPassOptionFailsCompilation) {
  struct Case {
    const char* pass;
    const char* option;
  };
  // The two texts are wrong in different ways: the first isn't a key=value pair at all, while the
  // second is well formed but names an option that the pass doesn't have. Both must end in the
  // same message.
  for (const Case& c : {Case{"pushdown", "no-equals-sign"}, Case{"pat", "no-such-option=1"}}) {
    SCOPED_TRACE(c.pass);
    auto module = Parse(kReturnsAbc);
    ASSERT_TRUE(module);
    VelocaneCompileOptions options;
    // The first field is the enabled flag, which is false by default, and the second is the option
    // text. The rest of the options keep their defaults, so do_opt stays true.
    options.pass_options[c.pass] = PassOptions{true, c.option};
    LogCapture log;
    EXPECT_FALSE(Compile(*module, options));
    EXPECT_THAT(log.text(), HasSubstr(std::string("Failed to create pass('") + c.pass + "')"));
  }
}

TEST_F(CompilerTest, AModuleTheEmitterRefusesFailsCompilation) {
  // A function body must end in "vevo.return".
  auto module = Parse(R"(
    "func.func"() <{function_type = () -> (), sym_name = "main"}> ({
      "func.return"() : () -> ()
    }) : () -> ()
  )");
  ASSERT_TRUE(module);
  VelocaneCompileOptions options;
  // Optimisation is off so that the refusal doesn't hinge on an optimising pass. The module itself
  // parses, as asserted above, which leaves the compile step as the place of the failure.
  options.do_opt = false;
  EXPECT_FALSE(Compile(*module, options));
}

// One operation of each group of the dialect's table operations; no kernel for
// them is registered here.
constexpr char kTableOperations[] = R"(
  func.func @main(%t: !velocane.table, %g: !velocane.aggregate_options, %c: !vevo.chain) -> (!velocane.table, !velocane.table, !velocane.table, !velocane.table, !velocane.table, !velocane.table, !velocane.scalar, !vevo.chain) {
    %s = "lumo.get_string"() {value = "sum"} : () -> !vevo.string
    %f = "velocane.make_vector_or_scalar_of_str.from_scalar"(%s) : (!vevo.string) -> !velocane.vector_or_scalar_of_str
    %fs = "velocane.make_tuple.vector_or_scalar_of_str"(%f) : (!velocane.vector_or_scalar_of_str) -> tuple<!velocane.vector_or_scalar_of_str>
    %none = "velocane.make_tuple.column_name"() : () -> tuple<>
    %null = "velocane.make_null_scalar.null"() : () -> !velocane.scalar
    %agg:2 = "velocane.aggregate"(%t, %f, %g, %c) <{axis = 0 : i32}> : (!velocane.table, !velocane.vector_or_scalar_of_str, !velocane.aggregate_options, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %grp:2 = "velocane.groupby_agg"(%t, %none, %fs, %none, %none, %agg#1) <{as_index = true, dropna = true, sort = false}> : (!velocane.table, tuple<>, tuple<!velocane.vector_or_scalar_of_str>, tuple<>, tuple<>, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %str:2 = "velocane.str_contains"(%t, %s, %grp#1) <{ignore_case = false, na = -1 : i32, regex = true}> : (!velocane.table, !vevo.string, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %fmt:2 = "velocane.strftime"(%t, %s, %s, %str#1) : (!velocane.table, !vevo.string, !vevo.string, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %dt:2 = "velocane.to_datetime"(%t, %null, %s, %fmt#1) : (!velocane.table, !velocane.scalar, !vevo.string, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %vc:2 = "velocane.value_counts"(%t, %dt#1) <{ascending = false, dropna = true, is_series = true, normalize = false, sort = true}> : (!velocane.table, !vevo.chain) -> (!velocane.table, !vevo.chain)
    %corr = "velocane.series_corr"(%t, %t, %s) <{min_periods = 1 : ui32}> : (!velocane.table, !velocane.table, !vevo.string) -> !velocane.scalar
    vevo.return %agg#0, %grp#0, %str#0, %fmt#0, %dt#0, %vc#0, %corr, %vc#1 : !velocane.table, !velocane.table, !velocane.table, !velocane.table, !velocane.table, !velocane.table, !velocane.scalar, !vevo.chain
  }
)";

// Compiling needs only the names of the kernels. They are resolved when the image is loaded for a
// run, so a missing kernel shows up in Execute and not in Compile.
TEST_F(CompilerTest, TableOperationsCompileAndFailToLoadWithoutKernels) {
  for (bool do_opt : {true, false}) {
    SCOPED_TRACE(do_opt);
    auto module = Parse(kTableOperations);
    ASSERT_TRUE(module);
    VelocaneCompileOptions options;
    options.do_opt = do_opt;
    std::unique_ptr<VelocaneExecutable> executable = Compile(*module, options);
    ASSERT_TRUE(executable);
    // Each operation is one call of the kernel of its name.
    const std::string image(executable->image().begin(), executable->image().end());
    // The names can be found by a plain substring search because the image stores them as text.
    // Building the string from iterators keeps zero bytes, where a C string would end at the first
    // one. The make_ helper operations are not looked for.
    for (const char* name : {"velocane.aggregate", "velocane.groupby_agg", "velocane.str_contains",
                             "velocane.strftime", "velocane.to_datetime", "velocane.value_counts",
                             "velocane.series_corr"}) {
      EXPECT_THAT(image, HasSubstr(name));
    }

    std::unique_ptr<vevo::HostContext> host = backend_->CreateHostContext(options);
    ASSERT_TRUE(host);
    LogCapture log;
    // Main has three parameters and eight results, yet no arguments or slots are passed: loading
    // fails on the unknown kernel first, so the counts never matter.
    EXPECT_EQ(executable->Execute(*host, {}, {}), 1);
    // The expected text stops after the dialect prefix, so the test doesn't depend on which of the
    // missing kernels is reported first.
    EXPECT_THAT(log.text(), HasSubstr("unknown kernel name 'velocane."));
  }
}

// --- The log threshold is read once per process: checked in children. ---

TEST(CompilerLogChild, Compile) {
  // In an ordinary run this test does nothing. It does its work only when DumpsFollowTheThreshold
  // starts the binary again, with the log level already in the environment.
  if (!runa::testing::IsChild()) GTEST_SKIP() << "runs in a child process";
  VelocaneContext context;
  std::shared_ptr<Backend> backend = std::make_shared<BuiltinsBackend>();
  // The optimised compile has to come first: the parent cuts the output at the marker of the
  // second round and takes all that precedes it as the optimised part.
  for (bool do_opt : {true, false}) {
    auto module = mlir::parseSourceString<mlir::ModuleOp>(kReturnsAbc, &context.context());
    ASSERT_TRUE(module);
    VelocaneCompileOptions options;
    options.do_opt = do_opt;
    // The marker goes to standard error so that it lands in the same stream as the log. A bool
    // prints as a digit, so the second marker reads <<do_opt=0>>, the text that the parent
    // searches for.
    std::cerr << "<<do_opt=" << do_opt << ">>\n";
    ASSERT_TRUE(backend->CreateCompiler()->Compile(*module, options, {}, backend));
  }
}

TEST(CompilerLogTest, DumpsFollowTheThreshold) {
  struct Case {
    const char* level;
    bool dumps;
    bool progress;
  };
  // A higher level lets more through: 4 shows the IR dumps and the progress lines, 3 the dumps
  // alone, and 2 neither. Each level needs its own child because a process reads the threshold
  // just once.
  for (const Case& c : {Case{"4", true, true}, Case{"3", true, false}, Case{"2", false, false}}) {
    SCOPED_TRACE(c.level);
    auto child = runa::testing::RunSelf("CompilerLogChild.Compile", {{"LUMO_LOG_LEVEL", c.level}});
    ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
    const size_t split = child.err.find("<<do_opt=0>>");
    // Must stop the test here, since substr with npos as its start would throw std::out_of_range.
    ASSERT_NE(split, std::string::npos) << child.err;
    const std::string with_opt = child.err.substr(0, split);
    const std::string without_opt = child.err.substr(split);
    // Comparing with the flag checks both directions, so a dump that appears at level 2 fails just
    // as one that is absent at level 3 does.
    EXPECT_EQ(with_opt.find("Input IR:") != std::string::npos, c.dumps);
    EXPECT_EQ(with_opt.find("Optimized IR:") != std::string::npos, c.dumps);
    EXPECT_EQ(without_opt.find("Input IR:") != std::string::npos, c.dumps);
    // Holds at each level, including 4: without optimisation there is no optimised module to dump.
    EXPECT_THAT(without_opt, Not(HasSubstr("Optimized IR:")));
    EXPECT_EQ(with_opt.find("Velocane::Compile::Compile: options.do_opt=1\n") != std::string::npos, c.progress);
    EXPECT_EQ(without_opt.find("Velocane::Compile::Compile: options.do_opt=0\n") != std::string::npos,
              c.progress);
    // The numbered MLIR text of the optimised module.
    EXPECT_EQ(with_opt.find("   1| ") != std::string::npos, c.progress);
  }
}

}  // namespace
}  // namespace velocane
