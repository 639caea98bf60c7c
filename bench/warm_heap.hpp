#pragma once
// Included by every benchmark: keep freed memory in the heap between
// iterations, as a long-running host that assesses loop after loop reaches it.
// Without this glibc hands large arrays back to the kernel after each
// iteration, and on virtual machines where a fresh page costs tens of
// microseconds the page faults of the next iteration swamp the work measured.

#include <malloc.h>

namespace loopsense::bench {

inline const bool warm_heap = [] {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
  return true;
}();

}  // namespace loopsense::bench
