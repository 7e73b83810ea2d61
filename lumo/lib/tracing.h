// The framework's tracing hooks, through which the Python layer switches
// tracing on and off and opens scopes of its own.
#ifndef LUMO_LIB_TRACING_H_
#define LUMO_LIB_TRACING_H_

#include <memory>
#include <string>

#include "vevo_runtime/lib/runtime/tracing/tracing.h"

namespace lumo {

// A scope the caller asked for; `Pop` closes it (when one was opened).
// Destroying a holder does not pop its scope.
class TracingScopeHolder {
 public:
  virtual ~TracingScopeHolder();
  // Throws std::runtime_error when called a second time.
  virtual void Pop() = 0;
};

class TracingScopeHolderImpl : public TracingScopeHolder {
 public:
  explicit TracingScopeHolderImpl(bool pushed) : pushed_(std::make_unique<bool>(pushed)) {}
  void Pop() override;

 private:
  std::unique_ptr<bool> pushed_;  // whether a scope was opened; null once popped
};

// SetTracingLevel(level), then one request to trace.
void EnableTracing(vevo::tracing::TracingLevel level);
// Withdraws one request to trace.
void DisableTracing();

// Opens a scope named `name` when `level` is below 4 and at most the current
// level (a level-0 scope is opened even while tracing is off).
std::unique_ptr<TracingScopeHolder> PushTracingScope(vevo::tracing::TracingLevel level, const std::string& name);
// `holder->Pop()`.
void PopTracingScope(TracingScopeHolder* holder);

}  // namespace lumo

#endif  // LUMO_LIB_TRACING_H_
