// repeat: every row repeated a fixed number of times or by its own count.
#include <string>
#include <utility>

#include <arrow/compute/api.h>

#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/python_numbers.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "velocane/backends/zuna/table/scalar_conversion.h"
#include "velocane/backends/zuna/table/storage_kinds.h"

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

// How pandas hands the counts to NumPy: as they are, as a nullable dtype's int64 (which holds no
// missing value), or as the objects of pd.ArrowDtype (NA among them).
enum class CountsHeld { kNumPy, kNullable, kArrow };

// The refusals of a repeat by one count per row in pandas' words (NumPy's repeat of the values
// by the counts as int64): a missing count of a nullable column has no int64, an NA of Arrow's
// storage no int(), a NaN or a float beyond int64 is a negative count there.
arrow::Status PandasRefusal(const arrow::Status& status, int64_t rows, int64_t counts, CountsHeld held) {
  const std::string& text = status.message();
  if (text == "repeat_array has null" && held == CountsHeld::kArrow) {
    return arrow::Status::Invalid(
        "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'NAType'");
  }
  if (text == "repeat_array has null" && held == CountsHeld::kNullable) {
    return arrow::Status::Invalid("ValueError: cannot convert to 'int64'-dtype NumPy array with missing values. "
                                  "Specify an appropriate 'na_value' for this dtype.");
  }
  if (text == "repeats may not contain negative values" || text == "repeat_array has null" ||
      text == "Repeat: count out of range") {
    return arrow::Status::Invalid("ValueError: repeats may not contain negative values.");
  }
  if (text == "length of column is not same" || text == "length of repeat_array is 0") {
    return arrow::Status::Invalid("ValueError: operands could not be broadcast together with shape (", rows, ",) (",
                                  counts, ",)");
  }
  return status;
}

// A count of a list as NumPy reads it: Python's int() of the value.
arrow::Result<int64_t> Count(const std::shared_ptr<Scalar>& scalar) {
  ARROW_ASSIGN_OR_RAISE(auto value, ToArrow(scalar));
  return PythonInt(*value);
}

}  // namespace

arrow::Result<std::shared_ptr<ZunaTable>> Repeat(const std::shared_ptr<ZunaTable>& table,
                                                 const std::vector<std::shared_ptr<Scalar>>& counts) {
  if (counts.size() == 1) {
    if (!counts.front()->is_valid) {
      return arrow::Status::Invalid(
          "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'NoneType'");
    }
    ARROW_ASSIGN_OR_RAISE(int64_t n, Count(counts.front()));
    // pandas repeats no rows by any count, a negative one too.
    if (n < 0 && table->num_rows != 0) return arrow::Status::Invalid("ValueError: negative dimensions are not allowed");
    if (n < 0) n = 0;
    return RepeatTable(table, n);
  }
  arrow::Int64Builder numbers;
  ARROW_RETURN_NOT_OK(numbers.Reserve(static_cast<int64_t>(counts.size())));
  for (const auto& count : counts) {
    ARROW_ASSIGN_OR_RAISE(int64_t n, Count(count));
    numbers.UnsafeAppend(n);
  }
  ARROW_ASSIGN_OR_RAISE(auto array, numbers.Finish());
  auto repeated = RepeatTable(table, std::make_shared<arrow::ChunkedArray>(std::move(array)));
  if (!repeated.ok()) {
    return PandasRefusal(repeated.status(), table->num_rows, static_cast<int64_t>(counts.size()), CountsHeld::kNumPy);
  }
  return repeated;
}

arrow::Result<std::shared_ptr<ZunaTable>> Repeat(const std::shared_ptr<ZunaTable>& table,
                                                 const std::shared_ptr<ZunaTable>& counts) {
  if (counts->data_columns.size() != 1) {
    return arrow::Status::Invalid("Repeat: number of columns is not 1: ", counts->data_columns.size());
  }
  ARROW_ASSIGN_OR_RAISE(auto values, counts->data_columns.front()->ToChunkedArray());
  auto repeated = _Repeat(table, values);
  if (!repeated.ok()) {
    const Column& column = *counts->data_columns.front();
    const CountsHeld held = HoldsArrowDtype(column)   ? CountsHeld::kArrow
                            : column.IsNullableDtype() ? CountsHeld::kNullable
                                                       : CountsHeld::kNumPy;
    return PandasRefusal(repeated.status(), table->num_rows, values->length(), held);
  }
  return repeated;
}

}  // namespace zunabe
