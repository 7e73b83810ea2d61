// Joining two tables on their index levels, and the pieces every backend join shares: the
// library join options, the preparation of a key pair and the join of two column lists.
#ifndef VELOCANE_BACKENDS_ZUNA_JOIN_H_
#define VELOCANE_BACKENDS_ZUNA_JOIN_H_

#include <cstdint>
#include <memory>
#include <vector>

#include <arrow/acero/options.h>
#include <arrow/result.h>
#include <arrow/status.h>

#include "velocane/backends/zuna/table/column_vector.h"
#include "velocane/backends/zuna/table/table.h"
#include "zuna/src/zuna/join/join.h"

namespace zunabe {

// How the index levels of a join on index are laid out.
enum class JoinedIndexOrder : int32_t {
  // Every left level (key levels holding the joined keys), then the right's non-key levels.
  LeftThenRight = 0,
  // The right's level layout, its key levels holding the joined keys; left non-key levels
  // dropped.
  RightLevels = 1,
  // The key levels in pair order, then the left's and the right's non-key levels.
  KeysFirst = 2,
};

struct JoinResult {
  ColumnVector left_columns;
  ColumnVector right_columns;
  ColumnVector index_columns;
};

// The library join options of the backend: the defaults, with "join.min_chunks_factor" (when
// 0 or more) and "join.algo" (when set) from the backend options.
zuna::JoinOptions makeJoinOptions();

// The two tables joined on the index levels they share by name (their only levels when each
// has one). With `keep_row_order` the rows follow the left (INNER, LEFT_OUTER), the right
// (RIGHT_OUTER) or the sorted keys (FULL_OUTER). With `unname_differing_keys` a key level
// whose two names differ is named None. Rows whose mask is false take no part. With
// `fill_as_nan` the data columns show the rows their side lacks as a merge does (joinColumns).
arrow::Result<JoinResult> JoinOnIndex(const std::shared_ptr<ZunaTable>& left,
                                      const std::shared_ptr<ZunaTable>& right,
                                      const std::shared_ptr<Column>& left_mask,
                                      const std::shared_ptr<Column>& right_mask,
                                      arrow::acero::JoinType how, bool keep_row_order,
                                      JoinedIndexOrder index_order, bool unname_differing_keys,
                                      bool fill_as_nan);
arrow::Result<JoinResult> JoinOnIndex(const std::shared_ptr<ZunaTable>& left,
                                      const std::shared_ptr<ZunaTable>& right,
                                      arrow::acero::JoinType how, bool keep_row_order,
                                      JoinedIndexOrder index_order, bool unname_differing_keys);

// `left` and `right` (column lists, replaced by the joined lists) joined on the key pairs.
// Left column i becomes joined column i; the right list keeps its order, a right key of a
// merged pair left out with `drop_merged_right_keys`, else taking the joined left key under
// its own name. `options->merge_keys` is restored before returning. The columns `left_filled`
// and `right_filled` mark (data columns of the result) show the rows their side lacks as pandas
// fills them: NaN among objects.
arrow::Status joinColumns(ColumnVector& left, ColumnVector& right,
                          const std::shared_ptr<Column>& left_mask,
                          const std::shared_ptr<Column>& right_mask, std::vector<uint32_t> left_keys,
                          std::vector<uint32_t> right_keys, arrow::acero::JoinType how,
                          zuna::JoinOptions* options, bool drop_merged_right_keys,
                          const std::vector<bool>& left_filled = {}, const std::vector<bool>& right_filled = {});

namespace internal {

// Both indexes are default ones and positions pair rows as the join type would.
arrow::Result<bool> isDefaultIndexJoin(const std::shared_ptr<ZunaTable>& left,
                                       const std::shared_ptr<ZunaTable>& right,
                                       arrow::acero::JoinType how);

// Key preparation, in the order a key pair goes through it.
arrow::Status checkFloat16Indexes(const std::shared_ptr<Column>& left,
                                  const std::shared_ptr<Column>& right);
arrow::Status decodeDictionaryIfRequired(std::shared_ptr<Column>& left,
                                         std::shared_ptr<Column>& right);
arrow::Result<std::shared_ptr<arrow::DataType>> determineCommonType(
    const std::shared_ptr<arrow::DataType>& left, const std::shared_ptr<arrow::DataType>& right);
arrow::Result<std::shared_ptr<Column>> castColumn(const std::shared_ptr<Column>& column,
                                                  const std::shared_ptr<arrow::DataType>& type);
// All of the above: the pair made comparable (an extension type is left as it is).
arrow::Status prepareKeyPair(std::shared_ptr<Column>& left, std::shared_ptr<Column>& right);
// Whether a failed key preparation is the refusal of key types that have no common type.
bool IsDifferentKeyTypes(const arrow::Status& status);

}  // namespace internal
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_JOIN_H_
