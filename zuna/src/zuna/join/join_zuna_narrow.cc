// The own hash join for int8 and int16 keys.
#include "zuna/src/zuna/join/join_zuna_impl.h"

ZUNA_INSTANTIATE_JOIN_ZUNA(int8_t)
ZUNA_INSTANTIATE_JOIN_ZUNA(int16_t)
