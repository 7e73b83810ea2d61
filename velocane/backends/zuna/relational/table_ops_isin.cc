// isin: whether every cell belongs to a set of values (a list, or another series).
//
// A list is matched as pandas matches it: a value finds the cells equal to it under Python's
// equality (numbers by their value, -0.0 equal to 0, True equal to 1, no number equal to a
// text or a time, times only of the column's kind and zone awareness). A missing cell is found
// by the missing values of its column's kind: NaN for floats, None for texts, NaT for times,
// any missing value for a categorical or the string dtype.
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <arrow/array/concatenate.h>
#include <arrow/builder.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/compute/arrow_strings.h"
#include "velocane/backends/zuna/join/object_keys.h"
#include "velocane/backends/zuna/pandas/pandas_series_calls.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/dtype_name.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/scalar_conversion.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/function.h"

namespace zunabe {
namespace {

using IsinScalars = std::vector<std::shared_ptr<velocane::Scalar>>;
using velocane::Scalar;

// Every cell of the column a valid false, in the column's chunk layout.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> AllFalse(const std::shared_ptr<arrow::ChunkedArray>& column) {
  return zuna::MakeChunkedArrayFromScalar(arrow::BooleanScalar(false), column, true);
}

// `missing_decided[i]`: column i's missing cells are tested already (MissingIsMember).
arrow::Result<std::shared_ptr<ZunaTable>> MakeResult(const std::shared_ptr<ZunaTable>& table,
                                                     const ChunkedArrayVector& columns, bool set_has_null,
                                                     const std::vector<bool>& missing_decided = {}) {
  // Nullable numbers and booleans test to pandas' nullable booleans, texts to NumPy's.
  // A nullable number's NA is no member of a list without NA (a NaN in it included), as pandas'
  // masked numbers test. Values of pd.ArrowDtype test to NumPy's booleans, a missing value a
  // member where the set holds one, as pandas' Arrow arrays test.
  ColumnVector tested;
  for (size_t i = 0; i < columns.size(); ++i) {
    const Column& source = *table->data_columns.at(i);
    const bool nullable = source.IsNullableDtype() && !arrow::is_string(source.Type()->id()) && !HoldsArrowDtype(source);
    std::shared_ptr<arrow::ChunkedArray> found = columns[i];
    const auto id = source.Type()->id();
    const bool decided = i < missing_decided.size() && missing_decided[i];
    if (nullable && (arrow::is_integer(id) || arrow::is_floating(id)) && source.NullCount() > 0 && !decided) {
      ARROW_ASSIGN_OR_RAISE(auto values, source.ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(arrow::Datum present, zuna::CallFunction("is_valid", {arrow::Datum(values)}));
      ARROW_ASSIGN_OR_RAISE(arrow::Datum kept, zuna::CallFunction("and", {arrow::Datum(found), present}));
      found = kept.chunked_array();
    }
    if (HoldsArrowDtype(source) && set_has_null && source.NullCount() > 0) {
      ARROW_ASSIGN_OR_RAISE(auto values, source.ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, zuna::CallFunction("is_null", {arrow::Datum(values)}));
      ARROW_ASSIGN_OR_RAISE(arrow::Datum either, zuna::CallFunction("or", {arrow::Datum(found), missing}));
      found = either.chunked_array();
    }
    tested.push_back(ChunkedArrayColumn::Make(source.name, std::move(found), nullable));
  }
  return ZunaTable::Make(std::move(tested), table->index_columns,
                         table->column_index_names, table->is_multi_level_row_index, table->num_rows);
}

arrow::Result<arrow::Datum> Lookup(const arrow::Datum& values, const arrow::Datum& set, bool through_gate,
                                   arrow::compute::ExecContext* context) {
  const arrow::compute::SetLookupOptions options(set, arrow::compute::SetLookupOptions::MATCH);
  if (through_gate) return zuna::CallFunction("is_in", {values}, &options, context);
  return arrow::compute::IsIn(values, options, context);
}

bool SetHasNull(const arrow::Datum& set) { return set.null_count() > 0; }

// ---- The values of a list as the set of one column's type ----

// A number of the list: its exact value (long double holds every 64-bit integer), and whether
// it is a boolean or a float.
struct Number {
  long double value = 0;
  bool boolean = false;
  bool floating = false;
};

std::optional<Number> AsNumber(const Scalar& scalar) {
  if (!scalar.is_valid) return std::nullopt;
  switch (scalar.type()) {
    case Scalar::Type::Bool:
      return Number{static_cast<const velocane::BoolScalar&>(scalar).value ? 1.0L : 0.0L, true, false};
    case Scalar::Type::F32:
      return Number{static_cast<const velocane::F32Scalar&>(scalar).value, false, true};
    case Scalar::Type::F64:
      return Number{static_cast<const velocane::F64Scalar&>(scalar).value, false, true};
    case Scalar::Type::I8:
      return Number{static_cast<long double>(static_cast<const velocane::I8Scalar&>(scalar).value)};
    case Scalar::Type::I16:
      return Number{static_cast<long double>(static_cast<const velocane::I16Scalar&>(scalar).value)};
    case Scalar::Type::I32:
      return Number{static_cast<long double>(static_cast<const velocane::I32Scalar&>(scalar).value)};
    case Scalar::Type::I64:
      return Number{static_cast<long double>(static_cast<const velocane::I64Scalar&>(scalar).value)};
    case Scalar::Type::UI8:
      return Number{static_cast<long double>(static_cast<const velocane::UI8Scalar&>(scalar).value)};
    case Scalar::Type::UI16:
      return Number{static_cast<long double>(static_cast<const velocane::UI16Scalar&>(scalar).value)};
    case Scalar::Type::UI32:
      return Number{static_cast<long double>(static_cast<const velocane::UI32Scalar&>(scalar).value)};
    case Scalar::Type::UI64:
      return Number{static_cast<long double>(static_cast<const velocane::UI64Scalar&>(scalar).value)};
    default:
      return std::nullopt;
  }
}

// None, NaN, NaT, pd.NA: a missing value of the list, by kind.
enum class Missing { kNone, kNaN, kNaT, kNA, kOther };

std::optional<Missing> AsMissing(const Scalar& scalar) {
  if (scalar.type() == Scalar::Type::Null) return Missing::kNone;
  if (!scalar.is_valid && scalar.python_native) return Missing::kNA;
  if (const auto number = AsNumber(scalar); number && std::isnan(number->value)) return Missing::kNaN;
  if (!scalar.is_valid && (scalar.type() == Scalar::Type::F64 || scalar.type() == Scalar::Type::F32)) return Missing::kNaN;
  if (!scalar.is_valid) {
    const bool time = scalar.type() == Scalar::Type::Timestamp || scalar.type() == Scalar::Type::Duration;
    return time ? Missing::kNaT : Missing::kOther;
  }
  return std::nullopt;
}

std::optional<Missing> MissingOfMarker(MissingMarker marker) {
  switch (marker) {
    case MissingMarker::kNone: return Missing::kNone;
    case MissingMarker::kNaN: return Missing::kNaN;
    case MissingMarker::kNaT: return Missing::kNaT;
    case MissingMarker::kNA: return Missing::kNA;
    case MissingMarker::kOfType: break;
  }
  return std::nullopt;
}

// The missing value of a column pandas holds as objects of one kind (ObjectMissingMarker), or
// none for other columns: pandas' hash table of objects finds it by that value only (None apart
// from NaN, NaT and pd.NA).
std::optional<Missing> ObjectMissing(const Column& column) { return MissingOfMarker(ObjectMissingMarker(column)); }

// The missing value of a series' values once pandas holds them as objects: NaN for NumPy's
// floats, a categorical's and a nullable number's, pd.NA for the other nullable dtypes and
// pd.ArrowDtype, NaT for times, an object column's own; none where the series holds none.
std::optional<Missing> SetMissing(const Column& set) {
  if (set.NullCount() == 0) return std::nullopt;
  const auto id = set.Type()->id();
  if (id == arrow::Type::DICTIONARY) return Missing::kNaN;
  if (set.IsNullableDtype()) return arrow::is_integer(id) || arrow::is_floating(id) ? Missing::kNaN : Missing::kNA;
  if (HoldsArrowDtype(set)) return Missing::kNA;
  if (const auto own = ObjectMissing(set)) return own;
  if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) return Missing::kNaT;
  if (arrow::is_floating(id)) return Missing::kNaN;
  return Missing::kNone;
}

// `number` as a value of the integer column type `Type`, when it is one exactly.
template <typename CType>
std::optional<CType> ExactInteger(long double number) {
  if (std::trunc(number) != number) return std::nullopt;
  if (number < static_cast<long double>(std::numeric_limits<CType>::min()) ||
      number > static_cast<long double>(std::numeric_limits<CType>::max())) {
    return std::nullopt;
  }
  return static_cast<CType>(number);
}

template <typename CType>
std::optional<CType> ExactFloat(long double number) {
  const auto value = static_cast<CType>(number);
  if (static_cast<long double>(value) != number) return std::nullopt;
  return value;
}

// A temporal value of the list in `unit`, floored, when the unit holds it.
std::optional<int64_t> InUnit(const velocane::TemporalScalar& scalar, arrow::TimeUnit::type unit) {
  static constexpr int64_t kPerSecond[] = {1, 1000, 1000000, 1000000000};  // s, ms, us, ns
  const auto from_unit = [&] {
    switch (scalar.unit) {
      case Scalar::TimeUnit::NS: return arrow::TimeUnit::NANO;
      case Scalar::TimeUnit::US: return arrow::TimeUnit::MICRO;
      case Scalar::TimeUnit::MS: return arrow::TimeUnit::MILLI;
      default: return arrow::TimeUnit::SECOND;
    }
  }();
  const int64_t from = kPerSecond[from_unit], to = kPerSecond[unit];
  if (from == to) return scalar.value;
  if (from > to) {
    // (pandas brings the values to the column's unit, floored)
    const int64_t factor = from / to;
    return scalar.value / factor - (scalar.value % factor < 0 ? 1 : 0);
  }
  int64_t out = 0;
  if (__builtin_mul_overflow(scalar.value, to / from, &out)) return std::nullopt;
  return out;
}

// The list's values that can equal a cell of `type`, as an array of `type`, and whether the
// column's missing cells are members. `categories`: `type` is a categorical's value type,
// whose categories pandas looks values up in by label (no boolean is a number there), and
// any missing value finds the missing cells.
struct MemberSet {
  std::shared_ptr<arrow::Array> values;
  bool missing = false;
};

// `rounded`: the number is taken as its nearest float, not only when it is one exactly.
template <typename ArrowType>
arrow::Status AppendNumber(arrow::ArrayBuilder* builder, const Number& number, bool rounded) {
  using CType = typename ArrowType::c_type;
  auto* typed = static_cast<arrow::NumericBuilder<ArrowType>*>(builder);
  if constexpr (std::is_floating_point_v<CType>) {
    const auto value = rounded ? std::optional<CType>(static_cast<CType>(number.value)) : ExactFloat<CType>(number.value);
    if (value) {
      ARROW_RETURN_NOT_OK(typed->Append(*value));
      // Zero finds -0.0 too (the lookup hashes the two apart).
      if (*value == 0) ARROW_RETURN_NOT_OK(typed->Append(-*value));
    }
  } else {
    if (const auto value = ExactInteger<CType>(number.value)) ARROW_RETURN_NOT_OK(typed->Append(*value));
  }
  return arrow::Status::OK();
}

arrow::Status AppendNumberAs(const arrow::DataType& type, arrow::ArrayBuilder* builder, const Number& number,
                             bool rounded) {
  switch (type.id()) {
    case arrow::Type::INT8: return AppendNumber<arrow::Int8Type>(builder, number, rounded);
    case arrow::Type::INT16: return AppendNumber<arrow::Int16Type>(builder, number, rounded);
    case arrow::Type::INT32: return AppendNumber<arrow::Int32Type>(builder, number, rounded);
    case arrow::Type::INT64: return AppendNumber<arrow::Int64Type>(builder, number, rounded);
    case arrow::Type::UINT8: return AppendNumber<arrow::UInt8Type>(builder, number, rounded);
    case arrow::Type::UINT16: return AppendNumber<arrow::UInt16Type>(builder, number, rounded);
    case arrow::Type::UINT32: return AppendNumber<arrow::UInt32Type>(builder, number, rounded);
    case arrow::Type::UINT64: return AppendNumber<arrow::UInt64Type>(builder, number, rounded);
    case arrow::Type::FLOAT: return AppendNumber<arrow::FloatType>(builder, number, rounded);
    case arrow::Type::DOUBLE: return AppendNumber<arrow::DoubleType>(builder, number, rounded);
    case arrow::Type::BOOL:
      if (number.value == 0 || number.value == 1) {
        return static_cast<arrow::BooleanBuilder*>(builder)->Append(number.value == 1);
      }
      return arrow::Status::OK();
    default:
      return arrow::Status::OK();
  }
}

bool IsNumberType(const arrow::DataType& type) { return arrow::is_numeric(type.id()) || type.id() == arrow::Type::BOOL; }

arrow::Result<MemberSet> MembersFor(const std::shared_ptr<arrow::DataType>& type, const IsinScalars& values,
                                    bool categories, bool rounded = false) {
  ARROW_ASSIGN_OR_RAISE(auto builder, arrow::MakeBuilder(type, zuna::EngineMemoryPool()));
  MemberSet set;
  const bool numbers = IsNumberType(*type);
  const bool times = type->id() == arrow::Type::TIMESTAMP || type->id() == arrow::Type::DURATION;
  if (categories && times) {
    // pandas converts the values to the categories' int64 first.
    for (const auto& value : values) {
      if (value->is_valid && value->type() == Scalar::Type::UI64 &&
          static_cast<const velocane::UI64Scalar&>(*value).value > static_cast<uint64_t>(INT64_MAX)) {
        return arrow::Status::Invalid("OverflowError: Python int too large to convert to C long");
      }
    }
  }
  // (a column of None only is pandas' object column, as texts are)
  const bool text = arrow::is_base_binary_like(type->id()) || type->id() == arrow::Type::NA;
  // A list of booleans beside other values is an array of objects, which pandas finds among the
  // categories by Python's equality (True equal to 1); a list of one kind keeps booleans apart.
  // (missing values aside: NumPy's array of booleans and NA infers as booleans)
  const auto boolean = [](const auto& v) { return v->is_valid && v->type() == Scalar::Type::Bool; };
  const auto other = [](const auto& v) { return !AsMissing(*v) && v->type() != Scalar::Type::Bool; };
  const bool objects = std::any_of(values.begin(), values.end(), boolean) && std::any_of(values.begin(), values.end(), other);
  for (const auto& value : values) {
    if (const auto missing = AsMissing(*value)) {
      set.missing = set.missing || categories ||
                    (*missing == Missing::kNaN && arrow::is_floating(type->id())) ||
                    (*missing == Missing::kNone && text) ||
                    (*missing == Missing::kNaT && times);
      continue;
    }
    if (numbers) {
      const auto number = AsNumber(*value);
      if (!number || (categories && !objects && number->boolean && type->id() != arrow::Type::BOOL)) continue;
      ARROW_RETURN_NOT_OK(AppendNumberAs(*type, builder.get(), *number, rounded));
    } else if (type->id() == arrow::Type::TIMESTAMP && value->type() == Scalar::Type::Timestamp) {
      const auto& stamp = static_cast<const velocane::TimestampScalar&>(*value);
      const auto& column_type = static_cast<const arrow::TimestampType&>(*type);
      // A naive time never equals a zoned one.
      if (stamp.timezone.empty() != column_type.timezone().empty()) continue;
      if (const auto v = InUnit(stamp, column_type.unit())) {
        ARROW_RETURN_NOT_OK(static_cast<arrow::TimestampBuilder*>(builder.get())->Append(*v));
      }
    } else if (type->id() == arrow::Type::DURATION && value->type() == Scalar::Type::Duration) {
      const auto unit = static_cast<const arrow::DurationType&>(*type).unit();
      if (const auto v = InUnit(static_cast<const velocane::DurationScalar&>(*value), unit)) {
        ARROW_RETURN_NOT_OK(static_cast<arrow::DurationBuilder*>(builder.get())->Append(*v));
      }
    } else if (!numbers && AsNumber(*value) == std::nullopt &&
               value->type() != Scalar::Type::Timestamp && value->type() != Scalar::Type::Duration) {
      // Texts, dates, bytes: the same kind only.
      ARROW_ASSIGN_OR_RAISE(auto scalar, ToArrow(value));
      if (scalar->type->Equals(*type)) ARROW_RETURN_NOT_OK(builder->AppendScalar(*scalar));
    }
  }
  ARROW_ASSIGN_OR_RAISE(set.values, builder->Finish());
  return set;
}

// pandas compares a signed integer column with a list of plain numbers among which is a float
// (or an integer past int64) in float64, the list and the column rounded to it.
bool ComparesInFloat64(const arrow::DataType& type, const IsinScalars& values) {
  if (!arrow::is_signed_integer(type.id())) return false;
  bool wide = false;
  for (const auto& value : values) {
    const auto number = AsNumber(*value);
    if (value->type() == Scalar::Type::Null) return false;
    if (!number || number->boolean) return false;
    wide = wide || number->floating || number->value > static_cast<long double>(INT64_MAX);
  }
  return wide;
}

// The refusals of a list of one other kind by a column of times, in pandas' words.
arrow::Status CheckTimesList(const arrow::DataType& type, const IsinScalars& values) {
  const bool stamps = type.id() == arrow::Type::TIMESTAMP;
  if (!stamps && type.id() != arrow::Type::DURATION) return arrow::Status::OK();
  // (an empty list finds no cell, of any kind)
  if (values.empty()) return arrow::Status::OK();
  const char* target = stamps ? "datetime64[ns]" : "timedelta64[ns]";
  const auto all_of = [&](auto is) {
    for (const auto& value : values) {
      if (!value->is_valid || !is(*value)) return false;
    }
    return true;
  };
  if (all_of([](const Scalar& s) { return s.type() == Scalar::Type::Bool; })) {
    return arrow::Status::Invalid("TypeError: dtype bool cannot be converted to ", target);
  }
  if (all_of([](const Scalar& s) { return s.type() == Scalar::Type::Binary; })) {
    // (a list of bytes only is NumPy's array of bytes, which pandas reads as scalars)
    if (stamps) return arrow::Status::Invalid("TypeError: <class 'bytes'> is not convertible to datetime, at position 0");
    return arrow::Status::Invalid("TypeError: Invalid type for timedelta scalar: <class 'bytes'>");
  }
  if (stamps && all_of([](const Scalar& s) { return s.type() == Scalar::Type::Duration; })) {
    return arrow::Status::Invalid("TypeError: dtype timedelta64[ns] cannot be converted to ", target);
  }
  if (!stamps && all_of([](const Scalar& s) { return s.type() == Scalar::Type::Timestamp; })) {
    const auto& zone = static_cast<const velocane::TimestampScalar&>(*values.front()).timezone;
    return arrow::Status::Invalid("TypeError: dtype datetime64[ns", zone.empty() ? "" : ", " + zone,
                                  "] cannot be converted to ", target);
  }
  return arrow::Status::OK();
}

// Whether each cell is missing (null, or NaN in a float column).
arrow::Result<arrow::Datum> MissingCells(const arrow::Datum& column, arrow::compute::ExecContext* context) {
  static const arrow::compute::NullOptions kNaNIsNull(/*nan_is_null=*/true);
  return zuna::CallFunction("is_null", {column}, &kNaNIsNull, context);
}

// The membership of a plain column: its lookup in the set, or-ed with its missing cells.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> PlainMembership(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                                    const MemberSet& set,
                                                                    arrow::compute::ExecContext* context) {
  std::shared_ptr<arrow::ChunkedArray> found;
  if (set.values->length() == 0) {
    ARROW_ASSIGN_OR_RAISE(found, AllFalse(column));
  } else {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum looked, Lookup(column, set.values, true, context));
    found = looked.chunked_array();
  }
  if (!set.missing || (column->null_count() == 0 && !arrow::is_floating(column->type()->id()))) return found;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, MissingCells(column, context));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum either, zuna::CallFunction("or", {arrow::Datum(found), missing}, context));
  return either.chunked_array();
}

