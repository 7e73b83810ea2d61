// pandas' string accessor (`.str`) and the categories of the categorical accessor (`.cat`).
// Each string kernel picks one Arrow compute function and its options, lets it do the element
// work on every data column, and rebuilds the table around the results.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

#include <functional>

#include <arrow/array/util.h>
#include <arrow/compute/api.h>

#include "velocane/backends/zuna/compute/ascii_text_methods.h"
#include "velocane/backends/zuna/join/align.h"
#include "velocane/backends/zuna/table/cast.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/compute/value_kernels.h"
#include "velocane/backends/zuna/pandas/python_kernels.h"
#include "velocane/backends/zuna/pandas/python_regex.h"
#include "velocane/backends/zuna/pandas/python_string_methods.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "zuna/src/zuna/common/allocation_limit.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/dict.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/elementwise/list.h"

namespace py = pybind11;

namespace zunabe::kernels {
namespace {

using internal::CallFunctionForEachDataColumn;
using velocane::ColumnName;
using Table = std::shared_ptr<ZunaTable>;

// 2^61 - 1: Arrow's string slice reserves four bytes per code point of (stop - start) / step
// for every row, so a stop meaning "to the end" is lowered to what that product allows.
constexpr int64_t kSliceStopLimit = std::numeric_limits<int64_t>::max() / 4;

arrow::Status NoDataColumn(const char* kernel) {
  return arrow::Status::Invalid("ValueError: ", kernel, ": table has no data column");
}

// A boolean result's nulls under pandas' `na`: -1 keeps them, 0 makes them false, any other
// value true.
arrow::Result<Table> FillNA(Table table, int na) {
  if (na == -1) return table;
  return FillNATable(std::move(table), std::make_shared<velocane::BoolScalar>(na != 0, true), {}, {});
}

// The prefix and suffix tests ("starts_with", "ends_with").
arrow::Result<Table> _str_with(Table table, const std::string& function, const std::string& pattern,
                               int na) {
  const arrow::compute::MatchSubstringOptions options(pattern, /*ignore_case=*/false);
  ARROW_ASSIGN_OR_RAISE(table, CallFunctionForEachDataColumn(std::move(table), function, &options, true));
  return FillNA(std::move(table), na);
}

// "utf8_" and the variant of `side`: exactly "left" or "right" chooses a one-sided one, every
// other text the two-sided one.
arrow::Result<std::string> SidedFunction(const std::string& side, const char* left, const char* right,
                                         const char* both) {
  if (side != "left" && side != "right" && side != "both") {
    return arrow::Status::Invalid("ValueError: Invalid side");
  }
  return std::string("utf8_") + (side == "left" ? left : side == "right" ? right : both);
}

// pandas' strip method of `side` (checked by SidedFunction first).
const char* StripMethod(const std::string& side) {
  return side == "left" ? "lstrip" : side == "right" ? "rstrip" : "strip";
}

bool IsOneCodepoint(const std::string& text) {
  int64_t codepoints = 0;
  for (unsigned char byte : text) codepoints += (byte & 0xC0) != 0x80;
  return codepoints == 1;
}

// The text of a string-like or all-null column, dictionaries decoded; `refusal` for any
// other type.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> AsText(const std::shared_ptr<Column>& column,
                                                          const char* refusal) {
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  if (!zuna::check_is_string_like(values->type()) && values->type()->id() != arrow::Type::NA) {
    return arrow::Status::Invalid(refusal);
  }
  if (values->type()->id() != arrow::Type::STRING && values->type()->id() != arrow::Type::LARGE_STRING) {
    return zuna::CastChunkedArray(values, arrow::utf8());
  }
  return values;
}

// Whether pandas answers `method` on `column` by Arrow's function rather than Python's str: on
// texts of Arrow's storage, all but casefold (which Arrow has not).
bool ByArrowRules(const Column& column, const std::string& method) {
  const auto id = column.Type()->id();
  return column.pyarrow_storage && (column.IsNullableDtype() || HoldsArrowTexts(column)) && method != "casefold" &&
         (id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING);
}

constexpr const char* kNotText = "AttributeError: Can only use .str accessor with string values!";

// Whether pandas' own method answers a column: Python objects of several kinds or bytes, and
// (`lists`) lists, which no text method but the length and the slices reads.
bool AnsweredByPandas(const Column& column, bool lists) {
  const auto type = column.Type();
  return HoldsPythonObjects(*type) || (lists && zuna::check_is_list_like(type));
}

// Whether some data column is answered by pandas' own method (AnsweredByPandas).
bool HoldsObjects(const ZunaTable& table) {
  return std::any_of(table.data_columns.begin(), table.data_columns.end(),
                     [](const auto& column) { return AnsweredByPandas(*column, /*lists=*/true); });
}

// pandas' refusal of its accessor on lists of pd.ArrowDtype (a split of its texts).
arrow::Status ArrowListsRefused(const ZunaTable& table) {
  for (const auto& column : table.data_columns) {
    if (zuna::check_is_list_like(column->Type()) && column->pyarrow_storage) return arrow::Status::Invalid(kNotText);
  }
  return arrow::Status::OK();
}

// pandas' accessor refuses a column of no texts before it reads a method's name or arguments
// (pandas itself decides on a column of Python objects).
arrow::Status CheckTextAccessor(const ZunaTable& table) {
  ARROW_RETURN_NOT_OK(ArrowListsRefused(table));
  for (const auto& column : table.data_columns) {
    const auto type = column->Type();
    if (zuna::check_is_string_like(type) || zuna::check_is_list_like(type) || HoldsPythonObjects(*type) ||
        arrow::is_binary_like(type->id()) || type->id() == arrow::Type::NA) {
      continue;
    }
    return arrow::Status::Invalid(kNotText);
  }
  return arrow::Status::OK();
}

// Whether a method meets any value of the table, so that an argument it refuses on each value
// is refused: a categorical's method runs on its categories, any other on its present rows.
arrow::Result<bool> MeetsSomeValue(const ZunaTable& table) {
  for (const auto& column : table.data_columns) {
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    if (values->type()->id() != arrow::Type::DICTIONARY) {
      if (values->null_count() < values->length()) return true;
      continue;
    }
    for (const auto& chunk : values->chunks()) {
      const auto& categories = static_cast<const arrow::DictionaryArray&>(*chunk).dictionary();
      if (categories->null_count() < categories->length()) return true;
    }
  }
  return false;
}

// Whether every text column of the table holds ASCII only.
arrow::Result<bool> AllTextAscii(const ZunaTable& table) {
  for (const auto& column : table.data_columns) {
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    if (!internal::IsAsciiText(*values)) return false;
  }
  return true;
}

// Whether RE2 takes `pattern` (a one-text match compiles it).
bool Re2Compiles(const std::string& pattern) {
  auto one_text = arrow::MakeArrayFromScalar(arrow::StringScalar(""), 1);
  if (!one_text.ok()) return false;
  const arrow::compute::MatchSubstringOptions options(pattern);
  return zuna::CallFunction("match_substring_regex", {std::make_shared<arrow::ChunkedArray>(*std::move(one_text))},
                            &options)
      .ok();
}

// Python's `pattern` planned for RE2 over the texts of `table`. Python's \d \w \s are Unicode
// classes, which RE2 matches as fast as ASCII ones on ASCII texts; only where they make the
// program too large for RE2 (long repeats) do ASCII texts take ASCII classes, and others
// Python's `re`.
arrow::Result<internal::RegexPlan> PlanRegexOverTexts(const ZunaTable& table, const std::string& pattern) {
  internal::RegexPlan unicode = internal::PlanRegex(pattern, /*ascii_text=*/false);
  if (unicode.by_python || unicode.refused) return unicode;
  internal::RegexPlan ascii = internal::PlanRegex(pattern, /*ascii_text=*/true);
  if (ascii.re2 == unicode.re2 || Re2Compiles(unicode.re2)) return unicode;
  ARROW_ASSIGN_OR_RAISE(const bool all_ascii, AllTextAscii(table));
  if (all_ascii) return ascii;
  unicode.by_python = true;
  return unicode;
}

// The value type of a column's labels (a categorical's categories).
std::shared_ptr<arrow::DataType> LabelType(const Column& labels) {
  const auto type = labels.Type();
  return type->id() == arrow::Type::DICTIONARY ? static_cast<const arrow::DictionaryType&>(*type).value_type() : type;
}

// Whether two indexes of one level have labels of no common type, texts against others (no
// label of one equals a label of the other, as pandas compares them); a level without values
// meets any.
bool LabelsNeverMeet(const ColumnVector& first, const ColumnVector& second) {
  if (first.size() != 1 || second.size() != 1) return false;
  const auto a = LabelType(*first.front()), b = LabelType(*second.front());
  if (a->id() == arrow::Type::NA || b->id() == arrow::Type::NA) return false;
  return zuna::check_is_string_like(a) != zuna::check_is_string_like(b);
}

// The others' columns aligned on the caller's index, as pandas' str.cat (join="left") lays
// them: the row of each label, missing where the others lack it.
arrow::Result<ColumnVector> OthersOnIndex(const ZunaTable& table, const ZunaTable& others) {
  ARROW_ASSIGN_OR_RAISE(bool same, EqualColumnVectors(table.index_columns, others.index_columns));
  if (same || others.data_columns.empty()) return others.data_columns;
  if (LabelsNeverMeet(table.index_columns, others.index_columns)) {
    ColumnVector missing;
    for (const auto& column : others.data_columns) {
      ARROW_ASSIGN_OR_RAISE(auto nulls, zuna::MakeChunkedArrayOfNull(table.num_rows, column->Type()));
      missing.push_back(ChunkedArrayColumn::Make(column->name, std::move(nulls)));
    }
    return missing;
  }
  ARROW_ASSIGN_OR_RAISE(ColumnVector aligned,
                        AlignColumns(table.index_columns, others.index_columns, others.data_columns));
  if (!aligned.empty() && aligned.front()->Length() != table.num_rows) {
    // pandas' join gives a row per pair of rows of one label, more rows than the caller's
    return arrow::Status::NotImplemented(
        "str.cat: others whose index holds a label of the caller's more than once are not supported");
  }
  return aligned;
}

arrow::Result<Table> StrConcat(const Table& table, const ZunaTable& others, const std::string& separator) {
  const auto sep = std::make_shared<arrow::StringScalar>(separator);
  ColumnVector joined;
  joined.reserve(table->data_columns.size());
  const auto python_objects = [](const std::shared_ptr<Column>& column) {
    return HoldsPythonObjects(*column->Type());
  };
  arrow::Result<ColumnVector> on_index = OthersOnIndex(*table, others);
  if (!on_index.ok()) {
    // pandas refuses a caller of values that are not all texts before it aligns the others (its
    // cat of the caller with itself tells)
    for (const auto& column : table->data_columns) {
      if (!python_objects(column)) continue;
      ARROW_RETURN_NOT_OK(internal::PandasStrCat(column, {column}, separator).status());
    }
    return on_index.status();
  }
  ColumnVector aligned = *std::move(on_index);
  const bool by_pandas = std::any_of(aligned.begin(), aligned.end(), python_objects);
  for (const auto& column : table->data_columns) {
    if (by_pandas || python_objects(column)) {
      ARROW_ASSIGN_OR_RAISE(auto out, internal::PandasStrCat(column, aligned, separator));
      joined.push_back(std::move(out));
      continue;
    }
    if (zuna::check_is_list_like(column->Type())) {
      // (pandas' accessor takes lists, which its cat then refuses)
      return arrow::Status::Invalid("TypeError: Cannot use .str.cat with values of inferred dtype 'mixed'.");
    }
    ARROW_ASSIGN_OR_RAISE(auto running, AsText(column, kNotText));
    for (const auto& other : aligned) {
      ARROW_ASSIGN_OR_RAISE(auto values,
                            AsText(other, "TypeError: Concatenation requires list-likes containing"
                                          " only strings (or missing values)."));
      ARROW_ASSIGN_OR_RAISE(arrow::Datum next,
                            zuna::CallFunction("binary_join_element_wise", {running, values, sep}));
      running = next.chunked_array();
    }
    joined.push_back(ChunkedArrayColumn::Make(column->name, std::move(running)));
  }
  if (!LabelsNeverMeet(table->index_columns, others.index_columns)) return table->WithDataColumns(std::move(joined));
  // pandas' join of labels of no common type leaves the caller's labels as objects
  ColumnVector labels;
  for (const auto& column : table->index_columns) {
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    labels.push_back(ChunkedArrayColumn::Make(column->name, std::move(values), false, /*object_dtype=*/true));
  }
  return ZunaTable::Make(std::move(joined), std::move(labels), table->column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

// The character at `position` of every string (counted from the end when negative), null
// where the string is too short, as pandas' `.str[i]`; `end` is the stop that means "to the end".
arrow::Result<Table> CharacterAt(Table table, int64_t position, int64_t end) {
  const int64_t stop = position == -1 ? end : position + 1;
  const arrow::compute::SliceOptions options(position, stop, 1);
  ARROW_ASSIGN_OR_RAISE(table, CallFunctionForEachDataColumn(std::move(table), "utf8_slice_codeunits",
                                                             &options, true));
  ColumnVector columns;
  for (const auto& column : table->data_columns) {
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(arrow::Datum length, zuna::CallFunction("utf8_length", {values}));
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Scalar> zero, arrow::MakeScalar(length.type(), 0));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, zuna::CallFunction("equal", {length, zero}));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum picked,
                          zuna::CallFunction("if_else", {missing, arrow::MakeNullScalar(values->type()), values}));
    columns.push_back(ChunkedArrayColumn::Make(column->name, picked.chunked_array()));
  }
  return table->WithDataColumns(std::move(columns));
}

