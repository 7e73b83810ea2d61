#include "zuna/src/zuna/groupby/engine/aggregation.h"
#include "zuna/src/zuna/groupby/engine/joint_sum_steps.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/thread_pool.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/has_avx2.h"
#include "zuna/src/zuna/common/flat_hash_map.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/groupby/float_sum.h"
#include "zuna/src/zuna/groupby/short_key.h"
#include "zuna/src/zuna/groupby/validity_words.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/nan.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/sort/sort.h"

#include "zuna/src/zuna/groupby/engine/dense_groupers.h"

namespace zuna::internal::groupby_detail {
namespace {

// ---------------------------------------------------------------------------------------
// One pass for one dense key with sums and means: every block of rows is grouped into slots
// held in cache and folded at once into every aggregate, so no id array goes through memory
// and each value column is read once. The states are the kernels' own (float sums with their
// exact errors, float_sum.h), so merge and finalize are unchanged.

constexpr int64_t kFusedBlock = 2048;
constexpr int64_t kFusedCellBytes = int64_t{1} << 19;

// One block of rows grouped into slots: row i of the block belongs to slots[i]; rows of slot
// `trash` are dropped. `live`: the slots 0 .. live - 1 of groups met so far; `null_slot` the
// null key's. `key_counts`, when given, holds every slot's rows in the block (trash's too).
struct FusedBlock {
  int64_t begin = 0;  // the block's first row in its chunk
  int64_t n = 0;
  const int32_t* slots = nullptr;
  int32_t trash = 0;
  int64_t live = 0;
  int64_t null_slot = 0;
  const int64_t* key_counts = nullptr;
};

// Per-slot cells of a slice: `groups` slots for the groups, then the null key's, then trash.
// Grown to `to` group slots, the null key's cell moves along; trash starts empty.
template <typename Cell>
void GrowSlots(std::vector<Cell>& cells, int64_t groups, int64_t to) {
  if (cells.empty()) return;
  const auto from = static_cast<size_t>(groups);
  const Cell null_cell = cells[from];
  cells[from] = Cell{};
  cells[from + 1] = Cell{};
  cells.resize(static_cast<size_t>(to) + 2);
  cells[static_cast<size_t>(to)] = null_cell;
}

// The rows a fold asks for ahead of the row it adds: its work per row leaves the loads too
// few in flight for the hardware to stream the columns in time.
constexpr int64_t kFoldAhead = 1024;

// fold(slot, value) for the rows of a block: a NaN row or one without a group folds into
// `trash`, a slot no result reads; null rows are skipped by validity words, with no test per
// row (a select into `trash` would chain their updates of one slot).
template <typename T, typename Fold>
void FoldBlock(const arrow::ArrayData& chunk, const FusedBlock& block, Fold&& fold) {
  const int64_t begin = block.begin;
  const int64_t n = block.n;
  const int32_t* slots = block.slots;
  const int32_t trash = block.trash;
  const T* values = chunk.GetValues<T>(1) + begin;
  // (inlined in each loop: a call per row costs more than a fold's step)
  const auto fold_row = [&](int64_t i) __attribute__((always_inline)) {
    const T v = values[i];
    if constexpr (std::is_floating_point_v<T>) {
      fold(v == v ? slots[i] : trash, v);
    } else {
      fold(slots[i], v);
    }
  };
  const uint8_t* validity = NullBitmap(chunk);
  if (validity == nullptr) {
    for (int64_t i = 0; i < n; ++i) {
      if (i % 8 == 0) PrefetchRow(values + i, kFoldAhead);  // as in FoldKeyRowSums
      fold_row(i);
    }
    return;
  }
  ForEachValidityWord(validity, chunk.offset + begin, n, [&](int64_t first, int64_t count, uint64_t bits) {
    if (bits == AllValidWord(count)) {
      for (int64_t i = first; i < first + count; ++i) fold_row(i);
    } else {
      ForEachSetBit(bits, [&](int64_t j) { fold_row(first + j); });
    }
  });
}

// A buffer of `groups` (+ 1 with a null slot) entries gathered from per-slot `values`.
template <typename Out, typename In, typename Get>
arrow::Result<std::shared_ptr<arrow::Buffer>> GatherSlots(int64_t groups, int64_t null_slot, const In* in, Get&& get) {
  const int64_t n = groups + (null_slot >= 0 ? 1 : 0);
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> buffer,
                        arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(Out)), EngineMemoryPool()));
  Out* out = reinterpret_cast<Out*>(buffer->mutable_data());
  for (int64_t g = 0; g < groups; ++g) out[g] = get(in[g]);
  if (null_slot >= 0) out[groups] = get(in[null_slot]);
  return buffer;
}

// The sum and count of one slot's integers in one block.
struct IntPartial {
  int64_t sum = 0;
  int64_t count = 0;
};

// Whether `v` lies beyond 2^52 from zero (nonzero then), as a mask to OR over many values.
// 2048 values within 2^52 sum within int64, and every one of them is a double exactly.
template <typename T>
uint64_t BeyondInt64Sum(T v) {
  static_assert(kFusedBlock <= 2048, "2048 values within 2^52 of zero sum within int64");
  if constexpr (sizeof(T) > 4) {
    return (static_cast<uint64_t>(static_cast<int64_t>(v)) + (uint64_t{1} << 52)) >> 53;
  } else {
    return 0;
  }
}

// The OR of BeyondInt64Sum over `count` int64 values, eight at a time: the shift commutes with
// the OR, so it is taken once.
inline uint64_t BeyondInt64Sums(const int64_t* values, int64_t count) {
  constexpr uint64_t kHalf = uint64_t{1} << 52;
  uint64_t shifted = 0;
  int64_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  const __m128i half = _mm_set1_epi64x(static_cast<int64_t>(kHalf));
  __m128i a = _mm_setzero_si128();
  __m128i b = _mm_setzero_si128();
  const auto* at = reinterpret_cast<const __m128i*>(values);
  for (; i + 8 <= count; i += 8, at += 4) {
    a = _mm_or_si128(a, _mm_add_epi64(_mm_loadu_si128(at), half));
    b = _mm_or_si128(b, _mm_add_epi64(_mm_loadu_si128(at + 1), half));
    a = _mm_or_si128(a, _mm_add_epi64(_mm_loadu_si128(at + 2), half));
    b = _mm_or_si128(b, _mm_add_epi64(_mm_loadu_si128(at + 3), half));
  }
  a = _mm_or_si128(a, b);
  shifted = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_or_si128(a, _mm_unpackhi_epi64(a, a))));
#endif
  for (; i < count; ++i) shifted |= static_cast<uint64_t>(values[i]) + kHalf;
  return shifted >> 53;
}

// An int64 column of a block whose per-slot sums FoldKeyRowSums folds: its values from the
// block's first row, the partials to fill, and where to note whether some value lies beyond
// 2^52 from zero (see BeyondInt64Sum). A column with nulls gives its validity from bit `offset`
// (its nulls then add 0) and the per-slot counts of its nulls in the block to fill.
struct KeyRowInts {
  const int64_t* values = nullptr;
  IntPartial* partials = nullptr;
  uint64_t* beyond = nullptr;
  const uint8_t* validity = nullptr;
  int64_t offset = 0;
  int64_t* missing = nullptr;
};

// A float column of a block whose values FoldKeyRowSums adds to per-slot float sums: its
// values from the block's first row as doubles (a float32 block widened first, so that one
// fold serves both types), its validity (null when no value misses) from bit
// `offset`, the sums, and the per-slot counts of its missing values (nulls and NaN) in the
// block to fill, or null where none are wanted. With `whole` set the valid values add plainly
// into those per-slot partials instead, `*not_whole` notes whether some valid value is no whole
// number within 2^31 of zero (see WholeTest), NaN included, and only the nulls count as missing.
struct KeyRowFloats {
  const double* values = nullptr;
  const uint8_t* validity = nullptr;
  int64_t offset = 0;
  FloatSum* sums = nullptr;
  int64_t* missing = nullptr;
  double* whole = nullptr;
  uint64_t* not_whole = nullptr;
};

// Whether a run of values are whole numbers within 2^31 of zero (int32's range): each one goes
// to an int32 and back, which returns a NaN, an infinity, a fraction or a value beyond int32 as
// another value, and such a value marks the run; -0.0 comes back as 0.0, which compares equal.
// No branch per value. A block's whole numbers within 2^31 add exactly in a double, in any
// order, so their plain sum is the one the compensated steps reach.
struct WholeTest {
#if defined(__SSE2__)
  __m128d changed = _mm_setzero_pd();

