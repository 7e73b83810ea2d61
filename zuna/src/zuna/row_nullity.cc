/*
 * Combines the null masks of several columns into one value per row. Each column with nulls is
 * turned into a mask, which is folded into an accumulator by adding, or-ing or and-ing; columns
 * without nulls are only counted, and a constant column is returned where they settle the result.
 */
#include "zuna/row_nullity.h"

#include <arrow/api.h>
#include <arrow/compute/api.h>

#include "zuna/cast.h"
#include "zuna/constructors.h"
#include "zuna/function.h"

namespace zuna {

arrow::Result<std::shared_ptr<arrow::ChunkedArray>> HorizontalNullityAggregator(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const std::string& name,
    arrow::compute::ExecContext* ctx) {
  if (columns.empty()) return arrow::Status::Invalid("columns is empty");
  const bool counting = name == "sum" || name == "count" || name == "mean";
  if (!counting && name != "any" && name != "all") {
    return arrow::Status::NotImplemented("HorizontalNullityAggregator doesn't support: ", name);
  }
  const int64_t length = columns[0]->length();
  for (const auto& column : columns) {
    if (column->length() != length) {
      return arrow::Status::Invalid("HorizontalNullityAggregator: columns of different lengths");
    }
  }
  // Columns without nulls add 0 to a count, false to "any" and make "all" false.
  int64_t without_nulls = 0;
  // Stays of kind NONE until the first column with nulls, whose mask starts the fold.
  arrow::Datum acc;
  for (const auto& column : columns) {
    if (column->null_count() == 0) {
      ++without_nulls;
      continue;
    }
    ARROW_ASSIGN_OR_RAISE(arrow::Datum nulls, zuna::CallFunction("is_null", {arrow::Datum(column)}, ctx));
    if (counting) {
      // The boolean mask becomes 0 or 1 so that "add" can count.
      ARROW_ASSIGN_OR_RAISE(nulls, CastTo(nulls, arrow::int32(), false, true));
    }
    if (acc.kind() == arrow::Datum::NONE) {
      acc = std::move(nulls);
      continue;
    }
    const char* combine = counting ? "add" : name == "any" ? "or" : "and";
    ARROW_ASSIGN_OR_RAISE(acc, zuna::CallFunction(combine, {acc, nulls}, ctx));
  }
  // Either no column has nulls, or one without them already makes "all" false in every row; masks
  // folded so far are then dropped.
  if (acc.kind() == arrow::Datum::NONE || (name == "all" && without_nulls > 0)) {
    std::shared_ptr<arrow::Scalar> fill = std::make_shared<arrow::Int32Scalar>(0);
    if (name == "mean") fill = std::make_shared<arrow::DoubleScalar>(0.0);
    if (!counting) fill = std::make_shared<arrow::BooleanScalar>(false);
    return MakeChunkedArrayFromScalar(*fill, length);
  }
  if (name == "mean") {
    ARROW_ASSIGN_OR_RAISE(acc, CastTo(acc, arrow::float64(), false, true));
    // Divided by the number of all columns, skipped ones included: one null among 4 columns gives
    // 0.25, even if only 2 of them were read.
    ARROW_ASSIGN_OR_RAISE(acc, zuna::CallFunction("divide", {acc, arrow::Datum(static_cast<double>(columns.size()))}, ctx));
  }
  return acc.chunked_array();
}

}  // namespace zuna