// The element at `position` of every list of the table's one data column.
arrow::Result<Table> ListElement(const Table& table, int64_t position) {
  if (table->data_columns.size() != 1) {
    return arrow::Status::Invalid("GetListElement: called with multiple columns!");
  }
  ColumnVector columns;
  for (const auto& column : table->data_columns) {
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    if (!zuna::check_is_list_like(values->type())) {
      return arrow::Status::Invalid("AttributeError: list_element is supported only for list-like columns");
    }
    ARROW_ASSIGN_OR_RAISE(auto element, zuna::GetListElementByIndex(values, position));
    columns.push_back(ChunkedArrayColumn::Make(column->name, std::move(element)));
  }
  return table->WithDataColumns(std::move(columns));
}

// Whether some category of a categorical column of texts has an element at `position`
// (counted from the end when negative). Categories of other values count as reaching it.
arrow::Result<bool> SomeCategoryReaches(const arrow::ChunkedArray& categorical, int64_t position) {
  for (const auto& chunk : categorical.chunks()) {
    const auto& dictionary = static_cast<const arrow::DictionaryArray&>(*chunk).dictionary();
    if (!zuna::check_is_string_like(dictionary->type())) return true;
    ARROW_ASSIGN_OR_RAISE(arrow::Datum lengths, zuna::CallFunction("utf8_length", {dictionary}));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum longest, zuna::CallFunction("max", {lengths}));
    ARROW_ASSIGN_OR_RAISE(auto as_int64, zuna::CastTo(std::move(longest), arrow::int64(), false, true));
    const auto& length = as_int64.scalar_as<arrow::Int64Scalar>();
    if (length.is_valid && (position >= 0 ? length.value > position : length.value >= -position)) return true;
  }
  return false;
}

