/*
 * Adds rows of up to four double columns to compensated sums per group, keeping one group's states
 * for all columns side by side so that they can step together. AddSlots prepares the values and
 * validity words and picks the scalar or the AVX2 row loop. Both loops step a lane in place while
 * its leap test holds; other values go through AddApart, which hands the state back to the
 * column's builder, lets it add the value and copies the state out again. A lane with a leap key
 * may be ahead of its builder's cell, so Flush has to run before the builders' sums are read.
 */
#include "zuna/src/zuna/groupby/engine/joint_sum_steps.h"

#include <algorithm>
#include <utility>

#include <arrow/util/bitmap_ops.h>

#include "zuna/src/zuna/common/has_avx2.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace zuna::internal::groupby_detail {

#if defined(__x86_64__) && defined(__GNUC__)
namespace {
// Lane j of mask m all ones where bit j of m is set.
#define ZUNA_LANE(m, j) (((m) >> (j)) & 1 ? -1 : 0)
#define ZUNA_LANES(m) {ZUNA_LANE(m, 0), ZUNA_LANE(m, 1), ZUNA_LANE(m, 2), ZUNA_LANE(m, 3)}
// Turns a bit mask of columns into a vector mask: entry 5 (binary 0101) is {-1, 0, -1, 0}. The
// aligned load in AddRowsAvx2 needs the 32-byte alignment.
alignas(32) constexpr int64_t kLaneMaskValues[16][4] = {
    ZUNA_LANES(0),  ZUNA_LANES(1),  ZUNA_LANES(2),  ZUNA_LANES(3), ZUNA_LANES(4),  ZUNA_LANES(5),
    ZUNA_LANES(6),  ZUNA_LANES(7),  ZUNA_LANES(8),  ZUNA_LANES(9), ZUNA_LANES(10), ZUNA_LANES(11),
    ZUNA_LANES(12), ZUNA_LANES(13), ZUNA_LANES(14), ZUNA_LANES(15)};
#undef ZUNA_LANES
#undef ZUNA_LANE
}  // namespace
#endif

JointSumSteps::JointSumSteps(std::vector<SumStepsBuilder*> builders) : builders_(std::move(builders)) {}

// Lanes may hold steps their builders have not seen, so the builders must outlive this object.
JointSumSteps::~JointSumSteps() { Flush(); }

// Copies column j's state of group g out of its builder. If the cell does not exist or is not
// synced, the lane stays at kNoLeap, set by the fill below or by the Give that AddApart makes
// first, and the group's values keep going to the builder.
void JointSumSteps::Take(int64_t g, int j) {
  if (static_cast<size_t>(g) >= lanes_.size()) {
    Lanes none;
    std::fill_n(none.sums, kColumns, 0.0);
    std::fill_n(none.compensations, kColumns, 0.0);
    std::fill_n(none.leap_keys, kColumns, kNoLeap);
    std::fill_n(none.steps, kColumns, 0);
    // Growth may move the lanes, so pointers into lanes_ taken before a call to Take are stale
    // after it.
    lanes_.resize(static_cast<size_t>(g) + 1, none);
  }
  const auto& cells = builders_[static_cast<size_t>(j)]->cells_;
  Lanes& lanes = lanes_[static_cast<size_t>(g)];
  if (static_cast<size_t>(g) >= cells.size() || !cells[static_cast<size_t>(g)].synced) return;
  const auto& cell = cells[static_cast<size_t>(g)];
  lanes.sums[j] = cell.sums[1];
  lanes.compensations[j] = cell.compensations[1];
  lanes.leap_keys[j] = cell.leap_key;
  lanes.steps[j] = cell.steps;
}

