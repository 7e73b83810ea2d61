#include "zuna/src/zuna/aggregate/numpy_partition.h"

#include <algorithm>
#include <utility>

namespace zuna {
namespace {

constexpr size_t kMaxPivots = 50;

// The positions already partitioned, the largest first met last: a later position looks only
// between the two around it.
using Pivots = std::vector<int64_t>;

void StorePivot(int64_t pivot, int64_t kth, Pivots* pivots) {
  if (pivots == nullptr) return;
  if (pivot == kth && pivots->size() == kMaxPivots) {
    pivots->back() = pivot;
  } else if (pivot >= kth && pivots->size() < kMaxPivots) {
    pivots->push_back(pivot);
  }
}

// The least value to `low`'s right, the median of low, mid and high at `low`.
void Median3Swap(double* v, int64_t low, int64_t mid, int64_t high) {
  if (v[high] < v[mid]) std::swap(v[high], v[mid]);
  if (v[high] < v[low]) std::swap(v[high], v[low]);
  if (v[low] < v[mid]) std::swap(v[low], v[mid]);
  std::swap(v[mid], v[low + 1]);
}

int64_t Median5(double* v) {
  if (v[1] < v[0]) std::swap(v[1], v[0]);
  if (v[4] < v[3]) std::swap(v[4], v[3]);
  if (v[3] < v[0]) std::swap(v[3], v[0]);
  if (v[4] < v[1]) std::swap(v[4], v[1]);
  if (v[2] < v[1]) std::swap(v[2], v[1]);
  if (v[3] < v[2]) return v[3] < v[1] ? 1 : 3;
  return 2;
}

void Introselect(double* v, int64_t num, int64_t kth, Pivots* pivots);

// The median of the medians of blocks of five, moved to the front: a pivot that keeps the
// selection linear.
int64_t MedianOfMedian5(double* v, int64_t num) {
  const int64_t medians = num / 5;
  for (int64_t i = 0, left = 0; i < medians; ++i, left += 5) {
    const int64_t m = Median5(v + left);
    std::swap(v[left + m], v[i]);
  }
  if (medians > 2) Introselect(v, medians, medians / 2, nullptr);
  return medians / 2;
}

void UnguardedPartition(double* v, double pivot, int64_t* ll, int64_t* hh) {
  for (;;) {
    do {
      ++*ll;
    } while (v[*ll] < pivot);
    do {
      --*hh;
    } while (pivot < v[*hh]);
    if (*hh < *ll) break;
    std::swap(v[*ll], v[*hh]);
  }
}

// Selection by repeated minimum, for a position close to the start.
void DumbSelect(double* v, int64_t num, int64_t kth) {
  for (int64_t i = 0; i <= kth; ++i) {
    int64_t least = i;
    double value = v[i];
    for (int64_t k = i + 1; k < num; ++k) {
      if (v[k] < value) {
        least = k;
        value = v[k];
      }
    }
    std::swap(v[i], v[least]);
  }
}

int MostSignificantBit(int64_t n) {
  int depth = 0;
  while (n > 1) {
    n >>= 1;
    ++depth;
  }
  return depth;
}

void Introselect(double* v, int64_t num, int64_t kth, Pivots* pivots) {
  int64_t low = 0;
  int64_t high = num - 1;
  while (pivots != nullptr && !pivots->empty()) {
    if (pivots->back() > kth) {
      high = pivots->back() - 1;
      break;
    }
    if (pivots->back() == kth) return;
    low = pivots->back() + 1;
    pivots->pop_back();
  }
  if (kth - low < 3) {
    DumbSelect(v + low, high - low + 1, kth - low);
    StorePivot(kth, kth, pivots);
    return;
  }
  if (kth == num - 1) {
    // The last position: the last of the greatest values moves there.
    int64_t greatest = low;
    double value = v[low];
    for (int64_t k = low + 1; k < num; ++k) {
      if (!(v[k] < value)) {
        greatest = k;
        value = v[k];
      }
    }
    std::swap(v[kth], v[greatest]);
    return;
  }
  int depth_limit = MostSignificantBit(num) * 2;
  while (low + 1 < high) {
    int64_t ll = low + 1;
    int64_t hh = high;
    if (depth_limit > 0 || hh - ll < 5) {
      Median3Swap(v, low, low + (high - low) / 2, high);
    } else {
      const int64_t mid = ll + MedianOfMedian5(v + ll, hh - ll);
      std::swap(v[mid], v[low]);
      --ll;
      ++hh;
    }
    --depth_limit;
    UnguardedPartition(v, v[low], &ll, &hh);
    std::swap(v[low], v[hh]);
    if (hh != kth) StorePivot(hh, kth, pivots);
    if (hh >= kth) high = hh - 1;
    if (hh <= kth) low = ll;
  }
  if (high == low + 1 && v[high] < v[low]) std::swap(v[high], v[low]);
  StorePivot(kth, kth, pivots);
}

}  // namespace

void NumPyPartition(std::vector<double>& values, std::vector<int64_t> kth) {
  const auto n = static_cast<int64_t>(values.size());
  std::sort(kth.begin(), kth.end());
  kth.erase(std::unique(kth.begin(), kth.end()), kth.end());
  Pivots pivots;
  for (const int64_t k : kth) {
    if (k < 0 || k >= n) continue;
    Introselect(values.data(), n, k, &pivots);
  }
}

}  // namespace zuna
