/*
 * Resizes Arrow's global CPU pool and binds its workers to CPUs, using counts from sysfs and the
 * standard library. ChangeCpuThreadPool copies the topology source under its mutex, divides the
 * logical CPUs by the siblings of CPU 0 to get physical cores, sets the capacity and then pins.
 * That order matters, because the pinning starts as many tasks as the capacity it finds. A barrier
 * holds each pinning task until all have arrived, so that each lands on a worker of its own.
 */
#include "zuna/src/zuna/common/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"

namespace zuna {
namespace internal {
namespace {

std::mutex& SourceMutex() {
  static std::mutex mutex;
  return mutex;
}

// Touch this only with SourceMutex held; CurrentSource hands out a copy so that its callers can
// read on without the lock.
CpuTopologySource& Source() {
  static CpuTopologySource source;
  return source;
}

CpuTopologySource CurrentSource() {
  std::lock_guard<std::mutex> lock(SourceMutex());
  return Source();
}

int HardwareConcurrency(const CpuTopologySource& source) {
  if (source.hardware_concurrency >= 0) return source.hardware_concurrency;
  // The standard library gives 0 when the count is unknown; changeThreadPoolCapacity then keeps
  // the present size.
  return static_cast<int>(std::thread::hardware_concurrency());
}

int NumCoreCpus(const CpuTopologySource& source) {
  const int count = get_num_core_cpus_from_sysfs(source.core_cpus_list);
  if (count > 0) return count;
  // Read when the first list cannot be opened or is empty; if this one fails too, the caller sees
  // -1.
  return get_num_core_cpus_from_sysfs(source.thread_siblings_list);
}

}  // namespace

int get_num_core_cpus_from_sysfs(const std::string& path) {
  std::ifstream in(path);
  if (!in.is_open()) {
    ZUNA_LOG(4) << "get_num_core_cpus_from_sysfs" << "Can not open: " << path << "\n";
    return -1;
  }
  std::string word;
  if (!(in >> word)) {
    ZUNA_LOG(4) << "get_num_core_cpus_from_sysfs" << "Can not read: " << path << "\n";
    return -1;
  }
  // Only the text up to the first white space is counted: "0,64" has one comma and gives 2.
  return 1 + static_cast<int>(std::count(word.begin(), word.end(), ','));
}

int get_num_core_cpus() { return NumCoreCpus(CurrentSource()); }

CpuTopologySource SetCpuTopologySourceForTesting(CpuTopologySource source) {
  std::lock_guard<std::mutex> lock(SourceMutex());
  // A ChangeCpuThreadPool call already under way keeps the copy it took, so the exchange affects
  // later calls only.
  return std::exchange(Source(), std::move(source));
}

}  // namespace internal

namespace {

using BindPolicy = ThreadPoolOptions::BindPolicy;
using NumThreadsPolicy = ThreadPoolOptions::NumThreadsPolicy;

arrow::Status PinningFailed() { return arrow::Status::Invalid("set_sched_affinity failed"); }

arrow::Status changeThreadPoolCapacity(NumThreadsPolicy policy, int logical_cpus,
                                       int physical_cores) {
  int target = 0;
  switch (policy) {
    case NumThreadsPolicy::Auto:
      return arrow::Status::NotImplemented("NumThreadPlicily::Auto is not implemented");
    case NumThreadsPolicy::NumCores:
      target = physical_cores;
      break;
    case NumThreadsPolicy::NumCpus:
      target = logical_cpus;
      break;
    default:
      return arrow::Status::OK();
  }
  // A target of 0, from an unknown CPU count or from fewer logical CPUs than siblings, leaves the
  // pool alone, since Arrow refuses a capacity below 1.
  if (target >= 1 && target != arrow::GetCpuThreadPoolCapacity()) {
    ZUNA_LOG(4) << "changeThreadPoolCapacity" << " change thread pool capacity to " << target
                << "\n";
    ARROW_RETURN_NOT_OK(arrow::SetCpuThreadPoolCapacity(target));
  }
  return arrow::Status::OK();
}

#if defined(__linux__)

// The CPUs worker k is pinned to, among the CPUs the process may use. A physical core is
// taken to hold the CPUs c with the same c mod P (Linux numbers the second hardware thread
// of core c as c + P); where that finds none, worker k gets one CPU.
std::vector<int> CpusOfWorker(BindPolicy policy, int k, int physical_cores,
                              const std::vector<int>& allowed) {
  // Wraps around when workers outnumber the allowed CPUs: with {2, 3} allowed, worker 2 gets CPU
  // 2. The list must not be empty, which AllowedCpus ensures.
  const int one = allowed[static_cast<size_t>(k) % allowed.size()];
  if (policy != BindPolicy::BindCore || physical_cores < 1) return {one};
  std::vector<int> core;
  // With CPUs 0 to 7 allowed and 4 cores, worker 1 gets {1, 5}, and so does worker 5. With only
  // {0, 1} allowed, worker 2 matches nothing and falls back to CPU 0.
  for (int cpu : allowed) {
    if (cpu % physical_cores == k % physical_cores) core.push_back(cpu);
  }
  if (core.empty()) core.push_back(one);
  return core;
}

arrow::Status PinThisThread(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  if (pthread_setaffinity_np(pthread_self(), sizeof(set), &set) != 0) return PinningFailed();
  return arrow::Status::OK();
}

arrow::Result<std::vector<int>> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 means the calling thread, so this must run on the caller and not inside a pinning task;
  // a restricted caller passes its restriction on to the workers.
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return PinningFailed();
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  if (cpus.empty()) return PinningFailed();
  return cpus;
}

#endif

// Pins every pool worker: one task per worker, held at a barrier until all have started,
// so that no worker runs two of them. The barrier waits a bounded time; when not every
// task arrives in time, all fail.
arrow::Status setSchedAffinity(BindPolicy policy, int physical_cores,
                               std::chrono::milliseconds timeout) {
  auto* pool = arrow::internal::GetCpuThreadPool();
  // A worker pinning the pool would wait for itself.
  if (pool->OwnsThisThread()) return PinningFailed();
#if defined(__linux__)
  ARROW_ASSIGN_OR_RAISE(const auto allowed, AllowedCpus());
  // Serves both as the number of tasks and as the barrier's count; the barrier opens only if the
  // two agree.
  const int workers = arrow::GetCpuThreadPoolCapacity();
  // The tasks use these locals by reference, so the function must not return while one of them
  // still runs.
  std::atomic<int32_t> next_worker{0};
  std::mutex mutex;
  std::condition_variable all_arrived;
  int arrived = 0;
  bool abandoned = false;

  auto pin = [&](int) -> arrow::Status {
    // The number comes from the order in which tasks start; the loop index is ignored.
    const int k = next_worker.fetch_add(1);
    {
      std::unique_lock<std::mutex> lock(mutex);
      // A task that starts after the barrier was given up fails at once instead of waiting out a
      // timeout of its own.
      if (abandoned) return PinningFailed();
      // With 4 workers the first three wait, and the fourth brings the count to 4 and wakes them.
      // A single worker passes without waiting.
      if (++arrived < workers) {
        if (!all_arrived.wait_for(lock, timeout, [&] { return arrived >= workers || abandoned; }) ||
            abandoned) {
          // The first task to time out sets the flag and wakes the others, so they fail now and
          // not at their own deadlines.
          abandoned = true;
          all_arrived.notify_all();
          return PinningFailed();
        }
      } else {
        all_arrived.notify_all();
      }
    }
    return PinThisThread(CpusOfWorker(policy, k, physical_cores, allowed));
  };
  // Each task pins the worker that runs it: none may run on the calling thread.
  return internal::ParallelForOnExecutor(workers, pin, pool);
#else
  (void)policy;
  (void)physical_cores;
  (void)timeout;
  return PinningFailed();
#endif
}

}  // namespace

