// The process-wide context, the backend registry and the pandas-below-2
// switch.
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mlir/IR/BuiltinOps.h"
#include "mlir/Parser/Parser.h"
#include "velocane/lib/velocane_core.h"

namespace velocane {
namespace {

// A backend that counts its live instances.
class CountingBackend : public Backend {
 public:
  // The counter is borrowed, so it must outlive every instance, including one that is still held
  // by the registry.
  explicit CountingBackend(int* live) : live_(live) { ++*live_; }
  ~CountingBackend() override { --*live_; }

  std::shared_ptr<Metadata> GetMetadata(runa::AsyncValue*) const override { return nullptr; }
  // Never called here.
  std::unique_ptr<VelocaneCompiler> CreateCompiler() override { std::abort(); }
  std::unique_ptr<vevo::HostContext> CreateHostContext(const VelocaneCompileOptions&) override {
    std::abort();
  }
  int SetBackendOptions(std::unordered_map<std::string, std::string>&) override { return 0; }
  void OnExecutionFinished() override {}

 private:
  int* live_;
};

VelocaneCompileOptions Target(const std::string& name) {
  VelocaneCompileOptions options;
  options.target = name;
  return options;
}

// Follows the live count through two registrations under one name, to show that the registry and
// its callers share ownership of a backend.
TEST(BackendRegistryTest, LastRegistrationWinsAndHeldBackendsStayAlive) {
  int live = 0;
  RegisterVelocaneBackend("registry-test", std::make_unique<CountingBackend>(&live));
  std::shared_ptr<Backend> first = FindBackend(Target("registry-test"));
  ASSERT_TRUE(first);

  // The registry now lets go of the first backend, which lives on only through `first`. Two
  // instances exist until that pointer is reset, then one.
  RegisterVelocaneBackend("registry-test", std::make_unique<CountingBackend>(&live));
  std::shared_ptr<Backend> second = FindBackend(Target("registry-test"));
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  EXPECT_EQ(live, 2);  // the held first one is alive
  first.reset();
  EXPECT_EQ(live, 1);

  // The lookup is exact: an empty name, another letter case and an unknown name each give an empty
  // pointer.
  EXPECT_FALSE(FindBackend(Target("")));
  EXPECT_FALSE(FindBackend(Target("Registry-Test")));
  EXPECT_FALSE(FindBackend(Target("no-such-backend")));

  // An empty backend is stored as an empty entry.
  RegisterVelocaneBackend("registry-test", nullptr);
  // The null registration also made the registry drop the second backend, leaving `second` as its
  // last owner. This matters beyond the check: `live` is a local variable, and no backend may
  // still point to it when the test returns.
  EXPECT_FALSE(FindBackend(Target("registry-test")));
  second.reset();
  EXPECT_EQ(live, 0);
}

TEST(PdVersionSwitchTest, StoresWhetherNonZero) {
  // Passing 2 rather than 1 shows that any non-zero number counts as true. The switch is shared by
  // the process, and the test leaves it at false.
  _SetPdVersionUnder2(2);
  EXPECT_TRUE(_GetPdVersionUnder2());
  _SetPdVersionUnder2(0);
  EXPECT_FALSE(_GetPdVersionUnder2());
}

TEST(VelocaneContextTest, ParsesIrOverTheFourDialects) {
  VelocaneContext context;
  EXPECT_TRUE(context.context().isMultithreadingEnabled());
  // Registered, not loaded: the parser loads what the text names.
  EXPECT_EQ(context.context().getLoadedDialect("velocane"), nullptr);
  // The text is in MLIR's generic form and names all four dialects: func and lumo by their
  // operations, vevo by its types, velocane by both.
  const char* kText = R"(
    "func.func"() <{function_type = (!vevo.chain) -> (!vevo.string, !vevo.chain), sym_name = "main"}> ({
    ^bb0(%c: !vevo.chain):
      %s = "lumo.get_string"() {value = "abc"} : () -> !vevo.string
      %o = "velocane.make_optional.string"(%s) : (!vevo.string) -> !velocane.optional<!vevo.string>
      "func.return"(%s, %c) : (!vevo.string, !vevo.chain) -> ()
    }) : () -> ()
  )";
  // The parser wraps the top-level function in a module and gives a null reference on failure. The
  // module is declared after the context and so is destroyed before it, which it needs because its
  // operations live in that context.
  auto module = mlir::parseSourceString<mlir::ModuleOp>(kText, &context.context());
  ASSERT_TRUE(module);
  for (const char* name : {"vevo", "func", "lumo", "velocane"})
    EXPECT_NE(context.context().getLoadedDialect(name), nullptr) << name;
}

}  // namespace
}  // namespace velocane
