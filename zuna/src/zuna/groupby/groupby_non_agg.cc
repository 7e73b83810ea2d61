/*
 * Answers group-by requests that give a result per row: head and tail (as rows or as a boolean
 * mask), rank and shift. It also computes one correlation per group and joins values onto another
 * table's keys. Head and tail either list each group's row numbers and mark the wanted ones, or
 * number every row's group and walk the rows with counters; correlation builds on the lists, shift
 * on the numbering. Rank sorts all rows by keys and value, derives ranks from the group sizes in
 * that order, then sorts back. Row numbers refer to the whole column, so chunk layouts may change
 * between steps.
 */
#include "zuna/src/zuna/groupby/groupby_non_agg.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/sort/argsplit.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/concatenate.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/groupby/groupby.h"
#include "zuna/src/zuna/groupby/groupby_grouper.h"
#include "zuna/src/zuna/join/join.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/column/nan_to_null.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/column/rechunk.h"
#include "zuna/src/zuna/rows/filter.h"
#include "zuna/src/zuna/rows/repeat.h"
#include "zuna/src/zuna/rows/row_nullity.h"
#include "zuna/src/zuna/column/slice.h"
#include "zuna/src/zuna/sort/sort.h"
#include "zuna/src/zuna/rows/take.h"
#include "zuna/src/zuna/common/repeated_columns.h"

