#include "vevo_runtime/lib/runtime/async/run_when_ready.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "llvm/ADT/SmallVector.h"

namespace runa {

void RunWhenReady(llvm::ArrayRef<AsyncValue*> values, absl::AnyInvocable<void()> callback) {
  llvm::SmallVector<AsyncValue*, 4> pending;
  for (AsyncValue* value : values) {
    if (!value->IsReady()) pending.push_back(value);
  }
  if (pending.empty()) {
    callback();
    return;
  }
  if (pending.size() == 1) {
    pending.front()->WhenReady(std::move(callback));  // checks the value again
    return;
  }

  // One block shared by all waiters; the waiter that takes the count to 0
  // runs the callback and frees the block.
  struct Block {
    Block(size_t count, absl::AnyInvocable<void()> callback) : count(count), callback(std::move(callback)) {}
    std::atomic<uint64_t> count;
    absl::AnyInvocable<void()> callback;
  };
  auto* block = new Block(pending.size(), std::move(callback));
  for (AsyncValue* value : pending) {
    value->WhenReady([block] {
      if (block->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block->callback();
        delete block;
      }
    });
  }
}

void RunWhenReady(llvm::ArrayRef<RCReference<AsyncValue>> values, absl::AnyInvocable<void()> callback) {
  llvm::SmallVector<AsyncValue*, 8> pointers;
  pointers.reserve(values.size());
  for (const RCReference<AsyncValue>& value : values) pointers.push_back(value.get());
  RunWhenReady(llvm::ArrayRef<AsyncValue*>(pointers), std::move(callback));
}

void BlockUntilReady(AsyncValue* value) {
  // Standard primitives, which thread sanitizers see through; the waker notifies under the lock,
  // so the waiter cannot return (and free them) while it still uses them.
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  value->WhenReady([&] {
    std::lock_guard<std::mutex> lock(mu);
    ready = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return ready; });
}

}  // namespace runa
