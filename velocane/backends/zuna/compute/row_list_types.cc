#include "velocane/backends/zuna/compute/row_list_types.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/table/object_column.h"

namespace zunabe {
namespace row_list_types {
namespace {

// The kinds of scalar a row's reduction gives, as the inference of a Series from a list of
// scalars tells them apart. kOwn: a value of a type pandas keeps in its own dtype (texts,
// times); kNaT: a missing time or duration, pandas' NaT, which a Series of nothing else holds
// as datetime64[ns]; kNone: Python's None; kObject: any other Python object (an integer past 64
// bits).
enum class Kind : int8_t { kBool, kInt, kUInt, kFloat32, kFloat64, kNA, kOwn, kNaT, kNone, kObject };

uint16_t Bit(Kind kind) { return static_cast<uint16_t>(1u << static_cast<unsigned>(kind)); }

// One row's scalar of one name; `source` is the member of its column that holds it.
struct Value {
  Kind kind = Kind::kObject;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool b = false;
  int source = 0;
};

// The values of one name's column: a plain array, or the members of a union.
struct Sources {
  std::shared_ptr<arrow::Array> array;
  const arrow::SparseUnionArray* mixed = nullptr;
  std::vector<std::shared_ptr<arrow::Array>> members;
  std::vector<std::string> names;
  bool missing_is_na = false;
  // For a plain column pandas holds as objects: the marker of its missing values.
  std::optional<MissingMarker> object_missing;
};

template <typename ArrayType>
auto At(const arrow::Array& array, int64_t row) {
  return static_cast<const ArrayType&>(array).Value(row);
}

Value ValueAt(const arrow::Array& array, int64_t row, const std::string& name, bool missing_is_na, int source,
              std::optional<MissingMarker> object_missing = std::nullopt) {
  Value v;
  v.source = source;
  const auto id = array.type_id();
  const bool number = arrow::is_integer(id) || arrow::is_floating(id) || id == arrow::Type::BOOL;
  if (array.IsNull(row)) {
    const bool marked = object_missing.has_value() && *object_missing != MissingMarker::kOfType;
    if (id == arrow::Type::NA && marked && *object_missing == MissingMarker::kNaN) {
      // (an object column of NaN only: a row's Series holds its float NaN)
      v.kind = Kind::kFloat64;
      v.d = std::numeric_limits<double>::quiet_NaN();
    } else if (id == arrow::Type::NA) {
      v.kind = name == kNAMember ? Kind::kNA : Kind::kNone;
    } else if (marked && *object_missing == MissingMarker::kNone) {
      v.kind = Kind::kNone;
    } else if (marked && *object_missing == MissingMarker::kNA) {
      v.kind = Kind::kNA;
    } else if (marked && *object_missing == MissingMarker::kNaT) {
      v.kind = Kind::kObject;
    } else if (id == arrow::Type::DURATION || id == arrow::Type::TIMESTAMP) {
      v.kind = Kind::kNaT;
    } else if (!number) {
      v.kind = Kind::kOwn;
    } else if (missing_is_na) {
      v.kind = Kind::kNA;
    } else {
      v.kind = Kind::kFloat64;
      v.d = std::numeric_limits<double>::quiet_NaN();
    }
    return v;
  }
  switch (id) {
    case arrow::Type::BOOL: v.kind = Kind::kBool; v.b = At<arrow::BooleanArray>(array, row); break;
    case arrow::Type::INT8: v.kind = Kind::kInt; v.i = At<arrow::Int8Array>(array, row); break;
    case arrow::Type::INT16: v.kind = Kind::kInt; v.i = At<arrow::Int16Array>(array, row); break;
    case arrow::Type::INT32: v.kind = Kind::kInt; v.i = At<arrow::Int32Array>(array, row); break;
    case arrow::Type::INT64: v.kind = Kind::kInt; v.i = At<arrow::Int64Array>(array, row); break;
    case arrow::Type::UINT8: v.kind = Kind::kUInt; v.u = At<arrow::UInt8Array>(array, row); break;
    case arrow::Type::UINT16: v.kind = Kind::kUInt; v.u = At<arrow::UInt16Array>(array, row); break;
    case arrow::Type::UINT32: v.kind = Kind::kUInt; v.u = At<arrow::UInt32Array>(array, row); break;
    case arrow::Type::UINT64: v.kind = Kind::kUInt; v.u = At<arrow::UInt64Array>(array, row); break;
    case arrow::Type::FLOAT: v.kind = Kind::kFloat32; v.d = At<arrow::FloatArray>(array, row); break;
    case arrow::Type::DOUBLE: v.kind = Kind::kFloat64; v.d = At<arrow::DoubleArray>(array, row); break;
    case arrow::Type::DECIMAL128: {
      // A Python integer (scale 0): a Series holds it as int64 or uint64 where it fits.
      const arrow::Decimal128 value(static_cast<const arrow::Decimal128Array&>(array).GetValue(row));
      const auto& type = static_cast<const arrow::Decimal128Type&>(*array.type());
      const int64_t high = value.high_bits();
      const uint64_t low = value.low_bits();
      constexpr uint64_t kSignBit = uint64_t{1} << 63;
      if (type.scale() != 0 || name != kIntMember) {
        v.kind = Kind::kObject;
      } else if ((high == 0 && low < kSignBit) || (high == -1 && low >= kSignBit)) {
        v.kind = Kind::kInt;
        v.i = static_cast<int64_t>(low);
      } else if (high == 0) {
        v.kind = Kind::kUInt;
        v.u = low;
      } else {
        v.kind = Kind::kObject;
      }
      break;
    }
    default: v.kind = Kind::kOwn; break;
  }
  // A NaN is a missing value: NA among the reductions of a nullable dtype.
  if ((v.kind == Kind::kFloat32 || v.kind == Kind::kFloat64) && std::isnan(v.d) && missing_is_na) v.kind = Kind::kNA;
  return v;
}

Value SourceValue(const Sources& sources, int64_t row) {
  if (sources.mixed == nullptr) {
    return ValueAt(*sources.array, row, "", sources.missing_is_na, 0, sources.object_missing);
  }
  const int child = sources.mixed->child_id(row);
  return ValueAt(*sources.members[static_cast<size_t>(child)], row, sources.names[static_cast<size_t>(child)],
                 false, child);
}

arrow::Result<Sources> SourcesOf(const Column& column, bool missing_is_na) {
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  Sources sources;
  if (values->num_chunks() == 0) {
    ARROW_ASSIGN_OR_RAISE(sources.array, arrow::MakeEmptyArray(values->type()));
  } else if (values->num_chunks() == 1) {
    sources.array = values->chunk(0);
  } else {
    ARROW_ASSIGN_OR_RAISE(sources.array, arrow::Concatenate(values->chunks()));
  }
  sources.missing_is_na = missing_is_na;
  if (column.IsObjectDtype()) sources.object_missing = column.missing;
  if (IsMixedValues(*sources.array->type())) {
    sources.mixed = static_cast<const arrow::SparseUnionArray*>(sources.array.get());
    const auto& type = *sources.mixed->union_type();
    for (int m = 0; m < type.num_fields(); ++m) {
      sources.members.push_back(sources.mixed->field(m));
      sources.names.push_back(type.field(m)->name());
    }
  } else {
    sources.members.push_back(sources.array);
    sources.names.push_back(MemberNameOf(*sources.array->type()));
  }
  return sources;
}

// A Series' dtype: kBool, kInt (int64), kUInt (uint64), kFloat32, kFloat64, kOwn (`own`, a
// type that pandas keeps) or kObject.
struct SeriesType {
  Kind kind = Kind::kObject;
  std::shared_ptr<arrow::DataType> own;
  bool operator==(const SeriesType& other) const {
    if (kind != other.kind) return false;
    return kind != Kind::kOwn || own->Equals(*other.own);
  }
};

// The dtype pandas infers for a Series of scalars of the kinds in `seen` (one bit per Kind);
// `own` is the one type of its kOwn values, null where they differ.
SeriesType InferredType(uint16_t seen, const std::shared_ptr<arrow::DataType>& own) {
  const auto has = [&](Kind kind) { return (seen & Bit(kind)) != 0; };
  if (has(Kind::kObject) || has(Kind::kNA) || has(Kind::kNone)) return {};
  if (seen == Bit(Kind::kNaT)) return {Kind::kOwn, arrow::timestamp(arrow::TimeUnit::NANO)};
  if (has(Kind::kNaT)) {
    // NaT beside times takes their dtype, beside anything else makes objects.
    const bool times = own != nullptr && (own->id() == arrow::Type::DURATION || own->id() == arrow::Type::TIMESTAMP);
    if (seen != (Bit(Kind::kNaT) | Bit(Kind::kOwn)) || !times) return {};
    return {Kind::kOwn, own};
  }
  if (has(Kind::kOwn)) {
    if (seen != Bit(Kind::kOwn) || own == nullptr) return {};
    return {Kind::kOwn, own};
  }
  if (has(Kind::kBool)) return seen == Bit(Kind::kBool) ? SeriesType{Kind::kBool, nullptr} : SeriesType{};
  if (has(Kind::kInt) && has(Kind::kUInt)) return {};
  if (has(Kind::kFloat32) || has(Kind::kFloat64)) {
    const bool wide = has(Kind::kFloat64) || has(Kind::kInt) || has(Kind::kUInt);
    return {wide ? Kind::kFloat64 : Kind::kFloat32, nullptr};
  }
  return {has(Kind::kUInt) ? Kind::kUInt : Kind::kInt, nullptr};
}

// The dtype of the transposed Series: theirs where they agree, else NumPy's common type of
// numbers (float64), objects beside booleans, times, texts or objects.
SeriesType CommonType(const std::vector<SeriesType>& rows) {
  if (rows.empty()) return {};
  bool alike = true, numbers = true;
  for (const auto& row : rows) {
    alike &= row == rows.front();
    numbers &= row.kind == Kind::kInt || row.kind == Kind::kUInt || row.kind == Kind::kFloat32 ||
               row.kind == Kind::kFloat64;
  }
  if (alike) return rows.front();
  return numbers ? SeriesType{Kind::kFloat64, nullptr} : SeriesType{};
}

// `v` in a Series of numeric or boolean dtype `kind`.
Value Converted(Value v, Kind kind) {
  const double d = v.kind == Kind::kInt    ? static_cast<double>(v.i)
                   : v.kind == Kind::kUInt ? static_cast<double>(v.u)
                   : v.kind == Kind::kBool ? (v.b ? 1.0 : 0.0)
                                           : v.d;
  if (kind == Kind::kFloat32) {
    v.d = static_cast<double>(static_cast<float>(d));
  } else if (kind == Kind::kFloat64) {
    v.d = d;
  } else if (kind == Kind::kInt && v.kind == Kind::kUInt) {
    v.i = static_cast<int64_t>(v.u);
  } else if (kind == Kind::kUInt && v.kind == Kind::kInt) {
    v.u = static_cast<uint64_t>(v.i);
  }
  v.kind = kind;
  return v;
}

// A column of numbers or booleans of `kind` from the row values of one name (NaN is missing).
arrow::Result<std::shared_ptr<arrow::Array>> PlainColumn(const Sources& sources, int64_t rows, Kind kind) {
  const auto build = [&](auto& builder, auto value_of) -> arrow::Result<std::shared_ptr<arrow::Array>> {
    ARROW_RETURN_NOT_OK(builder.Reserve(rows));
    for (int64_t row = 0; row < rows; ++row) {
      const Value v = Converted(SourceValue(sources, row), kind);
      if ((kind == Kind::kFloat32 || kind == Kind::kFloat64) && std::isnan(v.d)) {
        builder.UnsafeAppendNull();
      } else {
        builder.UnsafeAppend(value_of(v));
      }
    }
    return builder.Finish();
  };
  switch (kind) {
    case Kind::kBool: { arrow::BooleanBuilder b; return build(b, [](const Value& v) { return v.b; }); }
    case Kind::kInt: { arrow::Int64Builder b; return build(b, [](const Value& v) { return v.i; }); }
    case Kind::kUInt: { arrow::UInt64Builder b; return build(b, [](const Value& v) { return v.u; }); }
    case Kind::kFloat32: {
      arrow::FloatBuilder b;
      return build(b, [](const Value& v) { return static_cast<float>(v.d); });
    }
    case Kind::kFloat64: { arrow::DoubleBuilder b; return build(b, [](const Value& v) { return v.d; }); }
    default: return arrow::Status::Invalid("row list: no plain column of this kind");
  }
}

// The members an object result takes its values in, before the column's own members.
enum StandardMember : int8_t {
  kIntValues, kUIntValues, kFloatValues, kBoolValues, kNAValues, kNoneValues, kStandardMembers
};

// An object column of the row values of one name, each in the dtype of its row's Series.
arrow::Result<std::shared_ptr<arrow::Array>> ObjectColumn(const Sources& sources, const std::vector<SeriesType>& rows) {
  const auto n = static_cast<int64_t>(rows.size());
  arrow::Int64Builder ints;
  arrow::UInt64Builder uints;
  arrow::DoubleBuilder floats;
  arrow::BooleanBuilder bools;
  ARROW_RETURN_NOT_OK(ints.Reserve(n));
  ARROW_RETURN_NOT_OK(uints.Reserve(n));
  ARROW_RETURN_NOT_OK(floats.Reserve(n));
  ARROW_RETURN_NOT_OK(bools.Reserve(n));
  std::vector<int8_t> codes(static_cast<size_t>(n));
  for (int64_t row = 0; row < n; ++row) {
    const SeriesType& type = rows[static_cast<size_t>(row)];
    Value v = SourceValue(sources, row);
    const bool numeric = type.kind == Kind::kBool || type.kind == Kind::kInt || type.kind == Kind::kUInt ||
                         type.kind == Kind::kFloat32 || type.kind == Kind::kFloat64;
    if (numeric) v = Converted(v, type.kind);
    int8_t code = 0;
    switch (v.kind) {
      case Kind::kInt: code = kIntValues; break;
      case Kind::kUInt: code = kUIntValues; break;
      case Kind::kFloat32: case Kind::kFloat64: code = kFloatValues; break;
      case Kind::kBool: code = kBoolValues; break;
      case Kind::kNA: code = kNAValues; break;
      case Kind::kNone: code = kNoneValues; break;
      default: code = static_cast<int8_t>(kStandardMembers + v.source); break;
    }
    code == kIntValues ? ints.UnsafeAppend(v.i) : ints.UnsafeAppendNull();
    code == kUIntValues ? uints.UnsafeAppend(v.u) : uints.UnsafeAppendNull();
    code == kFloatValues && !std::isnan(v.d) ? floats.UnsafeAppend(v.d) : floats.UnsafeAppendNull();
    code == kBoolValues ? bools.UnsafeAppend(v.b) : bools.UnsafeAppendNull();
    codes[static_cast<size_t>(row)] = code;
  }
  std::vector<std::shared_ptr<arrow::Array>> members(kStandardMembers);
  ARROW_ASSIGN_OR_RAISE(members[kIntValues], ints.Finish());
  ARROW_ASSIGN_OR_RAISE(members[kUIntValues], uints.Finish());
  ARROW_ASSIGN_OR_RAISE(members[kFloatValues], floats.Finish());
  ARROW_ASSIGN_OR_RAISE(members[kBoolValues], bools.Finish());
  ARROW_ASSIGN_OR_RAISE(members[kNAValues], arrow::MakeArrayOfNull(arrow::null(), n));
  ARROW_ASSIGN_OR_RAISE(members[kNoneValues], arrow::MakeArrayOfNull(arrow::null(), n));
  std::vector<std::string> names = {kIntMember, kIntMember, "float", "bool", kNAMember, "None"};
  for (size_t m = 0; m < sources.members.size(); ++m) {
    members.push_back(sources.members[m]);
    names.push_back(sources.names[m]);
  }
  // Only the members some row takes, so that the union holds one member per kind it shows.
  std::vector<int8_t> renumbered(members.size(), -1);
  std::vector<std::shared_ptr<arrow::Array>> used;
  std::vector<std::string> used_names;
  for (int8_t& code : codes) {
    auto& to = renumbered[static_cast<size_t>(code)];
    if (to < 0) {
      if (used.size() >= static_cast<size_t>(std::numeric_limits<int8_t>::max())) {
        return arrow::Status::Invalid("row list: too many kinds of values");
      }
      to = static_cast<int8_t>(used.size());
      used.push_back(members[static_cast<size_t>(code)]);
      used_names.push_back(names[static_cast<size_t>(code)]);
    }
    code = to;
  }
  if (used.empty()) {
    used.push_back(members[kNAValues]);
    used_names.push_back(kNAMember);
  }
  arrow::Int8Builder code_builder;
  ARROW_RETURN_NOT_OK(code_builder.AppendValues(codes));
  ARROW_ASSIGN_OR_RAISE(auto code_array, code_builder.Finish());
  return arrow::SparseUnionArray::Make(*code_array, used, used_names);
}

arrow::Result<std::shared_ptr<arrow::DataType>> InferredTimeType(const arrow::Array& values);

// A time or duration type in nanoseconds (its zone kept); any other type as it is.
std::shared_ptr<arrow::DataType> InNanoseconds(const std::shared_ptr<arrow::DataType>& type) {
  if (type->id() == arrow::Type::DURATION) return arrow::duration(arrow::TimeUnit::NANO);
  if (type->id() != arrow::Type::TIMESTAMP) return type;
  return arrow::timestamp(arrow::TimeUnit::NANO, static_cast<const arrow::TimestampType&>(*type).timezone());
}

// Columns of times of type `own` (in nanoseconds) in any unit, in nanoseconds where each value
// fits them (false: some Timestamp or Timedelta past that range makes the rows' Series objects;
// the columns unchanged). Columns of other types are kept.
arrow::Result<bool> TimesInNanoseconds(std::vector<std::shared_ptr<Column>>& columns, const arrow::DataType& own) {
  if (own.id() != arrow::Type::TIMESTAMP && own.id() != arrow::Type::DURATION) return true;
  std::vector<std::shared_ptr<arrow::Array>> cast(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto& type = columns[i]->Type();
    if (!InNanoseconds(type)->Equals(own) || type->Equals(own)) continue;
    ARROW_ASSIGN_OR_RAISE(auto chunked, columns[i]->ToChunkedArray());
    if (chunked->num_chunks() == 0) continue;
    ARROW_ASSIGN_OR_RAISE(auto one, arrow::Concatenate(chunked->chunks()));
    if (one->null_count() < one->length()) {
      ARROW_ASSIGN_OR_RAISE(auto fits, InferredTimeType(*one));
      if (fits == nullptr) return false;
    }
    const auto ns = InNanoseconds(type);
    ARROW_ASSIGN_OR_RAISE(cast[i], arrow::compute::Cast(*one, ns, arrow::compute::CastOptions::Unsafe(ns)));
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    if (cast[i] == nullptr) continue;
    columns[i] = ChunkedArrayColumn::Make(columns[i]->name, std::make_shared<arrow::ChunkedArray>(std::move(cast[i])));
  }
  return true;
}

arrow::Status Apply(std::vector<std::shared_ptr<Column>>& columns, bool missing_is_na) {
  if (columns.empty()) return arrow::Status::OK();
  const int64_t n = columns.front()->Length();
  std::vector<Sources> sources;
  for (const auto& column : columns) {
    if (column->Length() != n) return arrow::Status::Invalid("row list: reductions of other lengths");
    ARROW_ASSIGN_OR_RAISE(auto one, SourcesOf(*column, missing_is_na));
    sources.push_back(std::move(one));
  }
  // Each row's Series: the kinds of its scalars, and the one own type among them.
  std::vector<uint16_t> seen(static_cast<size_t>(n), 0);
  std::vector<std::shared_ptr<arrow::DataType>> own(static_cast<size_t>(n));
  std::vector<bool> owns_differ(static_cast<size_t>(n), false);
  for (const auto& column : sources) {
    for (int64_t row = 0; row < n; ++row) {
      const auto r = static_cast<size_t>(row);
      const Value v = SourceValue(column, row);
      seen[r] |= Bit(v.kind);
      if (v.kind != Kind::kOwn) continue;
      // (a Series of Timestamps or Timedeltas holds them in nanoseconds)
      const auto type = InNanoseconds(column.members[static_cast<size_t>(v.source)]->type());
      if (own[r] == nullptr) {
        own[r] = type;
      } else if (!own[r]->Equals(*type)) {
        owns_differ[r] = true;
      }
    }
  }
  std::vector<SeriesType> rows(static_cast<size_t>(n));
  for (size_t r = 0; r < rows.size(); ++r) rows[r] = InferredType(seen[r], owns_differ[r] ? nullptr : own[r]);
  const SeriesType common = CommonType(rows);
  if (common.kind == Kind::kOwn) {
    // Every value of one type that pandas keeps (texts, times): the columns as they are, but
    // for durations that are all NaT among rows of NaT only (datetime64 in pandas), and times
    // of a coarser unit, which a Series of their scalars holds in nanoseconds (times too, that
    // are all NaT).
    ARROW_ASSIGN_OR_RAISE(const bool kept, TimesInNanoseconds(columns, *common.own));
    if (kept) {
      for (auto& column : columns) {
        const auto id = column->Type()->id();
        const bool all_nat = (id == arrow::Type::DURATION || id == arrow::Type::TIMESTAMP) && column->NullCount() == n;
        if (column->Type()->Equals(*common.own) || !all_nat) continue;
        ARROW_ASSIGN_OR_RAISE(auto nats, arrow::MakeArrayOfNull(common.own, n));
        column = ChunkedArrayColumn::Make(column->name, std::make_shared<arrow::ChunkedArray>(std::move(nats)));
      }
      return arrow::Status::OK();
    }
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    std::shared_ptr<arrow::Array> values;
    if (common.kind == Kind::kObject || common.kind == Kind::kOwn) {
      ARROW_ASSIGN_OR_RAISE(values, ObjectColumn(sources[i], rows));
    } else {
      ARROW_ASSIGN_OR_RAISE(values, PlainColumn(sources[i], n, common.kind));
    }
    columns[i] = ChunkedArrayColumn::Make(columns[i]->name, std::make_shared<arrow::ChunkedArray>(std::move(values)));
  }
  return arrow::Status::OK();
}

// Times a Series of scalars holds in nanoseconds: Timestamps and Timedeltas beyond that range
// make objects (nullptr), and NaT alone is datetime64[ns].
arrow::Result<std::shared_ptr<arrow::DataType>> InferredTimeType(const arrow::Array& values) {
  const auto& type = *values.type();
  if (values.null_count() == values.length()) return arrow::timestamp(arrow::TimeUnit::NANO);
  const auto unit = type.id() == arrow::Type::TIMESTAMP ? static_cast<const arrow::TimestampType&>(type).unit()
                                                        : static_cast<const arrow::DurationType&>(type).unit();
  const int64_t per_unit = unit == arrow::TimeUnit::SECOND ? 1000000000
                           : unit == arrow::TimeUnit::MILLI ? 1000000
                           : unit == arrow::TimeUnit::MICRO ? 1000
                                                            : 1;
  ARROW_ASSIGN_OR_RAISE(auto view, values.View(arrow::int64()));
  const auto& counts = static_cast<const arrow::Int64Array&>(*view);
  for (int64_t i = 0; i < counts.length(); ++i) {
    if (counts.IsNull(i)) continue;
    const int64_t count = counts.Value(i);
    if (count > std::numeric_limits<int64_t>::max() / per_unit || count < std::numeric_limits<int64_t>::min() / per_unit) {
      return nullptr;
    }
  }
  if (type.id() == arrow::Type::DURATION) return arrow::duration(arrow::TimeUnit::NANO);
  return arrow::timestamp(arrow::TimeUnit::NANO, static_cast<const arrow::TimestampType&>(type).timezone());
}

arrow::Status ApplyToSeries(std::shared_ptr<Column>& column, bool missing_is_na) {
  ARROW_ASSIGN_OR_RAISE(auto sources, SourcesOf(*column, missing_is_na));
  const int64_t n = sources.array->length();
  const auto type_id = sources.array->type_id();
  // Scalars of one NumPy type keep it (a float's NaN included); categories are their values.
  if (arrow::is_floating(type_id) || ((arrow::is_integer(type_id) || type_id == arrow::Type::BOOL) &&
                                      sources.array->null_count() == 0)) {
    column = ChunkedArrayColumn::Make(column->name, std::make_shared<arrow::ChunkedArray>(sources.array));
    return arrow::Status::OK();
  }
  if (type_id == arrow::Type::DICTIONARY) {
    const auto& value_type = static_cast<const arrow::DictionaryType&>(*sources.array->type()).value_type();
    ARROW_ASSIGN_OR_RAISE(auto decoded, arrow::compute::Cast(*sources.array, value_type));
    column = ChunkedArrayColumn::Make(column->name, std::make_shared<arrow::ChunkedArray>(std::move(decoded)));
    return ApplyToSeries(column, missing_is_na);
  }
  const bool time = type_id == arrow::Type::TIMESTAMP || type_id == arrow::Type::DURATION;
  if (n > 0 && sources.array->null_count() == n && !time && sources.mixed == nullptr) {
    // Missing values only: NumPy's NaN.
    ARROW_ASSIGN_OR_RAISE(auto nans, arrow::MakeArrayOfNull(arrow::float64(), n));
    column = ChunkedArrayColumn::Make(column->name, std::make_shared<arrow::ChunkedArray>(std::move(nans)));
    return arrow::Status::OK();
  }
  uint16_t seen = 0;
  std::shared_ptr<arrow::DataType> own;
  bool owns_differ = false;
  for (int64_t row = 0; row < n; ++row) {
    const Value v = SourceValue(sources, row);
    seen |= Bit(v.kind);
    if (v.kind != Kind::kOwn) continue;
    const auto& type = sources.members[static_cast<size_t>(v.source)]->type();
    if (own == nullptr) {
      own = type;
    } else if (!own->Equals(*type)) {
      owns_differ = true;
    }
  }
  // (no names: pandas' empty Series of objects)
  const SeriesType series = n == 0 ? SeriesType{} : InferredType(seen, owns_differ ? nullptr : own);
  std::shared_ptr<arrow::Array> values;
  if (series.kind == Kind::kOwn) {
    const auto id = series.own->id();
    if ((id != arrow::Type::TIMESTAMP && id != arrow::Type::DURATION) || sources.mixed != nullptr) {
      values = sources.array;
    } else {
      ARROW_ASSIGN_OR_RAISE(auto time_type, InferredTimeType(*sources.array));
      if (time_type == nullptr) {
        ARROW_ASSIGN_OR_RAISE(values, ObjectColumn(sources, std::vector<SeriesType>(static_cast<size_t>(n))));
      } else if (sources.array->null_count() == n) {
        ARROW_ASSIGN_OR_RAISE(values, arrow::MakeArrayOfNull(time_type, n));
      } else {
        arrow::compute::CastOptions options = arrow::compute::CastOptions::Unsafe(time_type);
        ARROW_ASSIGN_OR_RAISE(auto cast, arrow::compute::Cast(*sources.array, time_type, options));
        values = std::move(cast);
      }
    }
  } else if (series.kind == Kind::kObject) {
    ARROW_ASSIGN_OR_RAISE(values, ObjectColumn(sources, std::vector<SeriesType>(static_cast<size_t>(n))));
  } else {
    ARROW_ASSIGN_OR_RAISE(values, PlainColumn(sources, n, series.kind));
  }
  column = ChunkedArrayColumn::Make(column->name, std::make_shared<arrow::ChunkedArray>(std::move(values)));
  return arrow::Status::OK();
}

}  // namespace
}  // namespace row_list_types

arrow::Status AsSeriesOfScalars(std::shared_ptr<Column>& column, bool missing_is_na) {
  return row_list_types::ApplyToSeries(column, missing_is_na);
}

arrow::Status AsListOfRowSeries(std::vector<std::shared_ptr<Column>>& columns, bool missing_is_na) {
  return row_list_types::Apply(columns, missing_is_na);
}

}  // namespace zunabe
