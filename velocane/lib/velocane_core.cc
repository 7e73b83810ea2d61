/*
 * Takes one call from IR text to results: ParsedModule::Parse builds a module inside a
 * VelocaneContext, VelocaneCompiler::Compile optimises it in place and serialises it, and
 * VelocaneExecutable::Execute runs the resulting image. The optimisation pipeline needs a backend,
 * so one must be registered under the target's name before FindBackend looks it up. A parsed
 * module lives in its context's storage and must be destroyed before that context, while an
 * executable holds just the BEF image and no reference to the module. The backend registry and the
 * pipeline thread pool are shared by the whole process.
 */
#include "velocane/lib/velocane_core.h"

#include <string>
#include <vector>

#include "llvm/Support/ThreadPool.h"
#include "llvm/Support/Threading.h"
#include "llvm/Support/raw_ostream.h"
#include "lumo/lib/executor.h"
#include "lumo/lib/log.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/DialectRegistry.h"
#include "mlir/IR/OperationSupport.h"
#include "mlir/Pass/PassManager.h"
#include "velocane/ir/LumoDialect.h"
#include "velocane/ir/VelocaneDialect.h"
#include "velocane/lib/column_name.h"
#include "velocane/lib/ir_parse.h"
#include "velocane/passes/print.h"
#include "velocane/passes/velocane_passes.h"
#include "vevo_runtime/compiler/VevoDialect.h"
#include "vevo_runtime/compiler/bef/mlir_to_bef.h"
#include "vevo_runtime/lib/runtime/async/chain.h"
#include "vevo_runtime/lib/runtime/host/device.h"

