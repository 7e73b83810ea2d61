/*
 * Answers group-wise questions whose result lines up with the input rows: which rows are in the
 * head or tail of their group, a row's rank in its group, and the value some rows before or after
 * it. Each of these turns the key columns into group numbers, lists the row numbers of every group
 * as one run between two offsets, works through the runs, and writes each answer back at the
 * original row. Rows that no group lists keep the initial false or null. The correlation of two
 * columns walks the same runs but yields one row per group, and a separate join-based helper lines
 * values up with another set of keys.
 */
#include "zuna/src/zuna/groupby_non_agg.h"

#include <algorithm>
#include <cmath>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/group_ids.h"
#include "zuna/src/zuna/join.h"
#include "zuna/src/zuna/nan_to_null.h"

namespace zuna {

// Looks up each left key row among the right key rows by a left outer join and returns only the
// joined value columns. A left row without a match gets nulls, and a right key that occurs twice
// repeats its left row. The same positions name the keys on both sides, so right_keys needs at
// least as many columns as left_keys.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> AlignArrays(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& left_keys,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& right_keys,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values) {
  JoinOptions options;
  options.row_order = 3;
  std::vector<uint32_t> key_positions;
  for (uint32_t i = 0; i < left_keys.size(); ++i) key_positions.push_back(i);
  std::vector<std::shared_ptr<arrow::ChunkedArray>> right = right_keys;
  // The values go behind the right keys, so that key_positions still point at the keys.
  right.insert(right.end(), values.begin(), values.end());
  ARROW_ASSIGN_OR_RAISE(auto joined, Join(left_keys, right, key_positions, key_positions,
                                          arrow::acero::JoinType::LEFT_OUTER, &options));
  // The slice relies on the join returning the left columns first and then the right ones, keys
  // included: with two keys on each side the values start at column 4.
  const auto first_value = static_cast<std::ptrdiff_t>(left_keys.size() + right_keys.size());
  return std::vector<std::shared_ptr<arrow::ChunkedArray>>(joined.begin() + first_value, joined.end());
}