  ARROW_FORCE_INLINE void Add(double x) {
    const __m128d v = _mm_set_sd(x);
    changed = _mm_or_pd(changed, _mm_cmpneq_sd(v, _mm_cvtepi32_pd(_mm_cvttpd_epi32(v))));
  }
  // Add(x[i]) for the `n` values of a run, eight at a time, then two.
  void AddRun(const double* x, int64_t n) {
    const auto changed_at = [](const double* at) {
      const __m128d v = _mm_loadu_pd(at);
      return _mm_cmpneq_pd(v, _mm_cvtepi32_pd(_mm_cvttpd_epi32(v)));
    };
    int64_t i = 0;
    __m128d other = _mm_setzero_pd();
    for (; i + 8 <= n; i += 8) {
      changed = _mm_or_pd(changed, changed_at(x + i));
      other = _mm_or_pd(other, changed_at(x + i + 2));
      changed = _mm_or_pd(changed, changed_at(x + i + 4));
      other = _mm_or_pd(other, changed_at(x + i + 6));
    }
    for (; i + 2 <= n; i += 2) changed = _mm_or_pd(changed, changed_at(x + i));
    if (i < n) Add(x[i]);
    changed = _mm_or_pd(changed, other);
    changed = _mm_or_pd(changed, _mm_unpackhi_pd(changed, changed));
  }
  bool Whole() const { return (_mm_movemask_pd(changed) & 1) == 0; }
#else
  // The largest magnitude, and the sum of the distances of the magnitudes from their roundings
  // to a whole number (below 2^52, adding and taking off 2^52 rounds one): NaN after a NaN or
  // an infinity.
  double largest = 0;
  double fractions = 0;

  ARROW_FORCE_INLINE void Add(double x) {
    const double magnitude = std::fabs(x);
    largest = magnitude > largest ? magnitude : largest;
    fractions += std::fabs(((magnitude + 0x1p52) - 0x1p52) - magnitude);
  }
  void AddRun(const double* x, int64_t n) {
    for (int64_t i = 0; i < n; ++i) Add(x[i]);
  }
  bool Whole() const { return fractions == 0 && largest <= 0x1p31; }
#endif
};

constexpr int64_t kFusedBlockWords = kFusedBlock / 64;

// The valid rows of a block of `n` rows of a float column, 64 to a word.
void ValidWords(const KeyRowFloats& column, int64_t n, uint64_t* words) {
  if (column.validity == nullptr) {
    std::fill_n(words, kFusedBlockWords, ~uint64_t{0});
  } else {
    arrow::internal::CopyBitmap(column.validity, column.offset, n, reinterpret_cast<uint8_t*>(words), 0);
  }
}

// The `count` (at most 64) values of a run of rows, the null ones (clear in `bits`) 0: the rows
// of a joint pass then add no mask of their own. The run is copied whole, two values at a time,
// then its few nulls cleared one by one: a mask per value costs more than the copy. Each pair
// passes through an empty asm, or the compiler makes a string move of the copy, whose start
// costs more than the run.
ARROW_FORCE_INLINE void MaskedRun(const double* values, int64_t count, uint64_t bits, double* out) {
  int64_t j = 0;
#if defined(__SSE2__) && defined(__GNUC__)
  for (; j + 2 <= count; j += 2) {
    __m128d pair = _mm_loadu_pd(values + j);
    asm("" : "+x"(pair));
    _mm_storeu_pd(out + j, pair);
  }
#endif
  for (; j < count; ++j) out[j] = values[j];
  ForEachSetBit(~bits & AllValidWord(count), [out](int64_t i) { out[i] = 0.0; });
}

// Per-slot sums of KM int64 columns with nulls of a block (see KeyRowInts): a null adds 0 and
// counts as missing. The row is counted in `counts` when given.
template <int KM>
void FoldKeyRowMaskedInts(const KeyRowInts* ints, const FusedBlock& block, int64_t* counts) {
  uint64_t valid[KM][kFusedBlockWords];
  for (int k = 0; k < KM; ++k) {
    arrow::internal::CopyBitmap(ints[k].validity, ints[k].offset, block.n, reinterpret_cast<uint8_t*>(valid[k]), 0);
  }
  uint64_t beyond[KM] = {};
  const int32_t* slots = block.slots;
  for (int64_t first = 0; first < block.n; first += 64) {
    const int64_t count = std::min<int64_t>(64, block.n - first);
    uint64_t bits[KM];
    for (int k = 0; k < KM; ++k) bits[k] = valid[k][first / 64];
    for (int64_t line = 0; line < 64; line += 8) {
      for (int k = 0; k < KM; ++k) PrefetchRow(ints[k].values + first + line, kFoldAhead);
    }
    for (int64_t i = first; i < first + count; ++i) {
      const int32_t slot = slots[i];
      if (counts != nullptr) ++counts[slot];
      for (int k = 0; k < KM; ++k) {
        const int64_t v = ints[k].values[i] & (int64_t{0} - static_cast<int64_t>(bits[k] & 1));
        bits[k] >>= 1;
        ints[k].partials[slot].sum += v;
        beyond[k] |= BeyondInt64Sum(v);
      }
    }
    for (int k = 0; k < KM; ++k) {
      ForEachSetBit(~valid[k][first / 64] & AllValidWord(count), [&](int64_t j) { ++ints[k].missing[slots[first + j]]; });
    }
  }
  for (int k = 0; k < KM; ++k) *ints[k].beyond = beyond[k];
}

// Per-slot sums of KI int64, KW whole-number and KD other float columns of a block over every
// row of the key, each row's slot read once for all of them and the row counted in `counts`.
// A null adds 0 (the floats of each 64 rows with nulls are copied with their nulls 0, so that a
// row masks nothing) and counts as missing, by the bits of the 64 rows. Whole-number columns add plainly into their `whole` partials and note a value that is
// no whole number within 2^31 (see KeyRowFloats). A NaN among the other floats adds nothing
// and counts as missing too: it makes the sum no longer finite, whose path alone tests for it.
template <int KI, int KW, int KD>
ARROW_FORCE_INLINE void FoldKeyRowSumsBody(const KeyRowInts* ints, const KeyRowFloats* whole,
                                           const KeyRowFloats* floats, const FusedBlock& block, int64_t* counts) {
  uint64_t whole_valid[KW > 0 ? KW : 1][kFusedBlockWords];
  uint64_t valid[KD > 0 ? KD : 1][kFusedBlockWords];
  for (int k = 0; k < KW; ++k) ValidWords(whole[k], block.n, whole_valid[k]);
  for (int k = 0; k < KD; ++k) ValidWords(floats[k], block.n, valid[k]);
  uint64_t beyond[KI > 0 ? KI : 1] = {};
  WholeTest tests[KW > 0 ? KW : 1];
  const int32_t* slots = block.slots;
  for (int64_t first = 0; first < block.n; first += 64) {
    const int64_t count = std::min<int64_t>(64, block.n - first);
    // The floats of the 64 rows, nulls 0, in cache; the whole numbers tested as a run.
    double whole_rows[KW > 0 ? KW : 1][64];
    double float_rows[KD > 0 ? KD : 1][64];
    uint64_t bits[KD > 0 ? KD : 1];
    uint64_t nan_rows[KD > 0 ? KD : 1] = {};
    // A column without nulls is read where it lies.
    const double* float_run[KD > 0 ? KD : 1];
    for (int k = 0; k < KW; ++k) {
      MaskedRun(whole[k].values + first, count, whole_valid[k][first / 64], whole_rows[k]);
      tests[k].AddRun(whole_rows[k], count);
    }
    for (int k = 0; k < KD; ++k) {
      bits[k] = valid[k][first / 64];
      if (floats[k].validity == nullptr) {
        float_run[k] = floats[k].values + first;
        continue;
      }
      MaskedRun(floats[k].values + first, count, bits[k], float_rows[k]);
      float_run[k] = float_rows[k];
    }
    for (int k = 0; k < KI; ++k) beyond[k] |= BeyondInt64Sums(ints[k].values + first, count);
    // The columns' rows kFoldAhead on are asked for now.
    for (int64_t line = 0; line < 64; line += 8) {
      for (int k = 0; k < KI; ++k) PrefetchRow(ints[k].values + first + line, kFoldAhead);
      for (int k = 0; k < KW; ++k) PrefetchRow(whole[k].values + first + line, kFoldAhead);
      for (int k = 0; k < KD; ++k) PrefetchRow(floats[k].values + first + line, kFoldAhead);
    }
    for (int64_t j = 0; j < count; ++j) {
      const int64_t i = first + j;
      const int32_t slot = slots[i];
      ++counts[slot];
      for (int k = 0; k < KI; ++k) ints[k].partials[slot].sum += ints[k].values[i];
      for (int k = 0; k < KW; ++k) whole[k].whole[slot] += whole_rows[k][j];
      for (int k = 0; k < KD; ++k) {
        if (floats[k].sums[slot].AddKeptSkippingNaN(float_run[k][j], ((bits[k] >> j) & 1) != 0)) [[unlikely]] {
          nan_rows[k] |= uint64_t{1} << j;
        }
      }
    }
    for (int k = 0; k < KW; ++k) {
      if (whole[k].missing == nullptr) continue;
      ForEachSetBit(~whole_valid[k][first / 64] & AllValidWord(count),
                    [&](int64_t j) { ++whole[k].missing[slots[first + j]]; });
    }
    for (int k = 0; k < KD; ++k) {
      if (floats[k].missing == nullptr) continue;
      ForEachSetBit((~bits[k] & AllValidWord(count)) | nan_rows[k],
                    [&](int64_t j) { ++floats[k].missing[slots[first + j]]; });
    }
  }
  for (int k = 0; k < KI; ++k) *ints[k].beyond = beyond[k];
  for (int k = 0; k < KW; ++k) *whole[k].not_whole = tests[k].Whole() ? 0 : 1;
}

