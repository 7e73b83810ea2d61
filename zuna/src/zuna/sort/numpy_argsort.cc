#include "zuna/src/zuna/sort/numpy_argsort.h"

#include "zuna/src/zuna/common/numpy_vector_width.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace zuna {
namespace {

// ---- NumPy's vectorised quicksort (x86-simd-sort) ----
//
// Every compare-exchange puts the smaller value at the lower position and leaves equal values
// where they are, so only the network's shape places ties.

constexpr int64_t kNetworkSize = 256;  // arrays up to this size are sorted by the network
constexpr int64_t kUnroll = 4;         // vectors a partition step loads at once

template <typename T>
struct Lanes {
  std::vector<T> keys;
  std::vector<int64_t> positions;

  void Exchange(int64_t a, int64_t b) {
    if (keys[b] < keys[a]) {
      std::swap(keys[a], keys[b]);
      std::swap(positions[a], positions[b]);
    }
  }

  // Half cleaners of a bitonic run [lo, lo + size): distances size / 2, ..., 1.
  void Clean(int64_t lo, int64_t size) {
    for (int64_t d = size / 2; d >= 1; d /= 2) {
      for (int64_t block = lo; block < lo + size; block += 2 * d) {
        for (int64_t i = block; i < block + d; ++i) Exchange(i, i + d);
      }
    }
  }

  // Merges the sorted runs [lo, lo + m) and [lo + m, lo + 2m): each value against its mirror,
  // then the cleaners of each half.
  void Merge(int64_t lo, int64_t m) {
    for (int64_t i = 0; i < m; ++i) Exchange(lo + i, lo + 2 * m - 1 - i);
    Clean(lo, m);
    Clean(lo + m, m);
  }

