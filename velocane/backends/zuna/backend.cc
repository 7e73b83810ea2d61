/*
 * Connects the Zuna backend to velocane. Loading the library registers the value types that
 * kernels exchange and then the backend itself under the name "zuna". CreateHostContext does the
 * process-wide set-up on its first successful call, configuring the CPU pool and initialising
 * Arrow compute, and gives each host the same kernel registry as its base. GetMetadata describes a
 * table value for the compiler passes, and OnExecutionFinished reports memory use when logging is
 * verbose enough.
 */
#include "velocane/backends/zuna/backend.h"

#include <arrow/compute/initialize.h>
#include <arrow/memory_pool.h>

#include <cstdio>
#include <iomanip>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "lumo/lib/builtin_kernels.h"
#include "lumo/lib/log.h"
#include "lumo/lib/lumo_helper.h"
#include "lumo/lib/repeated_arguments.h"
#include "velocane/backends/zuna/table/backend_options.h"
#include "velocane/backends/zuna/compute/binops.h"
#include "velocane/backends/zuna/kernels.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/table/error_wording.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/backends/zuna/compute/unary_ops.h"
#include "velocane/backends/zuna/compute/reduction.h"
#include "velocane/lib/basic_kernels.h"
#include "velocane/lib/column_name.h"
#include "velocane/lib/scalar.h"
#include "velocane/lib/shape.h"
#include "velocane/lib/backend.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/host/device.h"
#include "vevo_runtime/lib/runtime/bef/kernel_utils.h"

namespace zunabe {
namespace {

constexpr char kLogFile[] = "velocane/backends/zuna/backend";

#define BACKEND_LOG(level) LUMO_LOG_AT(kLogFile, level)

using ScalarPtr = std::shared_ptr<velocane::Scalar>;
using NamePtr = std::shared_ptr<velocane::ColumnName>;
template <typename T>
using VectorOrScalarOf = velocane::VectorOrScalarOf<T>;

// Set once the CPU pool has been configured and Arrow compute initialised. Every host is made
// on the thread that drives `execute`, which holds the interpreter lock.
bool already_set = false;

// ---- The header constructor templates over scalars -------------------------------------------

std::vector<ScalarPtr> MakeTupleScalar(vevo::RepeatedArguments<ScalarPtr> scalars) {
  // The variadic kernel arguments are copied into a vector, the form in which the shared velocane
  // template takes them. The wrappers below follow the same pattern.
  return velocane::make_tuple_scalar<ScalarPtr>(lumo::RepeatedArgumentsToVec<ScalarPtr>(scalars));
}

std::vector<VectorOrScalarOf<ScalarPtr>> MakeTupleOfVectorOrScalarOfScalar(
    vevo::RepeatedArguments<VectorOrScalarOf<ScalarPtr>> values) {
  return velocane::make_tuple_of_vector_or_scalar_of_scalar<ScalarPtr>(
      lumo::RepeatedArgumentsToVec<VectorOrScalarOf<ScalarPtr>>(values));
}

std::vector<VectorOrScalarOf<std::string>> MakeTupleOfVectorOrScalarOfStr(
    vevo::RepeatedArguments<VectorOrScalarOf<std::string>> values) {
  return velocane::make_tuple_of_vector_or_scalar_of_str(
      lumo::RepeatedArgumentsToVec<VectorOrScalarOf<std::string>>(values));
}

VectorOrScalarOf<ScalarPtr> MakeVectorOrScalarOfScalarFromScalar(const ScalarPtr& scalar) {
  return velocane::make_vector_or_scalar_from_scalar(scalar);
}

VectorOrScalarOf<ScalarPtr> MakeVectorOrScalarOfScalarFromVector(vevo::RepeatedArguments<ScalarPtr> scalars) {
  return velocane::make_vector_or_scalar_from_vector<ScalarPtr>(
      lumo::RepeatedArgumentsToVec<ScalarPtr>(scalars));
}

// ---- Memory-pool report ------------------------------------------------------------------------

std::string log_bytes(const std::string& prefix, const std::string& name, int64_t bytes) {
  // setw applies to the next item only, so it is repeated for the name and the number; together
  // they keep the lines of the report in columns.
  std::ostringstream os;
  os << prefix << std::setw(24) << name << std::setw(16) << bytes << " byte ("
     << internal::fmt_human_readable_bytes(bytes) << ")";
  return os.str();
}

// ---- Load-time registrations ---------------------------------------------------------------------

template <typename T>
void RegisterPayload() {
  // The returned id is dropped, as the call is made for its effect of registering the type.
  runa::internal::ConcreteAsyncValue<T>::TypeId();
}

// Runs during static initialisation, whose order across source files is not defined. Whatever is
// called here must therefore not depend on a global object that another source file constructs
// dynamically.
bool RegisterAtLoad() {
  [[maybe_unused]] const vevo::DeviceType* cpu = vevo::DeviceTraits<vevo::CpuDevice>::kDeviceType;
  runa::ErrorAsyncValue::TypeId();
  RegisterPayload<runa::Chain>();
  RegisterPayload<TableHandle>();
  RegisterPayload<std::vector<TableHandle>>();
  RegisterPayload<std::optional<TableHandle>>();
  RegisterPayload<ScalarPtr>();
  RegisterPayload<std::vector<ScalarPtr>>();
  RegisterPayload<velocane::RecursiveVector<ScalarPtr>>();
  RegisterPayload<VectorOrScalarOf<ScalarPtr>>();
  RegisterPayload<std::vector<VectorOrScalarOf<ScalarPtr>>>();
  RegisterPayload<std::vector<VectorOrScalarOf<std::string>>>();
  RegisterPayload<NamePtr>();
  RegisterPayload<std::vector<NamePtr>>();
  RegisterPayload<VectorOrScalarOf<NamePtr>>();
  RegisterPayload<std::shared_ptr<velocane::Metadata>>();
  RegisterPayload<velocane::Shape>();
  RegisterPayload<std::string>();
  RegisterPayload<std::optional<std::string>>();
  RegisterPayload<velocane::ReadCSVOptions>();
  // The backend comes last, after its value types, and the registry takes ownership of it.
  velocane::RegisterVelocaneBackend("zuna", std::make_unique<ZunaBackend>());
  return true;
}

}  // namespace
}  // namespace zunabe