template <int KI, int KW, int KD>
void FoldKeyRowSumsPlain(const KeyRowInts* ints, const KeyRowFloats* whole, const KeyRowFloats* floats,
                         const FusedBlock& block, int64_t* counts) {
  FoldKeyRowSumsBody<KI, KW, KD>(ints, whole, floats, block, counts);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same steps in AVX2's encoding, whose three operands spare the row loop its register
// copies. No fused multiply-add (not in the target), so the sums are the same bits.
template <int KI, int KW, int KD>
__attribute__((target("avx2"))) void FoldKeyRowSumsAvx2(const KeyRowInts* ints, const KeyRowFloats* whole,
                                                         const KeyRowFloats* floats, const FusedBlock& block,
                                                         int64_t* counts) {
  FoldKeyRowSumsBody<KI, KW, KD>(ints, whole, floats, block, counts);
}

#endif

template <int KI, int KW, int KD>
void FoldKeyRowSums(const KeyRowInts* ints, const KeyRowFloats* whole, const KeyRowFloats* floats,
                    const FusedBlock& block, int64_t* counts) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (HasAvx2()) return FoldKeyRowSumsAvx2<KI, KW, KD>(ints, whole, floats, block, counts);
#endif
  FoldKeyRowSumsPlain<KI, KW, KD>(ints, whole, floats, block, counts);
}

// FoldKeyRowSums over up to two int64 columns or up to three whole-number ones, beside up to
// three other float columns.
template <int KI, int KW>
void FoldKeyRowSumsOf(const KeyRowInts* ints, const KeyRowFloats* whole, const KeyRowFloats* floats, size_t kd,
                      const FusedBlock& block, int64_t* counts) {
  switch (kd) {
    case 0: return FoldKeyRowSums<KI, KW, 0>(ints, whole, floats, block, counts);
    case 1: return FoldKeyRowSums<KI, KW, 1>(ints, whole, floats, block, counts);
    case 2: return FoldKeyRowSums<KI, KW, 2>(ints, whole, floats, block, counts);
    default: return FoldKeyRowSums<KI, KW, 3>(ints, whole, floats, block, counts);
  }
}

// The columns of a block that the joint passes fold: int64 columns without nulls and with them
// (`masked`), float columns that add plainly (`whole`, see FoldKeyRowSums) and the others.
struct JointColumns {
  std::vector<KeyRowInts> ints, masked;
  std::vector<KeyRowFloats> whole, floats;
  std::vector<int64_t> spare_counts;  // the rows counted by the passes after the first

  bool empty() const { return ints.empty() && masked.empty() && whole.empty() && floats.empty(); }
  void clear() {
    ints.clear();
    masked.clear();
    whole.clear();
    floats.clear();
  }
};

// The int64 columns with nulls, up to three at a time, then the others (FoldKeyRowSums): up to
// two int64 columns or three that add plainly at a time, beside up to three other floats. The
// rows are counted in `counts` (when given) by the first pass.
void FoldKeyRowSums(JointColumns& columns, const FusedBlock& block, int64_t* counts) {
  auto& [ints, masked, whole, floats, spare_counts] = columns;
  // Every pass counts the rows of its slots: those after the first into spare counts.
  auto next_counts = [&, spare = static_cast<int64_t*>(nullptr)]() mutable {
    if (counts != nullptr) return std::exchange(counts, nullptr);
    if (spare == nullptr) {
      spare_counts.resize(static_cast<size_t>(block.trash) + 1);
      spare = spare_counts.data();
    }
    return spare;
  };
  for (size_t m = 0; m < masked.size(); m += 3) {
    switch (std::min<size_t>(3, masked.size() - m)) {
      case 1: FoldKeyRowMaskedInts<1>(masked.data() + m, block, counts); break;
      case 2: FoldKeyRowMaskedInts<2>(masked.data() + m, block, counts); break;
      default: FoldKeyRowMaskedInts<3>(masked.data() + m, block, counts); break;
    }
    counts = nullptr;
  }
  size_t i = 0, w = 0, d = 0;
  while (i < ints.size() || w < whole.size() || d < floats.size()) {
    const size_t ki = std::min<size_t>(2, ints.size() - i);
    const size_t kw = ki > 0 ? 0 : std::min<size_t>(3, whole.size() - w);
    const size_t kd = std::min<size_t>(3, floats.size() - d);
    const KeyRowInts* in = ints.data() + i;
    const KeyRowFloats* wh = whole.data() + w;
    const KeyRowFloats* fl = floats.data() + d;
    int64_t* pass_counts = next_counts();
    switch (ki * 4 + kw) {
      case 0: FoldKeyRowSumsOf<0, 0>(in, wh, fl, kd, block, pass_counts); break;
      case 1: FoldKeyRowSumsOf<0, 1>(in, wh, fl, kd, block, pass_counts); break;
      case 2: FoldKeyRowSumsOf<0, 2>(in, wh, fl, kd, block, pass_counts); break;
      case 3: FoldKeyRowSumsOf<0, 3>(in, wh, fl, kd, block, pass_counts); break;
      case 4: FoldKeyRowSumsOf<1, 0>(in, wh, fl, kd, block, pass_counts); break;
      default: FoldKeyRowSumsOf<2, 0>(in, wh, fl, kd, block, pass_counts); break;
    }
    i += ki;
    w += kw;
    d += kd;
  }
}

// The fold of one aggregate over the blocks of a slice.
class FusedAggregate {
 public:
  virtual ~FusedAggregate() = default;
  virtual void Fold(const arrow::ArrayData& chunk, const FusedBlock& block) = 0;
  // The columns whose per-slot sums of the block's values the caller folds before Fold
  // (FoldKeyRowSums, with other columns at once, the key's rows counted in the block's
  // `key_counts`); none when Fold folds them itself. The int64 column of a mean joins, and a
  // float column.
  virtual std::optional<KeyRowInts> KeyRowIntSums(const arrow::ArrayData&, const FusedBlock&) { return std::nullopt; }
  virtual std::optional<KeyRowFloats> KeyRowFloatSums(const arrow::ArrayData&, const FusedBlock&) {
    return std::nullopt;
  }
  // Whether Finish must know which of the slots 0 .. live - 1 and `null_slot` (the null key's
  // group, -1 for none) received a value (a float sum with a (0, 0) cell, see FloatSum::Zero):
  // the caller then hands every block to Present once more.
  virtual bool WantsPresence(int64_t /*live*/, int64_t /*null_slot*/) { return false; }
  virtual void Present(const arrow::ArrayData& /*chunk*/, const FusedBlock& /*block*/) {}
  // From `from` group slots to `to`, between blocks (see GrowSlots).
  virtual void Grow(int64_t from, int64_t to) = 0;
  // The state of `groups` groups: slot g for group g < `groups`, then the slot `null_slot` when
  // it is >= 0.
  virtual arrow::Result<std::shared_ptr<arrow::ArrayData>> Finish(int64_t groups, int64_t null_slot) = 0;
};

// Per-slot int64 sums of a block of integers whose rows are the key's: false, with the sums to
// be dropped, when some value lies beyond 2^52 from zero, where kFusedBlock of them could
// pass int64. The test joins the loop: no pass of its own.
template <typename T>
bool FoldInt64Sums(const T* values, const FusedBlock& block, IntPartial* sums) {
  const int32_t* slots = block.slots;
  const int64_t n = block.n;
  uint64_t beyond = 0;
  for (int64_t i = 0; i < n; ++i) {
    sums[slots[i]].sum += static_cast<int64_t>(values[i]);
    beyond |= BeyondInt64Sum(values[i]);
  }
  return beyond == 0;
}

// The per-slot counts of a block's missing values (nulls and NaN) of a float column, afresh.
template <typename T>
void CountMissing(const arrow::ArrayData& chunk, const FusedBlock& block, int64_t* missing) {
  for (int64_t s = 0; s < block.live; ++s) missing[s] = 0;
  missing[block.null_slot] = 0;
  const T* values = chunk.GetValues<T>(1) + block.begin;
  const uint8_t* validity = NullBitmap(chunk);
  for (int64_t i = 0; i < block.n; ++i) {
    const bool valid = validity == nullptr || bit_util::GetBit(validity, chunk.offset + block.begin + i);
    if (!valid || values[i] != values[i]) ++missing[block.slots[i]];
  }
}

// Whether the valid ones of `n` values (by `validity` from bit `offset`, when given) are whole
// numbers within 2^31 of zero (see WholeTest).
bool ValidValuesWhole(const double* values, const uint8_t* validity, int64_t offset, int64_t n) {
  WholeTest test;
  if (validity == nullptr) {
    test.AddRun(values, n);
    return test.Whole();
  }
  ForEachValidityWord(validity, offset, n, [&](int64_t first, int64_t count, uint64_t bits) {
    double run[64];
    MaskedRun(values + first, count, bits, run);
    test.AddRun(run, count);
  });
  return test.Whole();
}

