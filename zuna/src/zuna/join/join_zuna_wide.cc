// The own hash join for int64 and utf8 keys (narrower integer keys are joined as int64).
#include "zuna/src/zuna/join/join_zuna_impl.h"

ZUNA_INSTANTIATE_JOIN_ZUNA(int64_t)
ZUNA_INSTANTIATE_JOIN_ZUNA(std::string_view)