namespace zuna {

using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// Joins `values` onto the rows of `left_keys` by key equality and returns the value columns alone.
// Being a left outer join, it gives null values to a left row without a match, and repeats a left
// row for every right row that carries the same key, so the result is as long as `left_keys` only
// when the right keys are unique.
arrow::Result<Columns> AlignArrays(const Columns& left_keys, const Columns& right_keys, const Columns& values) {
  JoinOptions options;
  options.row_order = 3;  // LeftFirst
  options.disable_bloom_filter = true;
  std::vector<uint32_t> left_positions;
  std::vector<uint32_t> right_positions;
  for (uint32_t i = 0; i < left_keys.size(); ++i) left_positions.push_back(i);
  // The right table is laid out as keys then values, so its join keys sit at positions 0 up to the
  // number of right keys.
  for (uint32_t i = 0; i < right_keys.size(); ++i) right_positions.push_back(i);
  Columns right = right_keys;
  right.insert(right.end(), values.begin(), values.end());
  ARROW_ASSIGN_OR_RAISE(auto joined, Join(left_keys, right, left_positions, right_positions,
                                          arrow::acero::JoinType::LEFT_OUTER, &options));
  // The joined columns are taken as left keys, right keys, values. With two keys on each side the
  // first value column is number 4, and everything before it is cut off.
  const auto first_value = static_cast<std::ptrdiff_t>(left_keys.size() + right_keys.size());
  return Columns(joined.begin() + first_value, joined.end());
}

namespace {

namespace cp = arrow::compute;

constexpr const char* kNoKeys = "GroupBy keys must not be empty!";

// At least 1, because CastToF64Array divides by it and ListGroupRows asks for that many chunks.
int PoolCapacity() { return std::max(arrow::GetCpuThreadPoolCapacity(), 1); }

// The groups of `keys` (cut into one chunk per pool thread at least) followed by the list of
// every group's row numbers, ascending.
arrow::Result<Columns> ListGroupRows(const Columns& keys, bool dropna, bool sort, GroupByAggregateOptions::Algo algo) {
  ARROW_ASSIGN_OR_RAISE(auto rechunked, internal::RechunkChunkedArraysConsistently(keys, PoolCapacity(), false, false));
  // The numbers start at 0 and take their chunk layout from the rechunked keys. Starting at 0 lets
  // callers use them directly as bit positions in a mask and as indices into a whole column.
  ARROW_ASSIGN_OR_RAISE(auto rows, MakeChunkedArrayIota(rechunked[0], 0, true));
  GroupByAggregateOptions options;
  options.dropna = dropna;
  options.sort = sort;
  options.algo = algo;
  // The list column comes after the key columns, which is why callers read it at index
  // keys.size().
  return GroupByAggregate({rows}, rechunked, {{"hash_list", nullptr, arrow::FieldRef(0), ""}}, &options);
}

// A boolean column of `length` rows in one chunk over `bits` (no validity bitmap).
std::shared_ptr<arrow::ChunkedArray> MaskColumn(std::shared_ptr<arrow::Buffer> bits, int64_t length) {
  return std::make_shared<arrow::ChunkedArray>(std::make_shared<arrow::BooleanArray>(length, std::move(bits)));
}

// Every group's size, every row's group and, when `dropna` applies to some null key, which
// groups hold a null key: the grouper group-by's answer for a walk over the rows.
struct RowGroups {
  std::vector<int64_t> sizes;
  std::shared_ptr<arrow::UInt32Array> ids;
  std::vector<uint8_t> null_key;  // empty, or one flag per group
  // An empty `null_key` means that no group is dropped, so callers need not know whether `dropna`
  // was set or whether a null key was found.
  bool dropped(uint32_t g) const { return !null_key.empty() && null_key[g] != 0; }
};

// Runs the grouper with a plain row count as its one aggregate, keeps the counts as group sizes
// and joins the id arrays into one array in row order. `target` only supplies the column that is
// counted; its length must equal that of the keys. `caller` serves the log lines alone.
arrow::Result<RowGroups> GroupRowsByGrouper(const Columns& given_keys,
                                            const std::shared_ptr<arrow::ChunkedArray>& target, bool dropna,
                                            bool use_threads, const char* caller) {
  // Float keys as pandas groups them and the grouper does not: NaN is missing, -0.0 is 0.0.
  Columns keys;
  for (const auto& key : given_keys) {
    ARROW_ASSIGN_OR_RAISE(auto by_value, KeyOfValues(key));
    keys.push_back(std::move(by_value));
  }
  // Tested on the normalised keys, so a NaN key counts as a null here. Without `dropna`, or
  // without a null in any key, the flags are not needed and the grouper is not asked for the key
  // values at all.
  const bool null_keys =
      dropna && std::any_of(keys.begin(), keys.end(), [](const auto& key) { return key->null_count() > 0; });
  std::vector<arrow::Datum> key_datums(keys.begin(), keys.end());
  // ALL counts null rows too, so the count is the group's number of rows even where `target` holds
  // nulls.
  const std::vector<cp::Aggregate> count = {
      {"hash_count", std::make_shared<cp::CountOptions>(cp::CountOptions::ALL), arrow::FieldRef(0), ""}};
  ZUNA_LOG(4) << caller << ": GroupBySizeAndGroupID: \n";
  ARROW_ASSIGN_OR_RAISE(auto grouped, internal::ComputeGroupByAggregateAndGroupId(
                                          {target}, key_datums, count, use_threads, null_keys, nullptr));
  ARROW_ASSIGN_OR_RAISE(auto batch, arrow::RecordBatch::FromStructArray(grouped.first.make_array()));
  RowGroups groups;
  const auto& sizes = static_cast<const arrow::Int64Array&>(*batch->column(0));
  groups.sizes.assign(sizes.raw_values(), sizes.raw_values() + sizes.length());
  if (null_keys) {
    ZUNA_LOG(4) << caller << ": check_nulls: \n";
    Columns group_keys;
    // Column 0 holds the counts; the key values follow it in the struct, so they start at column
    // 1.
    for (int k = 1; k < batch->num_columns(); ++k) {
      group_keys.push_back(std::make_shared<arrow::ChunkedArray>(batch->column(k)));
    }
    cp::ExecContext ctx(arrow::default_memory_pool());
    ctx.set_use_threads(use_threads);
    // One null among several keys is enough to drop a group: with keys (1, null) the "any" flag is
    // set, just as with (null, null).
    ARROW_ASSIGN_OR_RAISE(auto any_null, HorizontalNullityAggregator(group_keys, "any", &ctx));
    groups.null_key.reserve(groups.sizes.size());
    for (const auto& chunk : any_null->chunks()) {
      const auto& flags = static_cast<const arrow::BooleanArray&>(*chunk);
      for (int64_t g = 0; g < flags.length(); ++g) groups.null_key.push_back(flags.Value(g) ? 1 : 0);
    }
  }
  std::shared_ptr<arrow::Array> ids;
  // Id arrays exist only for non-empty batches, so input without rows gives none, and Arrow's
  // Concatenate refuses an empty list of arrays.
  if (grouped.second.empty()) {
    ARROW_ASSIGN_OR_RAISE(ids, arrow::MakeEmptyArray(arrow::uint32()));
  } else {
    ARROW_ASSIGN_OR_RAISE(ids, arrow::Concatenate(grouped.second));
  }
  groups.ids = std::static_pointer_cast<arrow::UInt32Array>(ids);
  // The walks index per-group arrays by these ids.
  const auto num_groups = static_cast<int64_t>(groups.sizes.size());
  // The ids must be one per row and free of nulls, since callers read the raw values without
  // looking at validity. An id must also be below the group count: with three groups, 2 is the
  // highest accepted.
  if (ids->length() != target->length() || ids->null_count() != 0 ||
      (!groups.null_key.empty() && static_cast<int64_t>(groups.null_key.size()) != num_groups) ||
      std::any_of(groups.ids->raw_values(), groups.ids->raw_values() + ids->length(),
                  [num_groups](uint32_t g) { return static_cast<int64_t>(g) >= num_groups; })) {
    return arrow::Status::Invalid("grouper group-by gave inconsistent group ids");
  }
  return groups;
}

// Split path: per list of a group's row numbers (ascending), the first or last n of them.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> calculate_filter_mask(
    const std::shared_ptr<arrow::ChunkedArray>& lists, int64_t n, int64_t length, bool head) {
  // The types are checked before any work because the tasks below cast the chunks without a check
  // of their own.
  for (const auto& chunk : lists->chunks()) {
    if (chunk->type_id() != arrow::Type::LIST ||
        static_cast<const arrow::ListType&>(*chunk->type()).value_type()->id() != arrow::Type::INT64) {
      return arrow::Status::Invalid("hash_list of row numbers must be list<int64>, got ", chunk->type()->ToString());
    }
  }
  // -INT64_MIN does not exist; any group is smaller than INT64_MAX anyway.
  const int64_t m = n == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -n;
  // Each list chunk fills its own vector, so the tasks share no output. The bits are set
  // afterwards on one thread, because rows from different groups can fall into the same bitmap
  // byte and setting a bit rewrites the whole byte.
  std::vector<std::vector<int64_t>> picked(static_cast<size_t>(lists->num_chunks()));
  ARROW_RETURN_NOT_OK(internal::ParallelFor(lists->num_chunks(), [&](int c) -> arrow::Status {
    const auto& list = static_cast<const arrow::ListArray&>(*lists->chunk(c));
    const int64_t* rows = static_cast<const arrow::Int64Array&>(*list.values()).raw_values();
    auto& out = picked[static_cast<size_t>(c)];
    // Measured from the first offset, since the offsets of a sliced list array need not begin at
    // 0.
    const int64_t held = list.length() == 0 ? 0 : list.value_offset(list.length()) - list.value_offset(0);
    int64_t most = held;
    // With a positive n no list contributes more than n rows, so lists times n is a tighter bound
    // than all the held rows. Comparing with held / n first keeps the product within `held` and so
    // free of overflow: 2 lists holding 10 rows with n = 3 pass (2 <= 3) and reserve 6.
    if (n > 0 && list.length() <= held / n) most = list.length() * n;
    out.reserve(static_cast<size_t>(most));
    for (int64_t j = 0; j < list.length(); ++j) {
      // A positive n keeps up to n rows from one end, a negative n keeps all but m = -n rows. For
      // a group of five rows, head with n = 2 takes the first two and tail the last two; with n =
      // -2, head takes the first three and tail the last three. A group of at most m rows then
      // gives nothing.
      const int64_t s = list.value_offset(j), e = list.value_offset(j + 1), size = e - s;
      int64_t from = s, to = e;
      if (n > 0) {
        if (size > n) {
          from = head ? s : e - n;
          to = head ? s + n : e;
        }
      } else if (size <= m) {
        continue;
      } else {
        from = head ? s : s + m;
        to = head ? e - m : e;
      }
      out.insert(out.end(), rows + from, rows + to);
    }
    return arrow::Status::OK();
  }));
  // All bits start clear, so a row that is in no list, such as one whose key was left out of the
  // grouping, stays false.
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits, arrow::AllocateEmptyBitmap(length));
  uint8_t* data = bits->mutable_data();
  for (const auto& rows : picked) {
    for (int64_t r : rows) {
      // Checked before the write, because SetBit does no bounds check and a bad number would write
      // outside the bitmap.
      if (r < 0 || r >= length) return arrow::Status::Invalid("hash_list gave row number ", r, " out of range");
      arrow::bit_util::SetBit(data, r);
    }
  }
  return MaskColumn(std::move(bits), length);
}

