// The sorted merge of dictionaries with int16 indices.
#include "zuna/src/zuna/compute/dict_sorted_merge.h"

namespace zuna::internal {

template arrow::Result<std::shared_ptr<arrow::ChunkedArray>> UnifyDictionaryZunaImple<arrow::Int16Type>(
    const std::shared_ptr<arrow::ChunkedArray>&, bool, bool);

}  // namespace zuna::internal
