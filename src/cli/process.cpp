// The one process-level trick of the `loopsense` program, kept because it
// buys far more than a tenth of the fresh day command
// (`loopsense assess examples/pi_loop_day.json --diagnosis`, pinned to one
// processor, old and new runs interleaved).

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "command.hpp"

namespace loopsense::cli {

// The job's memory on transparent huge pages: the fresh day 175 -> 79 ms
// (-55 %; 5,860 -> 1,060 page faults), the week 0.99 -> 0.44 s; any three of
// the four steps alone still take 3,700 page faults or more. Virtual machines
// charge tens of microseconds for each page the kernel hands out, and the job
// touches some 30 MB of fresh memory: on small pages, thousands of faults.
// The steps only work together: glibc gives every block above 128 KiB (a
// day's series is 690 KB) a mapping of its own and unmaps it when freed, so
// large arrays must come from the heap; the heap must grow at once by what
// the job will need, and never shrink, since a later growth is not covered by
// the advice; and the kernel gives huge pages only where asked when set to
// `madvise` (as on the machines measured; with `always` the advice changes
// nothing).
void memory_for_one_job(std::size_t request_bytes) {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest glibc takes
  mallopt(M_TRIM_THRESHOLD, -1);        // never
  // A job holds about 30 bytes for every byte of its request at its peak;
  // reserved pages that stay untouched cost nothing.
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::size_t want = 32 * kMiB + std::min(request_bytes, 32 * kMiB) * 32;
  mallopt(M_TOP_PAD, static_cast<int>(want));
  // A block larger than the heap's free top makes it grow by the pad.
  void* block = std::malloc(8 * kMiB);
  if (block == nullptr) return;
  constexpr std::uintptr_t kHuge = 2 * kMiB;
  const auto from = (reinterpret_cast<std::uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
  std::free(block);
  const auto to = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kHuge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  mallopt(M_TOP_PAD, 128 << 10);  // glibc's default
}

}  // namespace loopsense::cli
