// How pandas pairs a merge key held as pd.ArrowDtype with a key of another dtype: pandas' kind
// checks ask NumPy's questions of an ArrowExtensionArray, so its booleans count as no numbers,
// its times need no NumPy conversion (they refuse NumPy's times) and its texts infer as texts.
#ifndef VELOCANE_BACKENDS_ZUNA_JOIN_ARROW_KEY_PAIRS_H_
#define VELOCANE_BACKENDS_ZUNA_JOIN_ARROW_KEY_PAIRS_H_

#include <memory>
#include <vector>

#include <arrow/result.h>

#include "velocane/backends/zuna/table/table.h"

namespace zunabe {

enum class ArrowKeyPair {
  kNotAsked,   // neither key of pd.ArrowDtype, one dtype, or a pair the other rules decide
  kRefused,    // pandas' "You are trying to merge on ..." ValueError
  kAsObjects,  // pandas turns both keys into objects (a categorical into its categories' type)
};

// The rule for two keys that both have rows.
ArrowKeyPair ArrowKeyPairOf(const Column& left, const Column& right);

// `output` (the merge of `left` and `right` on the columns or index levels named `keys`) with no
// Arrow storage on the keys shown from a pair pandas turned into objects: the flags carried from
// a namesake of either side do not tell. (pandas coerces no index level: a key shown from a
// level's values keeps its dtype.)
arrow::Result<std::shared_ptr<ZunaTable>> WithArrowKeysAsObjects(
    const ZunaTable& left, const ZunaTable& right, const std::vector<std::shared_ptr<velocane::ColumnName>>& keys,
    std::shared_ptr<ZunaTable> output);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_JOIN_ARROW_KEY_PAIRS_H_
