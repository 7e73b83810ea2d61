/*
 * Turns column labels into the other forms the backend needs: Python text for messages and reprs,
 * a match in a table, a label padded to a table's depth, or a table with one row per column. The
 * text functions share one path: SingleLevelScalar takes the scalar out of a label,
 * InferLabelDtype settles one dtype for a whole list, and each label is then printed under it. The
 * label table goes level by level instead, turning scalars into Arrow values that are joined under
 * a common type or, failing that, kept as mixed values. The functions keep no state between calls,
 * and failed lookups come back as a Status whose message starts with the Python exception's name.
 */
#include "velocane/backends/zuna/table/column_name_utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/python_numbers.h"
#include "velocane/backends/zuna/table/scalar_conversion.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/compute/type_reduction.h"

namespace zunabe {
namespace {

using velocane::ColumnName;
using velocane::VectorOrScalarOf;

// The single-level label whose value is `level`.
std::shared_ptr<ColumnName> SingleFromLevel(const ColumnName::Level& level) {
  return std::make_shared<ColumnName>(VectorOrScalarOf<ColumnName::Level>(level));
}

// Python's repr of a float: the shortest digits that read back, positional for decimal exponents
// -4 to 15, else in exponent form ("1e+16", "1.5e-05").
std::string PythonFloatRepr(double value) {
  // NaN and the infinities must leave here: their text has no 'e', and the split at the exponent
  // below relies on finding one.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char text[64];
  char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
  const std::string scientific(text, static_cast<size_t>(end - text));
  const size_t e = scientific.find('e');
  // atoi takes the sign along: "1.5e-05" gives -5 and "1e+16" gives 16.
  const int exponent = std::atoi(scientific.c_str() + e + 1);
  if (exponent < -4 || exponent >= 16) {
    char tail[16];
    // At least two exponent digits, as Python prints them: 1e16 keeps the digits "1" and gets the
    // tail "e+16".
    std::snprintf(tail, sizeof tail, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return scientific.substr(0, e) + tail;
  }
  // The positional form is asked for only once the exponent is known to lie in -4 to 15, which
  // keeps it well within the 64 characters; 1e300 written this way would need 301.
  end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
  std::string fixed(text, static_cast<size_t>(end - text));
  // A whole number comes without a point, so 100 becomes "100.0" and still reads as a float.
  if (fixed.find('.') == std::string::npos) fixed += ".0";
  return fixed;
}

// Python's repr of one label value. Null pointers and invalid scalars are answered before the
// switch, so the casts in it read `value` from valid scalars alone.
std::string ScalarRepr(const std::shared_ptr<velocane::Scalar>& scalar) {
  using Type = velocane::Scalar::Type;
  if (scalar == nullptr) return "None";
  const Type type = scalar->type();
  // The type of a missing value decides its text: a float is nan, a time or duration NaT, anything
  // else None.
  if (!scalar->is_valid) {
    if (type == Type::F64 || type == Type::F32) return "nan";
    if (type == Type::Timestamp || type == Type::Duration) return "NaT";
    return "None";
  }
  switch (type) {
    case Type::String: return PythonRepr(static_cast<const velocane::StringScalar&>(*scalar).value);
    case Type::Bool: return static_cast<const velocane::BoolScalar&>(*scalar).value ? "True" : "False";
    case Type::F64: return PythonFloatRepr(static_cast<const velocane::F64Scalar&>(*scalar).value);
    case Type::F32: return PythonFloatRepr(static_cast<const velocane::F32Scalar&>(*scalar).value);
    case Type::Binary: return PythonBytesRepr(static_cast<const velocane::BinaryScalar&>(*scalar).value);
    case Type::Timestamp:
    case Type::Duration: {
      auto arrow_scalar = ToArrow(scalar);
      // A time that Arrow cannot represent is no error here; it leaves the switch and gets the
      // scalar's own text.
      if (!arrow_scalar.ok()) break;
      return std::string(type == Type::Timestamp ? "Timestamp('" : "Timedelta('") +
             PythonStrOfScalar(**arrow_scalar) + "')";
    }
    default: break;
  }
  // Reached by the types without a case, integers among them, whose plain text needs no quoting.
  return scalar->ToString();
}

// A level is either a scalar or a tuple of further levels, so the function calls itself for each
// member: a tuple within a tuple prints with its own parentheses.
std::string LevelRepr(const ColumnName::Level& level) {
  if (const auto* scalar = std::get_if<std::shared_ptr<velocane::Scalar>>(&level)) return ScalarRepr(*scalar);
  const auto& members = std::get<std::vector<ColumnName::Level>>(level);
  std::string text = "(";
  for (size_t i = 0; i < members.size(); ++i) text += (i > 0 ? ", " : "") + LevelRepr(members[i]);
  // Python writes a tuple of one with a trailing comma, ('a',), to tell it from a parenthesised
  // value.
  return text + (members.size() == 1 ? ",)" : ")");
}

// The kind of NumPy array pandas makes of a list of labels.
enum class LabelDtype { kInt64, kUInt64, kFloat64, kBool, kObject };

// Collects which kinds of label occur and decides after the loop, so the order of the labels has
// no effect. [1, True] sets `ints` and `bools` and gives int64; [0.5, True] gives float64; a text,
// a tuple, a time or None anywhere makes the whole list objects.
LabelDtype InferLabelDtype(const std::vector<std::shared_ptr<ColumnName>>& names) {
  using Type = velocane::Scalar::Type;
  bool ints = false, beyond_int64 = false, negative = false, floats = false, bools = false, others = false;
  for (const auto& name : names) {
    const std::shared_ptr<velocane::Scalar> scalar = SingleLevelScalar(*name);
    const Type type = scalar == nullptr ? Type::Null : scalar->type();
    // Tested before validity on purpose of the result: a missing float counts as a float (NaN),
    // while a missing value of another type falls through to `others`.
    if (type == Type::F64 || type == Type::F32) {
      floats = true;
    } else if (scalar != nullptr && scalar->is_valid && type == Type::Bool) {
      bools = true;
    } else if (scalar != nullptr && scalar->is_valid && type == Type::UI64) {
      ints = true;
      // Only a UI64 can exceed int64: 9223372036854775808 (2^63) is the first value that sets
      // this.
      beyond_int64 = beyond_int64 || static_cast<const velocane::UI64Scalar&>(*scalar).value >
                                         static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    } else if (scalar != nullptr && scalar->is_valid &&
               (type == Type::I8 || type == Type::I16 || type == Type::I32 || type == Type::I64 ||
                type == Type::UI8 || type == Type::UI16 || type == Type::UI32)) {
      ints = true;
      // Reading the sign from the text lets one branch serve all the integer widths listed above
      // without a cast for each.
      negative = negative || scalar->ToString().front() == '-';
    } else {
      others = true;
    }
  }
  // `others` outranks the numeric flags, and an empty list has nothing to infer from, so both are
  // objects.
  if (others || names.empty()) return LabelDtype::kObject;
  if (bools && !ints && !floats) return LabelDtype::kBool;
  // No 64-bit integer type holds both -1 and 2^63, so such a pair becomes float64, as does any
  // list with a float in it.
  if (floats || (beyond_int64 && negative)) return LabelDtype::kFloat64;
  return beyond_int64 ? LabelDtype::kUInt64 : LabelDtype::kInt64;
}

// A label as an array of `dtype` prints it: a boolean among numbers as 1 or 0, an integer among
// floats as a float.
std::string LabelReprAs(const ColumnName& name, LabelDtype dtype) {
  using Type = velocane::Scalar::Type;
  if (dtype == LabelDtype::kObject || dtype == LabelDtype::kBool) return LabelRepr(name);
  // The dereference relies on `dtype` being numeric: InferLabelDtype gives such a dtype only when
  // each label is a single scalar. `name` must therefore be one of the labels the dtype was
  // inferred from, or at least of the same kind.
  const velocane::Scalar& scalar = *SingleLevelScalar(name);
  const bool is_bool = scalar.type() == Type::Bool;
  if (dtype != LabelDtype::kFloat64) {
    return is_bool ? (static_cast<const velocane::BoolScalar&>(scalar).value ? "1" : "0") : scalar.ToString();
  }
  switch (scalar.type()) {
    case Type::F64: return PythonFloatRepr(static_cast<const velocane::F64Scalar&>(scalar).value);
    case Type::F32: return PythonFloatRepr(static_cast<const velocane::F32Scalar&>(scalar).value);
    case Type::Bool: return static_cast<const velocane::BoolScalar&>(scalar).value ? "1.0" : "0.0";
    // Cast directly from the unsigned value; 2^63 prints as 9.223372036854776e+18.
    case Type::UI64: return PythonFloatRepr(static_cast<double>(static_cast<const velocane::UI64Scalar&>(scalar).value));
    // The narrower integers and I64 go through their decimal text: 3 is read back as 3.0 and
    // prints "3.0".
    default: return PythonFloatRepr(std::strtod(scalar.ToString().c_str(), nullptr));
  }
}

// The labels, all naive times, as a DatetimeIndex prints them: dates alone where every time is
// a midnight; nothing for any other labels.
std::optional<std::string> NaiveTimesRepr(const std::vector<std::shared_ptr<ColumnName>>& names) {
  std::vector<std::string> texts;
  bool midnights = true;
  for (const auto& name : names) {
    const std::shared_ptr<velocane::Scalar> scalar = SingleLevelScalar(*name);
    // One label that is not a valid time is enough to give up, and the caller then prints an
    // ordinary Index.
    if (scalar == nullptr || !scalar->is_valid || scalar->type() != velocane::Scalar::Type::Timestamp) return std::nullopt;
    const auto& time = static_cast<const velocane::TimestampScalar&>(*scalar);
    if (!time.timezone.empty()) return std::nullopt;
    auto arrow_time = ToArrow(scalar);
    if (!arrow_time.ok()) return std::nullopt;
    texts.push_back(PythonStrOfScalar(**arrow_time));
    // The remainder is zero for whole days before 1970 too, so negative values need no special
    // care. One time off midnight clears the flag for the whole list.
    midnights = midnights && time.value % velocane::DayCount(time.unit) == 0;
  }
  // An empty list passes the loop without a single time seen, so it must be turned away here or it
  // would print as a DatetimeIndex.
  if (texts.empty()) return std::nullopt;
  std::string text = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    // The first ten characters are the date: 2024-01-05 00:00:00 is cut to 2024-01-05 when all
    // times are midnights, and kept in full beside 2024-01-06 05:00:00.
    text += (i > 0 ? ", '" : "'") + (midnights ? texts[i].substr(0, 10) : texts[i]) + "'";
  }
  return text + "]";
}

// One level of labels: labels of types with no common one (0 beside "0", "a" beside NaN, zones
// that differ) are an object level of their values, as pandas holds them.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> LabelLevel(const std::vector<std::shared_ptr<arrow::Scalar>>& values) {
  auto level = MakeArrayFromScalarVector(values, arrow::utf8());
  // Compares whole types, zone and unit included, where MakeArrayFromScalarVector compares type
  // ids alone. An empty list counts as one type, and `front()` is then not evaluated.
  const bool one_type = std::all_of(values.begin(), values.end(), [&](const auto& value) {
    return value->type->Equals(*values.front()->type);
  });
  // An error is passed on when the values share one type, since mixing is a remedy for differing
  // types and would not help. Past this point there are at least two values.
  if (level.ok() || one_type) return level;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> rows;
  rows.reserve(values.size());
  for (const auto& value : values) {
    // Each value becomes a column of one row, so that it enters the mixing with its own type.
    ARROW_ASSIGN_OR_RAISE(auto row, arrow::MakeArrayFromScalar(*value, 1, zuna::EngineMemoryPool()));
    rows.push_back(std::make_shared<arrow::ChunkedArray>(std::move(row)));
  }
  ARROW_ASSIGN_OR_RAISE(auto mixed, AsOneMixedType(rows));
  arrow::ArrayVector chunks;
  // Chunks are joined in the order of the labels, which keeps row i of the level belonging to
  // column i.
  for (const auto& row : mixed) chunks.insert(chunks.end(), row->chunks().begin(), row->chunks().end());
  return arrow::ChunkedArray::Make(std::move(chunks), mixed.front()->type());
}

arrow::Status MultipleColumns() {
  return arrow::Status::Invalid("ValueError: multiple columns were selected");
}

}  // namespace

