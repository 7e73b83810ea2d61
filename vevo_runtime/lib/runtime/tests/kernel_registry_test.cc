/*
 * Checks how kernels and type names are looked up by name. The first registration of a name stays,
 * whether the later one is synchronous or not, and a base registry's kernels count as registered
 * before those of a registry built over it. Type names are interned per registry and compared by
 * identity, so equal text from two registries is not equal. Static registration functions are
 * collected first and run later, in order, on a given registry.
 */
#include "vevo_runtime/lib/runtime/host/kernel_registry.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "gtest/gtest.h"

namespace vevo {
namespace {

void AsyncA(AsyncKernelFrame*) {}
void AsyncB(AsyncKernelFrame*) {}
void SyncA(SyncKernelFrame*) {}

TEST(KernelRegistry, FirstRegistrationWins) {
  KernelRegistry registry;
  registry.AddKernel("vevo.add.i32", &AsyncA);
  registry.AddKernel("vevo.add.i32", &AsyncB);
  KernelImplementation kernel = registry.GetKernel("vevo.add.i32");
  ASSERT_TRUE(std::holds_alternative<AsyncKernelImplementation>(kernel));
  EXPECT_EQ(std::get<AsyncKernelImplementation>(kernel), &AsyncA);

  // Whatever the kind: a synchronous kernel registered first stays.
  registry.AddSyncKernel("vevo.sync", &SyncA);
  registry.AddKernel("vevo.sync", &AsyncA);
  kernel = registry.GetKernel("vevo.sync");
  ASSERT_TRUE(std::holds_alternative<SyncKernelImplementation>(kernel));
  EXPECT_EQ(std::get<SyncKernelImplementation>(kernel), &SyncA);

  // An unknown or empty name gives Monostate, which callers must test for before they use
  // std::get.
  EXPECT_TRUE(std::holds_alternative<Monostate>(registry.GetKernel("never.registered")));
  EXPECT_TRUE(std::holds_alternative<Monostate>(registry.GetKernel("")));
}

TEST(KernelRegistry, TypeNamesAreInterned) {
  KernelRegistry registry;
  TypeName chain = registry.GetType("!vevo.chain");
  // A separate buffer, so the match cannot come from two equal literals sharing an address.
  std::string same = "!vevo.chain";
  EXPECT_EQ(registry.GetType(same), chain);
  EXPECT_EQ(registry.GetType(same).GetName().data(), chain.GetName().data());
  EXPECT_NE(registry.GetType("i32"), chain);
  EXPECT_EQ(chain.GetName(), "!vevo.chain");
  // Another registry interns its own copy.
  KernelRegistry other;
  EXPECT_NE(other.GetType("!vevo.chain"), chain);
}

TEST(KernelRegistry, RegistriesOverOneBaseShareItsKernelsAndKeepTheirOwn) {
  auto base = std::make_shared<KernelRegistry>();
  base->AddKernel("base.kernel", &AsyncA);
  base->AddSyncKernel("base.sync", &SyncA);
  KernelRegistry first(base);
  KernelRegistry second(base);
  // The base's kernels count as registered first, whatever the kind of a later one.
  first.AddKernel("base.kernel", &AsyncB);
  first.AddKernel("base.sync", &AsyncB);
  first.AddKernel("own.kernel", &AsyncB);
  for (KernelRegistry* registry : {&first, &second}) {
    EXPECT_EQ(std::get<AsyncKernelImplementation>(registry->GetKernel("base.kernel")), &AsyncA);
    EXPECT_EQ(std::get<SyncKernelImplementation>(registry->GetKernel("base.sync")), &SyncA);
  }
  EXPECT_EQ(std::get<AsyncKernelImplementation>(first.GetKernel("own.kernel")), &AsyncB);
  EXPECT_TRUE(std::holds_alternative<Monostate>(second.GetKernel("own.kernel")));
  // Adding to `first` does not write through to the shared base, so `second` does not see the
  // kernel either.
  EXPECT_TRUE(std::holds_alternative<Monostate>(base->GetKernel("own.kernel")));
  EXPECT_NE(first.GetType("!vevo.chain"), second.GetType("!vevo.chain"));
}

// Global because the registration functions are passed as plain function pointers and cannot
// capture a local.
std::vector<std::string> registration_order;
void RegisterFirst(KernelRegistry* registry) {
  registration_order.push_back("first");
  registry->AddKernel("static.kernel", &AsyncA);
}
void RegisterSecond(KernelRegistry* registry) {
  registration_order.push_back("second");
  registry->AddKernel("static.kernel", &AsyncB);
}

TEST(KernelRegistry, StaticRegistrationsRunInOrder) {
  AddStaticKernelRegistration(&RegisterFirst);
  AddStaticKernelRegistration(&RegisterSecond);
  KernelRegistry registry;
  RegisterStaticKernels(&registry);
  EXPECT_EQ(registration_order, (std::vector<std::string>{"first", "second"}));
  // Both functions ran, but the second AddKernel for the same name had no effect.
  EXPECT_EQ(std::get<AsyncKernelImplementation>(registry.GetKernel("static.kernel")), &AsyncA);
}

}  // namespace
}  // namespace vevo
