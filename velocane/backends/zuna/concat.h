// Row-wise concatenation of tables, as pandas' concat along the rows.
#ifndef VELOCANE_BACKENDS_ZUNA_CONCAT_H_
#define VELOCANE_BACKENDS_ZUNA_CONCAT_H_

#include <memory>
#include <vector>

#include <arrow/result.h>

#include "velocane/backends/zuna/table.h"

namespace zunabe {

struct ConcatOptions {
  bool ignore_index = false;
  bool no_align = false;
  bool empty_range_index = true;
  bool null_differing_index_names = true;
  bool flatten_mixed_column_levels = true;
};

// The tables stacked one below the other, in order (null options: the defaults). Each
// column takes the common type of its pieces; tables over the default index give a new
// default index. For now the tables must have equal data
// column labels and index levels; other shapes are NotImplemented.
arrow::Result<std::shared_ptr<ZunaTable>> ConcatTables(
    const std::vector<std::shared_ptr<ZunaTable>>& tables, const ConcatOptions* options);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_CONCAT_H_
