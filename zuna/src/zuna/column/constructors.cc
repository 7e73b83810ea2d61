/*
 * Makes arrays and chunked columns out of given values, arithmetic sequences, a repeated scalar or
 * nulls. Single arrays are written straight into a buffer or through Arrow's builders. The column
 * makers that take a `parallel` flag end in MakeChunks, which calls a function per chunk; the
 * chunk lengths come from a layout column or from the even split of MakePoolChunks. Chunks of a
 * sequence can be filled in any order, because each one's first value is worked out from its row
 * position, in arithmetic that wraps instead of overflowing.
 */
#include "zuna/src/zuna/column/constructors.h"

#include <type_traits>

#include <arrow/array/util.h>
#include <arrow/buffer.h>
#include <arrow/builder.h>
#include <arrow/buffer_builder.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/int_util_overflow.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/common/parallel.h"

namespace zuna {
namespace {

// Zero passes. The check has to come before a length is cast to unsigned, where -1 would turn into
// 2^64 - 1.
arrow::Status CheckLength(int64_t length) {
  if (length < 0) return arrow::Status::Invalid("Negative array length: ", length);
  return arrow::Status::OK();
}

// A validity bitmap of `n` bits, clear exactly at `null_positions`; null when there are none.
arrow::Result<std::shared_ptr<arrow::Buffer>> ValidityWithNulls(
    int64_t n, const std::vector<int64_t>& null_positions) {
  // All positions are checked before a bit is touched, since ClearBit does not check bounds. Order
  // does not matter, and a repeated position just clears the same bit again.
  for (int64_t position : null_positions) {
    if (position < 0 || position >= n) {
      return arrow::Status::Invalid("Null position ", position, " is outside an array of length ",
                                    n);
    }
  }
  // Arrow reads a missing bitmap as all valid.
  if (null_positions.empty()) return nullptr;
  ARROW_ASSIGN_OR_RAISE(auto validity, arrow::AllocateBitmap(n, EngineMemoryPool()));
  // A new bitmap is not all valid by itself, so every bit is set before the nulls are cleared.
  arrow::bit_util::SetBitsTo(validity->mutable_data(), 0, n, true);
  for (int64_t position : null_positions) arrow::bit_util::ClearBit(validity->mutable_data(), position);
  return validity;
}

// Fills `length` values of T through fill(i) straight into a builder's memory.
template <typename T, typename Fill>
arrow::Result<std::shared_ptr<arrow::Array>> MakeFilledArray(uint64_t length, Fill&& fill) {
  using ArrowType = typename arrow::CTypeTraits<T>::ArrowType;
  const auto& type = arrow::TypeTraits<ArrowType>::type_singleton();
  if (length == 0) return arrow::MakeEmptyArray(type, EngineMemoryPool());
  int64_t bytes = 0;
  // The first test guards the cast in the second, which runs only if the length fits int64. For
  // 8-byte values 2^60 rows would need 2^63 bytes, one more than int64 holds, and are refused.
  if (length > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
      arrow::internal::MultiplyWithOverflow(static_cast<int64_t>(length),
                                            static_cast<int64_t>(sizeof(T)), &bytes)) {
    return arrow::Status::Invalid("Array length too large: ", length);
  }
  arrow::BufferBuilder builder(EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Resize(bytes, /*shrink_to_fit=*/true));
  T* values = reinterpret_cast<T*>(builder.mutable_data());
  for (uint64_t i = 0; i < length; ++i) values[i] = fill(i);
  // The values were written behind the builder's back; without this step its size would still be 0
  // and Finish would hand out an empty buffer.
  builder.UnsafeAdvance(bytes);
  ARROW_ASSIGN_OR_RAISE(auto buffer, builder.Finish(/*shrink_to_fit=*/true));
  return arrow::MakeArray(arrow::ArrayData::Make(type, static_cast<int64_t>(length),
                                                 {nullptr, std::move(buffer)}, 0, 0));
}

// Values wrap as T does: the arithmetic runs in T's unsigned counterpart.
template <typename T>
T WrapAdd(T a, uint64_t b) {
  using U = std::make_unsigned_t<T>;
  // Signed overflow is undefined in C++, unsigned arithmetic wraps. Types narrower than int are
  // added as int, so the sum is cut back to U: for int8_t, -1 + 2 is 255 + 2 = 257, which becomes
  // 1.
  return static_cast<T>(static_cast<U>(static_cast<U>(a) + static_cast<U>(b)));
}

// Gives start + i * step modulo the width of T, negative steps included. For int8_t with start 5,
// i 3 and step -2, the step is 254 as unsigned; 5 + 3 * 254 = 767 leaves 255, which reads as -1.
template <typename T>
T WrapRange(T start, uint64_t i, int64_t step) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(
      static_cast<U>(start) + static_cast<U>(i) * static_cast<U>(static_cast<uint64_t>(step))));
}