// Writes a lane back and marks it kNoLeap, so that a second Give does nothing instead of
// overwriting a newer cell. The leap key is not written because stepping leaves it unchanged. The
// cell is indexed unchecked: a lane gets a key only from a cell that Take found.
void JointSumSteps::Give(int64_t g, int j) {
  if (static_cast<size_t>(g) >= lanes_.size()) return;
  Lanes& lanes = lanes_[static_cast<size_t>(g)];
  if (lanes.leap_keys[j] == kNoLeap) return;
  auto& cell = builders_[static_cast<size_t>(j)]->cells_[static_cast<size_t>(g)];
  cell.sums[1] = lanes.sums[j];
  cell.compensations[1] = lanes.compensations[j];
  cell.steps = lanes.steps[j];
  lanes.leap_keys[j] = kNoLeap;
}

void JointSumSteps::Flush() {
  for (size_t g = 0; g < lanes_.size(); ++g) {
    for (int j = 0; j < static_cast<int>(builders_.size()); ++j) Give(static_cast<int64_t>(g), j);
  }
  // With no lanes left, the next value of each group goes through AddApart, which reads the
  // builder's state afresh.
  lanes_.clear();
}

// The order matters: the builder must have the lane's steps before it adds x, and the lane must
// then pick up the sums and key the builder ends with. Negative ids have no lanes and go straight
// to the builder.
void JointSumSteps::AddApart(int64_t g, int j, double x, int64_t groups) {
  if (g >= 0) Give(g, j);
  builders_[static_cast<size_t>(j)]->Add(g, groups, x);
  if (g >= 0) Take(g, j);
}

