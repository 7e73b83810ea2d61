/*
 * Sorts each slice's float values by local group, then replays pandas' steps for every merged
 * group over its slices' runs. RunsBuilder is put in one mode by Reserve, ReserveSteps or
 * ReserveCheck, is fed its rows in order, and is then finished into a GroupRuns. In the value mode
 * each stretch is counting-sorted in scratch, and its segments are noted for Finish to index by
 * group. The slice-order functions map local groups to merged ones through GlobalGroups, collect
 * each group's runs or summaries slice by slice, and step the groups in parallel batches. They
 * only point into slice_runs and its buffers, which must outlive the call.
 */
#include "zuna/src/zuna/groupby/engine/row_order_chains.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <arrow/array/data.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/groupby/float_sum.h"
#include "zuna/src/zuna/groupby/validity_words.h"
#include "zuna/src/zuna/groupby/welford_step.h"

namespace zuna::internal::groupby_detail {
namespace {

// `n` values to `to`, past the caches: they are read again only after the whole input.
void StreamCopy(const double* from, int64_t n, double* to) {
  // _mm_stream_pd needs a 16-byte aligned target, so plain stores go first until `to + i` is
  // aligned, which takes at most one for doubles on an 8-byte boundary. The source may have any
  // alignment. Without SSE2, i stays 0 and the last loop copies everything.
  int64_t i = 0;
#if defined(__SSE2__)
  for (; i < n && (reinterpret_cast<uintptr_t>(to + i) & 15) != 0; ++i) to[i] = from[i];
  for (; i + 2 <= n; i += 2) _mm_stream_pd(to + i, _mm_loadu_pd(from + i));
  // Streamed stores are weakly ordered. The fence puts them before any later store, such as one
  // that tells another thread that the values are there.
  _mm_sfence();
#endif
  for (; i < n; ++i) to[i] = from[i];
}

// The valid values of rows [begin, begin + n) of a float64 chunk into `steps`, row i's of group
// group_of(i).
template <typename GroupOf>
void AddValidValues(SumStepsBuilder& steps, const arrow::ArrayData& data, int64_t begin, int64_t n, int64_t groups,
                    GroupOf&& group_of) {
  // GetValues already adds the chunk's offset but the bitmap pointer does not, hence `begin` alone
  // here and `data.offset + begin` for the validity words.
  const double* v = data.GetValues<double>(1) + begin;
  // Arrow marks a null count not yet computed as -1, so the test is `!= 0` and not `> 0`: only a
  // known count of 0 may skip the bitmap.
  const uint8_t* validity = data.buffers[0] != nullptr && data.null_count != 0 ? data.buffers[0]->data() : nullptr;
  if (validity == nullptr) {
    for (int64_t i = 0; i < n; ++i) steps.Add(group_of(i), groups, v[i]);
    return;
  }
  ForEachValidityWord(validity, data.offset + begin, n, [&](int64_t first, int64_t count, uint64_t bits) {
    if (bits == AllValidWord(count)) {
      for (int64_t i = first; i < first + count; ++i) steps.Add(group_of(i), groups, v[i]);
    } else {
      ForEachSetBit(bits, [&](int64_t j) { steps.Add(group_of(first + j), groups, v[first + j]); });
    }
  });
}

// Tests every row with no early exit, gathering the answers with `&=` so that the loop has no
// branch on the data. No rows, or nothing but nulls, gives true.
template <typename T>
bool ValuesOfWholeWithin(const arrow::ArrayData& data, int64_t begin, int64_t n, double limit) {
  const T* v = data.GetValues<T>(1) + begin;
  const uint8_t* validity = data.buffers[0] != nullptr && data.null_count != 0 ? data.buffers[0]->data() : nullptr;
  bool all = true;
  if (validity == nullptr) {
    for (int64_t i = 0; i < n; ++i) all &= WholeWithin(v[i], limit);
    return all;
  }
  ForEachValidityWord(validity, data.offset + begin, n, [&](int64_t first, int64_t count, uint64_t bits) {
    if (bits == AllValidWord(count)) {
      for (int64_t k = first; k < first + count; ++k) all &= WholeWithin(v[k], limit);
    } else {
      // (both sides taken, no branch: the nulls of a word fall anywhere)
      for (int64_t k = 0; k < count; ++k) all &= (((bits >> k) & 1) == 0) | WholeWithin(v[first + k], limit);
    }
  });
  return all;
}

}  // namespace

// Decides by the chunk's physical type which reading of the value buffer is right. A type without
// a case is answered with false, as if a value had failed, and its buffer is not read.
bool ValuesWholeWithin(const arrow::ArrayData& data, int64_t begin, int64_t n, double limit) {
  switch (data.type->id()) {
    case arrow::Type::DOUBLE:
      return ValuesOfWholeWithin<double>(data, begin, n, limit);
    case arrow::Type::INT64:
      return ValuesOfWholeWithin<int64_t>(data, begin, n, limit);
    case arrow::Type::UINT64:
      return ValuesOfWholeWithin<uint64_t>(data, begin, n, limit);
    default:
      return false;
  }
}

// Stops at the first chunk that fails, as one such chunk settles the answer. `checked` is set even
// though there are no values, since GroupRuns::Any would otherwise take the result for a slice
// without runs. An input of no chunks counts as whole.
GroupRuns CheckedRuns(const arrow::ChunkedArray& values, double limit) {
  GroupRuns runs;
  runs.checked = true;
  runs.whole = true;
  for (const auto& chunk : values.chunks()) {
    if (!runs.whole) break;
    runs.whole = ValuesWholeWithin(*chunk->data(), 0, chunk->length(), limit);
  }
  return runs;
}

// Room is tested by subtracting the offset, not by adding it to the rows, so that large arguments
// cannot overflow. A buffer of 80 bytes holds 10 doubles: from offset 4, 6 rows fit (10 - 4 < 6 is
// false) and 7 do not. Segments of an earlier use are dropped, as their ranges belong to the
// earlier buffer.
arrow::Status RunsBuilder::Reserve(std::shared_ptr<arrow::Buffer> buffer, int64_t offset, int64_t rows) {
  if (buffer == nullptr || offset < 0 || rows < 0 || buffer->size() / 8 - offset < rows) {
    return arrow::Status::Invalid("group-by: no room for a slice's float runs");
  }
  values_ = std::move(buffer);
  reserved_ = offset + rows;
  used_ = offset;
  segments_.clear();
  return arrow::Status::OK();
}

// A stable counting sort of one stretch: count the rows per bucket, turn the counts into starts,
// place the values, then note a segment for each group that got any. Calls must come in row order,
// since the order of the segments is what keeps a group's values in row order across stretches.
arrow::Status RunsBuilder::Add(const std::vector<Piece>& pieces, const int32_t* ids, int64_t groups) {
  if (steps_) {
    int64_t row = 0;
    for (const Piece& piece : pieces) {
      // `ids` runs on over all the pieces while a piece's rows count from 0, so each piece needs
      // its own start in it.
      const int32_t* piece_ids = ids + row;
      AddValidValues(*steps_, *piece.data, piece.begin, piece.n, groups, [piece_ids](int64_t i) { return piece_ids[i]; });
      row += piece.n;
    }
    return arrow::Status::OK();
  }
  int64_t n = 0;
  for (const Piece& piece : pieces) n += piece.n;
  // Tested before anything is written, so a stretch that does not fit leaves the buffer and the
  // segments as they were. After Finish has moved `values_` out, this also stops a further Add
  // without a new Reserve.
  if (n > reserved_ - used_ || values_ == nullptr) return arrow::Status::Invalid("group-by: float runs past their room");
  // Buckets 0 .. groups - 1 the groups, `groups` the null group, groups + 1 the rows of none.
  const auto null_bucket = static_cast<uint32_t>(groups);
  // As an unsigned number a negative id is huge, so one comparison covers both ends of the range.
  // With 3 groups, id 2 goes to bucket 2, -1 to bucket 3, and both -2 and 7 to bucket 4.
  const auto bucket = [&](int64_t i) {
    const int32_t g = ids[i];
    const auto ok = static_cast<uint32_t>(static_cast<uint64_t>(g) < static_cast<uint64_t>(groups));
    return ok ? static_cast<uint32_t>(g) : null_bucket + static_cast<uint32_t>(g != -1);
  };
  // `next_` holds the counts at first, then the start of each bucket, and at last the place each
  // bucket writes to next.
  next_.assign(static_cast<size_t>(groups) + 2, 0);
  if (groups <= 4096) {
    // Four counts per bucket, so that a run of one group's rows does not wait on one count.
    const size_t width = static_cast<size_t>(groups) + 2;
    counts_.assign(4 * width, 0);
    uint32_t* counts = counts_.data();
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
      ++counts[bucket(i)];
      ++counts[width + bucket(i + 1)];
      ++counts[2 * width + bucket(i + 2)];
      ++counts[3 * width + bucket(i + 3)];
    }
    for (; i < n; ++i) ++counts[bucket(i)];
    for (size_t b = 0; b < width; ++b) {
      next_[b] = int64_t{counts[b]} + counts[width + b] + counts[2 * width + b] + counts[3 * width + b];
    }
  } else {
    for (int64_t i = 0; i < n; ++i) ++next_[bucket(i)];
  }
  // The rows of none all write to one place past the others', which never moves on. The
  // values are sorted in a stretch of scratch that stays in cache, then streamed to their place.
  int64_t at = 0;
  // Counts become starts. With 3 groups, counts 2, 1, 0, then 1 null and 3 rows of none, give
  // starts 0, 2, 3, 3, 4: the null group's value goes to place 3 and the rows of none all write to
  // place 4.
  for (size_t b = 0; b < next_.size(); ++b) {
    const int64_t count = next_[b];
    next_[b] = at;
    at += count;
  }
  std::vector<int64_t>& next = next_;
  const int64_t trash = static_cast<int64_t>(null_bucket) + 1;
  staging_.resize(static_cast<size_t>(n));
  double* out = staging_.data();
  // The starts are copied because the placing moves `next` on, and a segment needs both ends.
  std::vector<int64_t> starts(next.begin(), next.end());
  // Every row writes its value at its group's next place, which moves on only for a valid,
  // non-NaN value of a group: no branch per row.
  int64_t row = 0;
  for (const Piece& piece : pieces) {
    const arrow::ArrayData& data = *piece.data;
    const double* v = data.GetValues<double>(1) + piece.begin;
    const uint8_t* validity = data.buffers[0] != nullptr && data.null_count != 0 ? data.buffers[0]->data() : nullptr;
    const auto piece_bucket = [&](int64_t i) { return bucket(row + i); };
    if (validity == nullptr) {
      for (int64_t i = 0; i < piece.n; ++i) {
        const double x = v[i];
        const uint32_t b = piece_bucket(i);
        int64_t& place = next[b];
        // The store comes before the test of the value and stays within the bucket: its rows were
        // counted, so before its last row at most count - 1 steps were made. A NaN is overwritten
        // by the bucket's next row, or is left past the segment's end where no one reads it.
        out[place] = x;
        // `x == x` is false for NaN alone, so the place moves by 0 or 1 without a jump that the
        // processor would have to predict.
        place += static_cast<int64_t>(x == x) & static_cast<int64_t>(b != trash);
      }
    } else {
      for (int64_t i = 0; i < piece.n; ++i) {
        const double x = v[i];
        const uint32_t b = piece_bucket(i);
        int64_t& place = next[b];
        out[place] = x;
        place += static_cast<int64_t>(x == x) & static_cast<int64_t>(b != trash) &
                 static_cast<int64_t>(bit_util::GetBit(validity, data.offset + piece.begin + i));
      }
    }
    row += piece.n;
  }
  // Runs up to and including the null bucket but leaves out the rows of none. The null group is
  // noted as -1, because its final number depends on the count of groups given to Finish. Ranges
  // include `used_`, so they count from the start of the buffer and not of the stretch.
  for (int64_t b = 0; b <= groups; ++b) {
    if (next[static_cast<size_t>(b)] > starts[static_cast<size_t>(b)]) {
      segments_.push_back(
          {b == groups ? -1 : b, {used_ + starts[static_cast<size_t>(b)], used_ + next[static_cast<size_t>(b)]}});
    }
  }
  // All n places are copied, the gaps left by skipped rows too, and `used_` moves by n as well. A
  // stretch thus begins at the place of its first row, whatever number of values was dropped
  // before it.
  StreamCopy(out, n, reinterpret_cast<double*>(values_->mutable_data()) + used_);
  used_ += n;
  return arrow::Status::OK();
}

