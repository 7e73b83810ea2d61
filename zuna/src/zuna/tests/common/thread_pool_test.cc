/*
 * Tests how pool options and the machine's CPU topology decide the capacity and CPU pinning of
 * Arrow's CPU pool. A fake topology source replaces the real one, so the expected numbers don't
 * depend on the host. Work that pins workers or reads the log runs in a child process: a parent
 * test starts this binary again for one helper test, then checks its exit code and output. The
 * pool belongs to the whole process, so tests that resize it in the parent restore its capacity
 * afterwards.
 */
#include "zuna/src/zuna/common/thread_pool.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/tests/child_process.h"
#include "zuna/src/zuna/tests/column_test_util.h"

namespace zuna {
namespace {

using BindPolicy = ThreadPoolOptions::BindPolicy;
using NumThreadsPolicy = ThreadPoolOptions::NumThreadsPolicy;
using testing::ScopedPoolCapacity;

// Topology files with the given contents (nullopt: no file) and a logical CPU count,
// installed for the scope of the object.
class FakeTopology {
 public:
  FakeTopology(std::optional<std::string> core_cpus, std::optional<std::string> siblings,
               int logical_cpus, std::chrono::milliseconds timeout = std::chrono::minutes(2)) {
    const std::string dir = ::testing::TempDir();
    // The process id keeps two runs of this binary that share a temp directory from overwriting
    // each other's files.
    const std::string stem = dir + "zuna_topology_" + std::to_string(::getpid()) + "_";
    internal::CpuTopologySource source;
    source.core_cpus_list = Write(stem + "core_cpus_list", core_cpus);
    source.thread_siblings_list = Write(stem + "thread_siblings_list", siblings);
    source.hardware_concurrency = logical_cpus;
    source.pinning_barrier_timeout = timeout;
    // The source that was active before is kept for the destructor, so a scope that ends leaves
    // the next topology a clean start.
    saved_ = internal::SetCpuTopologySourceForTesting(source);
  }
  ~FakeTopology() {
    internal::SetCpuTopologySourceForTesting(saved_);
    for (const auto& path : written_) std::remove(path.c_str());
  }

 private:
  // Returns the path even when no file is written: the source then names a file that can't be
  // opened. The removal first makes sure a leftover from an earlier run doesn't stand in for the
  // missing file.
  std::string Write(const std::string& path, const std::optional<std::string>& text) {
    std::remove(path.c_str());
    if (text) {
      std::ofstream(path) << *text;
      // Only files that were really created are listed, so the destructor removes just those.
      written_.push_back(path);
    }
    return path;
  }

  internal::CpuTopologySource saved_;
  std::vector<std::string> written_;
};

// Takes plain numbers so that a test can pass any value, such as the 7 in the capacity table. As
// the tests below show, thread policy 0 keeps the capacity, 2 goes by cores and 3 by logical CPUs;
// bind policy 2 pins to cores and 3 to single CPUs. Value 1 is refused for both.
ThreadPoolOptions Options(int32_t num_threads, int32_t bind = 0) {
  ThreadPoolOptions options;
  options.num_threads_policy = static_cast<NumThreadsPolicy>(num_threads);
  options.bind_policy = static_cast<BindPolicy>(bind);
  return options;
}

TEST(GetNumCoreCpus, CountsListEntries) {
  const std::string path = ::testing::TempDir() + "zuna_cpu_list_" + std::to_string(::getpid());
  // Entries are what counts, not CPUs: "0-1" is one entry although it spans two CPUs. Text without
  // an entry gives -1, the same result as a file that can't be opened.
  for (const auto& [text, count] : std::vector<std::pair<std::string, int>>{
           {"0,64\n", 2}, {"5", 1}, {"0-1\n", 1}, {"0,2,4,6 trailing", 4}, {"", -1}, {" \n", -1}}) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the next line reads the file.
    std::ofstream(path) << text;
    EXPECT_EQ(internal::get_num_core_cpus_from_sysfs(path), count) << text;
  }
  std::remove(path.c_str());
  EXPECT_EQ(internal::get_num_core_cpus_from_sysfs(path), -1);

  // Without the core file the siblings file decides: "3" has one entry, hence 1.
  FakeTopology missing_core(std::nullopt, "3", 4);
  EXPECT_EQ(internal::get_num_core_cpus(), 1);
}

TEST(ChangeCpuThreadPool, SetsTheCapacityByPolicy) {
  ScopedPoolCapacity restore(3);
  struct Case {
    std::string label;
    std::optional<std::string> core_cpus, siblings;
    int32_t policy;
    int capacity;
  };
  // By cores, the capacity is the logical CPU count divided by the entries per core: 16 / 2 = 8
  // for "0,64", but 16 / 1 = 16 for "0-1", which is a single entry. By CPUs it is the full 16.
  for (const auto& c : std::vector<Case>{
           {"two CPUs per core, cores", "0,64", "0,64", 2, 8},
           {"two CPUs per core, CPUs", "0,64", "0,64", 3, 16},
           {"keep", "0,64", "0,64", 0, 3},
           {"other value keeps", "0,64", "0,64", 7, 3},
           {"siblings file only", std::nullopt, "3", 2, 16},
           {"a range counts once", "0-1", std::nullopt, 2, 16},
       }) {
    SCOPED_TRACE(c.label);
    // Each row starts again from 3; otherwise a row that keeps the capacity would show the result
    // of the row before it.
    ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(3).ok());
    FakeTopology topology(c.core_cpus, c.siblings, 16);
    auto options = Options(c.policy);
    EXPECT_TRUE(ChangeCpuThreadPool(&options).ok());
    EXPECT_EQ(arrow::GetCpuThreadPoolCapacity(), c.capacity);
    // Null options are accepted and leave the capacity as the call before set it.
    EXPECT_TRUE(ChangeCpuThreadPool(nullptr).ok());
    EXPECT_EQ(arrow::GetCpuThreadPoolCapacity(), c.capacity);
  }
}

