/*
 * Copies chosen rows of a chunked Arrow column, given as chunk and row positions, into new chunks
 * whose buffers are reserved up front. The factory functions pick a builder by column type and
 * estimate how many rows and values or bytes a chunk should hold. Init reserves the first chunk;
 * appends then test the room, write through raw pointers, and close a full chunk and open the next
 * where the builder may cut. Finish closes the last chunk and hands over the list. The chunk
 * classes own the buffers and check no bounds, so the column builders above them must keep the
 * fill count exact.
 */
#include "zuna/src/zuna/join/join_builders.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include <arrow/type_traits.h>
#include <arrow/util/bit_run_reader.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/checked_cast.h>

#include "zuna/src/zuna/common/buffer.h"

namespace zuna::internal {
namespace {

using arrow::internal::checked_cast;

// Most bytes or values one chunk holds: what 32-bit offsets address.
constexpr int64_t kMaxChunkUnits = std::numeric_limits<int32_t>::max();

// MakeRoom returns this when the open chunk is full and the builder may not open another, or when
// its chunks hold no rows.
arrow::Status CapacityExceeded() {
  return arrow::Status::Invalid("column builder: capacity exceeded");
}

// `estimate` truncated toward zero, at most kMaxChunkUnits (and never outside int64).
int64_t TruncateCapped(double estimate) {
  // The negated comparison also sends NaN to the cap, and large values are stopped before the
  // cast, which would be undefined for them. Examples: 12.9 gives 12, 5e9 gives 2147483647, -3
  // gives 0.
  if (!(estimate < static_cast<double>(kMaxChunkUnits))) return kMaxChunkUnits;
  return estimate > 0 ? static_cast<int64_t>(estimate) : 0;
}

// A buffer of `count` items of `width` bytes plus `extra` bytes, not initialised.
arrow::Result<std::shared_ptr<arrow::Buffer>> AllocateItems(int64_t count, int64_t width,
                                                            int64_t extra = 0) {
  int64_t bytes = 0;
  // The builtins return true on overflow, so a size beyond int64 ends in the error and not in a
  // small wrapped allocation.
  if (count < 0 || __builtin_mul_overflow(count, width, &bytes) ||
      __builtin_add_overflow(bytes, extra, &bytes)) {
    return arrow::Status::Invalid("column builder: buffer size out of range: ", count,
                                  " items of ", width, " bytes");
  }
  ARROW_ASSIGN_OR_RAISE(auto buffer, AllocateMutableBufferWithoutZeroPadding(bytes));
  return std::shared_ptr<arrow::Buffer>(std::move(buffer));
}

// A validity bitmap of `bits` bits, all set.
arrow::Result<std::shared_ptr<arrow::Buffer>> AllocateValidBitmap(int64_t bits) {
  // Ten bits take two bytes. Because the bits start set, appending a valid row need not touch the
  // bitmap; only nulls clear bits.
  ARROW_ASSIGN_OR_RAISE(auto buffer,
                        AllocateItems(arrow::bit_util::BytesForBits(std::max<int64_t>(bits, 0)), 1));
  arrow::bit_util::SetBitmap(buffer->mutable_data(), 0, bits);
  return buffer;
}

// Offsets of `count` items (count + 1 of them), the first one 0.
template <typename Offset>
arrow::Result<std::shared_ptr<arrow::Buffer>> AllocateOffsets(int64_t count, Offset** data) {
  // The extra item makes room for the closing offset: three items of 32-bit offsets take 3 x 4 + 4
  // = 16 bytes. Appends read the last offset written to find where the next item starts, so the
  // first one must be 0 even before a row exists.
  ARROW_ASSIGN_OR_RAISE(auto buffer, AllocateItems(count, sizeof(Offset), sizeof(Offset)));
  *data = reinterpret_cast<Offset*>(buffer->mutable_data());
  (*data)[0] = 0;
  return buffer;
}

// Fixed-width values are copied as raw bits (a NaN or -0.0 unchanged) through an unsigned
// integer of their width.
template <typename ArrowType>
using StorageOf = std::conditional_t<
    sizeof(typename ArrowType::c_type) == 1, uint8_t,
    std::conditional_t<sizeof(typename ArrowType::c_type) == 2, uint16_t,
                       std::conditional_t<sizeof(typename ArrowType::c_type) == 4, uint32_t,
                                          uint64_t>>>;

// The type whose builders serve every fixed-width type of ArrowType's width: they copy raw
// bits and take the output type from the source column, so one instantiation per width does.
template <typename ArrowType>
using WidthTypeOf = std::conditional_t<
    sizeof(typename ArrowType::c_type) == 1, arrow::Int8Type,
    std::conditional_t<sizeof(typename ArrowType::c_type) == 2, arrow::Int16Type,
                       std::conditional_t<sizeof(typename ArrowType::c_type) == 4,
                                          arrow::Int32Type, arrow::Int64Type>>>;

// The memcpy makes no demand on alignment or on the type the values were stored as. Index 3 of a
// 4-byte type reads bytes 12 to 15.
template <typename Storage>
Storage LoadBits(const uint8_t* values, int64_t index) {
  Storage bits;
  std::memcpy(&bits, values + index * static_cast<int64_t>(sizeof(Storage)), sizeof(Storage));
  return bits;
}

// Bytes the rows of a utf8, large_utf8 or list array span in its child data.
template <typename ArrayType>
int64_t SpanOf(const ArrayType& array) {
  // An empty array may come with an empty offsets buffer, so its offsets are not read. Otherwise
  // the span is last minus first: two rows with offsets 4, 9, 15 span 11.
  if (array.length() == 0) return 0;
  return static_cast<int64_t>(array.value_offset(array.length())) - array.value_offset(0);
}

// Calls visit(std::type_identity<T>{}) with the Arrow type class of a fixed-width type
// that the builders copy; other types return `otherwise()`.
template <typename Visit, typename Otherwise>
auto VisitFixedWidthType(arrow::Type::type id, Visit&& visit, Otherwise&& otherwise) {
  // Both callables must return the same type, since the return type is deduced. Booleans, which
  // Arrow packs as bits, and unsigned integers are among the types that go to `otherwise`. A type
  // added here also needs its list builder instantiated at the end of the file.
  switch (id) {
    case arrow::Type::INT8:
      return visit(std::type_identity<arrow::Int8Type>{});
    case arrow::Type::INT16:
      return visit(std::type_identity<arrow::Int16Type>{});
    case arrow::Type::INT32:
      return visit(std::type_identity<arrow::Int32Type>{});
    case arrow::Type::INT64:
      return visit(std::type_identity<arrow::Int64Type>{});
    case arrow::Type::FLOAT:
      return visit(std::type_identity<arrow::FloatType>{});
    case arrow::Type::DOUBLE:
      return visit(std::type_identity<arrow::DoubleType>{});
    case arrow::Type::DATE32:
      return visit(std::type_identity<arrow::Date32Type>{});
    case arrow::Type::DATE64:
      return visit(std::type_identity<arrow::Date64Type>{});
    case arrow::Type::TIMESTAMP:
      return visit(std::type_identity<arrow::TimestampType>{});
    default:
      return otherwise();
  }
}

// ---------------------------------------------------------------------------------------
// The open chunk. Each kind keeps its buffers in a chunk builder that shares these
// counters: rows written and reserved, units (values or bytes) reserved, and the row
// validity bitmap. A chunk builder checks no bounds; its owner tests the room first.

class ChunkBuffers {
 public:
  ChunkBuffers(std::shared_ptr<arrow::DataType> type, bool no_validity)
      : type_(std::move(type)), no_validity_(no_validity) {}

