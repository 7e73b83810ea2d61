#include "velocane/backends/zuna/join/object_keys.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include <arrow/api.h>
#include <arrow/util/decimal.h>

#include "velocane/backends/zuna/table/object_column.h"

namespace zunabe {
namespace internal {
namespace {

using int128 = __int128;

// One value as Python sees it.
struct ObjectValue {
  enum Kind : int8_t { kNumber, kTime, kBytes, kComplex, kText, kMissing };
  Kind kind = kMissing;
  long double number = 0;  // exact for every 64-bit integer and every double
  double imaginary = 0;     // a complex number's imaginary part (its real part in `number`)
  bool integral = false;    // an integer that `integer` holds exactly (ints past 64 bits too)
  int128 integer = 0;
  int128 nanos = 0;        // a time in nanoseconds
  std::string_view text;   // a text's or bytes' contents
  const char* python_type = "";
  char time_kind = 't';    // 't' naive, 'z' zoned, 'd' a duration: never equal to each other
};

int128 NanosPerUnit(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return 1000000000;
    case arrow::TimeUnit::MILLI: return 1000000;
    case arrow::TimeUnit::MICRO: return 1000;
    default: return 1;
  }
}

constexpr long double kInt128Bound = 0x1p127L;

// A number of a float or a 64-bit integer; integral ones are held exactly as well.
void SetNumber(ObjectValue& v, long double x) {
  v.kind = ObjectValue::kNumber;
  v.number = x;
  v.integral = std::isfinite(x) && std::trunc(x) == x && std::fabs(x) < kInt128Bound;
  if (v.integral) v.integer = static_cast<int128>(x);
}

template <typename ArrowType>
void ReadNumbers(const arrow::Array& chunk, const char* python_type, std::vector<ObjectValue>& out) {
  const auto& values = static_cast<const arrow::NumericArray<ArrowType>&>(chunk);
  for (int64_t i = 0; i < values.length(); ++i) {
    ObjectValue v;
    if (values.IsValid(i) && !(std::is_floating_point_v<typename ArrowType::c_type> &&
                               std::isnan(static_cast<double>(values.Value(i))))) {
      SetNumber(v, static_cast<long double>(values.Value(i)));
      v.python_type = python_type;
    }
    out.push_back(v);
  }
}

// Every row of `values` as the Python value pandas' object column holds.
arrow::Status ReadObjects(const arrow::ChunkedArray& values, std::vector<ObjectValue>& out) {
  const auto& type = *values.type();
  out.reserve(out.size() + static_cast<size_t>(values.length()));
  for (const auto& chunk : values.chunks()) {
    switch (type.id()) {
      case arrow::Type::BOOL: {
        const auto& flags = static_cast<const arrow::BooleanArray&>(*chunk);
        for (int64_t i = 0; i < flags.length(); ++i) {
          ObjectValue v;
          if (flags.IsValid(i)) {
            SetNumber(v, flags.Value(i) ? 1 : 0);
            v.python_type = "bool";
          }
          out.push_back(v);
        }
        break;
      }
      case arrow::Type::INT8: ReadNumbers<arrow::Int8Type>(*chunk, "int", out); break;
      case arrow::Type::INT16: ReadNumbers<arrow::Int16Type>(*chunk, "int", out); break;
      case arrow::Type::INT32: ReadNumbers<arrow::Int32Type>(*chunk, "int", out); break;
      case arrow::Type::INT64: ReadNumbers<arrow::Int64Type>(*chunk, "int", out); break;
      case arrow::Type::UINT8: ReadNumbers<arrow::UInt8Type>(*chunk, "int", out); break;
      case arrow::Type::UINT16: ReadNumbers<arrow::UInt16Type>(*chunk, "int", out); break;
      case arrow::Type::UINT32: ReadNumbers<arrow::UInt32Type>(*chunk, "int", out); break;
      case arrow::Type::UINT64: ReadNumbers<arrow::UInt64Type>(*chunk, "int", out); break;
      case arrow::Type::FLOAT: ReadNumbers<arrow::FloatType>(*chunk, "float", out); break;
      case arrow::Type::DOUBLE: ReadNumbers<arrow::DoubleType>(*chunk, "float", out); break;
      case arrow::Type::STRING: case arrow::Type::LARGE_STRING: {
        for (int64_t i = 0; i < chunk->length(); ++i) {
          ObjectValue v;
          if (chunk->IsValid(i)) {
            v.kind = ObjectValue::kText;
            v.text = type.id() == arrow::Type::STRING ? static_cast<const arrow::StringArray&>(*chunk).GetView(i)
                                                      : static_cast<const arrow::LargeStringArray&>(*chunk).GetView(i);
            v.python_type = "str";
          }
          out.push_back(v);
        }
        break;
      }
      case arrow::Type::BINARY: case arrow::Type::LARGE_BINARY: {
        for (int64_t i = 0; i < chunk->length(); ++i) {
          ObjectValue v;
          if (chunk->IsValid(i)) {
            v.kind = ObjectValue::kBytes;
            v.text = type.id() == arrow::Type::BINARY ? static_cast<const arrow::BinaryArray&>(*chunk).GetView(i)
                                                      : static_cast<const arrow::LargeBinaryArray&>(*chunk).GetView(i);
            v.python_type = "bytes";
          }
          out.push_back(v);
        }
        break;
      }
      case arrow::Type::TIMESTAMP: case arrow::Type::DURATION: {
        const bool stamp = type.id() == arrow::Type::TIMESTAMP;
        const int128 per = NanosPerUnit(stamp ? static_cast<const arrow::TimestampType&>(type).unit()
                                              : static_cast<const arrow::DurationType&>(type).unit());
        const char time_kind = !stamp ? 'd'
                               : static_cast<const arrow::TimestampType&>(type).timezone().empty() ? 't' : 'z';
        ARROW_ASSIGN_OR_RAISE(auto view, chunk->View(arrow::int64()));
        const auto& counts = static_cast<const arrow::Int64Array&>(*view);
        for (int64_t i = 0; i < counts.length(); ++i) {
          ObjectValue v;
          if (counts.IsValid(i)) {
            v.kind = ObjectValue::kTime;
            v.nanos = int128{counts.Value(i)} * per;
            v.python_type = stamp ? "Timestamp" : "Timedelta";
            v.time_kind = time_kind;
          }
          out.push_back(v);
        }
        break;
      }
      case arrow::Type::NA: out.resize(out.size() + static_cast<size_t>(chunk->length())); break;
      case arrow::Type::FIXED_SIZE_LIST: {
        // Python's complex numbers, each as its real and imaginary part.
        const auto& pairs = static_cast<const arrow::FixedSizeListArray&>(*chunk);
        if (pairs.value_length(0) != 2 || pairs.values()->type_id() != arrow::Type::DOUBLE) {
          return arrow::Status::NotImplemented("values of type ", type.ToString(), " held as objects");
        }
        const auto& parts = static_cast<const arrow::DoubleArray&>(*pairs.values());
        for (int64_t i = 0; i < pairs.length(); ++i) {
          ObjectValue v;
          if (pairs.IsValid(i)) {
            v.kind = ObjectValue::kComplex;
            v.number = parts.Value(pairs.value_offset(i));
            v.imaginary = parts.Value(pairs.value_offset(i) + 1);
            v.python_type = "complex";
          }
          out.push_back(v);
        }
        break;
      }
      case arrow::Type::DECIMAL128: {
        // Integers past 64 bits (a decimal of scale 0), by their value.
        const auto& decimals = static_cast<const arrow::Decimal128Array&>(*chunk);
        const int32_t scale = static_cast<const arrow::Decimal128Type&>(type).scale();
        for (int64_t i = 0; i < decimals.length(); ++i) {
          ObjectValue v;
          if (decimals.IsValid(i)) {
            const arrow::Decimal128 decimal(decimals.GetValue(i));
            if (scale == 0) {
              // Python's int, compared exactly: a float holds none of its neighbours apart.
              v.kind = ObjectValue::kNumber;
              v.integral = true;
              v.integer = static_cast<int128>((static_cast<unsigned __int128>(decimal.high_bits()) << 64) |
                                              decimal.low_bits());
              v.number = static_cast<long double>(v.integer);
            } else {
              SetNumber(v, std::strtold(decimal.ToString(scale).c_str(), nullptr));
            }
            v.python_type = scale == 0 ? "int" : "Decimal";
          }
          out.push_back(v);
        }
        break;
      }
      case arrow::Type::SPARSE_UNION: {
        // A mixed column: each row the value of its member.
        const auto& mixed = static_cast<const arrow::SparseUnionArray&>(*chunk);
        std::vector<std::vector<ObjectValue>> members(static_cast<size_t>(mixed.union_type()->num_fields()));
        for (size_t m = 0; m < members.size(); ++m) {
          const auto& field = *mixed.union_type()->field(static_cast<int>(m));
          ARROW_RETURN_NOT_OK(ReadObjects(arrow::ChunkedArray(mixed.field(static_cast<int>(m))), members[m]));
          if (field.name() != kDecimalMember) continue;
          // Python's decimals are numbers, by the value their text spells.
          for (ObjectValue& v : members[m]) {
            if (v.kind != ObjectValue::kText) continue;
            SetNumber(v, std::strtold(std::string(v.text).c_str(), nullptr));
            v.python_type = "Decimal";
          }
        }
        for (int64_t i = 0; i < mixed.length(); ++i) {
          out.push_back(members[static_cast<size_t>(mixed.child_id(i))][static_cast<size_t>(i)]);
        }
        break;
      }
      default:
        return arrow::Status::NotImplemented("merge on keys of type ", type.ToString());
    }
  }
  return arrow::Status::OK();
}

std::string Decimal(int128 n) {
  if (n == 0) return "0";
  const bool negative = n < 0;
  std::string digits;
  while (n != 0) {
    const int digit = static_cast<int>(n % 10);
    digits.push_back(static_cast<char>('0' + (negative ? -digit : digit)));
    n /= 10;
  }
  if (negative) digits.push_back('-');
  std::reverse(digits.begin(), digits.end());
  return digits;
}

// A number's text: integral values as their exact decimal digits (so that 1, 1.0 and True
// meet), others as the double's exact hexadecimal form.
std::string NumberText(const ObjectValue& v) {
  if (v.integral) return "n" + Decimal(v.integer);
  char text[64];
  std::snprintf(text, sizeof(text), "n%a", static_cast<double>(v.number));
  return text;
}

// Whether the exact integer `i` is below the number `x` that no int128 holds exactly (a
// fraction, or a float past int128's range), as Python compares an int with a float.
bool IntegerBelow(int128 i, long double x) {
  if (!(std::fabs(x) < kInt128Bound)) return x > 0;
  return i <= static_cast<int128>(std::floor(x));
}

bool NumberLess(const ObjectValue& a, const ObjectValue& b) {
  if (a.integral && b.integral) return a.integer < b.integer;
  if (a.integral) return IntegerBelow(a.integer, b.number);
  if (b.integral) return !IntegerBelow(b.integer, a.number);  // (never equal)
  return a.number < b.number;
}

bool Less(const ObjectValue& a, const ObjectValue& b) {
  if (a.kind != b.kind) return a.kind < b.kind;
  switch (a.kind) {
    case ObjectValue::kNumber: return NumberLess(a, b);
    case ObjectValue::kTime: return a.nanos < b.nanos;
    case ObjectValue::kBytes: case ObjectValue::kText: return a.text < b.text;
    // (Python orders no complex numbers; this only keeps equal ones together)
    case ObjectValue::kComplex: return a.number < b.number || (a.number == b.number && a.imaginary < b.imaginary);
    default: return false;
  }
}

// Each row's rank in Python's order of the values (Less); a missing value ranks last.
std::vector<int64_t> Ranks(const std::vector<ObjectValue>& rows) {
  std::vector<size_t> order(rows.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Less(rows[a], rows[b]); });
  std::vector<int64_t> ranks(rows.size());
  int64_t rank = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && Less(rows[order[k - 1]], rows[order[k]])) ++rank;
    ranks[order[k]] = rows[order[k]].kind == ObjectValue::kMissing ? std::numeric_limits<int64_t>::max() : rank;
  }
  return ranks;
}