  // One register of `lanes` sorted: runs of 2, 4, ... merged within it.
  void SortRegister(int64_t lo, int64_t lanes) {
    for (int64_t run = 1; run < lanes; run *= 2) {
      for (int64_t block = lo; block < lo + lanes; block += 2 * run) Merge(block, run);
    }
  }
};

// The bitonic network of up to 256 values: the positions `arg[0, n)` loaded into as many
// registers as a power of two needs (the rest of the last ones padded with +inf), each
// register sorted, then the registers merged pairwise.
template <typename T>
bool SortByNetwork(const T* values, int64_t* arg, int64_t n, int64_t lanes) {
  int64_t registers = 1;
  while (registers * lanes < n) registers *= 2;
  const int64_t size = registers * lanes;
  Lanes<T> l;
  l.keys.assign(static_cast<size_t>(size), std::numeric_limits<T>::infinity());
  l.positions.assign(static_cast<size_t>(size), -1);
  for (int64_t i = 0; i < n; ++i) {
    l.keys[static_cast<size_t>(i)] = values[arg[i]];
    l.positions[static_cast<size_t>(i)] = arg[i];
  }
  for (int64_t r = 0; r < registers; ++r) l.SortRegister(r * lanes, lanes);
  for (int64_t run = lanes; run < size; run *= 2) {
    for (int64_t block = 0; block < size; block += 2 * run) l.Merge(block, run);
  }
  // (an infinity among the values may trade places with the padding)
  if (std::any_of(l.positions.begin(), l.positions.begin() + n, [](int64_t p) { return p < 0; })) return false;
  std::copy(l.positions.begin(), l.positions.begin() + n, arg);
  return true;
}

// The median of `lanes` samples spread over [left, right], sorted as one register; the last
// value where the range is shorter than a register.
template <typename T>
T Pivot(const T* values, const int64_t* arg, int64_t left, int64_t right, int64_t lanes) {
  if (right - left < lanes) return values[arg[right]];
  const int64_t step = (right - left) / lanes;
  Lanes<T> l;
  for (int64_t k = 1; k <= lanes; ++k) {
    l.keys.push_back(values[arg[left + k * step]]);
    l.positions.push_back(k);
  }
  l.SortRegister(0, lanes);
  return l.keys[static_cast<size_t>(lanes / 2)];
}

// The positions of [left, right) parted about `pivot`: smaller values to the left, the others
// to the right, a register at a time as the vectorised partition stores them (from the ends
// inward, each register's smaller values in order, its others in order where AVX-512 compresses
// them and reversed by AVX2's permutation). Returns the first position of the right part;
// `smallest` and `biggest` get the range's extremes.
template <typename T>
int64_t Partition(const T* values, int64_t* arg, int64_t left, int64_t right, T pivot, T& smallest, T& biggest,
                  int64_t lanes) {
  const int64_t width = kUnroll * lanes;
  for (int64_t i = (right - left) % width; i > 0; --i) {
    const T v = values[arg[left]];
    smallest = std::min(smallest, v);
    biggest = std::max(biggest, v);
    if (!(v < pivot)) {
      std::swap(arg[left], arg[--right]);
    } else {
      ++left;
    }
  }
  if (left == right) return left;
  using Block = std::vector<int64_t>;
  const auto load = [&](int64_t at) { return Block(arg + at, arg + at + width); };
  const Block first = load(left), last = load(right - width);
  int64_t right_store = right - lanes, left_store = left;
  left += width;
  right -= width;
  // One register's values: the smaller ones stored from the left, the others before the right
  // store, each in order.
  const auto store = [&](const int64_t* registers) {
    for (int64_t r = 0; r < kUnroll; ++r) {
      const int64_t* reg = registers + r * lanes;
      int64_t larger = 0;
      for (int64_t j = 0; j < lanes; ++j) {
        const T v = values[reg[j]];
        smallest = std::min(smallest, v);
        biggest = std::max(biggest, v);
        larger += !(v < pivot);
      }
      int64_t low = left_store, high = right_store + lanes - larger;
      const bool reversed = lanes == 4;
      if (reversed) high = right_store + lanes - 1;
      for (int64_t j = 0; j < lanes; ++j) {
        if (values[reg[j]] < pivot) {
          arg[low++] = reg[j];
        } else if (reversed) {
          arg[high--] = reg[j];
        } else {
          arg[high++] = reg[j];
        }
      }
      left_store += lanes - larger;
      right_store -= larger;
    }
  };
  while (right - left != 0) {
    Block current;
    // from the side with less room stored so far
    if ((right_store + lanes) - right < left - left_store) {
      right -= width;
      current = load(right);
    } else {
      current = load(left);
      left += width;
    }
    store(current.data());
  }
  store(first.data());
  store(last.data());
  return left_store;
}

template <typename T>
void SortRange(const T* values, int64_t* arg, int64_t left, int64_t right, int64_t iterations, int64_t lanes) {
  if (iterations <= 0) {
    // (no progress: NumPy's routine hands the range to std::sort)
    std::sort(arg + left, arg + right + 1, [values](int64_t a, int64_t b) { return values[a] < values[b]; });
    return;
  }
  if (right + 1 - left <= kNetworkSize) {
    if (!SortByNetwork(values, arg + left, right + 1 - left, lanes)) {
      std::stable_sort(arg + left, arg + right + 1, [values](int64_t a, int64_t b) { return values[a] < values[b]; });
    }
    return;
  }
  const T pivot = Pivot(values, arg, left, right, lanes);
  T smallest = std::numeric_limits<T>::infinity(), biggest = -std::numeric_limits<T>::infinity();
  const int64_t split = Partition(values, arg, left, right + 1, pivot, smallest, biggest, lanes);
  if (pivot != smallest) SortRange(values, arg, left, split - 1, iterations - 1, lanes);
  if (pivot != biggest) SortRange(values, arg, split, right, iterations - 1, lanes);
}

template <typename T>
std::vector<int64_t> Argsort(const T* values, int64_t n, int lanes) {
  std::vector<int64_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  if (n <= 1) return order;
  if (lanes == 0) {
    // (NumPy's introsort is not followed here: ties keep their order)
    std::stable_sort(order.begin(), order.end(), [values](int64_t a, int64_t b) {
      return values[a] < values[b] || (std::isnan(values[b]) && !std::isnan(values[a]));
    });
    return order;
  }
  if (std::any_of(values, values + n, [](T v) { return std::isnan(v); })) {
    std::sort(order.begin(), order.end(), [values](int64_t a, int64_t b) {
      const T x = values[a], y = values[b];
      if (!std::isnan(x) && !std::isnan(y)) return x < y;
      return !std::isnan(x);
    });
    return order;
  }
  // (values already in order keep their order, equal ones included)
  if (std::is_sorted(values, values + n)) return order;
  SortRange(values, order.data(), 0, n - 1, 2 * static_cast<int64_t>(std::log2(static_cast<double>(n))), lanes);
  return order;
}

}  // namespace

namespace internal {

int NumPyArgsortLanes() {
  switch (NumPyDispatchedWidth()) {
    case NumPyVectorWidth::kAvx512:
      return 8;
    case NumPyVectorWidth::kAvx2:
      return 4;
    case NumPyVectorWidth::kNone:
      break;
  }
  return 0;
}

std::vector<int64_t> NumPyArgsortWith(const double* values, int64_t n, int lanes) {
  return Argsort(values, n, lanes);
}

std::vector<int64_t> NumPyArgsortWith(const float* values, int64_t n, int lanes) {
  return Argsort(values, n, lanes);
}

}  // namespace internal

std::vector<int64_t> NumPyArgsort(const double* values, int64_t n) {
  return Argsort(values, n, internal::NumPyArgsortLanes());
}

std::vector<int64_t> NumPyArgsort(const float* values, int64_t n) {
  return Argsort(values, n, internal::NumPyArgsortLanes());
}

}  // namespace zuna
