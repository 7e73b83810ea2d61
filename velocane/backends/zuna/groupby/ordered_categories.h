// The least and greatest values of an ordered categorical follow its category order: the
// group-by reduces the category codes of such a column and gives the categories back.
#ifndef VELOCANE_BACKENDS_ZUNA_GROUPBY_ORDERED_CATEGORIES_H_
#define VELOCANE_BACKENDS_ZUNA_GROUPBY_ORDERED_CATEGORIES_H_

#include <arrow/result.h>
#include <arrow/status.h>

#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/lib/metadata/groupby.h"

namespace zunabe::groupby {

// Replaces each target array (one per plan target) that is an ordered categorical asked for its
// min or max by its codes over one dictionary; returns, per target, that categorical (its
// dictionary unified) or null where the values stay.
arrow::Result<ChunkedArrayVector> UseOrderedCategoryCodes(const velocane::GroupByAggPlan& plan,
                                                          ChunkedArrayVector& values);

// The codes that min, max, first and last picked (aggregated: target-major, function-minor)
// as categories of the categoricals UseOrderedCategoryCodes returned.
arrow::Status RestoreOrderedCategories(const velocane::GroupByAggPlan& plan, const ChunkedArrayVector& categoricals,
                                       ChunkedArrayVector& aggregated);

}  // namespace zunabe::groupby

#endif  // VELOCANE_BACKENDS_ZUNA_GROUPBY_ORDERED_CATEGORIES_H_