namespace {

namespace cp = arrow::compute;

arrow::Result<GroupIds> NonAggregateGroups(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
                                           bool dropna, bool sort) {
  if (keys.empty()) return arrow::Status::Invalid("GroupBy keys must not be empty!");
  return MakeGroupIds(keys, dropna, sort);
}

// Group row numbers are later used as indexes into the values, so a column of another length must
// be refused before any lookup.
arrow::Status CheckLength(const std::shared_ptr<arrow::ChunkedArray>& values, const GroupIds& groups) {
  if (values->length() == groups.ids->length()) return arrow::Status::OK();
  return arrow::Status::Invalid("value and key columns differ in length");
}

// keep(position within the group, group size) per row.
template <typename Keep>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RowMask(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, bool dropna, Keep keep) {
  // The groups need no sorting, because the mask is addressed by row number and their order never
  // shows.
  ARROW_ASSIGN_OR_RAISE(GroupIds groups, NonAggregateGroups(keys, dropna, false));
  const GroupRows rows = MakeGroupRows(groups);
  std::vector<bool> mask(static_cast<size_t>(groups.ids->length()), false);
  for (uint32_t g = 0; g < groups.num_groups; ++g) {
    // The rows of group g are rows.rows from offsets[g] up to, not including, offsets[g + 1].
    const int64_t size = rows.offsets[g + 1] - rows.offsets[g];
    for (int64_t i = 0; i < size; ++i) {
      if (keep(i, size)) mask[static_cast<size_t>(rows.rows[static_cast<size_t>(rows.offsets[g] + i)])] = true;
    }
  }
  arrow::BooleanBuilder builder;
  ARROW_RETURN_NOT_OK(builder.AppendValues(mask));
  ARROW_ASSIGN_OR_RAISE(auto array, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(array);
}

// Rank of every row of one value column, float64.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RankColumn(const std::shared_ptr<arrow::ChunkedArray>& values,
                                                               const GroupIds& groups, const GroupRows& rows,
                                                               const std::string& method,
                                                               const std::string& na_option, bool ascending) {
  ARROW_RETURN_NOT_OK(CheckLength(values, groups));
  // NaN becomes null here, so that na_option treats both alike.
  ARROW_ASSIGN_OR_RAISE(auto column, NaNToNull(values));
  // Equal values share one code; codes follow the requested order, nulls where na_option puts them.
  const bool nulls_first = na_option == "top";
  cp::RankOptions rank_options(ascending ? cp::SortOrder::Ascending : cp::SortOrder::Descending,
                               nulls_first ? cp::NullPlacement::AtStart : cp::NullPlacement::AtEnd,
                               cp::RankOptions::Dense);
  // A single chunk lets the row numbers index the values and codes directly.
  ARROW_ASSIGN_OR_RAISE(auto flat, OneChunk(column));
  // The ranking runs once over the whole column, not per group. Its codes serve just for
  // comparing: 10, 30, 10 give 1, 2, 1 in ascending order, and the loop below derives the ranks
  // within each group from them.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum code_datum, cp::CallFunction("rank", {flat}, &rank_options));
  const std::shared_ptr<arrow::Array> code_array = code_datum.make_array();
  const auto& codes = static_cast<const arrow::UInt64Array&>(*code_array);
  const bool keep_nulls = na_option == "keep";

  std::vector<double> ranks(static_cast<size_t>(values->length()), 0.0);
  std::vector<bool> ranked(static_cast<size_t>(values->length()), false);
  std::vector<int64_t> order;
  for (uint32_t g = 0; g < groups.num_groups; ++g) {
    order.clear();
    for (int64_t i = rows.offsets[g]; i < rows.offsets[g + 1]; ++i) {
      const int64_t row = rows.rows[static_cast<size_t>(i)];
      // A row skipped here stays unmarked in `ranked` and comes out null. It also takes no place
      // in the order, so the other ranks close up.
      if (keep_nulls && flat->IsNull(row)) continue;
      order.push_back(row);
    }
    // The sort must be stable: method "first" numbers ties in the order in which the group lists
    // them.
    std::stable_sort(order.begin(), order.end(),
                     [&](int64_t a, int64_t b) { return codes.Value(a) < codes.Value(b); });
    int64_t dense = 0;
    // Each pass handles one run of ties, [start, end). For sorted codes 1, 2, 2, 3 the second run
    // has start 1 and end 3: average gives (2 + 3) / 2 = 2.5, min 2, max 3, first 2 and then 3,
    // dense 2.
    for (size_t start = 0; start < order.size();) {
      size_t end = start;
      while (end < order.size() && codes.Value(order[end]) == codes.Value(order[start])) ++end;
      ++dense;
      for (size_t k = start; k < end; ++k) {
        double rank;
        if (method == "average") {
          rank = (static_cast<double>(start + 1) + static_cast<double>(end)) / 2.0;
        } else if (method == "min") {
          rank = static_cast<double>(start + 1);
        } else if (method == "max") {
          rank = static_cast<double>(end);
        } else if (method == "first") {
          rank = static_cast<double>(k + 1);
        } else {
          // This branch stands for "dense"; GroupByRank has already refused unknown names.
          rank = static_cast<double>(dense);
        }
        ranks[static_cast<size_t>(order[k])] = rank;
        ranked[static_cast<size_t>(order[k])] = true;
      }
      start = end;
    }
  }
  arrow::DoubleBuilder builder;
  ARROW_RETURN_NOT_OK(builder.AppendValues(ranks, ranked));
  ARROW_ASSIGN_OR_RAISE(auto array, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(array);
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByHeadMask(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, int64_t n, bool dropna, bool /*use_threads*/) {
  return RowMask(keys, dropna, [n](int64_t position, int64_t size) {
    // A negative n leaves out the last -n rows: in a group of 5, n = 2 keeps positions 0 and 1, n
    // = -2 keeps 0 to 2. If -n reaches the group size, nothing is kept.
    return n >= 0 ? position < n : position < size + n;
  });
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> GroupByTailMask(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, int64_t n, bool dropna, bool /*use_threads*/) {
  return RowMask(keys, dropna, [n](int64_t position, int64_t size) {
    // A negative n leaves out the first -n rows: in a group of 5, n = 2 keeps positions 3 and 4, n
    // = -2 keeps 2 to 4.
    return n >= 0 ? position >= size - n : position + n >= 0;
  });
}

// Checks the option names before any grouping work, then groups once and shares the row lists
// among all value columns.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByRank(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, const std::string& method,
    const std::string& na_option, bool ascending, bool dropna,
    const std::shared_ptr<arrow::DataType>& output_type, bool /*use_threads*/) {
  static const std::vector<std::string> kMethods = {"average", "min", "max", "first", "dense"};
  if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end()) {
    return arrow::Status::Invalid("ValueError: method must be one of average, min, max, first, dense");
  }
  if (na_option != "keep" && na_option != "top" && na_option != "bottom") {
    return arrow::Status::Invalid("ValueError: na_option has to be one of 'keep', 'top', or 'bottom'");
  }
  ARROW_ASSIGN_OR_RAISE(GroupIds groups, NonAggregateGroups(keys, dropna, false));
  const GroupRows rows = MakeGroupRows(groups);
  std::vector<std::shared_ptr<arrow::ChunkedArray>> result;
  for (const auto& column : values) {
    ARROW_ASSIGN_OR_RAISE(auto ranks, RankColumn(column, groups, rows, method, na_option, ascending));
    if (output_type != nullptr && !output_type->Equals(*ranks->type())) {
      // The default cast is a checked one, so an average rank such as 2.5 makes a cast to an
      // integer type return an error.
      ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, cp::Cast(ranks, output_type));
      ranks = cast.chunked_array();
    }
    result.push_back(std::move(ranks));
  }
  return result;
}

// Works out once, from the keys alone, which row each row takes its value from, then applies that
// index to every value column.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByShift(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, int64_t periods, bool dropna,
    bool /*use_threads*/) {
  ARROW_ASSIGN_OR_RAISE(GroupIds groups, NonAggregateGroups(keys, dropna, false));
  const GroupRows rows = MakeGroupRows(groups);
  // The source row of every row, null where there is none.
  std::vector<int64_t> source(static_cast<size_t>(groups.ids->length()), 0);
  std::vector<bool> has_source(source.size(), false);
  for (uint32_t g = 0; g < groups.num_groups; ++g) {
    const int64_t size = rows.offsets[g + 1] - rows.offsets[g];
    for (int64_t i = 0; i < size; ++i) {
      // Written so that no extreme `periods` overflows; past this test i - periods lies in
      // [0, size).
      if (periods > 0 ? i < periods : (periods < 0 && i >= size + periods)) continue;
      const int64_t from = i - periods;
      const auto row = static_cast<size_t>(rows.rows[static_cast<size_t>(rows.offsets[g] + i)]);
      // For a group of rows 2, 5, 9 and periods = 1, row 5 takes from row 2 and row 9 from row 5,
      // while row 2 has no source. With periods = -1, row 2 takes from row 5 and row 9 has none.
      source[row] = rows.rows[static_cast<size_t>(rows.offsets[g] + from)];
      has_source[row] = true;
    }
  }
  arrow::Int64Builder builder;
  // Rows without a source become null indices, for which Take yields null.
  ARROW_RETURN_NOT_OK(builder.AppendValues(source, has_source));
  ARROW_ASSIGN_OR_RAISE(auto indices, builder.Finish());
  std::vector<std::shared_ptr<arrow::ChunkedArray>> result;
  for (const auto& column : values) {
    ARROW_RETURN_NOT_OK(CheckLength(column, groups));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum shifted, cp::Take(column, indices));
    result.push_back(shifted.chunked_array());
  }
  return result;
}