arrow::Status ChangeCpuThreadPool(const ThreadPoolOptions* options) {
  const auto source = internal::CurrentSource();
  const int logical_cpus = internal::HardwareConcurrency(source);
  const int core_cpus = internal::NumCoreCpus(source);
  ZUNA_LOG(4) << "ChangeCpuThreadPool" << " hardware_concurrency=" << logical_cpus << "\n";
  ZUNA_LOG(4) << "ChangeCpuThreadPool" << " num_core_cpus=" << core_cpus << "\n";
  // Tested before the options are looked at, so a call with null options also fails when the
  // topology is unknown.
  if (core_cpus < 0) return arrow::Status::Invalid("Failed to detect num_core_cpus");
  // 16 logical CPUs with 2 per core give 8 physical cores.
  const int physical_cores = core_cpus > 0 ? logical_cpus / core_cpus : logical_cpus;

  ZUNA_LOG(4) << "ChangeCpuThreadPool" << " current thread pool capacity="
              << arrow::GetCpuThreadPoolCapacity() << "\n";
  ZUNA_LOG(4) << "ChangeCpuThreadPool" << " options->num_threads_policy="
              << (options ? static_cast<int32_t>(options->num_threads_policy) : 0) << "\n";
  ZUNA_LOG(4) << "ChangeCpuThreadPool" << " options->bind_policy="
              << (options ? static_cast<int32_t>(options->bind_policy) : 0) << "\n";

  if (options != nullptr) {
    // Nothing is rolled back: if the pinning below fails, the new capacity stays.
    ARROW_RETURN_NOT_OK(
        changeThreadPoolCapacity(options->num_threads_policy, logical_cpus, physical_cores));
    switch (options->bind_policy) {
      case BindPolicy::None:
        break;
      case BindPolicy::Auto:
        return arrow::Status::NotImplemented("BindPolicy::Auto is not implemented");
      // A value outside the enum lands here too and gets one CPU per worker, because CpusOfWorker
      // tests only for BindCore.
      default:
        ARROW_RETURN_NOT_OK(setSchedAffinity(options->bind_policy, physical_cores,
                                             source.pinning_barrier_timeout));
    }
  }
  ZUNA_LOG(4) << "ChangeCpuThreadPool" << " done\n";
  return arrow::Status::OK();
}

}  // namespace zuna
