// repeat: every row repeated a fixed number of times or by its own count.
#include <cmath>
#include <utility>

#include <arrow/compute/api.h>

#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/relational/table_ops.h"

namespace zunabe {
namespace {

using velocane::Scalar;

// Data and index columns repeated together; a default index becomes the source positions.
template <typename Counts>
arrow::Result<std::shared_ptr<ZunaTable>> RepeatTable(const std::shared_ptr<ZunaTable>& table, const Counts& counts) {
  ARROW_ASSIGN_OR_RAISE(bool default_index, HasDefaultIndex(table));
  const ColumnVector columns =
      default_index ? table->data_columns : ConcatColumnVectors(table->data_columns, table->index_columns);
  ARROW_ASSIGN_OR_RAISE(ColumnVector repeated, RepeatColumns(columns, counts, default_index));
  if (default_index && !table->index_columns.empty()) {
    // The source positions under the range index's name.
    repeated.back() = repeated.back()->Rename(table->index_columns.front()->name);
  }
  return table->WithAllColumns(repeated);
}

arrow::Result<std::shared_ptr<ZunaTable>> _Repeat(const std::shared_ptr<ZunaTable>& table,
                                                  std::shared_ptr<arrow::ChunkedArray> counts) {
  if (counts->type()->id() == arrow::Type::BOOL) {
    // pandas counts True as 1 and False as 0.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum numbers, arrow::compute::Cast(counts, arrow::int64()));
    counts = numbers.chunked_array();
  }
  return RepeatTable(table, counts);
}

// One count for all rows: floats truncate toward zero; NaN, infinities and values past int64 are
// out of range.
arrow::Result<int64_t> FixedCount(const Scalar& scalar) {
  double value = 0;
  switch (scalar.type()) {
    case Scalar::Type::I32:
      return static_cast<int64_t>(static_cast<const velocane::I32Scalar&>(scalar).value);
    case Scalar::Type::I64:
      return static_cast<const velocane::I64Scalar&>(scalar).value;
    case Scalar::Type::Bool:
      return static_cast<const velocane::BoolScalar&>(scalar).value ? 1 : 0;
    case Scalar::Type::F32:
      value = static_cast<const velocane::F32Scalar&>(scalar).value;
      break;
    case Scalar::Type::F64:
      value = static_cast<const velocane::F64Scalar&>(scalar).value;
      break;
    default:
      return arrow::Status::NotImplemented("Repeat: unsupported data type");
  }
  if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) {
    return arrow::Status::Invalid("Repeat: count out of range");
  }
  return static_cast<int64_t>(std::trunc(value));
}

}  // namespace

arrow::Result<std::shared_ptr<ZunaTable>> Repeat(const std::shared_ptr<ZunaTable>& table,
                                                 const std::vector<std::shared_ptr<Scalar>>& counts) {
  if (counts.size() == 1) {
    if (!counts.front()->is_valid) return arrow::Status::Invalid("repeat_array has null");
    ARROW_ASSIGN_OR_RAISE(int64_t n, FixedCount(*counts.front()));
    // pandas repeats no rows by any count, a negative one too.
    if (n < 0 && table->num_rows != 0) return arrow::Status::Invalid("repeats may not contain negative values");
    if (n < 0) n = 0;
    return RepeatTable(table, n);
  }
  ARROW_ASSIGN_OR_RAISE(auto array, makeArray(counts));
  ARROW_ASSIGN_OR_RAISE(auto chunked, arrow::ChunkedArray::Make({array}, array->type()));
  return _Repeat(table, chunked);
}

arrow::Result<std::shared_ptr<ZunaTable>> Repeat(const std::shared_ptr<ZunaTable>& table,
                                                 const std::shared_ptr<ZunaTable>& counts) {
  if (counts->data_columns.size() != 1) {
    return arrow::Status::Invalid("Repeat: number of columns is not 1: ", counts->data_columns.size());
  }
  ARROW_ASSIGN_OR_RAISE(auto values, counts->data_columns.front()->ToChunkedArray());
  return _Repeat(table, values);
}

}  // namespace zunabe