// The membership of a dictionary column: `lookup` of each distinct dictionary, its answers
// taken by the codes; a missing cell is a member when `missing`.
template <typename LookupDictionary>
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> DictionaryMembership(const arrow::ChunkedArray& column,
                                                                         bool missing, LookupDictionary lookup,
                                                                         arrow::compute::ExecContext* context) {
  if (column.num_chunks() == 0) return arrow::ChunkedArray::MakeEmpty(arrow::boolean());
  arrow::ArrayVector chunks;
  std::shared_ptr<arrow::Array> last_dictionary;
  std::shared_ptr<arrow::Array> membership;
  for (const auto& chunk : column.chunks()) {
    const auto& dictionary_array = static_cast<const arrow::DictionaryArray&>(*chunk);
    const auto& dictionary = dictionary_array.dictionary();
    if (last_dictionary == nullptr || dictionary->data() != last_dictionary->data()) {
      ARROW_ASSIGN_OR_RAISE(membership, lookup(dictionary));
      last_dictionary = dictionary;
    }
    const auto& index_type = static_cast<const arrow::DictionaryType&>(*chunk->type()).index_type();
    ARROW_ASSIGN_OR_RAISE(auto rebuilt,
                          arrow::DictionaryArray::FromArrays(arrow::dictionary(index_type, membership->type()),
                                                             dictionary_array.indices(), membership));
    chunks.push_back(std::move(rebuilt));
  }
  ARROW_ASSIGN_OR_RAISE(auto encoded, arrow::ChunkedArray::Make(std::move(chunks)));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded, zuna::CallFunction("dictionary_decode", {arrow::Datum(encoded)}, context));
  if (decoded.null_count() == 0) return decoded.chunked_array();
  ARROW_ASSIGN_OR_RAISE(arrow::Datum filled, zuna::CallFunction("coalesce", {decoded, arrow::Datum(missing)}, context));
  return filled.chunked_array();
}