// pandas infers the dtype of `.str[i]`'s answers: where no row has an element at i (and some
// row had a value), they are float64 NaN, unless some row is the string dtype's NA (objects
// then). A categorical answers from its categories: float64 where no category has an element
// at i, whatever its rows.
arrow::Result<Table> NoElementAsFloat(const Table& input, arrow::Result<Table> elements, int64_t position) {
  ARROW_ASSIGN_OR_RAISE(Table out, std::move(elements));
  ColumnVector columns;
  columns.reserve(out->data_columns.size());
  for (size_t i = 0; i < out->data_columns.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto values, out->data_columns[i]->ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(auto before, input->data_columns[i]->ToChunkedArray());
    bool none = false;
    if (before->type()->id() == arrow::Type::DICTIONARY) {
      ARROW_ASSIGN_OR_RAISE(const bool reaches, SomeCategoryReaches(*before, position));
      none = !reaches;
    } else {
      // (pandas' NA, of the string dtype or among objects, keeps the answers objects)
      const bool some_na = (input->data_columns[i]->nullable_dtype ||
                            input->data_columns[i]->missing == MissingMarker::kNA) &&
                           before->null_count() > 0;
      none = values->length() > 0 && values->null_count() == values->length() &&
             before->null_count() < before->length() && !some_na;
    }
    if (none) {
      ARROW_ASSIGN_OR_RAISE(values, zuna::MakeChunkedArrayOfNull(values->length(), arrow::float64()));
    }
    columns.push_back(ChunkedArrayColumn::Make(out->data_columns[i]->name, std::move(values)));
  }
  return out->WithDataColumns(std::move(columns));
}