// Fits a label to the depth of the table's existing labels, taking the first column as the measure
// for all of them; the other columns are not looked at.
arrow::Result<std::shared_ptr<ColumnName>> AlignColumnName(
    const std::vector<std::shared_ptr<Column>>& columns, const std::shared_ptr<ColumnName>& name,
    const std::shared_ptr<velocane::Scalar>& fill) {
  // With no columns, or an unnamed first one, there is no depth to match and the label stays as
  // given.
  if (columns.empty() || columns.front()->name == nullptr) return name;
  const ColumnName& reference = *columns.front()->name;
  if (!name->IsSingleLevel() && reference.IsSingleLevel()) {
    return arrow::Status::NotImplemented(
        "Existing column name is single-level, but given name is multi-level: ", name->ToString());
  }
  // The existing labels are tuples of one, so a plain 'a' has to become ('a',) to be comparable
  // with them. The padding loop below would not do this, as both sides already count one level.
  if (name->IsSingleLevel() && !reference.IsSingleLevel() && reference.LevelCount() == 1) {
    // The label's one element (a scalar or a tuple) as the one level.
    return std::make_shared<ColumnName>(VectorOrScalarOf<ColumnName::Level>(
        std::vector<ColumnName::Level>{name->levels().values.front()}));
  }
  // Pads at the end: against three levels, 'a' becomes ('a', fill, fill). A label already as deep
  // as the reference, or deeper, is returned unchanged.
  std::shared_ptr<ColumnName> aligned = name;
  while (aligned->LevelCount() < reference.LevelCount()) aligned = aligned->Append(fill);
  return aligned;
}