// The group order is irrelevant to a mask, which is indexed by row number, so the grouping runs
// with sort off.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> SplitHeadOrTailMask(const Columns& keys, int64_t n, bool dropna,
                                                                        bool head) {
  ARROW_ASSIGN_OR_RAISE(auto grouped, ListGroupRows(keys, dropna, false, GroupByAggregateOptions::SplitAndArrow));
  return calculate_filter_mask(grouped[keys.size()], n, keys[0]->length(), head);
}

// Walks the rows once and counts how many of each group have passed. Head walks forwards and tail
// backwards, so in both cases the first rows met are the ones to keep.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GrouperHeadOrTailMask(const Columns& keys, int64_t n,
                                                                          bool dropna, bool use_threads, bool head) {
  ARROW_ASSIGN_OR_RAISE(auto rechunked, internal::RechunkChunkedArraysConsistently(keys, 0, false, false));
  ARROW_ASSIGN_OR_RAISE(RowGroups groups, GroupRowsByGrouper(rechunked, rechunked[0], dropna, use_threads, "GroupByHeadOrTailMask"));
  ZUNA_LOG(4) << "GroupByHeadOrTailMask: CalculateFilterIndex: \n";
  const int64_t length = groups.ids->length();
  std::vector<int64_t> limit(groups.sizes.size(), n);
  // size + n for negative n: at least INT64_MIN, no overflow.
  if (n < 0) {
    // A negative n turns into a limit per group: a group of 5 with n = -2 may give 3 rows. A group
    // of 1 gets -1, which a count starting at 0 is never below, so it gives none.
    for (size_t g = 0; g < limit.size(); ++g) limit[g] = groups.sizes[g] + n;
  }
  std::vector<int64_t> taken(groups.sizes.size(), 0);
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits, arrow::AllocateEmptyBitmap(length));
  uint8_t* data = bits->mutable_data();
  const uint32_t* ids = groups.ids->raw_values();
  for (int64_t i = 0; i < length; ++i) {
    const int64_t r = head ? i : length - 1 - i;
    const uint32_t g = ids[r];
    if (!groups.dropped(g) && taken[g] < limit[g]) arrow::bit_util::SetBit(data, r);
    // Counted for rows past the limit and for dropped groups as well, which does no harm: the
    // count only grows, so a group that has reached its limit stays closed.
    ++taken[g];
  }
  return MaskColumn(std::move(bits), length);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByHeadOrTailMask(const Columns& keys, int64_t n,
                                                                          bool dropna, bool use_threads, bool head) {
  ZUNA_LOG(4) << "GroupByHeadOrTailMask: Begin\n";
  if (keys.empty()) return arrow::Status::Invalid(kNoKeys);
  // Zero has to be answered here. calculate_filter_mask treats every n that is not positive as
  // "all but m", and with m = 0 it would keep every row instead of none.
  if (n == 0) return MakeChunkedArrayFromScalar(arrow::BooleanScalar(false), keys[0], use_threads);
  // Chunks of a dictionary column may carry different dictionaries, in which the same index can
  // stand for different values. They are brought to a common one before either path compares keys.
  ARROW_ASSIGN_OR_RAISE(auto unified, UnifyDictionaryChunkedArrays(keys, nullptr, true));
  std::shared_ptr<arrow::ChunkedArray> mask;
  // One splittable key is enough for the list path; the row walk serves the rest. `use_threads` is
  // passed on to the row walk but not to the list path, which runs its tasks on the pool.
  if (!internal::FindSplittableArrays(unified).empty()) {
    ARROW_ASSIGN_OR_RAISE(mask, SplitHeadOrTailMask(unified, n, dropna, head));
  } else {
    ARROW_ASSIGN_OR_RAISE(mask, GrouperHeadOrTailMask(unified, n, dropna, use_threads, head));
  }
  ZUNA_LOG(4) << "GroupByHeadOrTailMask: Finish\n";
  return mask;
}