template <int M>
void JointSumSteps::AddRows(const double* const* values, const uint64_t* const* validity, int64_t n,
                            const int32_t* slots, int64_t null_slot, int64_t groups) {
  for (int64_t first = 0; first < n; first += 64) {
    const int64_t count = std::min<int64_t>(64, n - first);
    uint64_t bits[M];
    // A column without a bitmap counts as all ones. Blocks of 64 rows match the words: row 70 is
    // bit 6 of word 1.
    for (int j = 0; j < M; ++j) bits[j] = validity[j] == nullptr ? ~uint64_t{0} : validity[j][first / 64];
    for (int64_t r = 0; r < count; ++r) {
      const int64_t i = first + r;
      const int32_t slot = slots[i];
      // With null_slot 10, slots 3, 10 and 11 give ids 3, -1 and -2.
      const int64_t g = slot < null_slot ? slot : slot == null_slot ? -1 : -2;
      for (int j = 0; j < M; ++j) {
        if (((bits[j] >> r) & 1) == 0) continue;
        const double x = values[j][i];
        // As unsigned numbers -1 and -2 are huge, so this one test turns away both negative ids
        // and groups without lanes.
        if (static_cast<uint64_t>(g) < lanes_.size()) [[likely]] {
          Lanes& lanes = lanes_[static_cast<size_t>(g)];
          if (SumStepsBuilder::InLeapOf(static_cast<int32_t>(lanes.leap_keys[j]), x, lanes.compensations[j])) [[likely]] {
            // SumStepsBuilder::StepSynced
            const double y = x - lanes.compensations[j];
            const double t = lanes.sums[j] + y;
            // The rounding error of this addition, taken off the next value; it needs the old sum,
            // so it comes before the store.
            lanes.compensations[j] = (t - lanes.sums[j]) - y;
            lanes.sums[j] = t;
            ++lanes.steps[j];
            continue;
          }
        }
        if (x == x) AddApart(g, j, x, groups);
      }
    }
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same rows with a group's M lanes tested and stepped in one vector: the test is InLeapOf's
// and the step pandas' own, lane by lane, with no fused multiply-add (not in the target).
template <int M>
[[gnu::target("avx2")]] void JointSumSteps::AddRowsAvx2(const double* const* values, const uint64_t* const* validity,
                                                        int64_t n, const int32_t* slots, int64_t null_slot,
                                                        int64_t groups) {
  const __m256i fraction_bits = _mm256_set1_epi64x((int64_t{1} << 52) - 1);
  const __m256i one = _mm256_set1_epi64x(1);
  const __m256i binade = _mm256_set1_epi64x(int64_t{1} << 52);
  const __m256i far = _mm256_set1_epi64x(21);
  const __m256i units = _mm256_set1_epi64x(31);
  const __m256i zero = _mm256_setzero_si256();
  const double* v[M];
  bool any_missing = false;
  for (int j = 0; j < M; ++j) {
    v[j] = values[j];
    any_missing |= validity[j] != nullptr;
  }
  // Cached for the row loop, and read again after AddApart, which can grow lanes_.
  Lanes* lanes_at = lanes_.data();
  uint64_t lanes_size = lanes_.size();
  for (int64_t first = 0; first < n; first += 64) {
    const int64_t count = std::min<int64_t>(64, n - first);
    // Per row, the columns whose value it holds (bit j column j's).
    uint8_t valid_rows[64];
    if (any_missing) {
      uint64_t bits[M];
      for (int j = 0; j < M; ++j) bits[j] = validity[j] == nullptr ? ~uint64_t{0} : validity[j][first / 64];
      for (int64_t r = 0; r < count; ++r) {
        int valid = 0;
        // Turns the column words into one mask per row: values in columns 0 and 2 only give 5.
        for (int j = 0; j < M; ++j) valid |= static_cast<int>((bits[j] >> r) & 1) << j;
        valid_rows[r] = static_cast<uint8_t>(valid);
      }
    }
    for (int64_t r = 0; r < count; ++r) {
      const int64_t i = first + r;
      const int32_t slot = slots[i];
      const int64_t g = slot < null_slot ? slot : slot == null_slot ? -1 : -2;
      // (Built in registers: a vector load of the scalars just stored would wait on them.)
      const __m256d x = _mm256_set_pd(M > 3 ? v[M > 3 ? 3 : 0][i] : 0.0, M > 2 ? v[M > 2 ? 2 : 0][i] : 0.0,
                                      M > 1 ? v[M > 1 ? 1 : 0][i] : 0.0, v[0][i]);
      // NaN adds nothing, as a missing value.
      int valid = _mm256_movemask_pd(_mm256_cmp_pd(x, x, _CMP_ORD_Q)) & ((1 << M) - 1);
      if (any_missing) valid &= valid_rows[r];
      // A row of no lanes at hand, and values no leap takes, go to the builders' own paths.
      int apart = valid;
      if (static_cast<uint64_t>(g) < lanes_size) [[likely]] {
        Lanes& lanes = lanes_at[g];
        const __m256d sums = _mm256_load_pd(lanes.sums);
        const __m256d compensations = _mm256_load_pd(lanes.compensations);
        const __m256i keys = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.leap_keys));
        const __m256i x_bits = _mm256_castpd_si256(x);
        // The sign bit stays on top of the exponent: 1.0 gives 1023 and -1.0 gives 3071. A value
        // of the other sign is thus 2048 away and fails the range test on d.
        const __m256i exponent = _mm256_srli_epi64(x_bits, 52);
        const __m256i fraction = _mm256_and_si256(x_bits, fraction_bits);
        const __m256i d = _mm256_sub_epi64(keys, exponent);
        // True for d from 0 to 20. Other distances may give a meaningless edge below, which this
        // mask discards.
        const __m256i near = _mm256_andnot_si256(_mm256_cmpgt_epi64(zero, d), _mm256_cmpgt_epi64(far, d));
        // The margin, in units of the fraction's last bit, doubles with each binade of distance:
        // key 1030 and x = 1.0 give d = 7 and an edge of 2^38. The fraction 0 is then far enough
        // from the top, but passes at the bottom only if the compensation is zero.
        const __m256i edge = _mm256_sllv_epi64(one, _mm256_add_epi64(d, units));
        const __m256i below_top = _mm256_cmpgt_epi64(_mm256_sub_epi64(binade, fraction), edge);
        // Shifting out the sign bit lets -0.0 count as zero.
        const __m256i zero_compensation =
            _mm256_cmpeq_epi64(_mm256_slli_epi64(_mm256_castpd_si256(compensations), 1), zero);
        const __m256i above_bottom = _mm256_or_si256(_mm256_cmpgt_epi64(fraction, edge), zero_compensation);
        const __m256d in_leap =
            _mm256_castsi256_pd(_mm256_and_si256(near, _mm256_and_si256(below_top, above_bottom)));
        const int fast = valid & _mm256_movemask_pd(in_leap);
        const __m256d take =
            _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneMaskValues[fast])));
        // All four lanes are computed, and the blends keep the old state wherever the value is
        // missing, NaN or outside the leap.
        const __m256d y = _mm256_sub_pd(x, compensations);
        const __m256d t = _mm256_add_pd(sums, y);
        const __m256d c = _mm256_sub_pd(_mm256_sub_pd(t, sums), y);
        _mm256_store_pd(lanes.sums, _mm256_blendv_pd(sums, t, take));
        _mm256_store_pd(lanes.compensations, _mm256_blendv_pd(compensations, c, take));
        // (a lane taken is all ones: less it is one more)
        auto* steps = reinterpret_cast<__m256i*>(lanes.steps);
        _mm256_store_si256(steps, _mm256_sub_epi64(_mm256_load_si256(steps), _mm256_castpd_si256(take)));
        apart = valid & ~fast;
      }
      if (apart != 0) [[unlikely]] {
        alignas(32) double row[kColumns];
        _mm256_store_pd(row, x);
        for (int j = 0; j < M; ++j) {
          if ((apart >> j) & 1) AddApart(g, j, row[j], groups);
        }
        lanes_at = lanes_.data();
        lanes_size = lanes_.size();
      }
    }
  }
}