// Succeeds only for exactly one match: none is a KeyError, and duplicate labels are a ValueError
// rather than a silent choice of the first.
arrow::Result<std::shared_ptr<Column>> ResolveColumn(const std::shared_ptr<ZunaTable>& table,
                                                     const std::shared_ptr<ColumnName>& name) {
  const auto found = FindColumnsByName(table->data_columns, name, false);
  if (found.empty()) {
    return arrow::Status::Invalid("KeyError: table has no such column ", name->ToString());
  }
  if (found.size() > 1) return MultipleColumns();
  return found.front();
}

// The text returned comes from the requested label itself; the lookup serves to prove that the
// label exists and is unique in the table.
arrow::Result<std::string> ResolveColumnName(const std::shared_ptr<ZunaTable>& table,
                                             const std::shared_ptr<ColumnName>& name) {
  const auto positions = FindColumnIndicesByName(table->data_columns, name);
  if (positions.empty()) return arrow::Status::Invalid("KeyError: table has no such column");
  if (positions.size() > 1) return MultipleColumns();
  const auto* scalar = name->IsSingleLevel() && name->LevelCount() == 1
                           ? std::get_if<0>(&name->levels().values.front())
                           : nullptr;
  // `scalar` is null for a label of several levels or a tuple level. The type test has to precede
  // the cast to StringScalar.
  if (scalar == nullptr || (*scalar)->type() != velocane::Scalar::Type::String) {
    return arrow::Status::Invalid("KeyError: column name is not a string: ", name->ToString());
  }
  return static_cast<const velocane::StringScalar&>(**scalar).value;
}