// The missing value a member of a mixed column holds: pd.NA or None for a null member, NaN
// for floats, NaT for times and durations, else None.
Missing MissingOfMember(const arrow::Field& member) {
  const auto id = member.type()->id();
  if (id == arrow::Type::NA) return member.name() == kNAMember ? Missing::kNA : Missing::kNone;
  if (arrow::is_floating(id)) return Missing::kNaN;
  if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) return Missing::kNaT;
  return Missing::kNone;
}

// A mixed column's membership in a list, as pandas' hash table of objects finds it: values
// equal as Python compares them (1, 1.0 and True alike, no text equal to a number), a missing
// cell by a missing value of its own kind (None, NaN, NaT or NA apart).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MixedMembership(const arrow::ChunkedArray& column,
                                                                    const IsinScalars& values) {
  std::set<std::string> keys;
  std::set<Missing> missing;
  for (const auto& value : values) {
    if (const auto kind = AsMissing(*value)) {
      missing.insert(*kind == Missing::kOther ? Missing::kNone : *kind);
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto scalar, ToArrow(value));
    ARROW_ASSIGN_OR_RAISE(auto one, arrow::MakeArrayFromScalar(*scalar, 1, zuna::EngineMemoryPool()));
    ARROW_ASSIGN_OR_RAISE(auto key, internal::ObjectMatchKeys(arrow::ChunkedArray(std::move(one))));
    ARROW_ASSIGN_OR_RAISE(auto text, key->GetScalar(0));
    if (text->is_valid) keys.insert(static_cast<const arrow::StringScalar&>(*text).value->ToString());
  }
  ARROW_ASSIGN_OR_RAISE(auto cell_keys, internal::ObjectMatchKeys(column));
  ARROW_ASSIGN_OR_RAISE(auto cell_missing, MissingMembers(column));
  const auto& members = static_cast<const arrow::UnionType&>(*column.type());
  arrow::BooleanBuilder builder(zuna::EngineMemoryPool());
  ARROW_RETURN_NOT_OK(builder.Reserve(column.length()));
  ARROW_ASSIGN_OR_RAISE(auto key_array, arrow::Concatenate(cell_keys->chunks(), zuna::EngineMemoryPool()));
  ARROW_ASSIGN_OR_RAISE(auto member_array, arrow::Concatenate(cell_missing->chunks(), zuna::EngineMemoryPool()));
  const auto& texts = static_cast<const arrow::StringArray&>(*key_array);
  const auto& codes = static_cast<const arrow::Int8Array&>(*member_array);
  for (int64_t row = 0; row < column.length(); ++row) {
    const int8_t code = codes.Value(row);
    if (code >= 0) {
      builder.UnsafeAppend(missing.count(MissingOfMember(*members.field(code))) > 0);
    } else {
      builder.UnsafeAppend(texts.IsValid(row) && keys.count(std::string(texts.GetView(row))) > 0);
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto found, builder.Finish());
  return std::make_shared<arrow::ChunkedArray>(std::move(found));
}

// One column's membership in a list.
// `nullable_text`: the column is pandas' string dtype, whose missing cells match any missing value.
// `object_missing`: the column is held as objects of one kind, whose missing cells match that
// missing value only, and whose numbers pandas compares as Python does (exactly, not in float64).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ListMembership(std::shared_ptr<arrow::ChunkedArray> column,
                                                                   const IsinScalars& values, bool nullable_text,
                                                                   std::optional<Missing> object_missing,
                                                                   arrow::compute::ExecContext* context) {
  const auto& type = column->type();
  if (IsMixedValues(*type)) return MixedMembership(*column, values);
  if (type->id() == arrow::Type::DICTIONARY) {
    const auto& value_type = static_cast<const arrow::DictionaryType&>(*type).value_type();
    ARROW_ASSIGN_OR_RAISE(MemberSet set, MembersFor(value_type, values, /*categories=*/true));
    const auto lookup = [&](const std::shared_ptr<arrow::Array>& dictionary) -> arrow::Result<std::shared_ptr<arrow::Array>> {
      if (set.values->length() == 0) {
        return arrow::MakeArrayFromScalar(arrow::BooleanScalar(false), dictionary->length(), zuna::EngineMemoryPool());
      }
      ARROW_ASSIGN_OR_RAISE(arrow::Datum found, Lookup(dictionary, set.values, true, context));
      return found.make_array();
    };
    return DictionaryMembership(*column, set.missing, lookup, context);
  }
  if (object_missing) {
    ARROW_ASSIGN_OR_RAISE(MemberSet set, MembersFor(type, values, false));
    set.missing = std::any_of(values.begin(), values.end(), [&](const auto& v) { return AsMissing(*v) == object_missing; });
    return PlainMembership(column, set, context);
  }
  ARROW_RETURN_NOT_OK(CheckTimesList(*type, values));
  if (ComparesInFloat64(*type, values)) {
    ARROW_ASSIGN_OR_RAISE(column, zuna::CastChunkedArray(column, arrow::float64()));
    ARROW_ASSIGN_OR_RAISE(MemberSet set, MembersFor(arrow::float64(), values, false, /*rounded=*/true));
    return PlainMembership(column, set, context);
  }
  ARROW_ASSIGN_OR_RAISE(MemberSet set, MembersFor(type, values, false));
  if (nullable_text) {
    set.missing = std::any_of(values.begin(), values.end(), [](const auto& v) { return AsMissing(*v).has_value(); });
  }
  return PlainMembership(column, set, context);
}