// The per-slot float sums of a sum or mean of floats: FoldKeyRowSums adds a block's values
// when the caller joins them (`folded` set then, Settle after), FoldBlock otherwise.
//
// While every value so far is a whole number within 2^31 of zero (integers with missing values,
// as pandas holds them), a joined block adds plainly into per-slot partials, which go into the
// sums once per block: one add per value in place of a compensated step, and the same sums,
// which stay exact integers. The first block holding any other value is folded again the
// compensated way, and so is every block after it; so are blocks with more groups than a
// quarter of their rows, whose partials would cost more to settle than they save.
//
// In row order (RowOrderSum) each cell takes pandas' step value by value, its error field holding
// pandas' compensation, which is no error to add: the state's errors are 0. The blocks are
// then never joined.
template <typename T>
struct FusedFloatSums {
  FusedFloatSums(int64_t slots, bool in_row_order)
      : sums(static_cast<size_t>(slots)), row_order(in_row_order), whole(static_cast<size_t>(slots)) {}

  KeyRowFloats KeyRow(const arrow::ArrayData& chunk, const FusedBlock& block, int64_t* missing) {
    folded = true;
    const T* values = chunk.GetValues<T>(1) + block.begin;
    const double* rows = nullptr;
    if constexpr (std::is_same_v<T, double>) {
      rows = values;
    } else {
      widened.resize(static_cast<size_t>(kFusedBlock));
      for (int64_t i = 0; i < block.n; ++i) widened[static_cast<size_t>(i)] = static_cast<double>(values[i]);
      rows = widened.data();
    }
    const uint8_t* validity = NullBitmap(chunk);
    const int64_t offset = chunk.offset + block.begin;
    // A slice's first joined block is tested before it adds plainly: floats that are no whole
    // numbers then take the compensated steps at once, not after a plain pass to be folded again.
    if (all_whole && !tested) {
      tested = true;
      all_whole = ValidValuesWhole(rows, validity, offset, block.n);
    }
    in_whole = all_whole && block.live * 4 <= block.n;
    all_whole = in_whole;
    return {rows, validity, offset, sums.data(), missing, in_whole ? whole.data() : nullptr, &not_whole};
  }

  // After a joined block: its partials into the sums, or, when it met a value that is no whole
  // number within 2^31, its rows folded again into the sums; then true, as the counts of its
  // missing values left its NaN out.
  bool Settle(const arrow::ArrayData& chunk, const FusedBlock& block) {
    folded = false;
    if (!in_whole) return false;
    in_whole = false;
    all_whole = not_whole == 0;
    const auto settle = [&](int64_t s) {
      if (all_whole) sums[static_cast<size_t>(s)].Add(whole[static_cast<size_t>(s)]);
      whole[static_cast<size_t>(s)] = 0;
    };
    for (int64_t s = 0; s < block.live; ++s) settle(s);
    settle(block.null_slot);
    whole[static_cast<size_t>(block.trash)] = 0;
    if (all_whole) return false;
    FloatSum* cells = sums.data();
    FoldBlock<T>(chunk, block, [cells](int32_t slot, T v) { cells[slot].Add(static_cast<double>(v)); });
    return true;
  }

  void Grow(int64_t from, int64_t to) {
    GrowSlots(sums, from, to);
    GrowSlots(whole, from, to);
  }

  std::optional<KeyRowFloats> KeyRowOf(const arrow::ArrayData& chunk, const FusedBlock& block, int64_t* missing) {
    if (block.key_counts != nullptr && !row_order) return KeyRow(chunk, block, missing);
    return std::nullopt;
  }

  // The state buffers of the sums: double sums, double errors.
  arrow::Result<std::pair<std::shared_ptr<arrow::Buffer>, std::shared_ptr<arrow::Buffer>>> Finish(int64_t groups,
                                                                                                 int64_t null_slot) {
    ARROW_ASSIGN_OR_RAISE(auto values, GatherSlots<double>(groups, null_slot, sums.data(),
                                                           [](const FloatSum& c) { return c.sum; }));
    ARROW_ASSIGN_OR_RAISE(auto errors, GatherSlots<double>(groups, null_slot, sums.data(), [this](const FloatSum& c) {
                            return row_order ? 0.0 : c.error;
                          }));
    return std::make_pair(std::move(values), std::move(errors));
  }

  std::vector<FloatSum> sums;
  bool row_order;
  bool folded = false;
  std::vector<double> whole;  // the per-slot plain partials of a block, 0 between blocks
  bool all_whole = true;      // every value so far a whole number within 2^31
  bool tested = false;        // the first joined block's values tested for all_whole
  bool in_whole = false;      // the joined block adds into `whole`
  uint64_t not_whole = 0;
  std::vector<double> widened;  // a float32 block's values as the joint fold reads them
};

// pandas' step into a cell of FusedFloatSums in row order.
ARROW_FORCE_INLINE void AddInRowOrder(FloatSum& cell, double x) { AddCompensated(x, cell.sum, cell.error); }

// With `present_as_folded` (keys that cost much to group again), a float sum notes the slots
// that receive a value as it folds them, in place of the second pass of Present.
template <typename T>
class FusedSum : public FusedAggregate {
 public:
  FusedSum(int64_t slots, bool row_order, bool present_as_folded = false)
      : present_as_folded_(present_as_folded && std::is_floating_point_v<T>), cells_(MakeCells(slots, row_order)) {
    if (present_as_folded_) present_.assign(static_cast<size_t>(slots), 0);
  }

  void Fold(const arrow::ArrayData& chunk, const FusedBlock& block) override {
    if constexpr (std::is_integral_v<T>) {
      int64_t* cells = cells_.data();
      FoldBlock<T>(chunk, block, [cells](int32_t slot, T v) {
        cells[slot] = static_cast<int64_t>(static_cast<uint64_t>(cells[slot]) +
                                           static_cast<uint64_t>(static_cast<int64_t>(v)));
      });
    } else {
      if (cells_.folded) {
        cells_.Settle(chunk, block);
        return;
      }
      FloatSum* sums = cells_.sums.data();
      if (cells_.row_order && present_as_folded_) {
        uint8_t* present = present_.data();
        FoldBlock<T>(chunk, block, [sums, present](int32_t slot, T v) {
          AddInRowOrder(sums[slot], static_cast<double>(v));
          present[slot] = 1;
        });
        return;
      }
      if (cells_.row_order) {
        FoldBlock<T>(chunk, block, [sums](int32_t slot, T v) { AddInRowOrder(sums[slot], static_cast<double>(v)); });
        return;
      }
      if (present_as_folded_) {
        uint8_t* present = present_.data();
        FoldBlock<T>(chunk, block, [sums, present](int32_t slot, T v) {
          sums[slot].Add(static_cast<double>(v));
          present[slot] = 1;
        });
        return;
      }
      FoldBlock<T>(chunk, block, [sums](int32_t slot, T v) { sums[slot].Add(static_cast<double>(v)); });
    }
  }

  std::optional<KeyRowFloats> KeyRowFloatSums(const arrow::ArrayData& chunk, const FusedBlock& block) override {
    if constexpr (std::is_integral_v<T>) return std::nullopt;
    else return cells_.KeyRowOf(chunk, block, nullptr);
  }

  bool WantsPresence(int64_t live, int64_t null_slot) override {
    if constexpr (std::is_floating_point_v<T>) {
      const auto& sums = cells_.sums;
      bool any_zero = null_slot >= 0 && sums[static_cast<size_t>(null_slot)].Zero();
      for (int64_t s = 0; s < live; ++s) any_zero |= sums[static_cast<size_t>(s)].Zero();  // no branch: vectorised
      if (present_as_folded_) {
        // Every slot took a value, or the folds noted which did.
        if (!any_zero) present_.clear();
        return false;
      }
      if (any_zero) present_.assign(sums.size(), 0);
      return any_zero;
    }
    return false;
  }

  void Present(const arrow::ArrayData& chunk, const FusedBlock& block) override {
    uint8_t* present = present_.data();
    FoldBlock<T>(chunk, block, [present](int32_t slot, T) { present[slot] = 1; });
  }

  void Grow(int64_t from, int64_t to) override {
    if constexpr (std::is_integral_v<T>) {
      GrowSlots(cells_, from, to);
    } else {
      cells_.Grow(from, to);
      GrowSlots(present_, from, to);
    }
  }

  arrow::Result<std::shared_ptr<arrow::ArrayData>> Finish(int64_t groups, int64_t null_slot) override {
    const int64_t n = groups + (null_slot >= 0 ? 1 : 0);
    if constexpr (std::is_integral_v<T>) {
      ARROW_ASSIGN_OR_RAISE(auto sums, GatherSlots<int64_t>(groups, null_slot, cells_.data(), [](int64_t c) { return c; }));
      return arrow::ArrayData::Make(arrow::int64(), n, {nullptr, std::move(sums)}, 0);
    } else {
      ARROW_ASSIGN_OR_RAISE(auto buffers, cells_.Finish(groups, null_slot));
      std::shared_ptr<arrow::Buffer> validity;
      if (!present_.empty()) {
        // The groups without values left invalid: a merge skips them.
        ARROW_ASSIGN_OR_RAISE(validity, arrow::AllocateEmptyBitmap(n, EngineMemoryPool()));
        for (int64_t g = 0; g < groups; ++g) {
          if (present_[static_cast<size_t>(g)] != 0) bit_util::SetBit(validity->mutable_data(), g);
        }
        if (null_slot >= 0 && present_[static_cast<size_t>(null_slot)] != 0) {
          bit_util::SetBit(validity->mutable_data(), groups);
        }
      }
      const int64_t null_count = validity != nullptr ? arrow::kUnknownNullCount : 0;
      return arrow::ArrayData::Make(TypeOf<T>(), n,
                                    {std::move(validity), std::move(buffers.first), std::move(buffers.second)},
                                    null_count);
    }
  }

