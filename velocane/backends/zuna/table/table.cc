/*
 * Builds column tables, derives new ones from them and answers questions about their contents and
 * index. The factories and nearly every derivation end in the five-argument `Make`, which settles
 * the row count, the default index and the multi-level flag, so those rules hold in one place.
 * Derived tables share column pointers with their source, so a column is copied before its flag is
 * changed. Methods that take outside arrays or columns check lengths first and return Invalid,
 * while `Make` itself only asserts. Metadata is built from the finished table, with column facts
 * added in data-column order.
 */
#include "velocane/backends/zuna/table/table.h"

#include <cassert>
#include <iomanip>
#include <sstream>
#include <utility>
#include <variant>

#include <arrow/api.h>

namespace zunabe {
namespace {

using Columns = ZunaTable::Columns;

// The default index of `num_rows` rows.
std::shared_ptr<Column> DefaultIndex(int64_t num_rows) {
  // `Range` holds start, stop and step, so three rows give (0, 3, 1) and an empty table gives (0,
  // 0, 1).
  return RangeColumn::Make(Range{0, num_rows, 1});
}

// `type` matters only when `range_index` is false; the range form ignores it.
arrow::Result<std::shared_ptr<Column>> makeIndexForEmptyTable(
    bool range_index, const std::shared_ptr<arrow::DataType>& type) {
  if (range_index) return DefaultIndex(0);
  ARROW_ASSIGN_OR_RAISE(auto column, ChunkedArrayColumn::MakeEmpty(NullScalarName(), type));
  return column;
}

arrow::Status ShapeMismatch() {
  return arrow::Status::Invalid("column count/length does not match the table");
}

// Whether all arrays (or columns) have one length.
template <typename Items, typename LengthOf>
bool SameLength(const Items& items, LengthOf length_of) {
  // An empty list counts as one length: the loop body, and with it `front()`, is never reached.
  for (const auto& item : items) {
    if (length_of(item) != length_of(items.front())) return false;
  }
  return true;
}

// Used only inside `assert`, so a build with NDEBUG has no caller; the attribute keeps that build
// free of an unused-function warning.
[[maybe_unused]] bool AllColumnsHaveLength(const Columns& columns, int64_t length) {
  for (const auto& column : columns) {
    if (column == nullptr || column->Length() != length) return false;
  }
  return true;
}

// `setw` applies to the next output only, so it is set again for each cell. Eight is a minimum
// width: longer texts are written whole and push the rest of the row to the right.
void WriteCell(std::ostream& os, const std::string& text) { os << std::setw(8) << text; }

arrow::Result<std::string> timeUnitToStr(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND:
      return "s";
    case arrow::TimeUnit::MILLI:
      return "ms";
    case arrow::TimeUnit::MICRO:
      return "us";
    case arrow::TimeUnit::NANO:
      return "ns";
  }
  return arrow::Status::Invalid("Unknown arrow::TimeUnit::type: ", static_cast<int>(unit));
}

// Gathers what the metadata says about one column's values. Counting nulls goes through
// `ToChunkedArray`, so a range column is materialised here and a failure to do so is returned.
// Unit, timezone and the ordered flag are set only for the types that have them and otherwise keep
// their defaults.
arrow::Result<velocane::AdditionalColumnMetadata> DtypeFacts(const Column& column) {
  velocane::AdditionalColumnMetadata facts;
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  facts.null_count = values->null_count();
  const std::shared_ptr<arrow::DataType> type = column.Type();
  switch (type->id()) {
    case arrow::Type::TIMESTAMP: {
      const auto& timestamp = static_cast<const arrow::TimestampType&>(*type);
      // `name()` gives the bare "timestamp"; the unit and timezone travel in their own fields. A
      // duration's text below carries its unit as well, as in "duration[ns]".
      facts.dtype = type->name();
      ARROW_ASSIGN_OR_RAISE(facts.unit, timeUnitToStr(timestamp.unit()));
      facts.timezone = timestamp.timezone();
      break;
    }
    case arrow::Type::DURATION: {
      facts.dtype = type->ToString(/*show_metadata=*/false);
      ARROW_ASSIGN_OR_RAISE(facts.unit,
                            timeUnitToStr(static_cast<const arrow::DurationType&>(*type).unit()));
      break;
    }
    case arrow::Type::DICTIONARY:
      facts.dtype = type->ToString(/*show_metadata=*/false);
      facts.is_ordered_categorical_column = static_cast<const arrow::DictionaryType&>(*type).ordered();
      break;
    default:
      facts.dtype = type->name();
  }
  return facts;
}

}  // namespace

