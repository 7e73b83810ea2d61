#include "velocane/backends/zuna/join/inner_merge_order.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "lumo/lib/log.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/groupby/group_ids.h"

#define ORDER_LOG(level) LUMO_LOG_AT("velocane/backends/zuna/inner_merge_order", level)

namespace zunabe {
namespace internal {
namespace {

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Decoded(const std::shared_ptr<arrow::ChunkedArray>& key) {
  if (key->type()->id() != arrow::Type::DICTIONARY) return key;
  const auto& values = static_cast<const arrow::DictionaryType&>(*key->type()).value_type();
  ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded, arrow::compute::Cast(key, values));
  return decoded.chunked_array();
}

// One key pair's left rows, then its right rows, in one column of the left key's value type.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> BothSides(const std::shared_ptr<arrow::ChunkedArray>& left,
                                                              const std::shared_ptr<arrow::ChunkedArray>& right) {
  ARROW_ASSIGN_OR_RAISE(auto l, Decoded(left));
  ARROW_ASSIGN_OR_RAISE(auto r, Decoded(right));
  if (!r->type()->Equals(*l->type())) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, arrow::compute::Cast(r, l->type()));
    r = cast.chunked_array();
  }
  arrow::ArrayVector chunks = l->chunks();
  chunks.insert(chunks.end(), r->chunks().begin(), r->chunks().end());
  return std::make_shared<arrow::ChunkedArray>(std::move(chunks), l->type());
}

// pandas' number of every row's key (left rows, then right rows): first appearance, with
// `null_last` the missing key after all others.
arrow::Result<std::vector<uint32_t>> KeyNumbers(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& left_keys,
                                                const std::vector<std::shared_ptr<arrow::ChunkedArray>>& right_keys,
                                                bool null_last, uint32_t& count) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> keys;
  for (size_t j = 0; j < left_keys.size(); ++j) {
    ARROW_ASSIGN_OR_RAISE(auto both, BothSides(left_keys[j], right_keys[j]));
    keys.push_back(std::move(both));
  }
  ARROW_ASSIGN_OR_RAISE(zuna::GroupIds groups, zuna::MakeGroupIds(keys, /*dropna=*/false, /*sort=*/false));
  count = groups.num_groups;
  uint32_t null_group = std::numeric_limits<uint32_t>::max();
  if (null_last) {
    ARROW_ASSIGN_OR_RAISE(auto values, zuna::OneChunk(groups.keys.front()));
    for (int64_t g = 0; g < values->length(); ++g) {
      if (values->IsNull(g)) null_group = static_cast<uint32_t>(g);
    }
  }
  const auto& ids = *groups.ids;
  std::vector<uint32_t> numbers(static_cast<size_t>(ids.length()));
  for (int64_t row = 0; row < ids.length(); ++row) {
    const uint32_t id = ids.Value(row);
    numbers[row] = id < null_group ? id : id == null_group ? count - 1 : id - 1;
  }
  return numbers;
}

// The order itself: `numbers` of the left rows, then of the right ones; the output holds
// each left row's partners in right order, left row after left row, `left_rows` pairs in all.
std::vector<int64_t> Reordered(const std::vector<uint32_t>& numbers, int64_t left_rows, uint32_t count) {
  const size_t n = static_cast<size_t>(left_rows);
  std::vector<int64_t> partners(count, 0);
  for (size_t row = n; row < numbers.size(); ++row) ++partners[numbers[row]];
  // Where each left row's pairs start in the output.
  std::vector<int64_t> start(n + 1, 0);
  for (size_t l = 0; l < n; ++l) start[l + 1] = start[l] + partners[numbers[l]];
  // The left rows ordered by key number (stable): pandas' pairs come group by group in this
  // order, and the i-th output row is the pair at the left row i's place in it.
  std::vector<int64_t> first(static_cast<size_t>(count) + 1, 0);
  for (size_t l = 0; l < n; ++l) ++first[numbers[l] + 1];
  std::partial_sum(first.begin(), first.end(), first.begin());
  std::vector<int64_t> place(n);
  std::vector<int64_t> sorted(n);
  for (size_t l = 0; l < n; ++l) {
    place[l] = first[numbers[l]]++;
    sorted[place[l]] = static_cast<int64_t>(l);
  }
  std::vector<int64_t> grouped;
  grouped.reserve(n);
  for (int64_t l : sorted) {
    for (int64_t k = start[l]; k < start[l + 1]; ++k) grouped.push_back(k);
  }
  std::vector<int64_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = grouped[place[i]];
  return order;
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Array>> PandasInnerMergeOrder(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& left_keys,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& right_keys,
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& joined_left_keys, int64_t output_rows) {
  if (left_keys.empty() || output_rows != left_keys.front()->length() || output_rows < 2) return nullptr;
  // Output keys equal to the left keys row for row mean one partner per left row (rows of
  // equal keys have equal partner counts): left order, which pandas keeps.
  bool same = true;
  for (size_t j = 0; j < left_keys.size() && same; ++j) same = joined_left_keys[j]->Equals(*left_keys[j]);
  if (same) return nullptr;
  // pandas compares times and categoricals of one dtype by their integer codes, where a
  // missing value is a number like any other.
  const auto id = left_keys.front()->type()->id();
  const bool null_last = left_keys.size() == 1 && id != arrow::Type::TIMESTAMP && id != arrow::Type::DURATION &&
                         id != arrow::Type::DICTIONARY;
  uint32_t count = 0;
  auto numbers = KeyNumbers(left_keys, right_keys, null_last, count);
  if (!numbers.ok()) {
    ORDER_LOG(1) << "inner merge kept in left order: " << numbers.status().ToString() << "\n";
    return nullptr;
  }
  const std::vector<int64_t> order = Reordered(*numbers, output_rows, count);
  if (std::is_sorted(order.begin(), order.end())) return nullptr;
  arrow::Int64Builder builder(zuna::EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.AppendValues(order));
  return builder.Finish();
}

}  // namespace internal
}  // namespace zunabe