  int64_t length() const { return length_; }
  // Both counts are 0 before the first reservation and after TakeData, so a builder without a
  // chunk reports no room and its owner takes the MakeRoom path.
  bool HasRowRoom() const { return length_ < rows_reserved_; }
  int64_t RowRoom() const { return rows_reserved_ - length_; }
  int64_t units_reserved() const { return units_reserved_; }
  bool reserved() const { return reserved_; }
  bool no_validity() const { return no_validity_; }

 protected:
  // Forgets the old chunk and reserves a row validity bitmap for `rows`, all set.
  arrow::Status BeginReserve(int64_t rows) {
    // Everything is reset before the first allocation, so a reservation that fails halfway leaves
    // no room and `reserved()` false.
    reserved_ = false;
    length_ = null_count_ = rows_reserved_ = units_reserved_ = 0;
    if (rows < 0) return arrow::Status::Invalid("column builder: negative reservation");
    if (no_validity_) return arrow::Status::OK();
    ARROW_ASSIGN_OR_RAISE(validity_, AllocateValidBitmap(rows));
    validity_bits_ = validity_->mutable_data();
    return arrow::Status::OK();
  }
  // Must come last in a Reserve, after every buffer is allocated, because it is what makes the
  // room visible to appends.
  void EndReserve(int64_t rows, int64_t units) {
    rows_reserved_ = rows;
    units_reserved_ = units;
    reserved_ = true;
  }

  // Clears from length_ onward, so it must run before length_ moves past the null rows. It writes
  // through validity_bits_, which is null in a builder without validity; callers must keep nulls
  // away from such a builder.
  void ClearRowValidity(int64_t n) {
    arrow::bit_util::ClearBitmap(validity_bits_, length_, n);
    null_count_ += n;
  }

  // The array data of the chunk written: the row validity (or none) followed by `buffers`.
  // The buffers move into it and the builder holds no chunk afterwards.
  std::shared_ptr<arrow::ArrayData> TakeData(std::vector<std::shared_ptr<arrow::Buffer>> buffers) {
    buffers.insert(buffers.begin(), no_validity_ ? nullptr : std::move(validity_));
    // The buffers keep their reserved size; the array's length alone tells how much of them is
    // used. The null count was kept while appending, so Arrow need not count the bits again.
    auto data = arrow::ArrayData::Make(type_, length_, std::move(buffers),
                                       no_validity_ ? 0 : null_count_, /*offset=*/0);
    validity_.reset();
    validity_bits_ = nullptr;
    reserved_ = false;
    // Zeroed counters leave no room, so nothing can be written through stale pointers until the
    // next Reserve.
    length_ = null_count_ = rows_reserved_ = units_reserved_ = 0;
    return data;
  }

  std::shared_ptr<arrow::DataType> type_;
  bool no_validity_;
  std::shared_ptr<arrow::Buffer> validity_;
  // Points into validity_; null when the column is built without validity or no chunk is held.
  uint8_t* validity_bits_ = nullptr;
  int64_t length_ = 0;
  int64_t null_count_ = 0;

 private:
  int64_t rows_reserved_ = 0;
  int64_t units_reserved_ = 0;
  bool reserved_ = false;
};

// Rows of a fixed-width column.
template <typename ArrowType>
class NumericBuilder : public ChunkBuffers {
 public:
  using Storage = StorageOf<ArrowType>;
  using ChunkBuffers::ChunkBuffers;

  // Fixed-width rows take no separate units, so the row count alone bounds the chunk.
  arrow::Status Reserve(int64_t rows, int64_t /*units*/) {
    ARROW_RETURN_NOT_OK(BeginReserve(rows));
    ARROW_ASSIGN_OR_RAISE(values_, AllocateItems(rows, sizeof(Storage)));
    value_data_ = reinterpret_cast<Storage*>(values_->mutable_data());
    EndReserve(rows, 0);
    return arrow::Status::OK();
  }

  void UnsafeAppend(Storage value) { value_data_[length_++] = value; }
  void UnsafeAppend(Storage value, int64_t n) {
    std::fill_n(value_data_ + length_, n, value);
    length_ += n;
  }
  // Null rows hold all-zero value bits.
  void UnsafeAppendNulls(int64_t n) {
    // The bits must be cleared first: UnsafeAppend advances length_, which is where the clearing
    // starts.
    ClearRowValidity(n);
    UnsafeAppend(Storage{0}, n);
  }

  arrow::Result<std::shared_ptr<arrow::Array>> Finish() {
    value_data_ = nullptr;
    // The array takes type_, the source column's type. A timestamp column built through the 64-bit
    // integer builder therefore still comes out as timestamps.
    return arrow::MakeArray(TakeData({std::move(values_)}));
  }

 private:
  std::shared_ptr<arrow::Buffer> values_;
  Storage* value_data_ = nullptr;
};

// Rows of a utf8 (T = arrow::StringType) or large_utf8 column.
template <typename T>
class StringBuilder : public ChunkBuffers {
 public:
  using Offset = typename T::offset_type;
  using ChunkBuffers::ChunkBuffers;

  arrow::Status Reserve(int64_t rows, int64_t bytes) {
    ARROW_RETURN_NOT_OK(BeginReserve(rows));
    ARROW_ASSIGN_OR_RAISE(offsets_, AllocateOffsets(rows, &offset_data_));
    ARROW_ASSIGN_OR_RAISE(data_, AllocateItems(bytes, 1));
    value_data_ = data_->mutable_data();
    EndReserve(rows, bytes);
    return arrow::Status::OK();
  }

  // Appends the same string n times, each copy starting at the last offset. With last offset 5, a
  // length of 3 and n = 2, the new offsets are 8 and 11. The caller must have checked room for n
  // rows and n x len bytes.
  void UnsafeAppend(const uint8_t* bytes, Offset len, int64_t n) {
    for (int64_t k = 0; k < n; ++k) {
      const Offset start = offset_data_[length_];
      // `bytes` may be null for an empty string, and memcpy must not be given a null pointer even
      // for zero bytes.
      if (len > 0) std::memcpy(value_data_ + start, bytes, static_cast<size_t>(len));
      offset_data_[++length_] = start + len;
    }
  }
  void UnsafeAppendNulls(int64_t n) {
    ClearRowValidity(n);
    // A null row repeats the last offset, so it takes no bytes in the buffer; the offsets still
    // never decrease.
    std::fill_n(offset_data_ + length_ + 1, n, offset_data_[length_]);
    length_ += n;
  }

  arrow::Result<std::shared_ptr<arrow::Array>> Finish() {
    offset_data_ = nullptr;
    value_data_ = nullptr;
    return arrow::MakeArray(TakeData({std::move(offsets_), std::move(data_)}));
  }

 private:
  std::shared_ptr<arrow::Buffer> offsets_;
  std::shared_ptr<arrow::Buffer> data_;
  Offset* offset_data_ = nullptr;
  uint8_t* value_data_ = nullptr;
};

// The list offsets and list validity of a list chunk; the values child is the subclass's.
class ListChunkBuffers : public ChunkBuffers {
 public:
  using ChunkBuffers::ChunkBuffers;