// The values of a series as the list of its values, its missing ones as `missing` (SetMissing):
// None, NaN, pd.NA, or NaT of the series' kind.
arrow::Result<IsinScalars> ListOf(const arrow::ChunkedArray& set, std::optional<Missing> missing) {
  IsinScalars values;
  values.reserve(static_cast<size_t>(set.length()));
  const auto id = set.type()->id();
  const bool nan = missing == Missing::kNaN;
  // (the scalars keep a zoned set's zone)
  const std::string zone =
      id == arrow::Type::TIMESTAMP ? static_cast<const arrow::TimestampType&>(*set.type()).timezone() : "";
  for (int64_t i = 0; i < set.length(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto scalar, set.GetScalar(i));
    if (!scalar->is_valid && nan) {
      scalar = std::make_shared<arrow::DoubleScalar>(std::numeric_limits<double>::quiet_NaN());
    }
    ARROW_ASSIGN_OR_RAISE(auto value, ToVelocane(std::move(scalar)));
    if (!value->is_valid && missing == Missing::kNone) value = Scalar::Null();
    if (!value->is_valid && missing == Missing::kNA) {
      value = std::make_shared<velocane::F64Scalar>();
      value->python_native = true;
    }
    // (texts held as objects beside NaT)
    if (!value->is_valid && missing == Missing::kNaT && AsMissing(*value) != Missing::kNaT) {
      value = std::make_shared<velocane::TimestampScalar>();
    }
    if (!zone.empty()) {
      const auto& stamp = static_cast<const velocane::TimestampScalar&>(*value);
      value = std::make_shared<velocane::TimestampScalar>(stamp.value, stamp.unit, stamp.is_valid, zone);
    }
    values.push_back(std::move(value));
  }
  return values;
}

