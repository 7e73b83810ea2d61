// Validity bitmaps read 64 rows at a time, so that a hot loop over rows with nulls asks no
// branch per row: a word whose rows are all valid takes the loop without nulls, and the
// other words walk their set bits, one step per valid row, none per null one.
#pragma once

#include <bit>
#include <cstdint>

#include <arrow/util/bitmap_reader.h>

namespace zuna::internal {

// The word of a run of `length` (1 .. 64) rows that are all valid.
constexpr uint64_t AllValidWord(int64_t length) {
  return length >= 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
}

// fn(begin, length, bits) over the rows [0, length) of the bitmap that starts at bit
// `offset`, in runs of 64 rows (the last one may be shorter): bit j of `bits` is the validity
// of row begin + j, and the bits past the run's length are 0.
template <typename Fn>
void ForEachValidityWord(const uint8_t* bitmap, int64_t offset, int64_t length, Fn&& fn) {
  arrow::internal::BitmapWordReader<uint64_t> reader(bitmap, offset, length);
  int64_t begin = 0;
  for (int64_t words = reader.words(); words > 0; --words, begin += 64) fn(begin, int64_t{64}, reader.NextWord());
  // The reader leaves up to 127 rows in bytes: they go out in words again.
  uint64_t tail = 0;
  int64_t tail_length = 0;
  for (int bytes = reader.trailing_bytes(); bytes > 0; --bytes) {
    int valid_bits = 0;
    const uint64_t byte = reader.NextTrailingByte(valid_bits);
    tail |= (byte & AllValidWord(valid_bits)) << tail_length;
    tail_length += valid_bits;
    if (tail_length == 64) {
      fn(begin, tail_length, tail);
      begin += 64;
      tail = 0;
      tail_length = 0;
    }
  }
  if (tail_length > 0) fn(begin, tail_length, tail);
}

// fn(j) for the set bits j of `bits`, ascending: one step per set bit, none per clear one.
template <typename Fn>
void ForEachSetBit(uint64_t bits, Fn&& fn) {
  for (; bits != 0; bits &= bits - 1) fn(static_cast<int64_t>(std::countr_zero(bits)));
}

}  // namespace zuna::internal