  void UnsafeAppendNullList() {
    ClearRowValidity(1);
    // Repeating the offset gives the null list zero values, so the child needs no filler.
    offset_data_[length_ + 1] = offset_data_[length_];
    ++length_;
  }

 protected:
  // Leaves EndReserve to the subclass, which still has the child buffers to allocate.
  arrow::Status BeginListReserve(int64_t rows) {
    ARROW_RETURN_NOT_OK(BeginReserve(rows));
    ARROW_ASSIGN_OR_RAISE(offsets_, AllocateOffsets(rows, &offset_data_));
    return arrow::Status::OK();
  }

  // The list array of the chunk over a values child of these buffers; the builder holds
  // no chunk afterwards.
  std::shared_ptr<arrow::Array> TakeLists(std::vector<std::shared_ptr<arrow::Buffer>> child) {
    const auto& value_type = checked_cast<const arrow::ListType&>(*type_).value_type();
    // The last list offset is the number of child values written. It has to be read before
    // TakeData, which sets length_ back to 0. The child's null count is left for Arrow to work out
    // from the bitmap, as appends do not track it.
    auto values = arrow::ArrayData::Make(value_type, offset_data_[length_], std::move(child),
                                         arrow::kUnknownNullCount, /*offset=*/0);
    auto lists = TakeData({std::move(offsets_)});
    lists->child_data = {std::move(values)};
    offset_data_ = nullptr;
    return arrow::MakeArray(std::move(lists));
  }

  std::shared_ptr<arrow::Buffer> offsets_;
  int32_t* offset_data_ = nullptr;
};

// Lists of a fixed-width type T (32-bit list offsets). Values keep their validity; a
// null value's slot holds all-zero bits.
template <typename T>
class NumericListBuilder : public ListChunkBuffers {
 public:
  using Storage = StorageOf<T>;
  // A 64-bit width makes the byte positions below 64-bit products: 300 million values of 8 bytes
  // start at byte 2.4 billion, beyond int32.
  static constexpr int64_t kWidth = sizeof(Storage);

  // One source chunk, read through raw pointers.
  struct Source {
    // Already moved by the list array's own offset, so it is indexed by row.
    const int32_t* offsets;
    const uint8_t* values;      // at the child's offset
    const uint8_t* value_bits;  // null when the child has no nulls
    // Bits cannot be addressed by a pointer alone, so the child's offset is kept apart and added
    // on each bitmap read.
    int64_t value_bit_offset;
  };
  static Source SourceOf(const arrow::ListArray& lists) {
    const auto& child = *lists.values()->data();
    const bool has_bits = child.MayHaveNulls();
    // GetValues counts its offset in items of the requested type. Here that type is a byte, so the
    // child's offset is passed multiplied by the value width. List offsets count from the child's
    // first value, not from its buffer's start.
    return {lists.raw_value_offsets(), child.GetValues<uint8_t>(1, child.offset * kWidth),
            has_bits ? child.buffers[0]->data() : nullptr, has_bits ? child.offset : 0};
  }
  // The values a valid list takes.
  static int64_t Need(const Source& source, uint32_t row) {
    // Reads the offsets of a valid list; null lists are handled before this is asked.
    return static_cast<int64_t>(source.offsets[row + 1]) - source.offsets[row];
  }

  using ListChunkBuffers::ListChunkBuffers;

  arrow::Status Reserve(int64_t rows, int64_t values) {
    ARROW_RETURN_NOT_OK(BeginListReserve(rows));
    // The child gets its own bitmap whatever the row validity is, since a valid list can contain
    // null values.
    ARROW_ASSIGN_OR_RAISE(value_validity_, AllocateValidBitmap(values));
    value_validity_bits_ = value_validity_->mutable_data();
    ARROW_ASSIGN_OR_RAISE(values_, AllocateItems(values, kWidth));
    value_data_ = values_->mutable_data();
    EndReserve(rows, values);
    return arrow::Status::OK();
  }

  // The list goes behind the values written so far. With source offsets 2 and 5 and base 10, three
  // values move from slots 2 to 4 into slots 10 to 12, and the next list offset becomes 13.
  void UnsafeAppendList(const Source& source, uint32_t row) {
    const int32_t start = source.offsets[row];
    const int32_t n = source.offsets[row + 1] - start;
    const int32_t base = offset_data_[length_];
    if (n > 0) {
      uint8_t* out = value_data_ + base * kWidth;
      std::memcpy(out, source.values + start * kWidth, static_cast<size_t>(n * kWidth));
      // Without source bits there is nothing to copy: the reserved bitmap already marks the values
      // valid.
      if (source.value_bits != nullptr) {
        arrow::internal::CopyBitmap(source.value_bits, source.value_bit_offset + start, n,
                                    value_validity_bits_, base);
        // Runs after the bitmap copy because it finds the nulls in the destination bits.
        ZeroNullSlots(out, base, n);
      }
    }
    offset_data_[length_ + 1] = base + n;
    ++length_;
  }

  arrow::Result<std::shared_ptr<arrow::Array>> Finish() {
    value_data_ = value_validity_bits_ = nullptr;
    return TakeLists({std::move(value_validity_), std::move(values_)});
  }

 private:
  // The slots of the n values from `base` whose validity bit is clear.
  void ZeroNullSlots(uint8_t* out, int64_t base, int64_t n) {
    // Walks the runs of set bits and zeroes the gaps between them. For bits 1 0 0 1 1 the runs
    // start at 0 and 3: the first leaves `next` at 1, the second zeroes slots 1 and 2 and moves
    // `next` to 5, and the closing call finds nothing left.
    int64_t next = 0;
    auto zero_until = [&](int64_t end) {
      if (end > next) {
        std::memset(out + next * kWidth, 0, static_cast<size_t>((end - next) * kWidth));
      }
    };
    arrow::internal::VisitSetBitRunsVoid(value_validity_bits_, base, n,
                                         [&](int64_t position, int64_t length) {
                                           zero_until(position);
                                           next = position + length;
                                         });
    // Nulls after the last run have no later run to trigger their zeroing; with no run found, this
    // covers the whole list.
    zero_until(n);
  }

  std::shared_ptr<arrow::Buffer> value_validity_;
  std::shared_ptr<arrow::Buffer> values_;
  uint8_t* value_validity_bits_ = nullptr;
  uint8_t* value_data_ = nullptr;
};

// Lists of utf8 strings (32-bit list and string offsets). A null string has no bytes.
class StringListBuilder : public ListChunkBuffers {
 public:
  struct Source {
    const int32_t* offsets;
    const int32_t* string_offsets;  // at the child's offset
    const uint8_t* string_data;
    const uint8_t* string_bits;  // null when the child has no nulls
    int64_t string_bit_offset;
  };
  // The string offsets are moved by the child's offset, while the data pointer is not, because
  // string offsets are absolute positions in the data buffer.
  static Source SourceOf(const arrow::ListArray& lists) {
    const auto& strings = checked_cast<const arrow::StringArray&>(*lists.values());
    const auto& child = *strings.data();
    const bool has_bits = child.MayHaveNulls();
    return {lists.raw_value_offsets(), strings.raw_value_offsets(), strings.raw_data(),
            has_bits ? child.buffers[0]->data() : nullptr, has_bits ? child.offset : 0};
  }
  // The units a valid list takes: the larger of its string bytes and its strings.
  static int64_t Need(const Source& source, uint32_t row) {
    // One number must bound the bytes, the string offsets and the validity bits together, hence
    // the larger of the two. "abc" and "de" need 5; four empty strings need 4 though they have no
    // bytes. Bytes under a null string are counted but not copied, so the need can only be too
    // high.
    const int32_t first = source.offsets[row];
    const int32_t end = source.offsets[row + 1];
    // An empty list reads no string offsets, which an empty child may not have.
    if (end == first) return 0;
    const int64_t bytes =
        static_cast<int64_t>(source.string_offsets[end]) - source.string_offsets[first];
    return std::max<int64_t>(bytes, end - first);
  }

