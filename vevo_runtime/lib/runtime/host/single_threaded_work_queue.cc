// The single-threaded work queue: no thread of its own; whoever calls `Await`
// or `Quiesce` runs the queued tasks, in the order they were added, taking
// everything queued at that moment as one batch.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "vevo_runtime/lib/runtime/host/concurrent_work_queue.h"

namespace vevo {
namespace {

class SingleThreadedWorkQueue : public ConcurrentWorkQueue {
 public:
  std::string name() const override { return "single-threaded"; }

  void AddTask(TaskFunction work) override {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.push_back(std::move(work));
    cv_.notify_all();
  }

  std::optional<TaskFunction> AddBlockingTask(TaskFunction work, bool allow_queuing) override {
    if (!allow_queuing) return work;
    AddTask(std::move(work));
    return std::nullopt;
  }

  void Await(llvm::ArrayRef<runa::RCReference<runa::AsyncValue>> values) override;
  void Quiesce() override;
  int GetParallelismLevel() const override { return 1; }
  bool IsInWorkerThread() const override { return running_.load(std::memory_order_acquire); }

 private:
  void Run(TaskFunction& task) {
    running_.store(true, std::memory_order_release);
    task();
    running_.store(false, std::memory_order_release);
    task = nullptr;  // releases the task's captures before the next one runs
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<TaskFunction> pending_;  // guarded by mu_
  std::atomic<bool> running_{false};
};

void SingleThreadedWorkQueue::Await(llvm::ArrayRef<runa::RCReference<runa::AsyncValue>> values) {
  // The count lives on this stack; waiters of values that become available on
  // other threads touch it, and signal, only under the mutex, and the loop
  // below returns only after seeing 0 under the mutex, i.e. after the last
  // waiter has let go of both the count and the queue.
  size_t waiting = values.size();
  auto one_ready = [this, &waiting] {
    std::lock_guard<std::mutex> lock(mu_);
    --waiting;
    cv_.notify_all();
  };
  for (const runa::RCReference<runa::AsyncValue>& value : values) {
    runa::AsyncValue::WaitersAndState observed = value->LoadWaitersAndState();
    if (observed.IsAvailable()) {
      one_ready();
    } else {
      value->EnqueueWaiter(one_ready, observed);
    }
  }

  std::vector<TaskFunction> batch;
  size_t position = 0;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      if (waiting == 0) break;
      if (position == batch.size()) {
        lock.unlock();
        batch.clear();
        lock.lock();
        cv_.wait(lock, [&] { return waiting == 0 || !pending_.empty(); });
        if (waiting == 0) break;
        batch.swap(pending_);
        position = 0;
      }
    }
    Run(batch[position++]);
  }

  // Tasks of the batch that did not run go back to the front, in order.
  if (position < batch.size()) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.insert(pending_.begin(), std::make_move_iterator(batch.begin() + position),
                    std::make_move_iterator(batch.end()));
    cv_.notify_all();
  }
}

void SingleThreadedWorkQueue::Quiesce() {
  std::vector<TaskFunction> batch;
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (pending_.empty()) return;
      batch.swap(pending_);
    }
    for (TaskFunction& task : batch) Run(task);
    batch.clear();
  }
}

}  // namespace

std::unique_ptr<ConcurrentWorkQueue> CreateSingleThreadedWorkQueue() {
  return std::make_unique<SingleThreadedWorkQueue>();
}

}  // namespace vevo
