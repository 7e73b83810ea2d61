// The vector width NumPy's dispatched loops (min/max reductions, argsort) run at on this CPU:
// their tie-breaking follows the lane count and fold order of that width.
#pragma once

namespace zuna {

enum class NumPyVectorWidth { kNone, kAvx2, kAvx512 };

// AVX-512 needs the SKX set (F, CD, VL, BW, DQ), as NumPy's dispatch asks; AVX2 with FMA3.
inline NumPyVectorWidth NumPyDispatchedWidth() {
#if defined(__x86_64__) || defined(__i386__)
  static const NumPyVectorWidth width = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq")) {
      return NumPyVectorWidth::kAvx512;
    }
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? NumPyVectorWidth::kAvx2
                                                                          : NumPyVectorWidth::kNone;
  }();
  return width;
#else
  return NumPyVectorWidth::kNone;
#endif
}

}  // namespace zuna
