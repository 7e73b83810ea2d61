/*
 * Defines the tag whose address identifies `TupleErrorInfo` to LLVM's error casts.
 */
#include "vevo_runtime/lib/runtime/support/tuple_error_info.h"

namespace vevo {

char TupleErrorInfo::ID = 0;

}  // namespace vevo