// Once a value has failed, `&&` keeps later chunks from being read at all.
void RunsBuilder::AddChecked(const arrow::ArrayData& data, int64_t begin, int64_t n) {
  // (A row of no group may hold any value: the test is of every valid row alike.)
  if (check_limit_) whole_ = whole_ && ValuesWholeWithin(data, begin, n, *check_limit_);
}

// The check is looked at first, then the summaries, and only then the values. For values, the
// segments noted stretch by stretch are brought into group order by a second stable counting sort,
// so each group's ranges stay in row order.
arrow::Result<GroupRuns> RunsBuilder::Finish(int64_t groups) {
  GroupRuns runs;
  if (check_limit_) {
    runs.checked = true;
    runs.whole = whole_;
    return runs;
  }
  if (steps_) {
    ARROW_ASSIGN_OR_RAISE(auto steps, steps_->Finish(groups));
    steps_.reset();
    runs.steps = std::make_shared<const GroupSumSteps>(std::move(steps));
    return runs;
  }
  runs.firsts.assign(static_cast<size_t>(groups) + 1, 0);
  for (auto& [g, range] : segments_) {
    // Written back into `segments_`, since the placing loop below uses the same number as an
    // index. With 0 groups the null group becomes -1 again and is refused.
    if (g < 0) g = groups - 1;
    if (g < 0 || g >= groups) return arrow::Status::Invalid("group-by: float runs of a group that is not");
    ++runs.firsts[static_cast<size_t>(g) + 1];
  }
  // Segments of groups 0, 2, 0 over 3 groups give firsts 0, 2, 2, 3: group 0 has segments 0 and 1,
  // group 1 none, group 2 segment 2.
  for (size_t g = 1; g < runs.firsts.size(); ++g) runs.firsts[g] += runs.firsts[g - 1];
  runs.segments.resize(segments_.size());
  std::vector<int64_t> next(runs.firsts.begin(), runs.firsts.end() - 1);
  for (const auto& [g, range] : segments_) runs.segments[static_cast<size_t>(next[static_cast<size_t>(g)]++)] = range;
  segments_.clear();
  runs.values = std::move(values_);
  return runs;
}

