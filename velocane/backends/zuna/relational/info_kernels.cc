// What a table tells about itself: its metadata with per-column dtype facts, its shape and the
// memory its columns hold.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <arrow/type.h>

#include "velocane/backends/zuna/table/column_name_utils.h"
#include "velocane/backends/zuna/relational/table_kernels.h"
#include "zuna/src/zuna/column/constructors.h"

namespace zunabe::kernels {
namespace {

using velocane::ColumnName;
using velocane::Scalar;

// The bytes CPython gives an int object of this value (30-bit digits, at least one).
int64_t PythonIntSize(int64_t value) {
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  const int64_t digits = (std::bit_width(magnitude) + 29) / 30;
  return 24 + 4 * (digits < 1 ? 1 : digits);
}

// The bytes pandas reports for the column: a range index is a range object and its three
// ints; fixed-width values count their width per row (a boolean one byte), whatever their
// nulls; other columns count what their buffers hold.
arrow::Result<int64_t> PandasMemoryUsage(const Column& column, bool deep) {
  if (const auto* range = dynamic_cast<const RangeColumn*>(&column)) {
    return 48 + PythonIntSize(range->range.start) + PythonIntSize(range->range.stop) +
           PythonIntSize(range->range.step);
  }
  const std::shared_ptr<arrow::DataType> type = column.Type();
  if (arrow::is_fixed_width(type->id()) && type->id() != arrow::Type::DICTIONARY) {
    const int64_t width = std::max(1, type->bit_width() / 8);
    int64_t bytes;
    if (__builtin_mul_overflow(column.Length(), width, &bytes)) {
      return arrow::Status::Invalid("memory usage overflows int64");
    }
    return bytes;
  }
  return column.MemoryUsage(deep);
}

arrow::Result<int64_t> SumMemoryUsage(const ZunaTable::Columns& columns, bool deep) {
  int64_t total = 0;
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(int64_t bytes, PandasMemoryUsage(*column, deep));
    if (__builtin_add_overflow(total, bytes, &total)) {
      return arrow::Status::Invalid("memory usage overflows int64");
    }
  }
  return total;
}

// The label text of a column: None, a string as it is, else the label's own text.
std::string ColumnNameToString(const std::shared_ptr<ColumnName>& name) {
  if (name->IsSingleLevel() && name->LevelCount() == 1) {
    if (const auto* scalar = std::get_if<0>(&name->levels().values.front())) {
      if (!(*scalar)->is_valid) return "None";
      if ((*scalar)->type() == Scalar::Type::String) return name->GetSingleLevelStringUnsafe();
    }
  }
  return name->ToString();
}

std::string LabelText(const std::shared_ptr<ColumnName>& name) {
  if (name->LevelCount() == 1) return ColumnNameToString(name);
  std::string text = "(";
  for (int i = 0; i < name->LevelCount(); ++i) {
    if (i > 0) text += ", ";
    text += ColumnNameToString(std::make_shared<ColumnName>(
        velocane::VectorOrScalarOf<ColumnName::Level>(name->levels().values[i])));
  }
  return text + ")";
}

arrow::Result<std::shared_ptr<ZunaTable>> TableMemoryUsage(const std::shared_ptr<ZunaTable>& table,
                                                           bool deep, bool include_index) {
  std::vector<int64_t> counts;
  std::vector<std::string> labels;
  // A failure here only switches to text labels.
  arrow::Result<std::shared_ptr<ZunaTable>> label_table = MakeColumnIndexTable(table);
  if (include_index) {
    ARROW_ASSIGN_OR_RAISE(int64_t bytes, SumMemoryUsage(table->index_columns, deep));
    counts.push_back(bytes);
    labels.push_back("Index");
  }
  for (const auto& column : table->data_columns) {
    ARROW_ASSIGN_OR_RAISE(int64_t bytes, PandasMemoryUsage(*column, deep));
    counts.push_back(bytes);
    labels.push_back(LabelText(column->name));
  }
  ZunaTable::Columns index;
  if (!include_index && label_table.ok()) {
    index = (*label_table)->index_columns;
  } else {
    ARROW_ASSIGN_OR_RAISE(auto label_array, zuna::MakeChunkedArray(labels));
    index.push_back(ChunkedArrayColumn::Make(NullScalarName(), std::move(label_array)));
  }
  ARROW_ASSIGN_OR_RAISE(auto count_array, zuna::MakeChunkedArray(counts));
  const bool multi_level = index.size() > 1;
  return ZunaTable::Make({ChunkedArrayColumn::Make(NullScalarName(), std::move(count_array))},
                         std::move(index), NullScalarName(), multi_level, -1);
}

}  // namespace

llvm::Expected<std::tuple<std::shared_ptr<velocane::Metadata>, runa::Chain>> get_metadata(
    const TableHandle& table) {
  KERNEL_LOG(4) << "get_metadata" << "\n";
  if (arrow::Status status = CheckTable(table); !status.ok()) return TranslateError(status);
  arrow::Result<std::shared_ptr<velocane::Metadata>> metadata =
      MakeMetadataWithColumnFacts(table.table);
  if (!metadata.ok()) return TranslateError(metadata.status());
  return std::make_tuple(*std::move(metadata), runa::Chain());
}

llvm::Expected<std::tuple<velocane::Shape, runa::Chain>> get_shape(const TableHandle& table) {
  KERNEL_LOG(4) << "get_shape" << "\n";
  if (arrow::Status status = CheckTable(table); !status.ok()) return TranslateError(status);
  velocane::Shape shape;
  shape.x = static_cast<int64_t>(table.table->data_columns.size());
  shape.y = table.table->num_rows;
  return std::make_tuple(shape, runa::Chain());
}

llvm::Expected<std::shared_ptr<Scalar>> get_column_memory_usage(const TableHandle& table,
                                                                Flag deep, Flag include_index) {
  KERNEL_LOG(4) << "get_column_memory_usage" << "\n";
  auto usage = [&]() -> arrow::Result<int64_t> {
    ARROW_RETURN_NOT_OK(CheckTable(table));
    const ZunaTable& t = *table.table;
    if (t.data_columns.empty()) {
      return arrow::Status::Invalid("ValueError: get_column_memory_usage: table has no data column");
    }
    int64_t total = 0;
    if (include_index.get()) {
      ARROW_ASSIGN_OR_RAISE(total, SumMemoryUsage(t.index_columns, deep.get()));
    }
    ARROW_ASSIGN_OR_RAISE(int64_t bytes, PandasMemoryUsage(*t.data_columns.front(), deep.get()));
    if (__builtin_add_overflow(total, bytes, &total)) {
      return arrow::Status::Invalid("memory usage overflows int64");
    }
    return total;
  }();
  if (!usage.ok()) return TranslateError(usage.status());
  return std::shared_ptr<Scalar>(std::make_shared<velocane::I64Scalar>(*usage, true));
}

TableResult get_table_memory_usage(const TableHandle& table, Flag deep, Flag include_index) {
  return RunTableKernel("get_table_memory_usage", table, [&](const std::shared_ptr<ZunaTable>& t) {
    return TableMemoryUsage(t, deep.get(), include_index.get());
  });
}

}  // namespace zunabe::kernels
