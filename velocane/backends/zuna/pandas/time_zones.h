// Arrow's time-zone names as the zone objects pandas makes of them.
#ifndef VELOCANE_BACKENDS_ZUNA_PANDAS_TIME_ZONES_H_
#define VELOCANE_BACKENDS_ZUNA_PANDAS_TIME_ZONES_H_

#include <string>

#include <pybind11/pybind11.h>

namespace zunabe {

// The tzinfo pandas gives a column of zone `zone` (an Olson name, "UTC" or a fixed offset
// "+01:00", which pandas names "UTC+01:00"). Calls Python: calling thread only.
pybind11::object PandasZone(const std::string& zone);

}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_PANDAS_TIME_ZONES_H_