// Rows [begin, end) of `column` (of type T) written as doubles into `out`; a null row clears
// its bit of `valid`. Slices start at multiples of 8 rows, so no two write one bitmap byte.
template <typename ArrowType>
arrow::Status ConvertSliceToDouble(const std::shared_ptr<arrow::ChunkedArray>& column, int64_t begin, int64_t end,
                                   double* out, uint8_t* valid) {
  using ArrayType = typename arrow::TypeTraits<ArrowType>::ArrayType;
  // `row` follows the position in the whole column as the pieces of the slice go by, since each
  // piece counts its own rows from 0.
  int64_t row = begin;
  const std::shared_ptr<arrow::ChunkedArray> rows = SliceChunkedArray(column, begin, end - begin);
  for (const auto& piece : rows->chunks()) {
    const auto& typed = static_cast<const ArrayType&>(*piece);
    const auto* values = typed.raw_values();
    if (typed.null_count() == 0) {
      // Without nulls the validity bits can stay as the caller set them. An int64 beyond 2^53 in
      // size is rounded to a nearby double here, as in the branch below.
      std::transform(values, values + typed.length(), out + row, [](auto v) { return static_cast<double>(v); });
    } else {
      for (int64_t i = 0; i < typed.length(); ++i) {
        if (typed.IsNull(i)) {
          arrow::bit_util::ClearBit(valid, row + i);
          // The slot under a null still gets a defined value, so the buffer holds no uninitialised
          // memory.
          out[row + i] = 0;
        } else {
          out[row + i] = static_cast<double>(values[i]);
        }
      }
    }
    row += typed.length();
  }
  return arrow::Status::OK();
}

// The column as one float64 array, nulls kept: the four common numeric types converted in
// row slices on the pool, any other type through the library cast.
arrow::Result<std::shared_ptr<arrow::DoubleArray>> CastToF64Array(const std::shared_ptr<arrow::ChunkedArray>& column) {
  using Convert = arrow::Status (*)(const std::shared_ptr<arrow::ChunkedArray>&, int64_t, int64_t, double*, uint8_t*);
  // The converter is chosen once, outside the tasks. All four share one signature and read raw
  // fixed-width values; the default branch returns directly and leaves none of the work below to
  // do.
  Convert convert = nullptr;
  switch (column->type()->id()) {
    case arrow::Type::INT32: convert = ConvertSliceToDouble<arrow::Int32Type>; break;
    case arrow::Type::INT64: convert = ConvertSliceToDouble<arrow::Int64Type>; break;
    case arrow::Type::FLOAT: convert = ConvertSliceToDouble<arrow::FloatType>; break;
    case arrow::Type::DOUBLE: convert = ConvertSliceToDouble<arrow::DoubleType>; break;
    default: {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, CastTo(column, arrow::float64(), false, true));
      ARROW_ASSIGN_OR_RAISE(auto whole, Concatenate({cast.chunked_array()}, true));
      return std::static_pointer_cast<arrow::DoubleArray>(whole.front());
    }
  }
  const int64_t length = column->length();
  const int tasks = PoolCapacity();
  // The share per task is rounded up first to whole rows, then to a multiple of 8. With 100 rows
  // and 8 tasks, 13 becomes 16: tasks 0 to 5 take 16 rows each, task 6 the last 4, and task 7
  // finds begin equal to end and returns.
  const int64_t slice = arrow::bit_util::RoundUpToMultipleOf8((length + tasks - 1) / tasks);
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> valid, arrow::AllocateBitmap(length));
  // Every row starts as valid because the converters only ever clear bits.
  if (length > 0) std::memset(valid->mutable_data(), 0xff, static_cast<size_t>(arrow::bit_util::BytesForBits(length)));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values, arrow::AllocateBuffer(length * 8));
  auto* out = reinterpret_cast<double*>(values->mutable_data());
  ARROW_RETURN_NOT_OK(internal::ParallelFor(tasks, [&](int t) -> arrow::Status {
    const int64_t begin = std::min(length, t * slice), end = std::min(length, begin + slice);
    if (begin >= end) return arrow::Status::OK();
    return convert(column, begin, end, out, valid->mutable_data());
  }));
  // The tasks do not report how many bits they cleared, so Arrow is left to count the nulls when
  // somebody asks.
  return std::make_shared<arrow::DoubleArray>(length, std::move(values), std::move(valid), arrow::kUnknownNullCount);
}

// The Pearson coefficient of every list of row numbers over the pairs (x[r], y[r]) whose
// sides are both present (neither null nor NaN); null without variance on either side.
arrow::Result<std::shared_ptr<arrow::Array>> CorrelateLists(const arrow::ListArray& lists, const arrow::DoubleArray& x,
                                                            const arrow::DoubleArray& y) {
  const int64_t count = lists.length();
  const int64_t* rows = static_cast<const arrow::Int64Array&>(*lists.values()).raw_values();
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> valid, arrow::AllocateBitmap(count));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values, arrow::AllocateBuffer(count * 8));
  auto* out = reinterpret_cast<double*>(values->mutable_data());
  std::vector<double> xs;
  std::vector<double> ys;
  // Checking a row number against x alone also covers y, because GroupByCorrwith has refused
  // columns of differing lengths before calling.
  const int64_t rows_in_x = x.length();
  int64_t nulls = 0;
  for (int64_t j = 0; j < count; ++j) {
    xs.clear();
    ys.clear();
    double sx = 0, sy = 0;
    for (int64_t k = lists.value_offset(j); k < lists.value_offset(j + 1); ++k) {
      const int64_t r = rows[k];
      if (r < 0 || r >= rows_in_x) return arrow::Status::Invalid("hash_list gave row number ", r, " out of range");
      // A pair is left out as a whole when either side is missing, so both means and all three
      // sums below run over the same rows.
      if (x.IsNull(r) || y.IsNull(r)) continue;
      const double a = x.Value(r), b = y.Value(r);
      if (std::isnan(a) || std::isnan(b)) continue;
      xs.push_back(a);
      ys.push_back(b);
      sx += a;
      sy += b;
    }
    double value = std::numeric_limits<double>::quiet_NaN();
    if (!xs.empty()) {
      // Means first, then the summed products of the deviations. For x = 1, 2, 3 and y = 2, 4, 6
      // the means are 2 and 4, sxy = 4, sxx = 2 and syy = 8, so the coefficient is 4 / sqrt(16) =
      // 1.
      const auto c = static_cast<double>(xs.size());
      const double mx = sx / c, my = sy / c;
      double sxy = 0, sxx = 0, syy = 0;
      for (size_t k = 0; k < xs.size(); ++k) {
        const double dx = xs[k] - mx, dy = ys[k] - my;
        sxy = std::fma(dx, dy, sxy);
        sxx = std::fma(dx, dx, sxx);
        syy = std::fma(dy, dy, syy);
      }
      // A single pair or a constant side leaves a sum of 0 and the value stays NaN. An infinite
      // input makes its sum NaN, which fails the comparison too. Both end as null.
      if (sxx > 0 && syy > 0) value = sxy / std::sqrt(sxx * syy);
    }
    out[j] = std::isnan(value) ? 0.0 : value;
    arrow::bit_util::SetBitTo(valid->mutable_data(), j, !std::isnan(value));
    if (std::isnan(value)) ++nulls;
  }
  return std::make_shared<arrow::DoubleArray>(count, std::move(values), std::move(valid), nulls);
}

