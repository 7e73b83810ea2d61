#pragma once

// Two numeric keys are grouped as one of four pairs of types: two int32 keys as they are, any
// other int32 key as int64 and a float key as double, and an int64 key with a double one in
// that order. Both widenings are exact and keep equal keys equal and distinct keys distinct
// (-0.0, NaN and nulls included), and which component comes first changes no group, so the
// groups are those of the keys' own types; the groups' keys go back to those types exactly.

#include <memory>
#include <utility>

#include <arrow/array/data.h>
#include <arrow/chunked_array.h>
#include <arrow/result.h>
#include <arrow/status.h>
#include <arrow/type.h>

#include "zuna/src/zuna/common/type_dispatch.h"
#include "zuna/src/zuna/groupby/engine/groupby_zuna.h"

namespace zuna::internal::groupby_detail {

// The type a key of a pair is grouped as, beside a key of type `other`.
std::shared_ptr<arrow::DataType> PairKeyType(const arrow::DataType& own, const arrow::DataType& other);

// The values of a numeric key array as `to` (int32 and int64, float and double), its nulls
// kept; the array itself when it has that type. Values are converted as C++ converts them:
// exact for a widening, and for a narrowing of values that came from `to`.
arrow::Result<std::shared_ptr<arrow::ArrayData>> KeyValuesAs(const std::shared_ptr<arrow::ArrayData>& data,
                                                             const std::shared_ptr<arrow::DataType>& to);
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> KeyValuesAs(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                                const std::shared_ptr<arrow::DataType>& to);

// visit(TypeTag<A>{}, TypeTag<B>{}, swap) for keys already of their pair types (PairKeyType):
// the pair grouped as (A, B), the keys' own order when `swap` is false, else swapped.
template <typename Visit>
auto VisitKeyPair(const arrow::DataType& first, const arrow::DataType& second, Visit&& visit) {
  using arrow::Type;
  if (first.id() == Type::INT32) return visit(TypeTag<arrow::Int32Type>{}, TypeTag<arrow::Int32Type>{}, false);
  if (first.id() == second.id()) {
    if (first.id() == Type::INT64) return visit(TypeTag<arrow::Int64Type>{}, TypeTag<arrow::Int64Type>{}, false);
    return visit(TypeTag<arrow::DoubleType>{}, TypeTag<arrow::DoubleType>{}, false);
  }
  return visit(TypeTag<arrow::Int64Type>{}, TypeTag<arrow::DoubleType>{}, first.id() != Type::INT64);
}

}  // namespace zuna::internal::groupby_detail