arrow::Result<Table> StrSlice(const Table& table, int64_t start, int64_t stop, int64_t step, bool as_element) {
  if (table->data_columns.empty()) return NoDataColumn("str_slice");
  if (step == 0) {
    ARROW_RETURN_NOT_OK(CheckTextAccessor(*table));
    // (Arrow's slice, which pandas calls for texts of its storage, refuses a step of 0 on any row)
    if (table->num_rows > 0 && std::any_of(table->data_columns.begin(), table->data_columns.end(),
                                           [](const auto& column) { return ByArrowRules(*column, "slice"); })) {
      return arrow::Status::Invalid("ValueError: Slice step cannot be zero");
    }
    ARROW_ASSIGN_OR_RAISE(const bool meets, MeetsSomeValue(*table));
    if (meets) return arrow::Status::Invalid("ValueError: slice step cannot be zero");
    step = 1;  // (nothing to slice: every step gives the same)
  }
  const int64_t quotient = table->num_rows > 0 ? kSliceStopLimit / table->num_rows : 0;
  const int64_t bounded_stop = std::min(stop, quotient);
  int64_t next = 0;
  const bool one_element = as_element && !__builtin_add_overflow(start, step, &next) &&
                           next == (table->num_rows > 0 ? bounded_stop : stop);
  // Arrow's reservation also overflows for a far start or a negative stop far from 0, and for
  // the largest steps; within these bounds only a string longer than half the quotient could
  // tell the difference.
  const int64_t half = quotient / 2;
  const int64_t safe_start = std::clamp(start, -half, half);
  const int64_t safe_stop = std::max(bounded_stop, -half);
  const int64_t safe_step = std::clamp(step, -kSliceStopLimit, kSliceStopLimit);
  ARROW_ASSIGN_OR_RAISE(auto first, table->data_columns.front()->ToChunkedArray());
  if (!zuna::check_is_list_like(first->type())) {
    if (one_element && step == 1) {
      return NoElementAsFloat(table, CharacterAt(table, std::max(start, -half), quotient), start);
    }
    // A stop past every string means "to the end", which a backward slice reaches at the
    // first character (Python's s[start::-1]).
    const int64_t stop_at = step < 0 && stop > kSliceStopLimit ? -half : safe_stop;
    const arrow::compute::SliceOptions options(safe_start, stop_at, safe_step);
    return CallFunctionForEachDataColumn(table, "utf8_slice_codeunits", &options, true);
  }
  if (one_element) return NoElementAsFloat(table, ListElement(table, start), start);
  if (start < 0 || stop < 0 || step < 0 || start > std::numeric_limits<int32_t>::max()) {
    // Arrow's list_slice counts only forward, and reads out of bounds from a start past 2^31 - 1:
    // Python's slice of each list.
    ColumnVector columns;
    // (a stop past every list reaches a backward slice's first element, as for texts; a step
    // past the bound steps over every list as any larger one, and negates without overflow)
    const int64_t list_stop = step < 0 && stop > kSliceStopLimit ? -kSliceStopLimit : bounded_stop;
    for (const auto& column : table->data_columns) {
      ARROW_ASSIGN_OR_RAISE(auto lists, column->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(lists, zuna::SliceLists(std::move(lists), start, list_stop, safe_step));
      columns.push_back(ChunkedArrayColumn::Make(column->name, std::move(lists)));
    }
    return table->WithDataColumns(std::move(columns));
  }
  const arrow::compute::ListSliceOptions options(safe_start, safe_stop, safe_step);
  return CallFunctionForEachDataColumn(table, "list_slice", &options, true);
}

// `parts` (labelled 0, 1, ...) over the rows of `split`: their labels are of one level, whatever
// the levels of the column they come from.
Table PartsTable(const Table& split, ColumnVector parts) {
  return ZunaTable::Make(std::move(parts), split->index_columns, ColumnName::Single(velocane::Scalar::Null()),
                         split->is_multi_level_row_index, split->num_rows);
}

// The lists of the first data column spread into columns 0, 1, ... as long as the longest
// list; a column without any list gives one all-null column (none without rows).
arrow::Result<Table> ExpandLists(const Table& split) {
  if (split->data_columns.empty()) return NoDataColumn("str_split");
  ARROW_ASSIGN_OR_RAISE(auto lists, split->data_columns.front()->ToChunkedArray());
  if (!zuna::check_is_list_like(lists->type()) && lists->type()->id() != arrow::Type::NA && lists->length() > 0) {
    // pandas' split gave no list at all (a column of lists has no text to split): its one part
    // holds the missing values as they are.
    const auto& part = split->data_columns.front();
    return PartsTable(split, {part->Rename(ColumnName::Single(std::make_shared<velocane::I64Scalar>(0, true)))});
  }
  if (lists->type()->id() == arrow::Type::NA) {
    // pandas' own split of a column without texts: no list at all.
    ARROW_ASSIGN_OR_RAISE(lists, zuna::CastChunkedArray(lists, arrow::list(arrow::utf8())));
  }
  ARROW_ASSIGN_OR_RAISE(arrow::Datum lengths, zuna::CallFunction("list_value_length", {lists}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum longest, zuna::CallFunction("max", {lengths}));
  if (!longest.is_scalar()) return arrow::Status::Invalid("str_split: the longest list is not a scalar");
  const arrow::Scalar& scalar = *longest.scalar();
  int64_t count = 0;
  if (scalar.is_valid) {
    count = scalar.type->id() == arrow::Type::INT32 ? static_cast<const arrow::Int32Scalar&>(scalar).value
                                                    : static_cast<const arrow::Int64Scalar&>(scalar).value;
  } else if (lists->length() > 0) {
    count = 1;
  }
  ColumnVector columns;
  columns.reserve(count);
  for (int64_t i = 0; i < count; ++i) {
    std::shared_ptr<arrow::ChunkedArray> element;
    if (scalar.is_valid) {
      ARROW_ASSIGN_OR_RAISE(element, zuna::GetListElementByIndex(lists, i));
    } else {
      const auto& value_type = static_cast<const arrow::BaseListType&>(*lists->type()).value_type();
      ARROW_ASSIGN_OR_RAISE(element, zuna::MakeChunkedArrayOfNull(lists->length(), value_type));
    }
    columns.push_back(ChunkedArrayColumn::Make(
        ColumnName::Single(std::make_shared<velocane::I64Scalar>(i, true)), std::move(element)));
  }
  return PartsTable(split, std::move(columns));
}

// Arrow's split limit for pandas' n: none (-1) for n = 0 or negative, and for an n beyond the
// longest text's byte count, which no text can reach (Arrow reserves room for n pieces).
arrow::Result<int64_t> SplitLimit(const Table& table, int64_t n) {
  constexpr int64_t kAlwaysSmall = 1 << 16;
  if (n <= 0) return -1;
  if (n <= kAlwaysSmall) return n;
  int64_t longest = 0;
  for (const auto& column : table->data_columns) {
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    if (!zuna::check_is_string_like(values->type())) continue;
    if (values->type()->id() == arrow::Type::DICTIONARY) {
      ARROW_ASSIGN_OR_RAISE(values, zuna::CastChunkedArray(values, arrow::utf8()));
    }
    ARROW_ASSIGN_OR_RAISE(arrow::Datum lengths, zuna::CallFunction("binary_length", {values}));
    ARROW_ASSIGN_OR_RAISE(arrow::Datum max, zuna::CallFunction("max", {lengths}));
    ARROW_ASSIGN_OR_RAISE(auto wide, max.scalar()->CastTo(arrow::int64()));
    if (wide->is_valid) longest = std::max(longest, static_cast<const arrow::Int64Scalar&>(*wide).value);
  }
  return n > longest ? -1 : n;
}

// `fn` on every data column, the table rebuilt around the results.
template <typename Fn>
arrow::Result<Table> EachDataColumn(const Table& table, Fn&& fn) {
  ColumnVector columns;
  columns.reserve(table->data_columns.size());
  for (const auto& column : table->data_columns) {
    ARROW_ASSIGN_OR_RAISE(auto out, fn(column));
    columns.push_back(std::move(out));
  }
  return table->WithDataColumns(std::move(columns));
}

using PandasStrCall = std::function<py::object(const py::object& str)>;

// The column of `input` that result column `i` of `out` comes from (an expanded split's parts
// all come from the one column).
const Column& SourceOf(const ZunaTable& input, const ZunaTable& out, size_t i) {
  const auto& given = input.data_columns;
  return *given[given.size() == out.data_columns.size() ? i : 0];
}

// The results of a string method mark their missing values as pandas does: a missing text of
// an object column stays the object it was (None or NaN), a result missing where no text was
// (an element past the end) is NaN, and so is every missing result of a categorical (pandas
// maps its categories). Results that pandas made keep their own marks.
Table WithMissingOfSources(const Table& input, Table out) {
  if (input->data_columns.empty()) return out;
  ColumnVector columns;
  for (size_t i = 0; i < out->data_columns.size(); ++i) {
    const auto& column = out->data_columns[i];
    const Column& source = SourceOf(*input, *out, i);
    if (column->missing != MissingMarker::kOfType || source.IsNullableDtype()) {
      columns.push_back(column);
      continue;
    }
    const bool categorical = source.Type()->id() == arrow::Type::DICTIONARY;
    const MissingMarker marker = categorical || source.NullCount() == 0 ? MissingMarker::kNaN : source.missing;
    columns.push_back(MarkedMissing(column, marker));
  }
  return out->WithDataColumns(std::move(columns));
}

// Whether pandas answers a string method on `source` in nullable dtypes: its string dtype, and
// texts of pd.ArrowDtype, whose answers are pd.ArrowDtype of Arrow's result type (the storage
// flag follows from the source's).
bool AnswersNullable(const Column& source) {
  return (source.IsNullableDtype() && arrow::is_base_binary_like(source.Type()->id())) || HoldsArrowTexts(source);
}

// The results of a string method on pandas' string dtype keep to nullable dtypes: texts stay
// string, tests are boolean and lengths Int64 (NA where a text is missing); on texts of
// pd.ArrowDtype, texts stay texts of that dtype and tests and lengths are bool[pyarrow] and
// Arrow's integers. An expanded split takes its column's dtype for every part. The missing
// results of other columns are marked as pandas marks them (WithMissingOfSources).
arrow::Result<Table> AsNullableResults(const Table& input, Table out) {
  const auto& given = input->data_columns;
  if (given.empty() || std::none_of(given.begin(), given.end(), [](const std::shared_ptr<Column>& column) {
        return AnswersNullable(*column);
      })) {
    return WithMissingOfSources(input, std::move(out));
  }
  ColumnVector columns;
  for (size_t i = 0; i < out->data_columns.size(); ++i) {
    const auto& column = out->data_columns[i];
    const Column& source = SourceOf(*input, *out, i);
    if (!AnswersNullable(source)) {
      columns.push_back(column);
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    if (arrow::is_floating(values->type()->id())) {
      // an element taken where no text has one: missing texts
      ARROW_ASSIGN_OR_RAISE(values, zuna::MakeChunkedArrayOfNull(values->length(), source.Type()));
    }
    // (texts of pd.ArrowDtype answer texts of no nullable dtype: that dtype again)
    const bool nullable = source.IsNullableDtype() || !arrow::is_base_binary_like(values->type()->id());
    columns.push_back(ChunkedArrayColumn::Make(column->name, std::move(values), nullable));
  }
  return WithMissingOfSources(input, out->WithDataColumns(std::move(columns)));
}

// A table holding an object column of mixed values or bytes, or (where `lists` asks) a column
// of lists, takes pandas' own string method (`method` on each column's `.str`), which reads the
// type of every value (a value that is not a text gives NaN, bytes take the methods that read
// them or pandas' refusal, a list its own membership test); any other table takes `native`.
template <typename Native>
arrow::Result<Table> ByPandasWhereMixed(const Table& table, const PandasStrCall& method, Native&& native,
                                        bool lists = true) {
  ARROW_RETURN_NOT_OK(ArrowListsRefused(*table));
  const bool mixed = std::any_of(table->data_columns.begin(), table->data_columns.end(),
                                 [lists](const auto& column) { return AnsweredByPandas(*column, lists); });
  if (!mixed) {
    arrow::Result<Table> out = native(table);
    if (!out.ok()) return out.status();
    return AsNullableResults(table, *std::move(out));
  }
  return EachDataColumn(table, [&](const std::shared_ptr<Column>& column) {
    return internal::OnPandasSeries(column, [&](const py::object& series) { return method(series.attr("str")); });
  });
}

// pandas' `na` of a test as keyword arguments: none for -1 (pandas' default: a value that is
// no text gives NaN), False (0) or True.
py::dict PandasNA(int na) {
  py::dict arguments;
  if (na != -1) arguments["na"] = py::bool_(na != 0);
  return arguments;
}

struct StringMethod {
  const char* name;
  const char* function;
};

// The pandas methods without arguments that have an Arrow function.
constexpr StringMethod kStringMethods[] = {
    {"len", "utf8_length"},         {"isalnum", "utf8_is_alnum"},     {"isalpha", "utf8_is_alpha"},
    {"isdigit", "utf8_is_digit"},   {"isspace", "utf8_is_space"},     {"istitle", "utf8_is_title"},
    {"isupper", "utf8_is_upper"},   {"islower", "utf8_is_lower"},     {"isnumeric", "utf8_is_numeric"},
    {"isdecimal", "utf8_is_decimal"}, {"lower", "utf8_lower"},        {"upper", "utf8_upper"},
    {"capitalize", "utf8_capitalize"}, {"swapcase", "utf8_swapcase"}, {"title", "utf8_title"},
    {"casefold", "utf8_lower"},  // (Python's own casefold beyond ASCII)
};


// Whether pandas matches regular expressions and substrings on every data column by Arrow's
// functions (RE2, the pattern as given, its case folding): texts of Arrow's storage.
bool MatchedByArrowRules(const ZunaTable& table) {
  return !table.data_columns.empty() &&
         std::all_of(table.data_columns.begin(), table.data_columns.end(),
                     [](const auto& column) { return ByArrowRules(*column, "contains"); });
}

// Whether a replacement template refers to a group: a backslash before a digit, or \g<.
bool NamesAGroup(const std::string& replacement) {
  for (size_t i = 0; i + 1 < replacement.size(); ++i) {
    if (replacement[i] != '\\') continue;
    const char next = replacement[i + 1];
    if (std::isdigit(static_cast<unsigned char>(next)) || (next == 'g' && i + 2 < replacement.size() && replacement[i + 2] == '<')) {
      return true;
    }
  }
  return false;
}

arrow::Result<Table> StrUnaryMethod(Table table, const std::string& method) {
  const char* function = nullptr;
  for (const StringMethod& known : kStringMethods) {
    if (method == known.name) function = known.function;
  }
  if (function == nullptr) {
    ARROW_RETURN_NOT_OK(CheckTextAccessor(*table));
    return arrow::Status::Invalid("AttributeError: 'StringMethods' object has no attribute '", method, "'");
  }
  // Python's str answers, ASCII texts natively (Arrow maps one code point at a time with its
  // own classes, which differ beyond ASCII), texts of Arrow's storage by Arrow as pandas does.
  // List columns keep Arrow's refusal.
  if (method != "len" && std::none_of(table->data_columns.begin(), table->data_columns.end(),
                                      [](const auto& column) { return zuna::check_is_list_like(column->Type()); })) {
    return EachDataColumn(table, [&](const std::shared_ptr<Column>& column) -> arrow::Result<std::shared_ptr<Column>> {
      if (ByArrowRules(*column, method)) {
        ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
        ARROW_ASSIGN_OR_RAISE(arrow::Datum out, zuna::CallFunction(function, {values}));
        return ChunkedArrayColumn::Make(column->name, out.chunked_array());
      }
      ARROW_ASSIGN_OR_RAISE(auto texts, AsText(column, kNotText));
      ARROW_ASSIGN_OR_RAISE(auto out, internal::PythonStrMethod(*texts, method));
      return ChunkedArrayColumn::Make(column->name, std::move(out));
    });
  }
  // pandas maps nothing on a column of nothing but missing values: its lengths stay object (a
  // categorical maps its categories).
  std::vector<bool> nothing_to_map, nullable, beside_na, arrow_lengths;
  for (const auto& column : table->data_columns) {
    nullable.push_back(column->IsNullableDtype());
    // (texts of pd.ArrowDtype: Arrow's lengths, int32 or int64 by the offsets)
    arrow_lengths.push_back(HoldsArrowTexts(*column));
    beside_na.push_back(column->missing == MissingMarker::kNA && column->NullCount() > 0);
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    nothing_to_map.push_back(values->length() > 0 && values->null_count() == values->length() &&
                             values->type()->id() != arrow::Type::DICTIONARY && !column->IsNullableDtype() &&
                             !arrow_lengths.back());
  }
  ARROW_ASSIGN_OR_RAISE(table, CallFunctionForEachDataColumn(std::move(table), function, nullptr, true));
  if (method != "len") return table;
  ARROW_ASSIGN_OR_RAISE(auto int64, toArrowDataType("int64"));
  ColumnVector lengths;
  lengths.reserve(table->data_columns.size());
  for (size_t i = 0; i < table->data_columns.size(); ++i) {
    const auto& column = table->data_columns[i];
    if (nothing_to_map[i]) {
      ARROW_ASSIGN_OR_RAISE(auto missing, zuna::MakeChunkedArrayOfNull(table->num_rows, arrow::utf8()));
      lengths.push_back(ChunkedArrayColumn::Make(column->name, std::move(missing)));
      continue;
    }
    if (arrow_lengths[i]) {
      lengths.push_back(column);
      continue;
    }
    if (nullable[i]) {
      // a nullable text's length is Int64, missing where the text is
      ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
      ARROW_ASSIGN_OR_RAISE(values, zuna::CastChunkedArray(values, arrow::int64()));
      lengths.push_back(ChunkedArrayColumn::Make(column->name, std::move(values)));
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto cast, AsType(column, int64, /*safe=*/false, /*use_threads=*/true));
    if (beside_na[i]) {
      // pandas keeps the lengths of an object column as objects beside its NA
      ARROW_ASSIGN_OR_RAISE(auto values, cast->ToChunkedArray());
      cast = ChunkedArrayColumn::Make(cast->name, std::move(values), false, /*object_dtype=*/true);
    }
    lengths.push_back(std::move(cast));
  }
  return table->WithDataColumns(std::move(lengths));
}

arrow::Result<Table> CatCategories(const Table& table) {
  if (table->data_columns.empty()) return NoDataColumn("cat_categories");
  const auto& column = table->data_columns.front();
  if (column->Type()->id() != arrow::Type::DICTIONARY) {
    return arrow::Status::Invalid("AttributeError: Can only use .cat accessor with a 'category' dtype");
  }
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  std::shared_ptr<arrow::Array> categories;
  if (values->num_chunks() > 0) {
    ARROW_ASSIGN_OR_RAISE(auto unified, zuna::UnifyDictionaryChunkedArray(values, nullptr, true));
    categories = static_cast<const arrow::DictionaryArray&>(*unified->chunk(0)).dictionary();
  } else {
    ARROW_ASSIGN_OR_RAISE(
        categories,
        arrow::MakeEmptyArray(static_cast<const arrow::DictionaryType&>(*values->type()).value_type()));
  }
  // Categories of a nullable dtype or of pd.ArrowDtype stay in it (numbers and booleans of
  // pd.ArrowDtype are held as the nullable ones are).
  const bool arrow_categories = HoldsArrowCategories(*column);
  const auto& type = *categories->type();
  const bool nullable = column->HasNullableCategories() ||
                        (arrow_categories && HasNullableDtype(type) && !arrow::is_string(type.id()));
  auto out = ChunkedArrayColumn::Make(ColumnName::Single(velocane::Scalar::Null()),
                                      std::make_shared<arrow::ChunkedArray>(categories), nullable);
  out->pyarrow_storage = arrow_categories;
  return ZunaTable::Make({std::move(out)});
}

}  // namespace

TableResult str_endswith(const TableHandle& table, const std::string& pattern, vevo::Attribute<int> na) {
  return RunTableKernel("str_endswith", table, [&](const Table& t) {
    return ByPandasWhereMixed(
        t, [&](const py::object& str) { return str.attr("endswith")(pattern, **PandasNA(*na)); },
        [&](const Table& native) { return _str_with(native, "ends_with", pattern, *na); });
  });
}

TableResult str_contains(const TableHandle& table, const std::string& pattern, Flag ignore_case,
                         vevo::Attribute<int> na, Flag regex) {
  return RunTableKernel("str_contains", table, [&](const Table& t) {
    const auto pandas = [&](const py::object& str) {
      return str.attr("contains")(pattern, py::arg("case") = !*ignore_case, py::arg("regex") = *regex,
                                  **PandasNA(*na));
    };
    return ByPandasWhereMixed(t, pandas, [&](const Table& native) -> arrow::Result<Table> {
      internal::RegexPlan plan;
      if (*regex) {
        ARROW_ASSIGN_OR_RAISE(plan, PlanRegexOverTexts(*native, pattern));
      }
      if (plan.refused) return internal::RefuseRegex("str.contains");
      const bool arrow_rules = MatchedByArrowRules(*native);
      if (arrow_rules && *regex) ARROW_RETURN_NOT_OK(internal::CheckPythonRegex(pattern));
      if (arrow_rules) plan.re2 = pattern;
      // Python upper-cases both sides (text by text, ASCII natively); RE2's case folding agrees
      // with Python's on ASCII only.
      bool by_python = !arrow_rules && (plan.by_python || (*ignore_case && !*regex));
      if (*ignore_case && *regex && !by_python && !arrow_rules) {
        ARROW_ASSIGN_OR_RAISE(const bool ascii, AllTextAscii(*native));
        by_python = !ascii || !internal::IsAsciiBytes(pattern);
      }
      Table matched;
      if (by_python) {
        ARROW_ASSIGN_OR_RAISE(matched, EachDataColumn(native, [&](const std::shared_ptr<Column>& column)
                                                                  -> arrow::Result<std::shared_ptr<Column>> {
          ARROW_ASSIGN_OR_RAISE(auto texts, AsText(column, kNotText));
          ARROW_ASSIGN_OR_RAISE(auto out, internal::PythonContains(*texts, pattern, *ignore_case, *regex));
          return ChunkedArrayColumn::Make(column->name, std::move(out));
        }));
      } else {
        const arrow::compute::MatchSubstringOptions options(*regex ? plan.re2 : pattern, *ignore_case);
        ARROW_ASSIGN_OR_RAISE(matched, CallFunctionForEachDataColumn(
                                           native, *regex ? "match_substring_regex" : "match_substring", &options,
                                           true));
      }
      return FillNA(std::move(matched), *na);
    });
  });
}

TableResult str_concat(const TableHandle& table, const TableHandle& others, const std::string& separator) {
  return RunTableKernel("str_concat", table, [&](const Table& t) -> arrow::Result<Table> {
    ARROW_RETURN_NOT_OK(CheckTable(others));
    ARROW_ASSIGN_OR_RAISE(Table joined, StrConcat(t, *others.table, separator));
    // (pandas joins no missing text: the joined text is NaN, whatever was missing)
    ColumnVector columns;
    for (const auto& column : joined->data_columns) columns.push_back(MarkedMissing(column, MissingMarker::kNaN));
    return AsNullableResults(t, joined->WithDataColumns(std::move(columns)));
  });
}

TableResult str_pad(const TableHandle& table, int64_t width, const std::string& side,
                    const std::string& fillchar) {
  return RunTableKernel("str_pad", table, [&](const Table& t) -> arrow::Result<Table> {
    // (pandas checks the arguments of a column of Python objects itself, after its accessor)
    const bool objects = HoldsObjects(*t);
    if (!objects) ARROW_RETURN_NOT_OK(CheckTextAccessor(*t));
    if (!objects && !IsOneCodepoint(fillchar)) {
      return arrow::Status::Invalid("TypeError: fillchar must be a character, not str");
    }
    // Arrow reserves four bytes of each row's width beside the input; a width beyond this could
    // never be padded and would wrap that count.
    if (width > kSliceStopLimit / 2 / std::max<int64_t>(t->num_rows, 1)) {
      return arrow::Status::Invalid("OverflowError: str_pad: width too large: ", width);
    }
    // Every padded text takes `width` fill characters at most, beside its offset.
    ARROW_RETURN_NOT_OK(zuna::CheckAllocation(
        t->num_rows * static_cast<int64_t>(t->data_columns.size()),
        std::max<int64_t>(width, 0) * static_cast<int64_t>(fillchar.size()) + 4, "object"));
    // Python's str.center puts an odd fill character on the left when the width is odd; a
    // negative width pads nothing, as in Python.
    const arrow::compute::PadOptions options(std::max<int64_t>(width, 0), fillchar,
                                             /*lean_left_on_odd_padding=*/width % 2 == 0);
    return ByPandasWhereMixed(
        t,
        [&](const py::object& str) {
          return str.attr("pad")(width, py::arg("side") = side, py::arg("fillchar") = fillchar);
        },
        [&](const Table& native) -> arrow::Result<Table> {
          ARROW_ASSIGN_OR_RAISE(auto function, SidedFunction(side, "lpad", "rpad", "center"));
          return CallFunctionForEachDataColumn(native, function, &options, true);
        });
  });
}

TableResult str_replace(const TableHandle& table, const std::string& pattern, const std::string& replacement,
                        int64_t count, Flag regex) {
  return RunTableKernel("str_replace", table, [&](const Table& t) -> arrow::Result<Table> {
    // Arrow's loops stand still on a zero-width match, and RE2 reads some of Python's patterns
    // and templates otherwise: pandas answers those.
    ARROW_ASSIGN_OR_RAISE(const bool zero_width,
                          *regex ? internal::RegexMatchesEmpty(pattern) : pattern.empty());
    const bool mixed = HoldsObjects(*t);
    // pandas refuses a template naming a group for texts of pd.ArrowDtype, whose replace it
    // leaves to Arrow alone (string[pyarrow] falls back to Python's re).
    if (!mixed && NamesAGroup(replacement) &&
        std::any_of(t->data_columns.begin(), t->data_columns.end(),
                    [](const auto& column) { return HoldsArrowTexts(*column); })) {
      return arrow::Status::NotImplemented(
          "replace is not supported with a re.Pattern, callable repl, case=False, flags!=0, or when the "
          "replacement string contains named group references (\\g<...>, \\d+)");
    }
    internal::RegexPlan plan;
    std::string rewrite = replacement;
    // Texts of Arrow's storage: RE2 on the pattern as given, as pandas calls Arrow for them,
    // unless the replacement names a group (\1, \g<name>), which pandas gives Python's re.
    const bool arrow_rules = !mixed && MatchedByArrowRules(*t) && !(*regex && NamesAGroup(replacement));
    if (*regex) {
      ARROW_ASSIGN_OR_RAISE(plan, PlanRegexOverTexts(*t, pattern));
      if (plan.refused) return internal::RefuseRegex("str.replace");
      if (arrow_rules) {
        plan.re2 = pattern;
        plan.by_python = false;
      }
      if (!plan.by_python && !internal::RewriteForRe2(replacement, plan.groups, &rewrite)) plan.by_python = true;
    }
    // (For texts of its storage Arrow answers a zero-width match as pandas does, but never ends
    // on an empty substring replaced without a count: Python's str.replace answers that.)
    if ((zero_width && (arrow_rules ? !*regex && count < 0 : count != 0)) || mixed || plan.by_python) {
      ARROW_ASSIGN_OR_RAISE(Table replaced, EachDataColumn(t, [&](std::shared_ptr<Column> column) {
                              if (arrow_rules) {
                                column = column->Rename(column->name);
                                column->pyarrow_storage = false;
                              }
                              return internal::PandasStrReplace(column, pattern, replacement, count, *regex);
                            }));
      return AsNullableResults(t, std::move(replaced));
    }
    // pandas replaces by Python's re.sub, whose count 0 means "all" (Arrow's none, for texts of
    // its storage); a negative count is "all" in both re.sub and str.replace.
    const int64_t limit = count < 0 || (*regex && count == 0 && !arrow_rules) ? -1 : count;
    const arrow::compute::ReplaceSubstringOptions options(*regex ? plan.re2 : pattern, *regex ? rewrite : replacement,
                                                          limit);
    ARROW_ASSIGN_OR_RAISE(Table replaced, CallFunctionForEachDataColumn(
                                              t, *regex ? "replace_substring_regex" : "replace_substring", &options,
                                              true));
    return AsNullableResults(t, std::move(replaced));
  });
}

TableResult str_slice(const TableHandle& table, int64_t start, int64_t stop, int64_t step, Flag as_element) {
  KERNEL_LOG(4) << "str_slice" << " start=" << start << " stop=" << stop << " step=" << step
                << " as_element=" << (*as_element ? 1 : 0) << "\n";
  if (arrow::Status status = CheckTable(table); !status.ok()) return TranslateError(status);
  return TableOrError(ByPandasWhereMixed(
      table.table,
      [&](const py::object& str) {
        if (*as_element) return str.attr("get")(start);
        // a stop past every string means "to the end", which Python writes None
        const py::object end = stop > kSliceStopLimit ? py::object(py::none()) : py::object(py::int_(stop));
        return str.attr("slice")(start, end, step);
      },
      [&](const Table& native) { return StrSlice(native, start, stop, step, *as_element); }, /*lists=*/false),
      {table});
}

// The lists split from pandas' string dtype remember it (`.str[i]` of them tells NA from NaN).
arrow::Result<Table> ListsOfStringDtype(const Table& input, const Table& split) {
  ColumnVector columns;
  for (size_t i = 0; i < split->data_columns.size(); ++i) {
    const auto& column = split->data_columns[i];
    if (!input->data_columns.at(i)->IsNullableDtype()) {
      columns.push_back(column);
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(auto lists, column->ToChunkedArray());
    columns.push_back(WithMissingMarker(ChunkedArrayColumn::Make(column->name, std::move(lists), /*nullable_dtype=*/true),
                                        MissingMarker::kNA));
  }
  return WithMissingOfSources(input, split->WithDataColumns(std::move(columns)));
}

// An expanded split's parts as pandas builds them from the lists of each row's parts: a row that
// a part lies past the end of holds None there, a missing row its column's own missing value
// (NaN for a categorical). pandas infers the dtype of a categorical's rsplit (not its split), so
// that the one part of a categorical without texts is float64.
arrow::Result<Table> ExpandedParts(const Table& input, const Table& split, bool reverse) {
  ARROW_ASSIGN_OR_RAISE(Table parts, ExpandLists(split));
  if (input->data_columns.empty() || split->data_columns.empty()) return AsNullableResults(input, std::move(parts));
  ARROW_ASSIGN_OR_RAISE(auto lists, split->data_columns.front()->ToChunkedArray());
  const int64_t missing_rows = lists->null_count();
  const bool categorical = input->data_columns.front()->Type()->id() == arrow::Type::DICTIONARY;
  ColumnVector columns;
  for (const auto& part : parts->data_columns) {
    if (reverse && categorical && missing_rows == part->Length() && part->Length() > 0) {
      ARROW_ASSIGN_OR_RAISE(auto missing, zuna::MakeChunkedArrayOfNull(part->Length(), arrow::float64()));
      columns.push_back(ChunkedArrayColumn::Make(part->name, std::move(missing)));
    } else {
      columns.push_back(part->NullCount() > missing_rows ? MarkedMissing(part, MissingMarker::kNone) : part);
    }
  }
  return AsNullableResults(input, parts->WithDataColumns(std::move(columns)));
}

// pandas splits texts of pd.ArrowDtype by Arrow's split_pattern (split_pattern_regex, the
// pattern as it is), no limit for n of -1 or 0: lists of pd.ArrowDtype (list<item: string>), or
// their parts expanded.
arrow::Result<Table> ArrowTextsSplit(const Table& t, const std::string& pattern, int64_t limit, bool expand,
                                     bool regex, bool reverse) {
  const arrow::compute::SplitPatternOptions options(pattern, limit == 0 ? -1 : limit, reverse);
  ARROW_ASSIGN_OR_RAISE(Table split, CallFunctionForEachDataColumn(t, regex ? "split_pattern_regex" : "split_pattern",
                                                                   &options, true));
  if (expand) return ExpandedParts(t, split, reverse);
  return WithFlaggedColumns(split, &Column::pyarrow_storage, [](const Column&) { return true; });
}

TableResult str_split(const TableHandle& table, const std::string& separator, int64_t limit, Flag expand,
                      Flag regex, Flag reverse) {
  return RunTableKernel("str_split", table, [&](const Table& t) -> arrow::Result<Table> {
    std::string pattern = separator;
    if (pattern.empty() && !*regex && !HoldsObjects(*t)) {
      ARROW_RETURN_NOT_OK(CheckTextAccessor(*t));
      // (pandas splits texts of pd.ArrowDtype by Arrow, which refuses the separator on any row)
      if (t->num_rows > 0 && std::any_of(t->data_columns.begin(), t->data_columns.end(),
                                         [](const auto& column) { return HoldsArrowTexts(*column); })) {
        return arrow::Status::Invalid("ValueError: Empty separator");
      }
      ARROW_ASSIGN_OR_RAISE(const bool meets, MeetsSomeValue(*t));
      if (meets) return arrow::Status::Invalid("ValueError: empty separator");
      pattern = " ";  // (nothing to split: every separator gives the same)
    }
    // Arrow's regex split never ends on a zero-width match, and Python's re.split splits
    // nothing for a count below -1: pandas answers those.
    // Python's re.split also keeps what the pattern's groups capture.
    internal::RegexPlan plan;
    if (*regex) {
      ARROW_ASSIGN_OR_RAISE(plan, PlanRegexOverTexts(*t, pattern));
      if (plan.refused) return internal::RefuseRegex("str.split");
    }
    if (!HoldsObjects(*t) && !t->data_columns.empty() && !plan.by_python &&
        std::all_of(t->data_columns.begin(), t->data_columns.end(),
                    [](const auto& column) { return HoldsArrowTexts(*column); })) {
      return ArrowTextsSplit(t, pattern, limit, *expand, *regex && !*reverse, *reverse);
    }
    bool by_pandas = *regex && !*reverse && (limit < -1 || plan.by_python || plan.groups > 0);
    if (*regex && !*reverse && !by_pandas) {
      ARROW_ASSIGN_OR_RAISE(by_pandas, internal::RegexMatchesEmpty(pattern));
    }
    if (by_pandas) {
      ARROW_ASSIGN_OR_RAISE(Table split, EachDataColumn(t, [&](const std::shared_ptr<Column>& column) {
                              return internal::PandasStrSplit(column, pattern, limit);
                            }));
      if (!*expand) return ListsOfStringDtype(t, split);
      return ExpandedParts(t, split, *reverse);
    }
    const auto pandas = [&](const py::object& str) {
      return *reverse ? str.attr("rsplit")(pattern, py::arg("n") = limit)
                      : str.attr("split")(pattern, py::arg("n") = limit, py::arg("regex") = *regex);
    };
    if (HoldsObjects(*t)) {
      ARROW_ASSIGN_OR_RAISE(Table split, ByPandasWhereMixed(t, pandas, [](const Table& native) { return native; }));
      if (!*expand) return split;
      return ExpandLists(split);
    }
    // pandas reads n = 0 (or any negative n) as "no limit".
    ARROW_ASSIGN_OR_RAISE(const int64_t splits, SplitLimit(t, limit));
    const arrow::compute::SplitPatternOptions options(*regex ? plan.re2 : pattern, splits, *reverse);
    ARROW_ASSIGN_OR_RAISE(
        Table split, CallFunctionForEachDataColumn(t, *regex ? "split_pattern_regex" : "split_pattern",
                                                   &options, true));
    if (!*expand) return ListsOfStringDtype(t, split);
    return ExpandedParts(t, split, *reverse);
  });
}

TableResult str_startswith(const TableHandle& table, const std::string& pattern, vevo::Attribute<int> na) {
  return RunTableKernel("str_startswith", table, [&](const Table& t) {
    return ByPandasWhereMixed(
        t, [&](const py::object& str) { return str.attr("startswith")(pattern, **PandasNA(*na)); },
        [&](const Table& native) { return _str_with(native, "starts_with", pattern, *na); });
  });
}

TableResult str_trim(const TableHandle& table, const std::string& characters, const std::string& side) {
  return RunTableKernel("str_trim", table, [&](const Table& t) -> arrow::Result<Table> {
    const arrow::compute::TrimOptions options(characters);
    ARROW_ASSIGN_OR_RAISE(auto function, SidedFunction(side, "ltrim", "rtrim", "trim"));
    return ByPandasWhereMixed(
        t, [&](const py::object& str) { return str.attr(StripMethod(side))(characters); },
        [&](const Table& native) { return CallFunctionForEachDataColumn(native, function, &options, true); });
  });
}

TableResult str_trim_wsp(const TableHandle& table, const std::string& side) {
  return RunTableKernel("str_trim_wsp", table, [&](const Table& t) -> arrow::Result<Table> {
    ARROW_ASSIGN_OR_RAISE(auto function,
                          SidedFunction(side, "ltrim_whitespace", "rtrim_whitespace", "trim_whitespace"));
    return ByPandasWhereMixed(
        t, [&](const py::object& str) { return str.attr(StripMethod(side))(); },
        [&](const Table& native) { return CallFunctionForEachDataColumn(native, function, nullptr, true); });
  });
}

TableResult str_unary_method(const TableHandle& table, const std::string& method) {
  KERNEL_LOG(4) << "str_" << internal::EscapeBytes(method) << "\n";
  if (arrow::Status status = CheckTable(table); !status.ok()) return TranslateError(status);
  return TableOrError(ByPandasWhereMixed(
      table.table, [&](const py::object& str) { return str.attr(method.c_str())(); },
      [&](const Table& native) { return StrUnaryMethod(native, method); }, /*lists=*/method != "len"),
      {table});
}

TableResult cat_categories(const TableHandle& table) {
  return RunTableKernel("cat_categories", table, [](const Table& t) { return CatCategories(t); });
}

}  // namespace zunabe::kernels
