// The "pushdown" pass: moves row filters and column projections towards the
// sources of a function's tables. This first version reads its options and
// its call state and rewrites nothing.
#include <charconv>
#include <cstdint>
#include <system_error>

#include "lumo/lib/log.h"
#include "velocane/lib/utils.h"
#include "velocane/passes/passes.h"

namespace velocane {

#define GEN_PASS_DEF_PUSHDOWNPASS
#include "velocane/passes/Passes.h.inc"

namespace {

// The pass's own options, read from its key=value string.
struct PushdownOptions {
  bool mergeFilters = false;      // "merge" = "true"
  bool projectionEnabled = true;  // "proj" = "off" clears it
  bool projectSources = true;     // "proj" = "source"
  bool projectReaders = true;     // "proj" = "io", "source" or "on"
  bool projectEverywhere = false; // "proj" = "on"
  int32_t verbosity = 0;          // "verbose", a decimal integer
};

// The whole of `text` as a base-10 int32.
std::optional<int32_t> ParseDecimal(const std::string& text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

class PushdownPass : public impl::PushdownPassBase<PushdownPass> {
 public:
  mlir::LogicalResult initializeOptions(
      llvm::StringRef text,
      llvm::function_ref<mlir::LogicalResult(const llvm::Twine&)> /*errorHandler*/) override {
    LUMO_LOG(4) << "PushdownPass::initializeOptions: " << text << "\n";
    std::optional<KeyValueOptions> parsed = ParseKeyValueOptions(text.str());
    if (parsed && parsed->count("verbose")) {
      // A verbosity that is not a decimal number rejects the string as a whole.
      std::optional<int32_t> verbosity = ParseDecimal(parsed->at("verbose"));
      if (!verbosity) parsed.reset();
      else options_.verbosity = *verbosity;
    }
    if (!parsed) {
      LUMO_LOG(1) << "Failed to parse options: " << text << "\n";
      return mlir::failure();
    }
    if (auto it = parsed->find("merge"); it != parsed->end() && it->second == "true")
      options_.mergeFilters = true;
    if (auto it = parsed->find("proj"); it != parsed->end()) {
      const std::string& proj = it->second;
      if (proj == "off") {
        options_.projectionEnabled = false;
      } else if (proj == "io") {
        options_.projectReaders = true;
      } else if (proj == "source") {
        options_.projectSources = true;
        options_.projectReaders = true;
      } else if (proj == "on") {
        options_.projectReaders = true;
        options_.projectEverywhere = true;
      }
    }
    return mlir::success();
  }

  void setCallState(llvm::ArrayRef<runa::AsyncValue*> inputs,
                    const PassBackendInterface& backend) {
    inputs_ = inputs;
    backend_ = &backend;
  }

  void runOnOperation() override { markAllAnalysesPreserved(); }

 private:
  PushdownOptions options_;
  llvm::ArrayRef<runa::AsyncValue*> inputs_;        // not owned
  const PassBackendInterface* backend_ = nullptr;  // not owned
};

}  // namespace

std::unique_ptr<mlir::Pass> CreatePushdownPass(const std::string& options) {
  auto pass = std::make_unique<PushdownPass>();
  if (mlir::failed(pass->initializeOptions(
          options, [](const llvm::Twine&) { return mlir::failure(); })))
    return nullptr;
  return pass;
}

bool SetPushdownCallState(mlir::Pass& pass, llvm::ArrayRef<runa::AsyncValue*> inputs,
                          const PassBackendInterface& backend) {
  if (pass.getTypeID() != mlir::TypeID::get<PushdownPass>()) return false;
  static_cast<PushdownPass&>(pass).setCallState(inputs, backend);
  return true;
}

}  // namespace velocane