  using ListChunkBuffers::ListChunkBuffers;

  arrow::Status Reserve(int64_t rows, int64_t bytes) {
    ARROW_RETURN_NOT_OK(BeginListReserve(rows));
    // The reserved unit count sizes the bitmap, the offsets and the bytes alike, which is enough
    // because Need is at least as large as a list's use of each.
    ARROW_ASSIGN_OR_RAISE(string_validity_, AllocateValidBitmap(bytes));
    string_validity_bits_ = string_validity_->mutable_data();
    ARROW_ASSIGN_OR_RAISE(string_offsets_, AllocateOffsets(bytes, &string_offset_data_));
    ARROW_ASSIGN_OR_RAISE(string_data_, AllocateItems(bytes, 1));
    string_value_data_ = string_data_->mutable_data();
    EndReserve(rows, bytes);
    return arrow::Status::OK();
  }

  // out[0] is the end of the last string written, so new strings continue from there. Room for
  // Need(source, row) units must have been checked.
  void UnsafeAppendList(const Source& source, uint32_t row) {
    const int32_t first = source.offsets[row];
    const int32_t n = source.offsets[row + 1] - first;
    const int32_t base = offset_data_[length_];
    const int32_t* in = source.string_offsets + first;
    int32_t* out = string_offset_data_ + base;
    if (source.string_bits == nullptr) {
      // The list's strings lie back to back: one copy, offsets rebased.
      const int32_t bytes = n > 0 ? in[n] - in[0] : 0;
      if (bytes > 0) std::memcpy(string_value_data_ + out[0], source.string_data + in[0], bytes);
      // Example: source offsets 7, 10, 12 with out[0] = 20 copy 5 bytes and write 23 and 25.
      for (int32_t k = 0; k < n; ++k) out[k + 1] = out[0] + (in[k + 1] - in[0]);
    } else {
      for (int32_t k = 0; k < n; ++k) {
        const int32_t len = in[k + 1] - in[k];
        // With nulls the strings go one by one, since the bytes a source may hold under a null
        // string are dropped and later strings close up. The bit position adds the child's offset,
        // the list's first string and k.
        if (!arrow::bit_util::GetBit(source.string_bits, source.string_bit_offset + first + k)) {
          arrow::bit_util::ClearBit(string_validity_bits_, base + k);
          out[k + 1] = out[k];
          continue;
        }
        if (len > 0) std::memcpy(string_value_data_ + out[k], source.string_data + in[k], len);
        out[k + 1] = out[k] + len;
      }
    }
    offset_data_[length_ + 1] = base + n;
    ++length_;
  }

  arrow::Result<std::shared_ptr<arrow::Array>> Finish() {
    string_offset_data_ = nullptr;
    string_value_data_ = string_validity_bits_ = nullptr;
    return TakeLists(
        {std::move(string_validity_), std::move(string_offsets_), std::move(string_data_)});
  }

 private:
  std::shared_ptr<arrow::Buffer> string_validity_;
  std::shared_ptr<arrow::Buffer> string_offsets_;
  std::shared_ptr<arrow::Buffer> string_data_;
  uint8_t* string_validity_bits_ = nullptr;
  int32_t* string_offset_data_ = nullptr;
  uint8_t* string_value_data_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// Column builders: the open chunk, its reservation and its closing.

struct ChunkSizes {
  int64_t rows = 0;   // rows (or lists) of a chunk
  int64_t units = 0;  // values or bytes of a chunk; 0 for fixed width
  bool cuts = true;   // whether a full chunk is closed and a new one opened
};

template <typename Chunk>
class OpenChunkBuilder : public BaseColumnBuilder {
 public:
  // The flag is set before the reservation, so an Init that failed on allocation cannot be tried
  // again.
  arrow::Status Init() override {
    if (initialised_) return arrow::Status::Invalid("column builder: Init called twice");
    initialised_ = true;
    return builder_.Reserve(sizes_.rows, sizes_.units);
  }

  arrow::Result<arrow::ArrayVector> Finish() override {
    if (finished_) return arrow::Status::Invalid("column builder: used after Finish");
    finished_ = true;
    // A column without rows still gets one empty chunk, which carries its type. An open chunk
    // without rows is dropped once other chunks exist, for instance when they came through
    // PushChunkAsIs.
    if (chunks_.empty() || builder_.length() > 0) {
      // Reached when Init was deferred and never called, or an earlier reservation failed. Closing
      // a list chunk reads its first offset, so even an empty chunk needs its buffers.
      if (!builder_.reserved()) ARROW_RETURN_NOT_OK(builder_.Reserve(0, 0));
      ARROW_RETURN_NOT_OK(PushChunk());
    }
    return std::move(chunks_);
  }

 protected:
  OpenChunkBuilder(std::shared_ptr<arrow::ChunkedArray> source, Chunk builder, ChunkSizes sizes)
      : BaseColumnBuilder(std::move(source)), builder_(std::move(builder)), sizes_(sizes) {}

  // Whether a row that takes `need` units fits the open chunk.
  bool Fits(int64_t need) const {
    // With 100 units reserved and 90 used, a need of 12 does not fit. Rows are tested as well
    // because empty strings and empty lists take no units and would otherwise run past the
    // offsets.
    return builder_.HasRowRoom() && fill_ + need <= builder_.units_reserved();
  }

  // Room for one row that takes `need` units, when the open chunk has none: the open
  // chunk is closed and a fresh one reserved, for the row alone when it takes more units
  // than a chunk holds.
  arrow::Status MakeRoom(int64_t need) {
    // The order of calls is tested here and not on each append: a builder before Init has no room,
    // so its first append arrives at this check.
    ARROW_RETURN_NOT_OK(CheckAppendable());
    // The row test also keeps the bulk appends from looping for ever, as a fresh chunk of zero
    // rows would again have no room.
    if (!sizes_.cuts || sizes_.rows < 1) return CapacityExceeded();
    // The open chunk can be empty here when its first row needs more units than it holds; no empty
    // chunk is pushed then.
    if (builder_.length() > 0) ARROW_RETURN_NOT_OK(PushChunk());
    fill_ = 0;
    // With 1 MiB units, a 3 MiB string gets a chunk of one row and 3 MiB. The row after it finds
    // no row room and goes back to a chunk of the normal size.
    if (need > sizes_.units) return builder_.Reserve(1, need);
    return builder_.Reserve(sizes_.rows, sizes_.units);
  }

  // The chunk builder holds no buffers after this, so a Reserve must follow before another row is
  // written.
  arrow::Status PushChunk() {
    ARROW_ASSIGN_OR_RAISE(auto chunk, builder_.Finish());
    chunks_.push_back(std::move(chunk));
    return arrow::Status::OK();
  }

