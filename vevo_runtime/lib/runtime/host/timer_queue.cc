/*
 * Keeps pending timers in a heap under mu_ and lets one thread sleep until the top deadline.
 * Scheduling wakes that thread only when the new timer is due before all queued ones. Cancelling
 * just sets a flag on the entry, which the thread tests before it sleeps on the entry or runs it.
 * Shutdown empties the heap, sets stop_ and joins, so a callback already running finishes first.
 */
#include "vevo_runtime/lib/runtime/host/timer_queue.h"

#include <utility>

namespace vevo {
namespace {

TimerQueue::TimePoint Now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace

TimerQueue::TimerQueue() = default;

TimerQueue::~TimerQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    while (!timers_.empty()) timers_.pop();
    // Set under mu_, so the thread cannot test stop_, miss the change and then wait past the
    // notification.
    stop_.store(true, std::memory_order_release);
  }
  cv_.notify_one();
  if (timer_thread_.joinable()) timer_thread_.join();
}

TimerQueue::TimerHandle TimerQueue::ScheduleTimerAt(TimePoint deadline, Callback callback) {
  TimerHandle timer = runa::MakeRef<TimerEntry>(deadline, std::move(callback));
  bool earliest;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The thread waits for the lock until this timer is queued.
    if (!timer_thread_.joinable()) timer_thread_ = std::thread([this] { TimerThreadRun(); });
    // Compared before the push, while the top is still the earliest of the older timers.
    earliest = timers_.empty() || deadline < timers_.top()->deadline();
    timers_.push(timer);
  }
  if (earliest) cv_.notify_one();
  return timer;
}

TimerQueue::TimerHandle TimerQueue::ScheduleTimer(std::chrono::microseconds delay, Callback callback) {
  return ScheduleTimerAt(Now() + delay, std::move(callback));
}

void TimerQueue::CancelTimer(const TimerHandle& timer) {
  if (timer) timer->cancelled_.store(true, std::memory_order_release);
}

std::optional<TimerQueue::TimePoint> TimerQueue::getTopTimer() {
  while (!timers_.empty() && timers_.top()->cancelled()) timers_.pop();
  if (timers_.empty()) return std::nullopt;
  return timers_.top()->deadline();
}

void TimerQueue::TimerThreadRun() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stop_.load(std::memory_order_acquire)) {
    std::optional<TimePoint> top = getTopTimer();
    if (!top) {
      cv_.wait(lock);
    } else if (Now() < *top) {
      cv_.wait_until(lock, *top);
    }
    // Run what is due; a wake-up for an earlier timer or for shutdown lands here too.
    while (!stop_.load(std::memory_order_acquire) && !timers_.empty() && Now() >= timers_.top()->deadline()) {
      TimerHandle timer = timers_.top();
      timers_.pop();
      // mu_ is not recursive, so a callback that schedules a timer would deadlock if the lock were
      // held.
      lock.unlock();
      if (!timer->cancelled()) timer->callback_();
      // Dropped outside the lock: the callback's captures may schedule timers.
      timer = nullptr;
      lock.lock();
    }
  }
}

}  // namespace vevo
