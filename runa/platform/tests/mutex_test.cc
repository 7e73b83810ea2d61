#include "runa/platform/mutex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runa/platform/env_time.h"

namespace runa {
namespace {

TEST(RunaMutexTest, ExclusiveAndSharedLocking) {
  mutex mu;
  {
    mutex_lock lock(mu);
    std::thread other([&] { EXPECT_FALSE(mu.try_lock()); EXPECT_FALSE(mu.try_lock_shared()); });
    other.join();
  }
  ASSERT_TRUE(mu.try_lock_shared());
  std::thread reader([&] {
    EXPECT_TRUE(mu.try_lock_shared());
    mu.unlock_shared();
    EXPECT_FALSE(mu.try_lock());
  });
  reader.join();
  mu.unlock_shared();
  ASSERT_TRUE(mu.try_lock());
  mu.unlock();
}

TEST(RunaMutexTest, AwaitReturnsOnceConditionHolds) {
  mutex mu;
  bool ready = false;
  std::thread setter;
  {
    mutex_lock lock(mu);
    // The setter gets the lock only once Await has let it go.
    setter = std::thread([&] {
      mutex_lock lock(mu);
      ready = true;
    });
    mu.Await(Condition(&ready));
    EXPECT_TRUE(ready);
  }
  setter.join();
}

TEST(RunaMutexTest, AwaitWithDeadlineTimesOut) {
  mutex mu;
  bool never = false;
  const uint64_t start = EnvTime::NowNanos();
  const uint64_t deadline = start + 50'000'000;
  mutex_lock lock(mu);
  EXPECT_FALSE(mu.AwaitWithDeadline(Condition(&never), deadline));
  EXPECT_GE(EnvTime::NowNanos(), deadline);
  // A deadline in the past answers at once.
  EXPECT_FALSE(mu.AwaitWithDeadline(Condition(&never), 0));
}

TEST(RunaMutexTest, AwaitWithDeadlineWakesWhenConditionBecomesTrue) {
  mutex mu;
  int count = 0;
  std::thread setter;
  {
    mutex_lock lock(mu);
    // The setter gets the lock only once the wait has let it go; the deadline is an hour away,
    // so the wait ends in a test's time only through the condition.
    setter = std::thread([&] {
      mutex_lock lock(mu);
      count = 3;
    });
    const Condition reached(&count, +[](const int* c) { return *c >= 3; });
    EXPECT_TRUE(mu.AwaitWithDeadline(reached, EnvTime::NowNanos() + 3'600'000'000'000ULL));
    EXPECT_EQ(count, 3);
  }
  setter.join();
  // A condition that already holds answers true even with an expired deadline.
  mutex_lock lock(mu);
  EXPECT_TRUE(mu.AwaitWithDeadline(Condition(&count, +[](const int* c) { return *c == 3; }), 0));
}

TEST(RunaConditionVariableTest, TimedWaitTimesOutWithoutNotify) {
  mutex mu;
  condition_variable cv;
  mutex_lock lock(mu);
  const auto deadline = std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now() + std::chrono::milliseconds(30));
  std::cv_status status = std::cv_status::no_timeout;
  // Spurious wake-ups are allowed; the wait must end in a timeout after the deadline.
  while (status == std::cv_status::no_timeout) status = cv.wait_until_system_clock(lock, deadline);
  EXPECT_GE(std::chrono::system_clock::now(), deadline);
  const auto past = std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::time_point{});
  EXPECT_EQ(cv.wait_until_system_clock(lock, past), std::cv_status::timeout);
}

TEST(RunaConditionVariableTest, NotifyWakesTimedAndUntimedWaiters) {
  mutex mu;
  condition_variable cv;
  bool done = false;
  int waiting = 0, woken = 0;
  // Counted as waiting under the lock that the wait lets go: once the count is seen, the
  // waiter is inside the wait (the timed one for an hour).
  auto waiter = [&](bool timed) {
    mutex_lock lock(mu);
    ++waiting;
    while (!done) {
      if (timed) {
        const auto deadline = std::chrono::time_point_cast<std::chrono::microseconds>(
            std::chrono::system_clock::now() + std::chrono::hours(1));
        EXPECT_EQ(cv.wait_until_system_clock(lock, deadline), std::cv_status::no_timeout);
      } else {
        cv.wait(lock);
      }
    }
    ++woken;
  };
  auto notify_when_waiting = [&](int count, bool all) {
    struct Waiting {
      const int* waiting;
      int count;
    } until{&waiting, count};
    {
      mutex_lock lock(mu);
      mu.Await(Condition(&until, +[](const Waiting* w) { return *w->waiting == w->count; }));
      done = true;
    }
    if (all) {
      cv.notify_all();
    } else {
      cv.notify_one();
    }
  };
  std::thread a(waiter, true), b(waiter, false);
  notify_when_waiting(2, true);
  a.join();
  b.join();
  EXPECT_EQ(woken, 2);

  // notify_one wakes a single waiter.
  done = false;
  std::thread c(waiter, false);
  notify_when_waiting(3, false);
  c.join();
  EXPECT_EQ(woken, 3);
}

}  // namespace
}  // namespace runa
