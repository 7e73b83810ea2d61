// The interpreter's lock around the kernel library's waits for pool tasks.
#pragma once

namespace velocane::python {

// From now on, a thread that holds the interpreter's lock lets go of it while it waits for
// pool tasks, so that a task that needs the lock (a Python function, the release of a
// Python-owned buffer) can finish.
void ReleaseInterpreterLockWhileWaitingForPool();

}  // namespace velocane::python