// Lays the labels out as a table: row i stands for column i, each level of `index_names` becomes
// an index column, and the single data column holds the position i. Rows that are later filtered
// or reordered thus still tell which columns they mean.
arrow::Result<std::shared_ptr<ZunaTable>> MakeColumnIndexTable(
    const std::vector<std::shared_ptr<Column>>& columns,
    const std::shared_ptr<ColumnName>& index_names) {
  const auto& levels = index_names->levels().values;
  std::vector<std::shared_ptr<Column>> index_columns;
  for (size_t j = 0; j < levels.size(); ++j) {
    std::vector<std::shared_ptr<arrow::Scalar>> values;
    values.reserve(columns.size());
    for (const auto& column : columns) {
      const auto& name = column->name->levels().values;
      std::shared_ptr<velocane::Scalar> scalar;
      // The number of levels is set by `index_names`, not by the labels; a label with fewer levels
      // gets None in the rest. With two levels, 'a' fills the rows as ('a', None).
      if (j < name.size()) {
        const auto* held = std::get_if<0>(&name[j]);
        if (held == nullptr) {
          return arrow::Status::NotImplemented("column name element is not a scalar");
        }
        scalar = *held;
      } else {
        scalar = velocane::Scalar::Null();
      }
      ARROW_ASSIGN_OR_RAISE(auto value, ToArrow(scalar));
      values.push_back(std::move(value));
    }
    ARROW_ASSIGN_OR_RAISE(auto level, LabelLevel(values));
    index_columns.push_back(ChunkedArrayColumn::Make(SingleFromLevel(levels[j]), level));
  }
  std::vector<std::shared_ptr<arrow::Scalar>> positions;
  positions.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    positions.push_back(arrow::MakeScalar(static_cast<int64_t>(i)));
  }
  // The float64 passed here matters only for a table without columns; otherwise the positions keep
  // the int64 of their scalars.
  ARROW_ASSIGN_OR_RAISE(auto position_array, MakeArrayFromScalarVector(positions, arrow::float64()));
  return ZunaTable::Make({ChunkedArrayColumn::Make(position_array)}, std::move(index_columns),
                         NullScalarName(), false, -1);
}

