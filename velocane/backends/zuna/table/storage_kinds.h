// The storage pandas holds a nullable string column's texts in (Column::pyarrow_storage),
// carried from the columns an operation reads to the columns it makes: pandas keeps the storage
// of the texts it computes from.
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_STORAGE_KINDS_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_STORAGE_KINDS_H_

#include <memory>
#include <vector>

#include "velocane/backends/zuna/table/table.h"

namespace zunabe {

// Whether `column` holds pandas' nullable string texts (or a categorical of them).
bool HoldsNullableTexts(const Column& column);

// `output` with the pyarrow-storage flag on every nullable string column (data or index; a
// categorical's categories too) made from texts of that storage: where an input column of the
// same name holds such texts, or, without a namesake, where all the inputs' texts are such.
// `output` itself where nothing changes. Columns shared with the inputs are copied, never
// changed.
std::shared_ptr<ZunaTable> WithStorageKindsOf(const std::vector<const ZunaTable*>& inputs,
                                              std::shared_ptr<ZunaTable> output);
std::shared_ptr<ZunaTable> WithStorageKindsOf(const std::vector<std::shared_ptr<ZunaTable>>& inputs,
                                              std::shared_ptr<ZunaTable> output);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_STORAGE_KINDS_H_
