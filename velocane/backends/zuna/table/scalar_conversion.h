// One value between the system's scalar model and Arrow scalars, keeping its kind, its
// null-ness and the unit of a temporal value.
#ifndef VELOCANE_BACKENDS_ZUNA_SCALAR_CONVERSION_H_
#define VELOCANE_BACKENDS_ZUNA_SCALAR_CONVERSION_H_

#include <memory>

#include <arrow/result.h>
#include <arrow/scalar.h>

#include "velocane/lib/scalar.h"

namespace zunabe {

// NotImplemented for an Arrow type without a scalar kind (a time zone is dropped).
arrow::Result<std::shared_ptr<velocane::Scalar>> ToVelocane(std::shared_ptr<arrow::Scalar> scalar);

// Invalid "unexpected type" for a kind outside the model; Arrow's own refusals pass on.
arrow::Result<std::shared_ptr<arrow::Scalar>> ToArrow(
    const std::shared_ptr<velocane::Scalar>& scalar);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_SCALAR_CONVERSION_H_
