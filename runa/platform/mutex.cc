/*
 * Forwards lock, wait and notify operations to nsync, turning its integer results into bool or
 * std::cv_status and the deadlines into nsync_time. A predicate reaches nsync as a plain function
 * plus the address of the caller's Condition. A condition variable waits on the nsync_mu inside
 * the mutex its mutex_lock holds, so that same lock is released and retaken.
 */
#include "runa/platform/mutex.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace runa {
namespace {

// nsync may evaluate this on another thread that is releasing the mutex, so a predicate must
// depend on state the mutex guards and not on thread-local data.
int EvalCondition(const void* cond) {
  return static_cast<const Condition*>(cond)->Eval() ? 1 : 0;
}

// 2500000000 becomes 2 s and 500000000 ns.
nsync::nsync_time NanosToNsyncTime(uint64_t nanos) {
  constexpr uint64_t kNanosPerSecond = 1000000000;
  return nsync::nsync_time_s_ns(static_cast<time_t>(nanos / kNanosPerSecond),
                                static_cast<unsigned>(nanos % kNanosPerSecond));
}

}  // namespace

mutex::mutex() { nsync::nsync_mu_init(&mu_); }

void mutex::lock() { nsync::nsync_mu_lock(&mu_); }
bool mutex::try_lock() { return nsync::nsync_mu_trylock(&mu_) != 0; }
void mutex::unlock() { nsync::nsync_mu_unlock(&mu_); }

void mutex::lock_shared() { nsync::nsync_mu_rlock(&mu_); }
bool mutex::try_lock_shared() { return nsync::nsync_mu_rtrylock(&mu_) != 0; }
void mutex::unlock_shared() { nsync::nsync_mu_runlock(&mu_); }

void mutex::Await(const Condition& cond) {
  nsync::nsync_mu_wait(&mu_, &EvalCondition, &cond, nullptr);
}

bool mutex::AwaitWithDeadline(const Condition& cond, uint64_t abs_deadline_ns) {
  return nsync::nsync_mu_wait_with_deadline(&mu_, &EvalCondition, &cond, nullptr,
                                            NanosToNsyncTime(abs_deadline_ns),
                                            nullptr) == 0;
}

condition_variable::condition_variable() { nsync::nsync_cv_init(&cv_); }

void condition_variable::wait(mutex_lock& lock) {
  nsync::nsync_cv_wait(&cv_, &lock.mutex_ptr()->mu_);
}

std::cv_status condition_variable::wait_until_system_clock(mutex_lock& lock,
                                                           system_time_us deadline) {
  // Deadlines before the epoch have already passed.
  const int64_t micros = std::max<int64_t>(deadline.time_since_epoch().count(), 0);
  // 1500000 us becomes 1 s and 500000 * 1000 ns.
  const nsync::nsync_time abs_deadline = nsync::nsync_time_s_ns(
      static_cast<time_t>(micros / 1000000), static_cast<unsigned>(micros % 1000000) * 1000);
  const int r = nsync::nsync_cv_wait_with_deadline(&cv_, &lock.mutex_ptr()->mu_, abs_deadline,
                                                   nullptr);
  // A zero result may be a spurious wake-up, so callers must retest their condition.
  return r == ETIMEDOUT ? std::cv_status::timeout : std::cv_status::no_timeout;
}

void condition_variable::notify_one() { nsync::nsync_cv_signal(&cv_); }
void condition_variable::notify_all() { nsync::nsync_cv_broadcast(&cv_); }

}  // namespace runa
