// Dropping rows or columns that hold missing values.
#include <string>
#include <utility>

#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/index_freq.h"
#include "velocane/backends/zuna/relational/table_ops.h"
#include "velocane/backends/zuna/table/object_column.h"
#include "velocane/backends/zuna/table/tracing.h"
#include "zuna/src/zuna/compute/function.h"
#include "vevo_runtime/lib/runtime/tracing/tracing.h"
#include "zuna/src/zuna/rows/dropna.h"

namespace zunabe {
namespace {

using velocane::Scalar;

// The axis as pandas reads it: 0 rows, 1 columns.
arrow::Result<int64_t> Axis(const std::shared_ptr<Scalar>& axis) {
  // An axis is accepted only as a valid 64-bit integer scalar of value 0 or 1. An integer such as
  // 2 passes the outer test, fails the inner one and falls through to the error below, where
  // strings end as well.
  if (axis != nullptr && axis->is_valid && axis->type() == Scalar::Type::I64) {
    const int64_t value = static_cast<const velocane::I64Scalar&>(*axis).value;
    if (value == 0 || value == 1) return value;
  }
  // "None" stays as the text for both a null pointer and a scalar marked invalid, so neither is
  // dereferenced for its value.
  std::string text = "None";
  if (axis != nullptr && axis->is_valid) {
    text = axis->type() == Scalar::Type::String ? static_cast<const velocane::StringScalar&>(*axis).value
                                                : axis->ToString();
  }
  return arrow::Status::Invalid("ValueError: No axis named ", text, " for object type DataFrame");
}

// The positions must be positions of data columns. In DropnaFromRows, with_nulls fits that only
// until the loop over mixed columns redirects some entries past the table's own columns.
ColumnVector NullHoldingColumns(const ZunaTable& table, const std::vector<int32_t>& positions) {
  ColumnVector columns;
  for (int32_t position : positions) columns.push_back(table.data_columns[static_cast<size_t>(position)]);
  return columns;
}

// Decides from null counts alone, without looking at single rows. A column of 5 rows with 3 nulls
// holds 2 values, so it stays for a thresh of 2 and goes for a thresh of 3. With no rows, is_any
// keeps every column, while a thresh of 1 drops them as 0 >= 1 fails.
arrow::Result<std::shared_ptr<ZunaTable>> DropnaFromColumns(const std::shared_ptr<ZunaTable>& table, bool is_any,
                                                            int32_t thresh, bool ignore_index) {
  ColumnVector kept;
  for (const auto& column : table->data_columns) {
    const int64_t nulls = column->NullCount();
    if (is_any ? nulls == 0 : column->Length() - nulls >= thresh) kept.push_back(column);
  }
  const auto working = ignore_index ? table->DropIndexColumns() : table;
  return working->WithDataColumns(std::move(kept));
}

// Null counts per column settle the simple cases first: nothing survives, or nothing is dropped.
// Otherwise the engine filters data and index columns together, testing just the examined columns
// that hold nulls, against a threshold adjusted for those left out.
arrow::Result<std::shared_ptr<ZunaTable>> DropnaFromRows(const std::shared_ptr<ZunaTable>& table,
                                                         const std::vector<std::shared_ptr<velocane::ColumnName>>& subset,
                                                         bool is_any, int32_t thresh, bool ignore_index) {
  // The early exits below return t and not table, so that ignore_index takes effect even when no
  // row is dropped.
  const auto t = ignore_index ? table->DropIndexColumns() : table;
  std::vector<int> examined;
  if (subset.empty()) {
    for (size_t i = 0; i < t->data_columns.size(); ++i) examined.push_back(static_cast<int>(i));
  } else {
    for (const auto& name : subset) {
      const std::vector<int> found = FindColumnIndicesByName(t->data_columns, name);
      // A partial key of multi-level names finds columns whose names have more levels than it has,
      // and is refused like a name that finds nothing.
      if (found.empty() ||
          t->data_columns[static_cast<size_t>(found.front())]->name->LevelCount() != name->LevelCount()) {
        return arrow::Status::Invalid("KeyError: [", name->ToString(), "]");
      }
      // A name shared by several columns adds them all, and a name given twice adds its columns
      // twice, which counts them twice in e and w.
      examined.insert(examined.end(), found.begin(), found.end());
    }
  }
  int64_t all_null = 0;
  std::vector<int32_t> with_nulls;
  for (int position : examined) {
    const auto& column = t->data_columns[static_cast<size_t>(position)];
    const int64_t nulls = column->NullCount();
    if (nulls > 0) with_nulls.push_back(position);
    // Dropna has already returned tables without rows, so equal counts mean a column full of
    // nulls, not one of length 0.
    if (nulls == column->Length()) ++all_null;
  }
  // e counts the examined columns and w those among them with at least one null; the other e - w
  // columns give every row a value.
  const int64_t e = static_cast<int64_t>(examined.size());
  const int64_t w = static_cast<int64_t>(with_nulls.size());
  vevo::tracing::TracingScope scope(vevo::tracing::TracingLevel::Default, [&] {
    return tracing::internal::KernelParams(
        "Dropna", {{"shape", tracing::Shape(t)},
                   {"subset_size", std::to_string(subset.size())},
                   {"how", is_any ? "any" : (thresh == 1 ? "all" : "with_threshold")},
                   {"threshold", std::to_string(thresh)},
                   {"full_null_col_count", std::to_string(all_null)},
                   {"target_size", std::to_string(e)},
                   {"actual_size", std::to_string(w)},
                   {"num_chunks", tracing::NumChunks(t)},
                   {"target_column_null_counts", tracing::NullCounts(NullHoldingColumns(*t, with_nulls))}});
  });
  // One column full of nulls spoils every row under "any", and no row can hold thresh values when
  // fewer columns than that are examined. Either way the result has no rows.
  if ((is_any && all_null > 0) || e < thresh) return SliceTable(t, 0, 0, 1);
  // Every row has at least e - w values (a threshold of 0 or below keeps every row).
  if (w == 0 || (!is_any && e - w >= thresh)) return t;

  // The engine sees just the w columns with nulls, so the e - w values each row surely has are
  // taken off the threshold. With e = 5, w = 3 and thresh = 4, a row needs 3 + 4 - 5 = 2 values
  // among those three. The checks above keep the result between 1 and w.
  const int64_t library_thresh = is_any ? w : w + thresh - e;
  // Index columns go after the data columns, so the positions in with_nulls stay right and the
  // split at data_count works later.
  ColumnVector columns = ignore_index ? t->data_columns : ConcatColumnVectors(t->data_columns, t->index_columns);
  ARROW_ASSIGN_OR_RAISE(auto arrays, ToChunkedArrayVector(columns));
  // A column of mixed values has no validity bitmap: a stand-in with one marks its missing
  // values, and is dropped from the result.
  for (int32_t& position : with_nulls) {
    // This refers into arrays, so it must not be used after the push_back below, which may move
    // the elements.
    const auto& values = arrays[static_cast<size_t>(position)];
    if (!IsMixedValues(*values->type())) continue;
    ARROW_ASSIGN_OR_RAISE(arrow::Datum missing, zuna::CallFunction("is_null", {values}));
    // Values 1, None, "a" give the marks true, null, true: the validity of the marks is what the
    // engine tests.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum marks, zuna::CallFunction("if_else", {missing, arrow::MakeNullScalar(arrow::boolean()),
                                                                            arrow::Datum(true)}));
    // The size before the push_back is the place the marks will take. Writing through the
    // reference points the subset at them instead of the mixed column.
    position = static_cast<int32_t>(arrays.size());
    arrays.push_back(marks.chunked_array());
  }
  const zuna::DropnaOptions options{.subset = std::move(with_nulls),
                                    .thresh = static_cast<int32_t>(library_thresh),
                                    .use_threads = true};
  ARROW_ASSIGN_OR_RAISE(auto kept, zuna::Dropna(arrays, &options));
  // The marks were appended last, so cutting to the column count removes exactly them and lines
  // the arrays up with columns again.
  kept.resize(columns.size());
  // A threshold can still be met by every row; the table is then returned as it is, index
  // included.
  if (kept.front()->length() == t->num_rows) return t;
  ColumnVector filtered = ToColumnVector(kept, columns);
  const auto data_count = static_cast<std::ptrdiff_t>(t->data_columns.size());
  ColumnVector data(filtered.begin(), filtered.begin() + data_count);
  if (ignore_index) return ZunaTable::Make(std::move(data), t->column_index_names, false, -1);
  ColumnVector index(filtered.begin() + data_count, filtered.end());
  auto result = ZunaTable::Make(std::move(data), std::move(index), t->column_index_names,
                                t->is_multi_level_row_index, -1);
  // Needs both tables: t still has the full index, the result the reduced one.
  ARROW_RETURN_NOT_OK(index_freq::KeepOfSelectedRows(*t, *result));
  return result;
}

}  // namespace

// Tables without data columns return before the axis is read, so the row path can rely on at least
// one column when it calls front().
arrow::Result<std::shared_ptr<ZunaTable>> Dropna(const std::shared_ptr<ZunaTable>& table,
                                                 const std::vector<std::shared_ptr<velocane::ColumnName>>& subset,
                                                 const std::shared_ptr<velocane::Scalar>& axis, bool is_any,
                                                 int32_t thresh, bool ignore_index) {
  if (table->data_columns.empty()) return table;
  ARROW_ASSIGN_OR_RAISE(int64_t direction, Axis(axis));
  if (direction == 1) {
    // Also without rows: a column of no values has too few of them for "all" or a threshold.
    if (!subset.empty()) return arrow::Status::NotImplemented("dropna: subset with axis=1");
    return DropnaFromColumns(table, is_any, thresh, ignore_index);
  }
  if (table->num_rows == 0) return table;
  return DropnaFromRows(table, subset, is_any, thresh, ignore_index);
}

}  // namespace zunabe
