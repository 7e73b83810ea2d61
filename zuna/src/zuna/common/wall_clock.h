// A wall-clock reading for elapsed-time traces.
#pragma once

namespace zuna::internal {

// The local-time seconds of the wall clock with microseconds as the fraction; for
// differences over short spans (it falls back by 60 at a minute boundary).
double get_dtime();

}  // namespace zuna::internal
