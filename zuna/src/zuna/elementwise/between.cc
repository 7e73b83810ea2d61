/*
 * Tests each value of a column against a lower and an upper bound and returns booleans in which
 * nulls count as false. CallFunctionBetween hands a chunked array with two scalar bounds to
 * between_impl; other argument shapes go through two comparisons, an "and" and a null fill.
 * between_impl chooses between a typed loop, a timestamp path that first converts the bounds to
 * the column's unit, and Arrow's own comparisons. Exclusive bounds are turned into inclusive ones
 * before the typed loop, so that loop needs only one form of test.
 */
#include "zuna/src/zuna/elementwise/between.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <arrow/array/data.h>
#include <arrow/array/util.h>
#include <arrow/compute/api.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/elementwise/datetime.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/compute/type_reduction.h"
#include "zuna/src/zuna/common/time_unit.h"

namespace zuna {
namespace internal {
namespace {

namespace cp = arrow::compute;

// Result bit j = row j is valid and lower <= x <= upper (false when x or a bound is NaN), eight
// rows to an output byte; the bits past `length` in the last byte are 0.
template <bool kHasNulls, typename T>
void FillBits(const T* values, const uint8_t* validity, int64_t offset, int64_t length,
              T lower, T upper, uint8_t* out) {
  // `values` already points at the piece's first row, while the validity bitmap starts at the
  // underlying buffer, so only the bitmap lookup adds `offset`.
  auto test = [&](int64_t j) -> uint8_t {
    if (kHasNulls && !arrow::bit_util::GetBit(validity, offset + j)) return 0;
    return values[j] >= lower && values[j] <= upper;
  };
  const int64_t full_bytes = length / 8;
  for (int64_t k = 0; k < full_bytes; ++k) {
    uint8_t byte = 0;
    // Row 8k + b goes to bit b, lowest bit first, as in Arrow's bitmaps: rows true, false, true
    // followed by five false give the byte 5.
    for (int b = 0; b < 8; ++b) byte |= static_cast<uint8_t>(test(8 * k + b) << b);
    out[k] = byte;
  }
  // With 10 rows the loop above covers rows 0 to 7, and this block puts rows 8 and 9 in bits 0 and
  // 1. The byte is built from 0 and stored whole, so what the buffer held before does not matter.
  if (length % 8 != 0) {
    uint8_t byte = 0;
    for (int64_t j = 8 * full_bytes; j < length; ++j) {
      byte |= static_cast<uint8_t>(test(j) << (j % 8));
    }
    out[full_bytes] = byte;
  }
}

// An exclusive bound as the inclusive bound that admits the same values: the next value of
// T inwards (for floats the adjacent float, so -0.0 and 0.0 stay equal and NaN stays NaN).
// False when no value of T passes the exclusive test (x > max, x < min, x > inf, x < -inf).
template <typename T>
bool MakeInclusive(T& bound, bool lower) {
  if constexpr (std::is_floating_point_v<T>) {
    // An exclusive lower bound at the largest finite value steps to infinity, so an infinite x
    // still passes; only a bound already at the end has nothing beyond it.
    const T end = lower ? std::numeric_limits<T>::infinity() : -std::numeric_limits<T>::infinity();
    if (bound == end) return false;
    bound = std::nextafter(bound, end);
  } else {
    const T end = lower ? std::numeric_limits<T>::max() : std::numeric_limits<T>::lowest();
    // Has to come before the step, which would otherwise leave the range of T. For int8_t, x > 5
    // becomes x >= 6, while x > 127 returns false here.
    if (bound == end) return false;
    bound = static_cast<T>(lower ? bound + 1 : bound - 1);
  }
  return true;
}

// Leaves out the validity buffer and states a null count of 0, so `bits` must already hold false
// for null rows.
std::shared_ptr<arrow::Array> BooleanPiece(int64_t length, std::shared_ptr<arrow::Buffer> bits) {
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::boolean(), length, {nullptr, std::move(bits)}, 0, 0));
}

arrow::Result<std::shared_ptr<arrow::Array>> AllFalse(int64_t length) {
  const int64_t bytes = arrow::bit_util::BytesForBits(length);
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits,
                        AllocateMutableBufferWithoutZeroPadding(bytes));
  // Clears the bitmap by hand, the spare bits of the last byte included; a piece of length 0 has
  // no bytes to clear.
  if (bytes > 0) std::memset(bits->mutable_data(), 0, static_cast<size_t>(bytes));
  return BooleanPiece(length, std::move(bits));
}

