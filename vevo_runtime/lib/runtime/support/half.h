// 16-bit float payloads: the raw bits only; no arithmetic is defined on them.
#ifndef VEVO_RUNTIME_LIB_RUNTIME_HALF_H_
#define VEVO_RUNTIME_LIB_RUNTIME_HALF_H_

#include <cstdint>

namespace vevo {

// An IEEE half-precision number.
struct fp16 {
  uint16_t bits;
};

// A bfloat16 number.
struct bf16 {
  uint16_t bits;
};

}  // namespace vevo

#endif  // VEVO_RUNTIME_LIB_RUNTIME_HALF_H_
