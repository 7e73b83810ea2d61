/*
 * Computes two datetime fields by calling Arrow component functions on one piece of a column and
 * combining their raw values row by row. CallZunaFunction picks a functor by name and hands it to
 * the slice driver, which calls operator() for each piece and asks OutputType only when there are
 * no output pieces. Each operator() checks the result type first, then fetches its components,
 * then lets MakePiece write the rows and copy the validity. The functors are const and keep
 * nothing between calls, so concurrent pieces can share one.
 */
#include "zuna/src/zuna/elementwise/datetime.h"

#include <array>

#include <arrow/array/data.h>
#include <arrow/compute/api.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include "zuna/src/zuna/common/buffer.h"
#include "zuna/src/zuna/common/memory_pool.h"

namespace zuna {
namespace internal {
namespace {

namespace cp = arrow::compute;

// Both operator() and OutputType go through this check, so a column without rows rejects a bad or
// null result type just as a filled one does.
arrow::Result<std::shared_ptr<arrow::DataType>> CheckResultType(
    const std::shared_ptr<arrow::DataType>& type, const std::string& name) {
  if (type != nullptr &&
      (type->id() == arrow::Type::INT64 || type->id() == arrow::Type::INT32)) {
    return type->id() == arrow::Type::INT64 ? arrow::int64() : arrow::int32();
  }
  return arrow::Status::Invalid("TypeError: Unsupported result type for ", name);
}

// Arrow's `function` of one piece, on the calling thread, as int64 values of its length.
arrow::Result<std::shared_ptr<arrow::ArrayData>> Component(const char* function,
                                                           const std::shared_ptr<arrow::Array>& piece,
                                                           arrow::Type::type expected) {
  cp::ExecContext ctx(EngineMemoryPool());
  // A piece is already one unit of the driver's parallel work, so Arrow is kept from spreading it
  // over the pool again.
  ctx.set_use_threads(false);
  ARROW_ASSIGN_OR_RAISE(auto result, cp::CallFunction(function, {piece}, &ctx));
  // The callers read the result's buffers as raw int64 values or bits and index them by the
  // piece's rows, so a result of another type or length has to stop here.
  if (!result.is_array() || result.type()->id() != expected ||
      result.length() != piece->length()) {
    return arrow::Status::Invalid(function, " gave ", result.ToString());
  }
  return result.array();
}

// An output piece of `type` whose row j is value(j), with the validity of `piece`.
template <typename Value>
arrow::Result<std::shared_ptr<arrow::Array>> MakePiece(const std::shared_ptr<arrow::DataType>& type,
                                                       const arrow::Array& piece, Value value) {
  // `value` is called for null rows too, so it must be able to take any j below the length; the
  // copied validity then hides what it returned.
  const int64_t length = piece.length();
  const int width = type->id() == arrow::Type::INT64 ? 8 : 4;
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> values,
                        AllocateMutableBufferWithoutZeroPadding(length * width));
  if (width == 8) {
    auto* out = reinterpret_cast<int64_t*>(values->mutable_data());
    for (int64_t j = 0; j < length; ++j) out[j] = value(j);
  } else {
    auto* out = reinterpret_cast<int32_t*>(values->mutable_data());
    // The narrowing loses nothing for the fields computed here: the largest valid values are
    // 999999 and 31.
    for (int64_t j = 0; j < length; ++j) out[j] = static_cast<int32_t>(value(j));
  }
  ARROW_ASSIGN_OR_RAISE(auto validity, CopyValidity(piece));
  // The count follows the bitmap: without a bitmap the array must claim 0 nulls, or the two would
  // contradict each other.
  const int64_t null_count = validity == nullptr ? 0 : piece.null_count();
  return arrow::MakeArray(arrow::ArrayData::Make(type, length, {std::move(validity), std::move(values)},
                                                 null_count, /*offset=*/0));
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Buffer>> CopyValidity(const arrow::Array& piece) {
  // Arrow reads a missing bitmap as "all rows valid", so callers can pass the null pointer
  // straight on as the validity buffer.
  if (piece.null_count() == 0 || piece.null_bitmap_data() == nullptr) return nullptr;
  const int64_t bytes = arrow::bit_util::BytesForBits(piece.length());
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> bitmap,
                        AllocateMutableBufferWithoutZeroPadding(bytes));
  // This has to precede the copy, since afterwards it would wipe the last rows. With 10 rows the
  // bitmap has 2 bytes, and bits 10 to 15 would otherwise stay uninitialised.
  if (bytes > 0) bitmap->mutable_data()[bytes - 1] = 0;  // defined bits past the length
  // null_bitmap_data() does not include the piece's offset, so the offset is passed as the first
  // source bit; the copy starts at bit 0 to suit arrays made with offset 0.
  arrow::internal::CopyBitmap(piece.null_bitmap_data(), piece.offset(), piece.length(),
                              bitmap->mutable_data(), 0);
  return bitmap;
}

arrow::Result<std::shared_ptr<arrow::Array>> calculate_microsecond::operator()(
    const std::shared_ptr<arrow::Array>& piece) const {
  ARROW_ASSIGN_OR_RAISE(auto type, CheckResultType(result_type, "microsecond"));
  ARROW_ASSIGN_OR_RAISE(auto ms, Component("millisecond", piece, arrow::Type::INT64));
  ARROW_ASSIGN_OR_RAISE(auto us, Component("microsecond", piece, arrow::Type::INT64));
  const int64_t* millis = ms->GetValues<int64_t>(1);
  const int64_t* micros = us->GetValues<int64_t>(1);
  // For a time 12.345678 s into the minute the components are 345 and 678, giving 345 * 1000 + 678
  // = 345678.
  return MakePiece(type, *piece, [&](int64_t j) { return millis[j] * 1000 + micros[j]; });
}

arrow::Result<std::shared_ptr<arrow::DataType>> calculate_microsecond::OutputType(
    const arrow::DataType&) const {
  return CheckResultType(result_type, "microsecond");
}

arrow::Result<std::shared_ptr<arrow::Array>> calculate_days_in_month::operator()(
    const std::shared_ptr<arrow::Array>& piece) const {
  ARROW_ASSIGN_OR_RAISE(auto type, CheckResultType(result_type, "days_in_month"));
  ARROW_ASSIGN_OR_RAISE(auto month, Component("month", piece, arrow::Type::INT64));
  ARROW_ASSIGN_OR_RAISE(auto leap, Component("is_leap_year", piece, arrow::Type::BOOL));
  // Entry 0 serves null rows, for which "month" gives 0.
  static constexpr std::array<int64_t, 13> kDays = {0,  31, 28, 31, 30, 31, 30,
                                                    31, 31, 30, 31, 30, 31};
  const int64_t* months = month->GetValues<int64_t>(1);
  const uint8_t* leap_bits = leap->buffers[1]->data();
  // GetValues adds an array's offset by itself, but a bit position cannot be folded into a byte
  // pointer, so the offset is kept and added for each lookup.
  const int64_t leap_offset = leap->offset;
  return MakePiece(type, *piece, [&](int64_t j) -> int64_t {
    const int64_t m = months[j];
    // February is settled before the table is read: 29 when the leap bit is set, else 28. April
    // goes on to kDays[4] = 30.
    if (m == 2) return 28 + (arrow::bit_util::GetBit(leap_bits, leap_offset + j) ? 1 : 0);
    // The range test keeps the index inside the 13 entries whatever number a row holds.
    return m >= 0 && m <= 12 ? kDays[m] : 0;
  });
}

arrow::Result<std::shared_ptr<arrow::DataType>> calculate_days_in_month::OutputType(
    const arrow::DataType&) const {
  return CheckResultType(result_type, "days_in_month");
}

}  // namespace internal

arrow::Result<arrow::Datum> CallZunaFunction(const std::string name, arrow::Datum datum,
                                             std::shared_ptr<arrow::DataType> result_type,
                                             bool use_threads) {
  // The branches below take the datum's chunked array without looking again, so scalars and plain
  // arrays are turned away first.
  if (!datum.is_chunked_array()) {
    return arrow::Status::Invalid("CallZunaFunction: ", name, " needs a chunked array, got ",
                                  datum.ToString());
  }
  std::shared_ptr<arrow::ChunkedArray> result;
  if (name == "microsecond") {
    ARROW_ASSIGN_OR_RAISE(
        result, executeFuncInSliceParallel(internal::calculate_microsecond{result_type, name},
                                           datum.chunked_array(), use_threads));
  } else if (name == "days_in_month") {
    ARROW_ASSIGN_OR_RAISE(
        result, executeFuncInSliceParallel(internal::calculate_days_in_month{result_type, name},
                                           datum.chunked_array(), use_threads));
  } else {
    return arrow::Status::Invalid("TypeError: Unknown function: ", name);
  }
  return arrow::Datum(std::move(result));
}

}  // namespace zuna