using Wide = __int128;

// C++ division truncates towards zero, so an inexact negative quotient is one too high for a
// floor: -7 / 2 gives -3 and becomes -4. The divisor must be positive, because only the sign of
// `a` is tested.
Wide FloorDiv(Wide a, Wide d) { return a / d - ((a % d != 0 && a < 0) ? 1 : 0); }
// The mirror case: 7 / 2 gives 3 and becomes 4, while -7 / 2 gives -3, which is the ceiling
// already.
Wide CeilDiv(Wide a, Wide d) { return a / d + ((a % d != 0 && a > 0) ? 1 : 0); }

// The bound `value` (in `from` units) as the first (lower) or last (upper) tick of the
// column's unit `to` that passes the test, exactly: a finer bound is rounded towards the
// inside of the interval, never truncated across an inclusive edge.
Wide Edge(int64_t value, arrow::TimeUnit::type from, arrow::TimeUnit::type to, bool lower,
          bool inclusive) {
  const int64_t from_ticks = TicksPerSecond(from), to_ticks = TicksPerSecond(to);
  if (from_ticks <= to_ticks) {
    // The product can exceed int64, for example when a far-off bound in seconds meets a nanosecond
    // column, so it is kept in 128 bits and the caller does the range check.
    const Wide exact = static_cast<Wide>(value) * (to_ticks / from_ticks);
    if (inclusive) return exact;
    return lower ? exact + 1 : exact - 1;
  }
  const Wide divisor = from_ticks / to_ticks;
  // For a bound in milliseconds and a column in seconds the divisor is 1000: x >= 1500 ms starts
  // at 2, x > 1500 ms at 1 + 1 = 2, and x > 2000 ms at 2 + 1 = 3.
  if (lower) return inclusive ? CeilDiv(value, divisor) : FloorDiv(value, divisor) + 1;
  // On the upper side x <= 1500 ms ends at 1, x < 1500 ms at 2 - 1 = 1, and x < 2000 ms at 2 - 1 =
  // 1.
  return inclusive ? FloorDiv(value, divisor) : CeilDiv(value, divisor) - 1;
}

arrow::Result<std::shared_ptr<arrow::Array>> BetweenTimestamps(
    const std::shared_ptr<arrow::Array>& piece, const arrow::Scalar& lower,
    const arrow::Scalar& upper, bool left_inclusive, bool right_inclusive) {
  const auto& type = static_cast<const arrow::TimestampType&>(*piece->type());
  const auto& lower_type = static_cast<const arrow::TimestampType&>(*lower.type);
  const auto& upper_type = static_cast<const arrow::TimestampType&>(*upper.type);
  // The zones are compared as strings, so two different names for the same zone are rejected too.
  // Units may differ, since Edge converts them.
  if (type.timezone() != lower_type.timezone() || type.timezone() != upper_type.timezone()) {
    return arrow::Status::Invalid("timezone differs for input arguments!");
  }
  const Wide first = Edge(static_cast<const arrow::TimestampScalar&>(lower).value,
                          lower_type.unit(), type.unit(), /*lower=*/true, left_inclusive);
  const Wide last = Edge(static_cast<const arrow::TimestampScalar&>(upper).value,
                         upper_type.unit(), type.unit(), /*lower=*/false, right_inclusive);
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // No int64 tick can match if the interval is empty or lies wholly outside the int64 range. Past
  // this line the clamping drops only ticks that no row can hold, so the narrowing casts keep
  // their values.
  if (first > last || first > kMax || last < kMin) return AllFalse(piece->length());
  // Edge has already applied the inclusive flags; passing the original ones on would shut out one
  // more tick at an exclusive end.
  return between_typed_impl<int64_t>(piece, static_cast<int64_t>(std::max<Wide>(first, kMin)),
                                     static_cast<int64_t>(std::min<Wide>(last, kMax)),
                                     /*left_inclusive=*/true, /*right_inclusive=*/true);
}

