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
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Records callbacks by name and lets the test wait for a number of them.
class Recorder {
 public:
  TimerQueue::Callback Record(std::string name) {
    return [this, name] {
      std::lock_guard<std::mutex> lock(mu_);
      names_.push_back(name);
      cv_.notify_all();
    };
  }
  bool WaitFor(size_t count, milliseconds timeout = milliseconds(5000)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return names_.size() >= count; });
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

TEST(TimerQueue, EarlierDeadlineRunsFirst) {
  Recorder recorder;
  TimerQueue queue;
  queue.ScheduleTimer(std::chrono::microseconds(80000), recorder.Record("late"));
  // Earlier than every pending timer: wakes the thread, which waits for it.
  queue.ScheduleTimer(std::chrono::microseconds(20000), recorder.Record("early"));
  ASSERT_TRUE(recorder.WaitFor(2));
  EXPECT_THAT(recorder.names(), ElementsAre("early", "late"));
}

TEST(TimerQueue, PastDeadlineRunsAtOnce) {
  Recorder recorder;
  TimerQueue queue;
  const auto start = steady_clock::now();
  queue.ScheduleTimerAt(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) -
                            std::chrono::microseconds(1000000),
                        recorder.Record("past"));
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
}

TEST(TimerQueue, CancelledTimerNeverRuns) {
  Recorder recorder;
  TimerQueue queue;
  TimerQueue::TimerHandle cancelled =
      queue.ScheduleTimer(std::chrono::microseconds(30000), recorder.Record("cancelled"));
  queue.ScheduleTimer(std::chrono::microseconds(60000), recorder.Record("kept"));
  // Cancelled while it is on top and its deadline has not come.
  queue.CancelTimer(cancelled);
  ASSERT_TRUE(recorder.WaitFor(1));
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_THAT(recorder.names(), ElementsAre("kept"));
}

TEST(TimerQueue, CallbacksMayScheduleTimers) {
  Recorder recorder;
  TimerQueue queue;
  queue.ScheduleTimer(std::chrono::microseconds(1000), [&] {
    queue.ScheduleTimer(std::chrono::microseconds(1000), recorder.Record("second"));
  });
  ASSERT_TRUE(recorder.WaitFor(1));
  EXPECT_THAT(recorder.names(), ElementsAre("second"));
}

TEST(TimerQueue, ShutsDownPromptlyWithoutRunningPendingTimers) {
  Recorder recorder;
  const auto start = steady_clock::now();
  {
    TimerQueue queue;
    queue.ScheduleTimer(std::chrono::microseconds(3600000000LL), recorder.Record("hour"));
    queue.ScheduleTimer(std::chrono::microseconds(50000), recorder.Record("soon"));
  }
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  std::this_thread::sleep_for(milliseconds(80));
  EXPECT_TRUE(recorder.names().empty());
}

}  // namespace
}  // namespace vevo
