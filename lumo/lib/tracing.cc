/*
 * Switches tracing on and off and hands out scopes as holder objects, each of which remembers
 * whether a scope was really opened, so that Pop closes only what was opened even if the level has
 * changed since.
 */
#include "lumo/lib/tracing.h"

#include <cstdint>
#include <stdexcept>

namespace lumo {

TracingScopeHolder::~TracingScopeHolder() = default;

void TracingScopeHolderImpl::Pop() {
  if (pushed_ == nullptr) throw std::runtime_error("tried to pop the TracingScope which was already popped");
  if (*pushed_) vevo::tracing::PopTracingScope();
  // Null marks the holder as used, so a second Pop throws even when no scope had been opened.
  pushed_.reset();
}

void EnableTracing(vevo::tracing::TracingLevel level) {
  vevo::tracing::SetTracingLevel(level);
  vevo::tracing::RequestTracing(true);
}

void DisableTracing() { vevo::tracing::RequestTracing(false); }

std::unique_ptr<TracingScopeHolder> PushTracingScope(vevo::tracing::TracingLevel level, const std::string& name) {
  const int32_t wanted = static_cast<int32_t>(level);
  bool pushed = false;
  if (wanted < 4) {
    // At current level 2, levels 0 to 2 open a scope and 3 does not.
    pushed = static_cast<int32_t>(vevo::tracing::GetCurrentTracingLevel()) >= wanted;
    if (pushed) vevo::tracing::PushTracingScope([&name] { return name; });
  }
  return std::make_unique<TracingScopeHolderImpl>(pushed);
}

void PopTracingScope(TracingScopeHolder* holder) { holder->Pop(); }

}  // namespace lumo