// The scalar casts are unchecked, so the caller must have matched the type ids first. T is deduced
// from the type of the scalar's value.
template <typename ScalarType>
arrow::Result<std::shared_ptr<arrow::Array>> BetweenNative(
    const std::shared_ptr<arrow::Array>& piece, const arrow::Scalar& lower,
    const arrow::Scalar& upper, bool left_inclusive, bool right_inclusive) {
  return between_typed_impl(piece, static_cast<const ScalarType&>(lower).value,
                            static_cast<const ScalarType&>(upper).value, left_inclusive,
                            right_inclusive);
}

// Arrow's comparisons of one piece, nulls as false.
arrow::Result<std::shared_ptr<arrow::Array>> BetweenWithArrow(
    const std::shared_ptr<arrow::Array>& piece, const std::shared_ptr<arrow::Scalar>& lower,
    const std::shared_ptr<arrow::Scalar>& upper, bool left_inclusive, bool right_inclusive) {
  cp::ExecContext ctx(EngineMemoryPool());
  ctx.set_use_threads(false);
  ARROW_ASSIGN_OR_RAISE(auto above, cp::CallFunction(left_inclusive ? "greater_equal" : "greater",
                                                     {piece, lower}, &ctx));
  ARROW_ASSIGN_OR_RAISE(auto below, cp::CallFunction(right_inclusive ? "less_equal" : "less",
                                                     {piece, upper}, &ctx));
  ARROW_ASSIGN_OR_RAISE(auto both, cp::CallFunction("and", {above, below}, &ctx));
  // A null row is null in both comparisons and "and" keeps it null, so it is replaced by false
  // here; the extra pass is skipped when there are no nulls.
  if (both.null_count() > 0) {
    ARROW_ASSIGN_OR_RAISE(
        both, cp::CallFunction("coalesce", {both, arrow::Datum(false)}, &ctx));
  }
  return both.make_array();
}

}  // namespace

// Reads the piece's value buffer as T without a check, so T must be its physical type. Exclusive
// bounds are rewritten first, and one with no value beyond it ends the call with all rows false. A
// lower bound above the upper one needs no special case, since no value passes both tests.
template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> between_typed_impl(
    const std::shared_ptr<arrow::Array>& piece, T lower, T upper, bool left_inclusive,
    bool right_inclusive) {
  const int64_t length = piece->length();
  if (!left_inclusive && !MakeInclusive(lower, /*lower=*/true)) return AllFalse(length);
  if (!right_inclusive && !MakeInclusive(upper, /*lower=*/false)) return AllFalse(length);
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bits,
                        AllocateMutableBufferWithoutZeroPadding(
                            arrow::bit_util::BytesForBits(length)));
  const T* values = piece->data()->GetValues<T>(1);
  // Null-free pieces use the instantiation that never touches the validity bitmap, which may be
  // absent for them.
  if (piece->null_count() != 0) {
    FillBits<true>(values, piece->null_bitmap_data(), piece->offset(), length, lower, upper,
                   bits->mutable_data());
  } else {
    FillBits<false>(values, nullptr, 0, length, lower, upper, bits->mutable_data());
  }
  return BooleanPiece(length, std::move(bits));
}

#define ZUNA_BETWEEN_TYPED(T)                                                 \
  template arrow::Result<std::shared_ptr<arrow::Array>> between_typed_impl<T>( \
      const std::shared_ptr<arrow::Array>&, T, T, bool, bool);
