// pandas' between test of a column against two scalar bounds in one pass: row j is true
// when lower <= x[j] <= upper (each end inclusive or exclusive), false for a null row or
// a null bound. The result is a boolean column without nulls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <arrow/array.h>
#include <arrow/datum.h>
#include <arrow/result.h>
#include <arrow/scalar.h>

namespace zuna {

// `args` is {column, lower, upper}. A chunked column with scalar bounds runs fused and
// slice-parallel (numeric and timestamp pieces natively, others by Arrow's comparisons);
// any other shape runs as "greater(_equal)", "less(_equal)" and "and" through the call
// gate with nulls filled as false. Not three arguments: Invalid "TypeError: Expected three
// arguments for between".
arrow::Result<arrow::Datum> CallFunctionBetween(const std::vector<arrow::Datum>& args,
                                                bool left_inclusive, bool right_inclusive,
                                                bool use_threads);

namespace internal {

// The fused test of one piece, for the slice-parallel driver.
struct between_impl {
  std::shared_ptr<arrow::Scalar> lower;
  std::shared_ptr<arrow::Scalar> upper;
  bool left_inclusive;
  bool right_inclusive;
  std::string name;

  arrow::Result<std::shared_ptr<arrow::Array>> operator()(
      const std::shared_ptr<arrow::Array>& piece) const;
  arrow::Result<std::shared_ptr<arrow::DataType>> OutputType(const arrow::DataType&) const;
};

// The native loop over a piece of C type T (its values read at the piece's offset).
// Instantiated for the ten fixed-width integer and floating C types.
template <typename T>
arrow::Result<std::shared_ptr<arrow::Array>> between_typed_impl(
    const std::shared_ptr<arrow::Array>& piece, T lower, T upper, bool left_inclusive,
    bool right_inclusive);

}  // namespace internal
}  // namespace zuna
