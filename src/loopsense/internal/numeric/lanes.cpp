#include "loopsense/internal/numeric/lanes.hpp"

namespace loopsense::numeric {

bool has_avx() {
#if defined(__x86_64__)
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
#else
  return false;
#endif
}

}  // namespace loopsense::numeric
