#include "zuna/src/zuna/sort/key_bits.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <type_traits>

#include <arrow/api.h>
#include <arrow/util/bit_util.h>

#include "zuna/src/zuna/column/concatenate.h"
#include "zuna/src/zuna/common/parallel.h"
#include "zuna/src/zuna/sort/histogram.h"

namespace zuna::internal {
namespace {

// An unsigned value whose order is the order of v; NaN is told apart by the caller.
template <typename T>
inline uint64_t Ordered(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<uint64_t>(histogram::orderKey<T>(v));
  } else if constexpr (std::is_signed_v<T>) {
    return static_cast<uint64_t>(static_cast<int64_t>(v)) ^ (uint64_t{1} << 63);
  } else {
    return static_cast<uint64_t>(v);
  }
}

// Whole floats below this magnitude convert to int64 exactly.
template <typename T>
constexpr T kWholeLimit = static_cast<T>(9.2e18);

// Reads row i of a key column: its ordered value and whether it is valid (not null, not NaN).
template <typename T>
struct Reader {
  const T* values;
  const uint8_t* validity;
  int64_t offset;

  explicit Reader(const arrow::ArrayData& data)
      : values(data.GetValues<T>(1)),
        validity(data.MayHaveNulls() ? data.buffers[0]->data() : nullptr),
        offset(data.offset) {}

  inline bool Valid(int64_t i) const {
    bool valid = validity == nullptr || arrow::bit_util::GetBit(validity, offset + i);
    if constexpr (std::is_floating_point_v<T>) valid &= values[i] == values[i];
    return valid;
  }
  inline uint64_t Value(int64_t i) const { return Ordered(values[i]); }
};

// A float key whose valid values are all whole numbers, read as int64: far fewer bits than
// the float's own (an integer column with missing values becomes such a float).
template <typename T>
struct WholeReader : Reader<T> {
  explicit WholeReader(const arrow::ArrayData& data) : Reader<T>(data) {}

  inline uint64_t Value(int64_t i) const {
    const T v = this->values[i];
    const T whole = v == v && std::fabs(v) < kWholeLimit<T> ? v : T{0};  // null and NaN rows read 0
    return Ordered(static_cast<int64_t>(whole));
  }
};

struct BoolReader {
  const uint8_t* values;
  const uint8_t* validity;
  int64_t offset;

  explicit BoolReader(const arrow::ArrayData& data)
      : values(data.buffers[1]->data()),
        validity(data.MayHaveNulls() ? data.buffers[0]->data() : nullptr),
        offset(data.offset) {}

