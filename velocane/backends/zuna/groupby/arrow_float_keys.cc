/*
 * Swaps certain float keys for int32 ranks before the grouping and the ranks for floats after it.
 * CodeArrowFloatKeys replaces such a key in place and records its position and a table from rank
 * to value; LabelCodedKeys uses that table on the groups' key columns. The CodedKeys of the first
 * call must go to the second, and the keys must keep their positions in between.
 */
#include "velocane/backends/zuna/groupby/arrow_float_keys.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/array/concatenate.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/table/storage_kinds.h"

namespace zunabe::groupby {

namespace {

namespace cp = arrow::compute;

// Whether some value of `key` is -0.0 or a NaN, read over the raw values (a missing row's slot
// may say yes: it only sends the key the coded way).
template <typename T, typename Bits>
bool HoldsNegativeZeroOrNaN(const arrow::ChunkedArray& key) {
  // The sign bit alone is exactly the pattern of -0.0: 0x80000000 for a float.
  constexpr Bits kSign = Bits{1} << (sizeof(Bits) * 8 - 1);
  for (const auto& chunk : key.chunks()) {
    const T* values = chunk->data()->GetValues<T>(1);
    if (values == nullptr) continue;
    constexpr int64_t kBlock = 1024;
    // The inner loop has no early exit, which leaves it simple to vectorise; the result is tested
    // once per block. 3000 rows are read as 1024, 1024 and 952.
    for (int64_t start = 0; start < chunk->length(); start += kBlock) {
      const int64_t end = std::min(chunk->length(), start + kBlock);
      bool found = false;
      for (int64_t i = start; i < end; ++i) {
        Bits bits;
        std::memcpy(&bits, &values[i], sizeof(bits));
        // -0.0 == 0.0 holds, so the zero is told by its bits. A value that differs from itself is
        // a NaN.
        found |= (bits == kSign) | (values[i] != values[i]);
      }
      if (found) return true;
    }
  }
  return false;
}

bool WantsCodes(const Column& column, const arrow::ChunkedArray& key) {
  if (!HoldsArrowDtype(column)) return false;
  switch (key.type()->id()) {
    case arrow::Type::DOUBLE:
      return HoldsNegativeZeroOrNaN<double, uint64_t>(key);
    case arrow::Type::FLOAT:
      return HoldsNegativeZeroOrNaN<float, uint32_t>(key);
    default:
      return false;
  }
}

// The key's codes in the sorted order of its distinct values (by bits, as Arrow's hashing tells
// them apart), and each code's value.
arrow::Result<std::pair<std::shared_ptr<arrow::ChunkedArray>, std::shared_ptr<arrow::Array>>> Code(
    const arrow::ChunkedArray& key) {
  std::shared_ptr<arrow::Array> whole;
  // A single chunk is used without copying. A key without chunks does not get here, since
  // WantsCodes finds nothing in it.
  if (key.num_chunks() == 1) {
    whole = key.chunk(0);
  } else {
    ARROW_ASSIGN_OR_RAISE(whole, arrow::Concatenate(key.chunks()));
  }
  // Nulls stay null in the indices and do not enter the dictionary, so they get no rank.
  ARROW_ASSIGN_OR_RAISE(arrow::Datum encoded, cp::DictionaryEncode(whole));
  const auto encoded_array = encoded.make_array();
  const auto& dictionary = static_cast<const arrow::DictionaryArray&>(*encoded_array);
  const auto& distinct = dictionary.dictionary();
  // (a stable sort: the two zeros, equal to it, keep their order of first appearance; NaN last)
  ARROW_ASSIGN_OR_RAISE(auto order, cp::SortIndices(*distinct, cp::ArraySortOptions(cp::SortOrder::Ascending,
                                                                                     cp::NullPlacement::AtEnd)));
  const auto* positions = order->data()->GetValues<uint64_t>(1);
  std::vector<int32_t> rank(static_cast<size_t>(distinct->length()));
  // Inverts the sort order. For {2.5, -0.0, NaN, 0.0, 2.5} the distinct values are [2.5, -0.0,
  // NaN, 0.0], the order is [1, 3, 0, 2] and the ranks [2, 0, 3, 1]; the codes become 2, 0, 3, 1,
  // 2 and the labels [-0.0, 0.0, 2.5, NaN].
  for (int64_t j = 0; j < order->length(); ++j) rank[positions[j]] = static_cast<int32_t>(j);
  arrow::Int32Builder ranks;
  ARROW_RETURN_NOT_OK(ranks.AppendValues(rank));
  ARROW_ASSIGN_OR_RAISE(auto rank_array, ranks.Finish());
  ARROW_ASSIGN_OR_RAISE(arrow::Datum codes, cp::Take(rank_array, dictionary.indices()));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum labels, cp::Take(distinct, order));
  return std::make_pair(std::make_shared<arrow::ChunkedArray>(codes.make_array()), labels.make_array());
}

}  // namespace

arrow::Result<CodedKeys> CodeArrowFloatKeys(const ColumnVector& columns, ChunkedArrayVector& arrays) {
  if (columns.size() != arrays.size()) return arrow::Status::Invalid("one key array per key column");
  CodedKeys coded;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (!WantsCodes(*columns[i], *arrays[i])) continue;
    ARROW_ASSIGN_OR_RAISE(auto code, Code(*arrays[i]));
    arrays[i] = std::move(code.first);
    coded.push_back({i, std::move(code.second)});
  }
  return coded;
}

arrow::Status LabelCodedKeys(const CodedKeys& coded, ChunkedArrayVector& groups) {
  for (const auto& key : coded) {
    // More columns than keys are fine, as the answers may follow them.
    if (key.key >= groups.size()) return arrow::Status::Invalid("fewer group key columns than keys");
    // A null code takes a null label, so the group of missing keys stays missing.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum labels, cp::Take(key.labels, groups[key.key]));
    groups[key.key] = labels.chunked_array();
  }
  return arrow::Status::OK();
}

}  // namespace zunabe::groupby