// Rank sorts: keys ascending, the value as asked, nulls (and NaN) where na_option puts them.
struct RankSort {
  std::vector<cp::SortOrder> orders;
  SortOptions options;
};

// The same settings serve the main sort and the sort back to row order in GroupByRankSingle.
RankSort MakeRankSort(size_t num_keys, bool ascending, const std::string& na_option, bool use_threads) {
  RankSort sort;
  sort.orders.assign(num_keys, cp::SortOrder::Ascending);
  // The value comes after all keys, so the rows of one group lie together and are ordered by value
  // within it. `ascending` turns only the value's order, not that of the groups.
  sort.orders.push_back(ascending ? cp::SortOrder::Ascending : cp::SortOrder::Descending);
  // "keep" sorts nulls last just as "bottom" does; GroupByRankSingle blanks their ranks at the
  // end. The placement holds for null keys as well as null values.
  sort.options.nullPlacement = na_option == "top" ? 0 : 1;
  sort.options.parallel = use_threads;
  sort.options.splitByOptions.splitByNextKey = true;
  return sort;
}

// The 1-based position of every sorted row within its group, and the group start offsets.
// `keys` are the unsorted keys: the group sizes come in the order the rank sort lays the
// groups out (ascending keys, the null-key group last, or first under "top").
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByFirstRank(const Columns& keys,
                                                                     const std::shared_ptr<arrow::ChunkedArray>& positions,
                                                                     std::vector<int64_t>& starts,
                                                                     std::vector<int64_t>& sizes,
                                                                     const std::string& na_option, bool use_threads) {
  GroupByAggregateOptions options;
  // Null-key rows take part in the rank sort, so their group has to be counted here too, even when
  // the caller drops them later. Without it the sizes would not add up to the row count.
  options.dropna = false;
  options.sort = na_option != "top";
  ARROW_ASSIGN_OR_RAISE(auto grouped, GroupBySize(keys, &options));
  std::shared_ptr<arrow::ChunkedArray> size_column = grouped[keys.size()];
  // Under "top" the null-key group must come first, so the sizes are sorted by their group keys
  // with nulls in front, in place of the grouping's own order.
  if (na_option == "top") {
    const Columns group_keys(grouped.begin(), grouped.begin() + static_cast<std::ptrdiff_t>(keys.size()));
    SortOptions sort_options;
    sort_options.nullPlacement = 0;
    sort_options.parallel = use_threads;
    ARROW_ASSIGN_OR_RAISE(auto sorted, SortColumns({size_column}, group_keys,
                                                   std::vector<cp::SortOrder>(keys.size(), cp::SortOrder::Ascending),
                                                   &sort_options));
    size_column = sorted[0];
  }
  ARROW_ASSIGN_OR_RAISE(auto whole, Concatenate(size_column->chunks(), use_threads));
  const auto& typed = static_cast<const arrow::Int64Array&>(*whole);
  sizes.assign(typed.raw_values(), typed.raw_values() + typed.length());
  starts.clear();
  int64_t start = 0;
  // Running totals of the sizes give the start of each group. Sizes 2 and 3 give starts 0 and 2,
  // repeated to 0, 0, 2, 2, 2; taken from positions 1 to 5 this leaves 1, 2, 1, 2, 3.
  for (int64_t size : sizes) {
    starts.push_back(start);
    start += size;
  }
  if (start != positions->length()) return arrow::Status::Invalid("group sizes do not cover the rows");
  ARROW_ASSIGN_OR_RAISE(auto start_column, MakeChunkedArray(starts));
  ARROW_ASSIGN_OR_RAISE(auto size_counts, MakeChunkedArray(sizes));
  RepeatOptions repeat_options;
  repeat_options.use_threads = use_threads;
  ARROW_ASSIGN_OR_RAISE(auto repeated, Repeat({start_column}, size_counts, &repeat_options));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum first, zuna::CallFunction("subtract", {positions, repeated[0]}));
  return first.chunked_array();
}

