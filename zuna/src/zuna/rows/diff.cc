#include "zuna/src/zuna/rows/diff.h"

#include <limits>
#include <string>
#include <utility>

#include <arrow/api.h>

#include "zuna/src/zuna/common/memory_pool.h"
#include "zuna/src/zuna/compute/cast.h"
#include "zuna/src/zuna/column/constructors.h"
#include "zuna/src/zuna/compute/function.h"
#include "zuna/src/zuna/common/logging.h"
#include "zuna/src/zuna/column/slice.h"

namespace zuna {
namespace {

// `length` nulls of the column's type; a dictionary column's nulls carry its first chunk's
// dictionary, so that the categories stay as they are.
arrow::Result<std::shared_ptr<arrow::Array>> NullsLike(const arrow::ChunkedArray& column, int64_t length) {
  if (column.type()->id() != arrow::Type::DICTIONARY || column.num_chunks() == 0) {
    return arrow::MakeArrayOfNull(column.type(), length, EngineMemoryPool());
  }
  const auto& type = static_cast<const arrow::DictionaryType&>(*column.type());
  ARROW_ASSIGN_OR_RAISE(auto indices, arrow::MakeArrayOfNull(type.index_type(), length, EngineMemoryPool()));
  const auto& first = static_cast<const arrow::DictionaryArray&>(*column.chunk(0));
  return std::make_shared<arrow::DictionaryArray>(column.type(), std::move(indices), first.dictionary());
}

// The non-empty chunks of `rows` after the chunk of `nulls` (periods > 0) or before it.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> BesideNulls(const arrow::ChunkedArray& rows,
                                                                const std::shared_ptr<arrow::Array>& nulls,
                                                                int64_t periods) {
  arrow::ArrayVector chunks;
  chunks.reserve(static_cast<size_t>(rows.num_chunks()) + 1);
  if (periods > 0) chunks.push_back(nulls);
  for (const auto& chunk : rows.chunks()) {
    if (chunk->length() > 0) chunks.push_back(chunk);
  }
  if (periods < 0) chunks.push_back(nulls);
  return arrow::ChunkedArray::Make(std::move(chunks), rows.type());
}

arrow::Status CheckColumns(const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns) {
  if (columns.empty()) return arrow::Status::Invalid("columns is empty");
  for (const auto& column : columns) {
    if (column->length() != columns.front()->length()) {
      return arrow::Status::Invalid("length of column is not same");
    }
  }
  return arrow::Status::OK();
}

// int8 and int16 differences are taken one size wider, so that none wraps (pandas gives
// them exactly); wider integers wrap in their own width, as pandas' do.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> WidenSmallIntegers(const std::shared_ptr<arrow::ChunkedArray>& column) {
  switch (column->type()->id()) {
    case arrow::Type::INT8:
      return CastChunkedArray(column, arrow::int16());
    case arrow::Type::INT16:
      return CastChunkedArray(column, arrow::int32());
    default:
      return column;
  }
}

// The type of a difference column that holds no difference: a timestamp's is a duration of
// its unit, a small integer's the wider type its differences take.
std::shared_ptr<arrow::DataType> VacantDifferenceType(const std::shared_ptr<arrow::DataType>& type) {
  switch (type->id()) {
    case arrow::Type::TIMESTAMP:
      return arrow::duration(static_cast<const arrow::TimestampType&>(*type).unit());
    case arrow::Type::INT8:
      return arrow::int16();
    case arrow::Type::INT16:
      return arrow::int32();
    default:
      return type;
  }
}

