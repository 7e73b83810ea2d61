// Mutex and condition variable of the runtime, over nsync.
//
// `runa::mutex` is a reader-writer lock with conditional critical sections
// (`Await`, `AwaitWithDeadline`); `runa::condition_variable` waits on a
// `runa::mutex_lock`, with or without a system-clock deadline.
#ifndef RUNA_PLATFORM_MUTEX_H_
#define RUNA_PLATFORM_MUTEX_H_

#include <nsync.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>

namespace runa {

// A predicate over an argument, tested with the mutex held.
class Condition {
 public:
  template <typename T>
  Condition(const T* arg, bool (*fn)(const T*))
      : thunk_(&Call<T>), fn_(reinterpret_cast<void (*)()>(fn)), arg_(arg) {}
  // Waits until `*flag` is true.
  explicit Condition(const bool* flag) : Condition(flag, &ReadFlag) {}

  bool Eval() const { return thunk_(fn_, arg_); }

 private:
  // Restores the predicate's own type before calling it.
  template <typename T>
  static bool Call(void (*fn)(), const void* arg) {
    return reinterpret_cast<bool (*)(const T*)>(fn)(static_cast<const T*>(arg));
  }
  static bool ReadFlag(const bool* flag) { return *flag; }

  bool (*thunk_)(void (*)(), const void*);
  void (*fn_)();
  const void* arg_;
};

class mutex {
 public:
  mutex();
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

  // Requires the lock; returns, still holding it, once `cond` is true.
  void Await(const Condition& cond);
  // Requires the lock; returns, still holding it, true when `cond` became true
  // before `abs_deadline_ns` (nanoseconds since the epoch), false on timeout.
  bool AwaitWithDeadline(const Condition& cond, uint64_t abs_deadline_ns);

 private:
  friend class condition_variable;
  nsync::nsync_mu mu_;
};

// Holds `mu` locked for its lifetime.
class mutex_lock {
 public:
  explicit mutex_lock(mutex& mu) : mu_(&mu) { mu_->lock(); }
  mutex_lock(const mutex_lock&) = delete;
  mutex_lock& operator=(const mutex_lock&) = delete;
  ~mutex_lock() { mu_->unlock(); }

  mutex* mutex_ptr() const { return mu_; }

 private:
  mutex* mu_;
};

class condition_variable {
 public:
  using system_time_us =
      std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

  condition_variable();
  condition_variable(const condition_variable&) = delete;
  condition_variable& operator=(const condition_variable&) = delete;

  void wait(mutex_lock& lock);
  // Waits until notified or until `deadline`; `std::cv_status::timeout` when the
  // deadline passed first. Spurious wake-ups are possible, as with any wait.
  std::cv_status wait_until_system_clock(mutex_lock& lock, system_time_us deadline);

  void notify_one();
  void notify_all();

 private:
  nsync::nsync_cv cv_;
};

}  // namespace runa

#endif  // RUNA_PLATFORM_MUTEX_H_
