/*
 * Tests the platform layer: job name, demangling, machine queries, Snappy and memory allocation.
 * Queries that depend on the machine are only bounded, while those with a fixed answer are
 * compared exactly. The Snappy tests compress once and feed the same bytes to the contiguous and
 * the scattered functions, then to buffers that are too small and to damaged data.
 */
#include "runa/platform/port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "runa/platform/snappy.h"

namespace runa::port {
namespace {

TEST(RunaPortTest, JobNameFollowsEnvironment) {
  const char* saved = std::getenv("RUNA_JOB_NAME");
  // The text is copied at once, since changing the environment may invalidate the pointer from
  // getenv. The pointer itself is used later only to tell an unset variable from an empty one, so
  // that the right state is restored.
  const std::string saved_value = saved ? saved : "";
  unsetenv("RUNA_JOB_NAME");
  EXPECT_EQ(JobName(), "");
  setenv("RUNA_JOB_NAME", "trainer", 1);
  EXPECT_EQ(JobName(), "trainer");
  if (saved) {
    setenv("RUNA_JOB_NAME", saved_value.c_str(), 1);
  } else {
    unsetenv("RUNA_JOB_NAME");
  }
}

TEST(RunaPortTest, Demangle) {
  // The digits in a mangled name are lengths: 4runa, 4port and 8Hostname. Text that is not a
  // mangled name comes back unchanged.
  EXPECT_EQ(Demangle("_ZN4runa4port8HostnameEv"), "runa::port::Hostname()");
  EXPECT_EQ(Demangle("not_a_symbol"), "not_a_symbol");
  EXPECT_EQ(Demangle(""), "");
}

TEST(RunaPortTest, MachineQueries) {
  EXPECT_FALSE(Hostname().empty());
  EXPECT_GE(NumSchedulableCPUs(), 1);
  // Without an argument and for node 0 the answer is the same: all schedulable CPUs.
  EXPECT_EQ(MaxParallelism(), NumSchedulableCPUs());
  EXPECT_EQ(MaxParallelism(0), NumSchedulableCPUs());
  // The total may be unknown, which is reported as -1.
  EXPECT_TRUE(NumTotalCPUs() >= 1 || NumTotalCPUs() == -1);
  EXPECT_EQ(NumHyperthreadsPerCore(), 1);
  EXPECT_EQ(GetCurrentCPU(), -1);
  EXPECT_EQ(JobUid(), -1);
  EXPECT_EQ(TaskId(), -1);
  EXPECT_FALSE(NUMAEnabled());
  EXPECT_EQ(NUMANumNodes(), 1);
  EXPECT_EQ(NUMAGetThreadNodeAffinity(), -1);
  EXPECT_EQ(NUMAGetMemAffinity(nullptr), -1);
  // The memory queries answer with the largest int64_t value instead of a measurement.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(GetMemoryInfo().total, kMax);
  EXPECT_EQ(GetMemoryInfo().free, kMax);
  EXPECT_EQ(GetMemoryBandwidthInfo().bw_used, kMax);
  EXPECT_EQ(GetIOStatistics().roundtrip_latency_usec.count, 0u);
  EXPECT_EQ(MallocExtension_GetAllocatedSize(nullptr), 0u);
  EXPECT_EQ(CPUVendorIDString(), "");
  EXPECT_EQ(CPUIDNumSMT(), 0);
}

TEST(RunaSnappyTest, RoundTrips) {
  std::string input;
  // The rows repeat after 17 steps, which gives the compressor matches to find; the size
  // comparison below relies on that.
  for (int i = 0; i < 1000; ++i) input += "row " + std::to_string(i % 17) + ";";
  std::string compressed;
  ASSERT_TRUE(Snappy_Compress(input.data(), input.size(), &compressed));
  EXPECT_LT(compressed.size(), input.size());

  size_t length = 0;
  ASSERT_TRUE(Snappy_GetUncompressedLength(compressed.data(), compressed.size(), &length));
  ASSERT_EQ(length, input.size());
  std::string output(length, '\0');
  ASSERT_TRUE(Snappy_Uncompress(compressed.data(), compressed.size(), output.data(), output.size()));
  EXPECT_EQ(output, input);

  // Scattered input gives the same bytes as contiguous input.
  struct iovec in_iov[3] = {{input.data(), 10}, {input.data() + 10, 0},
                            {input.data() + 10, input.size() - 10}};
  std::string from_iov;
  // The middle buffer is empty and must add nothing, so that the third continues at byte 10.
  ASSERT_TRUE(Snappy_CompressFromIOVec(in_iov, 3, input.size(), &from_iov));
  EXPECT_EQ(from_iov, compressed);

  // The output is split after 100 bytes, so the data has to continue correctly from one buffer
  // into the next.
  std::string a(100, '\0'), b(input.size() - 100, '\0');
  struct iovec out_iov[2] = {{a.data(), a.size()}, {b.data(), b.size()}};
  ASSERT_TRUE(Snappy_UncompressToIOVec(compressed.data(), compressed.size(), out_iov, 2));
  EXPECT_EQ(a + b, input);
}

TEST(RunaSnappyTest, RefusesShortBuffersAndCorruptData) {
  const std::string input(500, 'z');
  std::string compressed;
  ASSERT_TRUE(Snappy_Compress(input.data(), input.size(), &compressed));

  // One byte short, 499 for 500, is the smallest shortage that must be refused.
  std::string small(input.size() - 1, '\0');
  EXPECT_FALSE(Snappy_Uncompress(compressed.data(), compressed.size(), small.data(), small.size()));
  struct iovec short_iov[1] = {{small.data(), small.size()}};
  EXPECT_FALSE(Snappy_UncompressToIOVec(compressed.data(), compressed.size(), short_iov, 1));

  // The buffers hold fewer bytes than claimed.
  struct iovec in_iov[1] = {{const_cast<char*>(input.data()), 10}};
  std::string out = "kept";
  // 11 bytes are asked of a 10-byte buffer, and the earlier text in the output must survive the
  // refusal.
  EXPECT_FALSE(Snappy_CompressFromIOVec(in_iov, 1, 11, &out));
  EXPECT_EQ(out, "kept");

  // The data starts with its length in groups of 7 bits, where a set high bit means that another
  // byte follows. Here that bit is set in each byte, so the length never ends.
  const std::string garbage = "\xff\xff\xff\xff\xff\xff";
  size_t length = 0;
  EXPECT_FALSE(Snappy_GetUncompressedLength(garbage.data(), garbage.size(), &length));
  // The length at the front survives the cut and fits the buffer, so the refusal has to come from
  // decoding the body.
  std::string truncated = compressed.substr(0, compressed.size() / 2);
  std::string full(input.size(), '\0');
  EXPECT_FALSE(Snappy_Uncompress(truncated.data(), truncated.size(), full.data(), full.size()));
}

}  // namespace
}  // namespace runa::port

