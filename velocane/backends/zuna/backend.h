// The table backend "zuna": the backend object, its host contexts and its memory-pool report.
//
// The backend's object file registers, while the module loads, the CPU device type, the
// async-value type entries of the payloads its kernels exchange, and a `ZunaBackend` under the
// name "zuna" in the backend registry. A static link keeps that object file when the linker is
// asked for `velocane_zuna_backend_registered` (the module does so).
#ifndef VELOCANE_BACKENDS_ZUNA_BACKEND_H_
#define VELOCANE_BACKENDS_ZUNA_BACKEND_H_

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "velocane/lib/backend.h"
#include "velocane/lib/metadata/metadata.h"
#include "velocane/lib/options.h"
#include "vevo_runtime/lib/runtime/host/host_context.h"
#include "vevo_runtime/lib/runtime/host/kernel_registry.h"
#include "zuna/src/zuna/common/thread_pool.h"

// True once the load-time registrations of the backend have run.
extern "C" const bool velocane_zuna_backend_registered;

namespace zunabe {

class ZunaBackend : public velocane::Backend {
 public:
  ~ZunaBackend() override = default;

  // The metadata of the table that `value` holds (an indirect value is followed); null when
  // the value is not an available table handle.
  std::shared_ptr<velocane::Metadata> GetMetadata(runa::AsyncValue* value) const override;

  // A fresh host context holding the built-in kernels and every backend kernel. The first
  // successful call of the process applies the thread policy to the CPU pool and initialises
  // Arrow compute; null (logged) when that initialisation fails, retried on the next call.
  std::unique_ptr<vevo::HostContext> CreateHostContext(
      const velocane::VelocaneCompileOptions& options) override;

  // `zunabe::SetBackendOptions`: nonzero when an option was refused.
  int SetBackendOptions(std::unordered_map<std::string, std::string>& options) override;

  // At log level 4: the default memory pool's backend name and its current, total and peak
  // allocation.
  void OnExecutionFinished() override;
};

// Fills `registry` with every backend kernel: the basic kernels, the header constructor
// templates over scalars, `RegisterCcKernels`, `RegisterPythonKernels`, then the binary- and
// unary-operator kernels. A name registered earlier keeps its kernel.
void RegisterKernels(vevo::KernelRegistry& registry);

namespace internal {

// The count in units of 1024 ("B", "KiB", "MiB", "GiB", "TiB"), three decimals in a field of
// eight: a unit step is taken only while the value is above 1024, so 1048576 reads
// "1024.000 KiB" and 1536 reads "   1.500 KiB".
std::string fmt_human_readable_bytes(int64_t bytes);

// The pool record of the backend option "thread_policy" (a `BackendOptions::ThreadPolicy`
// value); both fields Keep/None for a value outside the known ones.
zuna::ThreadPoolOptions ThreadPoolOptionsOf(int32_t thread_policy);

// Whether the one-time pool and compute set-up of `CreateHostContext` has succeeded.
bool HostSetUpDone();

}  // namespace internal
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_BACKEND_H_