// Builds chunk i with make(i) for i in [0, n), one pool task per chunk when `parallel` is
// set, and assembles them as a column of `type`.
template <typename Make>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunks(
    int64_t n, bool parallel, const std::shared_ptr<arrow::DataType>& type, Make&& make) {
  // The loop below counts its tasks in int, so a larger n would be cut by the cast.
  if (n > std::numeric_limits<int>::max()) {
    return arrow::Status::Invalid("Too many chunks: ", n);
  }
  // One slot per chunk, made beforehand: tasks write without a lock, and the chunks stay in row
  // order whichever finishes first.
  arrow::ArrayVector chunks(static_cast<size_t>(n));
  ARROW_RETURN_NOT_OK(internal::OptionalParallelFor(
      parallel, static_cast<int>(n), [&](int i) -> arrow::Status {
        ARROW_ASSIGN_OR_RAISE(chunks[i], make(i));
        return arrow::Status::OK();
      }));
  // With the type given, a column of no chunks is still possible; it could not be inferred from an
  // empty list.
  return arrow::ChunkedArray::Make(std::move(chunks), type);
}

// Pool-sized chunks of a column of `length` rows: `count` chunks of `rows` rows, the
// trailing ones shorter or empty.
struct PoolChunks {
  int64_t length = 0;
  // At least 1 even for no rows, so an empty column still gets one empty chunk.
  int64_t count = 1;
  int64_t rows = 0;

  // Clamped to the length so that the trailing chunks become empty rather than negative in size.
  // For 5 rows in 4 chunks of 2 the chunks begin at 0, 2, 4 and 5 and hold 2, 2, 1 and 0 rows.
  int64_t begin(int64_t i) const { return std::min(length, i * rows); }
  int64_t size(int64_t i) const { return std::min(length - begin(i), rows); }
};

PoolChunks MakePoolChunks(int64_t length, bool parallel) {
  const int64_t count = parallel ? std::max(arrow::GetCpuThreadPoolCapacity(), 1) : 1;
  // Division rounded up, so that count * rows covers the whole length. Testing the remainder
  // avoids the overflow that adding count - 1 to a very large length could cause.
  return {length, count, length / count + (length % count != 0)};
}

// Callers run this first, as they read the layout's chunk count right afterwards.
arrow::Status CheckLayout(const std::shared_ptr<arrow::ChunkedArray>& layout) {
  if (layout == nullptr) return arrow::Status::Invalid("Missing layout column");
  return arrow::Status::OK();
}

}  // namespace

template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> MakeArrayIota(uint64_t length, T start) {
  return MakeFilledArray<T>(length, [start](uint64_t i) { return WrapAdd(start, i); });
}

template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> MakeArrayOfRange(uint64_t length, T start,
                                                              int64_t step) {
  // Same values as the general form, without a multiplication per row.
  if (step == 1) return MakeArrayIota<T>(length, start);
  return MakeFilledArray<T>(length,
                            [start, step](uint64_t i) { return WrapRange(start, i, step); });
}

// The template bodies are visible only here, so a further element type needs its own instantiation
// below to link.
template arrow::Result<std::shared_ptr<arrow::Array>> MakeArrayIota<int8_t>(uint64_t, int8_t);
template arrow::Result<std::shared_ptr<arrow::Array>> MakeArrayIota<int64_t>(uint64_t, int64_t);
template arrow::Result<std::shared_ptr<arrow::Array>> MakeArrayIota<uint64_t>(uint64_t,
                                                                             uint64_t);
template arrow::Result<std::shared_ptr<arrow::Array>> MakeArrayOfRange<int8_t>(uint64_t, int8_t,
                                                                              int64_t);
template arrow::Result<std::shared_ptr<arrow::Array>> MakeArrayOfRange<int64_t>(uint64_t,
                                                                               int64_t,
                                                                               int64_t);
template arrow::Result<std::shared_ptr<arrow::Array>> MakeArrayOfRange<uint64_t>(uint64_t,
                                                                                uint64_t,
                                                                                int64_t);

