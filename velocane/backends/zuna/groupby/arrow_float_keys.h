// Group-by keys of pd.ArrowDtype floats. pandas groups them as Arrow hashes them: by their bits,
// so that 0.0 and -0.0 are two groups (each labelled by its own zero) and a NaN, which such a
// column holds beside its missing values, is a group of its own that dropna keeps; its sort puts
// the groups in value order, equal values (the two zeros) by first appearance and NaN last. The
// engine groups floats by value: a key that holds a -0.0 or a NaN is handed to it as codes in
// that order instead, and the groups' codes are labelled back by the values they stand for.
// Keys of every other dtype (NumPy's floats among them) go to the engine as they are.
#ifndef VELOCANE_BACKENDS_ZUNA_GROUPBY_ARROW_FLOAT_KEYS_H_
#define VELOCANE_BACKENDS_ZUNA_GROUPBY_ARROW_FLOAT_KEYS_H_

#include <memory>
#include <vector>

#include <arrow/array.h>
#include <arrow/result.h>
#include <arrow/status.h>

#include "velocane/backends/zuna/table/column_vector.h"

namespace zunabe::groupby {

// A key handed to the engine as codes: its position among the keys, and each code's value.
struct CodedKey {
  size_t key = 0;
  std::shared_ptr<arrow::Array> labels;
};
using CodedKeys = std::vector<CodedKey>;

// `arrays` (the engine's keys, read from `columns`) with every key of pd.ArrowDtype floats that
// holds a -0.0 or a NaN as int32 codes of its values in pandas' sorted order (missing values
// missing); the keys so coded.
arrow::Result<CodedKeys> CodeArrowFloatKeys(const ColumnVector& columns, ChunkedArrayVector& arrays);

// `groups` (the groups' key columns, the first of them one per key) with the codes of the
// `coded` keys as the values they stand for.
arrow::Status LabelCodedKeys(const CodedKeys& coded, ChunkedArrayVector& groups);

}  // namespace zunabe::groupby

#endif  // VELOCANE_BACKENDS_ZUNA_GROUPBY_ARROW_FLOAT_KEYS_H_