// Brings the ids, of either width, to the builder's int32 form one stretch at a time, and cuts the
// same rows out of the chunks as pieces.
arrow::Result<GroupRuns> RunsByGroup(const arrow::ChunkedArray& values, const TargetGrouper& grouper, bool dropna,
                                     std::shared_ptr<arrow::Buffer> buffer, int64_t offset) {
  const int64_t rows = values.length();
  const int64_t groups = grouper.num_groups;
  // A missing id array is given type NA, so the type test below fails before `grouper.ids->length`
  // is read. The bound on `groups` lets every kept id fit an int32.
  const auto id_type = grouper.ids == nullptr ? arrow::Type::NA : grouper.ids->type->id();
  if (values.type()->id() != arrow::Type::DOUBLE || (id_type != arrow::Type::INT32 && id_type != arrow::Type::INT64) ||
      grouper.ids->length < rows || groups < 0 || groups >= INT32_MAX) {
    return arrow::Status::Invalid("group-by: float runs need double values and a group id per row");
  }
  // The null group is the grouper's last; the ids as the builder reads them: -1 the null
  // group, -2 none.
  const int64_t named = grouper.has_null && !dropna ? groups - 1 : groups;
  if (named < 0) return arrow::Status::Invalid("group-by: rows without a group");
  const int32_t null_id = dropna ? -2 : -1;
  RunsBuilder builder;
  if (buffer == nullptr) {
    builder.ReserveSteps();
  } else {
    ARROW_RETURN_NOT_OK(builder.Reserve(std::move(buffer), offset, rows));
  }
  // A stretch of rows at a time, so that its ids stay in cache too.
  const int64_t stretch = RunStretchRows(named);
  std::vector<int32_t> ids(static_cast<size_t>(std::min(rows, stretch)));
  std::vector<RunsBuilder::Piece> pieces;
  bool in_range = true;
  const auto convert = [&](const auto* from, int64_t begin, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      const auto g = from[begin + i];
      // A bad id is only remembered here and reported after the loop. Until then it does no harm,
      // as the next line turns any id outside [0, named) into -1 or `null_id`, never into an
      // index.
      in_range &= (g >= -1) & (g < groups);
      ids[static_cast<size_t>(i)] = g < 0 ? null_id : g >= named ? -1 : static_cast<int32_t>(g);
    }
  };
  int64_t chunk_begin = 0;
  int chunk = 0;
  for (int64_t begin = 0; begin < rows; begin += stretch) {
    const int64_t n = std::min(stretch, rows - begin);
    if (id_type == arrow::Type::INT64) {
      convert(grouper.ids->GetValues<int64_t>(1), begin, n);
    } else {
      convert(grouper.ids->GetValues<int32_t>(1), begin, n);
    }
    // The stretch's rows in the pieces of the chunks they span.
    pieces.clear();
    // `chunk` and `chunk_begin` carry over from stretch to stretch, and the inner loop passes
    // empty chunks as well as finished ones. With chunks of 3, 0 and 5 rows and a stretch of 6,
    // the pieces are chunk 0 rows 0 to 2 and chunk 2 rows 0 to 2; the next stretch goes on at row
    // 3 of chunk 2.
    for (int64_t at = begin; at < begin + n;) {
      while (chunk_begin + values.chunk(chunk)->length() <= at) chunk_begin += values.chunk(chunk++)->length();
      const auto& data = values.chunk(chunk)->data();
      const int64_t take = std::min(begin + n, chunk_begin + data->length) - at;
      pieces.push_back({data.get(), at - chunk_begin, take});
      at += take;
    }
    ARROW_RETURN_NOT_OK(builder.Add(pieces, ids.data(), named));
  }
  if (!in_range) return arrow::Status::Invalid("group-by: a group id lies outside the ", groups, " groups");
  // Finished over `groups`, not `named`: the segments noted as -1 thereby land in the last group.
  return builder.Finish(groups);
}

