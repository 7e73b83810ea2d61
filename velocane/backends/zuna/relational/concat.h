// Row-wise concatenation of tables, as pandas' concat along the rows.
#ifndef VELOCANE_BACKENDS_ZUNA_CONCAT_H_
#define VELOCANE_BACKENDS_ZUNA_CONCAT_H_

#include <memory>
#include <vector>

#include <arrow/result.h>

#include "velocane/backends/zuna/table/table.h"

namespace zunabe {

struct ConcatOptions {
  bool ignore_index = false;
  bool no_align = false;
  bool empty_range_index = true;
  bool null_differing_index_names = true;
  bool flatten_mixed_column_levels = true;
};

// pandas' concat of the tables along the rows (null options: the defaults): the union of the
// column labels aligned by label (position by position when all tables share their labels),
// one common type per output column, nulls where a table lacks a label, and the index levels
// stacked (or a default range index with `ignore_index`). Tables without rows and columns
// take no part.
arrow::Result<std::shared_ptr<ZunaTable>> ConcatTables(
    const std::vector<std::shared_ptr<ZunaTable>>& tables, const ConcatOptions* options);

// `output` (ConcatTables of `tables`) with each stacked column of pandas' string dtype in the
// storage pandas gives it: Arrow's where a piece that takes part in the stacked dtype holds its
// texts so, else Python's. Pieces without rows take no part, and in a frame neither do pieces of
// missing values only beside pieces that hold values (`series`: concat of series, where they do).
std::shared_ptr<ZunaTable> WithStackedTextStorages(const std::vector<std::shared_ptr<ZunaTable>>& tables, bool series,
                                                   std::shared_ptr<ZunaTable> output);

// Whether pandas holds `pieces` stacked into one column of `type` in a nullable dtype: numbers
// and booleans where some piece is nullable (NumPy's dtypes join the nullable one), texts only
// where every piece is (pandas' string beside object texts is object).
bool StacksToNullableDtype(const std::vector<std::shared_ptr<Column>>& pieces, const arrow::DataType& type);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_CONCAT_H_
