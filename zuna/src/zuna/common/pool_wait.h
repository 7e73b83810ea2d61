// A lock the calling thread lets go of while it waits for pool tasks.
//
// A caller that holds a lock which pool tasks may take (the Python interpreter's, when the
// library runs under Python) and blocks on those tasks waits forever: a task queued behind a
// worker that waits for the lock never runs. The embedding installs a pair of calls that
// release such a lock and take it back; every blocking wait on pool work runs between them.
#pragma once

namespace zuna::internal {

struct PoolWaitHooks {
  // Lets go of the lock if the calling thread holds it; the answer is handed to `leave`.
  void* (*enter)() = nullptr;
  // Takes the lock back (given what `enter` answered).
  void (*leave)(void*) = nullptr;
};

// Installs `hooks` for the whole process (both null: none).
void SetPoolWaitHooks(PoolWaitHooks hooks);

// Runs the installed `enter` on construction and its `leave` on destruction.
class PoolWaitScope {
 public:
  PoolWaitScope();
  ~PoolWaitScope();
  PoolWaitScope(const PoolWaitScope&) = delete;
  PoolWaitScope& operator=(const PoolWaitScope&) = delete;

 private:
  void (*leave_)(void*) = nullptr;
  void* token_ = nullptr;
};

}  // namespace zuna::internal
