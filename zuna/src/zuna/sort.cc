#include "zuna/src/zuna/sort.h"

#include <string>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/src/zuna/dict.h"
#include "zuna/src/zuna/take.h"

namespace zuna {
namespace {

namespace cp = arrow::compute;
using ChunkedArrayVector = std::vector<std::shared_ptr<arrow::ChunkedArray>>;

// The key as the sort compares it: a dictionary key by its indices into one shared
// dictionary (chunks that already share one keep its category order).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> SortableKey(
    const std::shared_ptr<arrow::ChunkedArray>& key, bool use_threads) {
  if (key->type()->id() != arrow::Type::DICTIONARY) return key;
  UnifyDictionaryOptions unify{.ordered = false, .force = false};
  ARROW_ASSIGN_OR_RAISE(auto unified, UnifyDictionaryChunkedArray(key, &unify, use_threads));
  const auto& index_type = static_cast<const arrow::DictionaryType&>(*unified->type()).index_type();
  arrow::ArrayVector indices;
  indices.reserve(static_cast<size_t>(unified->num_chunks()));
  for (const auto& chunk : unified->chunks()) {
    indices.push_back(static_cast<const arrow::DictionaryArray&>(*chunk).indices());
  }
  return std::make_shared<arrow::ChunkedArray>(std::move(indices), index_type);
}

}  // namespace

arrow::Result<ChunkedArrayVector> SortColumns(const ChunkedArrayVector& columns,
                                              const ChunkedArrayVector& keys,
                                              const std::vector<cp::SortOrder>& orders,
                                              const SortOptions* options) {
  static const SortOptions kDefaults;
  const SortOptions& opts = options != nullptr ? *options : kDefaults;
  if (keys.empty()) return columns;
  if (orders.size() < keys.size()) {
    return arrow::Status::Invalid("SortColumns: ", keys.size(), " keys but ", orders.size(),
                                  " sort orders");
  }
  const int64_t rows = keys.front()->length();
  for (const auto& array : keys) {
    if (array->length() != rows) return arrow::Status::Invalid("SortColumns: keys differ in length");
  }
  for (const auto& array : columns) {
    if (array->length() != rows) {
      return arrow::Status::Invalid("SortColumns: columns and keys differ in length");
    }
  }
  if (rows <= 1 && !opts.returnIndices) return columns;

  const auto null_placement =
      opts.nullPlacement == 1 ? cp::NullPlacement::AtEnd : cp::NullPlacement::AtStart;
  arrow::FieldVector fields;
  ChunkedArrayVector sortable;
  std::vector<cp::SortKey> sort_keys;
  for (size_t i = 0; i < keys.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto key, SortableKey(keys[i], opts.parallel));
    const std::string name = "k" + std::to_string(i);
    fields.push_back(arrow::field(name, key->type()));
    sortable.push_back(std::move(key));
    sort_keys.emplace_back(arrow::FieldRef(static_cast<int>(i)), orders[i], null_placement);
  }
  auto key_table = arrow::Table::Make(arrow::schema(std::move(fields)), std::move(sortable), rows);
  cp::SortOptions sort_options(std::move(sort_keys));
  ARROW_ASSIGN_OR_RAISE(auto order, cp::SortIndices(arrow::Datum(key_table), sort_options));
  auto positions = std::make_shared<arrow::ChunkedArray>(order);
  ChunkedArrayVector sorted;
  if (!columns.empty()) {
    ARROW_ASSIGN_OR_RAISE(sorted, internal::TakeRandom(columns, positions, opts.parallel,
                                                       /*check_boundary=*/false,
                                                       /*check_negative=*/false,
                                                       /*append_positions=*/false));
  }
  if (opts.returnIndices) sorted.push_back(positions);
  return sorted;
}

}  // namespace zuna