// The difference of every row with itself: 0 where the row is valid, null where it is null.
// Integers give float64 zeros, timestamps durations of their unit, other types their own zero
// (a type without one, such as strings, fails making it).
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> ZerosAndNulls(const std::shared_ptr<arrow::ChunkedArray>& column,
                                                                  bool use_threads) {
  std::shared_ptr<arrow::Scalar> zero;
  const auto& type = column->type();
  if (arrow::is_floating(type->id())) {
    // A float less itself: 0, or NaN for an infinity or NaN.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum same, zuna::CallFunction("subtract", {column, column}));
    return same.chunked_array();
  }
  if (type->id() == arrow::Type::TIMESTAMP) {
    zero = std::make_shared<arrow::DurationScalar>(0, static_cast<const arrow::TimestampType&>(*type).unit());
  } else if (arrow::is_integer(type->id())) {
    zero = std::make_shared<arrow::DoubleScalar>(0.0);
  } else {
    ARROW_ASSIGN_OR_RAISE(zero, arrow::MakeScalar(type, 0));
  }
  const auto null = arrow::MakeNullScalar(zero->type);
  if (column->null_count() == 0) return MakeChunkedArrayFromScalar(*zero, column, use_threads);
  if (column->null_count() == column->length()) return MakeChunkedArrayFromScalar(*null, column, use_threads);
  ARROW_ASSIGN_OR_RAISE(arrow::Datum mask, zuna::CallFunction("is_null", {arrow::Datum(column)}));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum out, zuna::CallFunction("if_else", {mask, arrow::Datum(null), arrow::Datum(zero)}));
  return out.chunked_array();
}

// The column with 0 for its nulls, so that a checked operation sees no leftover value in a
// null slot.
arrow::Result<arrow::Datum> ZeroForNulls(const std::shared_ptr<arrow::ChunkedArray>& column,
                                          arrow::compute::ExecContext* context) {
  if (column->null_count() == 0) return arrow::Datum(column);
  ARROW_ASSIGN_OR_RAISE(auto zero, arrow::MakeScalar(column->type(), 0));
  ARROW_ASSIGN_OR_RAISE(arrow::Datum valid, zuna::CallFunction("is_valid", {column}, nullptr, context));
  return zuna::CallFunction("if_else", {valid, column, arrow::Datum(zero)}, nullptr, context);
}

// `current` less `other`, row by row. Booleans differ as pandas takes them: whether the value
// changed. Times are subtracted with an overflow check, as pandas' int64 arithmetic, whose
// result INT64_MIN is its NaT.
arrow::Result<std::shared_ptr<arrow::ChunkedArray>> Difference(const std::shared_ptr<arrow::ChunkedArray>& current,
                                                               const std::shared_ptr<arrow::ChunkedArray>& other,
                                                               arrow::compute::ExecContext* context) {
  const auto id = current->type()->id();
  if (id == arrow::Type::BOOL) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum changed, zuna::CallFunction("xor", {current, other}, nullptr, context));
    return changed.chunked_array();
  }
  if (id != arrow::Type::TIMESTAMP && id != arrow::Type::DURATION) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum difference, zuna::CallFunction("subtract", {current, other}, nullptr, context));
    return difference.chunked_array();
  }
  ARROW_ASSIGN_OR_RAISE(auto left, ZeroForNulls(current, context));
  ARROW_ASSIGN_OR_RAISE(auto right, ZeroForNulls(other, context));
  arrow::Result<arrow::Datum> checked = zuna::CallFunction("subtract_checked", {left, right}, nullptr, context);
  if (!checked.ok()) {
    if (checked.status().message().find("overflow") != std::string::npos) {
      return arrow::Status::Invalid("OverflowError: Overflow in int64 addition");
    }
    return checked.status();
  }
  std::shared_ptr<arrow::ChunkedArray> difference = checked->chunked_array();
  if (current->null_count() > 0 || other->null_count() > 0) {
    // Nothing overflows: the plain difference, null where either side is.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum plain, zuna::CallFunction("subtract", {current, other}, nullptr, context));
    difference = plain.chunked_array();
  }
  const auto nat = std::make_shared<arrow::DurationScalar>(
      std::numeric_limits<int64_t>::min(), static_cast<const arrow::DurationType&>(*difference->type()).unit());
  ARROW_ASSIGN_OR_RAISE(arrow::Datum is_nat, zuna::CallFunction("equal", {difference, arrow::Datum(nat)}, nullptr, context));
  if (is_nat.chunked_array()->null_count() == is_nat.length()) return difference;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum any, zuna::CallFunction("any", {is_nat}, nullptr, context));
  if (!any.scalar_as<arrow::BooleanScalar>().value) return difference;
  ARROW_ASSIGN_OR_RAISE(arrow::Datum out, zuna::CallFunction("if_else", {is_nat, arrow::MakeNullScalar(difference->type()),
                                                                          difference}, nullptr, context));
  return out.chunked_array();
}

}  // namespace

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Shift(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const ShiftOptions* options) {
  ZUNA_LOG(4) << "Shift\n";
  ARROW_RETURN_NOT_OK(CheckColumns(columns));
  const int64_t rows = columns.front()->length();
  const int64_t periods = options != nullptr ? options->periods : 1;
  if (periods == 0) return columns;
  // Compared without negating, so that INT64_MIN needs no magnitude.
  const bool all_null = periods >= rows || periods <= -rows;
  const int64_t moved = all_null ? rows : (periods > 0 ? periods : -periods);
  std::vector<std::shared_ptr<arrow::ChunkedArray>> shifted;
  shifted.reserve(columns.size());
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto nulls, NullsLike(*column, moved));
    if (all_null) {
      ARROW_ASSIGN_OR_RAISE(auto out, arrow::ChunkedArray::Make({std::move(nulls)}, column->type()));
      shifted.push_back(std::move(out));
      continue;
    }
    auto kept = SliceChunkedArray(column, periods > 0 ? 0 : moved, rows - moved);
    ARROW_ASSIGN_OR_RAISE(auto out, BesideNulls(*kept, nulls, periods));
    shifted.push_back(std::move(out));
  }
  return shifted;
}

