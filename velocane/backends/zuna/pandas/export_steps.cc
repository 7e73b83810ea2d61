#include "velocane/backends/zuna/pandas/export_steps.h"

#include "lumo/lib/log.h"

namespace {
// The source these lines name, fixed so that it does not depend on the build's paths.
constexpr const char* kExportStepsLog = "velocane/backends/zuna/export_steps.cc";
}  // namespace

namespace zunabe::internal {

ExportSteps::ExportSteps()
    : enabled_(lumo::log::LogMessage::getMinLogLevel() >= 4),
      last_(std::chrono::steady_clock::now()) {}

void ExportSteps::Done(const char* step) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::duration<double> seconds = now - last_;
  LUMO_LOG_AT(kExportStepsLog, 4) << "to_pandas step " << step << " " << seconds.count() << " s\n";
  last_ = std::chrono::steady_clock::now();
}

}  // namespace zunabe::internal