namespace velocane {
namespace {

// The function-local static is built on first use, so a registration made from another object
// file's static initialiser still finds a constructed registry.
BackendRegistry<Backend>& getBackendRegistry() {
  static BackendRegistry<Backend> registry;
  return registry;
}

constexpr char kLogFile[] = "velocane/lib/velocane_core";

#define CORE_LOG(level) LUMO_LOG_AT(kLogFile, level)

// Load-time registrations: the host device type "cpu" and the async-value
// type entries of the error placeholder, the chain and the basic kernels'
// payloads. The runtime's one-time guards make each take effect once per
// process, whichever object file runs first.
bool RegisterAtLoad() {
  [[maybe_unused]] const vevo::DeviceType* cpu = vevo::DeviceTraits<vevo::CpuDevice>::kDeviceType;
  runa::ErrorAsyncValue::TypeId();
  runa::internal::ConcreteAsyncValue<runa::Chain>::TypeId();
  runa::internal::ConcreteAsyncValue<std::vector<bool>>::TypeId();
  runa::internal::ConcreteAsyncValue<std::vector<std::string>>::TypeId();
  runa::internal::ConcreteAsyncValue<VectorOrScalarOf<std::string>>::TypeId();
  runa::internal::ConcreteAsyncValue<std::string>::TypeId();
  return true;
}

// Exists for its initialiser, which runs RegisterAtLoad during static initialisation without an
// explicit call.
[[maybe_unused]] const bool kRegisteredAtLoad = RegisterAtLoad();

// MLIR's pool for the function pipelines of every context. A program holds "main" and perhaps
// a few small functions, while the pass manager copies its function pipeline once per thread
// of the pool on every run: a pool of the machine's size costs more per call than it can save.
// Never freed, so that it outlives every context, whenever that one goes.
llvm::ThreadPoolInterface& PipelineThreadPool() {
  constexpr unsigned kPipelineThreads = 2;
  static auto* pool = new llvm::DefaultThreadPool(llvm::hardware_concurrency(kPipelineThreads));
  return *pool;
}

}  // namespace

std::unique_ptr<VelocaneCompiler> Backend::CreateCompiler() { return std::make_unique<VelocaneCompiler>(); }

std::unique_ptr<VelocaneExecutable> VelocaneCompiler::Compile(mlir::ModuleOp module,
                                                              const VelocaneCompileOptions& options,
                                                              llvm::ArrayRef<runa::AsyncValue*> inputs,
                                                              std::shared_ptr<Backend> backend) {
  CORE_LOG(4) << "Velocane::Compile::Compile: options.do_opt=" << (options.do_opt ? 1 : 0) << "\n";
  CORE_LOG(3) << "Input IR:\n" << ToString(module) << "\n";
  if (options.do_opt) {
    // The backend is needed by the optimisation pipeline alone, so with do_opt off a null one is
    // accepted.
    if (backend == nullptr) {
      CORE_LOG(1) << "Compile: no backend\n";
      return nullptr;
    }
    // With explicit nesting the manager does not wrap a pass in a nested pipeline by itself: a
    // func.func pass has to be added to a pipeline nested on func.func.
    mlir::PassManager pm(module.getContext(), mlir::PassManager::getAnyOpAnchorName(),
                         mlir::OpPassManager::Nesting::Explicit);
    if (mlir::failed(AddVelocanePass(pm, options, inputs, *backend))) return nullptr;
    // The outcome is held back until the IR has been logged, so a failed run still shows how far
    // the passes rewrote the module.
    const bool run_failed = mlir::failed(pm.run(module));
    if (lumo::log::LogMessage::getMinLogLevel() >= 4) {
      std::string text;
      llvm::raw_string_ostream os(text);
      module->print(os, mlir::OpPrintingFlags());
      lumo::log::LogMessage(kLogFile, __LINE__, /*numbered=*/true, false, /*level=*/4) << text;
    }
    CORE_LOG(3) << "Optimized IR:\n" << ToString(module) << "\n";
    if (run_failed) {
      CORE_LOG(1) << "Failed to run passes\n";
      return nullptr;
    }
  }
  vevo::BefBuffer image = vevo::ConvertMLIRToBEF(module, /*disable_optional_sections=*/false);
  // An empty image means the emitter refused the module; stopping here keeps it from becoming an
  // executable that could only fail later.
  if (image.empty()) return nullptr;
  return std::make_unique<VelocaneExecutable>(std::move(image));
}

int VelocaneExecutable::Execute(vevo::HostContext& host, llvm::ArrayRef<runa::AsyncValue*> arguments,
                                llvm::MutableArrayRef<runa::RCReference<runa::AsyncValue>> results) {
  // ExecuteBEF gets a view of image_, not a copy, so the executable has to stay alive for the
  // whole call. Its return value is true on failure, hence the mapping to 1.
  const bool failed = lumo::ExecuteBEF(&host, llvm::ArrayRef<uint8_t>(image_.data(), image_.size()), "main",
                                       arguments, results);
  return failed ? 1 : 0;
}

// Multithreading is switched on by the shared pool.
VelocaneContext::VelocaneContext() : context_(mlir::MLIRContext::Threading::DISABLED) {
  mlir::DialectRegistry registry;
  registry.insert<vevo::compiler::VEVODialect>();
  registry.insert<mlir::func::FuncDialect>();
  registry.insert<lumo::LumoDialect>();
  registry.insert<VelocaneDialect>();
  context_.appendDialectRegistry(registry);
  // setThreadPool requires multithreading to be off when it is called and then turns it on, which
  // is why the context starts out DISABLED. The context does not own the pool.
  context_.setThreadPool(PipelineThreadPool());
}

void RegisterVelocaneBackend(const std::string& name, std::unique_ptr<Backend> backend) {
  getBackendRegistry().Register(name, std::move(backend));
}

// Null when nothing is registered under options.target; Compile turns that into a failure when
// do_opt is set.
std::shared_ptr<Backend> FindBackend(const VelocaneCompileOptions& options) {
  LUMO_LOG(4) << "FindBackend: target=" << options.target << "\n";
  return getBackendRegistry().Find(options.target);
}

// Defined here so that the header needs a forward declaration only. The OwningOpRef erases the
// module when the ParsedModule goes away.
struct ParsedModule::Owned {
  mlir::OwningOpRef<mlir::ModuleOp> module;
};

ParsedModule::ParsedModule(std::unique_ptr<Owned> owned) : owned_(std::move(owned)) {}
// Defaulted here rather than in the header because deleting Owned through the unique_ptr needs the
// complete type.
ParsedModule::~ParsedModule() = default;

// On a parse failure `*module` keeps its old value. The constructor is private, so make_unique
// cannot reach it and the object is created with new.
Status ParsedModule::Parse(VelocaneContext& context, std::string_view ir, std::unique_ptr<ParsedModule>* module) {
  auto owned = std::make_unique<Owned>();
  if (Status parsed = ParseModule(&context.context(), ir, &owned->module); !parsed.ok()) return parsed;
  module->reset(new ParsedModule(std::move(owned)));
  return Status::OK();
}

std::string ParsedModule::ReadableText() const { return ToString(*owned_->module); }

std::string ParsedModule::MlirText() const {
  std::string text;
  llvm::raw_string_ostream os(text);
  owned_->module.get()->print(os, mlir::OpPrintingFlags().useLocalScope());
  return text;
}

// Reads the counts from the function type: a "main" of type (A, B) -> C gives 2 and 1, the sizes
// Execute expects for its arguments and results. Neither output is written when the answer is
// false.
bool ParsedModule::MainCounts(size_t* num_inputs, size_t* num_results) const {
  auto main = owned_->module->lookupSymbol<mlir::func::FuncOp>("main");
  if (!main) return false;
  mlir::FunctionType type = main.getFunctionType();
  *num_inputs = type.getNumInputs();
  *num_results = type.getNumResults();
  return true;
}

// With do_opt set this rewrites the held module, so ReadableText and MlirText show the optimised
// IR afterwards and a second Compile starts from it.
std::unique_ptr<VelocaneExecutable> ParsedModule::Compile(VelocaneCompiler& compiler,
                                                          const VelocaneCompileOptions& options,
                                                          llvm::ArrayRef<runa::AsyncValue*> inputs,
                                                          std::shared_ptr<Backend> backend) {
  return compiler.Compile(*owned_->module, options, inputs, std::move(backend));
}

}  // namespace velocane
