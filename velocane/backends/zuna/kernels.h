// The backend's kernels: plain functions wrapped by the runtime's kernel adapter and registered
// under the names of the IR operations they run.
//
// A table kernel writes its function name at framework log level 4, calls a table operation,
// turns a failed status into its error text with `TranslateError` and a new table into its
// (table, chain) results with `NewHandleWithChain`. The leading exception name of an error
// text chooses the Python exception; a text without one reaches Python as a RuntimeError.
#ifndef VELOCANE_BACKENDS_ZUNA_KERNELS_H_
#define VELOCANE_BACKENDS_ZUNA_KERNELS_H_

#include <memory>
#include <string>
#include <utility>

#include <arrow/compute/api.h>
#include <arrow/status.h>

#include "llvm/Support/Error.h"
#include "velocane/backends/zuna/table.h"
#include "vevo_runtime/lib/runtime/chain.h"
#include "vevo_runtime/lib/runtime/kernel_registry.h"

namespace zunabe {

// "NotImplemented: " or "IOError: " before the message for those two codes; the message alone
// for every other code.
llvm::Error TranslateError(const arrow::Status& status);

// The success results of a table kernel.
std::pair<TableHandle, runa::Chain> NewHandleWithChain(const std::shared_ptr<ZunaTable>& table);

// The backend's own kernels, in registration order.
void RegisterCcKernels(vevo::KernelRegistry& registry);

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

#endif  // VELOCANE_BACKENDS_ZUNA_KERNELS_H_