 private:
  using Cells = std::conditional_t<std::is_integral_v<T>, std::vector<int64_t>, FusedFloatSums<T>>;
  static Cells MakeCells(int64_t slots, bool row_order) {
    if constexpr (std::is_integral_v<T>) return Cells(static_cast<size_t>(slots));
    else return Cells(slots, row_order);
  }

  bool present_as_folded_;
  std::vector<uint8_t> present_;  // per slot, whether a value came (when WantsPresence asked)
  // Integers wrap in int64; floats sum in double with their errors, whatever their type.
  Cells cells_;
};

// An exact integer sum (|exact| < 2^106) as a float sum: two doubles that hold it whole.
FloatSum ExactFloatSum(__int128 exact) {
  const auto high = static_cast<double>(exact);
  const auto low = static_cast<double>(exact - static_cast<__int128>(high));
  FloatSum sum;
  sum.Add(high);
  sum.Add(low);
  return sum;
}

template <typename T>
class FusedMean : public FusedAggregate {
 public:
  FusedMean(int64_t slots, bool row_order)
      : counts_(static_cast<size_t>(slots)),
        missing_(static_cast<size_t>(slots)),
        exact_(std::is_integral_v<T> ? static_cast<size_t>(slots) : 0),
        int_partials_(std::is_integral_v<T> ? static_cast<size_t>(slots) : 0),
        sums_(slots, row_order) {}

  void Fold(const arrow::ArrayData& chunk, const FusedBlock& block) override {
    int64_t* counts = counts_.data();
    FloatSum* sums = sums_.sums.data();
    if (sums_.row_order) {
      // pandas converts integers to doubles one by one before its steps.
      FoldBlock<T>(chunk, block, [counts, sums](int32_t slot, T v) {
        ++counts[slot];
        AddInRowOrder(sums[slot], static_cast<double>(v));
      });
      return;
    }
    if constexpr (std::is_integral_v<T>) {
      // A slot counts the key's rows when the block's counts serve and no value is missing;
      // the rows add only their values.
      const T* values = chunk.GetValues<T>(1) + block.begin;
      const bool key_rows = block.key_counts != nullptr && (NullBitmap(chunk) == nullptr || folded_);
      // (the caller's pass of a column with nulls counted them: the key's rows less those)
      const bool less_missing = folded_ && NullBitmap(chunk) != nullptr;
      int64_t* missing = missing_.data();
      // Per-slot int64 sums of the block, unless some value could carry one past int64 or is
      // no double exactly.
      IntPartial* p = int_partials_.data();
      bool fits = false;
      if (folded_) {
        // The caller has folded them (KeyRowIntSums).
        fits = beyond_ == 0;
        folded_ = false;
      } else if (key_rows) {
        fits = FoldInt64Sums(values, block, p);
      } else {
        uint64_t beyond = 0;
        FoldBlock<T>(chunk, block, [p, &beyond](int32_t slot, T v) {
          p[slot].sum += static_cast<int64_t>(v);
          ++p[slot].count;
          beyond |= BeyondInt64Sum(v);
        });
        fits = beyond == 0;
      }
      // After a block of values beyond 2^52, the rest of the slice goes to the float sums value
      // by value too: an exact partial added beside sums that passed 2^53 would hide the digits
      // pandas' steps lose there, and FloatSum::Cancelled would not see them.
      fits = fits && !as_doubles_;
      __int128* exact = exact_.data();
      const auto drain = [&](int64_t s) {
        if (fits) {
          exact[s] += p[s].sum;
          counts[s] += key_rows ? block.key_counts[s] - (less_missing ? missing[s] : 0) : p[s].count;
        }
        p[s] = IntPartial{};
        missing[s] = 0;
      };
      for (int64_t s = 0; s < block.live; ++s) drain(s);
      drain(block.null_slot);
      p[block.trash] = IntPartial{};
      missing[block.trash] = 0;
      if (fits) return;
      if (!as_doubles_) {
        // The exact sums so far lead the float sums, which held nothing yet.
        for (size_t s = 0; s < exact_.size(); ++s) {
          sums_.sums[s] = ExactFloatSum(exact_[s]);
          exact_[s] = 0;
        }
        as_doubles_ = true;
      }
      // The values become doubles one by one, as pandas converts them.
      FoldBlock<T>(chunk, block, [counts, sums](int32_t slot, T v) {
        ++counts[slot];
        sums[slot].Add(static_cast<double>(v));
      });
    } else {
      if (sums_.folded) {
        // The caller has added them (KeyRowFloatSums): the key's rows less the missing values.
        int64_t* missing = missing_.data();
        if (sums_.Settle(chunk, block)) CountMissing<T>(chunk, block, missing);
        const auto drain = [&](int64_t s) {
          counts[s] += block.key_counts[s] - missing[s];
          missing[s] = 0;
        };
        for (int64_t s = 0; s < block.live; ++s) drain(s);
        drain(block.null_slot);
        missing[block.trash] = 0;
        return;
      }
      FoldBlock<T>(chunk, block, [counts, sums](int32_t slot, T v) {
        ++counts[slot];
        sums[slot].Add(static_cast<double>(v));
      });
    }
  }

  std::optional<KeyRowInts> KeyRowIntSums(const arrow::ArrayData& chunk, const FusedBlock& block) override {
    if constexpr (std::is_same_v<T, int64_t>) {
      if (block.key_counts != nullptr && !sums_.row_order) {
        folded_ = true;
        const uint8_t* validity = NullBitmap(chunk);
        return KeyRowInts{chunk.GetValues<int64_t>(1) + block.begin, int_partials_.data(), &beyond_, validity,
                          chunk.offset + block.begin, validity != nullptr ? missing_.data() : nullptr};
      }
    }
    return std::nullopt;
  }

  std::optional<KeyRowFloats> KeyRowFloatSums(const arrow::ArrayData& chunk, const FusedBlock& block) override {
    if constexpr (std::is_integral_v<T>) return std::nullopt;
    else return sums_.KeyRowOf(chunk, block, missing_.data());
  }

  void Grow(int64_t from, int64_t to) override {
    GrowSlots(counts_, from, to);
    GrowSlots(missing_, from, to);
    GrowSlots(exact_, from, to);
    GrowSlots(int_partials_, from, to);
    sums_.Grow(from, to);
  }

  arrow::Result<std::shared_ptr<arrow::ArrayData>> Finish(int64_t groups, int64_t null_slot) override {
    if constexpr (std::is_integral_v<T>) {
      // The exact part as two doubles that hold it whole (|exact| < 2^106), then the rest.
      for (size_t s = 0; !sums_.row_order && s < exact_.size(); ++s) {
        FloatSum sum = ExactFloatSum(exact_[s]);
        sum.Merge(sums_.sums[s]);
        sums_.sums[s] = sum;
      }
    }
    ARROW_ASSIGN_OR_RAISE(auto buffers, sums_.Finish(groups, null_slot));
    ARROW_ASSIGN_OR_RAISE(auto counts, GatherSlots<int64_t>(groups, null_slot, counts_.data(), [](int64_t c) { return c; }));
    const int64_t n = groups + (null_slot >= 0 ? 1 : 0);
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> validity,
                          arrow::AllocateEmptyBitmap(n, EngineMemoryPool()));
    const int64_t* count = reinterpret_cast<const int64_t*>(counts->data());
    for (int64_t g = 0; g < n; ++g) {
      if (count[g] > 0) bit_util::SetBit(validity->mutable_data(), g);
    }
    const auto type = std::is_same_v<T, float> ? arrow::float32() : arrow::float64();
    return arrow::ArrayData::Make(
        type, n, {std::move(validity), std::move(buffers.first), std::move(counts), std::move(buffers.second)},
        arrow::kUnknownNullCount);
  }

 private:
  std::vector<int64_t> counts_;
  std::vector<int64_t> missing_;  // per-slot missing values of one joined block
  // Integers: the blocks of values within 2^52 before any other summed exactly (128 bits
  // cannot overflow), which is cheaper than float steps and, their values being doubles
  // exactly, the same sum; the values from the first other block on go to the float sums, as
  // doubles.
  std::vector<__int128> exact_;
  std::vector<IntPartial> int_partials_;  // integers: per-slot sums of one block
  FusedFloatSums<T> sums_;
  // Set when the caller folded this block's integer sums into the partials, noting in beyond_
  // whether some value lay beyond 2^52 from zero.
  bool folded_ = false;
  uint64_t beyond_ = 0;
  bool as_doubles_ = false;  // a block held a value beyond 2^52: every value since is a double
};

template <typename T>
std::unique_ptr<FusedAggregate> MakeFused(const std::string& name, int64_t slots, bool row_order) {
  if (name == "hash_sum") return std::make_unique<FusedSum<T>>(slots, row_order);
  return std::make_unique<FusedMean<T>>(slots, row_order);
}