// Whether a column of `type` looks a series' values up as a list of them: pandas brings the
// column and the set to one type, so a set of numbers or times of another type than the
// column's meets it by the values' equality, as a list does; so does a categorical's values
// (missing ones as NaN) any column but a categorical, and any set a column of objects of
// several kinds.
bool MatchesAsList(const arrow::DataType& type, const arrow::DataType& set, bool categorical_set) {
  if (IsMixedValues(type)) return true;
  const bool numbers = arrow::is_numeric(set.id()) || set.id() == arrow::Type::BOOL;
  const bool times = set.id() == arrow::Type::TIMESTAMP || set.id() == arrow::Type::DURATION;
  if (categorical_set) return type.id() != arrow::Type::DICTIONARY;
  if (!numbers && !times) return false;
  const auto& own = type.id() == arrow::Type::DICTIONARY
                        ? *static_cast<const arrow::DictionaryType&>(type).value_type() : type;
  return !own.Equals(set);
}

// The refusals of a series of another kind by a column of times, in pandas' words
// (`set_nullable`: the series is of a nullable dtype).
arrow::Status CheckTimesSet(const arrow::DataType& type, const arrow::DataType& set, bool set_nullable) {
  const bool stamps = type.id() == arrow::Type::TIMESTAMP;
  if (!stamps && type.id() != arrow::Type::DURATION) return arrow::Status::OK();
  if (set.id() == arrow::Type::BOOL || (stamps && set.id() == arrow::Type::DURATION) ||
      (!stamps && set.id() == arrow::Type::TIMESTAMP)) {
    return arrow::Status::Invalid("TypeError: dtype ", set_nullable ? NullableDtypeNameOf(set) : toPandasDtypeName(set),
                                  " cannot be converted to ",
                                  stamps ? "datetime64[ns]" : "timedelta64[ns]");
  }
  return arrow::Status::OK();
}