arrow::Result<std::shared_ptr<ZunaTable>> MakeColumnIndexTable(
    const std::shared_ptr<ZunaTable>& table) {
  return MakeColumnIndexTable(table->data_columns, table->column_index_names);
}

// Builds one chunk from scalars, finding a common type if their type ids differ. `type` is used
// for an empty list alone and does not convert anything.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> MakeArrayFromScalarVector(
    const std::vector<std::shared_ptr<arrow::Scalar>>& scalars,
    const std::shared_ptr<arrow::DataType>& type) {
  if (scalars.empty()) return arrow::ChunkedArray::MakeEmpty(type, zuna::EngineMemoryPool());
  const auto first_id = scalars.front()->type->id();
  bool same = true;
  for (const auto& scalar : scalars) same = same && scalar->type->id() == first_id;

  std::shared_ptr<arrow::DataType> column_type = scalars.front()->type;
  // A copy of the pointers, because the casts below replace entries and the caller's list must
  // stay as it is.
  std::vector<std::shared_ptr<arrow::Scalar>> values = scalars;
  if (!same) {
    for (const auto& scalar : scalars) {
      // The common type is built up pairwise from the first scalar's type, so each scalar has been
      // taken into account before the first cast.
      ARROW_ASSIGN_OR_RAISE(column_type, zuna::ReduceDataTypes({column_type, scalar->type}));
    }
    // Unsafe options let a lossy cast through instead of failing: if the common type is float64, a
    // large int64 is rounded to the nearest double.
    const auto options = arrow::compute::CastOptions::Unsafe(column_type);
    for (auto& value : values) {
      if (value->type->id() == column_type->id()) continue;
      ARROW_ASSIGN_OR_RAISE(arrow::Datum cast, zuna::CallFunction("cast", {value}, &options));
      value = cast.scalar();
    }
  }
  ARROW_ASSIGN_OR_RAISE(auto builder, arrow::MakeBuilder(column_type));
  // Same id does not mean same type: timestamps of different zones skip the casts above and make
  // the append fail. LabelLevel counts on that error to fall back to mixed values.
  ARROW_RETURN_NOT_OK(builder->AppendScalars(values));
  ARROW_ASSIGN_OR_RAISE(auto array, builder->Finish());
  return std::make_shared<arrow::ChunkedArray>(arrow::ArrayVector{std::move(array)});
}