std::unique_ptr<FusedAggregate> MakeFused(const std::string& name, const arrow::DataType& type, int64_t slots,
                                          bool row_order) {
  return VisitType<SignedNumericTypes32Or64>(
      type, [&](auto tag) { return MakeFused<typename decltype(tag)::CType>(name, slots, row_order); },
      [] { return nullptr; });
}

// Whether the chunks of `a` and `b` have the same lengths.
bool SameChunks(const arrow::ChunkedArray& a, const arrow::ChunkedArray& b) {
  if (a.num_chunks() != b.num_chunks()) return false;
  for (int c = 0; c < a.num_chunks(); ++c) {
    if (a.chunk(c)->length() != b.chunk(c)->length()) return false;
  }
  return true;
}

}  // namespace

namespace {

// The float sums the fused pass takes: compensated, or pandas' step in row order.
bool FusedSumMode(int32_t sum_mode) {
  return sum_mode == GroupByAggregateOptions::CompensatedSum || sum_mode == GroupByAggregateOptions::RowOrderSum;
}

}  // namespace

// Whether the fused pass serves a slice: one numeric key grouped by hash, sums and means
// without options over numeric columns chunked as the key, compensated float sums or sums in
// row order.
bool FusedApplies(const ChunkedArrays& keys, const std::vector<Aggregation>& aggregations,
                  const GroupByAggregateOptions& options, const GroupByAggregateHint& hint) {
  if (keys.size() != 1 || !IsNumericKey(*keys[0]->type()) || hint.keys_sorted || options.key_grouping_mode != kHash ||
      !FusedSumMode(options.sum_mode) || aggregations.empty() ||
      keys[0]->length() > INT32_MAX) {
    return false;
  }
  for (const auto& aggregation : aggregations) {
    const auto& name = aggregation.function.name;
    if ((name != "hash_sum" && name != "hash_mean") || aggregation.function.options != nullptr ||
        !IsNumericKey(*aggregation.values->type()) || !SameChunks(*keys[0], *aggregation.values)) {
      return false;
    }
  }
  return true;
}

namespace {

// The slots the fused pass keeps for `aggregates` aggregates: their cells together stay in
// cache.
int64_t MaxFusedSlots(size_t aggregates) {
  return kFusedCellBytes / (32 * static_cast<int64_t>(std::max<size_t>(aggregates, 1)));
}

}  // namespace

// Whether the first block of a key the fused pass serves spans few enough values for it: the
// slices are then cut finer, as their merge is cheap and a slow thread holds up less.
bool LooksFused(const arrow::ChunkedArray& key, size_t aggregates) {
  if (key.num_chunks() == 0) return false;
  bool dense = false;
  const auto visited = VisitNumericKey(*key.type(), [&](auto tag) -> arrow::Status {
    using T = typename decltype(tag)::CType;
    const auto& chunk = key.chunk(0)->data();
    const auto extent = ExtentOf<T>(*chunk->Slice(0, std::min(kFusedBlock, chunk->length)));
    dense = DenseRangeOf(extent, MaxFusedSlots(aggregates)).has_value();
    return arrow::Status::OK();
  });
  return visited.ok() && dense;
}

// Whether the first rows of one string key hold few distinct values of at most 15 bytes: the
// slices are then cut finer, as for the fused pass.
bool LooksLikeFewStringsAtStart(const ChunkedArrays& keys) {
  constexpr int64_t kRows = 4096;
  constexpr int64_t kFew = 256;
  const auto distinct = ShortStringsAtStart(keys, kRows);
  return distinct && *distinct <= kFew;
}

std::optional<int64_t> ShortStringsAtStart(const ChunkedArrays& keys, int64_t rows) {
  if (keys.size() != 1 || keys[0]->type()->id() != arrow::Type::STRING || keys[0]->num_chunks() == 0) {
    return std::nullopt;
  }
  const auto& chunk = *keys[0]->chunk(0);
  if (chunk.length() < rows) return std::nullopt;
  return DistinctShortStrings({chunk.Slice(0, rows)});
}

std::optional<int64_t> DistinctShortStrings(const arrow::ArrayVector& pieces) {
  ShortKeyTable<int32_t> seen;
  int32_t distinct = 0;
  for (const auto& piece : pieces) {
    if (piece->type_id() != arrow::Type::STRING) return std::nullopt;
    const bool fits = ForEachShortKey(
        static_cast<const arrow::StringArray&>(*piece),
        [&](int64_t, std::string_view, const ShortKey& key) {
          if (seen.FindOrAppend(key) == distinct) ++distinct;
        },
        [](int64_t) {});
    if (!fits) return std::nullopt;
  }
  return distinct;
}

