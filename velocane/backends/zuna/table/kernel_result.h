// The convention of the backend's table kernels: plain functions wrapped by the runtime's kernel
// adapter and registered under the names of the IR operations they run.
//
// A table kernel writes its function name at framework log level 4, calls a table operation,
// turns a failed status into its error text with `TranslateError` and a new table into its
// (table, chain) results with `NewHandleWithChain`. The leading exception name of an error
// text chooses the Python exception; a text without one reaches Python as a RuntimeError.
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_KERNEL_RESULT_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_KERNEL_RESULT_H_

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <arrow/compute/api.h>
#include <arrow/status.h>

#include "llvm/Support/Error.h"
#include "lumo/lib/log.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/backends/zuna/table/storage_kinds.h"
#include "velocane/backends/zuna/table/zone_kinds.h"
#include "vevo_runtime/lib/runtime/async/chain.h"

namespace zunabe {

// "NotImplemented: " or "IOError: " before the message for those two codes; for OutOfMemory
// the message when it starts with "MemoryError: ", else "MemoryError: Unable to allocate
// memory"; the message alone for every other code.
llvm::Error TranslateError(const arrow::Status& status);

// The success results of a table kernel.
std::pair<TableHandle, runa::Chain> NewHandleWithChain(const std::shared_ptr<ZunaTable>& table);

// A table kernel's log line, at the kernel file's location.
#define KERNEL_LOG(level) LUMO_LOG_AT("velocane/backends/zuna/kernels", level)

// The results of a table kernel.
using TableResult = llvm::Expected<std::pair<TableHandle, runa::Chain>>;

// The handles a kernel reads, in argument order.
using TableHandles = std::initializer_list<std::reference_wrapper<const TableHandle>>;

// The table's results, or the failure's text; the table keeps the zone objects of the zones of
// the tables read (WithZoneKindsOf).
TableResult TableOrError(const arrow::Result<std::shared_ptr<ZunaTable>>& table, TableHandles read = {});

// The value, or the failure's text.
template <typename T>
llvm::Expected<T> ValueOrError(arrow::Result<T> result) {
  if (!result.ok()) return TranslateError(result.status());
  return std::move(result).MoveValueUnsafe();
}

// Invalid "no table given" for a handle without a table.
arrow::Status CheckTable(const TableHandle& handle);

// CheckTable of each handle in order; the first failure.
arrow::Status CheckTables(TableHandles handles);

// The tables of `handles`, each checked as CheckTable does.
arrow::Result<std::vector<std::shared_ptr<ZunaTable>>> TablesOf(const std::vector<TableHandle>& handles);

// The convention of a kernel: `name` logged at level 4, every one of `handles` checked for a
// table, then `work()`, which reads the tables from its captures and gives an arrow::Result.
template <typename Work>
auto RunValueKernel(const char* name, TableHandles handles, Work&& work) -> decltype(ValueOrError(work())) {
  KERNEL_LOG(4) << name << "\n";
  if (arrow::Status status = CheckTables(handles); !status.ok()) return TranslateError(status);
  return ValueOrError(work());
}

// The tables of `handles` (null for a handle without one).
std::vector<const ZunaTable*> TablesRead(TableHandles handles);

// The same for a kernel whose result is a table, which keeps the zone objects of the zones it
// read (WithZoneKindsOf).
template <typename Work>
TableResult RunTablesKernel(const char* name, TableHandles handles, Work&& work) {
  llvm::Expected<std::shared_ptr<ZunaTable>> table =
      RunValueKernel(name, handles, [&]() -> arrow::Result<std::shared_ptr<ZunaTable>> { return work(); });
  if (!table) return table.takeError();
  const auto inputs = TablesRead(handles);
  return NewHandleWithChain(WithStorageKindsOf(inputs, WithZoneKindsOf(inputs, *std::move(table))));
}

// The same over one table, which `work` receives.
template <typename Work>
TableResult RunTableKernel(const char* name, const TableHandle& handle, Work&& work) {
  return RunTablesKernel(name, {handle}, [&] { return work(handle.table); });
}

namespace internal {

// `function` applied to every data column; under `str_accessor` only string-like columns are
// accepted (list-like ones for "utf8_length" and "list_slice") and dictionaries are decoded
// first.
arrow::Result<std::shared_ptr<ZunaTable>> CallFunctionForEachDataColumn(
    std::shared_ptr<ZunaTable> table, const std::string& function,
    const arrow::compute::FunctionOptions* options, bool str_accessor);

// `bytes` with every byte outside printable ASCII, and the backslash, as \xHH.
std::string EscapeBytes(const std::string& bytes);

}  // namespace internal
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_KERNEL_RESULT_H_
