/*
 * Brackets a thread's wait on pool tasks with an installed pair of hooks: the scope's constructor
 * calls enter, its destructor passes the token to leave.
 */
#include "zuna/src/zuna/common/pool_wait.h"

#include <atomic>

namespace zuna::internal {
namespace {

std::atomic<void* (*)()> enter_hook{nullptr};
std::atomic<void (*)(void*)> leave_hook{nullptr};

}  // namespace

void SetPoolWaitHooks(PoolWaitHooks hooks) {
  // Both or neither: a scope never enters without a way to leave.
  if (hooks.enter == nullptr || hooks.leave == nullptr) hooks = {};
  // Enter is cleared first and published last, so a scope that acquires the new enter also sees
  // its leave.
  enter_hook.store(nullptr, std::memory_order_release);
  leave_hook.store(hooks.leave, std::memory_order_release);
  enter_hook.store(hooks.enter, std::memory_order_release);
}

PoolWaitScope::PoolWaitScope() {
  void* (*enter)() = enter_hook.load(std::memory_order_acquire);
  if (enter == nullptr) return;
  leave_ = leave_hook.load(std::memory_order_acquire);
  if (leave_ == nullptr) return;
  token_ = enter();
}

PoolWaitScope::~PoolWaitScope() {
  if (leave_ != nullptr) leave_(token_);
}

}  // namespace zuna::internal
