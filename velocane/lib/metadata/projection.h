// Metadata of column selection, renaming and duplicate-row removal.
//
// `MakeProjectionResult` plans a selection by name the way pandas indexes a frame with one label
// or a list of labels; the backend's projection kernels execute the plan, `ProjectMetadata`
// turns it into metadata.
#ifndef VELOCANE_LIB_METADATA_PROJECTION_H_
#define VELOCANE_LIB_METADATA_PROJECTION_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "velocane/lib/column_name.h"
#include "velocane/lib/metadata/metadata.h"

namespace velocane {

struct ProjectionResult {
  struct ProjectedColumn {
    int32_t index;  // among the input's data columns
    std::shared_ptr<ColumnName> name;  // in the result
  };
  // One group per requested name, in request order; each in ascending position. An empty
  // group: the name selects nothing.
  std::vector<std::vector<ProjectedColumn>> columns;
  std::shared_ptr<ColumnName> column_index_names;
};

// The columns each name selects and their names in the result. One name on its own over a
// multi-level column index drops the levels it names, unless it names whole columns (or the
// rest of the only column's levels are empty texts); a list keeps the full names. A key with
// more levels than the column index selects nothing. Throws `std::exception` on names whose
// levels cannot be sliced (a tuple level among the column-index names).
ProjectionResult MakeProjectionResult(const std::shared_ptr<Metadata>& metadata,
                                      const VectorOrScalarOf<std::shared_ptr<ColumnName>>& names);

// The metadata of the selection: null when a name selects nothing and `skip_missing` is false,
// or when the request cannot be planned.
std::shared_ptr<Metadata> ProjectMetadata(
    const std::shared_ptr<Metadata>& metadata,
    const VectorOrScalarOf<std::shared_ptr<ColumnName>>& names, bool skip_missing);

// Every column matched by from_names[i] (prefix rule, over the input's names) renamed to
// to_names[i]; the last matching pair wins. Null when the lists differ in length.
std::shared_ptr<Metadata> RenameSpecifiedMetadata(
    const std::shared_ptr<Metadata>& metadata,
    const std::vector<std::shared_ptr<ColumnName>>& from_names,
    const std::vector<std::shared_ptr<ColumnName>>& to_names);

// The input itself, or with `ignore_index` a fresh default index.
std::shared_ptr<Metadata> DropDuplicatesMetadata(const std::shared_ptr<Metadata>& metadata,
                                                 bool ignore_index);

}  // namespace velocane

#endif  // VELOCANE_LIB_METADATA_PROJECTION_H_
