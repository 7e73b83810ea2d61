// The convention of the backend's table kernels: plain functions wrapped by the runtime's kernel
// adapter and registered under the names of the IR operations they run.
//
// A table kernel writes its function name at framework log level 4, calls a table operation,
// turns a failed status into its error text with `TranslateError` and a new table into its
// (table, chain) results with `NewHandleWithChain`. The leading exception name of an error
// text chooses the Python exception; a text without one reaches Python as a RuntimeError.
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_KERNEL_RESULT_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_KERNEL_RESULT_H_

#include <memory>
#include <string>
#include <utility>

#include <arrow/compute/api.h>
#include <arrow/status.h>

#include "llvm/Support/Error.h"
#include "lumo/lib/log.h"
#include "velocane/backends/zuna/table/table.h"
#include "vevo_runtime/lib/runtime/async/chain.h"

namespace zunabe {

// "NotImplemented: " or "IOError: " before the message for those two codes; the message alone
// for every other code.
llvm::Error TranslateError(const arrow::Status& status);

// The success results of a table kernel.
std::pair<TableHandle, runa::Chain> NewHandleWithChain(const std::shared_ptr<ZunaTable>& table);

// A table kernel's log line, at the kernel file's location.
#define KERNEL_LOG(level) LUMO_LOG_AT("velocane/backends/zuna/kernels", level)

// The results of a table kernel.
using TableResult = llvm::Expected<std::pair<TableHandle, runa::Chain>>;

// The table's results, or the failure's text.
TableResult TableOrError(const arrow::Result<std::shared_ptr<ZunaTable>>& table);

// Invalid "no table given" for a handle without a table.
arrow::Status CheckTable(const TableHandle& handle);

// The convention of a table kernel: `name` logged at level 4, then `work` run on the handle's
// table, which must be there.
template <typename Work>
TableResult RunTableKernel(const char* name, const TableHandle& handle, Work&& work) {
  KERNEL_LOG(4) << name << "\n";
  if (arrow::Status status = CheckTable(handle); !status.ok()) return TranslateError(status);
  return TableOrError(work(handle.table));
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