// The template's body is in this file, so the types that other files can link against are the ones
// instantiated here.
ZUNA_BETWEEN_TYPED(int8_t)
ZUNA_BETWEEN_TYPED(int16_t)
ZUNA_BETWEEN_TYPED(int32_t)
ZUNA_BETWEEN_TYPED(int64_t)
ZUNA_BETWEEN_TYPED(uint8_t)
ZUNA_BETWEEN_TYPED(uint16_t)
ZUNA_BETWEEN_TYPED(uint32_t)
ZUNA_BETWEEN_TYPED(uint64_t)
ZUNA_BETWEEN_TYPED(float)
ZUNA_BETWEEN_TYPED(double)
#undef ZUNA_BETWEEN_TYPED

arrow::Result<std::shared_ptr<arrow::Array>> between_impl::operator()(
    const std::shared_ptr<arrow::Array>& piece) const {
  // A null bound bounds nothing, as in the comparisons: every row is false.
  if (!lower->is_valid || !upper->is_valid) return AllFalse(piece->length());
  const auto with_arrow = [&] {
    return BetweenWithArrow(piece, lower, upper, left_inclusive, right_inclusive);
  };
  const auto id = piece->type_id();
  // Only the type ids are compared, so timestamps that differ in unit or zone go on to the branch
  // below. An int32 column with an int64 bound is left to Arrow.
  if (id != lower->type->id() || id != upper->type->id()) return with_arrow();
  if (id == arrow::Type::TIMESTAMP) {
    return BetweenTimestamps(piece, *lower, *upper, left_inclusive, right_inclusive);
  }
  return VisitNumericType(
      *piece->type(),
      [&](auto tag) {
        using ScalarType = typename arrow::TypeTraits<typename decltype(tag)::ArrowType>::ScalarType;
        return BetweenNative<ScalarType>(piece, *lower, *upper, left_inclusive, right_inclusive);
      },
      with_arrow);
}

arrow::Result<std::shared_ptr<arrow::DataType>> between_impl::OutputType(
    const arrow::DataType&) const {
  return arrow::boolean();
}

}  // namespace internal

namespace {

std::string BetweenName(bool left_inclusive, bool right_inclusive) {
  if (left_inclusive && right_inclusive) return "between(both)";
  if (left_inclusive) return "between(left)";
  if (right_inclusive) return "between(right)";
  return "between(neither)";
}

}  // namespace

arrow::Result<arrow::Datum> CallFunctionBetween(const std::vector<arrow::Datum>& args,
                                                bool left_inclusive, bool right_inclusive,
                                                bool use_threads) {
  if (args.size() != 3) {
    return arrow::Status::Invalid("TypeError: Expected three arguments for between");
  }
  const auto& x = args[0];
  // The arguments are the values, the lower bound and the upper bound, in that order. A plain
  // array, or a bound that is not a scalar, takes the route below.
  if (x.is_chunked_array() && args[1].is_scalar() && args[2].is_scalar()) {
    internal::between_impl between{args[1].scalar(), args[2].scalar(), left_inclusive,
                                   right_inclusive, BetweenName(left_inclusive, right_inclusive)};
    ARROW_ASSIGN_OR_RAISE(auto result,
                          executeFuncInSliceParallel(std::move(between), x.chunked_array(),
                                                     use_threads));
    return arrow::Datum(std::move(result));
  }

  ZUNA_LOG(4) << "between: unsupported input types... falling back to normal operation\n";
  arrow::compute::ExecContext ctx(EngineMemoryPool());
  ctx.set_preallocate_contiguous(false);
  ctx.set_use_threads(use_threads);
  ARROW_ASSIGN_OR_RAISE(auto above, zuna::CallFunction(left_inclusive ? "greater_equal" : "greater",
                                                       {x, args[1]}, &ctx));
  ARROW_ASSIGN_OR_RAISE(auto below, zuna::CallFunction(right_inclusive ? "less_equal" : "less",
                                                       {x, args[2]}, &ctx));
  ARROW_ASSIGN_OR_RAISE(auto both, zuna::CallFunction("and", {above, below}, &ctx));
  // A null value or a null bound leaves null in `both`; filling with false gives the same answer
  // as the scalar-bound route.
  return FillNull(both, arrow::Datum(false));
}

}  // namespace zuna