// The rank of every sorted row under "average", "min", "max" (the mean, least or greatest
// first rank of its ties) or "dense" (the number of distinct values up to it in its group).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByAggRank(const std::shared_ptr<arrow::ChunkedArray>& first,
                                                                   const std::shared_ptr<arrow::ChunkedArray>& value,
                                                                   const std::vector<int64_t>& sizes,
                                                                   const std::string& method, bool use_threads) {
  // Ties are the rows of one group with one value: a transform over (group, value) keys.
  std::vector<int64_t> numbers(sizes.size());
  // A group number per sorted row replaces the original key columns, so ties need just two keys
  // however many the caller grouped by.
  for (size_t g = 0; g < sizes.size(); ++g) numbers[g] = static_cast<int64_t>(g);
  ARROW_ASSIGN_OR_RAISE(auto number_column, MakeChunkedArray(numbers));
  ARROW_ASSIGN_OR_RAISE(auto size_counts, MakeChunkedArray(sizes));
  RepeatOptions repeat_options;
  repeat_options.use_threads = use_threads;
  ARROW_ASSIGN_OR_RAISE(auto group_of_row, Repeat({number_column}, size_counts, &repeat_options));
  // For sorted values 10, 20, 20, 30 in one group the first ranks are 1, 2, 3, 4. The mean gives
  // 1, 2.5, 2.5, 4, the minimum 1, 2, 2, 4 and the maximum 1, 3, 3, 4. "dense" starts from the
  // minimum and is finished below.
  const std::string function = method == "average" ? "hash_mean" : method == "max" ? "hash_max" : "hash_min";
  GroupByAggregateOptions options;
  // Rows with a null value need a rank as well and tie with each other, so their key pair must not
  // be dropped.
  options.dropna = false;
  options.sort = false;
  ARROW_ASSIGN_OR_RAISE(auto ranks, GroupByTransform({first}, {group_of_row[0], value},
                                                     {{function, nullptr, arrow::FieldRef(0), ""}}, &options));
  if (method != "dense") return ranks[0];
  // A tie group starts where its least first rank is the row's own.
  ARROW_ASSIGN_OR_RAISE(auto least, Concatenate(ranks[0]->chunks(), use_threads));
  ARROW_ASSIGN_OR_RAISE(auto own, Concatenate(first->chunks(), use_threads));
  const int64_t* least_rank = static_cast<const arrow::Int64Array&>(*least).raw_values();
  const int64_t* own_rank = static_cast<const arrow::Int64Array&>(*own).raw_values();
  std::vector<int64_t> dense(static_cast<size_t>(own->length()));
  size_t row = 0;
  for (int64_t size : sizes) {
    // The level starts again in each group and rises at the first row of each tie. With least
    // ranks 1, 2, 2, 4 against own ranks 1, 2, 3, 4, rows one, two and four match, giving 1, 2, 2,
    // 3.
    int64_t level = 0;
    for (int64_t i = 0; i < size; ++i, ++row) {
      if (least_rank[row] == own_rank[row]) ++level;
      dense[row] = level;
    }
  }
  return MakeChunkedArray(dense);
}

// Ranks one value column: sort by keys and value, number the rows within their groups, adjust for
// ties, return to row order, then blank the rows that get no rank.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByRankSingle(
    const std::shared_ptr<arrow::ChunkedArray>& value, const std::shared_ptr<arrow::ChunkedArray>& positions,
    const std::shared_ptr<arrow::ChunkedArray>& null_key_mask, const Columns& keys, const std::string& method,
    const std::string& na_option, bool ascending, const std::shared_ptr<arrow::DataType>& out_type,
    bool use_threads) {
  const RankSort sort = MakeRankSort(keys.size(), ascending, na_option, use_threads);
  Columns sort_keys = keys;
  sort_keys.push_back(value);
  // `positions` is carried along so that each sorted row remembers where it came from. Under
  // "first", tied rows are ranked in the order in which this sort leaves them.
  ARROW_ASSIGN_OR_RAISE(auto sorted, SortColumns({positions, value}, sort_keys, sort.orders, &sort.options));
  std::vector<int64_t> starts;
  std::vector<int64_t> sizes;
  // The unsorted `positions` go in here, not sorted[0]: 1, 2, 3, ... is also the place of each row
  // in the sorted table, which is what the group starts are subtracted from.
  ARROW_ASSIGN_OR_RAISE(auto rank, GroupByFirstRank(keys, positions, starts, sizes, na_option, use_threads));
  if (method != "first") {
    ARROW_ASSIGN_OR_RAISE(rank, GroupByAggRank(rank, sorted[1], sizes, method, use_threads));
  }
  if (rank->type()->id() != out_type->id()) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, CastTo(rank, out_type, true, use_threads));
    rank = cast.chunked_array();
  }
  // Back to row order: the sorted positions are the input rows, ascending without nulls.
  SortOptions restore = sort.options;
  // Sorting by the original positions undoes the first sort. If sorted[0] is 3, 1, 2, the ranks
  // belong to rows 3, 1 and 2, and come back as those of rows 1, 2 and 3.
  ARROW_ASSIGN_OR_RAISE(auto restored, SortColumns({rank}, {sorted[0]}, {cp::SortOrder::Ascending}, &restore));
  rank = restored[0];

  cp::ExecContext ctx(arrow::default_memory_pool());
  ctx.set_use_threads(use_threads);
  arrow::Datum mask;
  if (null_key_mask != nullptr) mask = null_key_mask;
  // NaN is treated like null here. The mask is built from the unsorted value column, so it fits
  // the ranks only now that they are in row order again.
  if (na_option == "keep") {
    const cp::NullOptions nan_is_null(true);
    ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, zuna::CallFunction("is_null", {value}, &nan_is_null, &ctx));
    if (mask.is_value()) {
      ARROW_ASSIGN_OR_RAISE(mask, zuna::CallFunction("or", {mask, missing}, nullptr, &ctx));
    } else {
      mask = missing;
    }
  }
  // With no null key to drop and no "keep", every row retains its rank. Otherwise the null scalar
  // takes `out_type`, which the ranks were cast to above, so both branches of if_else agree in
  // type.
  if (!mask.is_value()) return rank;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum masked, zuna::CallFunction("if_else", {mask, arrow::MakeNullScalar(out_type), rank},
                                                                 nullptr, &ctx));
  return masked.chunked_array();
}

// The value columns reduced to the rows the head or tail mask keeps.
arrow::Result<Columns> GroupByHeadOrTail(const Columns& values, const Columns& keys, int64_t n, bool dropna,
                                         bool use_threads, bool head) {
  ARROW_ASSIGN_OR_RAISE(auto mask, GroupByHeadOrTailMask(keys, n, dropna, use_threads, head));
  const FilterOptions options{.return_positions = false, .use_threads = use_threads, .allow_null_mask = true};
  return FilterColumns(values, mask, &options);
}

}  // namespace

arrow::Result<Columns> GroupByHead(const Columns& values, const Columns& keys, int64_t n, bool dropna,
                                   bool use_threads) {
  return GroupByHeadOrTail(values, keys, n, dropna, use_threads, true);
}

