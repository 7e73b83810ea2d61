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
// column's length. Instances exist for every pair of int8 .. int64, uint8 .. uint64, float and
// double.
#ifndef VELOCANE_BACKENDS_ZUNA_NUMPY_COPY_H_
#define VELOCANE_BACKENDS_ZUNA_NUMPY_COPY_H_

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>

#include <arrow/chunked_array.h>
#include <arrow/status.h>
#include <arrow/type_fwd.h>

namespace zunabe::internal {

template <typename Src, typename Dst>
arrow::Status concatTo(Dst* out, std::shared_ptr<arrow::ChunkedArray> column);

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

}  // namespace zunabe::internal

#endif  // VELOCANE_BACKENDS_ZUNA_NUMPY_COPY_H_
