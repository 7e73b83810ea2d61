/*
 * Answers queries about the host, process and CPU, and hands memory requests to the C allocator.
 * The host name, job name, CPU counts, demangled names and clock rate are looked up at run time,
 * while the NUMA, CPU feature and usage statistics queries give fixed answers. Both malloc and
 * posix_memalign return blocks that free accepts, so the release functions can all end in Free.
 */
#include "runa/platform/port.h"

#include <absl/base/internal/sysinfo.h>
#include <cxxabi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>

#include "runa/platform/profile_utils/cpu_utils.h"

namespace runa {
namespace port {

void InitMain(const char*, int*, char***) {}

std::string Hostname() {
  char hostname[1024];
  if (gethostname(hostname, sizeof(hostname)) != 0) hostname[0] = '\0';
  // POSIX does not promise a terminator when a long name is truncated, so the last byte is forced
  // to zero. On failure the first byte is already zero and the result is empty.
  hostname[sizeof(hostname) - 1] = '\0';
  return hostname;
}

std::string JobName() {
  const char* job_name = std::getenv("RUNA_JOB_NAME");
  return job_name == nullptr ? std::string() : std::string(job_name);
}

int64_t JobUid() { return -1; }
int64_t TaskId() { return -1; }

int NumSchedulableCPUs() {
  const unsigned count = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown. Nothing is cached, so each such
  // call prints the warning again.
  if (count > 0) return static_cast<int>(count);
  constexpr int kDefaultCores = 4;
  std::fprintf(stderr, "can't determine number of CPU cores: assuming %d\n", kDefaultCores);
  return kDefaultCores;
}

int MaxParallelism() { return NumSchedulableCPUs(); }
int MaxParallelism(int) { return NumSchedulableCPUs(); }

int NumTotalCPUs() {
  const int count = absl::base_internal::NumCPUs();
  return count < 1 ? -1 : count;
}

int GetCurrentCPU() { return -1; }

int NumHyperthreadsPerCore() {
  static const int ht_per_core = CPUIDNumSMT();
  return ht_per_core > 0 ? ht_per_core : 1;
}

bool NUMAEnabled() { return false; }
int NUMANumNodes() { return 1; }
void NUMASetThreadNodeAffinity(int) {}
int NUMAGetThreadNodeAffinity() { return kNUMANoAffinity; }
int NUMAGetMemAffinity(const void*) { return kNUMANoAffinity; }

std::string Demangle(const char* mangled) {
  if (mangled == nullptr) return std::string();
  int status = 0;
  // __cxa_demangle allocates its result with malloc, so the deleter must be free, not delete. The
  // return below copies the text before the buffer goes.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  if (status != 0 || demangled == nullptr) return mangled;
  return demangled.get();
}

double NominalCPUFrequency() {
  return static_cast<double>(profile_utils::CpuUtils::GetCycleCounterFrequency());
}

void* AlignedMalloc(std::size_t size, int minimum_alignment) {
  // Zero and negative alignments also leave here, so the bit test below sees only values of 8 or
  // more: 16 & 15 is 0 and passes, 24 & 23 is 16 and is refused.
  if (minimum_alignment < 8) return Malloc(size);
  // Alignments that are not powers of two are refused, not rounded.
  if ((minimum_alignment & (minimum_alignment - 1)) != 0) return nullptr;
  void* ptr = nullptr;
  if (posix_memalign(&ptr, static_cast<std::size_t>(minimum_alignment), size) != 0) return nullptr;
  return ptr;
}

void AlignedFree(void* aligned_memory) { Free(aligned_memory); }

void* Malloc(std::size_t size) { return std::malloc(size); }
// When realloc fails it returns null and leaves the old block allocated, so callers must keep
// `ptr` until they have checked the result.
void* Realloc(void* ptr, std::size_t size) { return std::realloc(ptr, size); }
void Free(void* ptr) { std::free(ptr); }

void* NUMAMalloc(int, std::size_t size, int minimum_alignment) { return AlignedMalloc(size, minimum_alignment); }
void NUMAFree(void* ptr, std::size_t) { Free(ptr); }

void MallocExtension_ReleaseToSystem(std::size_t) {}
std::size_t MallocExtension_GetAllocatedSize(const void*) { return 0; }

MemoryInfo GetMemoryInfo() {
  MemoryInfo info;
  // Both fields hold the largest int64_t, so adding to either one overflows.
  info.total = std::numeric_limits<int64_t>::max();
  info.free = std::numeric_limits<int64_t>::max();
  return info;
}

MemoryBandwidthInfo GetMemoryBandwidthInfo() {
  MemoryBandwidthInfo info;
  info.bw_used = std::numeric_limits<int64_t>::max();
  return info;
}

IOStatistics GetIOStatistics() { return IOStatistics(); }

bool TestCPUFeature(CPUFeature) { return false; }
bool TestAarch64CPU(int) { return false; }
std::string CPUVendorIDString() { return std::string(); }
int CPUFamily() { return 0; }
int CPUModelNum() { return 0; }
int CPUIDNumSMT() { return 0; }

}  // namespace port
}  // namespace runa