namespace {

struct Run {
  const double* begin;
  const double* end;
};

// A group's running count, mean and sum of squared deviations in pandas' steps.
struct MomentChain {
  double count = 0;
  double mean = 0;
  double m2 = 0;
  ARROW_FORCE_INLINE void Add(double x) {
    // The count goes up before the step, so WelfordStep is given a count that includes x.
    count += 1;
    WelfordStep(x, count, mean, m2);
  }
};

// pandas' steps over the runs of each of K groups at once: one group's steps form a chain of
// dependent operations, which the others' fill. At most kMaxLanes.
constexpr int kMaxLanes = 8;

// A group's runs [run, last) and its place in the current one.
template <typename Chain>
struct Lane {
  // The next run to enter, not the one being read: Advance moves it on as soon as it has loaded a
  // run's ends.
  const Run* run = nullptr;
  const Run* last = nullptr;
  const double* at = nullptr;
  const double* end = nullptr;
  Chain chain;

  // False before the first Advance, when both pointers are null, and it stays so for a lane
  // without runs.
  bool Live() const { return at != end; }
  // On `n` values, and past the runs then done.
  void Advance(int64_t n) {
    at += n;
    while (at == end && run != last) {
      at = run->begin;
      end = run->end;
      ++run;
    }
  }
};

// Each round steps all lanes by the shortest rest among the current runs, so no lane needs an end
// test inside the hot loop. With rests of 100, 40 and 3, three rounds take one value each; if the
// third lane is then done, the next round takes 37 from the other two.
template <int K, typename Chain>
void StepLanes(Lane<Chain>* lanes) {
  // Enters each lane's first run; without it no lane would be live and the loop would end at once.
  for (int k = 0; k < K; ++k) lanes[k].Advance(0);
  // The lanes done step on 0 in a scratch chain, one value read again and again.
  const double zero = 0;
  for (;;) {
    int64_t n = INT64_MAX;
    for (int k = 0; k < K; ++k) {
      if (lanes[k].Live()) n = std::min<int64_t>(n, lanes[k].end - lanes[k].at);
    }
    // No live lane lowered n, so every run has been read.
    if (n == INT64_MAX) return;
    if (n < 8) {
      // Short runs: one value of every lane that has one, then on.
      for (int k = 0; k < K; ++k) {
        Lane<Chain>& lane = lanes[k];
        if (!lane.Live()) continue;
        lane.chain.Add(*lane.at);
        lane.Advance(1);
      }
      continue;
    }
    const double* at[K];
    int64_t stride[K];
    // Chains are stepped in local copies. Those of finished lanes take needless steps on `zero`
    // and are dropped below, so the results kept in `lanes` are not touched by them.
    Chain chains[K];
    for (int k = 0; k < K; ++k) {
      at[k] = lanes[k].Live() ? lanes[k].at : &zero;
      stride[k] = lanes[k].Live() ? 1 : 0;
      chains[k] = lanes[k].chain;
    }
    for (int64_t i = 0; i < n; ++i) {
#pragma GCC unroll 8
      for (int k = 0; k < K; ++k) chains[k].Add(at[k][i * stride[k]]);
    }
    for (int k = 0; k < K; ++k) {
      // Live() answers as it did when the copies were made, since no lane has moved since. Only
      // live lanes take their copy back.
      if (!lanes[k].Live()) continue;
      lanes[k].chain = chains[k];
      lanes[k].Advance(n);
    }
  }
}

// Per slice, the merged group of each of its groups of runs (of column `column`).
arrow::Result<std::vector<std::vector<int64_t>>> GlobalGroups(const std::vector<std::vector<GroupRuns>>& slice_runs,
                                                              size_t column, const std::vector<TargetGrouper>& to_global,
                                                              int64_t num_groups) {
  // All ids are checked here, once, so that the callers can index by merged group without further
  // tests.
  if (slice_runs.size() != to_global.size()) return arrow::Status::Invalid("group-by: runs and maps of other slices");
  std::vector<std::vector<int64_t>> globals(slice_runs.size());
  for (size_t s = 0; s < slice_runs.size(); ++s) {
    if (column >= slice_runs[s].size()) return arrow::Status::Invalid("group-by: a slice without runs");
    const GroupRuns& runs = slice_runs[s][column];
    // Either form carries `firsts` with one entry more than it has groups. Runs that hold only a
    // check have none, so `locals` is -1 and they are refused below.
    const auto& firsts = runs.steps != nullptr ? runs.steps->firsts : runs.firsts;
    const auto locals = static_cast<int64_t>(firsts.size()) - 1;
    const arrow::ArrayData& map = *to_global[s].ids;
    if (!runs.Any() || locals < 0 || map.length < locals) {
      return arrow::Status::Invalid("group-by: a slice's runs lack their groups");
    }
    auto& global = globals[s];
    global.resize(static_cast<size_t>(locals));
    for (int64_t l = 0; l < locals; ++l) {
      const int64_t g = map.type->id() == arrow::Type::INT64 ? map.GetValues<int64_t>(1)[l]
                                                            : int64_t{map.GetValues<int32_t>(1)[l]};
      if (g < 0 || g >= num_groups) return arrow::Status::Invalid("group-by: a merged group id out of range");
      global[static_cast<size_t>(l)] = g;
    }
  }
  return globals;
}

// Per merged group g of `num_groups`, out(g, chain): pandas' steps from the start over the runs
// of column `column` of its slices in slice order.
template <typename Chain, typename Out>
arrow::Status StepRunsInSliceOrder(const std::vector<std::vector<GroupRuns>>& slice_runs, size_t column,
                                   const std::vector<TargetGrouper>& to_global, int64_t num_groups, bool parallel,
                                   Out&& out) {
  // Per merged group, its slices' runs in slice order: counted, then placed.
  std::vector<int64_t> starts(static_cast<size_t>(num_groups) + 1, 0);
  // Two slices of two groups with one run each, mapped to merged groups 0, 1 and 1, 2, make
  // `starts` 0, 1, 3, 4. Merged group 1 then owns runs 1 and 2, slice 0's before slice 1's.
  ARROW_ASSIGN_OR_RAISE(const auto globals, GlobalGroups(slice_runs, column, to_global, num_groups));
  for (size_t s = 0; s < slice_runs.size(); ++s) {
    const GroupRuns& runs = slice_runs[s][column];
    if (runs.values == nullptr) return arrow::Status::Invalid("group-by: a slice's runs lack their values");
    for (size_t l = 0; l < globals[s].size(); ++l) {
      starts[static_cast<size_t>(globals[s][l]) + 1] += runs.firsts[l + 1] - runs.firsts[l];
    }
  }
  for (size_t g = 1; g < starts.size(); ++g) starts[g] += starts[g - 1];
  std::vector<Run> runs(static_cast<size_t>(starts.back()));
  {
    std::vector<int64_t> next(starts.begin(), starts.end() - 1);
    // Slices are the outer loop, which is what puts each group's runs in slice order; turning the
    // loops round would change the order of the steps and so the bits of the result.
    for (size_t s = 0; s < slice_runs.size(); ++s) {
      const GroupRuns& slice = slice_runs[s][column];
      // Segments count from the buffer's first double, the slice's offset included, so nothing is
      // added to `values` here.
      const auto* values = reinterpret_cast<const double*>(slice.values->data());
      for (size_t l = 0; l + 1 < slice.firsts.size(); ++l) {
        int64_t& at = next[static_cast<size_t>(globals[s][l])];
        for (int64_t k = slice.firsts[l]; k < slice.firsts[l + 1]; ++k) {
          const auto& [begin, end] = slice.segments[static_cast<size_t>(k)];
          runs[static_cast<size_t>(at++)] = {values + begin, values + end};
        }
      }
    }
  }
  // Groups in batches of K lanes, taken from a shared counter: K as many as the groups give
  // every pool thread.
  const int threads = std::max(arrow::GetCpuThreadPoolCapacity(), 1);
  // Doubles while every thread can still have a full batch. With 8 threads, 40 groups give 4 lanes
  // and 10 batches; 100 groups give 8 lanes and 13 batches, the last with 4 groups.
  int lanes = 1;
  while (lanes < kMaxLanes && 2 * lanes * static_cast<int64_t>(threads) <= num_groups) lanes *= 2;
  const auto batches = static_cast<int>((num_groups + lanes - 1) / lanes);
  return ExecuteChunkParallel(parallel, batches, threads, [&](int b) -> arrow::Status {
    const int64_t first = int64_t{b} * lanes;
    std::array<Lane<Chain>, kMaxLanes> batch;
    // Lanes past the last group keep their null pointers, are never live, and have no result
    // handed out.
    for (int k = 0; k < lanes && first + k < num_groups; ++k) {
      batch[static_cast<size_t>(k)].run = runs.data() + starts[static_cast<size_t>(first + k)];
      batch[static_cast<size_t>(k)].last = runs.data() + starts[static_cast<size_t>(first + k) + 1];
    }
    // K must be a constant for the lane loops to unroll; `lanes` only takes the values 1, 2, 4 and
    // 8.
    switch (lanes) {
      case 1: StepLanes<1>(batch.data()); break;
      case 2: StepLanes<2>(batch.data()); break;
      case 4: StepLanes<4>(batch.data()); break;
      default: StepLanes<8>(batch.data()); break;
    }
    // Called from pool threads, but a group belongs to one batch only, so an `out` that writes
    // just the slot of its group needs no lock. A group without runs hands over its chain as
    // constructed.
    for (int k = 0; k < lanes && first + k < num_groups; ++k) out(first + k, batch[static_cast<size_t>(k)].chain);
    return arrow::Status::OK();
  });
}

}  // namespace

