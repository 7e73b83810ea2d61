/*
 * Runs a left outer join on all key columns, with the values riding along as extra right columns,
 * and returns just those values.
 */
#include "zuna/src/zuna/join/align.h"

#include <arrow/acero/options.h>

#include "zuna/src/zuna/join/join.h"

namespace zuna {

using Columns = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

arrow::Result<Columns> AlignArrays(const Columns& left_keys, const Columns& right_keys, const Columns& values) {
  JoinOptions options;
  options.row_order = JoinOptions::LeftFirst;
  options.disable_bloom_filter = true;
  std::vector<uint32_t> left_positions;
  std::vector<uint32_t> right_positions;
  for (uint32_t i = 0; i < left_keys.size(); ++i) left_positions.push_back(i);
  for (uint32_t i = 0; i < right_keys.size(); ++i) right_positions.push_back(i);
  Columns right = right_keys;
  right.insert(right.end(), values.begin(), values.end());
  ARROW_ASSIGN_OR_RAISE(auto joined, Join(left_keys, right, left_positions, right_positions,
                                          arrow::acero::JoinType::LEFT_OUTER, &options));
  // The join returns the left keys, the right keys, then the values, provided no key is merged.
  // With two keys per side the values start at column 4.
  const auto first_value = static_cast<std::ptrdiff_t>(left_keys.size() + right_keys.size());
  return Columns(joined.begin() + first_value, joined.end());
}

}  // namespace zuna