// Pearson correlation of x and y within each group, returned as the group key columns followed by
// one float64 column. The correlations are appended in group number order, which has to match the
// rows of groups.keys.
arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> GroupByCorrwith(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys, const std::shared_ptr<arrow::ChunkedArray>& x,
    const std::shared_ptr<arrow::ChunkedArray>& y, bool dropna, bool sort) {
  ARROW_ASSIGN_OR_RAISE(GroupIds groups, NonAggregateGroups(keys, dropna, sort));
  if (x->length() != groups.ids->length() || y->length() != groups.ids->length()) {
    return arrow::Status::Invalid("ValueError: corrwith needs x and y of the key columns' length");
  }
  const GroupRows rows = MakeGroupRows(groups);
  std::vector<std::shared_ptr<arrow::DoubleArray>> sides;
  for (const auto& side : {x, y}) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, cp::Cast(side, arrow::float64()));
    ARROW_ASSIGN_OR_RAISE(auto flat, OneChunk(cast.chunked_array()));
    sides.push_back(std::static_pointer_cast<arrow::DoubleArray>(flat));
  }
  const auto& xs = *sides[0];
  const auto& ys = *sides[1];
  arrow::DoubleBuilder builder;
  // The unchecked appends below depend on this reservation: each group appends exactly one entry.
  ARROW_RETURN_NOT_OK(builder.Reserve(groups.num_groups));
  std::vector<double> a;
  std::vector<double> b;
  for (uint32_t g = 0; g < groups.num_groups; ++g) {
    a.clear();
    b.clear();
    for (int64_t i = rows.offsets[g]; i < rows.offsets[g + 1]; ++i) {
      const int64_t row = rows.rows[static_cast<size_t>(i)];
      // A row counts only if both sides hold a number, so that a and b stay paired and both means
      // cover the same rows.
      if (xs.IsNull(row) || ys.IsNull(row) || std::isnan(xs.Value(row)) || std::isnan(ys.Value(row))) continue;
      a.push_back(xs.Value(row));
      b.push_back(ys.Value(row));
    }
    const auto n = static_cast<double>(a.size());
    if (a.size() < 2) {
      builder.UnsafeAppendNull();
      continue;
    }
    double mean_a = 0;
    double mean_b = 0;
    for (size_t k = 0; k < a.size(); ++k) {
      mean_a += a[k];
      mean_b += b[k];
    }
    mean_a /= n;
    mean_b /= n;
    double cov = 0;
    double var_a = 0;
    double var_b = 0;
    // A second pass, since the deviations need the finished means. The sums are not divided by n,
    // because that factor cancels in the quotient: for 1, 2, 3 against 2, 4, 6 cov is 4, var_a 2
    // and var_b 8, which gives 4 / 4 = 1.
    for (size_t k = 0; k < a.size(); ++k) {
      cov += (a[k] - mean_a) * (b[k] - mean_b);
      var_a += (a[k] - mean_a) * (a[k] - mean_a);
      var_b += (b[k] - mean_b) * (b[k] - mean_b);
    }
    const double denominator = std::sqrt(var_a) * std::sqrt(var_b);
    // A side whose values are all equal has no spread, so the quotient is undefined and the group
    // gets null.
    if (denominator == 0) {
      builder.UnsafeAppendNull();
    } else {
      builder.UnsafeAppend(cov / denominator);
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto correlations, builder.Finish());
  std::vector<std::shared_ptr<arrow::ChunkedArray>> result = groups.keys;
  result.push_back(std::make_shared<arrow::ChunkedArray>(correlations));
  return result;
}

}  // namespace zuna