arrow::Result<std::vector<std::shared_ptr<arrow::ChunkedArray>>> Diff(
    const std::vector<std::shared_ptr<arrow::ChunkedArray>>& columns, const ShiftOptions* options) {
  ZUNA_LOG(4) << "Diff\n";
  ARROW_RETURN_NOT_OK(CheckColumns(columns));
  const int64_t rows = columns.front()->length();
  const int64_t periods = options != nullptr ? options->periods : 1;
  const bool use_threads = options == nullptr || options->use_threads;
  std::vector<std::shared_ptr<arrow::ChunkedArray>> differences;
  differences.reserve(columns.size());
  if (periods == 0) {
    for (const auto& column : columns) {
      ARROW_ASSIGN_OR_RAISE(auto zeros, ZerosAndNulls(column, use_threads));
      differences.push_back(std::move(zeros));
    }
    return differences;
  }
  if (periods >= rows || periods <= -rows) {
    for (const auto& column : columns) {
      ARROW_ASSIGN_OR_RAISE(auto nulls, MakeChunkedArrayOfNull(rows, VacantDifferenceType(column->type())));
      differences.push_back(std::move(nulls));
    }
    return differences;
  }
  const int64_t moved = periods > 0 ? periods : -periods;
  arrow::compute::ExecContext context(EngineMemoryPool());
  context.set_use_threads(use_threads);
  for (const auto& column : columns) {
    ARROW_ASSIGN_OR_RAISE(auto wide, WidenSmallIntegers(column));
    auto current = SliceChunkedArray(wide, periods > 0 ? periods : 0, rows - moved);
    auto other = SliceChunkedArray(wide, periods > 0 ? 0 : moved, rows - moved);
    ARROW_ASSIGN_OR_RAISE(auto d, Difference(current, other, &context));
    ARROW_ASSIGN_OR_RAISE(auto nulls, arrow::MakeArrayOfNull(d->type(), moved, EngineMemoryPool()));
    ARROW_ASSIGN_OR_RAISE(auto out, BesideNulls(*d, nulls, periods));
    differences.push_back(std::move(out));
  }
  return differences;
}

}  // namespace zuna