// The initialiser is what triggers the registration. A const at namespace scope would normally be
// local to its source file; extern "C" gives it external linkage and a plain name that other code
// can refer to.
extern "C" const bool velocane_zuna_backend_registered = zunabe::RegisterAtLoad();

namespace zunabe {

std::shared_ptr<velocane::Metadata> ZunaBackend::GetMetadata(runa::AsyncValue* value) const {
  // A value for which no table is found has no metadata, and the caller gets null.
  std::shared_ptr<ZunaTable> table = TableOfValue(value);
  if (table == nullptr) return nullptr;
  // The dtypes let the passes tell what an aggregation or a join does to a column.
  arrow::Result<std::shared_ptr<velocane::Metadata>> metadata = MakeMetadataWithColumnFacts(table);
  if (metadata.ok()) return *std::move(metadata);
  // The column facts are an extra: when they cannot be worked out, the reason is logged and the
  // plain metadata is returned instead of an error.
  BACKEND_LOG(2) << "GetMetadata: no column facts: " << metadata.status().ToString() << "\n";
  return MakeMetadata(table);
}

std::unique_ptr<vevo::HostContext> ZunaBackend::CreateHostContext(const velocane::VelocaneCompileOptions&) {
  if (!already_set) {
    // The options are read here, so a thread policy chosen after the first successful set-up no
    // longer reaches the pool through this function.
    const BackendOptions options = GetBackendOptions();
    const auto policy = static_cast<int32_t>(options.thread_policy);
    // With the policy None the pool stays as it is.
    if (policy != static_cast<int32_t>(BackendOptions::ThreadPolicy::None)) {
      const zuna::ThreadPoolOptions pool = internal::ThreadPoolOptionsOf(policy);
      if (arrow::Status status = zuna::ChangeCpuThreadPool(&pool); !status.ok()) {
        // A pool that cannot be changed is only logged, since execution can go on with the
        // existing one.
        BACKEND_LOG(2) << "Failed to change the CPU thread pool: " << status.ToString() << "\n";
      }
    }
    if (arrow::Status status = arrow::compute::Initialize(); !status.ok()) {
      BACKEND_LOG(1) << "Failed to initialize Arrow compute: " << status.message() << "\n";
      // Arrow compute is required, so this failure yields no host. The flag is still false at this
      // point, and the next call repeats the whole set-up, the pool included.
      return nullptr;
    }
    already_set = true;
  }
  // The built-in kernels, then the backend's, registered once per process: every context's own
  // registry starts over them.
  static const std::shared_ptr<const vevo::KernelRegistry> kernels = [] {
    // The registry is filled while it is still mutable and then shared as const, so hosts cannot
    // change it through this pointer. The initialisation of a local static runs once, even when
    // several threads arrive together.
    auto registry = std::make_shared<vevo::KernelRegistry>();
    lumo::RegisterLumoBuiltinKernels(*registry);
    RegisterKernels(*registry);
    return registry;
  }();
  std::unique_ptr<vevo::HostContext> host = lumo::CreateHostContext(kernels);
  if (host == nullptr) return nullptr;
  host->SetKernelErrorWording(WordKernelError);
  return host;
}

int ZunaBackend::SetBackendOptions(std::unordered_map<std::string, std::string>& options) {
  // The qualifier is needed: inside the class the bare name would find this member function
  // instead of the free one.
  return zunabe::SetBackendOptions(options) ? 1 : 0;
}

void ZunaBackend::OnExecutionFinished() {
  // Higher levels are more verbose here. Below 4 none of these lines would appear, so the pool is
  // not queried at all.
  if (lumo::log::LogMessage::getMinLogLevel() < 4) return;
  arrow::MemoryPool* pool = arrow::default_memory_pool();
  const std::string prefix = "ArrowMemoryPool: ";
  BACKEND_LOG(4) << prefix << "backend=" << pool->backend_name() << "\n";
  BACKEND_LOG(4) << log_bytes(prefix, "bytes_allocated", pool->bytes_allocated()) << "\n";
  BACKEND_LOG(4) << log_bytes(prefix, "total_bytes_allocated", pool->total_bytes_allocated()) << "\n";
  BACKEND_LOG(4) << log_bytes(prefix, "max_memory", pool->max_memory()) << "\n";
}

// Fills the registry it is given and keeps no state of its own. CreateHostContext calls it after
// the built-in kernels have been added.
void RegisterKernels(vevo::KernelRegistry& registry) {
  velocane::RegisterVelocaneBasicKernels(registry);
  registry.AddKernel("velocane.make_tuple.scalar", VEVO_KERNEL(MakeTupleScalar));
  registry.AddKernel("velocane.make_tuple.vector_or_scalar_of_scalar",
                     VEVO_KERNEL(MakeTupleOfVectorOrScalarOfScalar));
  registry.AddKernel("velocane.make_tuple.vector_or_scalar_of_str", VEVO_KERNEL(MakeTupleOfVectorOrScalarOfStr));
  registry.AddKernel("velocane.make_vector_or_scalar_of_scalar.from_scalar",
                     VEVO_KERNEL(MakeVectorOrScalarOfScalarFromScalar));
  registry.AddKernel("velocane.make_vector_or_scalar_of_scalar.from_vector",
                     VEVO_KERNEL(MakeVectorOrScalarOfScalarFromVector));
  RegisterCcKernels(registry);
  RegisterPythonKernels(registry);
  RegisterZunaBinopKernels(registry);
  RegisterZunaBinop2Kernels(registry);
  RegisterZunaUnaryOpsKernels(registry);
  RegisterReductionKernels(registry);
}

namespace internal {

// Divides by 1024 until the value is no longer above 1024. 1536 becomes "   1.500 KiB", with the
// number padded to 8 characters. The comparison is strict, so 1024 stays "1024.000 B" and 1048576
// stops at "1024.000 KiB".
std::string fmt_human_readable_bytes(int64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double x = static_cast<double>(bytes);
  int unit = 0;
  if (bytes > 1024) {
    // 4 is the index of the last unit, so larger amounts stay in TiB: 2048 TiB prints as "2048.000
    // TiB".
    while (unit < 4) {
      x *= 1.0 / 1024;
      ++unit;
      if (!(x > 1024)) break;
    }
  }
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%8.3f %s", x, kUnits[unit]);
  return buf;
}

// Splits one policy number into a thread count and a binding. The policies that only bind keep the
// current number of threads, so BindCore becomes Keep with BindCore, while NumCore sets the count
// and binds nothing.
zuna::ThreadPoolOptions ThreadPoolOptionsOf(int32_t thread_policy) {
  using Count = zuna::ThreadPoolOptions::NumThreadsPolicy;
  using Bind = zuna::ThreadPoolOptions::BindPolicy;
  using Policy = BackendOptions::ThreadPolicy;
  zuna::ThreadPoolOptions options;
  switch (static_cast<Policy>(thread_policy)) {
    case Policy::Auto: options = {Count::Auto, Bind::Auto}; break;
    case Policy::BindCore: options = {Count::Keep, Bind::BindCore}; break;
    case Policy::BindCpu: options = {Count::Keep, Bind::BindCpu}; break;
    case Policy::NumCore: options = {Count::NumCores, Bind::None}; break;
    case Policy::NumCoreBindCore: options = {Count::NumCores, Bind::BindCore}; break;
    case Policy::NumCoreBindCpu: options = {Count::NumCores, Bind::BindCpu}; break;
    // None and numbers that match no policy end here and leave the options as constructed.
    default: break;
  }
  return options;
}

// True only after the pool step has run and Arrow compute has been initialised successfully; a
// failed attempt leaves it false.
bool HostSetUpDone() { return already_set; }

}  // namespace internal
}  // namespace zunabe
