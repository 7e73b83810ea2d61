/*
 * Turns Arrow tables and schemas into the backend's tables and column metadata, guided by the JSON
 * document stored under the schema's "pandas" key. The table path and the metadata path both parse
 * the document and pass it through ReadLayout, which checks it against the fields and splits them
 * into labelled data columns and trailing index fields. Each path then walks "index_columns" a
 * second time to build the index levels in their recorded order. A schema without the document
 * goes through the general Arrow conversion instead. Bad or unsupported documents come back as
 * error statuses.
 */
#include "velocane/backends/zuna/pandas/arrow_metadata.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <arrow/util/key_value_metadata.h>
#include <arrow/util/value_parsing.h>
#include <nlohmann/json.hpp>

#include "lumo/lib/log.h"
#include "velocane/backends/zuna/issue_tracker.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/lib/scalar.h"
#include "zuna/src/zuna/column/nan_to_null.h"
#include "zuna/src/zuna/io/parquet.h"

namespace {
// The source these lines name, fixed so that it does not depend on the build's paths.
constexpr const char* kArrowMetadataLog = "velocane/backends/zuna/arrow_metadata.cc";
}  // namespace

namespace zunabe {
namespace {

using json = nlohmann::json;
using NamePtr = std::shared_ptr<velocane::ColumnName>;
using ScalarPtr = std::shared_ptr<velocane::Scalar>;

constexpr char kPandasKey[] = "pandas";
// Matched only as a prefix, so "__index_level_0__" and "__index_level_12__" both count as names of
// unnamed levels.
constexpr char kIndexLevelPrefix[] = "__index_level";

arrow::Status InvalidDocument(const std::string& what) {
  return arrow::Status::Invalid("ValueError: invalid pandas metadata: ", what);
}

ScalarPtr StringScalar(const std::string& text) {
  return std::make_shared<velocane::StringScalar>(text, true);
}

// The member `key` of an object, or null.
const json* Member(const json& object, const char* key) {
  // The kind is tested first, so callers may pass an entry of any JSON kind. A member that is
  // present but null gives a pointer to a JSON null, not a null pointer, and callers rely on
  // telling the two apart. The pointer refers into `object` and must not outlive it.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An absent member and one of another kind both give null, so a caller needs a single test. The
// result points into `object`.
const std::string* StringMember(const json& object, const char* key) {
  const json* member = Member(object, key);
  return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

// Looks only for the key; whether its text parses is found out later. A schema may have no
// metadata at all, hence the null test.
bool HasPandasDocument(const arrow::Schema& schema) {
  return schema.metadata() != nullptr && schema.metadata()->FindKey(kPandasKey) >= 0;
}

// The document, with its three members checked for kind; the schema has one.
arrow::Result<json> ParseDocument(const arrow::Schema& schema, const char* caller) {
  // Callers must have tested HasPandasDocument: without the key FindKey gives -1, which is no
  // position value() can take. The dereference of the optional below rests on the same condition.
  LUMO_LOG_AT(kArrowMetadataLog, 4) << caller << ": metadata=" << schema.metadata()->value(schema.metadata()->FindKey(kPandasKey))
              << "\n";
  ARROW_ASSIGN_OR_RAISE(std::optional<json> document, zuna::PandasDocument(schema));
  return *std::move(document);
}

// The names of the column-index levels.
arrow::Result<NamePtr> ColumnIndexNames(const json& levels) {
  std::vector<ScalarPtr> names;
  // No recorded levels still means one unnamed level, so `names` is never empty on return.
  // Iterating a JSON null visits nothing, so the loop needs no guard of its own.
  if (levels.is_null() || levels.empty()) names.push_back(velocane::Scalar::Null());
  for (const json& level : levels) {
    const json* name = Member(level, "name");
    // A null "name" is an unnamed level, but an absent one is an error, as is a name of any kind
    // other than text.
    if (name != nullptr && name->is_null()) {
      LUMO_LOG_AT(kArrowMetadataLog, 4) << "column_indexes: null\n";
      names.push_back(velocane::Scalar::Null());
    } else if (name != nullptr && name->is_string()) {
      names.push_back(StringScalar(name->get<std::string>()));
    } else {
      LUMO_LOG_AT(kArrowMetadataLog, 1) << level.dump(2) << "\n";
      return arrow::Status::Invalid("unknown node in column_indexes of arrow's metadata");
    }
  }
  // One name makes a single label; two levels such as null and "x" make a multi-level label of
  // both.
  if (names.size() == 1) return velocane::ColumnName::Single(names.front());
  return velocane::ColumnName::MultiFromScalars(names);
}

// A non-field index entry must be a range descriptor starting at 0.
arrow::Status CheckRangeEntry(const json& entry) {
  const std::string* kind = StringMember(entry, "kind");
  if (kind == nullptr || *kind != "range") {
    // Works on a copy, so that a descriptor lacking "kind" is shown in the message with an
    // explicit null while the document stays unchanged.
    json shown = entry;
    if (shown.is_object() && !shown.contains("kind")) shown["kind"] = nullptr;
    return arrow::Status::NotImplemented("unknown index_column type: ", shown.dump());
  }
  const json* start = Member(entry, "start");
  if (start == nullptr || !start->is_number()) {
    return arrow::Status::Invalid("range index's start is not number");
  }
  // A start of 0.0 passes the test for a number above but is turned down here, as is an integer
  // such as 5.
  if (!start->is_number_integer() || start->get<int64_t>() != 0) {
    return arrow::Status::NotImplemented("range index's start is not 0. Not supported at the moment");
  }
  return arrow::Status::OK();
}

// One label level written as `text`, of the kind its column-index level says, as pyarrow
// converts the texts: kept for texts and mixed kinds, read as numbers for numbers, and for
// booleans true unless empty (NumPy's astype(bool) of a text).
arrow::Result<ScalarPtr> LabelScalar(const std::string& text, const json& level) {
  const std::string* type = StringMember(level, "pandas_type");
  if (type == nullptr) return InvalidDocument("a \"pandas_type\" is not a string");
  // "mixed" is searched for inside the type name, so variants such as "mixed-integer" also keep
  // the label as text.
  if (*type == "unicode" || *type == "string" || *type == "empty" || type->find("mixed") != std::string::npos) {
    return StringScalar(text);
  }
  if (*type == "float64" || *type == "float32" || *type == "float16" || *type == "floating") {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be a number: "1.5" gives 1.5, while "1.5x" stops before its end and the
    // empty text reads nothing, so both are errors.
    if (end == text.c_str() || *end != '\0') return InvalidDocument("float label expected: " + text);
    return std::make_shared<velocane::F64Scalar>(value, true);
  }
  if (*type == "bool" || *type == "boolean") return std::make_shared<velocane::BoolScalar>(!text.empty(), true);
  if (*type == "int64" || *type == "int32" || *type == "int16" || *type == "int8" || *type == "integer") {
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE from an
    // earlier call would make a good label look out of range.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE) {
      return InvalidDocument("integer label expected: " + text);
    }
    return std::make_shared<velocane::I64Scalar>(static_cast<int64_t>(value), true);
  }
  if (*type == "bytes") return std::make_shared<velocane::BinaryScalar>(text, true);
  if (*type == "datetime64[ns]") {
    // Built once and shared by later calls. The format wants date and time in full: "2024-01-02
    // 03:04:05" becomes a nanosecond timestamp, while "2024-01-02" does not parse and falls
    // through to a text label rather than an error.
    static const auto parser = arrow::TimestampParser::MakeStrptime("%Y-%m-%d %H:%M:%S");
    int64_t value = 0;
    if ((*parser)(text.data(), text.size(), arrow::TimeUnit::NANO, &value)) {
      return std::make_shared<velocane::TimestampScalar>(value, velocane::Scalar::TimeUnit::NS,
                                                         true);
    }
    return StringScalar(text);
  }
  return arrow::Status::NotImplemented("read_parquet: column labels of dtype ", *type, " are not supported");
}

// The label of a data column from its "name" and the column-index levels: a multi-level label
// is the text of a tuple whose levels are the single-quoted parts.
arrow::Result<NamePtr> DataColumnLabel(const json& entry, const json& levels) {
  const json* name = Member(entry, "name");
  if (name == nullptr || name->is_null()) return velocane::ColumnName::None();
  // (pyarrow writes a NaN label as a bare NaN, as None is null)
  if (name->is_number_float() && std::isnan(name->get<double>())) {
    return velocane::ColumnName::Single(std::make_shared<velocane::F64Scalar>(name->get<double>(), true));
  }
  if (!name->is_string()) {
    return arrow::Status::Invalid("column name in metadata is not string or null");
  }
  const std::string& text = name->get_ref<const std::string&>();
  const size_t count = levels.is_array() ? levels.size() : 0;
  // Without column-index levels there is no recorded kind to convert to, so the text itself is the
  // label.
  if (count == 0) return velocane::ColumnName::Single(text);
  // With one level the whole text is the label, quotes included; only labels of several levels are
  // taken apart below.
  if (count == 1) {
    ARROW_ASSIGN_OR_RAISE(ScalarPtr scalar, LabelScalar(text, levels[0]));
    return velocane::ColumnName::Single(std::move(scalar));
  }
  std::vector<ScalarPtr> scalars;
  size_t open = text.find('\'');
  // For two levels and the text ('a', 'b'), the quotes at 1 and 3 enclose a, the search resumes at
  // 4, and the quotes at 6 and 8 enclose b. The bound on `count` also keeps levels[scalars.size()]
  // within the array.
  while (open != std::string::npos && scalars.size() < count) {
    const size_t close = text.find('\'', open + 1);
    if (close == std::string::npos) return arrow::Status::Invalid("trailing ' is not found: ", text);
    ARROW_ASSIGN_OR_RAISE(ScalarPtr scalar,
                          LabelScalar(text.substr(open + 1, close - open - 1), levels[scalars.size()]));
    scalars.push_back(std::move(scalar));
    open = text.find('\'', close + 1);
  }
  // Too few quoted parts end the loop early, and a label must have one part for each column-index
  // level: ('a',) with two levels is an error.
  if (scalars.size() != count) {
    return arrow::Status::Invalid("parseColumnNameMultiLevel: Expected ", count, " elements, but ",
                                  scalars.size(), " : ", text);
  }
  return velocane::ColumnName::MultiFromScalars(scalars);
}

// Stored index fields are named by their field name; pyarrow's names for unnamed levels give
// None.
NamePtr IndexFieldLabel(const std::string& field) {
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  if (field.rfind(kIndexLevelPrefix, 0) == 0) return velocane::ColumnName::None();
  return velocane::ColumnName::Single(field);
}

// The label of a stored index field as pyarrow restores it: the "name" of its "columns" entry
// (a level named as a data column is stored as "__index_level_<i>__" under its own name), the
// field's own rule where the entry gives no text.
NamePtr IndexFieldLabel(const std::string& field, const json& document) {
  const json* columns = Member(document, "columns");
  if (columns == nullptr || !columns->is_array()) return IndexFieldLabel(field);
  for (const json& entry : *columns) {
    const std::string* name = StringMember(entry, "field_name");
    // Entries are matched by "field_name", the name in the Arrow schema; "name" is the label
    // pandas showed.
    if (name == nullptr || *name != field) continue;
    const json* label = Member(entry, "name");
    // A recorded null wins over the field's own name, so a level stored under an ordinary field
    // name can still come back unnamed.
    if (label != nullptr && label->is_null()) return velocane::ColumnName::None();
    // Where "name" merely repeats the field name, the fallback decides: "x" stays "x", but
    // "__index_level_0__" becomes None instead of showing up as a label.
    if (label == nullptr || !label->is_string() || label->get_ref<const std::string&>() == field) break;
    return velocane::ColumnName::Single(label->get<std::string>());
  }
  return IndexFieldLabel(field);
}

// What both readings of a document share: the column-index names, the data columns as (field
// position, label) and the stored index fields.
struct Layout {
  NamePtr column_index_names;
  // The position indexes the schema's fields, not this vector; the two differ once an index field
  // has been skipped.
  std::vector<std::pair<int, NamePtr>> data;
  // Only the text entries of "index_columns", in their order; range descriptors have no field and
  // are left out.
  std::vector<std::string> index_fields;
};

arrow::Result<Layout> ReadLayout(const json& document, const arrow::Schema& schema) {
  Layout layout;
  // operator[] on a const document neither creates nor reports a missing member, so
  // "column_indexes", "index_columns" and "columns" must be present before this function is
  // called.
  const json& levels = document["column_indexes"];
  ARROW_ASSIGN_OR_RAISE(layout.column_index_names, ColumnIndexNames(levels));
  for (const json& entry : document["index_columns"]) {
    if (entry.is_string()) {
      layout.index_fields.push_back(entry.get<std::string>());
    } else {
      ARROW_RETURN_NOT_OK(CheckRangeEntry(entry));
    }
  }
  const int num_fields = schema.num_fields();
  // Checked before the positions are worked out, since more index fields than fields would make
  // the subtraction below negative.
  if (layout.index_fields.size() > static_cast<size_t>(num_fields)) {
    return InvalidDocument(std::to_string(layout.index_fields.size()) + " index fields for " +
                           std::to_string(num_fields) + " fields");
  }
  for (size_t i = 0; i < layout.index_fields.size(); ++i) {
    // Index fields must be the last fields, in the order listed. With 5 fields and 2 index fields,
    // i = 0 must be field 3 and i = 1 field 4. CreateFromArrowTable counts on this when it finds
    // index columns by position alone.
    const int position = num_fields - static_cast<int>(layout.index_fields.size() - i);
    if (schema.field(position)->name() != layout.index_fields[i]) {
      return InvalidDocument("index field '" + layout.index_fields[i] + "' is not field " +
                             std::to_string(position));
    }
  }
  const json& columns = document["columns"];
  // Entry i is taken as describing field i, so this bound keeps the positions collected below
  // inside the schema.
  if (columns.size() > static_cast<size_t>(num_fields)) {
    return InvalidDocument(std::to_string(columns.size()) + " \"columns\" entries for " +
                           std::to_string(num_fields) + " fields");
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string* field = StringMember(columns[i], "field_name");
    if (field == nullptr) return InvalidDocument("a \"columns\" entry has no string \"field_name\"");
    // Index fields have "columns" entries too; skipping them by name keeps them from also
    // appearing as data columns.
    if (std::find(layout.index_fields.begin(), layout.index_fields.end(), *field) !=
        layout.index_fields.end()) {
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(NamePtr label, DataColumnLabel(columns[i], levels));
    layout.data.emplace_back(static_cast<int>(i), std::move(label));
  }
  return layout;
}

// The integer members of a range descriptor, or nothing when one is not an integer.
std::optional<Range> RangeOf(const json& entry) {
  Range range;
  // The three members are read alike into the matching fields of `range`; a single absent or
  // non-integer one makes the whole descriptor unusable.
  for (auto [key, value] : {std::pair{"start", &range.start}, std::pair{"stop", &range.stop},
                            std::pair{"step", &range.step}}) {
    const json* member = Member(entry, key);
    if (member == nullptr || !member->is_number_integer()) return std::nullopt;
    // The JSON library holds non-negative integers as unsigned, so a value above the int64_t
    // maximum would wrap to a negative number in get<int64_t>(). It is treated as no integer
    // instead.
    if (member->is_number_unsigned() &&
        member->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::nullopt;
    }
    *value = member->get<int64_t>();
  }
  return range;
}

}  // namespace

namespace {

// Per field of `schema`, whether its "numpy_type" in the "pandas" document meets `wanted`.
template <typename Wanted>
std::vector<bool> FieldsOfNumpyType(const arrow::Schema& schema, Wanted&& wanted) {
  // Starts with false for each field, and that is also the answer when the document is absent,
  // cannot be read or has no "columns" array. No error is reported from here; callers that need
  // one get it from ParseDocument.
  std::vector<bool> out(static_cast<size_t>(schema.num_fields()), false);
  if (!HasPandasDocument(schema)) return out;
  arrow::Result<std::optional<json>> document = zuna::PandasDocument(schema);
  if (!document.ok() || !document->has_value()) return out;
  const json* columns = Member(**document, "columns");
  if (columns == nullptr || !columns->is_array()) return out;
  // Goes by "field_name" rather than by position, unlike ReadLayout, so the entries need not line
  // up with the fields.
  for (const json& column : *columns) {
    const std::string* field = StringMember(column, "field_name");
    const std::string* type = StringMember(column, "numpy_type");
    if (field == nullptr || type == nullptr || !wanted(*type)) continue;
    // (every field of the name: a column read twice is two fields)
    for (const int position : schema.GetAllFieldIndices(*field)) out[static_cast<size_t>(position)] = true;
  }
  return out;
}

}  // namespace

std::vector<bool> NullableDtypeFields(const arrow::Schema& schema) {
  return FieldsOfNumpyType(schema, [](const std::string& type) { return IsNullableDtypeName(type); });
}

std::vector<bool> ObjectDtypeFields(const arrow::Schema& schema) {
  return FieldsOfNumpyType(schema, [](const std::string& type) { return type == "object"; });
}

// Builds a new table by passing each data and index column through MarkedMissing with the same
// marker; the column-index names, the multi-level flag and the row count carry over as they are.
std::shared_ptr<ZunaTable> WithMissingAsRead(const std::shared_ptr<ZunaTable>& table, MissingMarker marker) {
  const auto marked = [marker](const ZunaTable::Columns& columns) {
    ZunaTable::Columns out;
    for (const auto& column : columns) out.push_back(MarkedMissing(column, marker));
    return out;
  };
  return ZunaTable::Make(marked(table->data_columns), marked(table->index_columns), table->column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

arrow::Result<std::shared_ptr<ZunaTable>> CreateFromArrowTable(
    const std::shared_ptr<arrow::Table>& stored) {
  // A NaN in a file is a missing value, as pandas reads it.
  arrow::ChunkedArrayVector columns;
  // Done ahead of the split between the two paths below, so files with and without a pandas
  // document treat NaN alike, and index columns are covered as well as data columns.
  for (const auto& column : stored->columns()) {
    ARROW_ASSIGN_OR_RAISE(auto marked, zuna::NaNToNull(column));
    columns.push_back(std::move(marked));
  }
  const auto table = arrow::Table::Make(stored->schema(), std::move(columns), stored->num_rows());
  // A reference into the schema that `table` keeps alive, valid until the function returns.
  const auto& schema = *table->schema();
  if (!HasPandasDocument(schema)) {
    // Labels as the CSV reader gives them; the values keep their types, as pyarrow's to_pandas
    // keeps them (no column of missing values becomes float64; Arrow's null type is objects).
    ARROW_ASSIGN_OR_RAISE(auto plain, internal::ArrowTableToZunaTable(table, {}, false));
    // Only the labels come from `plain`. The values are taken from `table` again, so each column
    // keeps its Arrow type, and a column of Arrow's null type is marked as objects.
    ZunaTable::Columns data_columns;
    for (int i = 0; i < table->num_columns(); ++i) {
      const auto& values = table->column(i);
      data_columns.push_back(ChunkedArrayColumn::Make(plain->data_columns[static_cast<size_t>(i)]->name, values,
                                                      /*nullable_dtype=*/false,
                                                      /*object_dtype=*/values->type()->id() == arrow::Type::NA));
    }
    return plain->WithDataColumns(std::move(data_columns));
  }
  ARROW_ASSIGN_OR_RAISE(json document, ParseDocument(schema, "CreateFromArrowTable"));
  ARROW_ASSIGN_OR_RAISE(Layout layout, ReadLayout(document, schema));
  // Both vectors have one flag per schema field, so data positions and index positions can index
  // them directly.
  const std::vector<bool> nullable = NullableDtypeFields(schema);
  const std::vector<bool> objects = ObjectDtypeFields(schema);
  ZunaTable::Columns data_columns;
  for (auto& [position, label] : layout.data) {
    data_columns.push_back(ChunkedArrayColumn::Make(std::move(label), table->column(position),
                                                    nullable[static_cast<size_t>(position)],
                                                    objects[static_cast<size_t>(position)]));
  }
  ZunaTable::Columns index_columns;
  // ReadLayout has already confirmed that the index fields come last, so with 5 fields and 2 index
  // fields the first is field 3.
  const int first_index_field = table->num_columns() - static_cast<int>(layout.index_fields.size());
  int n = 0;
  for (const json& entry : document["index_columns"]) {
    if (entry.is_string()) {
      // `n` advances only for stored levels. For the entries text, range, text the stored ones
      // take the first and second index fields, and the range in between uses up no field.
      const int position = first_index_field + n++;
      // pandas' readers give an index level in NumPy's dtype, never a nullable one.
      index_columns.push_back(ChunkedArrayColumn::Make(IndexFieldLabel(table->field(position)->name(), document),
                                                       table->column(position), /*nullable_dtype=*/false,
                                                       objects[static_cast<size_t>(position)]));
      continue;
    }
    // ReadLayout has checked only the kind and the start of the descriptor; "stop" and "step" are
    // read for the first time here.
    std::optional<Range> range = RangeOf(entry);
    if (!range) return arrow::Status::Invalid("Invalid range index");
    const json* name = Member(entry, "name");
    NamePtr label;
    if (name == nullptr || name->is_null()) {
      label = velocane::ColumnName::None();
    } else if (name->is_string()) {
      label = velocane::ColumnName::Single(name->get<std::string>());
    } else {
      return arrow::Status::Invalid("Invalid RangeIndex name");
    }
    // The range comes from the document and not from stored values, so nothing else ties its
    // length to the data; a mismatch would give an index with too many or too few labels for the
    // rows.
    if (range->Length() != table->num_rows()) {
      return InvalidDocument("a range index of " + std::to_string(range->Length()) + " rows for " +
                             std::to_string(table->num_rows()) + " rows");
    }
    index_columns.push_back(RangeColumn::Make(std::move(label), *range));
  }
  // Taken before index_columns is moved from below.
  const bool multi_level = index_columns.size() > 1;
  // An empty "index_columns" list uses the form of Make that takes no index columns, so the row
  // count has to be passed along.
  if (index_columns.empty()) {
    return ZunaTable::Make(std::move(data_columns), layout.column_index_names, false,
                           table->num_rows());
  }
  return ZunaTable::Make(std::move(data_columns), std::move(index_columns),
                         layout.column_index_names, multi_level, table->num_rows());
}

arrow::Result<std::shared_ptr<velocane::Metadata>> GetMetadataFromArrowMetadata(
    const std::shared_ptr<arrow::Schema>& schema) {
  // ParseDocument needs the key to be there, and this function can be called without going through
  // GetMetadataFromArrowSchema, so it tests for itself.
  if (!HasPandasDocument(*schema)) {
    return arrow::Status::Invalid("read_parquet: Schema does not have metadata for pandas. ",
                                  "Report bug: ", VELOCANE_ISSUE_TRACKER_URL);
  }
  ARROW_ASSIGN_OR_RAISE(json document, ParseDocument(*schema, "GetMetadataFromArrowMetadata"));
  ARROW_ASSIGN_OR_RAISE(Layout layout, ReadLayout(document, *schema));
  velocane::Metadata::Columns data, index;
  for (auto& entry : layout.data) {
    // Metadata needs just the labels; the field positions in the layout are of use only where
    // there are values to fetch.
    data.push_back(std::make_shared<velocane::ColumnMetadata>(std::move(entry.second)));
  }
  for (const json& entry : document["index_columns"]) {
    NamePtr label;
    if (entry.is_string()) {
      // Gives the label CreateFromArrowTable would give, since ReadLayout has made sure that the
      // entry and the field it stands for share one name.
      label = IndexFieldLabel(entry.get<std::string>(), document);
    } else {
      // A range level contributes only its name here. A schema has no row count, so the length is
      // compared in CreateFromArrowTable alone.
      const json* name = Member(entry, "name");
      if (name == nullptr || name->is_null()) {
        label = velocane::ColumnName::None();
      } else if (name->is_string()) {
        label = velocane::ColumnName::Single(name->get<std::string>());
      } else if (name->is_number_integer() && !name->is_number_unsigned()) {
        // is_number_integer is also true of unsigned values, so they are excluded to leave the
        // negative ones, such as -1. A name of 7 is held as unsigned and goes to the next branch,
        // which first makes sure it fits int64_t.
        label = velocane::ColumnName::Single(
            std::make_shared<velocane::I64Scalar>(name->get<int64_t>(), true));
      } else if (name->is_number_unsigned() &&
                 name->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        label = velocane::ColumnName::Single(
            std::make_shared<velocane::I64Scalar>(name->get<int64_t>(), true));
      } else {
        // Reached by floats, booleans, arrays and objects, and by unsigned integers too large for
        // int64_t.
        return arrow::Status::Invalid("Unknown node in a metadata");
      }
    }
    index.push_back(std::make_shared<velocane::ColumnMetadata>(std::move(label)));
  }
  // No index entry: the table gets the default range index.
  if (index.empty()) {
    index.push_back(std::make_shared<velocane::ColumnMetadata>(velocane::ColumnName::None()));
  }
  // Counted after the default level has been added, so a document with no index entries yields one
  // level and false.
  const bool multi_level = index.size() > 1;
  return std::make_shared<velocane::Metadata>(data, index, layout.column_index_names, multi_level);
}

arrow::Result<std::shared_ptr<velocane::Metadata>> GetMetadataFromArrowSchema(
    const std::shared_ptr<arrow::Schema>& schema) {
  // The same test that CreateFromArrowTable makes, so a schema and a table carrying it both follow
  // the document or both do without it.
  if (HasPandasDocument(*schema)) return GetMetadataFromArrowMetadata(schema);
  return internal::ArrowSchemaToMetadata(schema, {});
}

}  // namespace zunabe
