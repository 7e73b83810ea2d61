// Row filtering by a boolean mask table.
#include <algorithm>
#include <utility>

#include "velocane/backends/zuna/join/align.h"
#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "velocane/backends/zuna/table/index_freq.h"
#include "velocane/backends/zuna/table/tracing.h"
#include "vevo_runtime/lib/runtime/tracing/tracing.h"

namespace zunabe {

// Turns the mask table into one column without nulls, with one value per row of table and in its
// row order, or fails. Filter relies on this when it forbids null masks. The type is not settled
// here; Filter checks it afterwards.
arrow::Result<std::shared_ptr<Column>> GetFilterMaskColumn(const std::shared_ptr<ZunaTable>& table,
                                                           const std::shared_ptr<ZunaTable>& mask,
                                                           bool no_align) {
  // Any column count other than one ends in an error; the tests here just choose which.
  const size_t mask_columns = mask->data_columns.size();
  if (mask_columns >= 2 && mask_columns != table->data_columns.size()) {
    if (IsUniqueColumnNames(mask->data_columns)) {
      return arrow::Status::NotImplemented("reindexColumn is not fully implemented yet");
    }
    return arrow::Status::Invalid("ValueError: cannot reindex on an axis with duplicate labels");
  }
  if (mask_columns != 1) return arrow::Status::Invalid("filter has zero or multiple columns");
  std::shared_ptr<Column> values = mask->data_columns.front();
  std::shared_ptr<ZunaTable> aligned_mask = mask;
  // Nulls are dealt with before the alignment, so that a null found after it can only mean a label
  // the mask does not have.
  if (values->NullCount() > 0) {
    // pandas takes NA of its boolean dtype for False; any other missing value is refused.
    if (!(values->IsNullableDtype() && values->Type()->id() == arrow::Type::BOOL)) {
      return arrow::Status::Invalid("ValueError: Cannot mask with non-boolean array containing NA / NaN values");
    }
    ARROW_ASSIGN_OR_RAISE(values, ColumnFillNAWithScalar(values, std::make_shared<arrow::BooleanScalar>(false), false));
    // The alignment reads the mask table and not values, so the filled column has to be put into
    // that table too.
    aligned_mask = mask->WithDataColumns({values});
  }
  // Without alignment the rows match by position, and the length is the one thing to check.
  if (no_align) {
    if (values->Length() == table->num_rows) return values;
    return arrow::Status::Invalid("ValueError: Item wrong length");
  }
  // Left mode lays the mask out along the index of table, which is listed first below.
  const AlignOptions options{.mode = AlignOptions::AlignMode::Left, .legacy_order = false};
  ARROW_ASSIGN_OR_RAISE(AlignedTables aligned, AlignTablesOnIndex({table, aligned_mask}, &options));
  // Entry 1 belongs to the mask, the second table passed in, and it has a single data column.
  std::shared_ptr<Column> laid = aligned.data_columns[1].front();
  // With table labels 0, 1, 2 and mask labels 0, 1, the row for label 2 gets no value and shows up
  // as a null here.
  if (laid->NullCount() > 0) {
    return arrow::Status::Invalid(
        "IndexingError: Unalignable boolean Series (index of the boolean Series and of the indexed object do "
        "not match).");
  }
  // Repeated labels can match more than once and make the aligned mask longer than the table.
  if (laid->Length() != table->num_rows) return arrow::Status::Invalid("IndexError: indices are out-of-bounds");
  return laid;
}

// The mask is resolved first and its type checked second, so errors of alignment or length come
// before the one for a mask that is not boolean.
arrow::Result<std::shared_ptr<ZunaTable>> Filter(const std::shared_ptr<ZunaTable>& table,
                                                 const std::shared_ptr<ZunaTable>& mask, bool no_align) {
  vevo::tracing::TracingScope scope(vevo::tracing::TracingLevel::Default, [&] {
    return tracing::internal::KernelParams(
        "Filter", {{"table", tracing::Shape(table)}, {"filter", tracing::Shape(mask)}});
  });
  ARROW_ASSIGN_OR_RAISE(auto column, GetFilterMaskColumn(table, mask, no_align));
  ARROW_ASSIGN_OR_RAISE(auto values, column->ToChunkedArray());
  // pandas gives an empty list of booleans the object dtype, which arrives without a type.
  if (values->type()->id() == arrow::Type::NA && values->length() == 0) {
    // Just the empty untyped column is replaced; one with rows could not get here, as its nulls
    // were refused earlier.
    ARROW_ASSIGN_OR_RAISE(values, arrow::ChunkedArray::MakeEmpty(arrow::boolean()));
  }
  if (values->type()->id() != arrow::Type::BOOL) {
    return arrow::Status::Invalid("TypeError: the filter mask is not boolean but ", values->type()->ToString());
  }
  ARROW_ASSIGN_OR_RAISE(bool default_index, HasDefaultIndex(table));
  // With a default index the engine is asked for the positions of the kept rows, from which
  // FilterHelper builds the new index.
  const zuna::FilterOptions options{.return_positions = default_index, .use_threads = true, .allow_null_mask = false};
  ARROW_ASSIGN_OR_RAISE(auto filtered, FilterHelper(table, values, &options));
  // Evenly spaced rows keep a DatetimeIndex's freq, scaled by their spacing, as pandas' take.
  if (table->index_columns.size() == 1 && !table->index_columns.front()->freq.empty()) {
    // A daily index of which rows 0, 2 and 4 are kept has an even step of 2, so its spacing
    // becomes two days. The mask must be in table order for the step to mean this.
    index_freq::KeepScaled(*table, index_freq::EvenStepOfMask(*values), *filtered);
  }
  return filtered;
}

// Expects a mask already in the row order of table; DropRows calls it with a mask of its own.
// Setting return_positions replaces the index by row positions, so callers should ask for it only
// when the labels equal the positions, as in a default index.
arrow::Result<std::shared_ptr<ZunaTable>> FilterHelper(const std::shared_ptr<ZunaTable>& table,
                                                       const std::shared_ptr<arrow::ChunkedArray>& mask,
                                                       const zuna::FilterOptions* options) {
  static const zuna::FilterOptions kDefaults;
  const zuna::FilterOptions& opts = options != nullptr ? *options : kDefaults;
  if (opts.return_positions) {
    ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(table->data_columns));
    // Only data columns are filtered here, since the index is made anew from the positions.
    ARROW_ASSIGN_OR_RAISE(auto filtered, zuna::FilterColumns(arrays, mask, &opts));
    // The positions come first; as the index they go last.
    std::rotate(filtered.begin(), filtered.begin() + 1, filtered.end());
    // After the rotation, positions, a, b has become a, b, positions; the last array is left out
    // so that the rest pair up with the data columns.
    ColumnVector data = ToColumnVector(
        ChunkedArrayVector(filtered.begin(), filtered.end() - 1), table->data_columns);
    // A name is carried over only from a single index column; with none or several, the new index
    // gets the null name.
    const auto& index_name = table->index_columns.size() == 1 ? table->index_columns.front()->name
                                                              : NullScalarName();
    ColumnVector index{ChunkedArrayColumn::Make(index_name, filtered.back())};
    return ZunaTable::Make(std::move(data), std::move(index), table->column_index_names,
                           table->is_multi_level_row_index, -1);
  }
  // Index columns are filtered with the data in one call, so labels stay with their rows. The
  // arrays must keep this order for WithChunkedArrays to put them back in their places.
  ARROW_ASSIGN_OR_RAISE(auto arrays, table->AllColumnsAsChunkedArray());
  ARROW_ASSIGN_OR_RAISE(auto filtered, zuna::FilterColumns(arrays, mask, &opts));
  return table->WithChunkedArrays(filtered);
}

}  // namespace zunabe
