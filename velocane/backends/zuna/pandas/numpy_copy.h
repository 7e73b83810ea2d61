// The typed copy of a numeric column into the flat buffer of a NumPy array.
//
// `concatTo<Src, Dst>` copies every value of a column stored as `Src` into `out`, converted to
// `Dst`, on the CPU pool: one task per pool thread, each over rows [i * s, (i + 1) * s) with s
// the ceiling of length / capacity rounded up to a multiple of 16. Conversions never have
// undefined behaviour: integers wrap to the destination's width, floats truncate toward zero and
// saturate at the destination's bounds (NaN gives 0), numbers become floats by rounding to
// nearest. Null slots are a quiet NaN in float destinations and 0 in integer ones.
//
// The caller checks that every chunk holds `Src` values and that `out` has room for the
// column's length. The exports copy only into the type pandas promotes a column to (its own,
// double for integers with nulls, a frame's common type): those pairs are compiled once, in
// numpy_copy.cc; any other pair is compiled where it is used.
#ifndef VELOCANE_BACKENDS_ZUNA_NUMPY_COPY_H_
#define VELOCANE_BACKENDS_ZUNA_NUMPY_COPY_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include <arrow/array.h>
#include <arrow/chunked_array.h>
#include <arrow/status.h>
#include <arrow/type_fwd.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/thread_pool.h>

#include "zuna/src/zuna/common/parallel.h"

