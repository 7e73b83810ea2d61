// Adaptive value histogram of a numeric key column: buckets are prefixes of an
// order-preserving bit pattern of the values, coarsened per row slice when a slice's table
// grows past a limit and merged at the coarsest precision any slice reached. Cutting it into
// ranges of about equal row counts lets callers partition the key domain.
//
// Missing values are not counted: nulls, and for float and double also NaN. -0.0 is keyed
// as 0.0, so equal values always share a bucket.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <arrow/chunked_array.h>
#include <arrow/result.h>

#include "zuna/src/zuna/common/nan.h"

namespace zuna::histogram {

struct HistogramOptions {
  // Most buckets a slice's table may hold before it drops one bit.
  int32_t maxNumBuckets = 256;
  // Bits of the bucket keys to start with; -1 means the bit width of the column's type.
  int32_t startNumBits = -1;
  // A slice's table never drops below this many bits.
  int32_t minNumBits = 8;
  // Count the slices as pool tasks.
  bool parallel = true;
};

template <typename T>
using KeyType = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;

template <typename T>
constexpr int kKeyBits = sizeof(T) * 8;

// Whether a value is counted: every value but a float NaN.
template <typename T>
inline bool IsCounted(T v) {
  return !zuna::internal::IsNaN(v);
}

// An unsigned key whose order is the value order of T.
template <typename T>
inline KeyType<T> orderKey(T v) {
  using K = KeyType<T>;
  constexpr K kSign = K{1} << (kKeyBits<T> - 1);
  if constexpr (std::is_floating_point_v<T>) {
    if (v == 0) v = 0;  // -0.0 and 0.0 are one value
    K bits;
    std::memcpy(&bits, &v, sizeof(bits));
    return (bits & kSign) ? ~bits : (bits | kSign);
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<K>(v) ^ kSign;
  } else {
    return static_cast<K>(v);
  }
}

// The value whose orderKey is k.
template <typename T>
inline T ValueOfKey(KeyType<T> k) {
  using K = KeyType<T>;
  constexpr K kSign = K{1} << (kKeyBits<T> - 1);
  if constexpr (std::is_floating_point_v<T>) {
    K bits = (k & kSign) ? (k ^ kSign) : ~k;
    T v;
    std::memcpy(&v, &bits, sizeof(v));
    return v;
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<T>(k ^ kSign);
  } else {
    return static_cast<T>(k);
  }
}

// The top `nbits` bits of orderKey(v); 0 for nbits 0.
template <typename T>
inline KeyType<T> bucketKey(T v, int nbits) {
  if (nbits <= 0) return 0;
  return orderKey(v) >> (kKeyBits<T> - nbits);
}

template <typename T>
struct HistLocal {
  std::unordered_map<KeyType<T>, int64_t> buckets;
  int32_t nbits = 0;
};

template <typename T>
struct Histogram {
  std::map<KeyType<T>, int64_t> buckets;  // ascending; every bucket counts a row
  int32_t nbits = 0;
  int64_t length = 0;
  int64_t nullCount = 0;
  size_t size() const { return buckets.size(); }
};

template <typename T>
struct Range {
  KeyType<T> lowKey = 0;   // first bucket key, inclusive
  KeyType<T> highKey = 0;  // last bucket key, inclusive
  int64_t count = 0;
  int32_t nbits = 0;
};

// The smallest value of a range's first bucket and the largest value of its last bucket.
template <typename T>
std::pair<T, T> RangeBounds(const Range<T>& range) {
  using K = KeyType<T>;
  constexpr int W = kKeyBits<T>;
  const int s = (W - range.nbits) % W;
  const K low_bits = s == 0 ? K{0} : static_cast<K>((K{1} << s) - 1);
  return {ValueOfKey<T>(static_cast<K>(range.lowKey << s)),
          ValueOfKey<T>(static_cast<K>((range.highKey << s) | low_bits))};
}

// The histogram of `column`, whose values are read as T. Invalid when `startNumBits` is
// below -1 or above the width of T.
template <typename T>
arrow::Result<Histogram<T>> makeHistAdaptive(const std::shared_ptr<arrow::ChunkedArray>& column,
                                             const HistogramOptions& options);

// At most n ranges of about equal counts, ascending, never empty; a histogram without buckets
// gives one all-zero range. Invalid when n is below 1.
template <typename T>
arrow::Result<std::vector<Range<T>>> splitHistogram(const Histogram<T>& hist, int n);

}  // namespace zuna::histogram
