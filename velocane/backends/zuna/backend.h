// The table backend "zuna": the backend object, its host contexts and its memory-pool report.
#ifndef VELOCANE_BACKENDS_ZUNA_BACKEND_H_
#define VELOCANE_BACKENDS_ZUNA_BACKEND_H_

#include <cstdint>
#include <string>

namespace zunabe {
namespace internal {

// The count in units of 1024 ("B", "KiB", "MiB", "GiB", "TiB"), three decimals in a field of
// eight: a unit step is taken only while the value is above 1024, so 1048576 reads
// "1024.000 KiB" and 1536 reads "   1.500 KiB".
std::string fmt_human_readable_bytes(int64_t bytes);

}  // namespace internal
}  // namespace zunabe

#endif  // VELOCANE_BACKENDS_ZUNA_BACKEND_H_
