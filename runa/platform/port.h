// Machine and process queries of the platform layer.
#ifndef RUNA_PLATFORM_PORT_H_
#define RUNA_PLATFORM_PORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace runa {
namespace port {

inline constexpr int kNUMANoAffinity = -1;

void InitMain(const char* usage, int* argc, char*** argv);

// The host name as the system reports it.
std::string Hostname();
// RUNA_JOB_NAME, or "" when unset.
std::string JobName();
int64_t JobUid();
int64_t TaskId();

// The hardware thread count (4, with a warning, when the system reports 0).
int NumSchedulableCPUs();
int MaxParallelism();
int MaxParallelism(int numa_node);
// The CPU count of the Abseil base library, or -1 when it is below 1.
int NumTotalCPUs();
int GetCurrentCPU();
int NumHyperthreadsPerCore();

bool NUMAEnabled();
int NUMANumNodes();
void NUMASetThreadNodeAffinity(int node);
int NUMAGetThreadNodeAffinity();
int NUMAGetMemAffinity(const void* ptr);

// The demangled symbol, or `mangled` itself when it does not demangle.
std::string Demangle(const char* mangled);

double NominalCPUFrequency();

// Memory straight from the system allocator; every function answers null
// when the memory cannot be supplied and never throws or logs.
//
// `AlignedMalloc`: alignments below 8 get a plain allocation, larger ones the
// system's aligned allocation (which also refuses an alignment that is not a
// power of two). Release with `AlignedFree`.
void* AlignedMalloc(std::size_t size, int minimum_alignment);
void AlignedFree(void* aligned_memory);
void* Malloc(std::size_t size);
void* Realloc(void* ptr, std::size_t size);
void Free(void* ptr);
// As `AlignedMalloc`; the node is ignored. Release with `NUMAFree`.
void* NUMAMalloc(int node, std::size_t size, int minimum_alignment);
void NUMAFree(void* ptr, std::size_t size);

void MallocExtension_ReleaseToSystem(std::size_t num_bytes);
std::size_t MallocExtension_GetAllocatedSize(const void* p);

struct MemoryInfo {
  int64_t total = 0;
  int64_t free = 0;
};
MemoryInfo GetMemoryInfo();

struct MemoryBandwidthInfo {
  int64_t bw_used = 0;
};
MemoryBandwidthInfo GetMemoryBandwidthInfo();

struct IOStatistics {
  struct Distribution {
    uint64_t count = 0;
    double mean = 0.0;
    double std_dev = 0.0;
  };
  Distribution roundtrip_latency_usec;
  Distribution response_bytes;
};
IOStatistics GetIOStatistics();

enum CPUFeature : int {};
bool TestCPUFeature(CPUFeature feature);
bool TestAarch64CPU(int cpu);
std::string CPUVendorIDString();
int CPUFamily();
int CPUModelNum();
int CPUIDNumSMT();

}  // namespace port
}  // namespace runa

#endif  // RUNA_PLATFORM_PORT_H_