TEST(ChangeCpuThreadPool, RefusalsLeaveThePoolAsFarAsItWasChanged) {
  ScopedPoolCapacity restore(3);
  {
    FakeTopology unknown(std::nullopt, std::nullopt, 16);
    // Detection comes before any policy is looked at: the last pair asks for two unimplemented
    // policies and still gets the detection error, and so does a call with null options.
    for (const auto& options : {Options(3), Options(0, 3), Options(1, 1)}) {
      auto st = ChangeCpuThreadPool(&options);
      EXPECT_TRUE(st.IsInvalid());
      EXPECT_EQ(st.message(), "Failed to detect num_core_cpus");
    }
    EXPECT_EQ(ChangeCpuThreadPool(nullptr).message(), "Failed to detect num_core_cpus");
    EXPECT_EQ(arrow::GetCpuThreadPoolCapacity(), 3);
  }
  FakeTopology topology("0,64", std::nullopt, 16);
  // The thread policy is refused first, so neither the capacity nor the pinning asked for by bind
  // policy 3 takes effect.
  auto auto_threads = Options(1, 3);
  auto st = ChangeCpuThreadPool(&auto_threads);
  EXPECT_TRUE(st.IsNotImplemented());
  EXPECT_EQ(st.message(), "NumThreadPlicily::Auto is not implemented");
  EXPECT_EQ(arrow::GetCpuThreadPoolCapacity(), 3);

  // Here the thread policy is valid and is applied before the bind policy is refused. The capacity
  // therefore ends at 16 / 2 = 8 and is not rolled back to 3.
  auto auto_bind = Options(2, 1);
  st = ChangeCpuThreadPool(&auto_bind);
  EXPECT_TRUE(st.IsNotImplemented());
  EXPECT_EQ(st.message(), "BindPolicy::Auto is not implemented");
  EXPECT_EQ(arrow::GetCpuThreadPoolCapacity(), 8);
}

// Child processes only: these pin the pool's workers, which must not outlive the test.

std::vector<int> AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 stands for the calling thread, so inside a pool task this reads that worker's own mask.
  sched_getaffinity(0, sizeof(set), &set);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// The CPU masks of the pool threads that ran one of many small tasks.
std::map<std::thread::id, std::vector<int>> WorkerMasks() {
  std::mutex mutex;
  std::map<std::thread::id, std::vector<int>> masks;
  std::vector<arrow::Future<>> futures;
  for (int i = 0; i < 256; ++i) {
    futures.push_back(*arrow::internal::GetCpuThreadPool()->Submit([&] {
      auto cpus = AllowedCpus();
      // The pause keeps a worker occupied so that the others get a share of the tasks. It comes
      // before the lock, since sleeping under the lock would make the workers take turns.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::lock_guard<std::mutex> lock(mutex);
      masks[std::this_thread::get_id()] = cpus;
    }));
  }
  // The tasks write to locals of this function by reference, so all of them must end before it
  // returns.
  for (auto& future : futures) future.Wait();
  return masks;
}

TEST(ChangeCpuThreadPoolChild, PinsWorkersWithinTheAllowedCpus) {
  if (!testing::IsChild()) GTEST_SKIP() << "helper of the pinning test";
  // Read before any pinning, as the reference that the workers' masks are compared with.
  const auto allowed = AllowedCpus();
  const int cpus = static_cast<int>(allowed.size());
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(2).ok());
  {
    // One CPU per core: each worker on one CPU.
    FakeTopology topology("0", std::nullopt, cpus);
    // One entry per core makes the core count equal to the CPU count, so the pool gets one worker
    // for each allowed CPU.
    auto options = Options(2, 3);
    ASSERT_TRUE(ChangeCpuThreadPool(&options).ok());
    ASSERT_EQ(arrow::GetCpuThreadPoolCapacity(), cpus);
    for (const auto& [thread, mask] : WorkerMasks()) {
      ASSERT_EQ(mask.size(), 1u);
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), mask[0]), allowed.end());
    }
  }
  // Pinning to cores: workers on the allowed CPUs of one core each, never outside.
  FakeTopology topology("0,1", std::nullopt, 2 * cpus);
  auto options = Options(0, 2);
  ASSERT_TRUE(ChangeCpuThreadPool(&options).ok());
  for (const auto& [thread, mask] : WorkerMasks()) {
    ASSERT_FALSE(mask.empty());
    for (int cpu : mask) {
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), cpu), allowed.end()) << cpu;
    }
  }
  // The parent looks for this word, because a skipped helper also exits with 0.
  std::cout << "pinned\n";
}