  inline bool Valid(int64_t i) const {
    return validity == nullptr || arrow::bit_util::GetBit(validity, offset + i);
  }
  inline uint64_t Value(int64_t i) const { return arrow::bit_util::GetBit(values, offset + i) ? 1 : 0; }
};

// visit(reader) with the reader of the column's value type (floats read as int64 when
// `whole`); false for a type without order-preserving bits.
template <typename Visit>
bool VisitReader(const arrow::ArrayData& data, bool whole, Visit&& visit) {
  const auto& type = data.type->id() == arrow::Type::DICTIONARY
                         ? *static_cast<const arrow::DictionaryType&>(*data.type).index_type()
                         : *data.type;
  switch (type.id()) {
    case arrow::Type::BOOL: visit(BoolReader(data)); return true;
    case arrow::Type::INT8: visit(Reader<int8_t>(data)); return true;
    case arrow::Type::INT16: visit(Reader<int16_t>(data)); return true;
    case arrow::Type::INT32:
    case arrow::Type::DATE32:
    case arrow::Type::TIME32: visit(Reader<int32_t>(data)); return true;
    case arrow::Type::INT64:
    case arrow::Type::DATE64:
    case arrow::Type::TIME64:
    case arrow::Type::TIMESTAMP:
    case arrow::Type::DURATION: visit(Reader<int64_t>(data)); return true;
    case arrow::Type::UINT8: visit(Reader<uint8_t>(data)); return true;
    case arrow::Type::UINT16: visit(Reader<uint16_t>(data)); return true;
    case arrow::Type::UINT32: visit(Reader<uint32_t>(data)); return true;
    case arrow::Type::UINT64: visit(Reader<uint64_t>(data)); return true;
    case arrow::Type::FLOAT:
      if (whole) visit(WholeReader<float>(data)); else visit(Reader<float>(data));
      return true;
    case arrow::Type::DOUBLE:
      if (whole) visit(WholeReader<double>(data)); else visit(Reader<double>(data));
      return true;
    default: return false;
  }
}

// The least and greatest ordered value of the valid rows, and whether a row is not valid.
struct Extent {
  uint64_t low = std::numeric_limits<uint64_t>::max();
  uint64_t high = 0;
  bool invalid = false;
  bool whole = true;  // every valid value of a float key is a whole number
};

template <typename Reader>
Extent ExtentOf(const Reader& reader, int64_t begin, int64_t end) {
  Extent extent;
  for (int64_t i = begin; i < end; ++i) {
    const bool valid = reader.Valid(i);
    const uint64_t v = reader.Value(i);
    extent.low = valid ? std::min(extent.low, v) : extent.low;
    extent.high = valid ? std::max(extent.high, v) : extent.high;
    extent.invalid |= !valid;
  }
  using Values = std::remove_cv_t<std::remove_pointer_t<decltype(reader.values)>>;
  if constexpr (std::is_floating_point_v<Values>) {
    bool whole = true;
    for (int64_t i = begin; i < end; ++i) {
      const Values x = reader.values[i];
      whole &= !reader.Valid(i) || (x == std::trunc(x) && std::fabs(x) < kWholeLimit<Values>);
    }
    extent.whole = whole;
  }
  return extent;
}

// One column's code of row i: its distance from the field's end, or the null code. Always
// inlined into the encoding loops, whatever the size of the unit around them.
template <typename Reader>
[[gnu::always_inline]] inline uint64_t CodeOf(const KeyField& field, const Reader& reader, int64_t i) {
  const bool valid = reader.Valid(i);
  if (field.null_flag) return valid == field.nulls_first ? 1 : 0;
  const uint64_t v = reader.Value(i);
  const uint64_t distance = (field.descending ? field.high - v : v - field.low) + field.valid_base;
  return valid ? distance : field.null_code;
}

// ORs the field's part of one word into out[0 .. n) for the rows row(0 .. n); `shift` is the
// field's lowest bit relative to the word's lowest (negative: the field starts below it).
template <typename Reader, typename Row>
void EncodeField(const KeyField& field, const Reader& reader, int shift, Row row, int64_t n, uint64_t* out) {
  if (shift >= 0) {
    for (int64_t i = 0; i < n; ++i) out[i] |= CodeOf(field, reader, row(i)) << shift;
  } else {
    for (int64_t i = 0; i < n; ++i) out[i] |= CodeOf(field, reader, row(i)) >> -shift;
  }
}

template <typename Row>
void EncodeWord(const KeyBits& bits, int word, Row row, int64_t n, uint64_t* out) {
  std::fill(out, out + n, uint64_t{0});
  const int word_lsb = 64 * (bits.words - 1 - word);
  for (const auto& field : bits.fields) {
    if (field.bits == 0 || field.lsb >= word_lsb + 64 || field.lsb + field.bits <= word_lsb) continue;
    VisitReader(*field.data, field.whole, [&](const auto& reader) {
      EncodeField(field, reader, field.lsb - word_lsb, row, n, out);
    });
  }
}

template <typename R>
void EncodeWordAtRows(const KeyBits& bits, int word, const R* rows, int64_t n, uint64_t* out) {
  EncodeWord(bits, word, [rows](int64_t i) { return static_cast<int64_t>(rows[i]); }, n, out);
}

}  // namespace