#endif

// Adds rows begin to begin + n of each column; slots is counted from the first of these rows, so
// slots[0] belongs to row begin.
void JointSumSteps::AddSlots(const arrow::ArrayData* const* columns, int64_t begin, int64_t n, const int32_t* slots,
                             int64_t null_slot, int64_t groups) {
  const int m = static_cast<int>(builders_.size());
  const double* values[kColumns];
  const uint64_t* validity[kColumns];
  for (int j = 0; j < m; ++j) {
    const arrow::ArrayData& data = *columns[j];
    values[j] = data.GetValues<double>(1) + begin;
    validity[j] = nullptr;
    // An unknown null count is negative in Arrow, so it also takes the bitmap path.
    if (data.buffers[0] != nullptr && data.null_count != 0) {
      words_[j].assign(static_cast<size_t>((n + 63) / 64), 0);
      // Shifts the bits so that row begin lands on bit 0 of word 0, as the row loops expect
      // whatever the array's offset.
      arrow::internal::CopyBitmap(data.buffers[0]->data(), data.offset + begin, n,
                                  reinterpret_cast<uint8_t*>(words_[j].data()), 0);
      validity[j] = words_[j].data();
    }
  }
#if defined(__x86_64__) && defined(__GNUC__)
  // Asked at run time, since only AddRowsAvx2 is compiled for AVX2.
  if (HasAvx2()) {
    switch (m) {
      case 1: return AddRowsAvx2<1>(values, validity, n, slots, null_slot, groups);
      case 2: return AddRowsAvx2<2>(values, validity, n, slots, null_slot, groups);
      case 3: return AddRowsAvx2<3>(values, validity, n, slots, null_slot, groups);
      case 4: return AddRowsAvx2<4>(values, validity, n, slots, null_slot, groups);
      default: return;
    }
  }
#endif
  switch (m) {
    case 1: return AddRows<1>(values, validity, n, slots, null_slot, groups);
    case 2: return AddRows<2>(values, validity, n, slots, null_slot, groups);
    case 3: return AddRows<3>(values, validity, n, slots, null_slot, groups);
    case 4: return AddRows<4>(values, validity, n, slots, null_slot, groups);
    default: return;
  }
}

}  // namespace zuna::internal::groupby_detail
