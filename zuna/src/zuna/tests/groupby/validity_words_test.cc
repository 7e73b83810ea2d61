#include "zuna/src/zuna/groupby/validity_words.h"
#include "zuna/src/zuna/groupby/kernels/kernel_steps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <arrow/util/bit_util.h>

namespace zuna {
namespace {

using internal::AllValidWord;
using internal::ForEachSetBit;
using internal::ForEachValidityWord;

// A bitmap of `bits` bits with no regular pattern: words of every kind appear.
std::vector<uint8_t> MixedBitmap(int64_t bits) {
  std::vector<uint8_t> bitmap(static_cast<size_t>(arrow::bit_util::BytesForBits(bits)));
  uint64_t state = 7;
  for (int64_t i = 0; i < bits; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    if ((state >> 60) != 0) arrow::bit_util::SetBit(bitmap.data(), i);
  }
  return bitmap;
}

TEST(ValidityWordsTest, WordsCoverEveryRowOnceWithItsBit) {
  // Lengths around one and two words (the reader leaves up to 127 rows in bytes), at bit
  // offsets inside a byte, at a byte and near a word's end.
  const std::vector<int64_t> lengths = {0, 1, 7, 63, 64, 65, 127, 128, 129, 191, 200, 1000};
  const std::vector<int64_t> offsets = {0, 3, 8, 61};
  const auto bitmap = MixedBitmap(1200);
  for (const int64_t offset : offsets) {
    for (const int64_t length : lengths) {
      int64_t next = 0;
      ForEachValidityWord(bitmap.data(), offset, length, [&](int64_t begin, int64_t count, uint64_t bits) {
        ASSERT_EQ(begin, next) << "offset " << offset << " length " << length;
        ASSERT_GE(count, 1);
        ASSERT_LE(count, 64);
        EXPECT_EQ(bits & ~AllValidWord(count), 0u) << "bits past the run, at " << begin;
        for (int64_t j = 0; j < count; ++j) {
          EXPECT_EQ((bits >> j) & 1, arrow::bit_util::GetBit(bitmap.data(), offset + begin + j) ? 1u : 0u)
              << "offset " << offset << " length " << length << " row " << begin + j;
        }
        next = begin + count;
      });
      EXPECT_EQ(next, length) << "offset " << offset;
    }
  }
}

TEST(ValidityWordsTest, SetBitsAscending) {
  const struct {
    uint64_t bits;
    std::vector<int64_t> want;
  } cases[] = {
      {0, {}},
      {1, {0}},
      {uint64_t{1} << 63, {63}},
      {0x8000000000000101ull, {0, 8, 63}},
  };
  for (const auto& c : cases) {
    std::vector<int64_t> got;
    ForEachSetBit(c.bits, [&](int64_t j) { got.push_back(j); });
    EXPECT_EQ(got, c.want) << std::hex << c.bits;
  }
  EXPECT_EQ(AllValidWord(64), ~uint64_t{0});
  EXPECT_EQ(AllValidWord(3), 7u);
}

TEST(ValidityWordsTest, GroupKernelRowsAreThoseOfTheWantedBit) {
  // The group kernels' row walk: the valid rows, or the null ones, ascending, at offsets inside
  // a byte and with a short last word; all-valid words and mixed ones both appear.
  using internal::group_kernels::ForEachRow;
  using internal::group_kernels::RowValidity;
  auto bitmap = MixedBitmap(1200);
  for (int64_t i = 128; i < 320; ++i) arrow::bit_util::SetBit(bitmap.data(), i);  // whole valid words
  for (const int64_t offset : {0, 5, 64}) {
    for (const int64_t length : {0, 1, 70, 500, 1000}) {
      const RowValidity validity{RowValidity::kBitmap, bitmap.data(), offset};
      std::vector<int64_t> valid, null, want_valid, want_null;
      ForEachRow<true>(validity, length, [&](int64_t i) { valid.push_back(i); });
      ForEachRow<false>(validity, length, [&](int64_t i) { null.push_back(i); });
      for (int64_t i = 0; i < length; ++i) {
        (arrow::bit_util::GetBit(bitmap.data(), offset + i) ? want_valid : want_null).push_back(i);
      }
      EXPECT_EQ(valid, want_valid) << "offset " << offset << " length " << length;
      EXPECT_EQ(null, want_null) << "offset " << offset << " length " << length;
    }
  }
}

}  // namespace
}  // namespace zuna