// Whether a column of times and a series of times differ in zone awareness: no value of one
// equals a value of the other, NaT included.
bool ZoneAwarenessDiffers(const arrow::DataType& type, const arrow::DataType& set) {
  if (type.id() != arrow::Type::TIMESTAMP || set.id() != arrow::Type::TIMESTAMP) return false;
  return static_cast<const arrow::TimestampType&>(type).timezone().empty() !=
         static_cast<const arrow::TimestampType&>(set).timezone().empty();
}

// Whether pandas finds a missing cell of `column` in a series of `set_type` by the series'
// missing value (`set_missing`, SetMissing) alone, and whether it does: a column held as objects
// where the series holds its own missing value; pandas' string dtype where the series holds any;
// the other nullable dtypes where it holds pd.NA; NumPy's floats where it holds NaN; times and
// durations where it holds NaT, beside a series of other values (those of times, NaT among them,
// are looked up as times). nullopt where the lookup decides.
std::optional<bool> MissingIsMember(const Column& column, const arrow::DataType& set_type,
                                    std::optional<Missing> set_missing) {
  if (column.NullCount() == 0) return std::nullopt;
  if (const auto own = ObjectMissing(column)) return set_missing == own;
  const auto id = column.Type()->id();
  if (HoldsArrowDtype(column) || id == arrow::Type::DICTIONARY) return std::nullopt;
  if (column.IsNullableDtype()) return arrow::is_base_binary_like(id) ? set_missing.has_value() : set_missing == Missing::kNA;
  if (arrow::is_floating(id)) return set_missing == Missing::kNaN;
  if (id == arrow::Type::TIMESTAMP || id == arrow::Type::DURATION) {
    if (set_type.id() == arrow::Type::TIMESTAMP || set_type.id() == arrow::Type::DURATION) return std::nullopt;
    return set_missing == Missing::kNaT;
  }
  return std::nullopt;
}

// `found` with the missing cells of `column` a member or not (`member`).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> WithMissingFound(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                                     std::shared_ptr<arrow::ChunkedArray> found,
                                                                     bool member, arrow::compute::ExecContext* context) {
  if (column->null_count() == 0) return found;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, MissingCells(arrow::Datum(column), context));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum chosen,
                        zuna::CallFunction("if_else", {missing, arrow::Datum(member), arrow::Datum(found)}, context));
  return chosen.chunked_array();
}

