// What a table tells about itself: its metadata with per-column dtype facts, its shape and the
// memory its columns hold.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <arrow/type.h>
#include <arrow/util/byte_size.h>

#include "velocane/backends/zuna/compute/arrow_strings.h"
#include "velocane/backends/zuna/table/column_name_utils.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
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

// The bytes CPython gives a str object of these UTF-8 bytes: a compact string of one, two or
// four bytes a character by its greatest code point (ASCII's header is the smallest).
int64_t PythonTextSize(std::string_view utf8) {
  int64_t characters = 0;
  uint32_t greatest = 0;
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    uint32_t code = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    greatest = std::max(greatest, code);
    ++characters;
    i += length;
  }
  if (greatest < 0x80) return 41 + characters;
  if (greatest < 0x100) return 57 + characters;
  if (greatest < 0x10000) return 58 + 2 * characters;
  return 60 + 4 * characters;
}

// The bytes of the Python object pandas holds for a missing text: pd.NA of the string dtype,
// else NaN or None.
int64_t MissingTextSize(const Column& column) {
  if (column.IsNullableDtype()) return 48;
  return column.missing == MissingMarker::kNaN ? 24 : 16;
}

// pandas' deep bytes of texts held as Python objects: a pointer and a str (or the missing
// value's object) a row; null for a column of other values.
arrow::Result<std::optional<int64_t>> DeepTextUsage(const Column& column) {
  const auto id = column.Type()->id();
  if (HoldsArrowDtype(column) || HoldsArrowStringDtype(column) ||
      (id != arrow::Type::STRING && id != arrow::Type::LARGE_STRING && id != arrow::Type::NA)) {
    return std::nullopt;
  }
  ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
  int64_t total = 8 * values->length();
  const int64_t missing = MissingTextSize(column);
  for (const auto& chunk : values->chunks()) {
    if (id == arrow::Type::NA) {
      total += missing * chunk->length();
      continue;
    }
    auto add = [&](const auto& texts) {
      for (int64_t i = 0; i < texts.length(); ++i) {
        total += texts.IsNull(i) ? missing : PythonTextSize(texts.GetView(i));
      }
    };
    if (id == arrow::Type::STRING) {
      add(static_cast<const arrow::StringArray&>(*chunk));
    } else {
      add(static_cast<const arrow::LargeStringArray&>(*chunk));
    }
  }
  return total;
}

arrow::Result<int64_t> BytesPerRow(const Column& column, int64_t width) {
  int64_t bytes;
  if (__builtin_mul_overflow(column.Length(), width, &bytes)) {
    return arrow::Status::Invalid("memory usage overflows int64");
  }
  return bytes;
}

// Whether pandas holds the column's values as Python objects (a pointer of 8 bytes a row):
// objects of any kind (texts, bytes, values of several types, missing values alone).
bool HeldAsObjects(const Column& column) {
  const auto& type = *column.Type();
  return !HoldsArrowDtype(column) && (column.IsObjectDtype() || type.id() == arrow::Type::NA ||
                                      arrow::is_binary(type.id()) || IsMixedValues(type));
}

// The bytes pandas reports for the column: a range index is a range object and its three
// ints; fixed-width values count their width per row (a boolean one byte), whatever their
// nulls, and a nullable dtype one byte more for its mask; objects a pointer per row; other
// columns count what their buffers hold.
arrow::Result<int64_t> PandasMemoryUsage(const Column& column, bool deep) {
  if (const auto* range = dynamic_cast<const RangeColumn*>(&column)) {
    return 48 + PythonIntSize(range->range.start) + PythonIntSize(range->range.stop) +
           PythonIntSize(range->range.step);
  }
  const std::shared_ptr<arrow::DataType> type = column.Type();
  if ((HoldsArrowDtype(column) || HoldsArrowStringDtype(column)) && type->id() != arrow::Type::DICTIONARY) {
    // (pandas asks pyarrow: the bytes of the buffers' parts the values use, deep or not)
    ARROW_ASSIGN_OR_RAISE(auto values, column.ToChunkedArray());
    ARROW_ASSIGN_OR_RAISE(int64_t bytes, arrow::util::ReferencedBufferSize(*values));
    // (pandas' string dtype holds Arrow's large strings: offsets of 8 bytes, not 4)
    if (HoldsArrowStringDtype(column) && type->id() == arrow::Type::STRING) bytes += 4 * column.Length();
    return bytes;
  }
  if (!deep && HeldAsObjects(column)) return BytesPerRow(column, 8);
  if (deep) {
    ARROW_ASSIGN_OR_RAISE(auto texts, DeepTextUsage(column));
    if (texts.has_value()) return *texts;
  }
  if (arrow::is_fixed_width(type->id()) && type->id() != arrow::Type::DICTIONARY) {
    const int64_t width = std::max(1, type->bit_width() / 8);
    const bool masked = column.IsNullableDtype() && !HoldsArrowDtype(column);
    return BytesPerRow(column, masked ? width + 1 : width);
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
  // (pandas' answer is Python's int)
  auto bytes = std::make_shared<velocane::I64Scalar>(*usage, true);
  bytes->python_native = true;
  return std::shared_ptr<Scalar>(std::move(bytes));
}

TableResult get_table_memory_usage(const TableHandle& table, Flag deep, Flag include_index) {
  return RunTableKernel("get_table_memory_usage", table, [&](const std::shared_ptr<ZunaTable>& t) {
    return TableMemoryUsage(t, deep.get(), include_index.get());
  });
}

}  // namespace zunabe::kernels
