// Wall-clock figures of the export's steps, logged at level 4 as
// "to_pandas step <name> <seconds> s" so that a benchmark can read where the time goes.
#ifndef VELOCANE_BACKENDS_ZUNA_PANDAS_EXPORT_STEPS_H_
#define VELOCANE_BACKENDS_ZUNA_PANDAS_EXPORT_STEPS_H_

#include <chrono>

namespace zunabe::internal {

class ExportSteps {
 public:
  ExportSteps();
  // Logs the time since the previous step (or since construction) under `step`.
  void Done(const char* step);

 private:
  bool enabled_;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace zunabe::internal

#endif  // VELOCANE_BACKENDS_ZUNA_PANDAS_EXPORT_STEPS_H_
