/*
 * Runs a callback once a set of async values is ready, or blocks the calling thread until one
 * value is. The values still pending decide the path: none calls back at once, one takes the
 * callback itself, several share a counted block.
 */
#include "vevo_runtime/lib/runtime/run_when_ready.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include "absl/synchronization/blocking_counter.h"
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
  // The count is complete before the first waiter is registered, so a value that becomes ready
  // during the loop can't bring it to 0 early. With three pending values, the waiter whose
  // fetch_sub returns 1 is the last.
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
  // The lambda may refer to this stack object because Wait returns only after the decrement.
  absl::BlockingCounter ready(1);
  value->WhenReady([&ready] { ready.DecrementCount(); });
  ready.Wait();
}

}  // namespace runa