std::string LabelRepr(const ColumnName& name) {
  const auto& levels = name.levels();
  // `is_scalar` is what separates the label 'a' from the tuple ('a',); both hold one value.
  if (levels.is_scalar && levels.values.size() == 1) return LevelRepr(levels.values.front());
  std::string text = "(";
  for (size_t i = 0; i < levels.values.size(); ++i) text += (i > 0 ? ", " : "") + LevelRepr(levels.values[i]);
  return text + (levels.values.size() == 1 ? ",)" : ")");
}

// Follows Python's str rather than repr: a text label loses its quotes, while a tuple still prints
// its members quoted, as ('a', 'b').
std::string LabelStr(const ColumnName& name) {
  const std::shared_ptr<velocane::Scalar> scalar = SingleLevelScalar(name);
  if (scalar != nullptr && scalar->is_valid && scalar->type() == velocane::Scalar::Type::String) {
    return static_cast<const velocane::StringScalar&>(*scalar).value;
  }
  return LabelRepr(name);
}

// Each label prints by its own type, as in a Python list: 1 and 2.5 give [1, 2.5], where
// LabelArrayRepr gives [1.0, 2.5].
std::string LabelListRepr(const std::vector<std::shared_ptr<ColumnName>>& names) {
  std::string text = "[";
  for (size_t i = 0; i < names.size(); ++i) text += (i > 0 ? ", " : "") + LabelRepr(*names[i]);
  return text + "]";
}

// The dtype comes from `of` and the printed labels from `names`, so a selection prints as part of
// the whole: 1 taken from 1 and 2.5 prints [1.0]. The labels in `names` should come from `of`,
// because LabelReprAs relies on the dtype fitting them.
std::string LabelArrayRepr(const std::vector<std::shared_ptr<ColumnName>>& names,
                           const std::vector<std::shared_ptr<ColumnName>>& of, const std::string& separator) {
  const LabelDtype dtype = InferLabelDtype(of);
  std::string text = "[";
  for (size_t i = 0; i < names.size(); ++i) text += (i > 0 ? separator : "") + LabelReprAs(*names[i], dtype);
  return text + "]";
}

std::string LabelIndexRepr(const std::vector<std::shared_ptr<ColumnName>>& names,
                           const std::shared_ptr<ColumnName>& index_names, bool infer) {
  // Indexed by the numeric value of LabelDtype, so the two must keep the same order.
  static constexpr const char* kDtypes[] = {"int64", "uint64", "float64", "bool", "object"};
  std::string name;
  if (index_names != nullptr && index_names->levels().values.size() == 1) {
    const auto* level = std::get_if<std::shared_ptr<velocane::Scalar>>(&index_names->levels().values.front());
    // The name is shown for an index of one level with a valid value, and in its repr: a text
    // gives name='x' with quotes.
    if (level != nullptr && *level != nullptr && (*level)->is_valid) name = ", name=" + ScalarRepr(*level);
  }
  if (infer) {
    // Times are tried first, since InferLabelDtype knows no dtype for them and would class them as
    // objects.
    if (auto times = NaiveTimesRepr(names)) return "DatetimeIndex(" + *times + ", dtype='datetime64[ns]'" + name + ", freq=None)";
  }
  const LabelDtype dtype = infer ? InferLabelDtype(names) : LabelDtype::kObject;
  return "Index(" + LabelArrayRepr(names, names) + ", dtype='" + kDtypes[static_cast<int>(dtype)] + "'" + name + ")";
}