arrow::Result<Columns> GroupByTail(const Columns& values, const Columns& keys, int64_t n, bool dropna,
                                   bool use_threads) {
  return GroupByHeadOrTail(values, keys, n, dropna, use_threads, false);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByHeadMask(const Columns& keys, int64_t n, bool dropna,
                                                                    bool use_threads) {
  return GroupByHeadOrTailMask(keys, n, dropna, use_threads, true);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByTailMask(const Columns& keys, int64_t n, bool dropna,
                                                                    bool use_threads) {
  return GroupByHeadOrTailMask(keys, n, dropna, use_threads, false);
}

// Checks the arguments, normalises the keys and prepares what all value columns share, namely the
// positions and the null-key mask. Each column is then ranked on its own by GroupByRankSingle, and
// the results follow the order of `values`.
arrow::Result<Columns> GroupByRank(const Columns& values, const Columns& keys, const std::string& method,
                                   const std::string& na_option, bool ascending, bool dropna,
                                   const std::shared_ptr<arrow::DataType>& output_type, bool use_threads) {
  if (keys.empty()) return arrow::Status::Invalid(kNoKeys);
  if (method != "average" && method != "min" && method != "max" && method != "first" && method != "dense") {
    return arrow::Status::NotImplemented("Unsupported rank method: ", method);
  }
  if (na_option != "keep" && na_option != "top" && na_option != "bottom") {
    return arrow::Status::Invalid("ValueError: na_option must be one of 'keep', 'top', or 'bottom'");
  }
  const std::shared_ptr<arrow::DataType> out_type = output_type != nullptr ? output_type : arrow::float64();
  ARROW_ASSIGN_OR_RAISE(auto unified_keys, UnifyDictionaryChunkedArrays(keys, nullptr, true));
  ARROW_ASSIGN_OR_RAISE(auto unified_values, UnifyDictionaryChunkedArrays(values, nullptr, true));
  if (unified_values.empty()) return Columns{};
  // A NaN key is a missing key: dropped under dropna, else in the null-key group; -0.0 is 0.0.
  for (auto& key : unified_keys) {
    ARROW_ASSIGN_OR_RAISE(key, KeyOfValues(key));
  }
  const int64_t length = unified_keys[0]->length();
  for (const auto& column : unified_keys) {
    if (column->length() != length) return arrow::Status::Invalid("value and key columns differ in length");
  }
  for (const auto& column : unified_values) {
    if (column->length() != length) return arrow::Status::Invalid("value and key columns differ in length");
  }
  Columns result;
  // Without rows there is nothing to sort, but the caller still gets one empty column of the
  // output type per value column.
  if (length == 0) {
    for (size_t i = 0; i < unified_values.size(); ++i) {
      ARROW_ASSIGN_OR_RAISE(auto empty, arrow::ChunkedArray::MakeEmpty(out_type));
      result.push_back(std::move(empty));
    }
    return result;
  }
  // Counted from 1, so that subtracting a group's start offset gives a rank from 1 upwards.
  ARROW_ASSIGN_OR_RAISE(auto positions, MakeChunkedArrayIota(unified_values[0], 1, use_threads));
  std::shared_ptr<arrow::ChunkedArray> null_key_mask;
  // Dropped rows are not taken out before ranking. They are ranked within their null-key groups,
  // which do not affect the other groups, and set to null at the end, so the result keeps the
  // input's length.
  if (dropna) {
    Columns with_nulls;
    for (const auto& key : unified_keys) {
      // Only keys that do hold nulls are passed on; when there are none, the mask stays a null
      // pointer and GroupByRankSingle skips that step.
      if (key->null_count() > 0) with_nulls.push_back(key);
    }
    if (!with_nulls.empty()) {
      cp::ExecContext ctx(arrow::default_memory_pool());
      ctx.set_use_threads(use_threads);
      ARROW_ASSIGN_OR_RAISE(null_key_mask, HorizontalNullityAggregator(with_nulls, "any", &ctx));
    }
  }
  for (const auto& value : unified_values) {
    ARROW_ASSIGN_OR_RAISE(auto ranks, GroupByRankSingle(value, positions, null_key_mask, unified_keys, method,
                                                        na_option, ascending, out_type, use_threads));
    result.push_back(std::move(ranks));
  }
  return result;
}

arrow::Result<Columns> GroupByShift(const Columns& values, const Columns& keys, int64_t periods, bool dropna,
                                    bool use_threads) {
  if (keys.empty()) return arrow::Status::Invalid(kNoKeys);
  if (periods == 0 || values.empty()) return values;
  ARROW_ASSIGN_OR_RAISE(auto unified_values, UnifyDictionaryChunkedArrays(values, nullptr, true));
  ARROW_ASSIGN_OR_RAISE(auto unified_keys, UnifyDictionaryChunkedArrays(keys, nullptr, true));
  Columns both = unified_keys;
  both.insert(both.end(), unified_values.begin(), unified_values.end());
  std::vector<uint64_t> index_map;
  // A column that serves as key and value, or appears twice, is rechunked once, and `index_map`
  // puts the full keys-then-values list together again.
  const Columns distinct = internal::RemoveDuplicatedChunkedArrays(both, index_map);
  ARROW_ASSIGN_OR_RAISE(auto rechunked, internal::RechunkChunkedArraysConsistently(distinct, 0, false, false));
  ARROW_ASSIGN_OR_RAISE(both, internal::ReduplicateChunkedArrays(rechunked, index_map));
  const Columns rechunked_keys(both.begin(), both.begin() + static_cast<std::ptrdiff_t>(keys.size()));
  ARROW_ASSIGN_OR_RAISE(RowGroups groups,
                        GroupRowsByGrouper(rechunked_keys, both[keys.size()], dropna, use_threads, "GroupByShift"));

  // Each group's rows listed once, in row order; row r takes the row |periods| before
  // (after) it in its own list.
  const int64_t length = groups.ids->length();
  const uint32_t* ids = groups.ids->raw_values();
  const size_t num_groups = groups.sizes.size();
  // offsets[g] is where group g begins in `members`. For ids 0, 1, 0, 0 the sizes 3 and 1 give
  // offsets 0, 3, 4, and `members` becomes 0, 2, 3, 1.
  std::vector<int64_t> offsets(num_groups + 1, 0);
  for (size_t g = 0; g < num_groups; ++g) offsets[g + 1] = offsets[g] + groups.sizes[g];
  if (offsets[num_groups] != length) return arrow::Status::Invalid("group sizes do not cover the rows");
  std::vector<int64_t> members(static_cast<size_t>(length));
  std::vector<int64_t> seen(num_groups, 0);
  for (int64_t r = 0; r < length; ++r) members[static_cast<size_t>(offsets[ids[r]] + seen[ids[r]]++)] = r;

  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> index_values, arrow::AllocateBuffer(length * 8));
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> valid, arrow::AllocateEmptyBitmap(length));
  auto* index = reinterpret_cast<int64_t*>(index_values->mutable_data());
  // The second walk counts from the start again, so k is the place of row r within its group's
  // list.
  std::fill(seen.begin(), seen.end(), 0);
  int64_t nulls = 0;
  for (int64_t r = 0; r < length; ++r) {
    const uint32_t g = ids[r];
    const int64_t k = seen[g]++;
    const int64_t size = groups.sizes[g];
    // Compared without forming |periods|: INT64_MIN has no absolute value.
    const bool has_source =
        !groups.dropped(g) && (periods > 0 ? k >= periods : periods != std::numeric_limits<int64_t>::min() &&
                                                                size - 1 - k >= -periods);
    // Subtracting works for both directions. With `members` 0, 2, 3 for group 0, row 2 has k = 1:
    // periods 1 reads entry 0 and takes row 0, periods -1 reads entry 2 and takes row 3. Row 3 has
    // nothing after it, so under -1 its index is null and the 0 is only a filler.
    index[r] = has_source ? members[static_cast<size_t>(offsets[g] + k - periods)] : 0;
    if (has_source) {
      arrow::bit_util::SetBit(valid->mutable_data(), r);
    } else {
      ++nulls;
    }
  }
  auto take_index = std::make_shared<arrow::ChunkedArray>(
      std::make_shared<arrow::Int64Array>(length, std::move(index_values), std::move(valid), nulls));
  // The indices are row numbers over the whole column, so they apply to the `values` as given,
  // whatever chunks were used for grouping.
  return internal::TakeRandom(values, take_index, use_threads, false, false, false);
}

