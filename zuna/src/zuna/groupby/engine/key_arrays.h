#pragma once

// Key values and id arrays shared by the engine's groupers.

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/groupby/engine/groupby_zuna.h"

namespace zuna::internal::groupby_detail {

namespace bit_util = arrow::bit_util;
namespace cp = arrow::compute;

using FunctionOptionsPtr = std::shared_ptr<cp::FunctionOptions>;

constexpr int32_t kFixedRange = GroupByAggregateOptions::FixedRangeGrouping;
constexpr int32_t kHash = GroupByAggregateOptions::HashGrouping;

// ---------------------------------------------------------------------------------------
// Key values.

template <typename T>
std::shared_ptr<arrow::DataType> TypeOf() {
  return arrow::CTypeTraits<T>::type_singleton();
}

// The hashed form of a key: -0.0 and 0.0 are one key.
template <typename T>
T HashKey(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return v == 0 ? T(0) : v;
  } else {
    return v;
  }
}

// The validity bitmap of an array with nulls, else null.
inline const uint8_t* NullBitmap(const arrow::ArrayData& data) {
  if (data.GetNullCount() == 0 || data.buffers.empty() || data.buffers[0] == nullptr) {
    return nullptr;
  }
  return data.buffers[0]->data();
}

// Some row of `column` is null, or NaN for a float column.
template <typename T>
bool HasMissing(const arrow::ChunkedArray& column) {
  if (column.null_count() > 0) return true;
  if constexpr (std::is_floating_point_v<T>) {
    for (const auto& chunk : column.chunks()) {
      const T* values = chunk->data()->GetValues<T>(1);
      bool nan = false;
      for (int64_t i = 0; i < chunk->length(); ++i) nan |= IsNaN(values[i]);
      if (nan) return true;
    }
  }
  return false;
}

// The chunks of `runs` runs of `run_rows` rows spread evenly over `column`, the first at its
// first row and the last ending at its last; every chunk of a column of no more rows than they
// cover. A look at a large column that a pass over every row would cost too much for.
inline arrow::ArrayVector SpreadRuns(const arrow::ChunkedArray& column, int64_t runs, int64_t run_rows) {
  const int64_t rows = column.length();
  if (runs < 2 || rows <= runs * run_rows) return column.chunks();
  arrow::ArrayVector pieces;
  for (int64_t r = 0; r < runs; ++r) {
    const auto run = column.Slice((rows - run_rows) / (runs - 1) * r, run_rows);
    pieces.insert(pieces.end(), run->chunks().begin(), run->chunks().end());
  }
  return pieces;
}

// visit(TypeTag<T>{}) for the key types int32, int64, float and double; others are
// NotImplemented.
template <typename Visit>
auto VisitNumericKey(const arrow::DataType& type, Visit&& visit) {
  return VisitType<SignedNumericTypes32Or64>(
      type, visit, [&] { return arrow::Status::NotImplemented("key type ", type.ToString()); });
}

inline bool IsNumericKey(const arrow::DataType& type) { return IsTypeIn<SignedNumericTypes32Or64>(type); }

inline bool IsFixedSizeKey(const arrow::DataType& type) {
  return arrow::is_fixed_size_binary(type.id());
}

inline arrow::Status UnsupportedPair(const arrow::DataType& a, const arrow::DataType& b) {
  return arrow::Status::NotImplemented("Unsupported data type pairs: ", a.ToString(), ",",
                                       b.ToString());
}

// ---------------------------------------------------------------------------------------
// Arrays the groupings build.

template <typename Id>
arrow::Result<std::shared_ptr<arrow::Buffer>> AllocateIds(int64_t n) {
  ARROW_ASSIGN_OR_RAISE(auto buffer,
                        AllocateMutableBufferWithoutZeroPadding(n * static_cast<int64_t>(sizeof(Id))));
  return std::shared_ptr<arrow::Buffer>(std::move(buffer));
}

template <typename Id>
Id* MutableIds(const std::shared_ptr<arrow::Buffer>& buffer) {
  return reinterpret_cast<Id*>(buffer->mutable_data());
}

template <typename Id>
std::shared_ptr<arrow::ArrayData> IdArray(std::shared_ptr<arrow::Buffer> ids, int64_t n) {
  return arrow::ArrayData::Make(TypeOf<Id>(), n, {nullptr, std::move(ids)}, 0);
}

// A bitmap of `n` bits, all set but the last when `last_clear`.
inline arrow::Result<std::shared_ptr<arrow::Buffer>> ValidityWithNullLast(int64_t n) {
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bitmap, arrow::AllocateBitmap(n, EngineMemoryPool()));
  bit_util::SetBitsTo(bitmap->mutable_data(), 0, n, true);
  bit_util::ClearBit(bitmap->mutable_data(), n - 1);
  return bitmap;
}

// The key array of `keys`, with one null key (value 0) after them when `append_null`.
template <typename T>
arrow::Result<std::shared_ptr<arrow::ArrayData>> NumericKeyArray(const std::vector<T>& keys,
                                                                 bool append_null) {
  const auto count = static_cast<int64_t>(keys.size());
  const int64_t n = count + (append_null ? 1 : 0);
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                        arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(T)), EngineMemoryPool()));
  T* out = reinterpret_cast<T*>(values->mutable_data());
  if (count > 0) std::memcpy(out, keys.data(), keys.size() * sizeof(T));
  std::shared_ptr<arrow::Buffer> validity;
  if (append_null) {
    out[count] = T{};
    ARROW_ASSIGN_OR_RAISE(validity, ValidityWithNullLast(n));
  }
  return arrow::ArrayData::Make(TypeOf<T>(), n, {std::move(validity), std::move(values)},
                                append_null ? 1 : 0);
}

// The grouping result of one key column: `append_null` adds the null group.
inline arrow::Result<KeyGroups> SingleKeyGroups(std::shared_ptr<arrow::ArrayData> key_array,
                                         std::shared_ptr<arrow::ArrayData> ids, bool has_null,
                                         bool append_null, int64_t null_rank) {
  KeyGroups groups;
  groups.grouper.num_groups = key_array->length;
  groups.grouper.ids = std::move(ids);
  groups.grouper.has_null = has_null;
  groups.null_rank = append_null ? null_rank : -1;
  groups.keys = {std::move(key_array)};
  return groups;
}

}  // namespace zuna::internal::groupby_detail