std::string JoinColumnNames(const std::vector<std::shared_ptr<ColumnName>>& names,
                            const std::string& separator) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += separator;
    text += names[i]->ToString();
  }
  return text;
}

arrow::Result<velocane::Scalar::TimeUnit> ToVelocaneTimeUnit(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return velocane::Scalar::TimeUnit::S;
    case arrow::TimeUnit::MILLI: return velocane::Scalar::TimeUnit::MS;
    case arrow::TimeUnit::MICRO: return velocane::Scalar::TimeUnit::US;
    case arrow::TimeUnit::NANO: return velocane::Scalar::TimeUnit::NS;
  }
  // Reached only by a value outside the four enumerators, such as one cast from an integer.
  return arrow::Status::Invalid("Unknown arrow::TimeUnit::type: ", static_cast<int>(unit));
}

// The common entry to a label's value. A null pointer means that the label has several levels, is
// a tuple, or holds a null pointer itself, so callers test the result before using it.
std::shared_ptr<velocane::Scalar> SingleLevelScalar(const velocane::ColumnName& name) {
  if (!name.IsSingleLevel() || name.LevelCount() != 1) return nullptr;
  const auto* scalar = std::get_if<std::shared_ptr<velocane::Scalar>>(&name.levels().values.front());
  return scalar != nullptr ? *scalar : nullptr;
}

// Stricter than IsMissingLabel: a NaN label is missing but is not None.
bool IsNoneLabel(const velocane::ColumnName& name) {
  const std::shared_ptr<velocane::Scalar> scalar = SingleLevelScalar(name);
  return scalar != nullptr && scalar->type() == velocane::Scalar::Type::Null;
}

// Counts the Null type and an F64 that is invalid or NaN; labels of other types, and labels that
// are not one scalar, answer false.
bool IsMissingLabel(const velocane::ColumnName& name) {
  const std::shared_ptr<velocane::Scalar> scalar = SingleLevelScalar(name);
  if (scalar == nullptr) return false;
  if (scalar->type() == velocane::Scalar::Type::Null) return true;
  if (scalar->type() == velocane::Scalar::Type::F64) {
    return !scalar->is_valid || std::isnan(static_cast<const velocane::F64Scalar&>(*scalar).value);
  }
  return false;
}

// Also true for an empty list. Booleans beside numbers are not objects here, as they take a
// numeric dtype.
bool LabelsAreObjects(const std::vector<std::shared_ptr<velocane::ColumnName>>& names) {
  return InferLabelDtype(names) == LabelDtype::kObject;
}

// Accepts a null `name`, unlike SingleLevelScalar, which takes a reference.
std::optional<std::string> StringLabel(const std::shared_ptr<velocane::ColumnName>& name) {
  if (name == nullptr || !name->IsSingleLevel() || name->levels().values.size() != 1) {
    return std::nullopt;
  }
  const velocane::ColumnNameLevel& level = name->levels().values.front();
  if (!std::holds_alternative<std::shared_ptr<velocane::Scalar>>(level)) return std::nullopt;
  const auto& scalar = std::get<std::shared_ptr<velocane::Scalar>>(level);
  if (scalar == nullptr || scalar->type() != velocane::Scalar::Type::String) return std::nullopt;
  // By now the label is known to be one level holding a String scalar, which has to be established
  // before the unchecked read.
  return name->GetSingleLevelStringUnsafe();
}

}  // namespace zunabe