arrow::Result<KeyBits> PlanKeyBits(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& keys,
                                   const std::vector<bool>& descending, bool nulls_first, bool use_threads) {
  KeyBits bits;
  if (keys.empty()) return bits;
  const int64_t rows = keys.front()->length();
  const RowSlices slices = MakeRowSlices(rows, use_threads && rows >= (int64_t{1} << 16));
  for (size_t k = 0; k < keys.size(); ++k) {
    std::shared_ptr<arrow::ArrayData> data;
    if (keys[k]->num_chunks() == 1) {
      data = keys[k]->chunk(0)->data();
    } else {
      ARROW_ASSIGN_OR_RAISE(auto joined, zuna::Concatenate(keys[k]->chunks(), use_threads));
      data = joined->data();
    }
    auto extent_of = [&](bool whole) -> arrow::Result<Extent> {
      std::vector<Extent> extents(static_cast<size_t>(slices.count));
      arrow::Status status;
      const bool readable = VisitReader(*data, whole, [&](const auto& reader) {
        status = ForEachRowSlice(slices, use_threads, [&](int s, int64_t begin, int64_t end) {
          extents[static_cast<size_t>(s)] = ExtentOf(reader, begin, end);
          return arrow::Status::OK();
        });
      });
      if (!readable) {
        return arrow::Status::NotImplemented("no order-preserving bits for ", data->type->ToString());
      }
      ARROW_RETURN_NOT_OK(status);
      Extent extent;
      for (const auto& part : extents) {
        extent.low = std::min(extent.low, part.low);
        extent.high = std::max(extent.high, part.high);
        extent.invalid |= part.invalid;
        extent.whole &= part.whole;
      }
      if (extent.low > extent.high) extent.low = extent.high = 0;  // no valid row
      return extent;
    };
    ARROW_ASSIGN_OR_RAISE(Extent extent, extent_of(false));
    const bool whole = arrow::is_floating(data->type->id()) && extent.whole;
    if (whole) {
      ARROW_ASSIGN_OR_RAISE(extent, extent_of(true));
    }
    KeyField field;
    field.whole = whole;
    field.data = data;
    field.descending = descending[k];
    field.nulls_first = nulls_first;
    field.nullable = extent.invalid;
    field.low = extent.low;
    field.high = extent.high;
    const uint64_t span = extent.high - extent.low;
    if (extent.invalid && span == std::numeric_limits<uint64_t>::max()) {
      KeyField flag = field;
      flag.null_flag = true;
      flag.bits = 1;
      bits.fields.push_back(flag);
      field.bits = 64;
    } else if (extent.invalid) {
      field.valid_base = nulls_first ? 1 : 0;
      field.null_code = nulls_first ? 0 : span + 1;
      field.bits = std::bit_width(span + 1);
    } else {
      field.bits = std::bit_width(span);
    }
    bits.fields.push_back(field);
  }
  // Lowest bits to the last field.
  int lsb = 0;
  for (auto it = bits.fields.rbegin(); it != bits.fields.rend(); ++it) {
    it->lsb = lsb;
    lsb += it->bits;
  }
  bits.total_bits = lsb;
  bits.words = (lsb + 63) / 64;
  bits.top_bits = lsb - 64 * std::max(bits.words - 1, 0);
  return bits;
}

void EncodeKeyWord(const KeyBits& bits, int word, int64_t begin, int64_t end, uint64_t* out) {
  EncodeWord(bits, word, [begin](int64_t i) { return begin + i; }, end - begin, out);
}

void EncodeKeyWordAt(const KeyBits& bits, int word, const uint32_t* rows, int64_t n, uint64_t* out) {
  EncodeWordAtRows(bits, word, rows, n, out);
}

void EncodeKeyWordAt(const KeyBits& bits, int word, const uint64_t* rows, int64_t n, uint64_t* out) {
  EncodeWordAtRows(bits, word, rows, n, out);
}

}  // namespace zuna::internal
