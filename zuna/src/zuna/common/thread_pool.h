// Sizing Arrow's global CPU thread pool and pinning its workers to CPUs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <arrow/status.h>

namespace zuna {

struct ThreadPoolOptions {
  // The pool's worker count. Any other value keeps the pool's size.
  enum class NumThreadsPolicy : int32_t {
    Keep = 0,
    Auto = 1,      // refused
    NumCores = 2,  // one worker per physical core
    NumCpus = 3,   // one worker per logical CPU
  };
  // Pinning of the workers. Any other non-zero value pins like BindCore and BindCpu.
  enum class BindPolicy : int32_t {
    None = 0,
    Auto = 1,      // refused
    BindCore = 2,  // worker k to the logical CPUs of one physical core
    BindCpu = 3,   // worker k to one logical CPU
  };

  NumThreadsPolicy num_threads_policy = NumThreadsPolicy::Keep;
  BindPolicy bind_policy = BindPolicy::None;
};

// Applies `options` (null: only reports the counts) to the global CPU pool: first its
// size, then the pinning. Workers are pinned only to CPUs the calling thread may use.
// Fails with Invalid "Failed to detect num_core_cpus" when CPU 0's topology is unknown,
// NotImplemented for the Auto policies, and Invalid "set_sched_affinity failed" when a
// worker cannot be pinned (also when not every worker takes its pinning task in time).
arrow::Status ChangeCpuThreadPool(const ThreadPoolOptions* options);

namespace internal {

// The number of entries of the comma-separated CPU list in the file at `path` (a range
// such as 0-1 counts once), or -1 when the file cannot be opened or read.
int get_num_core_cpus_from_sysfs(const std::string& path);

// The number of logical CPUs sharing CPU 0's physical core, or -1.
int get_num_core_cpus();

// Where ChangeCpuThreadPool takes its counts from. Tests point it elsewhere.
struct CpuTopologySource {
  std::string core_cpus_list = "/sys/devices/system/cpu/cpu0/topology/core_cpus_list";
  std::string thread_siblings_list = "/sys/devices/system/cpu/cpu0/topology/thread_siblings_list";
  // Logical CPUs; below 0 means std::thread::hardware_concurrency().
  int hardware_concurrency = -1;
  // How long a pinning task waits for the other workers' tasks.
  std::chrono::milliseconds pinning_barrier_timeout{10000};
};

// Replaces the source for the whole process and returns the previous one.
CpuTopologySource SetCpuTopologySourceForTesting(CpuTopologySource source);

}  // namespace internal
}  // namespace zuna