TEST(ChangeCpuThreadPoolChild, BusyWorkerFailsThePinning) {
  if (!testing::IsChild()) GTEST_SKIP() << "helper of the pinning test";
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(2).ok());
  // A short barrier limit replaces the default of two minutes, since this test has to wait until
  // it runs out.
  FakeTopology topology("0", std::nullopt, 2, std::chrono::milliseconds(200));
  std::promise<void> release;
  auto released = release.get_future().share();
  // One worker stays busy until the pinning has given up: the other worker's pinning task
  // waits out the barrier, then the last one (run by that worker) finds the pinning abandoned.
  auto busy = *arrow::internal::GetCpuThreadPool()->Submit([released] { released.wait(); });
  auto options = Options(0, 3);
  auto st = ChangeCpuThreadPool(&options);
  // Released only after the call has returned: a worker set free earlier could take its pinning
  // task in time and let the pinning succeed.
  release.set_value();
  busy.Wait();
  ASSERT_TRUE(st.IsInvalid()) << st.ToString();
  EXPECT_EQ(st.message(), "set_sched_affinity failed");
  std::cout << "refused\n";
}

TEST(ChangeCpuThreadPool, PinsInAChildProcess) {
  // A child must not start children of its own.
  if (testing::IsChild()) GTEST_SKIP();
  auto pinned = testing::RunSelf("ChangeCpuThreadPoolChild.PinsWorkersWithinTheAllowedCpus", {});
  EXPECT_EQ(pinned.exit_code, 0) << pinned.out << pinned.err;
  EXPECT_NE(pinned.out.find("pinned\n"), std::string::npos) << pinned.out;
  auto refused = testing::RunSelf("ChangeCpuThreadPoolChild.BusyWorkerFailsThePinning", {});
  EXPECT_EQ(refused.exit_code, 0) << refused.out << refused.err;
  EXPECT_NE(refused.out.find("refused\n"), std::string::npos) << refused.out;
}

TEST(ChangeCpuThreadPoolChild, LoggedCalls) {
  if (!testing::IsChild()) GTEST_SKIP() << "helper of the log line test";
  ASSERT_TRUE(arrow::SetCpuThreadPoolCapacity(8).ok());
  // The core file is missing, so each call logs that it can't open it and then reads two entries
  // from the siblings file. That gives 16 / 2 = 8 cores.
  FakeTopology topology(std::nullopt, "0,64", 16);
  auto cores = Options(2);
  ASSERT_TRUE(ChangeCpuThreadPool(&cores).ok());  // already 8: no change
  auto cpus = Options(3);
  ASSERT_TRUE(ChangeCpuThreadPool(&cpus).ok());
}

TEST(ChangeCpuThreadPool, LogsItsStepsAtLevelFour) {
  if (testing::IsChild()) GTEST_SKIP();
  auto child = testing::RunSelf("ChangeCpuThreadPoolChild.LoggedCalls", {{"ZUNA_LOG_LEVEL", "4"}});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  // Matches what stands before each message: two fields and a colon, one more field, then the
  // source file with a line number that may change freely.
  const std::string prefix = R"(\S+ \S+: \S+ zuna/src/zuna/thread_pool\.cc:\d+\] )";
  std::vector<std::string> texts;
  // Each pair holds the capacity found at the start of a call and its thread policy. Both calls
  // start from 8, as the first one changes nothing.
  for (const auto& [capacity, policy] : std::vector<std::pair<int, int>>{{8, 2}, {8, 3}}) {
    texts.push_back(R"(get_num_core_cpus_from_sysfsCan not open: .*core_cpus_list)");
    texts.push_back("ChangeCpuThreadPool hardware_concurrency=16");
    texts.push_back("ChangeCpuThreadPool num_core_cpus=2");
    texts.push_back("ChangeCpuThreadPool current thread pool capacity=" + std::to_string(capacity));
    texts.push_back("ChangeCpuThreadPool options->num_threads_policy=" + std::to_string(policy));
    texts.push_back("ChangeCpuThreadPool options->bind_policy=0");
    if (policy == 3) texts.push_back("changeThreadPoolCapacity change thread pool capacity to 16");
    texts.push_back("ChangeCpuThreadPool done");
  }
  std::istringstream lines(child.err);
  std::string line;
  // The lines must come in exactly this order, 7 for the first call and 8 for the second, which
  // also logs its change to 16. The check after the loop fails on any further line in the child's
  // stderr.
  for (const auto& text : texts) {
    ASSERT_TRUE(std::getline(lines, line)) << child.err;
    EXPECT_TRUE(std::regex_match(line, std::regex(prefix + text))) << line << "\n" << text;
  }
  EXPECT_FALSE(std::getline(lines, line)) << line;
}

}  // namespace
}  // namespace zuna
