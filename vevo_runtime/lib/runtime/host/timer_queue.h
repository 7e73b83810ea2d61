// The timer queue: a thread of its own that runs callbacks at wall-clock
// deadlines, earliest first. Every host context owns one.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_TIMER_QUEUE_H_
#define VEVO_RUNTIME_LIB_RUNTIME_TIMER_QUEUE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <vector>

#include "llvm/ADT/FunctionExtras.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace vevo {

class TimerQueue {
 public:
  using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
  using Callback = llvm::unique_function<void()>;

  class TimerEntry : public runa::ReferenceCounted<TimerEntry> {
   public:
    TimerEntry(TimePoint deadline, Callback callback)
        : deadline_(deadline), callback_(std::move(callback)) {}

    TimePoint deadline() const { return deadline_; }
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

   private:
    friend class TimerQueue;
    TimePoint deadline_;
    Callback callback_;
    std::atomic<bool> cancelled_{false};
  };
  using TimerHandle = runa::RCReference<TimerEntry>;

  // The timer thread starts with the first timer: most host contexts never schedule one, and a
  // thread per context would cost each call its start and join.
  TimerQueue();
  // Discards pending timers without running them, then stops and joins the thread.
  ~TimerQueue();

  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  TimerHandle ScheduleTimerAt(TimePoint deadline, Callback callback);
  TimerHandle ScheduleTimer(std::chrono::microseconds delay, Callback callback);
  // The timer will not run unless it is running already. Takes no lock.
  void CancelTimer(const TimerHandle& timer);

 private:
  // Min-heap order: the earliest deadline on top.
  struct TimerEntryCompare {
    bool operator()(const TimerHandle& a, const TimerHandle& b) const {
      return a->deadline() > b->deadline();
    }
  };

  void TimerThreadRun();
  // Requires mu_. Discards cancelled entries from the top; the first live one.
  std::optional<TimePoint> getTopTimer();

  std::mutex mu_;
  std::condition_variable cv_;
  std::thread timer_thread_;  // started under mu_ by the first timer
  std::atomic<bool> stop_{false};
  std::priority_queue<TimerHandle, std::vector<TimerHandle>, TimerEntryCompare> timers_;  // guarded by mu_
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_TIMER_QUEUE_H_