namespace runa::port {
namespace {

TEST(RunaPortTest, AlignedMalloc) {
  // 1 and 4 are smaller than a 64-bit pointer, an alignment that posix_memalign does not accept,
  // so they test more than a plain pass-through to it.
  for (int alignment : {1, 4, 8, 64, 4096}) {
    void* block = AlignedMalloc(100, alignment);
    ASSERT_NE(block, nullptr) << alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % static_cast<uintptr_t>(alignment), 0u) << alignment;
    static_cast<char*>(block)[99] = 1;  // the whole size is usable
    AlignedFree(block);
  }
  // An alignment that is not a power of two is refused, not rounded.
  EXPECT_EQ(AlignedMalloc(100, 24), nullptr);

  // Node 7 lies beyond the single node reported by NUMANumNodes, and a block is still expected.
  void* numa = NUMAMalloc(/*node=*/7, 32, 64);
  ASSERT_NE(numa, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(numa) % 64, 0u);
  // NUMAFree takes the size of the block, which has to be the 32 bytes that were requested.
  NUMAFree(numa, 32);

  void* plain = Malloc(8);
  ASSERT_NE(plain, nullptr);
  // Realloc may move the block, so the result replaces the old pointer before Free.
  plain = Realloc(plain, 4096);
  ASSERT_NE(plain, nullptr);
  Free(plain);
}

}  // namespace
}  // namespace runa::port
