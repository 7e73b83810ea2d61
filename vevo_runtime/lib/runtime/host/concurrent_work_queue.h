// Work queues: where the runtime posts work that is ready to run.
//
// A host context owns one queue. The caller of an execution drives it:
// `Await` runs queued tasks on the calling thread until the awaited values are
// available and `Quiesce` runs whatever is left. Queues are also made by name
// through a process-wide factory registry ("<name>" or "<name>:<arguments>").
#ifndef VEVO_RUNTIME_LIB_RUNTIME_CONCURRENT_WORK_QUEUE_H_
#define VEVO_RUNTIME_LIB_RUNTIME_CONCURRENT_WORK_QUEUE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/FunctionExtras.h"
#include "llvm/ADT/StringRef.h"
#include "vevo_runtime/lib/runtime/async/async_value.h"
#include "vevo_runtime/lib/runtime/support/reference_counted.h"

namespace vevo {

using TaskFunction = llvm::unique_function<void()>;

class ConcurrentWorkQueue {
 public:
  virtual ~ConcurrentWorkQueue();

  virtual std::string name() const = 0;
  // Queues `work`.
  virtual void AddTask(TaskFunction work) = 0;
  // Queues `work` when `allow_queuing` and the queue accepts blocking work;
  // otherwise hands it back unqueued.
  virtual std::optional<TaskFunction> AddBlockingTask(TaskFunction work, bool allow_queuing) = 0;
  // Returns once every value is available, running queued work meanwhile.
  virtual void Await(llvm::ArrayRef<runa::RCReference<runa::AsyncValue>> values) = 0;
  // Returns once no queued work is left.
  virtual void Quiesce() = 0;
  // Number of threads that run tasks.
  virtual int GetParallelismLevel() const = 0;
  // Whether a task of this queue is running now.
  virtual bool IsInWorkerThread() const = 0;
};

// Makes a queue from the argument text of a configuration.
using WorkQueueFactory = std::function<std::unique_ptr<ConcurrentWorkQueue>(llvm::StringRef arguments)>;

// Enters `factory` under `name`; a name registered already keeps its first factory.
void RegisterWorkQueueFactory(llvm::StringRef name, WorkQueueFactory factory);

// "<name>[:<arguments>]": the queue that `name`'s factory makes from the
// arguments, or null when no factory has that name.
std::unique_ptr<ConcurrentWorkQueue> CreateWorkQueue(llvm::StringRef config);

// A queue without threads of its own: `Await` and `Quiesce` run its tasks, in
// the order they were added, on the calling thread. It refuses blocking work
// that may not be queued.
std::unique_ptr<ConcurrentWorkQueue> CreateSingleThreadedWorkQueue();

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_CONCURRENT_WORK_QUEUE_H_
