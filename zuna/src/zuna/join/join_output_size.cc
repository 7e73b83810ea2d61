/*
 * Finds how many rows a join would output without making any. Both sides' keys pass through one
 * shared grouper, which gives equal keys the same id, and the per-id row counts of the two sides
 * are then multiplied and summed. The check tries a cheap upper bound first and pays for the hash
 * pass only when that bound does not fit. Arithmetic that overflows saturates at kMax.
 */
#include "zuna/src/zuna/join/join_output_size.h"

#include <limits>

#include <arrow/array/array_primitive.h>
#include <arrow/compute/exec.h>
#include <arrow/compute/row/grouper.h>
#include <arrow/table.h>

#include "zuna/src/zuna/common/allocation_limit.h"

namespace zuna::internal {
namespace {

namespace cp = arrow::compute;
using ac = arrow::acero::JoinType;
using ColumnVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Both operands are row counts, never negative, so an overflow can only be upward and kMax is the
// right end to stop at.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? kMax : sum;
}

// The rows of each key group on one side, the grouper's ids shared by both sides.
arrow::Status CountGroups(cp::Grouper& grouper, const ColumnVector& columns,
                          const std::vector<uint32_t>& keys, std::vector<int64_t>* counts) {
  ColumnVector key_columns;
  std::vector<std::shared_ptr<arrow::Field>> fields;
  for (uint32_t key : keys) {
    key_columns.push_back(columns[key]);
    // Fields are named by position (k0, k1, ...), so the source columns' names play no part.
    fields.push_back(arrow::field("k" + std::to_string(fields.size()), columns[key]->type()));
  }
  const auto table = arrow::Table::Make(arrow::schema(fields), key_columns);
  arrow::TableBatchReader reader(*table);
  std::shared_ptr<arrow::RecordBatch> batch;
  while (true) {
    ARROW_RETURN_NOT_OK(reader.ReadNext(&batch));
    if (batch == nullptr) break;
    cp::ExecBatch exec(*batch);
    ARROW_ASSIGN_OR_RAISE(arrow::Datum ids, grouper.Consume(cp::ExecSpan(exec)));
    const std::shared_ptr<arrow::Array> id_array = ids.make_array();
    const auto& values = static_cast<const arrow::UInt32Array&>(*id_array);
    // Each batch can bring new keys, so the counts grow to the grouper's current group count, new
    // groups at 0, before its ids index them.
    counts->resize(grouper.num_groups(), 0);
    for (int64_t i = 0; i < values.length(); ++i) ++(*counts)[values.Value(i)];
  }
  return arrow::Status::OK();
}

}  // namespace

arrow::Result<int64_t> CountJoinOutput(const ColumnVector& left, const ColumnVector& right,
                                       const std::vector<uint32_t>& left_keys,
                                       const std::vector<uint32_t>& right_keys, ac join_type) {
  const int64_t left_rows = left.empty() ? 0 : left.front()->length();
  const int64_t right_rows = right.empty() ? 0 : right.front()->length();
  // A semi or anti join outputs a row of its side at most once, so that side's length is an upper
  // bound and no hashing is needed.
  switch (join_type) {
    case ac::LEFT_SEMI:
    case ac::LEFT_ANTI:
      return left_rows;
    case ac::RIGHT_SEMI:
    case ac::RIGHT_ANTI:
      return right_rows;
    default:
      break;
  }
  std::vector<arrow::TypeHolder> types;
  for (size_t k = 0; k < left_keys.size(); ++k) {
    // Keys of differing types are cast by the join; their count is left to it.
    if (!left[left_keys[k]]->type()->Equals(*right[right_keys[k]]->type())) return left_rows + right_rows;
    types.emplace_back(left[left_keys[k]]->type());
  }
  ARROW_ASSIGN_OR_RAISE(auto grouper, cp::Grouper::Make(types));
  std::vector<int64_t> left_counts, right_counts;
  ARROW_RETURN_NOT_OK(CountGroups(*grouper, left, left_keys, &left_counts));
  ARROW_RETURN_NOT_OK(CountGroups(*grouper, right, right_keys, &right_counts));
  // The left side was counted before the right added its own groups; those have no left rows.
  left_counts.resize(grouper->num_groups(), 0);
  const bool keep_left = join_type == ac::LEFT_OUTER || join_type == ac::FULL_OUTER;
  const bool keep_right = join_type == ac::RIGHT_OUTER || join_type == ac::FULL_OUTER;
  int64_t total = 0;
  // Left keys a, a, b and right keys a, a, a, c give left counts 2, 1, 0 and right counts 3, 0, 1:
  // 6 rows for inner, 7 for left or right outer, 8 for full outer.
  for (size_t g = 0; g < left_counts.size(); ++g) {
    const int64_t l = left_counts[g];
    const int64_t r = g < right_counts.size() ? right_counts[g] : 0;
    int64_t pairs;
    if (__builtin_mul_overflow(l, r, &pairs)) pairs = kMax;
    total = SaturatingAdd(total, pairs);
    if (r == 0 && keep_left) total = SaturatingAdd(total, l);
    if (l == 0 && keep_right) total = SaturatingAdd(total, r);
  }
  return total;
}

arrow::Status CheckJoinOutput(const ColumnVector& left, const ColumnVector& right,
                              const std::vector<uint32_t>& left_keys,
                              const std::vector<uint32_t>& right_keys, ac join_type) {
  ColumnVector output = left;
  output.insert(output.end(), right.begin(), right.end());
  const int64_t left_rows = left.empty() ? 0 : left.front()->length();
  const int64_t right_rows = right.empty() ? 0 : right.front()->length();
  int64_t bound;
  // An empty side counts as one row, so the product does not drop to 0. For 3 and 4 rows the final
  // bound is 12 + 7 = 19.
  if (__builtin_mul_overflow(std::max<int64_t>(left_rows, 1), std::max<int64_t>(right_rows, 1), &bound)) {
    bound = kMax;
  }
  // Every pair plus every row unmatched: no join outputs more.
  bound = SaturatingAdd(bound, SaturatingAdd(left_rows, right_rows));
  if (CheckOutputRows(bound, output).ok()) return arrow::Status::OK();
  ARROW_ASSIGN_OR_RAISE(const int64_t rows,
                        CountJoinOutput(left, right, left_keys, right_keys, join_type));
  return CheckOutputRows(rows, output);
}

}  // namespace zuna::internal