// A set of floats with the other zero beside each zero it holds: pandas finds -0.0 and 0.0 alike,
// where the lookup hashes them apart.
arrow::Result<arrow::Datum> WithBothZeros(const std::shared_ptr<arrow::ChunkedArray>& set,
                                          arrow::compute::ExecContext* context) {
  if (!arrow::is_floating(set->type()->id())) return arrow::Datum(set);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum zero, zuna::CallFunction("equal", {arrow::Datum(set), arrow::Datum(0.0)}, context));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum zeros, zuna::CallFunction("filter", {arrow::Datum(set), zero}, context));
  if (zeros.length() == 0) return arrow::Datum(set);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum others, zuna::CallFunction("negate", {zeros}, context));
  arrow::ArrayVector chunks = set->chunks();
  for (const auto& chunk : others.chunked_array()->chunks()) chunks.push_back(chunk);
  ARROW_ASSIGN_OR_RAISE(auto both, arrow::ChunkedArray::Make(std::move(chunks), set->type()));
  return arrow::Datum(std::move(both));
}

// Each data column's membership in another series' values (`set`, of one type, whose missing
// value as an object is `set_missing`; `set_nullable`: of a nullable dtype; `categorical_set`: a
// categorical's values).
arrow::Result<std::shared_ptr<ZunaTable>> VectorIsIn(const std::shared_ptr<ZunaTable>& table,
                                                     const std::shared_ptr<arrow::ChunkedArray>& set_values,
                                                     std::optional<Missing> set_missing, bool set_nullable,
                                                     bool categorical_set) {
  arrow::compute::ExecContext context(zuna::EngineMemoryPool(), nullptr, arrow::compute::GetFunctionRegistry());
  ARROW_ASSIGN_OR_RAISE(const arrow::Datum set, WithBothZeros(set_values, &context));
  const bool set_is_string = zuna::check_is_string_like(set.type());
  ARROW_ASSIGN_OR_RAISE(auto columns, ToChunkedArrayVector(table->data_columns));
  std::optional<IsinScalars> as_list;
  ChunkedArrayVector results;
  std::vector<bool> missing_decided(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& column = columns[i];
    const auto object_missing = ObjectMissing(*table->data_columns[i]);
    if (!object_missing) ARROW_RETURN_NOT_OK(CheckTimesSet(*column->type(), *set.type(), set_nullable));
    if (ZoneAwarenessDiffers(*column->type(), *set.type())) {
      ARROW_ASSIGN_OR_RAISE(auto result, AllFalse(column));
      results.push_back(std::move(result));
    } else if (MatchesAsList(*column->type(), *set.type(), categorical_set)) {
      if (!as_list) {
        ARROW_ASSIGN_OR_RAISE(as_list, ListOf(*set_values, set_missing));
      }
      const bool nullable_text =
          table->data_columns[i]->IsNullableDtype() && arrow::is_base_binary_like(column->type()->id());
      ARROW_ASSIGN_OR_RAISE(auto result, ListMembership(column, *as_list, nullable_text, object_missing, &context));
      results.push_back(std::move(result));
    } else if (zuna::check_is_string_like(column->type()) != set_is_string) {
      // No value matches across strings and numbers; a missing categorical cell still matches
      // a missing value in the set (pandas compares the categories' codes).
      if (column->type()->id() == arrow::Type::DICTIONARY && SetHasNull(set) && column->null_count() > 0) {
        ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, zuna::CallFunction("is_null", {arrow::Datum(column)}, &context));
        results.push_back(missing.chunked_array());
        continue;
      }
      ARROW_ASSIGN_OR_RAISE(auto result, AllFalse(column));
      results.push_back(std::move(result));
    } else if (column->type()->id() == arrow::Type::DICTIONARY) {
      const auto lookup = [&](const std::shared_ptr<arrow::Array>& dictionary) -> arrow::Result<std::shared_ptr<arrow::Array>> {
        ARROW_ASSIGN_OR_RAISE(arrow::Datum found, Lookup(dictionary, set, false, &context));
        return found.make_array();
      };
      ARROW_ASSIGN_OR_RAISE(auto result, DictionaryMembership(*column, SetHasNull(set), lookup, &context));
      results.push_back(std::move(result));
    } else {
      ARROW_ASSIGN_OR_RAISE(arrow::Datum found, Lookup(column, set, false, &context));
      results.push_back(found.chunked_array());
    }
    if (const auto member = MissingIsMember(*table->data_columns[i], *set.type(), set_missing)) {
      ARROW_ASSIGN_OR_RAISE(results.back(), WithMissingFound(column, results.back(), *member, &context));
      missing_decided[i] = true;
    }
  }
  return MakeResult(table, results, SetHasNull(set), missing_decided);
}

