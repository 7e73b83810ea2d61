#include "zuna/src/zuna/groupby_non_agg.h"

#include "zuna/src/zuna/join.h"

namespace zuna {

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> AlignArrays(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& left_keys,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& right_keys,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& values) {
  JoinOptions options;
  options.row_order = 3;
  std::vector<uint32_t> key_positions;
  for (uint32_t i = 0; i < left_keys.size(); ++i) key_positions.push_back(i);
  std::vector<std::shared_ptr<arrow::ChunkedArray>> right = right_keys;
  right.insert(right.end(), values.begin(), values.end());
  ARROW_ASSIGN_OR_RAISE(auto joined, Join(left_keys, right, key_positions, key_positions,
                                          arrow::acero::JoinType::LEFT_OUTER, &options));
  const auto first_value = static_cast<std::ptrdiff_t>(left_keys.size() + right_keys.size());
  return std::vector<std::shared_ptr<arrow::ChunkedArray>>(joined.begin() + first_value, joined.end());
}

}  // namespace zuna
