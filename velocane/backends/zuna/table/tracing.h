// The values of the parameters with which table operations name their trace scopes
// ("shape", "dtypes", "num_chunks", "null_counts"); `KernelParams` (velocane/lib/tracing.h)
// joins them into a scope name.
#ifndef VELOCANE_BACKENDS_ZUNA_TRACING_H_
#define VELOCANE_BACKENDS_ZUNA_TRACING_H_

#include <memory>
#include <string>
#include <vector>

#include "velocane/backends/zuna/table/column.h"
#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/tracing.h"

namespace zunabe {
namespace tracing {

// "<rows>,<data columns>".
std::string Shape(std::shared_ptr<ZunaTable> table);
// The Arrow type text of each data column, joined by ",".
std::string DataTypes(std::shared_ptr<ZunaTable> table);
// The chunk count of each data column (0 for a range column), joined by ",".
std::string NumChunks(std::shared_ptr<ZunaTable> table);
// The null count of each data column, joined by ",".
std::string NullCounts(std::shared_ptr<ZunaTable> table);
// The null count of each column, joined by ",".
std::string NullCounts(const std::vector<std::shared_ptr<Column>>& columns);

}  // namespace tracing
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TRACING_H_