arrow::Status SumRunsInSliceOrder(const std::vector<std::vector<GroupRuns>>& slice_runs, size_t column,
                                  const std::vector<TargetGrouper>& to_global, int64_t num_groups, bool parallel,
                                  double* sums) {
  return StepRunsInSliceOrder<SumStepState>(slice_runs, column, to_global, num_groups, parallel,
                                        [sums](int64_t g, const SumStepState& chain) { sums[g] = chain.sum; });
}

arrow::Status SumStepsInSliceOrder(const std::vector<std::vector<GroupRuns>>& slice_runs, size_t column,
                                   const std::vector<TargetGrouper>& to_global, int64_t num_groups, bool parallel,
                                   double* sums, bool* proven) {
  // Per merged group, its slices' (slice, group) in slice order: counted, then placed.
  ARROW_ASSIGN_OR_RAISE(const auto globals, GlobalGroups(slice_runs, column, to_global, num_groups));
  std::vector<int64_t> starts(static_cast<size_t>(num_groups) + 1, 0);
  for (size_t s = 0; s < slice_runs.size(); ++s) {
    const GroupSumSteps* steps = slice_runs[s][column].steps.get();
    // The joins below index these arrays by local group without a test, so their sizes must agree
    // here.
    if (steps == nullptr || steps->firsts.size() != globals[s].size() + 1 ||
        steps->from_zero.size() != globals[s].size() || steps->proven.size() != globals[s].size()) {
      return arrow::Status::Invalid("group-by: a slice's step summaries lack their groups");
    }
    for (const int64_t g : globals[s]) ++starts[static_cast<size_t>(g) + 1];
  }
  for (size_t g = 1; g < starts.size(); ++g) starts[g] += starts[g - 1];
  std::vector<std::pair<const GroupSumSteps*, int64_t>> entries(static_cast<size_t>(starts.back()));
  {
    std::vector<int64_t> next(starts.begin(), starts.end() - 1);
    for (size_t s = 0; s < slice_runs.size(); ++s) {
      const GroupSumSteps* steps = slice_runs[s][column].steps.get();
      for (size_t l = 0; l < globals[s].size(); ++l) {
        entries[static_cast<size_t>(next[static_cast<size_t>(globals[s][l])]++)] = {steps, static_cast<int64_t>(l)};
      }
    }
  }
  // Groups in batches from a shared counter, a few per pool thread.
  const int threads = std::max(arrow::GetCpuThreadPoolCapacity(), 1);
  // With 8 threads and 1000 groups a batch is 31 groups, which makes 33 batches. Below 32 groups
  // the quotient is 0, so the batch is held at 1.
  const int64_t batch = std::max<int64_t>(1, num_groups / (4 * int64_t{threads}));
  const auto batches = static_cast<int>((num_groups + batch - 1) / batch);
  std::atomic<bool> all{true};
  ARROW_RETURN_NOT_OK(ExecuteChunkParallel(parallel, batches, threads, [&](int b) -> arrow::Status {
    for (int64_t g = int64_t{b} * batch; g < std::min(num_groups, (int64_t{b} + 1) * batch); ++g) {
      SumStepState state;
      bool first = true;
      for (int64_t e = starts[static_cast<size_t>(g)]; e < starts[static_cast<size_t>(g) + 1]; ++e) {
        const auto& [steps, l] = entries[static_cast<size_t>(e)];
        if (first) {
          // The group's first slice: its steps from 0.
          state = steps->from_zero[static_cast<size_t>(l)];
          first = false;
        } else if (!JoinSumSteps(*steps, l, &state)) {
          // A join that fails is no error: the batch stops with OK, leaving its remaining sums
          // unwritten, and the caller learns of it from `proven`. Relaxed order is enough, as the
          // flag guards no other data.
          all.store(false, std::memory_order_relaxed);
          return arrow::Status::OK();
        }
      }
      sums[g] = state.sum;
    }
    return arrow::Status::OK();
  }));
  *proven = all.load();
  return arrow::Status::OK();
}

arrow::Status MomentsOfRunsInSliceOrder(const std::vector<std::vector<GroupRuns>>& slice_runs, size_t column,
                                        const std::vector<TargetGrouper>& to_global, int64_t num_groups,
                                        bool parallel, GroupMoments* moments) {
  // Sized before the parallel steps, since the threads write to their groups' slots by index and a
  // resize among them would move the storage.
  moments->counts.resize(static_cast<size_t>(num_groups));
  moments->means.resize(static_cast<size_t>(num_groups));
  moments->m2.resize(static_cast<size_t>(num_groups));
  return StepRunsInSliceOrder<MomentChain>(slice_runs, column, to_global, num_groups, parallel,
                                           [moments](int64_t g, const MomentChain& chain) {
                                             const auto at = static_cast<size_t>(g);
                                             moments->counts[at] = static_cast<int64_t>(chain.count);
                                             moments->means[at] = chain.mean;
                                             moments->m2[at] = chain.m2;
                                           });
}

}  // namespace zuna::internal::groupby_detail