namespace zunabe::internal {

// One value of `Src` as `Dst` under the rules above.
template <typename Src, typename Dst>
inline Dst ConvertElement(Src value) {
  if constexpr (std::is_floating_point_v<Src> && std::is_integral_v<Dst>) {
    const double v = static_cast<double>(value);
    // 2^digits is the first value past the destination's maximum; exact in a double.
    constexpr double kUpper = static_cast<double>(std::numeric_limits<Dst>::max() / 2 + 1) * 2.0;
    if (std::isnan(v)) return 0;
    if (v >= kUpper) return std::numeric_limits<Dst>::max();
    if constexpr (std::is_signed_v<Dst>) {
      if (v < -kUpper) return std::numeric_limits<Dst>::min();
    } else {
      if (v <= -1.0) return 0;
    }
    return static_cast<Dst>(v);
  } else {
    return static_cast<Dst>(value);
  }
}

// Calls fn(Src{}) with the element type of a numeric Arrow type; false for any other type.
template <typename Fn>
bool VisitNumericType(arrow::Type::type id, Fn&& fn) {
  switch (id) {
    case arrow::Type::INT8: fn(int8_t{}); return true;
    case arrow::Type::INT16: fn(int16_t{}); return true;
    case arrow::Type::INT32: fn(int32_t{}); return true;
    case arrow::Type::INT64: fn(int64_t{}); return true;
    case arrow::Type::UINT8: fn(uint8_t{}); return true;
    case arrow::Type::UINT16: fn(uint16_t{}); return true;
    case arrow::Type::UINT32: fn(uint32_t{}); return true;
    case arrow::Type::UINT64: fn(uint64_t{}); return true;
    case arrow::Type::FLOAT: fn(float{}); return true;
    case arrow::Type::DOUBLE: fn(double{}); return true;
    default: return false;
  }
}

// Whether pandas' common type of `Src` and `Dst` is `Dst`: a float takes floats and integers
// narrower than 32 bits, double everything, an integer the integers whose values it holds.
template <typename Src, typename Dst>
constexpr bool PromotesTo() {
  if constexpr (std::is_same_v<Dst, double>) {
    return true;
  } else if constexpr (std::is_same_v<Dst, float>) {
    return std::is_same_v<Src, float> || (std::is_integral_v<Src> && sizeof(Src) < 4);
  } else if constexpr (std::is_floating_point_v<Src>) {
    return false;
  } else if constexpr (std::is_signed_v<Dst>) {
    return std::is_signed_v<Src> ? sizeof(Src) <= sizeof(Dst) : sizeof(Src) < sizeof(Dst);
  } else {
    return std::is_unsigned_v<Src> && sizeof(Src) <= sizeof(Dst);
  }
}

namespace numpy_copy {

template <typename Dst>
constexpr Dst NullMarker() {
  if constexpr (std::is_floating_point_v<Dst>) {
    return std::numeric_limits<Dst>::quiet_NaN();
  } else {
    return 0;
  }
}

// One chunk into `out`: valid runs converted, the gaps between them the null marker.
template <typename Src, typename Dst>
void CopyChunk(const arrow::Array& chunk, Dst* out) {
  const int64_t n = chunk.length();
  const Src* values = chunk.data()->GetValues<Src>(1);
  auto convert = [&](int64_t from, int64_t count) {
    if constexpr (std::is_same_v<Src, Dst>) {
      if (count > 0) std::memcpy(out + from, values + from, count * sizeof(Dst));
    } else {
      for (int64_t k = from; k < from + count; ++k) out[k] = ConvertElement<Src, Dst>(values[k]);
    }
  };
  const int64_t nulls = chunk.null_count();
  if (nulls == 0) {
    convert(0, n);
    return;
  }
  const uint8_t* validity = chunk.null_bitmap_data();
  if (validity == nullptr || nulls == n) {
    std::fill(out, out + n, NullMarker<Dst>());
    return;
  }
  int64_t next = 0;
  arrow::internal::VisitSetBitRunsVoid(validity, chunk.offset(), n,
                                       [&](int64_t position, int64_t length) {
                                         std::fill(out + next, out + position, NullMarker<Dst>());
                                         convert(position, length);
                                         next = position + length;
                                       });
  std::fill(out + next, out + n, NullMarker<Dst>());
}

}  // namespace numpy_copy

template <typename Src, typename Dst>
arrow::Status concatTo(Dst* out, std::shared_ptr<arrow::ChunkedArray> column) {
  const int n = std::max(arrow::GetCpuThreadPoolCapacity(), 1);
  const int64_t rows = column->length();
  const int64_t slice = ((rows + n - 1) / n + 15) & ~int64_t{15};
  return zuna::internal::ParallelFor(n, [&](int i) -> arrow::Status {
    const int64_t start = slice * i;
    const int64_t count = std::min(rows, start + slice) - start;
    if (count <= 0) return arrow::Status::OK();
    Dst* position = out + start;
    const std::shared_ptr<arrow::ChunkedArray> rows_of_task = column->Slice(start, count);
    for (const auto& chunk : rows_of_task->chunks()) {
      numpy_copy::CopyChunk<Src, Dst>(*chunk, position);
      position += chunk->length();
    }
    return arrow::Status::OK();
  });
}

// X(Src, Dst) for every pair with PromotesTo<Src, Dst>.
#define VELOCANE_NUMPY_COPY_PAIRS(X)                                                        \
  X(int8_t, int8_t)                                                                         \
  X(int8_t, int16_t) X(int16_t, int16_t) X(uint8_t, int16_t)                                \
  X(int8_t, int32_t) X(int16_t, int32_t) X(int32_t, int32_t) X(uint8_t, int32_t)            \
  X(uint16_t, int32_t)                                                                      \
  X(int8_t, int64_t) X(int16_t, int64_t) X(int32_t, int64_t) X(int64_t, int64_t)            \
  X(uint8_t, int64_t) X(uint16_t, int64_t) X(uint32_t, int64_t)                             \
  X(uint8_t, uint8_t)                                                                       \
  X(uint8_t, uint16_t) X(uint16_t, uint16_t)                                                \
  X(uint8_t, uint32_t) X(uint16_t, uint32_t) X(uint32_t, uint32_t)                          \
  X(uint8_t, uint64_t) X(uint16_t, uint64_t) X(uint32_t, uint64_t) X(uint64_t, uint64_t)    \
  X(int8_t, float) X(int16_t, float) X(uint8_t, float) X(uint16_t, float) X(float, float)   \
  X(int8_t, double) X(int16_t, double) X(int32_t, double) X(int64_t, double)                \
  X(uint8_t, double) X(uint16_t, double) X(uint32_t, double) X(uint64_t, double)            \
  X(float, double) X(double, double)

#define VELOCANE_NUMPY_COPY_EXTERN(Src, Dst) \
  extern template arrow::Status concatTo<Src, Dst>(Dst*, std::shared_ptr<arrow::ChunkedArray>);
VELOCANE_NUMPY_COPY_PAIRS(VELOCANE_NUMPY_COPY_EXTERN)
#undef VELOCANE_NUMPY_COPY_EXTERN

}  // namespace zunabe::internal

#endif  // VELOCANE_BACKENDS_ZUNA_NUMPY_COPY_H_
