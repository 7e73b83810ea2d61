// The last word on a kernel's error before a user sees it.
//
// Kernels report pandas' exception and message where they know the operation. A text of Arrow,
// of C++ or of the kernel library that still reaches the end of a kernel (a compute function
// without a kernel for the operands' types, an unsupported cast, an internal routine's
// refusal, an exception of pyarrow) is reworded here, as the backend's host contexts report
// every kernel error: it becomes NotImplementedError naming the operation (the kernel's name)
// and the dtypes of the tables the kernel was given, or the object column of mixed values
// among them, which few operations take. The original text goes to the log (level 2).
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_ERROR_WORDING_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_ERROR_WORDING_H_

#include <string>
#include <string_view>

#include <arrow/type_fwd.h>

#include "llvm/ADT/StringRef.h"
#include "vevo_runtime/lib/runtime/bef/kernel_frame.h"

namespace zunabe {

// Whether `text` carries a text of Arrow, C++, pyarrow or the kernel library.
bool IsInternalErrorText(std::string_view text);

// The backend's kernel error wording (vevo::KernelErrorWording): `message` itself unless it is
// an internal text.
std::string WordKernelError(const vevo::AsyncKernelFrame& frame, llvm::StringRef message);

// pandas' name of the dtype a column of `type` has: int64, float32, bool, object (texts, bytes,
// mixed values), category, datetime64[ns], datetime64[ns, <zone>], timedelta64[ns], ...
std::string PandasDtypeName(const arrow::DataType& type);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_ERROR_WORDING_H_
