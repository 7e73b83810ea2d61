// The typed copies of the exports (numpy_copy.h), compiled once with the backend's hot loops.
#include "velocane/backends/zuna/pandas/numpy_copy.h"

namespace zunabe::internal {

#define VELOCANE_NUMPY_COPY_INSTANCE(Src, Dst) \
  template arrow::Status concatTo<Src, Dst>(Dst*, std::shared_ptr<arrow::ChunkedArray>);
VELOCANE_NUMPY_COPY_PAIRS(VELOCANE_NUMPY_COPY_INSTANCE)
#undef VELOCANE_NUMPY_COPY_INSTANCE

}  // namespace zunabe::internal
