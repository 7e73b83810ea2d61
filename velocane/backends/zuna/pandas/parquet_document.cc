/*
 * Builds the JSON document that tells pandas how to restore a frame from a Parquet file: its
 * columns, its index and the levels of its column labels. PandasParquetDocument walks the table
 * and the Arrow schema side by side, so the schema must list the data columns first and then,
 * where they are stored, the index columns in table order. ColumnEntry describes a field from its
 * Arrow type, and ColumnIndexEntry describes a label level from the kinds of its scalars.
 * LabelFieldName and the text helpers below it turn labels, nested tuples included, into
 * Python-like text. The finished document is serialized by zuna::DumpPandasDocument.
 */
#include "velocane/backends/zuna/pandas/parquet_document.h"
#include "velocane/backends/zuna/pandas/time_zones.h"

#include "velocane/backends/zuna/table/dtype_name.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "velocane/lib/scalar.h"
#include "zuna/src/zuna/common/float_format.h"
#include "zuna/src/zuna/io/parquet.h"

namespace zunabe {
namespace {

using json = nlohmann::json;
using ScalarPtr = std::shared_ptr<velocane::Scalar>;
using velocane::Scalar;

// The cast is unchecked: T must match the scalar's type(), which callers test first. The result
// refers into the scalar and is valid only as long as the scalar lives.
template <typename T>
const auto& ValueOf(const ScalarPtr& scalar) {
  return static_cast<const T&>(*scalar).value;
}

// Python's str of one label value; a null scalar is "None".
std::string ScalarText(const ScalarPtr& scalar) {
  if (scalar == nullptr || !scalar->is_valid) return "None";
  switch (scalar->type()) {
    case Scalar::Type::String: return ValueOf<velocane::StringScalar>(scalar);
    case Scalar::Type::Bool: return ValueOf<velocane::BoolScalar>(scalar) ? "True" : "False";
    // std::to_string promotes the narrow integers to int, so an 8-bit 65 is written as "65" and
    // not as the character A.
    case Scalar::Type::I8: return std::to_string(ValueOf<velocane::I8Scalar>(scalar));
    case Scalar::Type::I16: return std::to_string(ValueOf<velocane::I16Scalar>(scalar));
    case Scalar::Type::I32: return std::to_string(ValueOf<velocane::I32Scalar>(scalar));
    case Scalar::Type::I64: return std::to_string(ValueOf<velocane::I64Scalar>(scalar));
    case Scalar::Type::UI8: return std::to_string(ValueOf<velocane::UI8Scalar>(scalar));
    case Scalar::Type::UI16: return std::to_string(ValueOf<velocane::UI16Scalar>(scalar));
    case Scalar::Type::UI32: return std::to_string(ValueOf<velocane::UI32Scalar>(scalar));
    case Scalar::Type::UI64: return std::to_string(ValueOf<velocane::UI64Scalar>(scalar));
    // Floats don't go through std::to_string, which writes a fixed six decimals and would turn 0.5
    // into "0.500000".
    case Scalar::Type::F32: return zuna::FloatRepr(ValueOf<velocane::F32Scalar>(scalar));
    case Scalar::Type::F64: return zuna::FloatRepr(ValueOf<velocane::F64Scalar>(scalar));
    default: return scalar->ToString();
  }
}

// Declared ahead because LevelText and TupleText call each other: a level may itself be a tuple of
// levels.
std::string LevelText(const velocane::ColumnNameLevel& level);

// str() of a tuple of texts: ('a', 'b'), and ('a',) for one element.
std::string TupleText(const std::vector<velocane::ColumnNameLevel>& levels) {
  std::string text = "(";
  for (size_t i = 0; i < levels.size(); ++i) {
    if (i > 0) text += ", ";
    // Every element is quoted whatever its type, since it has been turned into text already: the
    // levels "a" and 1 give ('a', '1'), and a null level gives 'None'.
    text += "'" + LevelText(levels[i]) + "'";
  }
  return text + (levels.size() == 1 ? ",)" : ")");
}

std::string LevelText(const velocane::ColumnNameLevel& level) {
  if (const auto* scalar = std::get_if<ScalarPtr>(&level)) return ScalarText(*scalar);
  return TupleText(std::get<std::vector<velocane::ColumnNameLevel>>(level));
}

// A label counts as None when it is absent or is a single null scalar. A label of several levels
// isn't None even if all its levels are null.
bool IsNone(const std::shared_ptr<velocane::ColumnName>& name) {
  if (name == nullptr) return true;
  const auto& values = name->levels().values;
  if (!name->IsSingleLevel() || values.size() != 1) return false;
  const auto* scalar = std::get_if<ScalarPtr>(&values.front());
  return scalar != nullptr && (*scalar == nullptr || !(*scalar)->is_valid);
}

// A float NaN label, which pyarrow takes for missing as None.
bool IsNaNLabel(const std::shared_ptr<velocane::ColumnName>& name) {
  // A null scalar is excluded before its value is read; nulls belong to IsNone, which LabelJson
  // asks first.
  if (name == nullptr || !name->IsSingleLevel() || name->levels().values.size() != 1) return false;
  const auto* scalar = std::get_if<ScalarPtr>(&name->levels().values.front());
  if (scalar == nullptr || *scalar == nullptr || !(*scalar)->is_valid) return false;
  if ((*scalar)->type() == Scalar::Type::F64) return std::isnan(ValueOf<velocane::F64Scalar>(*scalar));
  return (*scalar)->type() == Scalar::Type::F32 && std::isnan(ValueOf<velocane::F32Scalar>(*scalar));
}

// A label's "name": null for None, NaN for a NaN, else its field-name text.
json LabelJson(const std::shared_ptr<velocane::ColumnName>& name) {
  if (IsNone(name)) return nullptr;
  // The NaN is a number in the JSON tree, but JSON has no spelling for it and nlohmann's own
  // dump() would write null. What reaches the text is therefore up to the serializer called at the
  // end of PandasParquetDocument.
  if (IsNaNLabel(name)) return std::numeric_limits<double>::quiet_NaN();
  return LabelFieldName(name);
}

// pandas' logical type and NumPy type of a column of `type`, and their extra metadata; the
// NumPy type of a column held in a nullable dtype names that dtype, as pandas reads it back.
json ColumnEntry(json name, const std::string& field, const arrow::DataType& type, bool nullable) {
  // "object" is the starting point for both names, so texts, bytes and dates below set only the
  // logical type, and types without a case, such as lists, keep both.
  std::string pandas_type = "object", numpy_type = "object";
  json metadata = nullptr;
  switch (type.id()) {
    case arrow::Type::BOOL: pandas_type = numpy_type = "bool"; break;
    case arrow::Type::INT8: case arrow::Type::INT16: case arrow::Type::INT32:
    case arrow::Type::INT64: case arrow::Type::UINT8: case arrow::Type::UINT16:
    case arrow::Type::UINT32: case arrow::Type::UINT64:
      // Arrow spells its integer types as NumPy does ("int32", "uint8"). Its float types are
      // spelled "halffloat", "float" and "double", so those are written out by hand.
      pandas_type = numpy_type = type.ToString();
      break;
    case arrow::Type::HALF_FLOAT: pandas_type = numpy_type = "float16"; break;
    case arrow::Type::FLOAT: pandas_type = numpy_type = "float32"; break;
    case arrow::Type::DOUBLE: pandas_type = numpy_type = "float64"; break;
    case arrow::Type::STRING: case arrow::Type::LARGE_STRING: case arrow::Type::STRING_VIEW:
      pandas_type = "unicode";
      break;
    case arrow::Type::BINARY: case arrow::Type::LARGE_BINARY: pandas_type = "bytes"; break;
    case arrow::Type::DATE32: case arrow::Type::DATE64: pandas_type = "date"; break;
    case arrow::Type::TIMESTAMP: {
      const auto& timestamp = static_cast<const arrow::TimestampType&>(type);
      static const char* const kUnits[] = {"s", "ms", "us", "ns"};
      // The unit indexes the names in arrow::TimeUnit order, so microseconds give
      // "datetime64[us]". The zone is not part of this name; it goes into the metadata.
      numpy_type = std::string("datetime64[") + kUnits[timestamp.unit()] + "]";
      pandas_type = timestamp.timezone().empty() ? "datetime" : "datetimetz";
      // pandas' readers take a fixed offset in one spelling only.
      if (!timestamp.timezone().empty()) {
        // GetSharedPtr requires that `type` is already owned by a shared_ptr. The respelled type
        // is a temporary, and its zone is copied into the JSON value before it goes away.
        metadata = {{"timezone", static_cast<const arrow::TimestampType&>(
                                     *RespellFixedOffsets(type.GetSharedPtr(), /*pytz=*/false))
                                     .timezone()}};
      }
      break;
    }
    case arrow::Type::DURATION: {
      static const char* const kUnits[] = {"s", "ms", "us", "ns"};
      pandas_type = "timedelta";
      numpy_type = std::string("timedelta64[") +
                   kUnits[static_cast<const arrow::DurationType&>(type).unit()] + "]";
      break;
    }
    case arrow::Type::DICTIONARY: {
      const auto& dictionary = static_cast<const arrow::DictionaryType&>(type);
      pandas_type = "categorical";
      // For a categorical this names the type of the codes, such as int8, not the type of the
      // categories.
      numpy_type = dictionary.index_type()->ToString();
      // The double braces make a JSON object with one member; a single pair would make the array
      // ["ordered", true].
      metadata = {{"ordered", dictionary.ordered()}};
      break;
    }
    default: break;
  }
  // This replaces only the NumPy name, after the switch has set it; the logical type stays the
  // plain one. A type without a nullable dtype keeps its name even if the flag is set.
  if (nullable && HasNullableDtype(type)) numpy_type = NullableDtypeNameOf(type);
  return {{"name", std::move(name)}, {"field_name", field}, {"pandas_type", pandas_type},
          {"numpy_type", numpy_type}, {"metadata", metadata}};
}

// One column-index level: its name and the kind of its labels.
json ColumnIndexEntry(const ScalarPtr& level_name, const std::vector<ScalarPtr>& labels) {
  // The flags start true and each label can only clear them, so one label of another kind is
  // enough to end in "mixed".
  bool all_strings = true, all_integers = true, all_floats = true, all_booleans = true;
  for (const auto& label : labels) {
    // An absent scalar counts as Null and clears all four flags. Unsigned integers clear them too,
    // as only the signed kinds are listed below.
    const auto kind = label == nullptr ? Scalar::Type::Null : label->type();
    all_strings = all_strings && kind == Scalar::Type::String;
    all_integers = all_integers && (kind == Scalar::Type::I64 || kind == Scalar::Type::I32 ||
                                    kind == Scalar::Type::I16 || kind == Scalar::Type::I8);
    all_floats = all_floats && (kind == Scalar::Type::F64 || kind == Scalar::Type::F32);
    all_booleans = all_booleans && kind == Scalar::Type::Bool;
  }
  // The level's name is written as text whatever its type: a level named 5 becomes "5". A null
  // name stays null.
  json name = level_name == nullptr || !level_name->is_valid ? json(nullptr) : json(ScalarText(level_name));
  json entry = {{"name", name}, {"field_name", name}};
  // This has to come first: without labels all four flags are still true, and the level would pass
  // for one of strings.
  if (labels.empty()) {
    entry.update({{"pandas_type", "empty"}, {"numpy_type", "object"}, {"metadata", nullptr}});
  } else if (all_strings) {
    entry.update({{"pandas_type", "unicode"}, {"numpy_type", "object"},
                  {"metadata", {{"encoding", "UTF-8"}}}});
  } else if (all_integers) {
    // The width of the labels is not kept: I8 and I32 labels are both described as int64.
    entry.update({{"pandas_type", "int64"}, {"numpy_type", "int64"}, {"metadata", nullptr}});
  } else if (all_floats) {
    entry.update({{"pandas_type", "float64"}, {"numpy_type", "float64"}, {"metadata", nullptr}});
  } else if (all_booleans) {
    entry.update({{"pandas_type", "bool"}, {"numpy_type", "bool"}, {"metadata", nullptr}});
  } else {
    entry.update({{"pandas_type", "mixed"}, {"numpy_type", "object"}, {"metadata", nullptr}});
  }
  return entry;
}

// The scalar of level `i` of a label (the whole label's first scalar for single-level ones).
ScalarPtr LevelScalar(const std::shared_ptr<velocane::ColumnName>& name, size_t i) {
  // A label with fewer levels than asked for gives null, as does a level that is itself a tuple;
  // ColumnIndexEntry then sees a label of no kind and reports "mixed".
  if (name == nullptr || i >= name->levels().values.size()) return nullptr;
  const auto* scalar = std::get_if<ScalarPtr>(&name->levels().values[i]);
  return scalar != nullptr ? *scalar : nullptr;
}

}  // namespace

std::string LabelFieldName(const std::shared_ptr<velocane::ColumnName>& name) {
  if (name == nullptr) return "None";
  const auto& values = name->levels().values;
  // A single-level label with several values is a tuple used as one label, and it gets the same
  // text as a label of several levels.
  if (name->IsSingleLevel() && values.size() == 1) return LevelText(values.front());
  return TupleText(values);
}

arrow::Result<std::string> PandasParquetDocument(const ZunaTable& table, const arrow::Schema& schema,
                                                 bool index_fields, bool range_index) {
  const size_t num_data = table.data_columns.size();
  json columns = json::array();
  for (size_t i = 0; i < num_data; ++i) {
    // Field i belongs to data column i. The entry holds both the label, which may be null or NaN,
    // and the field's name, which is always text.
    columns.push_back(ColumnEntry(LabelJson(table.data_columns[i]->name), schema.field(i)->name(),
                                  *schema.field(i)->type(), table.data_columns[i]->IsNullableDtype()));
  }
  json index_columns = json::array();
  // Stored index columns take precedence: when both flags are set, the range branch is not
  // reached.
  if (index_fields) {
    for (size_t i = 0; i < table.index_columns.size(); ++i) {
      // Index fields follow the data fields, so with three data columns the first index column is
      // field 3. Each is named in index_columns and also gets a column entry.
      const auto& field = schema.field(static_cast<int>(num_data + i));
      index_columns.push_back(field->name());
      columns.push_back(ColumnEntry(LabelJson(table.index_columns[i]->name), field->name(),
                                    *field->type(), table.index_columns[i]->IsNullableDtype()));
    }
  } else if (range_index) {
    const auto& column = table.index_columns.front();
    // The cast is unchecked: with `range_index`, the first index column must exist and be a
    // RangeColumn. Its values are in no field, so start, stop and step are all that describes
    // them, and no column entry is added.
    const Range& range = static_cast<const RangeColumn&>(*column).range;
    index_columns.push_back({{"kind", "range"}, {"name", LabelJson(column->name)},
                             {"start", range.start}, {"stop", range.stop}, {"step", range.step}});
  }
  // The column-index levels: from the table's column-index names, one per label level; none
  // where no index is stored, as pyarrow writes a frame without its index (whose readers then
  // keep the labels' texts).
  const auto& level_names = table.column_index_names;
  // A table without column-index names still has one level. With two names there are two entries,
  // the first over element 0 of each label and the second over element 1.
  const size_t levels = level_names == nullptr ? 1 : std::max<size_t>(1, level_names->levels().values.size());
  json column_indexes = json::array();
  for (size_t level = 0; level < (index_fields || range_index ? levels : 0); ++level) {
    std::vector<ScalarPtr> labels;
    for (const auto& column : table.data_columns) labels.push_back(LevelScalar(column->name, level));
    column_indexes.push_back(ColumnIndexEntry(LevelScalar(level_names, level), labels));
  }
  // The order of the members here doesn't matter, as nlohmann::json keeps object keys sorted.
  json document = {{"index_columns", std::move(index_columns)},
                   {"column_indexes", std::move(column_indexes)},
                   {"columns", std::move(columns)},
                   {"creator", {{"library", "velocane"}}}};
  return zuna::DumpPandasDocument(std::move(document));
}

}  // namespace zunabe
