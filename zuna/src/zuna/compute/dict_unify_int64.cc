// The sorted merge of dictionaries with int64 indices.
#include "zuna/src/zuna/compute/dict_sorted_merge.h"

namespace zuna::internal {

template arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyDictionaryZunaImple<arrow::Int64Type>(
    const std::shared_ptr<arrow::ChunkedArray>&, bool, bool);

}  // namespace zuna::internal