// Lists the row numbers of each group, correlates x and y over each list, and puts the
// coefficients where the list column was. The result is therefore the group keys followed by one
// float64 column, one row per group.
arrow::Result<Columns> GroupByCorrwith(const Columns& keys, const std::shared_ptr<arrow::ChunkedArray>& x,
                                       const std::shared_ptr<arrow::ChunkedArray>& y, bool dropna, bool sort) {
  if (keys.empty()) return arrow::Status::Invalid(kNoKeys);
  if (x->length() != keys[0]->length() || y->length() != keys[0]->length()) {
    return arrow::Status::Invalid("ValueError: corrwith needs x and y of the key columns' length");
  }
  ARROW_ASSIGN_OR_RAISE(auto unified, UnifyDictionaryChunkedArrays(keys, nullptr, true));
  // The records hold the position, type and dictionary of each converted key, which is what the
  // loop at the end needs to restore it.
  ARROW_ASSIGN_OR_RAISE(auto records, internal::ConvertDictionaryArraysToIndices(unified));
  ARROW_ASSIGN_OR_RAISE(auto result, ListGroupRows(unified, dropna, sort, GroupByAggregateOptions::Auto));
  // The correlations run one task per chunk, so a result in a single chunk is cut up first to
  // spread over the pool.
  if (result[0]->num_chunks() == 1) {
    ARROW_ASSIGN_OR_RAISE(result, internal::RechunkChunkedArraysConsistently(result, PoolCapacity(), false, false));
  }
  // Row numbers jump around the column, so each side is made one contiguous array that can be
  // indexed directly and is only read by the tasks.
  ARROW_ASSIGN_OR_RAISE(auto x64, CastToF64Array(x));
  ARROW_ASSIGN_OR_RAISE(auto y64, CastToF64Array(y));
  const auto& lists = result[keys.size()];
  for (const auto& chunk : lists->chunks()) {
    if (chunk->type_id() != arrow::Type::LIST) return arrow::Status::Invalid("hash_list must give list chunks");
  }
  // Sized before the tasks start: each writes its own slot, so no lock is needed and the chunks
  // stay in line with those of the key columns.
  arrow::ArrayVector correlations(static_cast<size_t>(lists->num_chunks()));
  ARROW_RETURN_NOT_OK(internal::ParallelFor(lists->num_chunks(), [&](int c) -> arrow::Status {
    ARROW_ASSIGN_OR_RAISE(correlations[static_cast<size_t>(c)],
                          CorrelateLists(static_cast<const arrow::ListArray&>(*lists->chunk(c)), *x64, *y64));
    return arrow::Status::OK();
  }));
  // The type is given explicitly because it could not be taken from the chunks if there were none.
  ARROW_ASSIGN_OR_RAISE(result[keys.size()], arrow::ChunkedArray::Make(std::move(correlations), arrow::float64()));
  for (const auto& record : records) {
    // The group keys stand first in the result and in the order of `keys`, so a position recorded
    // among the keys is valid here too.
    auto& column = result[static_cast<size_t>(record.position)];
    ARROW_ASSIGN_OR_RAISE(column, internal::RevertToDictionaryChunkedArray(column, record.type, record.dictionary));
  }
  return result;
}

}  // namespace zuna