namespace {

// The slot of the null key's group, or -1 where the null key makes no group (dropped, or never
// met): that slot then holds no rows.
template <typename Grouper>
int64_t NullGroupSlot(const Grouper& grouper, int64_t null_slot, bool dropna) {
  return !dropna && grouper.has_null() ? null_slot : -1;
}

// The groups and states of a fused pass: the grouper's keys, the null key's cell at slot
// `null_slot` kept when the null group is.
template <typename Grouper>
arrow::Result<AggregationResult> FinishFused(Grouper& grouper, std::vector<std::unique_ptr<FusedAggregate>>& folds,
                                             int64_t null_slot, bool dropna) {
  const bool append_null = NullGroupSlot(grouper, null_slot, dropna) >= 0;
  ARROW_ASSIGN_OR_RAISE(auto key_array, grouper.Finish(append_null));
  AggregationResult result;
  for (auto& fold : folds) {
    ARROW_ASSIGN_OR_RAISE(auto state, fold->Finish(grouper.size(), append_null ? null_slot : -1));
    result.states.push_back(std::move(state));
  }
  result.groups.grouper.num_groups = key_array->length;
  result.groups.grouper.has_null = grouper.has_null();
  result.groups.null_rank = append_null ? grouper.null_rank() : -1;
  result.groups.keys = {std::move(key_array)};
  return result;
}

// The fused pass over a slice whose key is dense; none when it is not. Aggregation j's rows
// also go to runs[j] where that is given.
template <typename T>
arrow::Result<std::optional<AggregationResult>> FusedSlice(const arrow::ChunkedArray& key,
                                                          const std::vector<Aggregation>& aggregations,
                                                          bool dropna, bool row_order,
                                                          const std::vector<RunsBuilder*>& runs) {
  const int64_t rows = key.length();
  // The aggregates' cells together stay in cache (the rows hit them at random), else one
  // aggregate at a time is faster.
  const int64_t max_slots = std::min(MaxFusedSlots(aggregations.size()), std::max<int64_t>(rows, 1024));
  // Slots for the groups in order of first appearance, as many as the key's range so far
  // holds, then one for the null key, then the trash slot. The range grows block by block: the
  // key is read once, and the cells stay as small as its values allow.
  int64_t capacity = 0;
  std::vector<std::unique_ptr<FusedAggregate>> folds;
  for (const auto& aggregation : aggregations) {
    folds.push_back(MakeFused(aggregation.function.name, *aggregation.values->type(), capacity + 2, row_order));
  }
  std::vector<int64_t> key_counts(static_cast<size_t>(capacity + 2));
  JointColumns joint;
  const auto grow = [&](int64_t range) {
    if (range <= capacity) return;
    const int64_t to = std::min(max_slots, std::max(range, 2 * capacity));
    for (auto& fold : folds) fold->Grow(capacity, to);
    key_counts.resize(static_cast<size_t>(to + 2));
    capacity = to;
  };
  DenseKeyGrouper<T, int32_t> grouper;
  int32_t slots[kFusedBlock];
  // The rows from `pending_begin` of the chunk on not yet in the runs: their groups' slots, -1
  // for the null key, -2 for none.
  // Summaries of pandas' steps take each block as it is folded; runs of values a stretch at a time.
  const auto values_runs = [](RunsBuilder* r) { return r != nullptr && !r->Steps() && !r->Checks(); };
  const bool any_runs = std::any_of(runs.begin(), runs.end(), values_runs);
  std::vector<int32_t> pending(any_runs ? static_cast<size_t>(RunStretchRows(0) + kFusedBlock) : 0);
  int64_t pending_rows = 0;
  // Per aggregation with runs, the pieces of its chunks the pending rows span.
  std::vector<std::vector<RunsBuilder::Piece>> pieces(runs.size());
  // Summaries of pandas' steps go a block at a time, up to JointSumSteps::kColumns columns
  // together.
  std::vector<size_t> stepped;
  for (size_t j = 0; j < runs.size(); ++j) {
    if (runs[j] != nullptr && runs[j]->Steps()) stepped.push_back(j);
  }
  std::vector<std::unique_ptr<JointSumSteps>> joints;
  for (size_t at = 0; at < stepped.size(); at += JointSumSteps::kColumns) {
    std::vector<SumStepsBuilder*> builders;
    for (size_t k = at; k < std::min(stepped.size(), at + JointSumSteps::kColumns); ++k) {
      builders.push_back(runs[stepped[k]]->StepsBuilder());
    }
    joints.push_back(std::make_unique<JointSumSteps>(std::move(builders)));
  }
  const auto flush = [&]() -> arrow::Status {
    for (size_t j = 0; j < runs.size() && pending_rows > 0; ++j) {
      if (!values_runs(runs[j])) continue;
      ARROW_RETURN_NOT_OK(runs[j]->Add(pieces[j], pending.data(), grouper.size()));
    }
    for (auto& p : pieces) p.clear();
    pending_rows = 0;
    return arrow::Status::OK();
  };
  for (int c = 0; c < key.num_chunks(); ++c) {
    const auto& chunk = key.chunk(c)->data();
    const uint8_t* validity = NullBitmap(*chunk);

    // The key's rows per slot are counted in one joint pass over the columns that join it:
    // floats, and int64 means.
    const bool count_keys = std::any_of(aggregations.begin(), aggregations.end(), [c](const Aggregation& a) {
      const auto& values = *a.values->chunk(c)->data();
      return is_floating(values.type->id()) || (a.function.name == "hash_mean" && values.type->id() == arrow::Type::INT64);
    });
    for (int64_t begin = 0; begin < chunk->length; begin += kFusedBlock) {
      const int64_t n = std::min(kFusedBlock, chunk->length - begin);
      const auto null_id = [&] { return static_cast<int32_t>(dropna ? capacity + 1 : capacity); };
      // Keys within the range met so far need no extent.
      const T* keys = chunk->GetValues<T>(1) + begin;
      if (!grouper.GroupCovered(keys, validity, chunk->offset + begin, n, null_id(), slots)) {
        const auto rows = chunk->Slice(begin, n);
        if (!grouper.Cover(ExtentOf<T>(*rows), max_slots)) return std::nullopt;
        grow(grouper.range_size());
        ARROW_RETURN_NOT_OK(grouper.Group(*rows, slots));
        const int32_t null_slot_id = null_id();
        for (int64_t i = 0; i < n; ++i) slots[i] = slots[i] < 0 ? null_slot_id : slots[i];
      }
      const int64_t null_slot = capacity;
      if (any_runs) {
        if (pending_rows + n > RunStretchRows(grouper.size())) ARROW_RETURN_NOT_OK(flush());
        if (pending.size() < static_cast<size_t>(pending_rows + n)) pending.resize(2 * pending.size());
        for (size_t j = 0; j < runs.size(); ++j) {
          if (!values_runs(runs[j])) continue;
          // A block goes on its chunk's last piece when that ends where the block begins.
          const arrow::ArrayData* data = aggregations[j].values->chunk(c)->data().get();
          auto& list = pieces[j];
          if (!list.empty() && list.back().data == data && list.back().begin + list.back().n == begin) {
            list.back().n += n;
          } else {
            list.push_back({data, begin, n});
          }
        }
        // The null key's slot and the trash slot follow the groups'.
        const auto groups = static_cast<int32_t>(null_slot);
        int32_t* to = pending.data() + pending_rows;
        for (int64_t i = 0; i < n; ++i) to[i] = slots[i] < groups ? slots[i] : groups - 1 - slots[i];
        pending_rows += n;
      }
      const FusedBlock block{begin, n, slots, static_cast<int32_t>(null_slot + 1), grouper.size(), null_slot,
                             count_keys ? key_counts.data() : nullptr};
      if (count_keys) {
        std::fill(key_counts.begin(), key_counts.begin() + block.live, 0);
        key_counts[static_cast<size_t>(null_slot)] = 0;
        key_counts[static_cast<size_t>(block.trash)] = 0;
        joint.clear();
        for (size_t j = 0; j < folds.size(); ++j) {
          const auto& values = *aggregations[j].values->chunk(c)->data();
          if (auto ints = folds[j]->KeyRowIntSums(values, block)) {
            (ints->validity != nullptr ? joint.masked : joint.ints).push_back(*ints);
          } else if (auto floats = folds[j]->KeyRowFloatSums(values, block)) {
            (floats->whole != nullptr ? joint.whole : joint.floats).push_back(*floats);
          }
        }
        // The rows per slot are counted in the first joint pass, when there is one.
        int64_t* counts = key_counts.data();
        if (!joint.empty()) FoldKeyRowSums(joint, block, std::exchange(counts, nullptr));
        if (counts != nullptr) {
          for (int64_t i = 0; i < n; ++i) ++counts[slots[i]];
        }
      }
      for (size_t j = 0; j < folds.size(); ++j) folds[j]->Fold(*aggregations[j].values->chunk(c)->data(), block);
      for (size_t j = 0; j < runs.size(); ++j) {
        if (runs[j] != nullptr && runs[j]->Checks()) {
          runs[j]->AddChecked(*aggregations[j].values->chunk(c)->data(), begin, n);
        }
      }
      for (size_t b = 0; b < joints.size(); ++b) {
        const arrow::ArrayData* columns[JointSumSteps::kColumns];
        const size_t at = b * JointSumSteps::kColumns;
        for (size_t k = at; k < std::min(stepped.size(), at + JointSumSteps::kColumns); ++k) {
          columns[k - at] = aggregations[stepped[k]].values->chunk(c)->data().get();
        }
        joints[b]->AddSlots(columns, begin, n, slots, null_slot, grouper.size());
      }
    }
  }
  ARROW_RETURN_NOT_OK(flush());
  std::vector<FusedAggregate*> wanting;
  const int64_t null_group = NullGroupSlot(grouper, capacity, dropna);
  for (auto& fold : folds) {
    if (fold->WantsPresence(grouper.size(), null_group)) wanting.push_back(fold.get());
  }
  if (!wanting.empty()) {
    // The rows once more, every key now met: the same slots, for the sums that must tell their
    // groups without values.
    for (int c = 0; c < key.num_chunks(); ++c) {
      const auto& chunk = key.chunk(c)->data();
      for (int64_t begin = 0; begin < chunk->length; begin += kFusedBlock) {
        const int64_t n = std::min(kFusedBlock, chunk->length - begin);
        const auto null_id = static_cast<int32_t>(dropna ? capacity + 1 : capacity);
        if (!grouper.GroupCovered(chunk->GetValues<T>(1) + begin, NullBitmap(*chunk), chunk->offset + begin, n, null_id,
                                  slots)) {
          // (a block of missing keys only, or keys the table's fast test does not take)
          ARROW_RETURN_NOT_OK(grouper.Group(*chunk->Slice(begin, n), slots));
          for (int64_t i = 0; i < n; ++i) slots[i] = slots[i] < 0 ? null_id : slots[i];
        }
        const FusedBlock block{begin, n, slots, static_cast<int32_t>(capacity + 1), grouper.size(), capacity, nullptr};
        for (size_t j = 0; j < folds.size(); ++j) {
          if (std::find(wanting.begin(), wanting.end(), folds[j].get()) != wanting.end()) {
            folds[j]->Present(*aggregations[j].values->chunk(c)->data(), block);
          }
        }
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto result, FinishFused(grouper, folds, capacity, dropna));
  return std::optional<AggregationResult>(std::move(result));
}

// Whether the fused pass of a string key serves a slice: one utf8 key grouped by hash, with
// sums of numbers and means of floats as the fused pass of a dense key folds them. The folds read no per-block counts: each block's cells lie anywhere among
// the slice's many groups, so no step walks the groups met so far.
bool FusedStringApplies(const ChunkedArrays& keys, const std::vector<Aggregation>& aggregations,
                        const GroupByAggregateOptions& options, const GroupByAggregateHint& hint) {
  if (keys.size() != 1 || keys[0]->type()->id() != arrow::Type::STRING || hint.keys_sorted ||
      options.key_grouping_mode != kHash || !FusedSumMode(options.sum_mode) ||
      aggregations.empty() || keys[0]->length() > INT32_MAX) {
    return false;
  }
  for (const auto& aggregation : aggregations) {
    const auto& name = aggregation.function.name;
    const auto& type = *aggregation.values->type();
    // An integer mean settles its exact partials block by block over every group met.
    const bool mean_of_floats = name == "hash_mean" && is_floating(type.id());
    if ((name != "hash_sum" && !mean_of_floats) || aggregation.function.options != nullptr || !IsNumericKey(type) ||
        !SameChunks(*keys[0], *aggregation.values)) {
      return false;
    }
  }
  return true;
}

// The partial state of every aggregate over the groups of a slice.
arrow::Result<KeyArrays> StatesOver(const KeyGroups& groups, const std::vector<Aggregation>& aggregations,
                                    const GroupByAggregateOptions& options) {
  KeyArrays states;
  for (const auto& aggregation : aggregations) {
    ARROW_ASSIGN_OR_RAISE(auto state, aggregateTargetSlice(aggregation.values, groups.grouper, aggregation.function.name,
                                                           aggregation.function.options, options));
    states.push_back(std::move(state));
  }
  return states;
}

// The rows of `key` from row `begin` of chunk `c` on (row `row` of the key) grouped with the
// same `grouper` after the rows before them, whose ids are `grouped`, then each aggregate
// folded over the ids: what grouping the whole key first gives.
template <typename Grouper>
arrow::Result<AggregationResult> GroupOnThenAggregate(Grouper& grouper, const arrow::ChunkedArray& key,
                                                      const std::vector<Aggregation>& aggregations,
                                                      const GroupByAggregateOptions& options, const int32_t* grouped,
                                                      int c, int64_t begin, int64_t row) {
  const int64_t rows = key.length();
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateIds<int32_t>(rows));
  int32_t* out = MutableIds<int32_t>(ids);
  std::memcpy(out, grouped, static_cast<size_t>(row) * sizeof(int32_t));
  for (; c < key.num_chunks(); ++c, begin = 0) {
    const auto& chunk = key.chunk(c)->data();
    grouper.GroupRows(*chunk, NullBitmap(*chunk), begin, chunk->length - begin, out + row);
    row += chunk->length - begin;
  }
  const bool append_null = !options.dropna && grouper.has_null();
  ARROW_ASSIGN_OR_RAISE(auto key_array, grouper.Finish(append_null));
  AggregationResult result;
  ARROW_ASSIGN_OR_RAISE(result.groups, SingleKeyGroups(std::move(key_array), IdArray<int32_t>(std::move(ids), rows),
                                                       grouper.has_null(), append_null, grouper.null_rank()));
  ARROW_ASSIGN_OR_RAISE(result.states, StatesOver(result.groups, aggregations, options));
  return result;
}

// The fused pass over a slice of one string key: each block of rows grouped into slots by
// `Grouper`, then folded into every aggregate, so no id array goes through memory. Its table
// and cells are touched together, so it pays only while they stay in a core's cache: when the
// first blocks already meet more groups than that, the rows are grouped on with the same
// table into ids and folded one aggregate at a time, as a slice of many groups is faster.
template <typename Grouper>
arrow::Result<AggregationResult> FusedStringSlice(const arrow::ChunkedArray& key,
                                                  const std::vector<Aggregation>& aggregations,
                                                  const GroupByAggregateOptions& options) {
  constexpr int64_t kTrialBlocks = 16;
  const int64_t max_groups = 2 * MaxFusedSlots(aggregations.size());
  const bool dropna = options.dropna;
  const bool row_order = options.sum_mode == GroupByAggregateOptions::RowOrderSum;
  // Slots for the groups in order of first appearance, then one for the null key, then the
  // trash slot; they grow with the groups met.
  int64_t capacity = 0;
  std::vector<std::unique_ptr<FusedAggregate>> folds;
  for (const auto& aggregation : aggregations) {
    const auto& type = *aggregation.values->type();
    if (aggregation.function.name == "hash_sum") {
      folds.push_back(VisitType<SignedNumericTypes32Or64>(
          type,
          [&](auto tag) -> std::unique_ptr<FusedAggregate> {
            return std::make_unique<FusedSum<typename decltype(tag)::CType>>(capacity + 2, row_order,
                                                                            /*present_as_folded=*/true);
          },
          [] { return nullptr; }));
    } else {
      folds.push_back(MakeFused(aggregation.function.name, type, capacity + 2, row_order));
    }
    if (folds.back() == nullptr) return arrow::Status::Invalid("no fused fold for ", type.ToString());
  }
  Grouper grouper(key.type());
  // The ids of the trial blocks' rows (a block starts within the first kTrialBlocks' rows),
  // kept for grouping on without folding.
  ARROW_ASSIGN_OR_RAISE(auto ids, AllocateIds<int32_t>(std::min(key.length(), (kTrialBlocks + 1) * kFusedBlock)));
  int64_t row = 0;
  int32_t slots[kFusedBlock];
  for (int c = 0; c < key.num_chunks(); ++c) {
    const auto& chunk = key.chunk(c)->data();
    const uint8_t* validity = NullBitmap(*chunk);
    for (int64_t begin = 0; begin < chunk->length; begin += kFusedBlock) {
      const int64_t n = std::min(kFusedBlock, chunk->length - begin);
      const bool trial = ids != nullptr;
      int32_t* trial_ids = trial ? MutableIds<int32_t>(ids) + row : slots;
      grouper.GroupRows(*chunk, validity, begin, n, trial_ids);
      row += n;
      if (trial && grouper.size() > max_groups) {
        return GroupOnThenAggregate(grouper, key, aggregations, options, MutableIds<int32_t>(ids), c, begin + n, row);
      }
      if (trial) {
        std::memcpy(slots, trial_ids, static_cast<size_t>(n) * sizeof(int32_t));
        if (row >= kTrialBlocks * kFusedBlock) ids.reset();
      }
      if (grouper.size() > capacity) {
        const int64_t to = std::max({grouper.size(), 2 * capacity, int64_t{256}});
        for (auto& fold : folds) fold->Grow(capacity, to);
        capacity = to;
      }
      const auto null_slot = static_cast<int32_t>(capacity);
      const int32_t trash = null_slot + 1;
      if (validity != nullptr) {
        const int32_t null_id = dropna ? trash : null_slot;
        for (int64_t i = 0; i < n; ++i) slots[i] = slots[i] < 0 ? null_id : slots[i];
      }
      const FusedBlock block{begin, n, slots, trash, grouper.size(), null_slot, nullptr};
      for (size_t j = 0; j < folds.size(); ++j) folds[j]->Fold(*aggregations[j].values->chunk(c)->data(), block);
    }
  }
  for (auto& fold : folds) {
    if (fold->WantsPresence(grouper.size(), NullGroupSlot(grouper, capacity, dropna))) {
      return arrow::Status::Invalid("a fold wants a second pass");
    }
  }
  return FinishFused(grouper, folds, capacity, dropna);
}

}  // namespace

arrow::Result<AggregationResult> aggOneSlice(const ChunkedArrays& keys,
                                             const std::vector<Aggregation>& aggregations,
                                             const GroupByAggregateOptions& options,
                                             const GroupByAggregateHint& hint, const RunsPlace* runs_at) {
  const bool with_runs = runs_at != nullptr;
  const auto runs_of = [&](size_t j) { return with_runs && runs_at->Wants(j); };
  if (FusedApplies(keys, aggregations, options, hint)) {
    std::vector<RunsBuilder> builders(with_runs ? aggregations.size() : 0);
    std::vector<RunsBuilder*> runs(aggregations.size(), nullptr);
    for (size_t j = 0; j < builders.size(); ++j) {
      if (!runs_of(j)) continue;
      if (runs_at->Steps(j)) {
        builders[j].ReserveSteps();
      } else if (runs_at->Checks(j)) {
        builders[j].ReserveCheck(runs_at->check_limit);
      } else {
        ARROW_RETURN_NOT_OK(builders[j].Reserve(runs_at->buffers[j], runs_at->offset, keys[0]->length()));
      }
      runs[j] = &builders[j];
    }
    ARROW_ASSIGN_OR_RAISE(auto fused, VisitNumericKey(*keys[0]->type(), [&](auto tag) {
      return FusedSlice<typename decltype(tag)::CType>(*keys[0], aggregations, options.dropna,
                                                       options.sum_mode == GroupByAggregateOptions::RowOrderSum, runs);
    }));
    if (fused) {
      fused->runs.resize(builders.size());
      for (size_t j = 0; j < builders.size(); ++j) {
        if (runs[j] == nullptr) continue;
        ARROW_ASSIGN_OR_RAISE(fused->runs[j], builders[j].Finish(fused->groups.grouper.num_groups));
      }
      return std::move(*fused);
    }
  }
  // Runs that only test the values (RowOrder::kChecked) need no group: the string pass serves.
  bool only_checks = with_runs;
  for (size_t j = 0; j < aggregations.size(); ++j) only_checks &= !runs_of(j) || runs_at->Checks(j);
  if ((!with_runs || only_checks) && FusedStringApplies(keys, aggregations, options, hint)) {
    const auto with_checks = [&](arrow::Result<AggregationResult> result) -> arrow::Result<AggregationResult> {
      if (!result.ok() || !with_runs) return result;
      result->runs.resize(aggregations.size());
      for (size_t j = 0; j < aggregations.size(); ++j) {
        if (runs_of(j)) result->runs[j] = CheckedRuns(*aggregations[j].values, runs_at->check_limit);
      }
      return result;
    };
    // Keys of at most 15 bytes, held in the table by value.
    const int64_t longest = LongestKey<arrow::StringBuilder>(*keys[0]);
    if (longest <= static_cast<int64_t>(WordKey::kMaxBytes)) {
      return with_checks(
          FusedStringSlice<ShortKeyGrouper<arrow::StringBuilder, int32_t, WordKey>>(*keys[0], aggregations, options));
    }
    if (longest <= static_cast<int64_t>(ShortKey::kMaxBytes)) {
      return with_checks(FusedStringSlice<ShortKeyGrouper<arrow::StringBuilder, int32_t>>(*keys[0], aggregations, options));
    }
  }
  AggregationResult result;
  ARROW_ASSIGN_OR_RAISE(result.groups, groupingKeys(keys, options, hint));
  ARROW_ASSIGN_OR_RAISE(result.states, StatesOver(result.groups, aggregations, options));
  if (with_runs) {
    result.runs.resize(aggregations.size());
    for (size_t j = 0; j < aggregations.size(); ++j) {
      if (!runs_of(j)) continue;
      if (runs_at->Checks(j)) {
        result.runs[j] = CheckedRuns(*aggregations[j].values, runs_at->check_limit);
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(result.runs[j],
                            RunsByGroup(*aggregations[j].values, result.groups.grouper, options.dropna,
                                        runs_at->Steps(j) ? nullptr : runs_at->buffers[j], runs_at->offset));
    }
  }
  return result;
}

}  // namespace zuna::internal::groupby_detail