ZunaTable::ZunaTable(Columns data_columns, Columns index_columns,
                     std::shared_ptr<velocane::ColumnName> column_index_names, int64_t num_rows,
                     bool is_multi_level_row_index)
    : data_columns(std::move(data_columns)),
      index_columns(std::move(index_columns)),
      column_index_names(std::move(column_index_names)),
      is_multi_level_row_index(is_multi_level_row_index),
      num_rows(num_rows) {}

std::shared_ptr<ZunaTable> ZunaTable::Make(
    Columns data_columns, Columns index_columns,
    const std::shared_ptr<velocane::ColumnName>& column_index_names,
    bool is_multi_level_row_index, int64_t num_rows) {
  // The index is asked before the data, so a table with index columns but no data columns still
  // gets its true row count.
  if (num_rows < 0) {
    if (!index_columns.empty()) {
      num_rows = index_columns.front()->Length();
    } else if (!data_columns.empty()) {
      num_rows = data_columns.front()->Length();
    } else {
      num_rows = 0;
    }
  }
  // This must follow the row count, which the default index needs. A single given index column
  // leaves the flag as the caller passed it, so a multi-level row index of one level survives; two
  // or more columns force it to true.
  if (index_columns.empty()) {
    index_columns.push_back(DefaultIndex(num_rows));
  } else if (index_columns.size() >= 2) {
    is_multi_level_row_index = true;
  }
  // The callers guarantee the shape; a mismatch is a fault in the caller.
  assert(AllColumnsHaveLength(data_columns, num_rows));
  // Compiled out under NDEBUG, where a table with uneven columns would be built without complaint.
  assert(AllColumnsHaveLength(index_columns, num_rows));
  return std::make_shared<ZunaTable>(std::move(data_columns), std::move(index_columns),
                                     column_index_names, num_rows, is_multi_level_row_index);
}

std::shared_ptr<ZunaTable> ZunaTable::Make(
    Columns data_columns, const std::shared_ptr<velocane::ColumnName>& column_index_names,
    bool is_multi_level_row_index, int64_t num_rows) {
  return Make(std::move(data_columns), {}, column_index_names, is_multi_level_row_index,
              num_rows);
}

std::shared_ptr<ZunaTable> ZunaTable::Make(Columns data_columns) {
  std::shared_ptr<velocane::ColumnName> names;
  if (data_columns.empty()) {
    names = velocane::ColumnName::MakeDefaultColumnNames(1, false);
  } else {
    // Reads the first column's name before `data_columns` is moved into `Make`. The second
    // argument keeps a multi-level name multi-level even when it has one level.
    const auto& first = *data_columns.front()->name;
    names = velocane::ColumnName::MakeDefaultColumnNames(first.LevelCount(),
                                                         !first.IsSingleLevel());
  }
  return Make(std::move(data_columns), names, false, -1);
}

arrow::Result<std::shared_ptr<ZunaTable>> ZunaTable::MakeEmpty(bool range_index,
                                                               int num_levels) {
  if (num_levels < 0) {
    return arrow::Status::Invalid("negative number of column-index levels: ", num_levels);
  }
  ARROW_ASSIGN_OR_RAISE(auto index, makeIndexForEmptyTable(range_index, arrow::null()));
  return Make({}, {std::move(index)}, velocane::ColumnName::MakeDefaultColumnNames(num_levels, false),
              false, -1);
}

