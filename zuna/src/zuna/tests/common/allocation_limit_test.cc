/*
 * Checks the guard that refuses an output before it is allocated, reporting a NumPy-style
 * MemoryError text in an OutOfMemory status. The tests cover the wording of sizes, the byte count
 * of a single array, the effect of the process' address space limit, and the width of a row over
 * several columns. The address space test changes a limit of the whole process and has to put it
 * back before it judges results.
 */
#include "zuna/src/zuna/common/allocation_limit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include <limits>

#include <arrow/array/builder_binary.h>
#include <arrow/array/builder_primitive.h>

namespace zuna {
namespace {

TEST(SizeTextTest, WordsSizesAsNumpy) {
  // Three significant digits are kept, and the unit is chosen after rounding: 1048575 bytes would
  // round to 1024 KiB and becomes 1.00 MiB. 1048156569 bytes are about 999.6 MiB and show as 1000.
  // with the point kept.
  const std::pair<double, const char*> cases[] = {
      {0, "0 bytes"},           {512, "512 bytes"},        {2047, "2.00 KiB"},
      {1047552, "1023. KiB"},   {1048575, "1.00 MiB"},     {8796093022208.0, "8.00 TiB"},
      {1e18, "888. PiB"},       {9223372036854775807.0, "8.00 EiB"},
      {1048156569, "1000. MiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(internal::SizeText(bytes), text) << bytes;
}

TEST(CheckAllocationTest, RefusesWhatTheMachineCannotHoldBeforeAllocating) {
  EXPECT_TRUE(CheckAllocation(1 << 20, 8, "float64").ok());
  const arrow::Status refused = CheckAllocation(int64_t{1} << 40, 8, "float64");
  EXPECT_TRUE(refused.IsOutOfMemory());
  EXPECT_EQ(refused.message(),
            "MemoryError: Unable to allocate 8.00 TiB for an array with shape (1099511627776,) "
            "and data type float64");
  // A byte count beyond int64 is refused, not wrapped.
  EXPECT_TRUE(CheckAllocation(std::numeric_limits<int64_t>::max(), 16, "int64").IsOutOfMemory());
}

// The process' address space lowered for a moment to 1 GiB above what it maps: an output
// beyond it is refused although the machine's memory would hold it.
TEST(CheckAllocationTest, RespectsTheAddressSpaceLimit) {
  // Read before the limit is lowered, to compare with the value after it is restored.
  const int64_t memory = AllocationLimit();
  int64_t pages = 0;
  ASSERT_TRUE(std::ifstream("/proc/self/statm") >> pages);
  // The first field of statm is the mapped size in pages, so this is the mapped bytes plus 1 GiB.
  const int64_t limit = pages * sysconf(_SC_PAGESIZE) + (int64_t{1} << 30);
  if (limit >= memory) GTEST_SKIP() << "the machine's memory is below the address space used";
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  // With a soft limit already at or below this one, the call below would raise it instead of
  // lowering it.
  if (saved.rlim_cur != RLIM_INFINITY && static_cast<int64_t>(saved.rlim_cur) <= limit) {
    GTEST_SKIP() << "a lower limit";
  }
  struct rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(limit);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &lowered), 0);
  const int64_t within = AllocationLimit();
  // A page size is a multiple of 8, so limit / 8 items of 8 bytes fill the limit exactly, and one
  // more item exceeds it by 8 bytes.
  const arrow::Status fits = CheckAllocation(limit / 8, 8, "int64");
  const arrow::Status refused = CheckAllocation(limit / 8 + 1, 8, "int64");
  // Restored before the expectations, so that a failing one cannot leave later tests under the
  // lowered limit.
  ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
  EXPECT_EQ(within, limit);
  EXPECT_TRUE(fits.ok()) << fits.ToString();
  EXPECT_TRUE(refused.IsOutOfMemory());
  EXPECT_EQ(refused.message().rfind("MemoryError: Unable to allocate ", 0), 0u) << refused.message();
  EXPECT_EQ(AllocationLimit(), memory);
}

TEST(CheckOutputRowsTest, NamesTheShapeAndCountsStringBytesOfASliceOnly) {
  arrow::StringBuilder strings;
  ASSERT_TRUE(strings.Append(std::string(1 << 20, 'x')).ok());
  ASSERT_TRUE(strings.Append("ab").ok());
  std::shared_ptr<arrow::Array> text;
  ASSERT_TRUE(strings.Finish(&text).ok());
  // The one-row slice holds 2 bytes of text: 4 of offset and 2 of text per row.
  const auto slice = std::make_shared<arrow::ChunkedArray>(text->Slice(1, 1));
  // Counting the whole shared text buffer instead of the slice would add more than 1 MiB to the
  // row.
  EXPECT_EQ(internal::BytesPerRow(*slice), 6);

  arrow::Int32Builder ints;
  ASSERT_TRUE(ints.Append(1).ok());
  std::shared_ptr<arrow::Array> one;
  ASSERT_TRUE(ints.Finish(&one).ok());
  const auto column = std::make_shared<arrow::ChunkedArray>(one);
  // A row takes 4 bytes of int32 and 6 of the string slice: 10 bytes times 2^42 rows is 40 TiB.
  const arrow::Status refused = CheckOutputRows(int64_t{1} << 42, {column, slice});
  EXPECT_EQ(refused.message(),
            "MemoryError: Unable to allocate 40.0 TiB for an array with shape (4398046511104, 2) "
            "and data type object");
  EXPECT_TRUE(CheckOutputRows(1000, {column, slice}, /*extra_width=*/8).ok());
}

}  // namespace
}  // namespace zuna
