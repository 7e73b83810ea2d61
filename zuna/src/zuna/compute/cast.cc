/*
 * Converts scalars, arrays and columns to another Arrow type by the first route that applies. The
 * main CastTo tries, in order, the scalar's own cast, returning an input that already has the
 * type, viewing a column's buffers under a type of equal width, and the cast kernel. For a boolean
 * target, BooleanCastInput first swaps the kernel's input for lengths or counts where the type
 * calls for it. The other CastTo overload and the column helpers end in that same function, while
 * HoldsExactlyInFloat64 is a separate scan of integer values.
 */
#include "zuna/src/zuna/compute/cast.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include <arrow/array/data.h>
#include <arrow/array/util.h>
#include <arrow/compute/exec.h>
#include <arrow/scalar.h>
#include <arrow/type_traits.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/common/parallel.h"

namespace zuna {
namespace {

namespace cp = arrow::compute;

// Types whose bits a chunked column may be viewed under another type of equal width.
bool IsReinterpretable(const arrow::DataType& type) {
  // Types without a fixed width have no positive bit width and drop out here.
  if (type.bit_width() <= 0) return false;
  if (arrow::is_integer(type.id())) return true;
  return type.id() == arrow::Type::TIMESTAMP &&
         static_cast<const arrow::TimestampType&>(type).unit() == arrow::TimeUnit::NANO;
}

// What a boolean cast tests instead of the values themselves: string, bytes and list
// lengths, the integer counts of durations and timestamps; a dictionary tests its values.
arrow::Result<arrow::Datum> BooleanCastInput(arrow::Datum input, bool use_threads,
                                             cp::ExecContext* ctx) {
  const auto& type = input.type();
  if (type->id() == arrow::Type::DICTIONARY && !check_is_string_like(type)) {
    // (booleans decode in Arrow's cast itself)
    const auto values = static_cast<const arrow::DictionaryType&>(*type).value_type();
    if (values->id() != arrow::Type::BOOL) {
      ARROW_ASSIGN_OR_RAISE(input, CastTo(std::move(input), values, /*safe=*/true, use_threads));
      // The decoded values go through this function again, because their type may need one of the
      // replacements below, as binary or duration values do.
      return BooleanCastInput(std::move(input), use_threads, ctx);
    }
  }
  if (type->id() == arrow::Type::BINARY || type->id() == arrow::Type::LARGE_BINARY) {
    return zuna::CallFunction("binary_length", {std::move(input)}, ctx);
  }
  if (check_is_string_like(type)) {
    if (type->id() == arrow::Type::DICTIONARY) {
      ARROW_ASSIGN_OR_RAISE(input, CastTo(std::move(input), arrow::utf8(), /*safe=*/true,
                                          use_threads));
    }
    // The text is not parsed: "false" has length 5 and so casts to true.
    return zuna::CallFunction("utf8_length", {std::move(input)}, ctx);
  }
  if (check_is_list_like(type)) {
    // A list of two entries gives 2 and casts to true, whatever the entries are; an empty list
    // gives 0 and casts to false.
    return zuna::CallFunction("list_value_length", {std::move(input)}, ctx);
  }
  if (type->id() == arrow::Type::DURATION || type->id() == arrow::Type::TIMESTAMP) {
    // A zero duration and a timestamp exactly at the epoch become 0 and cast to false.
    return CastTo(std::move(input), arrow::int64(), /*safe=*/false, use_threads);
  }
  return input;
}

}  // namespace

arrow::Result<arrow::Datum> CastTo(arrow::Datum input, const cp::CastOptions* options,
                                   bool use_threads) {
  if (options == nullptr || options->to_type.type == nullptr) {
    return arrow::Status::Invalid("zuna::CastTo: no target type given");
  }
  // Tables and record batches are turned away here; the code below relies on the input having one
  // type.
  if (!input.is_value()) {
    return arrow::Status::Invalid("zuna::CastTo: input is not a scalar, array or column");
  }
  std::shared_ptr<arrow::DataType> target = options->to_type.GetSharedPtr();
  if (target->id() == arrow::Type::DICTIONARY) {
    return arrow::Status::NotImplemented(
        "zuna::CastTo does not support cast for dictionaries. Use zuna::DictionaryEncode "
        "instead.");
  }
  // The scalar's cast is given only the target type; the options, the memory pool and the boolean
  // replacement below play no part in it.
  if (input.is_scalar()) return input.scalar()->CastTo(target);

  const auto& type = input.type();
  // Only a fully equal type is skipped: another unit, time zone or precision converts.
  const bool same_class = check_is_numeric(type, true, true) ||
                          type->id() == arrow::Type::STRING ||
                          type->id() == arrow::Type::LARGE_STRING;
  // An equal type outside these classes, such as date32, goes on to the steps below.
  if (same_class && type->Equals(*target)) return input;

  // Only chunked columns take this route; a plain array goes to the kernel. Going from int64 to
  // timestamp[ns] thus reuses the buffers and converts no value.
  if (input.is_chunked_array() && IsReinterpretable(*type) && IsReinterpretable(*target) &&
      type->bit_width() == target->bit_width()) {
    ARROW_ASSIGN_OR_RAISE(auto view,
                          ReinterpretCastTo(input.chunked_array(), target, use_threads));
    return arrow::Datum(std::move(view));
  }

  cp::ExecContext ctx(EngineMemoryPool());
  ctx.set_use_threads(use_threads);
  if (target->id() == arrow::Type::BOOL) {
    // The kernel then sees the replaced input, for instance lengths in place of strings, and turns
    // nonzero into true.
    ARROW_ASSIGN_OR_RAISE(input, BooleanCastInput(std::move(input), use_threads, &ctx));
  }
  auto cast = zuna::CallFunction("cast", {std::move(input)}, options, &ctx);
  // Out of memory keeps its status, so a caller can tell it from a failed conversion; other
  // failures become Invalid, whatever code the kernel gave.
  if (cast.ok() || cast.status().IsOutOfMemory()) return cast;
  return arrow::Status::Invalid("ValueError: ", cast.status().message());
}

arrow::Result<arrow::Datum> CastTo(arrow::Datum input, std::shared_ptr<arrow::DataType> type,
                                   bool safe, bool use_threads) {
  if (type == nullptr) return arrow::Status::Invalid("zuna::CastTo: no target type given");
  // Safe options make the kernel refuse a value that does not fit, such as 300 for int8; unsafe
  // ones let it wrap, here to 44.
  auto options = safe ? cp::CastOptions::Safe(std::move(type))
                      : cp::CastOptions::Unsafe(std::move(type));
  return CastTo(std::move(input), &options, use_threads);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ReinterpretCastTo(
    const std::shared_ptr<arrow::ChunkedArray>& input, std::shared_ptr<arrow::DataType> type,
    bool use_threads) {
  if (input == nullptr || type == nullptr) {
    return arrow::Status::Invalid("ReinterpretCastTo: no input or no type given");
  }
  ZUNA_LOG(4) << "ReinterpretCastTo num_chunks : " << input->num_chunks() << "\n";
  ZUNA_LOG(4) << "chunkedArray type : " << input->type()->ToString() << std::endl;
  ZUNA_LOG(4) << "outputType: " << type->ToString() << std::endl;

  // A dictionary's bit width is its indices'; a view without the dictionary is no array.
  if (input->type()->bit_width() < 1 || input->type()->id() == arrow::Type::DICTIONARY) {
    return arrow::Status::Invalid("Input type is not fixed bit width.");
  }
  if (type->bit_width() < 1 || type->id() == arrow::Type::DICTIONARY) {
    return arrow::Status::Invalid("Output type is not fixed bit width.");
  }
  // The old value buffer is read with the new type's width, so a 32-bit type over 64-bit values
  // would see halves of them.
  if (input->type()->bit_width() != type->bit_width()) {
    return arrow::Status::Invalid("Bit width of input and output types do not match.");
  }

  // Sized beforehand so that each parallel task writes only its own slot and no lock is needed.
  arrow::ArrayVector chunks(input->num_chunks());
  auto view = [&](int i) -> arrow::Status {
    const auto& data = *input->chunk(i)->data();
    // Shares the buffers and copies no values. The offset must come along, since a sliced chunk
    // starts partway into its buffers; the null count may be -1, Arrow's mark for not yet counted.
    chunks[i] = arrow::MakeArray(arrow::ArrayData::Make(
        type, data.length, data.buffers, data.null_count.load(), data.offset));
    return arrow::Status::OK();
  };
  ARROW_RETURN_NOT_OK(
      internal::OptionalParallelFor(use_threads, input->num_chunks(), view));
  // The type is moved out only after the views are made, because they read it by reference.
  // Passing it also gives a column without chunks its type.
  return arrow::ChunkedArray::Make(std::move(chunks), std::move(type));
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> CastChunkedArray(
    std::shared_ptr<arrow::ChunkedArray> input, std::shared_ptr<arrow::DataType> type) {
  // An unsafe cast: values that overflow or lose their fraction are converted without an error.
  ARROW_ASSIGN_OR_RAISE(auto cast, CastTo(arrow::Datum(std::move(input)), std::move(type),
                                          /*safe=*/false, /*use_threads=*/true));
  if (!cast.is_chunked_array()) {
    return arrow::Status::Invalid("CastChunkedArray: cast gave ", cast.ToString());
  }
  return cast.chunked_array();
}

namespace {

// Whether every value of a chunk of 64-bit integers lies within 2^53 of zero: one pass with no
// branch, which vectorizes.
template <typename T>
bool WithinExactDoubles(const arrow::ArrayData& data) {
  // A double holds each integer up to 2^53 exactly; 2^53 + 1 is the first it cannot.
  constexpr uint64_t kLimit = uint64_t{1} << 53;
  // GetValues applies the chunk's offset. Null slots are scanned too, so a large value left under
  // a null makes the answer false, which errs toward "not exact".
  const T* values = data.GetValues<T>(1);
  uint64_t outside = 0;
  for (int64_t i = 0; i < data.length; ++i) {
    const auto v = static_cast<uint64_t>(values[i]);
    if constexpr (std::is_signed_v<T>) {
      // Adding 2^53 moves the allowed range to 0 through 2^54, so one unsigned comparison tests
      // both ends: -2^53 becomes 0 and passes, while -2^53 - 1 wraps to 2^64 - 1 and fails.
      outside |= static_cast<uint64_t>(v + kLimit > 2 * kLimit);
    } else {
      outside |= static_cast<uint64_t>(v > kLimit);
    }
  }
  return outside == 0;
}

}  // namespace

bool HoldsExactlyInFloat64(const arrow::ChunkedArray& column, bool use_threads) {
  const auto id = column.type()->id();
  if (!arrow::is_integer(id)) return false;
  // Integers of up to 32 bits fit in a double's 53-bit significand, so their values need no scan.
  if (arrow::bit_width(id) <= 32) return true;
  const bool is_signed = arrow::is_signed_integer(id);
  const auto slices = internal::MakeRowSlices(column.length(), use_threads);
  // Bytes and not vector<bool>, whose packed bits would make slices running in parallel write to
  // the same word.
  std::vector<uint8_t> within(static_cast<size_t>(slices.count), 1);
  const auto status = internal::ForEachRowSlice(slices, use_threads, [&](int s, int64_t begin, int64_t end) {
    const auto part = column.Slice(begin, end - begin);
    // A slice of rows may span several chunks. The break ends this slice's work only; other slices
    // still run.
    for (const auto& chunk : part->chunks()) {
      const auto& data = *chunk->data();
      if (!(is_signed ? WithinExactDoubles<int64_t>(data) : WithinExactDoubles<uint64_t>(data))) {
        within[static_cast<size_t>(s)] = 0;
        break;
      }
    }
    return arrow::Status::OK();
  });
  // A failed scan answers false, so true is given only after each slice was checked.
  return status.ok() && std::all_of(within.begin(), within.end(), [](uint8_t w) { return w != 0; });
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> CastChunkedArrayVector(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& inputs,
    std::shared_ptr<arrow::DataType> type) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> out;
  out.reserve(inputs.size());
  for (const auto& input : inputs) {
    // The first column that fails ends the call, and the columns already cast are dropped.
    ARROW_ASSIGN_OR_RAISE(auto cast, CastChunkedArray(input, type));
    out.push_back(std::move(cast));
  }
  return out;
}

bool check_is_numeric(const std::shared_ptr<arrow::DataType>& type, bool allow_boolean,
                      bool allow_duration) {
  if (type == nullptr) return false;
  switch (type->id()) {
    case arrow::Type::BOOL:
      return allow_boolean;
    case arrow::Type::DURATION:
      return allow_duration;
    case arrow::Type::NA:
      // The null type counts as numeric whatever the two flags say.
      return true;
    default:
      // Half floats are included here, unlike in is_floatingpoint; decimals, dates and timestamps
      // answer false.
      return arrow::is_integer(type->id()) || arrow::is_floating(type->id());
  }
}

bool check_is_string_like(const std::shared_ptr<arrow::DataType>& type) {
  if (type == nullptr) return false;
  if (type->id() == arrow::Type::DICTIONARY) {
    // A dictionary of strings answers true, so a caller that needs plain strings must still test
    // for a dictionary, as BooleanCastInput does.
    return check_is_string_like(
        static_cast<const arrow::DictionaryType&>(*type).value_type());
  }
  return type->id() == arrow::Type::STRING || type->id() == arrow::Type::LARGE_STRING;
}

bool check_is_list_like(const std::shared_ptr<arrow::DataType>& type) {
  if (type == nullptr) return false;
  switch (type->id()) {
    case arrow::Type::LIST:
    case arrow::Type::FIXED_SIZE_LIST:
    case arrow::Type::LARGE_LIST:
      return true;
    // Map types end up here and answer false.
    default:
      return false;
  }
}

}  // namespace zuna