// pandas' ArrowExtensionArray looks its values up by Arrow's is_in in the set pyarrow makes of
// the values (pyarrow's inference of a list, its refusals of values of several kinds, Arrow's
// casts between the two types): pandas' own answer for each column held as pd.ArrowDtype, `rest`
// for the table of the other columns.
template <typename Rest, typename ArrowAnswer>
arrow::Result<std::shared_ptr<ZunaTable>> WithArrowDtypeMembership(const std::shared_ptr<ZunaTable>& table, Rest rest,
                                                                   ArrowAnswer arrow_answer) {
  const auto& columns = table->data_columns;
  const bool any = std::any_of(columns.begin(), columns.end(), [](const auto& c) { return HoldsArrowDtype(*c); });
  if (!any) return rest(table);
  ZunaTable::Columns others;
  for (const auto& column : columns) {
    if (!HoldsArrowDtype(*column)) others.push_back(column);
  }
  std::shared_ptr<ZunaTable> answered;
  if (!others.empty()) {
    ARROW_ASSIGN_OR_RAISE(answered, rest(ZunaTable::Make(std::move(others), table->index_columns,
                                                         table->column_index_names, table->is_multi_level_row_index,
                                                         table->num_rows)));
  }
  ZunaTable::Columns results;
  size_t next = 0;
  for (const auto& column : columns) {
    if (!HoldsArrowDtype(*column)) {
      results.push_back(answered->data_columns.at(next++));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto found, arrow_answer(column));
    results.push_back(found->Rename(column->name));
  }
  return ZunaTable::Make(std::move(results), table->index_columns, table->column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

// The values of a list as pandas receives them.
arrow::Result<std::vector<internal::PandasListValue>> PandasListOf(const IsinScalars& values) {
  std::vector<internal::PandasListValue> list;
  for (const auto& value : values) {
    if (value == nullptr) {
      list.push_back({nullptr, "None"});
      continue;
    }
    if (const auto missing = AsMissing(*value)) {
      const char* name = *missing == Missing::kNaN ? "nan" : *missing == Missing::kNaT ? "NaT"
                         : *missing == Missing::kNA ? "NA" : "None";
      list.push_back({nullptr, name});
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto scalar, ToArrow(value));
    list.push_back({std::move(scalar), nullptr});
  }
  return list;
}

// Each column's membership in a list, by the rules of the header.
arrow::Result<std::shared_ptr<ZunaTable>> ListIsIn(const std::shared_ptr<ZunaTable>& table, const IsinScalars& values);

}  // namespace

// One array of the scalars, in order; a missing value (null scalar) joins any type.
arrow::Result<std::shared_ptr<arrow::Array>> makeArray(const IsinScalars& values) {
  if (values.empty()) return arrow::Status::NotImplemented("makeArray does not support empty input");
  std::vector<std::shared_ptr<arrow::Scalar>> scalars;
  std::shared_ptr<arrow::DataType> type;
  for (const auto& value : values) {
    ARROW_ASSIGN_OR_RAISE(auto scalar, ToArrow(value));
    if (scalar->type->id() != arrow::Type::NA) {
      if (type == nullptr) {
        type = scalar->type;
      } else if (scalar->type->id() != type->id()) {
        return arrow::Status::Invalid("makeArray: input has multiple types");
      }
    }
    scalars.push_back(std::move(scalar));
  }
  if (type == nullptr) type = arrow::null();
  ARROW_ASSIGN_OR_RAISE(auto builder, arrow::MakeBuilder(type, zuna::EngineMemoryPool()));
  for (const auto& scalar : scalars) {
    if (scalar->type->id() == arrow::Type::NA) {
      ARROW_RETURN_NOT_OK(builder->AppendNull());
    } else {
      ARROW_RETURN_NOT_OK(builder->AppendScalar(*scalar));
    }
  }
  return builder->Finish();
}

arrow::Result<std::shared_ptr<ZunaTable>> IsIn(const std::shared_ptr<ZunaTable>& table, const IsinScalars& values) {
  const auto& columns = table->data_columns;
  const bool arrow_texts =
      std::any_of(columns.begin(), columns.end(), [](const auto& c) { return HoldsArrowStringDtype(*c); });
  const bool past_int64 = std::any_of(values.begin(), values.end(), [](const auto& v) {
    return v != nullptr && v->is_valid && v->type() == Scalar::Type::UI64;
  });
  if (arrow_texts && past_int64) {
    // (the string dtype in Arrow's storage makes each value a pyarrow scalar, of int64)
    return arrow::Status::Invalid("OverflowError: Python int too large to convert to C long");
  }
  ARROW_ASSIGN_OR_RAISE(const auto list, PandasListOf(values));
  return WithArrowDtypeMembership(
      table, [&](const std::shared_ptr<ZunaTable>& rest) { return ListIsIn(rest, values); },
      [&](const std::shared_ptr<Column>& column) { return internal::PandasIsIn(column, list); });
}

namespace {

arrow::Result<std::shared_ptr<ZunaTable>> ListIsIn(const std::shared_ptr<ZunaTable>& table, const IsinScalars& values) {
  arrow::compute::ExecContext context(zuna::EngineMemoryPool(), nullptr, arrow::compute::GetFunctionRegistry());
  ARROW_ASSIGN_OR_RAISE(auto columns, ToChunkedArrayVector(table->data_columns));
  ChunkedArrayVector results;
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& column = columns[i];
    const bool nullable_text =
        table->data_columns[i]->IsNullableDtype() && arrow::is_base_binary_like(column->type()->id());
    const auto object_missing = ObjectMissing(*table->data_columns[i]);
    ARROW_ASSIGN_OR_RAISE(auto result, ListMembership(column, values, nullable_text, object_missing, &context));
    results.push_back(std::move(result));
  }
  bool set_has_null = false;
  for (const auto& value : values) set_has_null |= value == nullptr || !value->is_valid || value->type() == velocane::Scalar::Type::Null;
  return MakeResult(table, results, set_has_null);
}

}  // namespace

arrow::Result<std::shared_ptr<ZunaTable>> IsIn(const std::shared_ptr<ZunaTable>& table,
                                               const std::shared_ptr<ZunaTable>& values) {
  if (values->data_columns.size() != 1) {
    return arrow::Status::Invalid("IsIn: number of columns is not 1: ", values->data_columns.size());
  }
  const Column& of = *values->data_columns.front();
  ARROW_ASSIGN_OR_RAISE(auto set, of.ToChunkedArray());
  // A categorical's values, its missing ones included (its unused categories are no values).
  const bool categorical = set->type()->id() == arrow::Type::DICTIONARY;
  if (categorical) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum decoded, zuna::CallFunction("dictionary_decode", {arrow::Datum(set)}));
    set = decoded.chunked_array();
  }
  const auto set_column = values->data_columns.front();
  return WithArrowDtypeMembership(
      table,
      [&](const std::shared_ptr<ZunaTable>& rest) {
        return VectorIsIn(rest, set, SetMissing(of), of.IsNullableDtype() && !categorical, categorical);
      },
      [&](const std::shared_ptr<Column>& column) { return internal::PandasIsIn(column, set_column); });
}

}  // namespace zunabe
