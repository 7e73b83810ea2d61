/*
 * Turns the outcome of table operations into what a kernel returns, and applies one compute
 * function across a table's data columns. Handles are checked for a table first, the operation
 * then yields an Arrow result, and a failure becomes a runtime error text while a success becomes
 * a handle with a chain. New tables pass through two steps that take the zone and storage kinds
 * from the tables read.
 */
#include "velocane/backends/zuna/table/kernel_result.h"

#include <string>
#include <utility>
#include <vector>

#include "vevo_runtime/lib/runtime/support/tuple_error_info.h"
#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/elementwise/list.h"

namespace zunabe {

namespace internal {

std::string EscapeBytes(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size());
  // The bytes are read as unsigned so that values from 0x80 up give valid indexes into `kHex`. A
  // line feed becomes \x0a.
  for (unsigned char byte : bytes) {
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      text += static_cast<char>(byte);
    } else {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 0xf];
    }
  }
  return text;
}

arrow::Result<std::shared_ptr<ZunaTable>> CallFunctionForEachDataColumn(
    std::shared_ptr<ZunaTable> table, const std::string& function,
    const arrow::compute::FunctionOptions* options, bool str_accessor) {
  ZunaTable::Columns columns;
  columns.reserve(table->data_columns.size());
  for (const auto& column : table->data_columns) {
    ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
    std::shared_ptr<arrow::ChunkedArray> result;
    // List-like columns branch off before the string checks, which would refuse them.
    if (str_accessor && zuna::check_is_list_like(values->type())) {
      if (function == "utf8_length") {
        ARROW_ASSIGN_OR_RAISE(result, zuna::get_list_array_length(values));
      } else if (function == "list_slice") {
        ARROW_ASSIGN_OR_RAISE(arrow::Datum sliced,
                              zuna::CallFunction(function, {values}, options, nullptr));
        result = sliced.chunked_array();
      } else {
        return arrow::Status::NotImplemented(function, ": is not supported for list-like columns");
      }
    } else {
      if (str_accessor) {
        // pandas takes a column of nothing but missing values for one of texts.
        if (values->type()->id() == arrow::Type::NA) {
          ARROW_ASSIGN_OR_RAISE(values, zuna::CastChunkedArray(values, arrow::utf8()));
        }
        if (!zuna::check_is_string_like(values->type())) {
          return arrow::Status::Invalid(
              "AttributeError: Can only use .str accessor with string values!");
        }
        if (values->type()->id() == arrow::Type::DICTIONARY) {
          // Dictionaries are decoded after the string check, so `function` receives plain texts.
          ARROW_ASSIGN_OR_RAISE(values, zuna::CastChunkedArray(values, arrow::utf8()));
        }
      }
      ARROW_ASSIGN_OR_RAISE(arrow::Datum computed,
                            zuna::CallFunction(function, {values}, options, nullptr));
      result = computed.chunked_array();
    }
    columns.push_back(ChunkedArrayColumn::Make(column->name, std::move(result)));
  }
  // The index columns and row count are carried over unchanged, so `function` must give one value
  // per input row.
  return ZunaTable::Make(std::move(columns), table->index_columns, table->column_index_names,
                         table->is_multi_level_row_index, table->num_rows);
}

}  // namespace internal

llvm::Error TranslateError(const arrow::Status& status) {
  std::string text;
  if (status.IsNotImplemented()) {
    text = "NotImplemented: " + status.message();
  } else if (status.IsIOError()) {
    // A message that already names MemoryError is kept by falling through to the last case.
    text = "IOError: " + status.message();
  } else if (status.IsOutOfMemory() && !status.message().starts_with("MemoryError: ")) {
    // Arrow's allocators name their calls; the user learns that memory ran out.
    text = zuna::OutOfMemory().message();
  } else {
    text = status.message();
  }
  return llvm::make_error<vevo::TupleErrorInfo>(std::move(text));
}

std::pair<TableHandle, runa::Chain> NewHandleWithChain(const std::shared_ptr<ZunaTable>& table) {
  return {TableHandle{table}, runa::Chain()};
}

TableResult TableOrError(const arrow::Result<std::shared_ptr<ZunaTable>>& table, TableHandles read) {
  if (!table.ok()) return TranslateError(table.status());
  // The inputs are looked at after the failure test, so an error returns before the handles are
  // read.
  const auto inputs = TablesRead(read);
  // Zone kinds are applied first, and storage kinds to the table that comes out of that step.
  return NewHandleWithChain(WithStorageKindsOf(inputs, WithZoneKindsOf(inputs, *table)));
}

// The pointers do not own their tables, so the handles must outlive them. A handle without a table
// gives a null entry.
std::vector<const ZunaTable*> TablesRead(TableHandles handles) {
  std::vector<const ZunaTable*> tables;
  for (const TableHandle& handle : handles) tables.push_back(handle.table.get());
  return tables;
}

arrow::Status CheckTable(const TableHandle& handle) {
  return handle.table != nullptr ? arrow::Status::OK() : arrow::Status::Invalid("no table given");
}

arrow::Status CheckTables(TableHandles handles) {
  for (const TableHandle& handle : handles) ARROW_RETURN_NOT_OK(CheckTable(handle));
  return arrow::Status::OK();
}

// The shared pointers are copied, so the tables stay alive even if the handles go away. The first
// handle without a table fails the whole call.
arrow::Result<std::vector<std::shared_ptr<ZunaTable>>> TablesOf(const std::vector<TableHandle>& handles) {
  std::vector<std::shared_ptr<ZunaTable>> tables;
  tables.reserve(handles.size());
  for (const TableHandle& handle : handles) {
    ARROW_RETURN_NOT_OK(CheckTable(handle));
    tables.push_back(handle.table);
  }
  return tables;
}

}  // namespace zunabe