// Arrow and std::vector<bool> both pack their values, but the vector gives no access to its
// storage, so the bits are copied one at a time.
template <>
arrow::Result<std::shared_ptr<arrow::Array>> MakeArray<bool>(
    const std::vector<bool>& values, const std::vector<int64_t>& null_positions) {
  const auto n = static_cast<int64_t>(values.size());
  ARROW_ASSIGN_OR_RAISE(auto validity, ValidityWithNulls(n, null_positions));
  const int64_t bytes = arrow::bit_util::BytesForBits(n);
  arrow::BufferBuilder bits(EngineMemoryPool());
  ARROW_RETURN_NOT_OK(bits.Resize(bytes, /*shrink_to_fit=*/true));
  uint8_t* value = bits.mutable_data();
  for (int64_t i = 0; i < n; ++i) arrow::bit_util::SetBitTo(value, i, values[i]);
  bits.UnsafeAdvance(bytes);
  ARROW_ASSIGN_OR_RAISE(auto value_buffer, bits.Finish(/*shrink_to_fit=*/true));
  // The null count is left for Arrow to work out: `null_positions` may name a row twice, so its
  // size is not the count.
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::boolean(), n,
                                                 {std::move(validity), std::move(value_buffer)},
                                                 arrow::kUnknownNullCount, 0));
}

// An empty vector gives an empty array, not an error; the error left to report is a failed
// allocation.
template <>
arrow::Result<std::shared_ptr<arrow::Array>> MakeArray<int64_t>(const std::vector<int64_t>& values) {
  arrow::Int64Builder builder(EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.AppendValues(values));
  return builder.Finish();
}

template <>
arrow::Result<std::shared_ptr<arrow::Array>> MakeArray<double>(const std::vector<double>& values) {
  arrow::DoubleBuilder builder(EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.AppendValues(values));
  return builder.Finish();
}

// The utf8 builder has 32-bit offsets, so strings of more than about 2 GiB in total come back as
// an error from AppendValues.
template <>
arrow::Result<std::shared_ptr<arrow::Array>> MakeArray<std::string>(
    const std::vector<std::string>& values) {
  arrow::StringBuilder builder(EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.AppendValues(values));
  return builder.Finish();
}

// Builds the plain array first and then pairs its value buffer, buffers[1], with a new bitmap. The
// values at null positions stay in the buffer; the bitmap merely hides them.
template <>
arrow::Result<std::shared_ptr<arrow::Array>> MakeArray<int64_t>(
    const std::vector<int64_t>& values, const std::vector<int64_t>& null_positions) {
  const auto n = static_cast<int64_t>(values.size());
  ARROW_ASSIGN_OR_RAISE(auto validity, ValidityWithNulls(n, null_positions));
  ARROW_ASSIGN_OR_RAISE(auto array, MakeArray(values));
  return arrow::MakeArray(arrow::ArrayData::Make(arrow::int64(), n,
                                                 {std::move(validity), array->data()->buffers[1]},
                                                 arrow::kUnknownNullCount, 0));
}

// The result has exactly one chunk, also for no values.
template <typename T>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArray(const std::vector<T>& values) {
  ARROW_ASSIGN_OR_RAISE(auto array, MakeArray(values));
  return std::make_shared<arrow::ChunkedArray>(std::move(array));
}

template arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArray(
    const std::vector<int64_t>&);
template arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArray(
    const std::vector<std::string>&);
template arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArray(
    const std::vector<double>&);

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArrayOrEmpty(
    arrow::ArrayVector chunks, const std::shared_ptr<arrow::DataType>& type,
    const arrow::ChunkedArray* like) {
  if (!chunks.empty()) return arrow::ChunkedArray::Make(std::move(chunks), type);
  // An empty slice of an existing chunk keeps what the type alone does not carry, such as the
  // values of a dictionary. It has the type of `like`, and `type` is not consulted on this path.
  if (like != nullptr && like->num_chunks() > 0) {
    return std::make_shared<arrow::ChunkedArray>(like->chunk(0)->Slice(0, 0));
  }
  return arrow::ChunkedArray::MakeEmpty(type, EngineMemoryPool());
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArrayFromScalar(
    const arrow::Scalar& scalar, int64_t length) {
  ARROW_RETURN_NOT_OK(CheckLength(length));
  ARROW_ASSIGN_OR_RAISE(auto chunk, arrow::MakeArrayFromScalar(scalar, length, EngineMemoryPool()));
  return std::make_shared<arrow::ChunkedArray>(std::move(chunk));
}

// Only the chunk lengths of `layout` are used; its type, values and nulls have no influence on the
// result.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArrayFromScalar(
    const arrow::Scalar& scalar, const std::shared_ptr<arrow::ChunkedArray>& layout,
    bool parallel) {
  ARROW_RETURN_NOT_OK(CheckLayout(layout));
  return MakeChunks(layout->num_chunks(), parallel, scalar.type, [&](int i) {
    return arrow::MakeArrayFromScalar(scalar, layout->chunk(i)->length(), EngineMemoryPool());
  });
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArrayIota(
    const std::shared_ptr<arrow::ChunkedArray>& layout, int64_t start, bool parallel) {
  ARROW_RETURN_NOT_OK(CheckLayout(layout));
  // Chunk starts, so that values continue across chunk borders.
  std::vector<int64_t> starts(layout->num_chunks());
  // This pass runs before the tasks, which then only read `starts`. Chunks of 3, 2 and 4 rows with
  // start 10 begin at 10, 13 and 15. Past the int64 maximum the values go on from the minimum.
  int64_t next = start;
  for (int i = 0; i < layout->num_chunks(); ++i) {
    starts[i] = next;
    next = WrapAdd(next, static_cast<uint64_t>(layout->chunk(i)->length()));
  }
  return MakeChunks(layout->num_chunks(), parallel, arrow::int64(), [&](int i) {
    return MakeArrayIota<int64_t>(static_cast<uint64_t>(layout->chunk(i)->length()),
                                  starts[i]);
  });
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArrayIota(int64_t length,
                                                                         int64_t start,
                                                                         bool parallel) {
  return MakeChunkedArrayOfRange(length, start, 1, parallel);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArrayOfRange(int64_t length,
                                                                            int64_t start,
                                                                            int64_t step,
                                                                            bool parallel) {
  ARROW_RETURN_NOT_OK(CheckLength(length));
  const PoolChunks pieces = MakePoolChunks(length, parallel);
  // Each chunk begins at the value of its first row. For 10 rows from 100 in steps of 5, four
  // chunks of up to 3 rows begin at 100, 115, 130 and 145, so the split does not change the
  // values.
  return MakeChunks(pieces.count, parallel, arrow::int64(), [&](int i) {
    const int64_t begin = pieces.begin(i);
    return MakeArrayOfRange<int64_t>(static_cast<uint64_t>(pieces.size(i)),
                                     WrapRange(start, static_cast<uint64_t>(begin), step),
                                     step);
  });
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArrayOfNull(
    const std::shared_ptr<arrow::ChunkedArray>& layout, std::shared_ptr<arrow::DataType> type,
    bool parallel) {
  ARROW_RETURN_NOT_OK(CheckLayout(layout));
  // Replaced before MakeChunks, as both the column and each chunk are built with this type.
  if (type == nullptr) type = arrow::null();
  return MakeChunks(layout->num_chunks(), parallel, type, [&](int i) {
    return arrow::MakeArrayOfNull(type, layout->chunk(i)->length(), EngineMemoryPool());
  });
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeChunkedArrayOfNull(
    int64_t length, std::shared_ptr<arrow::DataType> type) {
  ARROW_RETURN_NOT_OK(CheckLength(length));
  if (type == nullptr) type = arrow::null();
  ARROW_ASSIGN_OR_RAISE(auto chunk, arrow::MakeArrayOfNull(type, length, EngineMemoryPool()));
  return arrow::ChunkedArray::Make({std::move(chunk)}, type);
}

namespace internal {

// Gives an array of no rows that still holds the dictionary's values. Both arguments are checked
// first, because the type is cast without a test of its own and the dictionary is handed over as
// it is.
arrow::Result<std::shared_ptr<arrow::Array>> MakeEmptyDictionaryArray(
    const std::shared_ptr<arrow::DataType>& type, std::shared_ptr<arrow::Array> dictionary) {
  if (type == nullptr || type->id() != arrow::Type::DICTIONARY) {
    return arrow::Status::Invalid("MakeEmptyDictionaryArray: not a dictionary type: ",
                                  type == nullptr ? "null" : type->ToString());
  }
  if (dictionary == nullptr) {
    return arrow::Status::Invalid("MakeEmptyDictionaryArray: missing dictionary");
  }
  const auto& dict_type = static_cast<const arrow::DictionaryType&>(*type);
  // The indices take their width from the type itself, since FromArrays refuses indices of another
  // type than the one declared.
  ARROW_ASSIGN_OR_RAISE(auto indices, arrow::MakeEmptyArray(dict_type.index_type(), EngineMemoryPool()));
  return arrow::DictionaryArray::FromArrays(type, std::move(indices), std::move(dictionary));
}

}  // namespace internal
}  // namespace zuna