  arrow::Status NullInColumnWithoutValidity() const {
    return arrow::Status::Invalid("column builder: null row in a column built without nulls");
  }

  // Holds the open chunk; the chunks already closed are in the base class's chunks_.
  Chunk builder_;
  ChunkSizes sizes_;
  // Units of the open chunk used: values, or bytes plus null rows, or list needs.
  int64_t fill_ = 0;
};

// Rows between the load of a source row and its copy: enough to hide a cache miss.
constexpr int64_t kGatherAhead = 16;

// A prefetch is a hint that does not fault on a bad address; the address computation before it
// must still be valid.
inline void PrefetchRead(const void* address) { __builtin_prefetch(address, 0, 0); }

// Fixed-width columns. `noNulls`: the source holds no null, so rows are copied untested.
// `singleChunk`: one chunk of `capacity` rows, never closed before Finish.
template <typename ArrowType, bool noNulls, bool singleChunk>
class TypedColumnBuilder final : public OpenChunkBuilder<NumericBuilder<ArrowType>> {
  using Base = OpenChunkBuilder<NumericBuilder<ArrowType>>;
  using Storage = StorageOf<ArrowType>;
  using Base::builder_;

 public:
  // `source` is copied into the base and not moved, because the body still reads it. The base's
  // reference also keeps alive the buffers that values_ points into.
  TypedColumnBuilder(std::shared_ptr<arrow::ChunkedArray> source, int64_t capacity,
                     bool no_validity)
      : Base(source, NumericBuilder<ArrowType>(source->type(), no_validity),
             {.rows = capacity, .units = 0, .cuts = !singleChunk}) {
    values_.reserve(source->chunks().size());
    for (const auto& chunk : source->chunks()) {
      const auto& data = *chunk->data();
      // GetValues counts in bytes here, so the chunk's offset is scaled by the value width.
      values_.push_back(data.GetValues<uint8_t>(1, data.offset * sizeof(Storage)));
    }
  }

  // The position is checked before the null test and the load, which both index by it unchecked.
  // Room is made first for null and valid rows alike, since either takes one slot.
  arrow::Status Append(const ChunkedIndex& at) override {
    if (ARROW_PREDICT_FALSE(!this->InSource(at))) return this->RowOutsideSource(at);
    if (ARROW_PREDICT_FALSE(!builder_.HasRowRoom())) ARROW_RETURN_NOT_OK(this->MakeRoom(0));
    // Compiled away for a source without nulls. The output may still have a bitmap then, because
    // AppendNull can add nulls the source lacks.
    if constexpr (!noNulls) {
      if (this->IsNullRow(at)) {
        builder_.UnsafeAppendNulls(1);
        return arrow::Status::OK();
      }
    }
    builder_.UnsafeAppend(LoadBits<Storage>(values_[at.chunk], at.row));
    return arrow::Status::OK();
  }

  arrow::Status Append(const ChunkedIndex& at, int64_t count) override {
    // Naming the class calls this final version directly, without virtual dispatch.
    if (count == 1) return TypedColumnBuilder::Append(at);
    // A count below 1 appends nothing, and the position is then not checked.
    if (count < 1) return arrow::Status::OK();
    if (ARROW_PREDICT_FALSE(!this->InSource(at))) return this->RowOutsideSource(at);
    const bool null = !noNulls && this->IsNullRow(at);
    const Storage value = null ? Storage{0} : LoadBits<Storage>(values_[at.chunk], at.row);
    // Filled chunk by chunk: the same chunks as `count` single appends.
    while (count > 0) {
      if (!builder_.HasRowRoom()) ARROW_RETURN_NOT_OK(this->MakeRoom(0));
      // With 3 rows of room, chunks of 10 and a count of 15, the passes write 3, 10 and 2 rows. A
      // single-chunk builder fails at the second pass, with the first 3 rows already written.
      const int64_t n = std::min(count, builder_.RowRoom());
      null ? builder_.UnsafeAppendNulls(n) : builder_.UnsafeAppend(value, n);
      count -= n;
    }
    return arrow::Status::OK();
  }

  arrow::Status AppendRows(const ChunkedIndex* rows, int64_t n) override {
    for (int64_t k = 0; k < n; ++k) {
      // Loads the source of the row 16 places ahead; the last 16 rows have been asked for by then.
      // An error stops the loop with the earlier rows already appended.
      if (k + kGatherAhead < n) Prefetch(rows[k + kGatherAhead]);
      ARROW_RETURN_NOT_OK(TypedColumnBuilder::Append(rows[k]));
    }
    return arrow::Status::OK();
  }

  arrow::Status AppendNull() override {
    // Such a builder has no bitmap to clear a bit in, so the null is refused before anything is
    // written.
    if (builder_.no_validity()) return this->NullInColumnWithoutValidity();
    if (ARROW_PREDICT_FALSE(!builder_.HasRowRoom())) ARROW_RETURN_NOT_OK(this->MakeRoom(0));
    builder_.UnsafeAppendNulls(1);
    return arrow::Status::OK();
  }

 private:
  void Prefetch(const ChunkedIndex& at) const {
    // A bad position is skipped silently because values_ must not be indexed with it; Append
    // reports it when its turn comes.
    if (!this->InSource(at)) return;
    PrefetchRead(values_[at.chunk] + static_cast<size_t>(at.row) * sizeof(Storage));
    if constexpr (!noNulls) {
      const auto& [bits, offset] = this->source_validity_[at.chunk];
      // Fetches the byte that holds the row's bit: offset 3 and row 13 give bit 16, in byte 2.
      if (bits != nullptr) PrefetchRead(bits + (offset + at.row) / 8);
    }
  }

  // Per source chunk: its first value, the chunk's offset applied.
  std::vector<const uint8_t*> values_;
};

// utf8 and large_utf8 columns. A null row takes one unit of the byte capacity.
template <typename T>
class StringColumnBuilder final : public OpenChunkBuilder<StringBuilder<T>> {
  using Base = OpenChunkBuilder<StringBuilder<T>>;
  using Offset = typename T::offset_type;
  using ArrayType = typename arrow::TypeTraits<T>::ArrayType;
  using Base::builder_;
  using Base::fill_;

 public:
  // Rows are also held to the byte capacity, so a huge row capacity does not reserve more offsets
  // than bytes. `cuts` keeps its default of true, so a string column may come out in several
  // chunks.
  StringColumnBuilder(std::shared_ptr<arrow::ChunkedArray> source, int64_t capacity,
                      bool no_validity, int64_t byte_capacity)
      : Base(source, StringBuilder<T>(source->type(), no_validity),
             {.rows = std::min(capacity, byte_capacity), .units = byte_capacity}) {
    source_chunks_.reserve(source->chunks().size());
    for (const auto& chunk : source->chunks()) {
      const auto& strings = checked_cast<const ArrayType&>(*chunk);
      source_chunks_.push_back({strings.raw_value_offsets(), strings.raw_data()});
    }
  }

  arrow::Status Append(const ChunkedIndex& at) override {
    if (ARROW_PREDICT_FALSE(!this->InSource(at))) return this->RowOutsideSource(at);
    // Null rows leave before their offsets are read and are counted as one unit, not by the bytes
    // the source may hold under them.
    if (this->IsNullRow(at)) return AppendNullRow();
    const auto& source = source_chunks_[at.chunk];
    const Offset start = source.offsets[at.row];
    const Offset len = source.offsets[at.row + 1] - start;
    if (!this->Fits(len)) ARROW_RETURN_NOT_OK(this->MakeRoom(len));
    // The pointer is formed only when there are bytes, as the data pointer of a chunk of empty
    // strings may be null.
    builder_.UnsafeAppend(len > 0 ? source.data + start : nullptr, len, 1);
    fill_ += len;
    return arrow::Status::OK();
  }

