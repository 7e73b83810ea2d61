// The own hash join for int32, int64 and utf8 keys.
#include "zuna/src/zuna/join/join_zuna_impl.h"

ZUNA_INSTANTIATE_JOIN_ZUNA(int32_t)
ZUNA_INSTANTIATE_JOIN_ZUNA(int64_t)
ZUNA_INSTANTIATE_JOIN_ZUNA(std::string_view)
