/*
 * Turns the nulls of unmatched rows into the NaN pandas shows there. FillsAsNaN settles from the
 * dtype whether NaN applies; where it does not, or every row has a partner, the values simply take
 * `like`'s place. Otherwise plain booleans become objects, and other columns either get a marker
 * per row or one new missing marker for the whole column.
 */
#include "velocane/backends/zuna/table/unmatched_rows.h"

#include <limits>
#include <utility>

#include <arrow/compute/api.h>

#include "velocane/backends/zuna/table/object_column.h"

namespace zunabe {

bool FillsAsNaN(const Column& column) {
  // Asked before the type, so a nullable-dtype text column answers false although its Arrow type
  // is a string.
  if (column.IsNullableDtype() || IsMixedValues(*column.Type())) return false;
  const auto id = column.Type()->id();
  if (id == arrow::Type::BOOL) return true;
  return column.IsObjectDtype() || arrow::is_base_binary_like(id) || id == arrow::Type::NA;
}

arrow::Result<std::shared_ptr<Column>> WithUnmatchedRows(const Column& like, std::shared_ptr<arrow::ChunkedArray> rows,
                                                         const std::shared_ptr<arrow::ChunkedArray>& present) {
  if (present == nullptr || !FillsAsNaN(like) || present->null_count() == 0) {
    return std::static_pointer_cast<Column>(WithValuesOf(like, std::move(rows)));
  }
  // `rows` is null wherever `present` is, so a surplus means that some matched values were missing
  // themselves: 3 nulls against 2 leaves one such row.
  const bool kept_missing = rows->null_count() > present->null_count();
  if (like.Type()->id() == arrow::Type::BOOL && !like.IsObjectDtype()) {
    ARROW_ASSIGN_OR_RAISE(arrow::Datum absent, arrow::compute::IsNull(present));
    ARROW_ASSIGN_OR_RAISE(auto objects, MissingAsNaN(rows, absent.chunked_array()));
    return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(like.name, std::move(objects)));
  }
  if (kept_missing && like.MissingAmongObjects() != MissingMarker::kNaN) {
    // Each row shows its own marker: NaN where the partner is lacking, the column's elsewhere.
    ARROW_ASSIGN_OR_RAISE(arrow::Datum absent, arrow::compute::IsNull(present));
    const arrow::Datum nan(std::numeric_limits<double>::quiet_NaN());
    ARROW_ASSIGN_OR_RAISE(auto mixed, MixedValues(rows, absent, nan));
    ARROW_ASSIGN_OR_RAISE(mixed, MarkMissingOfMember(mixed, 0, like.MissingAmongObjects()));
    return std::static_pointer_cast<Column>(ChunkedArrayColumn::Make(like.name, std::move(mixed)));
  }
  return std::static_pointer_cast<Column>(WithNewMissingOf(like, std::move(rows), true, kept_missing));
}

}  // namespace zunabe