  // Copies fill the open chunk as far as they fit, then the next ones.
  arrow::Status Append(const ChunkedIndex& at, int64_t count) override {
    if (count == 1) return StringColumnBuilder::Append(at);
    if (count < 1) return arrow::Status::OK();
    if (ARROW_PREDICT_FALSE(!this->InSource(at))) return this->RowOutsideSource(at);
    const bool null = this->IsNullRow(at);
    const auto& source = source_chunks_[at.chunk];
    const Offset len = null ? 0 : source.offsets[at.row + 1] - source.offsets[at.row];
    const uint8_t* bytes = len > 0 ? source.data + source.offsets[at.row] : nullptr;
    // A null counts as one unit here as in AppendNullRow, so bulk and single appends cut their
    // chunks at the same rows.
    const int64_t need = null ? 1 : len;
    while (count > 0) {
      int64_t n = std::min(count, builder_.RowRoom());
      // With 100 units reserved, 90 used and a need of 4, two copies fit. An empty string has need
      // 0; it skips the division and is bounded by rows alone.
      if (need > 0) n = std::min(n, (builder_.units_reserved() - fill_) / need);
      if (n <= 0) {
        // After MakeRoom the chunk holds at least one row of this need, so the next pass writes
        // something and the loop ends.
        ARROW_RETURN_NOT_OK(this->MakeRoom(need));
        continue;
      }
      null ? builder_.UnsafeAppendNulls(n) : builder_.UnsafeAppend(bytes, len, n);
      fill_ += n * need;
      count -= n;
    }
    return arrow::Status::OK();
  }

  // The offsets of a row are loaded twice as far ahead as its bytes, which need them.
  arrow::Status AppendRows(const ChunkedIndex* rows, int64_t n) override {
    for (int64_t k = 0; k < n; ++k) {
      // Offsets are asked for 32 rows ahead and bytes 16 rows ahead. PrefetchBytes really reads an
      // offset to find its address, so without the first step it would wait for memory itself.
      if (k + 2 * kGatherAhead < n) PrefetchOffsets(rows[k + 2 * kGatherAhead]);
      if (k + kGatherAhead < n) PrefetchBytes(rows[k + kGatherAhead]);
      ARROW_RETURN_NOT_OK(StringColumnBuilder::Append(rows[k]));
    }
    return arrow::Status::OK();
  }

  arrow::Status AppendNull() override {
    if (builder_.no_validity()) return this->NullInColumnWithoutValidity();
    return AppendNullRow();
  }

 private:
  arrow::Status AppendNullRow() {
    // The room is tested with the unit the null will be charged, so fill_ never passes the
    // reservation.
    if (!this->Fits(1)) ARROW_RETURN_NOT_OK(this->MakeRoom(1));
    builder_.UnsafeAppendNulls(1);
    fill_ += 1;
    return arrow::Status::OK();
  }

  void PrefetchOffsets(const ChunkedIndex& at) const {
    if (!this->InSource(at)) return;
    PrefetchRead(source_chunks_[at.chunk].offsets + at.row);
    const auto& [bits, offset] = this->source_validity_[at.chunk];
    if (bits != nullptr) PrefetchRead(bits + (offset + at.row) / 8);
  }
  void PrefetchBytes(const ChunkedIndex& at) const {
    if (!this->InSource(at)) return;
    const auto& source = source_chunks_[at.chunk];
    // Reads the row's offset, which is why the position had to be checked first. Chunks without
    // string data may have a null pointer and are skipped.
    if (source.data != nullptr) PrefetchRead(source.data + source.offsets[at.row]);
  }

  struct SourceChunk {
    const Offset* offsets;  // at the chunk's offset
    const uint8_t* data;
  };
  std::vector<SourceChunk> source_chunks_;
};

// List columns, over the chunk builder of their value type. A null list takes no units.
template <typename Chunk>
class ListColumnBuilder : public OpenChunkBuilder<Chunk> {
  using Base = OpenChunkBuilder<Chunk>;
  using Base::builder_;
  using Base::fill_;

 public:
  // The sizes come from the factory, because the value or byte estimate differs by value type.
  // sources_ holds raw pointers, valid as long as the base holds the source column.
  ListColumnBuilder(std::shared_ptr<arrow::ChunkedArray> source, ChunkSizes sizes,
                    bool no_validity)
      : Base(source, Chunk(source->type(), no_validity), sizes) {
    sources_.reserve(source->chunks().size());
    for (const auto& chunk : source->chunks()) {
      sources_.push_back(Chunk::SourceOf(checked_cast<const arrow::ListArray&>(*chunk)));
    }
  }

  arrow::Status Append(const ChunkedIndex& at) override {
    if (ARROW_PREDICT_FALSE(!this->InSource(at))) return this->RowOutsideSource(at);
    // Null lists are taken out first, so Need and UnsafeAppendList see valid lists only and values
    // under a null list are not copied.
    if (this->IsNullRow(at)) return AppendNullList();
    const auto& source = sources_[at.chunk];
    const int64_t need = Chunk::Need(source, at.row);
    if (!this->Fits(need)) ARROW_RETURN_NOT_OK(this->MakeRoom(need));
    builder_.UnsafeAppendList(source, at.row);
    // Charges the same need that was tested. For string lists this can be more than the bytes
    // written, which leaves space unused but cannot overrun the chunk.
    fill_ += need;
    return arrow::Status::OK();
  }

  arrow::Status Append(const ChunkedIndex& at, int64_t count) override {
    // Repeated lists are appended one by one, each with its own room test, so the copies may
    // spread over several chunks. A count below 1 does nothing.
    for (int64_t k = 0; k < count; ++k) ARROW_RETURN_NOT_OK(ListColumnBuilder::Append(at));
    return arrow::Status::OK();
  }

  arrow::Status AppendNull() override {
    if (builder_.no_validity()) return this->NullInColumnWithoutValidity();
    return AppendNullList();
  }

 private:
  arrow::Status AppendNullList() {
    // Row room is enough, since a null list adds an offset but no values.
    if (!builder_.HasRowRoom()) ARROW_RETURN_NOT_OK(this->MakeRoom(0));
    builder_.UnsafeAppendNullList();
    return arrow::Status::OK();
  }

