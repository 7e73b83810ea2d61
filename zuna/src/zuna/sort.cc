/*
 * Sorts rows by several keys and gathers the columns in the resulting order. SortColumns checks
 * the lengths, then runs one pass per key while carrying a single row permutation from pass to
 * pass. SortableKey first replaces a dictionary key by its integer indices. The final permutation
 * drives one TakeRandom over the columns and can itself be returned as the last output.
 */
#include "zuna/src/zuna/sort.h"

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
  // The index type comes from the unified column because the arrays gathered below do too. Passing
  // it explicitly also gives a key without chunks a type.
  const auto& index_type = static_cast<const arrow::DictionaryType&>(*unified->type()).index_type();
  arrow::ArrayVector indices;
  indices.reserve(static_cast<size_t>(unified->num_chunks()));
  for (const auto& chunk : unified->chunks()) {
    // The indices carry the validity of the rows, so null rows stay null and follow the null
    // placement.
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
  // With `returnIndices` even zero or one row goes through the passes, since the caller expects
  // the extra column.
  if (rows <= 1 && !opts.returnIndices) return columns;

  const auto null_placement =
      opts.nullPlacement == 1 ? cp::NullPlacement::AtEnd : cp::NullPlacement::AtStart;
  // One stable sort per key, the last key first (a least-significant-key-first pass): each
  // pass reorders the previous order by its key, so that ties keep the later keys' order.
  // Far faster than comparing all keys row against row.
  cp::ExecContext context(arrow::default_memory_pool());
  context.set_use_threads(opts.parallel);
  std::shared_ptr<arrow::Array> order;
  // For A = [2, 1, 2] and B = [1, 9, 0], both ascending, the pass over B gives order [2, 0, 1]. A
  // read in that order is [2, 2, 1], which sorts to step [2, 0, 1], and the combined order is [1,
  // 2, 0]. This works because Arrow's sort_indices is stable.
  for (size_t k = keys.size(); k-- > 0;) {
    ARROW_ASSIGN_OR_RAISE(auto key, SortableKey(keys[k], opts.parallel));
    // The key must be seen in the order reached so far, or its ties would fall back to input order
    // and lose the later keys' work. Bounds checks are skipped because `order` is a permutation of
    // the same rows.
    if (order != nullptr) {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum taken, cp::Take(arrow::Datum(key), arrow::Datum(order),
                                                         cp::TakeOptions::NoBoundsCheck(), &context));
      key = taken.chunked_array();
    }
    ARROW_ASSIGN_OR_RAISE(auto step,
                          cp::SortIndices(*key, cp::ArraySortOptions(orders[k], null_placement), &context));
    if (order == nullptr) {
      order = std::move(step);
    } else {
      // `step` holds places within the previous order, not input rows, so it is mapped back
      // through `order`.
      ARROW_ASSIGN_OR_RAISE(arrow::Datum reordered, cp::Take(arrow::Datum(order), arrow::Datum(step),
                                                             cp::TakeOptions::NoBoundsCheck(), &context));
      order = reordered.make_array();
    }
  }
  // `order` is set here, as an empty key list returned earlier and the loop ran at least once.
  auto positions = std::make_shared<arrow::ChunkedArray>(order);
  ChunkedArrayVector sorted;
  if (!columns.empty()) {
    // The random strategy is called directly because a sort permutation does not ascend in
    // general.
    ARROW_ASSIGN_OR_RAISE(sorted, internal::TakeRandom(columns, positions, opts.parallel,
                                                       /*check_boundary=*/false,
                                                       /*check_negative=*/false,
                                                       /*append_positions=*/false));
  }
  if (opts.returnIndices) sorted.push_back(positions);
  return sorted;
}

}  // namespace zuna
