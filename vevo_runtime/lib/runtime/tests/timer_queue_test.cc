#include "vevo_runtime/lib/runtime/host/timer_queue.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace vevo {
namespace {

using ::testing::ElementsAre;
using std::chrono::hours;
using std::chrono::microseconds;

TimerQueue::TimePoint Now() {
  return std::chrono::time_point_cast<microseconds>(std::chrono::system_clock::now());
}

// Records callbacks by name and lets the test wait for a number of them. The wait's limit
// only ends a hang.
class Recorder {
 public:
  TimerQueue::Callback Record(std::string name) {
    return [this, name] {
      std::lock_guard<std::mutex> lock(mu_);
      names_.push_back(name);
      cv_.notify_all();
    };
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::minutes(2), [&] { return names_.size() >= count; });
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> lock(mu_);
    return names_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> names_;
};

// A callback that keeps the timer thread until released: timers scheduled meanwhile are all
// in the queue, whatever their deadlines, before the thread looks at them again.
class Hold {
 public:
  TimerQueue::Callback Callback() {
    return [this] {
      std::unique_lock<std::mutex> lock(mu_);
      started_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    };
  }
  void WaitStarted() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return started_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false, released_ = false;
};

TEST(TimerQueue, DueTimersRunEarliestDeadlineFirst) {
  Recorder recorder;
  Hold hold;
  TimerQueue queue;
  queue.ScheduleTimer(microseconds(0), hold.Callback());
  hold.WaitStarted();
  const TimerQueue::TimePoint now = Now();
  queue.ScheduleTimerAt(now - microseconds(1000), recorder.Record("late"));
  queue.ScheduleTimerAt(now - microseconds(3000), recorder.Record("early"));
  queue.ScheduleTimerAt(now - microseconds(2000), recorder.Record("middle"));
  hold.Release();
  ASSERT_TRUE(recorder.WaitFor(3));
  EXPECT_THAT(recorder.names(), ElementsAre("early", "middle", "late"));
}

TEST(TimerQueue, EarlierTimerWakesTheThreadWaitingForALaterOne) {
  Recorder recorder;
  TimerQueue queue;
  queue.ScheduleTimer(hours(1), recorder.Record("late"));
  // Earlier than every pending timer: wakes the thread, which waits for it instead.
  queue.ScheduleTimer(microseconds(20000), recorder.Record("early"));
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_THAT(recorder.names(), ElementsAre("early"));
}

TEST(TimerQueue, PastDeadlineRunsWithoutWaitingForLaterTimers) {
  Recorder recorder;
  TimerQueue queue;
  queue.ScheduleTimer(hours(1), recorder.Record("hour"));
  queue.ScheduleTimerAt(Now() - microseconds(1000000), recorder.Record("past"));
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_THAT(recorder.names(), ElementsAre("past"));
}

TEST(TimerQueue, CancelledTimerNeverRuns) {
  Recorder recorder;
  Hold hold;
  TimerQueue queue;
  queue.ScheduleTimer(microseconds(0), hold.Callback());
  hold.WaitStarted();
  TimerQueue::TimerHandle cancelled = queue.ScheduleTimer(microseconds(1000), recorder.Record("cancelled"));
  queue.ScheduleTimer(microseconds(2000), recorder.Record("kept"));
  // Cancelled while it is on top and has not run: the timer after it runs, it never does.
  queue.CancelTimer(cancelled);
  hold.Release();
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_THAT(recorder.names(), ElementsAre("kept"));
}

TEST(TimerQueue, CallbacksMayScheduleTimers) {
  Recorder recorder;
  TimerQueue queue;
  queue.ScheduleTimer(microseconds(1000), [&] {
    queue.ScheduleTimer(microseconds(1000), recorder.Record("second"));
  });
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_THAT(recorder.names(), ElementsAre("second"));
}

TEST(TimerQueue, ShutsDownWithoutWaitingForOrRunningPendingTimers) {
  Recorder recorder;
  {
    // Were they waited for, the test would hang for an hour.
    TimerQueue queue;
    queue.ScheduleTimer(hours(1), recorder.Record("hour"));
    queue.ScheduleTimer(hours(2), recorder.Record("two hours"));
  }
  // The thread is joined: nothing can run any more.
  EXPECT_TRUE(recorder.names().empty());
}

}  // namespace
}  // namespace vevo