// Whether Python orders the two (present) values.
bool Orderable(const ObjectValue& a, const ObjectValue& b) {
  return a.kind == b.kind && a.kind != ObjectValue::kComplex && (a.kind != ObjectValue::kTime || a.time_kind == b.time_kind);
}

bool SameComplex(const ObjectValue& a, const ObjectValue& b) {
  return a.kind == ObjectValue::kComplex && b.kind == ObjectValue::kComplex && a.number == b.number &&
         a.imaginary == b.imaginary;
}

// pandas' TypeError where its sort of the values compares two Python does not order; it
// leaves the missing values out, reverses the rest for a descending sort, and inserts each
// value into the sorted ones before it, comparing it first with the largest of them.
// One step of the insertion: `v` (a missing value is left out) compared with the largest of
// the values before it, Python's TypeError where it does not order them.
arrow::Status InsertSorted(const ObjectValue& v, const ObjectValue*& largest) {
  if (v.kind == ObjectValue::kMissing) return arrow::Status::OK();
  if (largest != nullptr && !Orderable(v, *largest)) {
    if (v.kind == ObjectValue::kTime && largest->kind == ObjectValue::kTime &&
        std::string_view(v.python_type) == largest->python_type) {
      return arrow::Status::Invalid("TypeError: Cannot compare tz-naive and tz-aware timestamps");
    }
    return arrow::Status::Invalid("TypeError: '<' not supported between instances of '", v.python_type, "' and '",
                                  largest->python_type, "'");
  }
  if (largest == nullptr || !Less(v, *largest)) largest = &v;
  return arrow::Status::OK();
}