arrow::Result<std::shared_ptr<ZunaTable>> ZunaTable::MakeEmpty(
    const std::shared_ptr<arrow::DataType>& type, bool range_index,
    const std::shared_ptr<arrow::DataType>& index_type,
    std::shared_ptr<velocane::ColumnName> name) {
  // The null name is replaced first because the level count is read from it, and that count is
  // taken before `name` is moved into the data column.
  if (name == nullptr) name = NullScalarName();
  const int levels = name->LevelCount();
  ARROW_ASSIGN_OR_RAISE(auto data, ChunkedArrayColumn::MakeEmpty(std::move(name), type));
  ARROW_ASSIGN_OR_RAISE(auto index, makeIndexForEmptyTable(range_index, index_type));
  return Make({std::move(data)}, {std::move(index)},
              velocane::ColumnName::MakeDefaultColumnNames(levels, false), false, -1);
}

std::shared_ptr<ZunaTable> ZunaTable::DropIndexColumns() const {
  // The row count is passed on rather than derived, and both it and the index use this table's
  // `num_rows`, so a table without data columns keeps its rows.
  return Make(data_columns, {DefaultIndex(num_rows)}, column_index_names, false, num_rows);
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>>
ZunaTable::AllColumnsAsChunkedArray() const {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> arrays;
  arrays.reserve(data_columns.size() + index_columns.size());
  for (const Columns* columns : {&data_columns, &index_columns}) {
    for (const auto& column : *columns) {
      ARROW_ASSIGN_OR_RAISE(auto array, column->ToChunkedArray());
      arrays.push_back(std::move(array));
    }
  }
  return arrays;
}

arrow::Result<std::shared_ptr<ZunaTable>> ZunaTable::WithChunkedArrays(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& arrays) const {
  const size_t n = data_columns.size();
  if (arrays.size() != n + index_columns.size()) return ShapeMismatch();
  // Nulls are ruled out before the lengths are compared, since the comparison dereferences each
  // array.
  for (const auto& array : arrays) {
    if (array == nullptr) return ShapeMismatch();
  }
  if (!SameLength(arrays, [](const auto& a) { return a->length(); })) return ShapeMismatch();
  Columns data, index;
  for (size_t i = 0; i < arrays.size(); ++i) {
    // The first `n` arrays belong to the data columns and the rest to the index. With two data
    // columns, array 2 pairs with `index_columns[0]`.
    const auto& named = i < n ? data_columns[i] : index_columns[i - n];
    (i < n ? data : index).push_back(WithValuesOf(*named, arrays[i]));
  }
  // -1 lets `Make` take the row count from the new arrays, so the result may have more or fewer
  // rows than this table.
  return Make(std::move(data), std::move(index), column_index_names, is_multi_level_row_index, -1);
}

arrow::Result<std::shared_ptr<ZunaTable>> ZunaTable::WithAllColumns(const Columns& columns) const {
  const size_t n = data_columns.size();
  // Only a shortage is an error: the number of index columns may differ from this table's. Exactly
  // `n` columns leave the index empty, and `Make` then adds a default index as long as the first
  // data column.
  if (columns.size() < n) return ShapeMismatch();
  for (const auto& column : columns) {
    if (column == nullptr) return ShapeMismatch();
  }
  if (!SameLength(columns, [](const auto& c) { return c->Length(); })) return ShapeMismatch();
  Columns data(columns.begin(), columns.begin() + static_cast<std::ptrdiff_t>(n));
  Columns index(columns.begin() + static_cast<std::ptrdiff_t>(n), columns.end());
  return Make(std::move(data), std::move(index), column_index_names, is_multi_level_row_index, -1);
}

// The index is kept, so the new columns must have this table's row count; only the assertion in
// `Make` checks it. An empty list is allowed and keeps the rows.
std::shared_ptr<ZunaTable> ZunaTable::WithDataColumns(Columns columns) const {
  return Make(std::move(columns), index_columns, column_index_names, is_multi_level_row_index,
              num_rows);
}

std::string ZunaTable::ToString(int64_t max_rows) const {
  Columns sequence = index_columns;
  sequence.insert(sequence.end(), data_columns.begin(), data_columns.end());

  std::ostringstream os;
  for (size_t i = 0; i < index_columns.size(); ++i) WriteCell(os, "(index)");
  for (size_t i = 0; i < data_columns.size(); ++i) WriteCell(os, "(data)");
  os << "\n";

  // The depth comes from the last column, a data column when there is one. Names with fewer levels
  // are skipped below, so the level is never read past their end.
  const int levels = sequence.empty() ? 0 : sequence.back()->name->LevelCount();
  for (int level = 0; level < levels; ++level) {
    for (const auto& column : sequence) {
      const auto& name = column->name->levels().values;
      if (static_cast<int>(name.size()) <= level) continue;
      const auto* scalar = std::get_if<0>(&name[level]);
      WriteCell(os, scalar != nullptr ? (*scalar)->ToString() : "");
    }
  }
  os << "\n";

  for (const auto& column : sequence) WriteCell(os, column->Type()->ToString());
  os << "\n";

  // A negative limit or one above the row count means all rows: with 5 rows, both -1 and 9 give 5.
  const int64_t n = max_rows < 0 || max_rows > num_rows ? num_rows : max_rows;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> values;
  bool materialised = true;
  for (const auto& column : sequence) {
    auto array = column->ToChunkedArray();
    // One column that cannot be materialised leaves out all the row values, but the names, types
    // and column-index names are still written, so the dump itself never fails.
    if (!array.ok()) {
      materialised = false;
      break;
    }
    values.push_back(*std::move(array));
  }
  if (materialised) {
    for (int64_t row = 0; row < n; ++row) {
      for (const auto& array : values) {
        if (row >= array->length()) continue;
        auto scalar = array->GetScalar(row);
        if (scalar.ok()) WriteCell(os, (*scalar)->ToString());
      }
      if (row + 1 < num_rows) os << "\n";
    }
  }
  os << "\n";
  os << "columnIndexNames\n" << column_index_names->ToString() << "\n";
  return os.str();
}

// Describes columns by name only and keeps their order, which `MakeMetadataWithColumnFacts` relies
// on when it attaches one fact entry per data column.
std::shared_ptr<velocane::Metadata> MakeMetadata(const std::shared_ptr<ZunaTable>& table) {
  auto describe = [](const Columns& columns) {
    velocane::Metadata::Columns out;
    out.reserve(columns.size());
    for (const auto& column : columns) {
      out.push_back(std::make_shared<velocane::ColumnMetadata>(column->name));
    }
    return out;
  };
  return std::make_shared<velocane::Metadata>(describe(table->data_columns),
                                              describe(table->index_columns),
                                              table->column_index_names,
                                              table->is_multi_level_row_index);
}

arrow::Result<std::shared_ptr<velocane::Metadata>> MakeMetadataWithColumnFacts(
    const std::shared_ptr<ZunaTable>& table) {
  std::vector<velocane::AdditionalColumnMetadata> facts;
  facts.reserve(table->data_columns.size());
  for (const auto& column : table->data_columns) {
    ARROW_ASSIGN_OR_RAISE(velocane::AdditionalColumnMetadata column_facts, DtypeFacts(*column));
    facts.push_back(std::move(column_facts));
  }
  return MakeMetadata(table)->WithAdditionalColumnMetadataVector(facts);
}

// Looks at how the index is stored, not at its values: a materialised column holding 0, 1, 2 gives
// false.
arrow::Result<bool> HasDefaultIndex(const std::shared_ptr<ZunaTable>& table) {
  if (table->index_columns.size() != 1) return false;
  const auto* range = dynamic_cast<const RangeColumn*>(table->index_columns.front().get());
  return range != nullptr && range->range.start == 0 && range->range.stop == table->num_rows &&
         range->range.step == 1;
}

arrow::Result<bool> CheckIndexByPosition(const std::vector<std::shared_ptr<ZunaTable>>& tables) {
  for (size_t i = 1; i < tables.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(bool equal, EqualColumnVectors(tables.front()->index_columns,
                                                         tables[i]->index_columns));
    if (!equal) return false;
  }
  return true;
}

// Equal ranges are settled without materialising them. Ranges that differ still go on to the value
// comparison, since (0, 1, 1) and (0, 2, 2) both hold just 0.
arrow::Result<bool> CheckSingleIndexColumn(const std::shared_ptr<ZunaTable>& a,
                                           const std::shared_ptr<ZunaTable>& b) {
  if (a->index_columns.size() != 1 || b->index_columns.size() != 1) return false;
  const auto* ra = dynamic_cast<const RangeColumn*>(a->index_columns.front().get());
  const auto* rb = dynamic_cast<const RangeColumn*>(b->index_columns.front().get());
  if (ra != nullptr && rb != nullptr && ra->range.start == rb->range.start &&
      ra->range.stop == rb->range.stop && ra->range.step == rb->range.step) {
    return true;
  }
  ARROW_ASSIGN_OR_RAISE(auto va, a->index_columns.front()->ToChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto vb, b->index_columns.front()->ToChunkedArray());
  // `Equals` ignores how the values are split into chunks but requires the same type, so int32 and
  // int64 indexes with equal numbers differ.
  return va->Equals(*vb);
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> SelectChunkedArrayVector(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& arrays,
    const std::vector<int>& positions) {
  std::vector<std::shared_ptr<arrow::ChunkedArray>> selected;
  selected.reserve(positions.size());
  // Positions may repeat: {2, 0, 2} returns the third array twice, sharing its data.
  for (int position : positions) {
    if (position < 0 || static_cast<size_t>(position) >= arrays.size()) {
      return arrow::Status::Invalid("Invalid column index ", position, " to select columns.");
    }
    selected.push_back(arrays[static_cast<size_t>(position)]);
  }
  return selected;
}

// `changed` is shared by the data and index passes, so one flagged column in either yields a new
// table.
std::shared_ptr<ZunaTable> WithFlaggedColumns(const std::shared_ptr<ZunaTable>& table, bool Column::*flag,
                                              const std::function<bool(const Column&)>& picks, bool value) {
  bool changed = false;
  auto flagged = [&](const ZunaTable::Columns& columns) {
    ZunaTable::Columns out = columns;
    for (auto& column : out) {
      if ((*column).*flag == value || !picks(*column)) continue;
      // Renaming a column to its own name serves as the copy. It must come before the flag is
      // written, because `out` still points at the columns other tables share.
      column = column->Rename(column->name);
      (*column).*flag = value;
      changed = true;
    }
    return out;
  };
  ZunaTable::Columns data = flagged(table->data_columns);
  ZunaTable::Columns index = flagged(table->index_columns);
  if (!changed) return table;
  return std::make_shared<ZunaTable>(std::move(data), std::move(index), table->column_index_names,
                                     table->num_rows, table->is_multi_level_row_index);
}

// Follows indirections until a concrete value, giving null as soon as one is not ready. The error
// and type checks must come before `Payload`, which reads the value as a `TableHandle`. The
// returned pointer shares ownership of the table.
std::shared_ptr<ZunaTable> TableOfValue(runa::AsyncValue* value) {
  while (value != nullptr && value->IsIndirect()) {
    value = value->IsReady() ? static_cast<runa::IndirectAsyncValue*>(value)->target() : nullptr;
  }
  if (value == nullptr || !value->IsReady() || value->HasError()) return nullptr;
  if (value->type_id() != runa::internal::ConcreteAsyncValue<TableHandle>::TypeId()) return nullptr;
  return value->Payload<TableHandle>().table;
}

}  // namespace zunabe
