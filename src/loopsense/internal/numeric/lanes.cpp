/*
 * Decides whether the AVX kernels run: the processor is probed once and cached, and a relaxed
 * atomic flag lets callers switch AVX off and on at any time.
 */
#include "loopsense/internal/numeric/lanes.hpp"

#include <atomic>

namespace loopsense::numeric {

namespace {
std::atomic<bool> avx_allowed{true};
}

bool has_avx() {
#if defined(__x86_64__)
  static const bool avx = __builtin_cpu_supports("avx");
  return avx && avx_allowed.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

void allow_avx(bool allowed) { avx_allowed.store(allowed, std::memory_order_relaxed); }

}  // namespace loopsense::numeric