arrow::Status CheckOrderable(const std::vector<ObjectValue>& rows, bool ascending) {
  const ObjectValue* largest = nullptr;
  auto visit = [&](const ObjectValue& v) { return InsertSorted(v, largest); };
  if (ascending) {
    for (const ObjectValue& v : rows) ARROW_RETURN_NOT_OK(visit(v));
  } else {
    for (auto v = rows.rbegin(); v != rows.rend(); ++v) ARROW_RETURN_NOT_OK(visit(*v));
  }
  return arrow::Status::OK();
}

// The rows' ranks (Ranks) as sort keys, a missing value's null.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> RankKeys(const std::vector<ObjectValue>& rows) {
  const std::vector<int64_t> ranks = Ranks(rows);
  arrow::Int64Builder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(rows.size())));
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind == ObjectValue::kMissing) {
      builder.UnsafeAppendNull();
    } else {
      builder.UnsafeAppend(ranks[i]);
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto out, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(out));
}

}  // namespace

bool MatchesAsObjects(const arrow::DataType& left, const arrow::DataType& right,
                      const arrow::DataType& decoded_left, const arrow::DataType& decoded_right) {
  // (mixed values are Python's objects, whatever they meet)
  if (IsMixedValues(decoded_left) || IsMixedValues(decoded_right)) return true;
  const bool left_categorical = left.id() == arrow::Type::DICTIONARY;
  const bool right_categorical = right.id() == arrow::Type::DICTIONARY;
  const bool coerced = (left_categorical || right_categorical) &&
                       !(decoded_left.id() == arrow::Type::DICTIONARY && decoded_right.id() == arrow::Type::DICTIONARY);
  auto text = [](const arrow::DataType& t) {
    return t.id() == arrow::Type::STRING || t.id() == arrow::Type::LARGE_STRING;
  };
  if (coerced) {
    // pandas turns each categorical into its categories' type and a plain key into object: the
    // plain join on the decoded keys shows the same only where both sides hold one type and
    // the left one was a categorical or texts.
    return !decoded_left.Equals(decoded_right) || !(left_categorical || text(left));
  }
  // durations of two units, which pandas casts to object to match
  if (decoded_left.id() == arrow::Type::DURATION && decoded_right.id() == arrow::Type::DURATION) {
    return static_cast<const arrow::DurationType&>(decoded_left).unit() !=
           static_cast<const arrow::DurationType&>(decoded_right).unit();
  }
  auto bytes = [](const arrow::DataType& t) {
    return t.id() == arrow::Type::BINARY || t.id() == arrow::Type::LARGE_BINARY;
  };
  // bytes, which pandas holds as objects, against keys of another kind
  if (bytes(decoded_left) != bytes(decoded_right)) return true;
  const bool left_bool = left.id() == arrow::Type::BOOL, right_bool = right.id() == arrow::Type::BOOL;
  return (left_bool && (arrow::is_floating(right.id()) || text(right))) ||
         (right_bool && (arrow::is_floating(left.id()) || text(left)));
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ObjectMatchKeys(const arrow::ChunkedArray& values) {
  std::vector<ObjectValue> objects;
  ARROW_RETURN_NOT_OK(ReadObjects(values, objects));
  arrow::StringBuilder builder;
  ARROW_RETURN_NOT_OK(builder.Reserve(static_cast<int64_t>(objects.size())));
  for (const ObjectValue& v : objects) {
    switch (v.kind) {
      case ObjectValue::kMissing: ARROW_RETURN_NOT_OK(builder.AppendNull()); break;
      case ObjectValue::kNumber: ARROW_RETURN_NOT_OK(builder.Append(NumberText(v))); break;
      case ObjectValue::kText: ARROW_RETURN_NOT_OK(builder.Append("s" + std::string(v.text))); break;
      case ObjectValue::kBytes: ARROW_RETURN_NOT_OK(builder.Append("b" + std::string(v.text))); break;
      case ObjectValue::kTime: ARROW_RETURN_NOT_OK(builder.Append(v.time_kind + Decimal(v.nanos))); break;
      case ObjectValue::kComplex: {
        if (v.imaginary == 0) {  // (equal to its real part)
          ObjectValue real;
          SetNumber(real, v.number);
          ARROW_RETURN_NOT_OK(builder.Append(NumberText(real)));
          break;
        }
        char text[96];
        std::snprintf(text, sizeof(text), "c%a,%a", static_cast<double>(v.number), v.imaginary);
        ARROW_RETURN_NOT_OK(builder.Append(text));
        break;
      }
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto keys, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(keys));
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ObjectSortRanks(const arrow::ChunkedArray& left,
                                                                    const arrow::ChunkedArray& right,
                                                                    const arrow::ChunkedArray& from_left,
                                                                    const arrow::ChunkedArray* right_positions) {
  std::vector<ObjectValue> lefts, rights;
  ARROW_RETURN_NOT_OK(ReadObjects(left, lefts));
  ARROW_RETURN_NOT_OK(ReadObjects(right, rights));
  std::vector<ObjectValue> rows;
  rows.reserve(lefts.size());
  // Per row, where pandas meets its value: the left rows first, in row order, then the right
  // rows in the right table's order.
  std::vector<std::pair<int, int64_t>> met;
  met.reserve(lefts.size());
  std::shared_ptr<arrow::Array> positions;
  if (right_positions != nullptr && right_positions->length() > 0) {
    ARROW_ASSIGN_OR_RAISE(positions, arrow::Concatenate(right_positions->chunks()));
    if (positions->type_id() != arrow::Type::INT64 || positions->length() != static_cast<int64_t>(lefts.size())) {
      return arrow::Status::Invalid("ObjectSortRanks: ", positions->length(), " right positions for ", lefts.size(),
                                    " rows");
    }
  }
  for (const auto& chunk : from_left.chunks()) {
    const auto& flags = static_cast<const arrow::BooleanArray&>(*chunk);
    for (int64_t i = 0; i < flags.length(); ++i) {
      const size_t row = rows.size();
      const bool left_row = flags.IsValid(i) && flags.Value(i);
      rows.push_back(left_row ? lefts[row] : rights[row]);
      const auto* at = static_cast<const arrow::Int64Array*>(positions.get());
      const bool placed = !left_row && at != nullptr && at->IsValid(static_cast<int64_t>(row));
      met.emplace_back(left_row ? 0 : 1, placed ? at->Value(static_cast<int64_t>(row)) : static_cast<int64_t>(row));
    }
  }
  // pandas sorts the distinct keys in the order it met them, texts apart, by NumPy's insertion
  // sort: the first value Python does not order against the largest before it fails.
  std::vector<size_t> in_met_order(rows.size());
  std::iota(in_met_order.begin(), in_met_order.end(), size_t{0});
  std::stable_sort(in_met_order.begin(), in_met_order.end(), [&](size_t a, size_t b) { return met[a] < met[b]; });
  const ObjectValue* largest = nullptr;
  for (size_t row : in_met_order) {
    if (rows[row].kind == ObjectValue::kText) continue;
    ARROW_RETURN_NOT_OK(InsertSorted(rows[row], largest));
  }
  const std::vector<int64_t> ranks = Ranks(rows);
  arrow::Int64Builder builder;
  ARROW_RETURN_NOT_OK(builder.AppendValues(ranks));
  ARROW_ASSIGN_OR_RAISE(auto out, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(out));
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ObjectSortKeys(const arrow::ChunkedArray& values, bool ascending) {
  std::vector<ObjectValue> rows;
  ARROW_RETURN_NOT_OK(ReadObjects(values, rows));
  ARROW_RETURN_NOT_OK(CheckOrderable(rows, ascending));
  return RankKeys(rows);
}

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ObjectCategoryKeys(const arrow::ChunkedArray& values) {
  std::vector<ObjectValue> rows;
  ARROW_RETURN_NOT_OK(ReadObjects(values, rows));
  const ObjectValue* first = nullptr;
  for (const ObjectValue& v : rows) {
    if (v.kind == ObjectValue::kMissing || v.kind == ObjectValue::kText) continue;
    if (first == nullptr) {
      first = &v;
    } else if (!Orderable(v, *first) && !SameComplex(v, *first)) {
      return arrow::Status::Invalid(
          "TypeError: 'values' is not ordered, please explicitly specify the categories order by passing in a "
          "categories argument.");
    }
  }
  // (Less puts every other kind before the texts)
  return RankKeys(rows);
}

}  // namespace internal
}  // namespace zunabe
