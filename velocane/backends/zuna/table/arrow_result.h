// The compile side's results as Arrow results.
#ifndef VELOCANE_BACKENDS_ZUNA_ARROW_RESULT_H_
#define VELOCANE_BACKENDS_ZUNA_ARROW_RESULT_H_

#include <arrow/result.h>
#include <arrow/status.h>

#include "velocane/lib/metadata/status.h"

namespace zunabe {

// The held value, or an Invalid status carrying the error's text unchanged (empty when the
// error is an ok status), so that its exception head still selects the Python exception.
template <typename T>
arrow::Result<T> ConvertToArrowResult(const velocane::Result<T>& result) {
  if (result.has_value()) return *result;
  const velocane::Status& status = result.error();
  return arrow::Status::Invalid(status.ok() ? std::string() : status.message());
}

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_ARROW_RESULT_H_
