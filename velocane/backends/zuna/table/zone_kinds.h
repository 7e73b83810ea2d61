// The kind of zone object pandas holds a zoned column's zone in (Column::zoneinfo), carried
// from the columns an operation reads to the columns it makes: pandas keeps the zone object of
// the values it computes from.
#ifndef VELOCANE_BACKENDS_ZUNA_TABLE_ZONE_KINDS_H_
#define VELOCANE_BACKENDS_ZUNA_TABLE_ZONE_KINDS_H_

#include <memory>
#include <vector>

#include "velocane/backends/zuna/table/table.h"
#include "velocane/lib/scalar.h"

namespace zunabe {

// `output` with the zoneinfo flag on every zoned column (data or index; a categorical's
// times too) whose zone the inputs hold only under zoneinfo.ZoneInfo; `output` itself where
// nothing changes. Columns shared with the inputs are copied, never changed.
std::shared_ptr<ZunaTable> WithZoneKindsOf(const std::vector<const ZunaTable*>& inputs,
                                           std::shared_ptr<ZunaTable> output);
std::shared_ptr<ZunaTable> WithZoneKindsOf(const std::vector<std::shared_ptr<ZunaTable>>& inputs,
                                           std::shared_ptr<ZunaTable> output);

// `value` with the zoneinfo flag where it is a zoned time whose zone the inputs hold only under
// zoneinfo.ZoneInfo (a value taken from, or reduced over, such a column); `value` itself else.
std::shared_ptr<velocane::Scalar> WithZoneKindOf(const std::vector<const ZunaTable*>& inputs,
                                                 std::shared_ptr<velocane::Scalar> value);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_TABLE_ZONE_KINDS_H_
