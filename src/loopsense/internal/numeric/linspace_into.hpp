#pragma once
// numeric::linspace written into a stretch of an existing array: a setpoint
// estimate is straightened and bridged stretch by stretch, and a noisy record
// can hold a stretch for every other sample, so no array is made per stretch.

#include <cstddef>
#include <span>

namespace loopsense::numeric {

// out = linspace(start, stop, out.size()), the same values to the last bit.
inline void linspace_into(std::span<double> out, double start, double stop) {
  const std::size_t num = out.size();
  if (num == 0) return;
  if (num == 1) {
    out[0] = start;
    return;
  }
  const double div = static_cast<double>(num - 1);
  const double delta = stop - start;
  const double step = delta / div;
  for (std::size_t k = 0; k < num; ++k) {
    const double t = static_cast<double>(k);
    out[k] = (step == 0 ? (t / div) * delta : t * step) + start;
  }
  out[num - 1] = stop;
}

}  // namespace loopsense::numeric