  std::vector<typename Chunk::Source> sources_;
};

// Lists of a fixed-width type, one class per value width.
template <typename T>
class TypedListColumnBuilder final : public ListColumnBuilder<NumericListBuilder<T>> {
 public:
  using ListColumnBuilder<NumericListBuilder<T>>::ListColumnBuilder;
};

class StringListColumnBuilder final : public ListColumnBuilder<StringListBuilder> {
 public:
  using ListColumnBuilder<StringListBuilder>::ListColumnBuilder;
};

// Whether the output is built without validity: nothing can make a row null.
bool WithoutValidity(const arrow::ChunkedArray& column, bool mayHoldNulls) {
  // Both conditions count: the caller may append nulls to a column that has none, and a column
  // with nulls hands them on whatever the caller says. A builder made without validity refuses
  // AppendNull.
  return !mayHoldNulls && column.null_count() == 0;
}

template <typename ArrowType, bool singleChunk>
std::shared_ptr<ColumnBuilder> MakeTypedColumnBuilder(std::shared_ptr<arrow::ChunkedArray> column,
                                                      int64_t capacity, bool mayHoldNulls) {
  const bool no_validity = WithoutValidity(*column, mayHoldNulls);
  // Two separate choices: this one drops the null test on source rows, no_validity drops the
  // output bitmap. A source without nulls and mayHoldNulls set gives untested copies with a
  // bitmap.
  if (column->null_count() == 0) {
    return std::make_shared<TypedColumnBuilder<ArrowType, true, singleChunk>>(
        std::move(column), capacity, no_validity);
  }
  return std::make_shared<TypedColumnBuilder<ArrowType, false, singleChunk>>(
      std::move(column), capacity, no_validity);
}

template <typename T>
std::shared_ptr<ColumnBuilder> MakeStringColumnBuilder(std::shared_ptr<arrow::ChunkedArray> column,
                                                       int64_t capacity, bool mayHoldNulls) {
  // Both values are read from the column before it is moved into the builder.
  const int64_t byte_capacity = StringByteCapacity(*column, capacity);
  const bool no_validity = WithoutValidity(*column, mayHoldNulls);
  return std::make_shared<StringColumnBuilder<T>>(std::move(column), capacity, no_validity,
                                                  byte_capacity);
}

arrow::Status NotSupported(const arrow::DataType& type) {
  return arrow::Status::NotImplemented("makeColumnBuilder: ", type.ToString());
}

}  // namespace

// ---------------------------------------------------------------------------------------

BaseColumnBuilder::BaseColumnBuilder(std::shared_ptr<arrow::ChunkedArray> source)
    : source_(std::move(source)) {
  source_validity_.reserve(source_->chunks().size());
  source_lengths_.reserve(source_->chunks().size());
  for (const auto& chunk : source_->chunks()) {
    // A chunk that has a bitmap but no nulls is entered as null too, so its rows need no bit test.
    // The offset is kept because the bitmap starts at the buffer, not at the chunk's first row.
    if (chunk->null_count() > 0 && chunk->null_bitmap_data() != nullptr) {
      source_validity_.emplace_back(chunk->null_bitmap_data(), chunk->offset());
    } else {
      source_validity_.emplace_back(nullptr, 0);
    }
    source_lengths_.push_back(chunk->length());
  }
}

arrow::Status ColumnBuilder::AppendRows(const ChunkedIndex* rows, int64_t n) {
  // The plain path without prefetching. It stops at the first row that fails, with the rows before
  // it already appended.
  for (int64_t k = 0; k < n; ++k) ARROW_RETURN_NOT_OK(Append(rows[k]));
  return arrow::Status::OK();
}

arrow::Status BaseColumnBuilder::PushChunkAsIs(int chunk) {
  if (finished_) return arrow::Status::Invalid("column builder: used after Finish");
  if (chunk < 0 || chunk >= source_->num_chunks()) {
    return arrow::Status::Invalid("column builder: chunk ", chunk,
                                  " outside the source column of ", source_->num_chunks(),
                                  " chunks");
  }
  // Shares the source chunk instead of copying it, and works before Init. The chunk goes behind
  // those closed so far and ahead of the rows still in the open chunk, which are closed later.
  chunks_.push_back(source_->chunk(chunk));
  return arrow::Status::OK();
}

arrow::Status BaseColumnBuilder::RowOutsideSource(const ChunkedIndex& at) const {
  return arrow::Status::Invalid("column builder: row ", at.row, " of chunk ", at.chunk,
                                " outside the source column");
}

arrow::Status BaseColumnBuilder::CheckAppendable() const {
  if (finished_) return arrow::Status::Invalid("column builder: used after Finish");
  if (!initialised_) return arrow::Status::Invalid("column builder: append before Init");
  return arrow::Status::OK();
}

// Scales the source's average string length to a chunk of row_capacity rows. 1,000 rows of 50,000
// bytes and a capacity of 100,000 give 5,000,000 bytes; a capacity of 10 gives 500, raised to the
// floor of 1,048,576. A longer row than that is still possible, through MakeRoom's one-row chunk.
int64_t StringByteCapacity(const arrow::ChunkedArray& column, int64_t row_capacity) {
  constexpr int64_t kFloor = int64_t{1} << 20;
  if (column.length() == 0) return kFloor;
  int64_t bytes = 0;
  for (const auto& chunk : column.chunks()) {
    if (column.type()->id() == arrow::Type::LARGE_STRING) {
      bytes += SpanOf(checked_cast<const arrow::LargeStringArray&>(*chunk));
    } else {
      bytes += SpanOf(checked_cast<const arrow::StringArray&>(*chunk));
    }
  }
  // The product is taken in double, as bytes times rows could overflow int64; TruncateCapped then
  // brings the result back into range.
  const double estimate = static_cast<double>(bytes) * static_cast<double>(row_capacity) /
                          static_cast<double>(column.length());
  return std::max(TruncateCapped(estimate), kFloor);
}

// The average fill of row_capacity lists, but at least the longest list, so a source list fits a
// normal chunk. Four lists with 20 values, the longest 9, and a capacity of 1 average 5, so 9 is
// used.
int64_t ListValueCapacity(const arrow::ChunkedArray& column, int64_t row_capacity) {
  if (column.length() == 0) return 0;
  int64_t values = 0;
  int64_t longest = 0;
  for (const auto& chunk : column.chunks()) {
    const auto& lists = checked_cast<const arrow::ListArray&>(*chunk);
    values += SpanOf(lists);
    const int32_t* offsets = lists.raw_value_offsets();
    int32_t chunk_longest = 0;
    for (int64_t i = 0; i < lists.length(); ++i) {
      // Null lists count with whatever length their offsets give, which can only raise the
      // estimate.
      chunk_longest = std::max(chunk_longest, offsets[i + 1] - offsets[i]);
    }
    longest = std::max<int64_t>(longest, chunk_longest);
  }
  const double average = static_cast<double>(values) * static_cast<double>(row_capacity) /
                         static_cast<double>(column.length());
  return std::min(std::max(TruncateCapped(average), longest), kMaxChunkUnits);
}

// Takes the larger of the biggest chunk's string bytes and the average bytes per list. Chunks of
// 300 and 500 bytes over 4 lists average 200, so 500 is reserved. The whole child array is
// counted, even if the list chunk is a slice of it.
int64_t StringListByteCapacity(const arrow::ChunkedArray& column) {
  int64_t largest = 0;
  int64_t sum = 0;
  for (const auto& chunk : column.chunks()) {
    const auto& lists = checked_cast<const arrow::ListArray&>(*chunk);
    const int64_t bytes = SpanOf(checked_cast<const arrow::StringArray&>(*lists.values()));
    largest = std::max(largest, bytes);
    sum += bytes;
  }
  const int64_t average =
      column.length() == 0
          ? 0
          : TruncateCapped(static_cast<double>(sum) / static_cast<double>(column.length()));
  return std::min(std::max(largest, average), kMaxChunkUnits);
}

template <typename T, bool singleChunk>
arrow::Result<std::shared_ptr<ColumnBuilder>> makeTypedListColumnBuilder(
    std::shared_ptr<arrow::ChunkedArray> column, int64_t capacity, bool mayHoldNulls) {
  // The null test comes first because the others read the column. T is compared with the real
  // value type here; below it only decides the width.
  if (column == nullptr || capacity < 0 || column->type()->id() != arrow::Type::LIST ||
      checked_cast<const arrow::ListType&>(*column->type()).value_type()->id() != T::type_id) {
    return arrow::Status::Invalid(
        "makeTypedListColumnBuilder: no list column of the builder's value type, or a "
        "negative capacity");
  }
  // `cuts` stays true, so a list column may come out in several chunks whatever singleChunk is.
  // The sizes are computed before the column is moved.
  const ChunkSizes sizes{.rows = capacity, .units = ListValueCapacity(*column, capacity)};
  const bool no_validity = WithoutValidity(*column, mayHoldNulls);
  return std::make_shared<TypedListColumnBuilder<WidthTypeOf<T>>>(std::move(column), sizes,
                                                                   no_validity);
}

template <bool singleChunk>
arrow::Result<std::shared_ptr<ColumnBuilder>> makeColumnBuilder(
    std::shared_ptr<arrow::ChunkedArray> column, int64_t capacity, bool mayHoldNulls) {
  if (column == nullptr) return arrow::Status::Invalid("makeColumnBuilder: no column");
  if (capacity < 0) {
    return arrow::Status::Invalid("makeColumnBuilder: negative capacity ", capacity);
  }
  // A copy of the type pointer, because `column` is moved away in the branches while the error
  // messages and the list branch still need the type.
  const auto type = column->type();
  return VisitFixedWidthType(
      type->id(),
      [&](auto tag) -> arrow::Result<std::shared_ptr<ColumnBuilder>> {
        using T = WidthTypeOf<typename decltype(tag)::type>;
        // T is the integer of the same width, so a double column is built through the Int64
        // builder and gets its type back from the source column.
        return MakeTypedColumnBuilder<T, singleChunk>(std::move(column), capacity, mayHoldNulls);
      },
      [&]() -> arrow::Result<std::shared_ptr<ColumnBuilder>> {
        switch (type->id()) {
          case arrow::Type::STRING:
            return MakeStringColumnBuilder<arrow::StringType>(std::move(column), capacity,
                                                              mayHoldNulls);
          case arrow::Type::LARGE_STRING:
            return MakeStringColumnBuilder<arrow::LargeStringType>(std::move(column), capacity,
                                                                   mayHoldNulls);
          // Leaves the switch for the value type test below. large_list is not handled and falls
          // to the default, as the list builders use 32-bit offsets.
          case arrow::Type::LIST:
            break;
          default:
            return NotSupported(*type);
        }
        const auto value_id = checked_cast<const arrow::ListType&>(*type).value_type()->id();
        if (value_id == arrow::Type::STRING) {
          const ChunkSizes sizes{.rows = capacity, .units = StringListByteCapacity(*column)};
          const bool no_validity = WithoutValidity(*column, mayHoldNulls);
          return std::make_shared<StringListColumnBuilder>(std::move(column), sizes, no_validity);
        }
        return VisitFixedWidthType(
            value_id,
            [&](auto tag) {
              using T = typename decltype(tag)::type;
              // Passes the real value type and not its width type, because
              // makeTypedListColumnBuilder compares it with the column's before narrowing it
              // itself.
              return makeTypedListColumnBuilder<T, singleChunk>(std::move(column), capacity,
                                                                mayHoldNulls);
            },
            [&]() -> arrow::Result<std::shared_ptr<ColumnBuilder>> {
              return NotSupported(*type);
            });
      });
}

template <bool singleChunk>
arrow::Result<std::vector<std::shared_ptr<ColumnBuilder>>> makeColumnBuilders(
    std::vector<std::shared_ptr<arrow::ChunkedArray>> columns, int64_t capacity,
    bool mayHoldNulls, bool deferInit) {
  std::vector<std::shared_ptr<ColumnBuilder>> builders;
  builders.reserve(columns.size());
  for (auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto builder,
                          makeColumnBuilder<singleChunk>(std::move(column), capacity, mayHoldNulls));
    // Initialisation is put off only for single-chunk builders. The caller then has to call Init
    // on each before appending, and pays for the buffers at that point.
    if (!(singleChunk && deferInit)) ARROW_RETURN_NOT_OK(builder->Init());
    builders.push_back(std::move(builder));
  }
  return builders;
}

arrow::Result<std::vector<arrow::ArrayVector>> finishBuilders(
    const std::vector<std::shared_ptr<ColumnBuilder>>& builders) {
  std::vector<arrow::ArrayVector> chunks(builders.size());
  for (size_t i = 0; i < builders.size(); ++i) {
    if (builders[i] == nullptr) return arrow::Status::Invalid("finishBuilders: no builder");
    // Entry i holds the chunks of builder i. A failure returns at once, and the builders before it
    // are already finished and cannot be finished again.
    ARROW_ASSIGN_OR_RAISE(chunks[i], builders[i]->Finish());
  }
  return chunks;
}

// The templates are defined in this file, so other files can link only to the versions
// instantiated here.
template arrow::Result<std::shared_ptr<ColumnBuilder>> makeColumnBuilder<true>(
    std::shared_ptr<arrow::ChunkedArray>, int64_t, bool);
template arrow::Result<std::shared_ptr<ColumnBuilder>> makeColumnBuilder<false>(
    std::shared_ptr<arrow::ChunkedArray>, int64_t, bool);
template arrow::Result<std::vector<std::shared_ptr<ColumnBuilder>>> makeColumnBuilders<true>(
    std::vector<std::shared_ptr<arrow::ChunkedArray>>, int64_t, bool, bool);
template arrow::Result<std::vector<std::shared_ptr<ColumnBuilder>>> makeColumnBuilders<false>(
    std::vector<std::shared_ptr<arrow::ChunkedArray>>, int64_t, bool, bool);

#define ZUNA_INSTANTIATE_LIST_BUILDER(T)                                                   \
  template arrow::Result<std::shared_ptr<ColumnBuilder>> makeTypedListColumnBuilder<T, true>( \
      std::shared_ptr<arrow::ChunkedArray>, int64_t, bool);                                \
  template arrow::Result<std::shared_ptr<ColumnBuilder>> makeTypedListColumnBuilder<T, false>( \
      std::shared_ptr<arrow::ChunkedArray>, int64_t, bool);
// One line per type that VisitFixedWidthType lists, each for both values of singleChunk.
ZUNA_INSTANTIATE_LIST_BUILDER(arrow::Int8Type)
ZUNA_INSTANTIATE_LIST_BUILDER(arrow::Int16Type)
ZUNA_INSTANTIATE_LIST_BUILDER(arrow::Int32Type)
ZUNA_INSTANTIATE_LIST_BUILDER(arrow::Int64Type)
ZUNA_INSTANTIATE_LIST_BUILDER(arrow::FloatType)
ZUNA_INSTANTIATE_LIST_BUILDER(arrow::DoubleType)
ZUNA_INSTANTIATE_LIST_BUILDER(arrow::Date32Type)
ZUNA_INSTANTIATE_LIST_BUILDER(arrow::Date64Type)
ZUNA_INSTANTIATE_LIST_BUILDER(arrow::TimestampType)
#undef ZUNA_INSTANTIATE_LIST_BUILDER

}  // namespace zuna::internal
